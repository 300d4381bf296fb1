/*
 * Carries out requests on the attached converter through _protocol and keeps the local model,
 * _moduleType, beside what the converter reports. Connect fills that model and the flags that
 * describe the connection; ChangeModuleType loads the definition for the type found and has the
 * application register its configuration blocks. Updates, block transfers and parameter access
 * then look up their addresses in the model, so they depend on that definition. Map translates
 * protocol results by the kind of operation, while the Set calls for a single parameter return the
 * protocol's result as it is. Register files are read and sent line by line.
 */
#include "cmd_engine.h"

#include <limits>
#include <memory>
#include <vector>

#include "app_if.h"
#include "assembly.h"
#include "assembly_xml_if.h"
#include "config_block_if.h"
#include "engine_assert.h"
#include "module_type_xml_if.h"
#include "module_types.h"
#include "text_scanner.h"

namespace {

// Connect and CheckModule accept exactly this version; a higher one is refused as well as a lower
// one.
constexpr unsigned char kSupportedProtocolVersion = 1;
constexpr wchar_t kCatalogueFileName[] = L"assembly.xml";
// A text field counts as never written when it is exactly this many bytes of kUnsetFieldByte; see
// IsUnset.
constexpr unsigned int kUnsetFieldWidth = 8;
constexpr unsigned char kUnsetFieldByte = 0xFF;
// The application-firmware and safe-boot requests carry the size in 16 bits.
constexpr unsigned int kMaxShortImage = std::numeric_limits<unsigned short>::max();

// How each kind of operation turns the protocol's results into the engine's.
enum Mapping { kIdentity, kTypeRead, kReset, kImage, kFPGAImage, kRegister, kMappingCount };

// One protocol result with its engine result for each Mapping, in the order of that enumeration. A
// new Mapping needs a value in every row: entries left out become zero, which the tests in this
// file read as success.
struct MappingRow {
  CommError comm;
  CmdEngineError engine[kMappingCount];
};

// clang-format off
constexpr MappingRow kMappings[] = {
  //                          identity         type read        reset               image                     FPGA image                register
  {kCommSuccess,          {kEngineSuccess, kEngineSuccess, kEngineSuccess, kEngineSuccess, kEngineSuccess, kEngineSuccess}},
  {kCommRefused,          {kEngineExchangeBroken, kEngineExchangeBroken, kEngineResetRefused, kEngineExchangeBroken, kEngineExchangeBroken, kEngineExchangeBroken}},
  {kCommShortRead,        {kEngineShortRead, kEngineShortRead, kEngineShortRead, kEngineShortRead, kEngineShortRead, kEngineShortRead}},
  {kCommBadLength,        {kEngineExchangeBroken, kEngineExchangeBroken, kEngineExchangeBroken, kEngineExchangeBroken, kEngineExchangeBroken, kEngineExchangeBroken}},
  {kCommWrongResponse,    {kEngineExchangeBroken, kEngineExchangeBroken, kEngineExchangeBroken, kEngineExchangeBroken, kEngineExchangeBroken, kEngineExchangeBroken}},
  {kCommZeroPacketSize,   {kEngineFailed, kEngineFailed, kEngineFailed, kEngineExchangeBroken, kEngineExchangeBroken, kEngineFailed}},
  {kCommNoBuffer,         {kEngineFailed, kEngineNoBuffer, kEngineFailed, kEngineNoBuffer, kEngineNoBuffer, kEngineFailed}},
  {kCommStreamFailed,     {kEngineFailed, kEngineFailed, kEngineFailed, kEngineImageStreamFailed, kEngineImageStreamFailed, kEngineFailed}},
  {kCommStreamShort,      {kEngineFailed, kEngineFailed, kEngineFailed, kEngineImageStreamFailed, kEngineImageStreamFailed, kEngineFailed}},
  {kCommAborted,          {kEngineFailed, kEngineFailed, kEngineFailed, kEngineAborted, kEngineAborted, kEngineFailed}},
  {kCommIllegalInterface, {kEngineFailed, kEngineFailed, kEngineFailed, kEngineFailed, kEngineFailed, kEngineBadInterface}},
  {kCommStatusFA,         {kEngineFailed, kEngineFailed, kEngineFailed, kEngineFailed, kEngineFPGARefusedFA, kEngineFailed}},
  {kCommStatusF9,         {kEngineFailed, kEngineFailed, kEngineFailed, kEngineFailed, kEngineFPGARefusedF9, kEngineFailed}},
  {kCommStatusF8,         {kEngineFailed, kEngineFailed, kEngineFailed, kEngineFailed, kEngineFPGARefusedF8, kEngineFailed}},
};
// clang-format on

CmdEngineError Map(CommError result, Mapping mapping) {
  // The same protocol result can end differently by column: kCommStatusFA becomes
  // kEngineFPGARefusedFA for an FPGA image but kEngineFailed for any other kind of operation.
  for (const MappingRow& row : kMappings) {
    if (row.comm == result) {
      return row.engine[mapping];
    }
  }
  // A protocol result without a row still counts as a failure, never as success.
  return kEngineFailed;
}

} // namespace

