/*
 * Models a converter module as a tree: a module holds FPGAs, and an FPGA holds parameter blocks
 * and lookup tables, each kept in a map by id. LoadModuleTypeDefinition fills the tree from XML
 * readers, after which AddConfigBlock attaches settings objects that the tree refers to. Reads,
 * writes and restores walk down from module to FPGA to block and end in the attached object's
 * StreamIn or StreamOut. Separate StreamIn and StreamOut methods here parse module records and
 * build a binary description of the tree. Reloading definitions drops the attachments, so they
 * must be added again.
 */
#include "module_type.h"

#include <list>
#include <optional>

#include "comm_protocol.h"
#include "config_block_if.h"
#include "id_map.h"
#include "module_type_xml_if.h"
#include "reader_list.h"
#include "text_scanner.h"

// constinit forces initialisation at compile time, so other static objects can use this value
// whatever order they are constructed in.
constinit const CVersion CVersion::_nullVersion(255, 255);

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

// Parsed like a "%d.%d" scan; each number keeps its low 8 bits, whatever its size.
void CVersion::SetVersion(std::wstring text) {
  CTextScanner scanner(text);
  // Leading space before a number is skipped, but none is allowed before the dot: " 3.12" gives
  // 3.12, while "3 .12" and "3" give 0.0. Text after the second number is ignored.
  const std::optional<CTextScanner::Number> major = scanner.ReadDecimal();
  std::optional<CTextScanner::Number> minor;
  if (major && scanner.ReadLiteral(L'.')) {
    minor = scanner.ReadDecimal();
  }
  if (!minor) {
    SetVersion(0, 0);
    return;
  }
  // The casts drop everything above 8 bits: "300.2" is stored as 44.2, since 300 - 256 = 44.
  SetVersion(static_cast<UByte>(major->low32), static_cast<UByte>(minor->low32));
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

// The match is exact and case-sensitive. An unmatched name gives the same id as the name
// "Unknown", so a caller cannot tell the two apart.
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
  // No row carries this id, so it always means that the name was not found.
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

// Module information: SafeBoot major/minor, CNCApp major/minor, status.
constexpr UByte kStatusDevelopmentBoard = 0x80;
constexpr UByte kStatusRunningProgramMask = 0x7F;

// The description counts FPGAs and blocks in one byte each.
constexpr std::size_t kMaxDescribedCount = 255;

// Records read back: an FPGA's id and block count, then per block its id,
// 16-bit start address and 16-bit byte count. Unlike the description they
// carry no interface or device bytes. A block record is taken only while at
// least seven bytes remain.
constexpr unsigned int kFPGARecordHeadBytes = 2;
constexpr unsigned int kFPGARecordCountOffset = 1;
constexpr unsigned int kBlockRecordBytes = 5;
constexpr unsigned int kBlockRecordStartOffset = 1;
constexpr unsigned int kBlockRecordCountOffset = 3;
constexpr unsigned int kBlockRecordLeast = 7;

// Stores each element that a reader lists under its id (the last of an id
// wins whole); the readers go with the list, after the last is loaded.
template <typename Model, typename Reader>
void LoadElements(CReaderList<Reader>& readers, std::map<UByte, Model>& into,
                  UByte (Model::*idOf)() const) {
  for (Reader* reader : readers.Items()) {
    if (reader == nullptr) {
      continue;
    }
    Model element;
    element.LoadDefinitions(*reader);
    const UByte id = (element.*idOf)();
    into.insert_or_assign(id, std::move(element));
  }
}

// Writes every element, each whatever the one before gave; the first
// failure's result, else success.
template <typename Element, typename Write>
int WriteEach(const std::map<UByte, Element>& elements, Write write) {
  int first = kCommSuccess;
  for (const auto& [id, element] : elements) {
    // The write sits outside the test so that it runs for each element. Results of success, error
    // A and error B return error A after three writes; an empty map returns kCommSuccess.
    const int result = write(element);
    if (first == kCommSuccess) {
      first = result;
    }
  }
  return first;
}

void AppendByte(std::string& out, unsigned int value) {
  out.push_back(static_cast<char>(value & 0xFFu));
}

// The high byte goes first: 0x1234 is appended as 0x12 and then 0x34.
void AppendBigEndian16(std::string& out, uint16_t value) {
  AppendByte(out, value >> 8);
  AppendByte(out, value);
}

} // namespace

