#include "config_mod_qivo-3g.h"

#include <string_view>

#include "comm_protocol.h"
#include "config_field.h"

namespace {

// The bit positions are the converter's and do not follow the field order.
// Bits that no field names go out as 0 and are ignored when read.
constexpr CConfigField kInputVideoFormat{0, 0, 0x03};
// Byte 0 holds four input fields and leaves its top bit unused. Video format 1, color 2, bit depth
// 1 and color range 1 pack as 0x01 | 0x08 | 0x10 | 0x40 = 0x59.
constexpr CConfigField kInputColor{0, 2, 0x03};
constexpr CConfigField kInputBitDepth{0, 4, 0x03};
constexpr CConfigField kInputColorRange{0, 6, 0x01};
constexpr CConfigField kInputMode{1, 0, 0x03};
constexpr CConfigField kOutputVideoMode{2, 0, 0x03};
constexpr CConfigField kOutputVideoFormat{2, 2, 0x03};
constexpr CConfigField kOutputBitDepth{2, 4, 0x03};
constexpr CConfigField kOutputColorRange{2, 6, 0x03};
constexpr CConfigField kHDMIAudio{3, 0, 0x03};
constexpr CConfigField kAnalogAudio{3, 2, 0x03};
// Byte 3 puts two single-bit flags above the audio fields. With the audio and channel values at 0,
// switching the centre cut off gives 0x20, and switching it on gives 0x00.
constexpr CConfigField k2xHDChannel{3, 4, 0x01};
// Set while the centre cut is off, so that its factory default (on) packs as
// 0 like every other field's.
constexpr CConfigField k2KCenterCutOff{3, 5, 0x01};

// Parameter indexes that the setters hand to the engine.
constexpr UByte kInputVideoFormatIndex = 0;
constexpr UByte kInputBitDepthIndex = 1;
// The index order differs from the bit order: color has index 2 and bit depth index 1, but color
// occupies the lower bits of byte 0.
constexpr UByte kInputColorIndex = 2;
constexpr UByte kInputColorRangeIndex = 3;
constexpr UByte kInputModeIndex = 4;
constexpr UByte kOutputVideoFormatIndex = 5;
constexpr UByte kOutputBitDepthIndex = 6;
constexpr UByte kOutputColorRangeIndex = 7;
constexpr UByte kOutputVideoModeIndex = 8;
constexpr UByte kHDMIAudioIndex = 9;
constexpr UByte kAnalogAudioIndex = 10;
constexpr UByte k2xHDChannelIndex = 11;
constexpr UByte k2KCenterCutIndex = 12;

constexpr std::wstring_view kDocumentFormat = L"0.1";

} // namespace

CConfigModQIVO_3G::CConfigModQIVO_3G(CCmdEngine& engine, UByte fpgaID, UByte blockID)
    : CConfigBlockIF(engine, fpgaID, blockID) {}

// Called with one byte index, it asks each field for its share of that byte. The fields must stay
// free of overlap, since ORed bits from two of them could not be separated again in StreamIn.
unsigned char CConfigModQIVO_3G::GetConfigByte(unsigned short index) const {
  return kInputVideoFormat.Pack(index, _inputVideoFormat) | kInputColor.Pack(index, _inputColor) |
         kInputBitDepth.Pack(index, _inputBitDepth) |
         kInputColorRange.Pack(index, _inputColorRange) | kInputMode.Pack(index, _inputMode) |
         kOutputVideoMode.Pack(index, _outputVideoMode) |
         kOutputVideoFormat.Pack(index, _outputVideoFormat) |
         kOutputBitDepth.Pack(index, _outputBitDepth) |
         kOutputColorRange.Pack(index, _outputColorRange) | kHDMIAudio.Pack(index, _hdmiAudio) |
         kAnalogAudio.Pack(index, _analogAudio) | k2xHDChannel.Pack(index, _2xHDChannel) |
         k2KCenterCutOff.Pack(index, !_2KCenterCut);
}

int CConfigModQIVO_3G::StreamOut(CCommProtocol& protocol) const {
  return WriteConfigBytes(*this, protocol);
}

CConfigBytes CConfigModQIVO_3G::GetConfigBytes() const {
  return PackConfigBytes(*this);
}

int CConfigModQIVO_3G::StreamIn(CCommProtocol& protocol) {
  CConfigBytes bytes{};
  if (!ReadConfigBytes(*this, protocol, bytes)) {
    return 0;
  }
  SetConfigBytes(bytes);
  return kConfigByteCount;
}

void CConfigModQIVO_3G::SetConfigBytes(const CConfigBytes& configBytes) {
  const unsigned char* bytes = configBytes.data();
  _inputVideoFormat = kInputVideoFormat.Unpack<InputVideoFormat>(bytes);
  _inputBitDepth = kInputBitDepth.Unpack<InputVideoBitDepth>(bytes);
  _inputColor = kInputColor.Unpack<InputVideoColor>(bytes);
  _inputColorRange = kInputColorRange.Unpack<InputVideoColorRange>(bytes);
  _inputMode = kInputMode.Unpack<Input3G_BMode>(bytes);
  _outputVideoFormat = kOutputVideoFormat.Unpack<OutputVideoFormat>(bytes);
  _outputBitDepth = kOutputBitDepth.Unpack<OutputVideoBitDepth>(bytes);
  _outputColorRange = kOutputColorRange.Unpack<OutputVideoColorRange>(bytes);
  _outputVideoMode = kOutputVideoMode.Unpack<OutputMode>(bytes);
  _hdmiAudio = kHDMIAudio.Unpack<OutputHDMIAudioChannels>(bytes);
  _analogAudio = kAnalogAudio.Unpack<OutputAnalogAudio>(bytes);
  _2xHDChannel = k2xHDChannel.Unpack<Output2xHDChannel>(bytes);
  _2KCenterCut = k2KCenterCutOff.Unpack<unsigned>(bytes) == 0;
}