CCmdEngine::CCmdEngine(CSerialIF& serial, CErrorReportIF& errorReport, CAppIF& app,
                       CModuleTypes& registry, ModuleTypeID initialType)
    : _serialIF(serial), _errorReportIF(errorReport), _appIF(app), _protocol(serial, *this),
      _moduleTypes(registry) {
  // Must run before ChangeModuleType, which does nothing for a type that is not in the list.
  _moduleTypes.FindTypes();
  ChangeModuleType(initialType, CVersion::GetNullVersion());
}

// Swaps the model over to another type: definition first, then the type number, then the blocks.
// An id that is not in the list changes nothing at all, so callers that want the number recorded
// in any case set it themselves beforehand.
void CCmdEngine::ChangeModuleType(ModuleTypeID id, const CVersion& release) {
  if (!_moduleTypes.IsModuleTypeIDInList(id)) {
    return;
  }
  CAssemblies catalogue;
  LoadAssemblyDefinitions(id, catalogue);
  // Without an assembly for this release, or without a reader, the definition loaded before stays
  // in place; the type number and the blocks change all the same.
  if (const CAssembly* assembly = catalogue.GetAssembly(release)) {
    const std::unique_ptr<CModuleTypeXMLIF> reader(_appIF.GetModuleTypeXMLObject());
    if (reader) {
      _moduleType.LoadModuleTypeDefinition(*reader, assembly->GetModuleTypeFilename());
    }
  }
  _moduleType.SetModuleTypeID(id);
  // The application deletes the blocks it registered and registers new ones
  // only for some types; a kept definition must not point at a deleted block.
  _moduleType.DetachConfigBlocks();
  // Has to follow the detaching: blocks that the application registers through AddConfigBlock
  // during this call would otherwise be dropped again.
  _appIF.ChangeModuleType();
}

// An unlisted type or a missing reader leaves the caller's catalogue as it was passed in.
void CCmdEngine::LoadAssemblyDefinitions(ModuleTypeID id, CAssemblies& catalogue) {
  if (!_moduleTypes.IsModuleTypeIDInList(id)) {
    return;
  }
  // Nothing is put between path and name, so the registry's path has to bring its own separator.
  const std::wstring path = _moduleTypes.GetPath(id) + kCatalogueFileName;
  // The application hands over ownership: the reader is deleted when this function returns.
  const std::unique_ptr<CAssembliesXMLIF> reader(_appIF.GetAssembliesXMLObject());
  if (!reader) {
    return;
  }
  if (!reader->load(std::wstring(), path)) {
    reader->getErrorStr();
  }
  // Also after a failed load: the catalogue becomes whatever the reader lists.
  catalogue.LoadDefinitions(*reader);
}