const CParameter* CParameterBlock::GetParameter(UByte id) const {
  return FindIn(_parameters, id);
}

// A block takes five bytes: id 2, start 0x0010 and count 4 become 02 00 10 00 04.
void CParameterBlock::StreamOut(std::string& out) const {
  AppendByte(out, _blockID);
  AppendBigEndian16(out, _startAddress);
  AppendBigEndian16(out, _byteCount);
}

// When too few bytes remain, the block keeps its values and 0 is returned, so the caller's
// position does not advance.
unsigned int CParameterBlock::StreamIn(const unsigned char* data, unsigned int length) {
  if (length < kBlockRecordLeast) {
    return 0;
  }
  _blockID = data[0];
  _startAddress = CCommProtocol::Get16Bit(data + kBlockRecordStartOffset);
  _byteCount = CCommProtocol::Get16Bit(data + kBlockRecordCountOffset);
  return kBlockRecordBytes;
}

void CParameterBlock::LoadDefinitions(const CModuleTypeBlockXMLIF& reader) {
  _blockID = reader.GetID();
  _name = reader.GetName();
  _startAddress = reader.GetStartAddr();
  _byteCount = reader.GetByteCount();
}

// A block with nothing attached has nothing to read and counts as success. The attached StreamIn
// returns a byte count, so 0 is the failure value here.
bool CParameterBlock::GetConfigDataFromModule(CCommProtocol& protocol) const {
  return _configBlock == nullptr || _configBlock->StreamIn(protocol) != 0;
}

bool CParameterBlock::PutConfigDataToModule(CCommProtocol& protocol) const {
  // A failed write is not reported: settings are written again at the next change.
  Commit(protocol);
  return true;
}

void CParameterBlock::Commit(CCommProtocol& protocol) const {
  WriteConfigBlock(protocol);
}

// StreamOut returns a result code and not a byte count as StreamIn does, so an unattached block
// answers kCommSuccess.
int CParameterBlock::WriteConfigBlock(CCommProtocol& protocol) const {
  return _configBlock == nullptr ? kCommSuccess : _configBlock->StreamOut(protocol);
}

void CParameterBlock::Restore(CCommProtocol& protocol, UByte fpgaID) const {
  if (_configBlock == nullptr) {
    return;
  }
  // The refresh comes before the read so that the settings object takes in what the module reports
  // afterwards.
  protocol.RefreshFPGA(fpgaID, _blockID);
  _configBlock->StreamIn(protocol);
}

void CLookupTableData::LoadDefinitions(const CModuleTypeLookupTableXMLIF& reader) {
  _lutID = reader.GetID();
  _name = reader.GetName();
  _deviceID = reader.GetDeviceID();
  _startAddress = reader.GetStartAddr();
  _byteCount = reader.GetByteCount();
}

void CFPGAFirmware::LoadDefinitions(const CModuleTypeFPGAXMLIF& reader) {
  _interface = reader.GetFirmwareInterfaceID();
  _deviceID = reader.GetFirmwareDeviceID();
  _startAddress = reader.GetFirmwareStart();
  _versionStartAddress = reader.GetFirmwareVersionStart();
}

// One reader serves both the FPGA's own fields and its firmware's, so it is passed on to
// _firmware; blocks and lookup tables come from lists the reader supplies.
void CFPGAInfo::LoadDefinitions(const CModuleTypeFPGAXMLIF& reader) {
  _fpgaID = reader.GetID();
  _name = reader.GetName();
  _interface = reader.GetFPGAInterfaceID();
  _deviceID = reader.GetFPGADeviceID();
  _lutRegAddress = reader.GetLUTRegAddress();
  _firmware.LoadDefinitions(reader);
  LoadBlocks(reader);
  LoadLookupTables(reader);
}

// Each list of element readers is deleted before the next one is asked for.
void CFPGAInfo::LoadBlocks(const CModuleTypeFPGAXMLIF& reader) {
  CReaderList<CModuleTypeBlockXMLIF> blocks;
  reader.GetListOfBlocks(blocks.Items());
  LoadElements(blocks, _blocks, &CParameterBlock::GetBlockID);
}

void CFPGAInfo::LoadLookupTables(const CModuleTypeFPGAXMLIF& reader) {
  CReaderList<CModuleTypeLookupTableXMLIF> tables;
  reader.GetListOfLookupTables(tables.Items());
  LoadElements(tables, _lookupTables, &CLookupTableData::GetLUTID);
}

