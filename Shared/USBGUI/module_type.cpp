#include "module_type.h"

#include <optional>

const CVersion CVersion::_nullVersion(255, 255);

const CModuleType::ModuleTypeName CModuleType::_moduleTypeIDNames[3] = {
    {kModuleTypeUnknown, L"Unknown", "Unknown"},
    {kModuleTypeQIVO3G, L"QIVO-3G", "QIVO-3G"},
    {kModuleTypeKEMB, L"KEMB", "KEMB"},
};

const CModuleType::InterfaceName CModuleType::_InterfaceIDNames[4] = {
    {kInterfaceI2C, L"I2C", "I2C"},
    {kInterfaceSPIControl, L"SPI Control", "SPI Control"},
    {kInterfaceSPIConfig, L"SPI Config", "SPI Config"},
    {kInterfaceJTAG, L"JTAG", "JTAG"},
};

namespace {

// Version texts are parsed like a "%d.%d" scan, but by our own code: the
// locale never changes what counts as white space, and a number of any size
// keeps its low 8 bits instead of overflowing.
class VersionTextScanner {
public:
  explicit VersionTextScanner(const std::wstring& text) : _text(text) {}

  // Optional white space, an optional sign, at least one decimal digit.
  std::optional<UByte> ReadNumber() {
    while (_pos < _text.size() && IsSpace(_text[_pos])) {
      ++_pos;
    }
    bool negative = false;
    if (_pos < _text.size() && (_text[_pos] == L'+' || _text[_pos] == L'-')) {
      negative = _text[_pos] == L'-';
      ++_pos;
    }
    unsigned int low8 = 0;
    std::size_t digits = 0;
    while (_pos < _text.size() && _text[_pos] >= L'0' && _text[_pos] <= L'9') {
      low8 = (low8 * 10 + static_cast<unsigned int>(_text[_pos] - L'0')) & 0xFFu;
      ++_pos;
      ++digits;
    }
    if (digits == 0) {
      return std::nullopt;
    }
    return static_cast<UByte>(negative ? (256u - low8) & 0xFFu : low8);
  }

  bool ReadLiteral(wchar_t c) {
    if (_pos < _text.size() && _text[_pos] == c) {
      ++_pos;
      return true;
    }
    return false;
  }

private:
  static bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
  }

  const std::wstring& _text;
  std::size_t _pos = 0;
};

} // namespace

void CVersion::SetVersion(std::wstring text) {
  VersionTextScanner scanner(text);
  std::optional<UByte> major = scanner.ReadNumber();
  std::optional<UByte> minor;
  if (major && scanner.ReadLiteral(L'.')) {
    minor = scanner.ReadNumber();
  }
  if (!minor) {
    SetVersion(0, 0);
    return;
  }
  SetVersion(*major, *minor);
}

unsigned int CVersion::StreamIn(const unsigned char* data, unsigned int length) {
  if (length < 2) {
    return 0;
  }
  SetVersion(data[0], data[1]);
  return 2;
}

std::wstring CVersion::GetVersionStr() const {
  if (!IsSet()) {
    return L"None";
  }
  if (_major == 254 || _minor == 255) {
    return L"Pending";
  }
  return std::to_wstring(_major) + L"." + std::to_wstring(_minor);
}

ModuleTypeID CModuleType::GetModuleTypeID(std::wstring name) {
  for (const ModuleTypeName& row : _moduleTypeIDNames) {
    if (name == row.wideName) {
      return row.id;
    }
  }
  return kModuleTypeUnknown;
}

InterfaceDefinition CModuleType::GetInterfaceID(std::wstring name) {
  for (const InterfaceName& row : _InterfaceIDNames) {
    if (name == row.wideName) {
      return row.id;
    }
  }
  return kInterfaceNone;
}

std::string CModuleType::GetModuleTypeIDName(ModuleTypeID id) {
  for (const ModuleTypeName& row : _moduleTypeIDNames) {
    if (row.id == id) {
      return row.narrowName;
    }
  }
  return {};
}