// Identifies the converter in stages, each needing the one before: protocol version, module info,
// serial number, type, then versions and settings through the definition of that type. The
// application hears of the connection only on the two successful ways out. A serial mismatch or a
// refused type takes _moduleAttached back; a failed read of the type or the settings leaves it
// set.
CmdEngineError CCmdEngine::Connect(std::string expectedSerial) {
  unsigned char version = 0;
  if (_protocol.ReadProtocolVersion(version) != kCommSuccess) {
    return kEngineNoProtocolAnswer;
  }
  if (version != kSupportedProtocolVersion) {
    return kEngineWrongProtocolVersion;
  }
  if (_protocol.ReadModuleInfo(_moduleType) != kCommSuccess) {
    return kEngineModuleInfoNotRead;
  }
  // Cleared before anything more is read, so that a failure further down cannot leave the flags of
  // the previous connection standing. The returns above this point do leave them as they were.
  _configDataRead = false;
  _serialRead = false;
  _moduleAttached = true;

  if (!_moduleType.IsCNCAppRunning()) {
    // The safe-boot loader answers nothing else: report the connection as is.
    _moduleType.SetModuleTypeID(kModuleTypeUnknown);
    // May return at once when this type is not in the list, which is why the type number is set
    // just before.
    ChangeModuleType(kModuleTypeUnknown, CVersion::GetNullVersion());
    _appIF.NewConnection();
    return kEngineSuccess;
  }

  // Empty when both reads failed. A caller that expects a number then gets kEngineSerialMismatch,
  // while an empty expectedSerial takes any converter.
  const std::string serial = ReadSerialOfConnection();
  _moduleType.SetSerial(serial);
  // A converter whose serial number was never written is not any expected
  // one: after a restart another converter on the bus could answer as it.
  if (!expectedSerial.empty() && expectedSerial != serial) {
    _moduleAttached = false;
    return kEngineSerialMismatch;
  }

  UByte major = 0;
  UByte minor = 0;
  if (_protocol.ReadReleaseVersion(major, minor) == kCommSuccess) {
    _moduleType.SetReleaseVersion(major, minor);
  } else {
    // Overwrites the release of the converter connected before, which would otherwise decide below
    // which assembly's definition is loaded.
    _moduleType.SetReleaseVersion(CVersion::GetNullVersion().GetMajorVersion(),
                                  CVersion::GetNullVersion().GetMinorVersion());
  }

  std::string board;
  // Information only: unlike the type and the settings, a board assembly or module name that
  // cannot be read does not end the connection.
  _protocol.ReadBoardAssemblyID(board);
  _moduleType.SetBoardAssembly(board);

  ModuleTypeID type = kModuleTypeUnknown;
  // Tests for a nonzero result, so this relies on kCommSuccess being 0, as do the other conditions
  // of this shape.
  if (const CommError result = _protocol.ReadModuleTypeID(type)) {
    return Map(result, kTypeRead);
  }
  if (type != kModuleTypeUnknown) {
    // May change `type` to kModuleTypeUnknown while accepting it, so the lines below work with the
    // accepted type and not with the one that was read.
    if (const CmdEngineError refused = AcceptModuleType(type)) {
      _moduleAttached = false;
      return refused;
    }
    _moduleType.SetModuleTypeID(type);
    ChangeModuleType(type, _moduleType.GetReleaseVersion());
  }

  std::string name;
  _protocol.ReadModuleName(name);
  _moduleType.SetModuleName(name);

  // Comes after ChangeModuleType, because the list of FPGAs to ask comes from the definition
  // loaded there.
  ReadFPGAAndLUTVersions();
  if (!_moduleType.GetConfigDataFromModule(_protocol)) {
    return kEngineConfigReadFailed;
  }
  // Set before the application is told, so that it already finds the settings marked as read.
  _configDataRead = true;
  _appIF.NewConnection();
  return kEngineSuccess;
}

// A serial number that could not be read is unknown, not blank: it is asked
// once more, behind the flush that every identity read starts with, so that
// a failure of the line is not taken for a converter that has none. The
// empty text when both reads failed.
std::string CCmdEngine::ReadSerialOfConnection() {
  for (int attempt = 0; attempt < kSerialReadAttempts; ++attempt) {
    // Each read goes into a fresh value, so a failed read leaves nothing.
    std::string serial;
    if (_protocol.ReadSerialID(serial) == kCommSuccess) {
      // A blank number that was read sets this too; that is what tells a blank converter from one
      // that did not answer.
      _serialRead = true;
      return serial;
    }
  }
  return std::string();
}