// Attaching works only for a block id that is already defined; otherwise the call has no effect.
// Definitions must therefore be loaded first.
void CFPGAInfo::AddConfigBlock(CConfigBlockIF& block) {
  auto it = _blocks.find(block.GetBlockID());
  if (it != _blocks.end()) {
    it->second.AddConfigBlock(block);
  }
}

// Afterwards, reads and writes of these blocks succeed without transferring anything, so the
// settings objects are no longer reached through this FPGA.
void CFPGAInfo::DetachConfigBlocks() {
  for (auto& [id, block] : _blocks) {
    block.DetachConfigBlock();
  }
}

// Stops at the first failed read, which leaves the blocks after it unread, whereas the writes
// below carry on past a failure.
bool CFPGAInfo::GetConfigDataFromModule(CCommProtocol& protocol) const {
  for (const auto& [id, block] : _blocks) {
    if (!block.GetConfigDataFromModule(protocol)) {
      return false;
    }
  }
  return true;
}

bool CFPGAInfo::PutConfigDataToModule(CCommProtocol& protocol) const {
  Commit(protocol);
  return true;
}

// False means only that the block id is unknown, not that the write failed.
bool CFPGAInfo::PutConfigDataToModule(CCommProtocol& protocol, UByte blockID) const {
  const CParameterBlock* block = GetConfigBlock(blockID);
  return block != nullptr && block->PutConfigDataToModule(protocol);
}

void CFPGAInfo::Commit(CCommProtocol& protocol) const {
  WriteConfigBlocks(protocol);
}

int CFPGAInfo::WriteConfigBlocks(CCommProtocol& protocol) const {
  return WriteEach(_blocks, [&protocol](const CParameterBlock& block) {
    return block.WriteConfigBlock(protocol);
  });
}

void CFPGAInfo::Commit(CCommProtocol& protocol, UByte blockID) const {
  if (const CParameterBlock* block = GetConfigBlock(blockID)) {
    block->Commit(protocol);
  }
}

void CFPGAInfo::Restore(CCommProtocol& protocol) const {
  for (const auto& [id, block] : _blocks) {
    block.Restore(protocol, _fpgaID);
  }
}

