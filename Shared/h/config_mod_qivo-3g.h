#pragma once

#include <string>

#include "config_block_if.h"

class CDefaultsQivo_3GXMLIF;

// The QIVO-3G's settings: parameter block 0 of FPGA 0, four configuration
// bytes. Every setter has the engine write all four bytes at once, so the
// converter always holds the whole block as the fields stand.
//
// The enumerators are the tags of the setup panes' choices; what each choice
// means to the converter is the firmware's business, so they are numbered
// rather than named. A field is stored at full int width: a tag outside the
// field's width is kept as given and only its low bits reach the converter.
class CConfigModQIVO_3G : public CConfigBlockIF {
public:
  enum class InputVideoFormat : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class InputVideoBitDepth : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class InputVideoColor : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class InputVideoColorRange : int { kChoice0, kChoice1 };
  enum class Input3G_BMode : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class OutputVideoFormat : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class OutputVideoBitDepth : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class OutputVideoColorRange : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class OutputMode : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class OutputHDMIAudioChannels : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class OutputAnalogAudio : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class Output2xHDChannel : int { kChoice0, kChoice1 };

  // Sends nothing; every field starts at its factory default.
  CConfigModQIVO_3G(CCmdEngine& engine, UByte fpgaID, UByte blockID);
  ~CConfigModQIVO_3G() override = default;

  // 4 when the converter's bytes were read into the fields; 0, with the
  // fields as they were, when the read failed.
  int StreamIn(CCommProtocol& protocol) override;
  int StreamOut(CCommProtocol& protocol) const override;

  // Configuration byte 0 to 3 as packed from the fields; 0 for any other
  // index.
  unsigned char GetConfigByte(unsigned short index) const;
  CConfigBytes GetConfigBytes() const;
  // Takes every field from configuration bytes as the converter holds them,
  // as a read does; writes nothing. What a failed write leaves behind is put
  // back this way.
  void SetConfigBytes(const CConfigBytes& bytes);

  // Also writes the block when the engine's definition has it.
  void ClearToFactoryDefaults();

  void SetInputVideoFormat(InputVideoFormat value);
  void SetInputBitDepth(InputVideoBitDepth value);
  void SetInputColor(InputVideoColor value);
  void SetInputColorRange(InputVideoColorRange value);
  void SetInputMode(Input3G_BMode value);
  void SetOutputVideoFormat(OutputVideoFormat value);
  void SetOutputBitDepth(OutputVideoBitDepth value);
  void SetOutputColorRange(OutputVideoColorRange value);
  void SetOutputVideoMode(OutputMode value);
  void SetHDMIAudio(OutputHDMIAudioChannels value);
  void SetAnalogAudio(OutputAnalogAudio value);
  void Set2xHDChannel(Output2xHDChannel value);
  void Set2KCenterCut(bool on);

  InputVideoFormat GetInputVideoFormat() const { return _inputVideoFormat; }
  InputVideoBitDepth GetInputBitDepth() const { return _inputBitDepth; }
  InputVideoColor GetInputColor() const { return _inputColor; }
  InputVideoColorRange GetInputColorRange() const { return _inputColorRange; }
  Input3G_BMode GetInputMode() const { return _inputMode; }
  OutputVideoFormat GetOutputVideoFormat() const { return _outputVideoFormat; }
  OutputVideoBitDepth GetOutputBitDepth() const { return _outputBitDepth; }
  OutputVideoColorRange GetOutputColorRange() const { return _outputColorRange; }
  OutputMode GetOutputVideoMode() const { return _outputVideoMode; }
  OutputHDMIAudioChannels GetHDMIAudio() const { return _hdmiAudio; }
  OutputAnalogAudio GetAnalogAudio() const { return _analogAudio; }
  Output2xHDChannel Get2xHDChannel() const { return _2xHDChannel; }
  bool Is2KCenterCutOn() const { return _2KCenterCut; }