// A type without installed support connects, as type 0, only in the
// manufacturing and development run modes. The modes are asked again for the
// second rule, as a type above 2 meets both.
CmdEngineError CCmdEngine::AcceptModuleType(ModuleTypeID& type) {
  if (_moduleTypes.IsModuleTypeIDInList(type)) {
    return kEngineSuccess;
  }
  const auto allowed = [this] {
    return _appIF.IsManufacturingMode() || _appIF.IsDevelopmentMode();
  };
  // Outside the two special modes, an unlisted type above kModuleTypeKEMB gives
  // kEngineUnknownModuleType, and an unlisted one up to it gives kEngineTypeNotInstalled. Inside
  // them both come back as success with `type` set to kModuleTypeUnknown.
  if (type > kModuleTypeKEMB) {
    type = kModuleTypeUnknown;
    if (!allowed()) {
      return kEngineUnknownModuleType;
    }
  }
  type = kModuleTypeUnknown;
  if (!allowed()) {
    return kEngineTypeNotInstalled;
  }
  return kEngineSuccess;
}

// A probe: it asks for the protocol version and touches neither the model nor the flags of the
// connection.
int CCmdEngine::CheckModule() const {
  unsigned char version = 0;
  if (_protocol.ReadProtocolVersion(version) != kCommSuccess) {
    return kEngineNoProtocolAnswer;
  }
  return version == kSupportedProtocolVersion ? kEngineSuccess : kEngineWrongProtocolVersion;
}

void CCmdEngine::ReadFPGAAndLUTVersions() {
  std::vector<UByte> fpgaIDs;
  _moduleType.GetFPGAIDList(fpgaIDs);
  for (UByte fpgaID : fpgaIDs) {
    // The id was listed by the same model just above, so the lookup finds it.
    CFPGAInfo& fpga = *_moduleType.GetFPGAInfo(fpgaID);
    // The first FPGA that does not answer ends the whole walk, and the ones after it keep the
    // versions they had. A table that does not answer is merely passed over.
    if (!ReadFPGAVersion(fpga)) {
      return;
    }
    std::vector<UByte> lutIDs;
    fpga.GetLUTIDList(lutIDs);
    for (UByte lutID : lutIDs) {
      ReadLUTVersion(fpga, *fpga.GetLUT(lutID));
    }
  }
}

// Asks at the version address of the FPGA's firmware. The model's version changes only when the
// read succeeds.
bool CCmdEngine::ReadFPGAVersion(CFPGAInfo& fpga) {
  UByte major = 0;
  UByte minor = 0;
  if (_protocol.ReadFPGAFirmwareRevision(fpga.GetInterfaceID(), fpga.GetDeviceID(),
                                         fpga.GetFPGAFirmware().GetVersionStartAddress(), major,
                                         minor) != kCommSuccess) {
    return false;
  }
  fpga.GetVersion().SetVersion(major, minor);
  return true;
}

// A table's version stands one past its start address.
void CCmdEngine::ReadLUTVersion(const CFPGAInfo& fpga, CLookupTableData& table) {
  UByte major = 0;
  UByte minor = 0;
  // A table that starts at 0x4000 is asked at 0x4001. After a failed read the table keeps its
  // earlier version.
  if (_protocol.ReadLUTFirmwareRevision(fpga.GetInterfaceID(), fpga.GetDeviceID(), table.GetLUTID(),
                                        table.GetStartAddress() + 1, major,
                                        minor) == kCommSuccess) {
    table.GetVersion().SetVersion(major, minor);
  }
}

void CCmdEngine::AddConfigBlock(CConfigBlockIF& block) {
  _moduleType.AddConfigBlock(block);
}

bool CCmdEngine::IsUnset(const std::string& text) {
  // Matches the full eight bytes only. An empty or shorter text is not unset by this test, so a
  // caller who means "blank" checks for empty as well.
  return text == std::string(kUnsetFieldWidth, static_cast<char>(kUnsetFieldByte));
}

CmdEngineError CCmdEngine::GetModuleName(std::string& name) const {
  return Map(_protocol.ReadModuleName(name), kIdentity);
}

CmdEngineError CCmdEngine::GetSerialNumber(std::string& serial) const {
  return Map(_protocol.ReadSerialID(serial), kIdentity);
}

CmdEngineError CCmdEngine::SetModuleName(std::string name) {
  // The model takes the name first, whatever the write returns; the result alone tells whether the
  // converter took it. SetBoardAssemblyID and SetSerialID follow the same order.
  _moduleType.SetModuleName(name);
  return Map(_protocol.WriteModuleName(name), kIdentity);
}

