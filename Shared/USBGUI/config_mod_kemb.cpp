#include "config_mod_kemb.h"

#include <string_view>

#include "comm_protocol.h"
#include "config_field.h"

namespace {

// The bit positions are the converter's and do not follow the field order.
// Bits that no field names go out as 0 and are ignored when read.
constexpr CConfigField kOutputSDFormat{0, 2, 0x01};
// Each descriptor gives a byte, the lowest bit and a mask for the value before shifting. The four
// fields here fill byte 1: values 1, 2, 3 and 0 pack as 0x01 | 0x08 | 0x30 | 0x00 = 0x39.
constexpr CConfigField kOutputVideoMode{1, 0, 0x03};
constexpr CConfigField kOutputVideoFormat{1, 2, 0x03};
constexpr CConfigField kOutputDeepColor{1, 4, 0x03};
constexpr CConfigField kOutputColorRange{1, 6, 0x03};
constexpr CConfigField kHDMIAudio{2, 0, 0x03};
constexpr CConfigField kAnalogAudio{2, 2, 0x03};
constexpr CConfigField kOutputScaling{2, 4, 0x03};
constexpr CConfigField kOutputFrameRate{3, 0, 0x0F};
constexpr CConfigField kOutputFormat{3, 4, 0x0F};

// Parameter indexes that the setters hand to the engine.
constexpr UByte kOutputVideoFormatIndex = 0;
// These numbers are independent of the bit layout: the output format is index 8, yet it sits in
// the upper half of byte 3.
constexpr UByte kOutputDeepColorIndex = 1;
constexpr UByte kOutputColorRangeIndex = 2;
constexpr UByte kOutputVideoModeIndex = 3;
constexpr UByte kHDMIAudioIndex = 4;
constexpr UByte kAnalogAudioIndex = 5;
constexpr UByte kOutputScalingIndex = 6;
constexpr UByte kOutputSDFormatIndex = 7;
constexpr UByte kOutputFormatIndex = 8;
constexpr UByte kOutputFrameRateIndex = 9;

// Format "0.1" predates the SD format setting.
constexpr std::wstring_view kFormatWithSDFormat = L"0.2";
constexpr std::wstring_view kFormatWithoutSDFormat = L"0.1";

} // namespace

CConfigModKemb::CConfigModKemb(CCmdEngine& engine, UByte fpgaID, UByte blockID)
    : CConfigBlockIF(engine, fpgaID, blockID) {}

// ORing works because no two fields share a bit and a field adds nothing to a byte other than its
// own.
unsigned char CConfigModKemb::GetConfigByte(unsigned short index) const {
  return kOutputSDFormat.Pack(index, _outputSDFormat) |
         kOutputVideoMode.Pack(index, _outputVideoMode) |
         kOutputVideoFormat.Pack(index, _outputVideoFormat) |
         kOutputDeepColor.Pack(index, _outputDeepColor) |
         kOutputColorRange.Pack(index, _outputColorRange) | kHDMIAudio.Pack(index, _hdmiAudio) |
         kAnalogAudio.Pack(index, _analogAudio) | kOutputScaling.Pack(index, _outputScaling) |
         kOutputFrameRate.Pack(index, _outputFrameRate) | kOutputFormat.Pack(index, _outputFormat);
}

int CConfigModKemb::StreamOut(CCommProtocol& protocol) const {
  return WriteConfigBytes(*this, protocol);
}

CConfigBytes CConfigModKemb::GetConfigBytes() const {
  return PackConfigBytes(*this);
}

int CConfigModKemb::StreamIn(CCommProtocol& protocol) {
  CConfigBytes bytes{};
  if (!ReadConfigBytes(*this, protocol, bytes)) {
    return 0;
  }
  SetConfigBytes(bytes);
  return kConfigByteCount;
}

void CConfigModKemb::SetConfigBytes(const CConfigBytes& configBytes) {
  const unsigned char* bytes = configBytes.data();
  _outputVideoFormat = kOutputVideoFormat.Unpack<OutputVideoFormat>(bytes);
  _outputDeepColor = kOutputDeepColor.Unpack<OutputVideoDeepColor>(bytes);
  _outputColorRange = kOutputColorRange.Unpack<OutputVideoColorRange>(bytes);
  _outputVideoMode = kOutputVideoMode.Unpack<OutputMode>(bytes);
  _hdmiAudio = kHDMIAudio.Unpack<OutputHDMIAudioChannels>(bytes);
  _analogAudio = kAnalogAudio.Unpack<OutputAnalogAudio>(bytes);
  _outputScaling = kOutputScaling.Unpack<OutputScaling>(bytes);
  _outputSDFormat = kOutputSDFormat.Unpack<OutputSDFormat>(bytes);
  _outputFormat = kOutputFormat.Unpack<OutputFormat>(bytes);
  _outputFrameRate = kOutputFrameRate.Unpack<OutputFrameRate>(bytes);
}