void CConfigModQIVO_3G::ClearToFactoryDefaults() {
  _inputVideoFormat = {};
  _inputBitDepth = {};
  _inputColor = {};
  _inputColorRange = {};
  _inputMode = {};
  _outputVideoFormat = {};
  _outputBitDepth = {};
  _outputColorRange = {};
  _outputVideoMode = {};
  _hdmiAudio = {};
  _analogAudio = {};
  _2xHDChannel = {};
  // Empty braces would make this flag false, which means the cut is off, so the factory value is
  // named explicitly.
  _2KCenterCut = kFactory2KCenterCut;
  SetAll();
}

// The engine writes the whole block whatever the parameter index, so each
// setting goes out together with all the others.

void CConfigModQIVO_3G::SetInputVideoFormat(InputVideoFormat value) {
  // Set carries no value to the engine, so the new setting must already be in the member when it
  // is called.
  _inputVideoFormat = value;
  Set(kInputVideoFormatIndex, kInputVideoFormat.Bits(value));
}

void CConfigModQIVO_3G::SetInputBitDepth(InputVideoBitDepth value) {
  _inputBitDepth = value;
  Set(kInputBitDepthIndex, kInputBitDepth.Bits(value));
}

void CConfigModQIVO_3G::SetInputColor(InputVideoColor value) {
  _inputColor = value;
  Set(kInputColorIndex, kInputColor.Bits(value));
}

void CConfigModQIVO_3G::SetInputColorRange(InputVideoColorRange value) {
  _inputColorRange = value;
  Set(kInputColorRangeIndex, kInputColorRange.Bits(value));
}

void CConfigModQIVO_3G::SetInputMode(Input3G_BMode value) {
  _inputMode = value;
  Set(kInputModeIndex, kInputMode.Bits(value));
}

void CConfigModQIVO_3G::SetOutputVideoFormat(OutputVideoFormat value) {
  _outputVideoFormat = value;
  Set(kOutputVideoFormatIndex, kOutputVideoFormat.Bits(value));
}

void CConfigModQIVO_3G::SetOutputBitDepth(OutputVideoBitDepth value) {
  _outputBitDepth = value;
  Set(kOutputBitDepthIndex, kOutputBitDepth.Bits(value));
}

void CConfigModQIVO_3G::SetOutputColorRange(OutputVideoColorRange value) {
  _outputColorRange = value;
  Set(kOutputColorRangeIndex, kOutputColorRange.Bits(value));
}

void CConfigModQIVO_3G::SetOutputVideoMode(OutputMode value) {
  _outputVideoMode = value;
  Set(kOutputVideoModeIndex, kOutputVideoMode.Bits(value));
}

void CConfigModQIVO_3G::SetHDMIAudio(OutputHDMIAudioChannels value) {
  _hdmiAudio = value;
  Set(kHDMIAudioIndex, kHDMIAudio.Bits(value));
}

void CConfigModQIVO_3G::SetAnalogAudio(OutputAnalogAudio value) {
  _analogAudio = value;
  Set(kAnalogAudioIndex, kAnalogAudio.Bits(value));
}

void CConfigModQIVO_3G::Set2xHDChannel(Output2xHDChannel value) {
  _2xHDChannel = value;
  Set(k2xHDChannelIndex, k2xHDChannel.Bits(value));
}

void CConfigModQIVO_3G::Set2KCenterCut(bool on) {
  _2KCenterCut = on;
  // The bits handed over are inverted just as in GetConfigByte, so turning the cut on yields 0.
  Set(k2KCenterCutIndex, k2KCenterCutOff.Bits(!on));
}

// Settings are written in the order shown until one is refused; later ones are then not attempted.
bool CConfigModQIVO_3G::Save(CDefaultsQivo_3GXMLIF& document) const {
  return document.SetInputVideoFormat(_inputVideoFormat) &&
         document.SetInputBitDepth(_inputBitDepth) && document.SetInputColor(_inputColor) &&
         document.SetInputColorRange(_inputColorRange) && document.SetInputMode(_inputMode) &&
         document.SetOutputVideoFormat(_outputVideoFormat) &&
         document.SetOutputBitDepth(_outputBitDepth) &&
         document.SetOutputColorRange(_outputColorRange) &&
         document.SetOutputVideoMode(_outputVideoMode) && document.SetHDMIAudio(_hdmiAudio) &&
         document.SetAnalogAudio(_analogAudio) && document.Set2xHDChannel(_2xHDChannel) &&
         document.Set2KCenterCut(_2KCenterCut);
}

// Only one document version is accepted, and it supplies all thirteen settings, so no reset is
// needed beforehand. The values are only stored in the members; this method makes no call to the
// engine.
bool CConfigModQIVO_3G::Load(const CDefaultsQivo_3GXMLIF& document) {
  if (document.GetDataFormatVersion() != kDocumentFormat) {
    return false;
  }
  _inputVideoFormat = document.GetInputVideoFormat();
  _inputBitDepth = document.GetInputBitDepth();
  _inputColor = document.GetInputColor();
  _inputColorRange = document.GetInputColorRange();
  _inputMode = document.GetInputMode();
  _outputVideoFormat = document.GetOutputVideoFormat();
  _outputBitDepth = document.GetOutputBitDepth();
  _outputColorRange = document.GetOutputColorRange();
  _outputVideoMode = document.GetOutputVideoMode();
  _hdmiAudio = document.GetHDMIAudio();
  _analogAudio = document.GetAnalogAudio();
  _2xHDChannel = document.Get2xHDChannel();
  _2KCenterCut = document.Is2KCenterCutOn();
  return true;
}