CmdEngineError CCmdEngine::SetBoardAssemblyID(std::string id) {
  _moduleType.SetBoardAssembly(id);
  return Map(_protocol.WriteBoardAssemblyID(id), kIdentity);
}

CmdEngineError CCmdEngine::SetSerialID(std::string id) {
  _moduleType.SetSerial(id);
  return Map(_protocol.WriteSerialID(id), kIdentity);
}

CmdEngineError CCmdEngine::SetReleaseVersion(UByte major, UByte minor) {
  const CommError result = _protocol.WriteReleaseVersion(major, minor);
  // Here the model follows the converter: after a failed write it keeps the release it had.
  if (result == kCommSuccess) {
    _moduleType.SetReleaseVersion(major, minor);
  }
  return Map(result, kIdentity);
}

CmdEngineError CCmdEngine::InitConfigStorage() {
  return Map(_protocol.WriteModuleInfo(_moduleType), kIdentity);
}

// Gives the converter another type and sets it up for that type. Until the type is written nothing
// has changed, so a failure there returns at once; from then on the steps go on and only the first
// error is kept.
CmdEngineError CCmdEngine::SetModuleType(ModuleTypeID type, const CVersion& release) {
  if (!_moduleType.IsCNCAppRunning()) {
    return kEngineNotInApplication;
  }
  if (const CommError result = _protocol.WriteModuleTypeID(type)) {
    return Map(result, kIdentity);
  }
  // Once the converter has its new type every step runs, so it ends as near
  // to configured as it can; the first step that failed is the result.
  CmdEngineError first = SetReleaseVersion(release.GetMajorVersion(), release.GetMinorVersion());
  // Keeps the earliest failure: when the release write and the block write both fail, the caller
  // gets the release's error.
  const auto note = [&first](CmdEngineError result) {
    if (first == kEngineSuccess) {
      first = result;
    }
  };
  _moduleType.SetModuleTypeID(type);
  ChangeModuleType(type, release);
  // Without the module info the remaining steps are not tried, since InitConfigStorage writes that
  // info out of the same model.
  if (_protocol.ReadModuleInfo(_moduleType) != kCommSuccess) {
    note(kEngineModuleInfoNotRead);
    return first;
  }
  note(InitConfigStorage());
  ReadFPGAAndLUTVersions();
  // The new blocks hold their factory defaults: the converter's settings go back to them.
  note(Map(static_cast<CommError>(_moduleType.WriteConfigBlocks(_protocol)), kIdentity));
  return first;
}

// The first argument, the parameter, is not used: the whole block is written.
int CCmdEngine::Set(UByte, UByte fpgaID, UByte blockID) {
  return SetAll(fpgaID, blockID);
}

namespace {

// Gives null for an unknown FPGA as well as for an unknown block, so callers need a single test.
const CParameterBlock* FindBlock(const CModuleType& model, UByte fpgaID, UByte blockID) {
  const CFPGAInfo* fpga = model.GetFPGAInfo(fpgaID);
  return fpga != nullptr ? fpga->GetConfigBlock(blockID) : nullptr;
}

const CParameter* FindParameter(const CModuleType& model, UByte parameter, UByte fpgaID,
                                UByte blockID) {
  const CParameterBlock* block = FindBlock(model, fpgaID, blockID);
  return block ? block->GetParameter(parameter) : nullptr;
}

} // namespace

// The return value says only whether the block exists: 1 also when the write failed. How the write
// went is kept in _lastConfigWrite and _lastConfigWriteUncertain, which hold until the next call.
int CCmdEngine::SetAll(UByte fpgaID, UByte blockID) {
  const CParameterBlock* block = FindBlock(_moduleType, fpgaID, blockID);
  // Cleared before the early return, so that doubt about an earlier write does not cling to this
  // one.
  _lastConfigWriteUncertain = false;
  if (block == nullptr) {
    _lastConfigWrite = kEngineFailed;
    return 0;
  }
  _lastConfigWrite = Map(static_cast<CommError>(block->WriteConfigBlock(_protocol)), kIdentity);
  // A write that failed before any block data went out left the converter's settings alone. Once
  // data was sent, a failure leaves open whether the converter took it.
  _lastConfigWriteUncertain = _lastConfigWrite != kEngineSuccess && _protocol.BlockDataSent();
  return 1;
}