  // False at the first field the document refuses to store.
  bool Save(CDefaultsQivo_3GXMLIF& document) const;
  // Takes every field from a document of format "0.1"; false, with the
  // block unchanged, for any other format. Writes nothing to the converter.
  bool Load(const CDefaultsQivo_3GXMLIF& document);

private:
  static constexpr bool kFactory2KCenterCut = true;

  InputVideoFormat _inputVideoFormat{};
  InputVideoBitDepth _inputBitDepth{};
  InputVideoColor _inputColor{};
  InputVideoColorRange _inputColorRange{};
  Input3G_BMode _inputMode{};
  OutputVideoFormat _outputVideoFormat{};
  OutputVideoBitDepth _outputBitDepth{};
  OutputVideoColorRange _outputColorRange{};
  OutputMode _outputVideoMode{};
  OutputHDMIAudioChannels _hdmiAudio{};
  OutputAnalogAudio _analogAudio{};
  Output2xHDChannel _2xHDChannel{};
  bool _2KCenterCut = kFactory2KCenterCut;
};

// A document of QIVO-3G defaults, as the block saves to and loads from it.
class CDefaultsQivo_3GXMLIF {
public:
  virtual ~CDefaultsQivo_3GXMLIF() = default;

  virtual bool SetInputVideoFormat(CConfigModQIVO_3G::InputVideoFormat value) = 0;
  virtual bool SetInputBitDepth(CConfigModQIVO_3G::InputVideoBitDepth value) = 0;
  virtual bool SetInputColor(CConfigModQIVO_3G::InputVideoColor value) = 0;
  virtual bool SetInputColorRange(CConfigModQIVO_3G::InputVideoColorRange value) = 0;
  virtual bool SetInputMode(CConfigModQIVO_3G::Input3G_BMode value) = 0;
  virtual bool SetOutputVideoFormat(CConfigModQIVO_3G::OutputVideoFormat value) = 0;
  virtual bool SetOutputBitDepth(CConfigModQIVO_3G::OutputVideoBitDepth value) = 0;
  virtual bool SetOutputColorRange(CConfigModQIVO_3G::OutputVideoColorRange value) = 0;
  virtual bool SetOutputVideoMode(CConfigModQIVO_3G::OutputMode value) = 0;
  virtual bool SetHDMIAudio(CConfigModQIVO_3G::OutputHDMIAudioChannels value) = 0;
  virtual bool SetAnalogAudio(CConfigModQIVO_3G::OutputAnalogAudio value) = 0;
  virtual bool Set2xHDChannel(CConfigModQIVO_3G::Output2xHDChannel value) = 0;
  virtual bool Set2KCenterCut(bool on) = 0;

  virtual CConfigModQIVO_3G::InputVideoFormat GetInputVideoFormat() const = 0;
  virtual CConfigModQIVO_3G::InputVideoBitDepth GetInputBitDepth() const = 0;
  virtual CConfigModQIVO_3G::InputVideoColor GetInputColor() const = 0;
  virtual CConfigModQIVO_3G::InputVideoColorRange GetInputColorRange() const = 0;
  virtual CConfigModQIVO_3G::Input3G_BMode GetInputMode() const = 0;
  virtual CConfigModQIVO_3G::OutputVideoFormat GetOutputVideoFormat() const = 0;
  virtual CConfigModQIVO_3G::OutputVideoBitDepth GetOutputBitDepth() const = 0;
  virtual CConfigModQIVO_3G::OutputVideoColorRange GetOutputColorRange() const = 0;
  virtual CConfigModQIVO_3G::OutputMode GetOutputVideoMode() const = 0;
  virtual CConfigModQIVO_3G::OutputHDMIAudioChannels GetHDMIAudio() const = 0;
  virtual CConfigModQIVO_3G::OutputAnalogAudio GetAnalogAudio() const = 0;
  virtual CConfigModQIVO_3G::Output2xHDChannel Get2xHDChannel() const = 0;
  virtual bool Is2KCenterCutOn() const = 0;

  // Writes the document out; the blocks never call it.
  virtual bool Flush() = 0;
  virtual std::wstring GetDataFormatVersion() const = 0;
};