namespace {

template <typename Map> auto* FindIn(Map& map, UByte id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

template <typename Map> void KeysOf(const Map& map, std::vector<UByte>& ids) {
  ids.clear();
  for (const auto& entry : map) {
    ids.push_back(entry.first);
  }
}

// Module information: SafeBoot major/minor, CNCApp major/minor, status.
constexpr UByte kStatusDevelopmentBoard = 0x80;
constexpr UByte kStatusRunningProgramMask = 0x7F;

void AppendByte(std::string& out, unsigned int value) {
  out.push_back(static_cast<char>(value & 0xFFu));
}

void AppendBigEndian16(std::string& out, uint16_t value) {
  AppendByte(out, value >> 8);
  AppendByte(out, value);
}

} // namespace

const CParameter* CParameterBlock::GetParameter(UByte id) const {
  return FindIn(_parameters, id);
}

void CParameterBlock::StreamOut(std::string& out) const {
  AppendByte(out, _blockID);
  AppendBigEndian16(out, _startAddress);
  AppendBigEndian16(out, _byteCount);
}

const CLookupTableData* CFPGAInfo::GetLUT(UByte id) const {
  return FindIn(_lookupTables, id);
}
CLookupTableData* CFPGAInfo::GetLUT(UByte id) {
  return FindIn(_lookupTables, id);
}
const CParameterBlock* CFPGAInfo::GetConfigBlock(UByte id) const {
  return FindIn(_blocks, id);
}
void CFPGAInfo::GetBlockIDList(std::vector<UByte>& ids) const {
  KeysOf(_blocks, ids);
}
void CFPGAInfo::GetLUTIDList(std::vector<UByte>& ids) const {
  KeysOf(_lookupTables, ids);
}

void CFPGAInfo::StreamOut(std::string& out) const {
  AppendByte(out, _fpgaID);
  AppendByte(out, static_cast<unsigned int>(_blocks.size()));
  AppendByte(out, static_cast<unsigned int>(_interface));
  AppendByte(out, _deviceID);
  for (const auto& [id, block] : _blocks) {
    block.StreamOut(out);
  }
}

const CFPGAInfo* CModuleType::GetFPGAInfo(UByte id) const {
  return FindIn(_FPGAs, id);
}
CFPGAInfo* CModuleType::GetFPGAInfo(UByte id) {
  return FindIn(_FPGAs, id);
}

std::wstring CModuleType::GetFPGAName(UByte id) const {
  const CFPGAInfo* fpga = GetFPGAInfo(id);
  return fpga ? fpga->GetFpgaName() : std::wstring();
}

InterfaceDefinition CModuleType::GetFPGAFirmwareInterface(UByte id) const {
  const CFPGAInfo* fpga = GetFPGAInfo(id);
  return fpga ? fpga->GetFPGAFirmware().GetInterface() : kInterfaceNone;
}

UByte CModuleType::GetFPGAFirmwareDeviceID(UByte id) const {
  const CFPGAInfo* fpga = GetFPGAInfo(id);
  return fpga ? fpga->GetFPGAFirmware().GetDeviceID() : 0;
}

uint32_t CModuleType::GetFPGAFirmwareStartAddress(UByte id) const {
  const CFPGAInfo* fpga = GetFPGAInfo(id);
  return fpga ? fpga->GetFPGAFirmware().GetStartAddress() : 0;
}

const CVersion* CModuleType::GetFPGAFirmwareVersion(UByte id) const {
  const CFPGAInfo* fpga = GetFPGAInfo(id);
  return fpga ? &fpga->GetVersion() : nullptr;
}

const CVersion* CModuleType::GetLUTFirmwareVersion(UByte fpgaID, UByte lutID) const {
  const CFPGAInfo* fpga = GetFPGAInfo(fpgaID);
  const CLookupTableData* lut = fpga ? fpga->GetLUT(lutID) : nullptr;
  return lut ? &lut->GetVersion() : nullptr;
}

void CModuleType::GetFPGAIDList(std::vector<UByte>& ids) const {
  KeysOf(_FPGAs, ids);
}

unsigned int CModuleType::StreamIn(const unsigned char* data, unsigned int length) {
  unsigned int consumed = _SafeBootFirmware.StreamIn(data, length);
  consumed += _CNCAppFirmware.StreamIn(data + consumed, length - consumed);
  if (consumed < length) {
    const UByte status = data[consumed++];
    _runningOnDevelopmentBoard = (status & kStatusDevelopmentBoard) != 0;
    _runningProgram = status & kStatusRunningProgramMask;
  }
  return consumed;
}

void CModuleType::StreamOut(std::string& out) const {
  AppendByte(out, static_cast<unsigned int>(_FPGAs.size()));
  for (const auto& [id, fpga] : _FPGAs) {
    fpga.StreamOut(out);
  }
}

void CModuleType::ClearActual() {
  _moduleTypeID = kModuleTypeUnknown;
  _SafeBootFirmware.ClearActual();
  _CNCAppFirmware.ClearActual();
  for (auto& [id, fpga] : _FPGAs) {
    fpga.ClearActual();
  }
}