CmdEngineError CCmdEngine::ReadConfigBlock(UByte fpgaID, UByte blockID) {
  const CParameterBlock* block = FindBlock(_moduleType, fpgaID, blockID);
  if (block == nullptr) {
    return kEngineFailed;
  }
  // A good first read returns without the wait below; that is paid for only after a failure.
  if (block->GetConfigDataFromModule(_protocol)) {
    return kEngineSuccess;
  }
  // A write's end answered late, by a converter still busy with its flash,
  // comes ahead of the read's own answer and spoils the read. The converter
  // answers in order: once the line is quiet, nothing but the next answer
  // can come.
  _protocol.DiscardUntilQuiet();
  return block->GetConfigDataFromModule(_protocol) ? kEngineSuccess : kEngineConfigReadFailed;
}

CommError CCmdEngine::Set(UByte parameter, UByte fpgaID, UByte blockID, UByte value) {
  const CParameter* pParam = FindParameter(_moduleType, parameter, fpgaID, blockID);
  // A parameter that the model does not define counts as success and nothing is sent, so the same
  // call can be made whichever definition is loaded.
  if (pParam == nullptr) {
    return kCommSuccess;
  }
  return _protocol.WriteConfigParameter(fpgaID, blockID, pParam->GetOffset(), &value, 1);
}

CommError CCmdEngine::Set(UByte parameter, UByte fpgaID, UByte blockID, unsigned short value) {
  const CParameter* pParam = FindParameter(_moduleType, parameter, fpgaID, blockID);
  if (pParam == nullptr) {
    return kCommSuccess;
  }
  // The type of `value` chooses the overload, so the caller has to know the parameter's width;
  // this checks it against the definition. It stands after the null test because it reads through
  // the pointer.
  ENGINE_ASSERT(pParam->GetLength() == 2);
  unsigned char bytes[2];
  CCommProtocol::Put16Bit(bytes, value);
  return _protocol.WriteConfigParameter(fpgaID, blockID, pParam->GetOffset(), bytes, sizeof bytes);
}

CommError CCmdEngine::Set(UByte parameter, UByte fpgaID, UByte blockID, unsigned int value) {
  const CParameter* pParam = FindParameter(_moduleType, parameter, fpgaID, blockID);
  if (pParam == nullptr) {
    return kCommSuccess;
  }
  // The same check for a parameter of four bytes.
  ENGINE_ASSERT(pParam->GetLength() == 4);
  unsigned char bytes[4];
  CCommProtocol::Put32Bit(bytes, value);
  return _protocol.WriteConfigParameter(fpgaID, blockID, pParam->GetOffset(), bytes, sizeof bytes);
}

// Asks the converter itself, not the model. The last argument only selects the overload. A result
// of 0 can mean a stored 0, an undefined parameter or a failed read.
UByte CCmdEngine::Get(UByte parameter, UByte fpgaID, UByte blockID, UByte) const {
  const CParameter* pParam = FindParameter(_moduleType, parameter, fpgaID, blockID);
  UByte value = 0;
  if (pParam == nullptr || _protocol.ReadConfigParameter(fpgaID, blockID, pParam->GetOffset(),
                                                         &value, 1) != kCommSuccess) {
    return 0;
  }
  return value;
}

unsigned short CCmdEngine::Get(UByte, UByte, UByte, unsigned short) const {
  return 0;
}

unsigned int CCmdEngine::Get(UByte, UByte, UByte, unsigned int) const {
  return 0;
}

CmdEngineError CCmdEngine::SafeBootFirmwareUpdate(std::istream& image, unsigned int size) {
  // A larger image cannot be described to the converter; cut to 16 bits it
  // would be written truncated and reported as success.
  if (size > kMaxShortImage) {
    return kEngineFailed;
  }
  // The cast is exact after the check above: 65,535 bytes pass unchanged, whereas 65,536 would
  // have become 0.
  return Map(_protocol.SafeBootFirmwareUpdate(image, static_cast<unsigned short>(size)), kImage);
}

