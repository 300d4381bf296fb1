#pragma once

#include <string>

#include "config_block_if.h"

class CDefaultsKEMBXMLIF;

// The KEMB's settings: parameter block 0 of FPGA 0, four configuration bytes.
// Every setter has the engine write all four bytes at once, so the converter
// always holds the whole block as the fields stand.
//
// The enumerators are the tags of the setup panes' choices; what each choice
// means to the converter is the firmware's business, so they are numbered
// rather than named. A field is stored at full int width: a tag outside the
// field's width is kept as given and only its low bits reach the converter.
class CConfigModKemb : public CConfigBlockIF {
public:
  enum class OutputVideoFormat : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class OutputVideoDeepColor : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class OutputVideoColorRange : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class OutputMode : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class OutputHDMIAudioChannels : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class OutputAnalogAudio : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class OutputScaling : int { kChoice0, kChoice1, kChoice2, kChoice3 };
  enum class OutputSDFormat : int { kChoice0, kChoice1 };
  enum class OutputFormat : int {
    kChoice0,
    kChoice1,
    kChoice2,
    kChoice3,
    kChoice4,
    kChoice5,
    kChoice6,
    kChoice7,
    kChoice8,
    kChoice9,
    kChoice10,
    kChoice11,
    kChoice12,
    kChoice13,
    kChoice14,
    kChoice15,
  };
  enum class OutputFrameRate : int {
    kChoice0,
    kChoice1,
    kChoice2,
    kChoice3,
    kChoice4,
    kChoice5,
    kChoice6,
    kChoice7,
    kChoice8,
    kChoice9,
    kChoice10,
    kChoice11,
    kChoice12,
    kChoice13,
    kChoice14,
    kChoice15,
  };

  // Sends nothing; every field starts at its factory default.
  CConfigModKemb(CCmdEngine& engine, UByte fpgaID, UByte blockID);
  ~CConfigModKemb() override = default;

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

  void SetOutputVideoFormat(OutputVideoFormat value);
  void SetOutputDeepColor(OutputVideoDeepColor value);
  void SetOutputColorRange(OutputVideoColorRange value);
  void SetOutputVideoMode(OutputMode value);
  void SetHDMIAudio(OutputHDMIAudioChannels value);
  void SetAnalogAudio(OutputAnalogAudio value);
  void SetOutputScaling(OutputScaling value);
  void SetOutputSDFormat(OutputSDFormat value);
  void SetOutputFormat(OutputFormat value);
  void SetOutputFrameRate(OutputFrameRate value);

  OutputVideoFormat GetOutputVideoFormat() const { return _outputVideoFormat; }
  OutputVideoDeepColor GetOutputDeepColor() const { return _outputDeepColor; }
  OutputVideoColorRange GetOutputColorRange() const { return _outputColorRange; }
  OutputMode GetOutputVideoMode() const { return _outputVideoMode; }
  OutputHDMIAudioChannels GetHDMIAudio() const { return _hdmiAudio; }
  OutputAnalogAudio GetAnalogAudio() const { return _analogAudio; }
  OutputScaling GetOutputScaling() const { return _outputScaling; }
  OutputSDFormat GetOutputSDFormat() const { return _outputSDFormat; }
  OutputFormat GetOutputFormat() const { return _outputFormat; }
  OutputFrameRate GetOutputFrameRate() const { return _outputFrameRate; }

  // False at the first field the document refuses to store.
  bool Save(CDefaultsKEMBXMLIF& document) const;
  // Takes a document of format "0.2" or "0.1" over the factory defaults,
  // which it writes first; "0.1" documents carry no SD format. False, with
  // the block unchanged, for any other format.
  bool Load(const CDefaultsKEMBXMLIF& document);

private:
  OutputVideoFormat _outputVideoFormat{};
  OutputVideoDeepColor _outputDeepColor{};
  OutputVideoColorRange _outputColorRange{};
  OutputMode _outputVideoMode{};
  OutputHDMIAudioChannels _hdmiAudio{};
  OutputAnalogAudio _analogAudio{};
  OutputScaling _outputScaling{};
  OutputSDFormat _outputSDFormat{};
  OutputFormat _outputFormat{};
  OutputFrameRate _outputFrameRate{};
};

// A document of KEMB defaults, as the block saves to and loads from it.
class CDefaultsKEMBXMLIF {
public:
  virtual ~CDefaultsKEMBXMLIF() = default;

  virtual bool SetOutputVideoFormat(CConfigModKemb::OutputVideoFormat value) = 0;
  virtual bool SetOutputDeepColor(CConfigModKemb::OutputVideoDeepColor value) = 0;
  virtual bool SetOutputColorRange(CConfigModKemb::OutputVideoColorRange value) = 0;
  virtual bool SetOutputFormat(CConfigModKemb::OutputFormat value) = 0;
  virtual bool SetOutputVideoMode(CConfigModKemb::OutputMode value) = 0;
  virtual bool SetOutputFrameRate(CConfigModKemb::OutputFrameRate value) = 0;
  virtual bool SetOutputScaling(CConfigModKemb::OutputScaling value) = 0;
  virtual bool SetOutputSDFormat(CConfigModKemb::OutputSDFormat value) = 0;
  virtual bool SetHDMIAudio(CConfigModKemb::OutputHDMIAudioChannels value) = 0;
  virtual bool SetAnalogAudio(CConfigModKemb::OutputAnalogAudio value) = 0;

  virtual CConfigModKemb::OutputVideoFormat GetOutputVideoFormat() const = 0;
  virtual CConfigModKemb::OutputVideoDeepColor GetOutputDeepColor() const = 0;
  virtual CConfigModKemb::OutputVideoColorRange GetOutputColorRange() const = 0;
  virtual CConfigModKemb::OutputFormat GetOutputFormat() const = 0;
  virtual CConfigModKemb::OutputMode GetOutputVideoMode() const = 0;
  virtual CConfigModKemb::OutputFrameRate GetOutputFrameRate() const = 0;
  virtual CConfigModKemb::OutputScaling GetOutputScaling() const = 0;
  virtual CConfigModKemb::OutputSDFormat GetOutputSDFormat() const = 0;
  virtual CConfigModKemb::OutputHDMIAudioChannels GetHDMIAudio() const = 0;
  virtual CConfigModKemb::OutputAnalogAudio GetAnalogAudio() const = 0;

  // Writes the document out; the blocks never call it.
  virtual bool Flush() = 0;
  virtual std::wstring GetDataFormatVersion() const = 0;
};