void CFPGAInfo::Restore(CCommProtocol& protocol, UByte blockID) const {
  if (const CParameterBlock* block = GetConfigBlock(blockID)) {
    block->Restore(protocol, _fpgaID);
  }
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

// Given 02 01 05 00 10 00 04 and two more bytes, this reads FPGA 2 with block 5 at 0x0010, count
// 4, and returns 7.
unsigned int CFPGAInfo::StreamIn(const unsigned char* data, unsigned int length) {
  if (length < kFPGARecordHeadBytes) {
    return 0;
  }
  _fpgaID = data[0];
  const unsigned int blockCount = data[kFPGARecordCountOffset];
  unsigned int consumed = kFPGARecordHeadBytes;
  for (unsigned int i = 0; i < blockCount; ++i) {
    // A record too near the end still counts: an empty block 0 stands in.
    // Either way the block replaces one of its id whole, and with it that
    // block's configuration-block reference.
    CParameterBlock block;
    // The subtraction cannot wrap: a block consumes five bytes only when at least seven remain,
    // and otherwise consumes none.
    consumed += block.StreamIn(data + consumed, length - consumed);
    _blocks.insert_or_assign(block.GetBlockID(), std::move(block));
  }
  return consumed;
}

bool CFPGAInfo::StreamOut(std::string& out) const {
  // Ids of one byte allow 256 blocks, and 256 would be written as a count of 0, so that case is
  // refused before anything is appended.
  if (_blocks.size() > kMaxDescribedCount) {
    return false;
  }
  AppendByte(out, _fpgaID);
  AppendByte(out, static_cast<unsigned int>(_blocks.size()));
  AppendByte(out, static_cast<unsigned int>(_interface));
  AppendByte(out, _deviceID);
  for (const auto& [id, block] : _blocks) {
    block.StreamOut(out);
  }
  return true;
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

// An unknown FPGA id falls back to kInterfaceNone; the neighbouring getters fall back to an empty
// name, 0 or a null pointer.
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

// Null means an unknown id. The pointer must not be kept across LoadModuleTypeDefinition, which
// clears the FPGA entries.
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
  // The status byte is optional: if the data ends before it, the board flag and program number
  // keep their earlier values. A status of 0x83 gives a development board running program 3.
  if (consumed < length) {
    const UByte status = data[consumed++];
    _runningOnDevelopmentBoard = (status & kStatusDevelopmentBoard) != 0;
    _runningProgram = status & kStatusRunningProgramMask;
  }
  return consumed;
}

bool CModuleType::StreamOut(std::string& out) const {
  if (_FPGAs.size() > kMaxDescribedCount) {
    return false;
  }
  // The description is built aside and appended only when complete, so a refused FPGA leaves out
  // unchanged.
  std::string description;
  AppendByte(description, static_cast<unsigned int>(_FPGAs.size()));
  for (const auto& [id, fpga] : _FPGAs) {
    if (!fpga.StreamOut(description)) {
      return false;
    }
  }
  out += description;
  return true;
}

void CModuleType::LoadModuleTypeDefinition(CModuleTypeXMLIF& reader, const std::wstring& fileName) {
  // Every configuration-block reference goes with the FPGAs that held it.
  _FPGAs.clear();
  // The map is already empty here, so a failed load leaves no FPGAs, while the type id and primary
  // FPGA keep their earlier values.
  if (!reader.load(std::wstring(), fileName)) {
    reader.getErrorStr();
    return;
  }
  _moduleTypeID = reader.GetModuleTypeID();
  _primaryFPGA = reader.GetPrimaryFPGA();
  _moduleTypeIDAddress = reader.GetModuleTypeIDAddress();
  CReaderList<CModuleTypeFPGAXMLIF> fpgas;
  reader.GetListOfFPGAs(fpgas.Items());
  LoadElements(fpgas, _FPGAs, &CFPGAInfo::GetFPGAID);
}

void CModuleType::AddConfigBlock(CConfigBlockIF& block) {
  if (CFPGAInfo* fpga = GetFPGAInfo(block.GetFPGAID())) {
    fpga->AddConfigBlock(block);
  }
}

void CModuleType::DetachConfigBlocks() {
  for (auto& [id, fpga] : _FPGAs) {
    fpga.DetachConfigBlocks();
  }
}

bool CModuleType::GetConfigDataFromModule(CCommProtocol& protocol) const {
  for (const auto& [id, fpga] : _FPGAs) {
    if (!fpga.GetConfigDataFromModule(protocol)) {
      return false;
    }
  }
  return true;
}

bool CModuleType::PutConfigDataToModule(CCommProtocol& protocol) const {
  Commit(protocol);
  return true;
}

bool CModuleType::PutConfigDataToModule(CCommProtocol& protocol, UByte fpgaID,
                                        UByte blockID) const {
  const CFPGAInfo* fpga = GetFPGAInfo(fpgaID);
  return fpga != nullptr && fpga->PutConfigDataToModule(protocol, blockID);
}

void CModuleType::Commit(CCommProtocol& protocol) const {
  WriteConfigBlocks(protocol);
}

// Both levels use WriteEach, so all attached blocks are tried, and the result is the first failure
// in order of FPGA id and then block id.
int CModuleType::WriteConfigBlocks(CCommProtocol& protocol) const {
  return WriteEach(_FPGAs,
                   [&protocol](const CFPGAInfo& fpga) { return fpga.WriteConfigBlocks(protocol); });
}

void CModuleType::Commit(CCommProtocol& protocol, UByte fpgaID, UByte blockID) const {
  if (const CFPGAInfo* fpga = GetFPGAInfo(fpgaID)) {
    fpga->Commit(protocol, blockID);
  }
}

void CModuleType::Restore(CCommProtocol& protocol) const {
  for (const auto& [id, fpga] : _FPGAs) {
    fpga.Restore(protocol);
  }
}

void CModuleType::Restore(CCommProtocol& protocol, UByte fpgaID, UByte blockID) const {
  if (const CFPGAInfo* fpga = GetFPGAInfo(fpgaID)) {
    fpga->Restore(protocol, blockID);
  }
}

// Resets what is held per entry without removing the FPGAs from the map, unlike
// LoadModuleTypeDefinition, which empties it.
void CModuleType::ClearActual() {
  _moduleTypeID = kModuleTypeUnknown;
  _SafeBootFirmware.ClearActual();
  _CNCAppFirmware.ClearActual();
  for (auto& [id, fpga] : _FPGAs) {
    fpga.ClearActual();
  }
}