CmdEngineError CCmdEngine::CNCAppFirmwareUpdate(std::istream& image, unsigned int size) {
  // Same limit as for the safe-boot image, since this request has the same 16-bit size.
  if (size > kMaxShortImage) {
    return kEngineFailed;
  }
  return Map(_protocol.CNCAppFirmwareUpdate(image, static_cast<unsigned short>(size)), kImage);
}

CmdEngineError CCmdEngine::FPGAFirmwareUpdate(UByte fpgaID, std::istream& image,
                                              unsigned int size) {
  CFPGAInfo* fpga = _moduleType.GetFPGAInfo(fpgaID);
  // Without a definition there is no programming path to send the image on.
  if (fpga == nullptr) {
    return kEngineFailed;
  }
  // The image travels on the interface and device of the firmware entry, while the version is read
  // back through the FPGA's own.
  const CFPGAFirmware& firmware = fpga->GetFPGAFirmware();
  if (const CommError result =
          _protocol.FPGAFirmwareUpdate(firmware.GetInterface(), firmware.GetDeviceID(),
                                       firmware.GetStartAddress(), image, size)) {
    return Map(result, kFPGAImage);
  }
  // Takes the version from the converter instead of assuming the one intended. The image is
  // already written, so a failed read does not turn the update into a failure; the model then
  // keeps its earlier version.
  ReadFPGAVersion(*fpga);
  return kEngineSuccess;
}

CmdEngineError CCmdEngine::LookupTableUpdate(UByte fpgaID, UByte lutID, std::istream& table,
                                             unsigned int size) {
  CFPGAInfo* fpga = _moduleType.GetFPGAInfo(fpgaID);
  // An unknown FPGA also ends as a null table, so the one test below covers both.
  CLookupTableData* lut = fpga ? fpga->GetLUT(lutID) : nullptr;
  // Without a definition there is no address to send the table to; success
  // would have the table recorded as updated.
  if (lut == nullptr) {
    return kEngineFailed;
  }
  if (const CommError result = _protocol.LUTFirmwareUpdate(
          fpga->GetInterfaceID(), fpga->GetDeviceID(), lut->GetDeviceID(), fpga->GetLUTRegAddress(),
          lut->GetStartAddress(), table, size)) {
    // Mapped as a plain image: the status results F8, F9 and FA, which an FPGA image keeps apart,
    // all become kEngineFailed here.
    return Map(result, kImage);
  }
  ReadLUTVersion(*fpga, *lut);
  return kEngineSuccess;
}

CmdEngineError CCmdEngine::ResetModule() {
  // A refusal has its own result in this column, kEngineResetRefused, where other operations
  // report kEngineExchangeBroken.
  return Map(_protocol.ResetModule(), kReset);
}

CmdEngineError CCmdEngine::PeekData(InterfaceDefinition interface, UByte device,
                                    unsigned int address, UByte& value) {
  UByte read = 0;
  const CommError result = _protocol.ReadDeviceDataImmediate(interface, device, address, &read, 1);
  // The caller's value is touched only on success and otherwise keeps what it held.
  if (result == kCommSuccess) {
    value = read;
  }
  return Map(result, kRegister);
}

CmdEngineError CCmdEngine::PokeData(InterfaceDefinition interface, UByte device,
                                    unsigned int address, UByte value) {
  // Only the register column turns kCommIllegalInterface into kEngineBadInterface, so a wrong
  // interface can be told from a failed transfer.
  return Map(_protocol.WriteDeviceDataImmediate(interface, device, address, &value, 1), kRegister);
}

CmdEngineError CCmdEngine::TransferCSVFile(std::wistream& file, ParseResult& result) {
  int line = 0;
  for (;;) {
    InterfaceDefinition interface = kInterfaceNone;
    UByte device = 0;
    unsigned int address = 0;
    UByte data = 0;
    const int parsed = GetAddrData(file, line, interface, device, address, data);
    if (parsed < 0) {
      result._errorCode = parsed;
      result._lineNumber = line;
      return kEngineRegisterFileLine;
    }
    // The value of kLineEnd, which is defined further down; 0 means that a line was parsed and is
    // ready to send.
    if (parsed == 1) {
      return kEngineSuccess;
    }
    if (const CommError written =
            _protocol.WriteDeviceDataImmediate(interface, device, address, &data, 1)) {
      return Map(written, kRegister);
    }
  }
}