// Value initialisation gives each setting its zero value. One SetAll follows the assignments, so
// the engine is told once instead of ten times.
void CConfigModKemb::ClearToFactoryDefaults() {
  _outputVideoFormat = {};
  _outputDeepColor = {};
  _outputColorRange = {};
  _outputVideoMode = {};
  _hdmiAudio = {};
  _analogAudio = {};
  _outputScaling = {};
  _outputSDFormat = {};
  _outputFormat = {};
  _outputFrameRate = {};
  SetAll();
}

// The engine writes the whole block whatever the parameter index, so each
// setting goes out together with all the others.

void CConfigModKemb::SetOutputVideoFormat(OutputVideoFormat value) {
  // The member has to be stored before Set is called, because the base class passes on the index
  // and ids but drops the value.
  _outputVideoFormat = value;
  Set(kOutputVideoFormatIndex, kOutputVideoFormat.Bits(value));
}

void CConfigModKemb::SetOutputDeepColor(OutputVideoDeepColor value) {
  _outputDeepColor = value;
  Set(kOutputDeepColorIndex, kOutputDeepColor.Bits(value));
}

void CConfigModKemb::SetOutputColorRange(OutputVideoColorRange value) {
  _outputColorRange = value;
  Set(kOutputColorRangeIndex, kOutputColorRange.Bits(value));
}

void CConfigModKemb::SetOutputVideoMode(OutputMode value) {
  _outputVideoMode = value;
  Set(kOutputVideoModeIndex, kOutputVideoMode.Bits(value));
}

void CConfigModKemb::SetHDMIAudio(OutputHDMIAudioChannels value) {
  _hdmiAudio = value;
  Set(kHDMIAudioIndex, kHDMIAudio.Bits(value));
}

void CConfigModKemb::SetAnalogAudio(OutputAnalogAudio value) {
  _analogAudio = value;
  Set(kAnalogAudioIndex, kAnalogAudio.Bits(value));
}

void CConfigModKemb::SetOutputScaling(OutputScaling value) {
  _outputScaling = value;
  Set(kOutputScalingIndex, kOutputScaling.Bits(value));
}

void CConfigModKemb::SetOutputSDFormat(OutputSDFormat value) {
  _outputSDFormat = value;
  Set(kOutputSDFormatIndex, kOutputSDFormat.Bits(value));
}

void CConfigModKemb::SetOutputFormat(OutputFormat value) {
  _outputFormat = value;
  Set(kOutputFormatIndex, kOutputFormat.Bits(value));
}

void CConfigModKemb::SetOutputFrameRate(OutputFrameRate value) {
  _outputFrameRate = value;
  Set(kOutputFrameRateIndex, kOutputFrameRate.Bits(value));
}

// The chain stops at the first setter that fails, so a false result can leave the document with
// only the earlier settings written.
bool CConfigModKemb::Save(CDefaultsKEMBXMLIF& document) const {
  return document.SetOutputVideoFormat(_outputVideoFormat) &&
         document.SetOutputDeepColor(_outputDeepColor) &&
         document.SetOutputColorRange(_outputColorRange) &&
         document.SetOutputFormat(_outputFormat) && document.SetOutputVideoMode(_outputVideoMode) &&
         document.SetOutputFrameRate(_outputFrameRate) &&
         document.SetOutputScaling(_outputScaling) && document.SetOutputSDFormat(_outputSDFormat) &&
         document.SetHDMIAudio(_hdmiAudio) && document.SetAnalogAudio(_analogAudio);
}

bool CConfigModKemb::Load(const CDefaultsKEMBXMLIF& document) {
  const std::wstring format = document.GetDataFormatVersion();
  // Versions "0.2" and "0.1" are both accepted and differ only in whether the SD format is read;
  // any other version is refused before a setting changes.
  const bool hasSDFormat = format == kFormatWithSDFormat;
  if (!hasSDFormat && format != kFormatWithoutSDFormat) {
    return false;
  }
  // Resetting first gives the SD format its default when a "0.1" document does not supply one.
  ClearToFactoryDefaults();
  _outputVideoFormat = document.GetOutputVideoFormat();
  _outputDeepColor = document.GetOutputDeepColor();
  _outputColorRange = document.GetOutputColorRange();
  _outputFormat = document.GetOutputFormat();
  _outputVideoMode = document.GetOutputVideoMode();
  _outputFrameRate = document.GetOutputFrameRate();
  _outputScaling = document.GetOutputScaling();
  if (hasSDFormat) {
    _outputSDFormat = document.GetOutputSDFormat();
  }
  _hdmiAudio = document.GetHDMIAudio();
  _analogAudio = document.GetAnalogAudio();
  return true;
}