namespace {

// Register-file lines: "<interface>,<device>,<address>,<data>", numbers in hex.
constexpr std::size_t kMaxRegisterLine = 1023;
// The largest address of 24 bits: FFFFFF is accepted and 1000000 is not.
constexpr unsigned int kMaxRegisterAddress = 0xFFFFFF;
constexpr unsigned int kMaxRegisterData = 0xFF;
// GetAddrData returns 0 for a parsed line, this for the end and a negative value for an error.
// TransferCSVFile tells them apart by sign, so a new error code has to be negative.
constexpr int kLineEnd = 1;
constexpr int kLineNoSeparator = -1;
constexpr int kLineUnknownInterface = -2;
constexpr int kLineTooFewNumbers = -3;
constexpr int kLineAddressTooLarge = -4;
constexpr int kLineDataTooLarge = -5;

bool IsCommentStart(wchar_t c) {
  return c == L';' || c == L'"';
}

// "%x,%x,%x": a comma right behind each of the first two numbers.
bool ReadThreeNumbers(const std::wstring& line, std::size_t from,
                      std::optional<CTextScanner::Number> (&numbers)[3]) {
  // From the first separator on, "1A,2000,7F" gives 0x1A, 0x2000 and 0x7F. Whatever follows the
  // third number on the line is not looked at.
  CTextScanner scanner(line, from);
  numbers[0] = scanner.ReadHex();
  if (!numbers[0] || !scanner.ReadLiteral(L',')) {
    return false;
  }
  numbers[1] = scanner.ReadHex();
  if (!numbers[1] || !scanner.ReadLiteral(L',')) {
    return false;
  }
  numbers[2] = scanner.ReadHex();
  return numbers[2].has_value();
}

// The next line, at most kMaxRegisterLine characters of it; the rest of an
// overlong line is dropped.
std::wstring ReadLine(std::wistream& file) {
  std::wstring line;
  std::getline(file, line);
  if (line.size() > kMaxRegisterLine) {
    line.resize(kMaxRegisterLine);
  }
  return line;
}

} // namespace

// Parses the next line that is no comment. The outputs are filled one after another as the line is
// read, so they form a usable set only when 0 is returned.
int CCmdEngine::GetAddrData(std::wistream& file, int& line, InterfaceDefinition& interface,
                            UByte& device, unsigned int& address, UByte& data) const {
  std::wstring text;
  do {
    // Peeking first keeps the end of the file from being counted as a line.
    if (file.peek() == std::char_traits<wchar_t>::eof()) {
      return kLineEnd;
    }
    // Comment lines count too, so the number reported for an error is the line's place in the
    // file, starting at 1.
    ++line;
    text = ReadLine(file);
  } while (!text.empty() && IsCommentStart(text[0]));
  // An empty line ends the transfer just as the end of the file does: lines after it are not read,
  // and the caller sees success.
  if (text.empty()) {
    return kLineEnd;
  }
  // The interface name may end at a quotation mark as well as at a comma; the numbers start right
  // behind whichever comes first.
  const std::size_t separator = text.find_first_of(L",\"");
  if (separator == std::wstring::npos) {
    return kLineNoSeparator;
  }
  interface = CModuleType::GetInterfaceID(text.substr(0, separator));
  if (interface == kInterfaceNone) {
    return kLineUnknownInterface;
  }
  std::optional<CTextScanner::Number> numbers[3];
  if (!ReadThreeNumbers(text, separator + 1, numbers)) {
    return kLineTooFewNumbers;
  }
  device = static_cast<UByte>(numbers[0]->low32);
  // The flag is needed beside the limit, because low32 alone would let a longer number look small:
  // 100000005 in hex leaves 5 in its low 32 bits.
  if (numbers[1]->beyond32 || numbers[1]->low32 > kMaxRegisterAddress) {
    return kLineAddressTooLarge;
  }
  address = numbers[1]->low32;
  // Same pair of tests for the data: FF passes and 100 is refused, so the cast below loses
  // nothing.
  if (numbers[2]->beyond32 || numbers[2]->low32 > kMaxRegisterData) {
    return kLineDataTooLarge;
  }
  data = static_cast<UByte>(numbers[2]->low32);
  return 0;
}
