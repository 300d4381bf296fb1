/*
 * Reads one module-type XML file and answers questions about it from the parsed result. A load
 * runs the parser over a new delegate; the getters then read that delegate, and give zero, empty
 * or unknown results while there is none. FPGAs come out as view objects, which in turn hand out
 * block and lookup-table views over the same shared record. Failure texts are kept apart from the
 * delegate, so dropping a parse leaves them in place.
 */
#include "MacModuleTypeXML.h"

#include "MacUtils.h"
#include "MacXMLParser.h"

namespace {

// Only an absent name gives kInterfaceNone here; a name that is present but empty still goes
// through the lookup.
InterfaceDefinition InterfaceOf(const std::optional<QString>& name) {
  return name ? CModuleType::GetInterfaceID(GetWideChar(*name)) : kInterfaceNone;
}

} // namespace

MacModuleTypeXML::MacModuleTypeXML(QString resourcesPath)
    : _expectedFormatVersion(L"0.1"), _resourcesPath(std::move(resourcesPath)) {}

MacModuleTypeXML::~MacModuleTypeXML() {
  reset();
}

// The result reflects all pending error texts, not just this call's: a text left from an earlier
// load makes a good one return false until getErrorStr takes it.
bool MacModuleTypeXML::load(std::wstring /*unused*/, std::wstring fileName) {
  reset();
  const QString name = GetNSString(fileName);
  MacXMLParser parser(_resourcesPath + "/" + name);
  _delegate = std::make_unique<ModuleParserDelegate>();
  if (!parser.parse(*_delegate)) {
    // Names the file as the catalogue gives it, not the full path.
    _errors.Append(L"XML Exception parsing " + GetWideChar(name) + L" reports: " +
                   GetWideChar(parser.errorDescription()));
  } else if (getFormatVersion() != _expectedFormatVersion) {
    // The file's version first and the accepted one second, with no closing
    // quote: the message's established form.
    _errors.Append(L"Expected data format version '" + getFormatVersion() + L"', received '" +
                   _expectedFormatVersion);
    // Must follow the message, which reads the refused version out of the delegate that this
    // drops.
    reset();
  }
  return !isError();
}

std::wstring MacModuleTypeXML::getFormatVersion() const {
  return _delegate ? GetWideChar(_delegate->getModuleVersion()) : std::wstring();
}

// Unknown covers both a missing delegate and a file that gave no type; a type that is given is
// left to GetModuleTypeID of CModuleType.
ModuleTypeID MacModuleTypeXML::GetModuleTypeID() const {
  if (!_delegate) {
    return kModuleTypeUnknown;
  }
  const std::optional<QString> type = _delegate->getModuleType();
  return type ? CModuleType::GetModuleTypeID(GetWideChar(*type)) : kModuleTypeUnknown;
}

// A result of 0 is ambiguous: it stands for no parse and no module type as well as for a stored
// fpgaID of 0.
UByte MacModuleTypeXML::GetPrimaryFPGA() const {
  const ModuleType* moduleType = _delegate ? _delegate->moduleType() : nullptr;
  return moduleType == nullptr ? 0 : moduleType->fpgaID;
}

uint16_t MacModuleTypeXML::GetModuleTypeIDAddress() const {
  const ModuleType* moduleType = _delegate ? _delegate->moduleType() : nullptr;
  return moduleType == nullptr ? 0 : moduleType->addr;
}

// Appends to the list without clearing it. The views are plain new objects that this class keeps
// no pointer to, so releasing them falls to the receiver.
void MacModuleTypeXML::GetListOfFPGAs(std::list<CModuleTypeFPGAXMLIF*>& fpgas) const {
  const FPGARecords* records = _delegate ? _delegate->getFPGAArray() : nullptr;
  if (records == nullptr) {
    return;
  }
  for (const std::shared_ptr<FPGA>& record : *records) {
    fpgas.push_back(new MacModuleTypeFPGAXML(record));
  }
}

bool MacModuleTypeXML::isError() const {
  return _errors.Pending();
}

// Taking the text also clears the error state, so isError is false afterwards until another load
// fails.
std::wstring MacModuleTypeXML::getErrorStr() {
  return _errors.Take();
}

void MacModuleTypeXML::reset() {
  _delegate.reset();
}

std::wstring MacModuleTypeXML::getAttrValue(std::wstring /*element*/,
                                            std::wstring /*attribute*/) const {
  return L"unknown";
}

MacModuleTypeFPGAXML::MacModuleTypeFPGAXML(std::shared_ptr<const FPGA> fpga)
    : _fpga(std::move(fpga)) {}

UByte MacModuleTypeFPGAXML::GetID() const {
  return _fpga->FPGAID;
}

std::wstring MacModuleTypeFPGAXML::GetName() const {
  return GetWideChar(_fpga->FPGAName);
}

InterfaceDefinition MacModuleTypeFPGAXML::GetFPGAInterfaceID() const {
  return InterfaceOf(_fpga->FPGAInterfaceID);
}

UByte MacModuleTypeFPGAXML::GetFPGADeviceID() const {
  return _fpga->FPGADeviceID;
}

// Every FPGA has its parameter block, with zero fields when the file gives
// no ParamBlock element.
void MacModuleTypeFPGAXML::GetListOfBlocks(std::list<CModuleTypeBlockXMLIF*>& blocks) const {
  // Adds exactly one view per call, so asking twice with the same list gives two views of one
  // block.
  blocks.push_back(new MacModuleTypeBlockXML(_fpga));
}

// A lookup table counts only when it is named, even with an empty name.
void MacModuleTypeFPGAXML::GetListOfLookupTables(
    std::list<CModuleTypeLookupTableXMLIF*>& tables) const {
  if (_fpga->LUTName) {
    tables.push_back(new MacModuleTypeLookupTableXML(_fpga));
  }
}

InterfaceDefinition MacModuleTypeFPGAXML::GetFirmwareInterfaceID() const {
  return InterfaceOf(_fpga->firmwareInterfaceID);
}

UByte MacModuleTypeFPGAXML::GetFirmwareDeviceID() const {
  return _fpga->firmwareDeviceID;
}

uint32_t MacModuleTypeFPGAXML::GetFirmwareStart() const {
  return _fpga->firmwareStart;
}

uint16_t MacModuleTypeFPGAXML::GetFirmwareVersionStart() const {
  return _fpga->firmwareRevisionStart;
}

// The register only exists for an FPGA whose lookup table has a start.
uint32_t MacModuleTypeFPGAXML::GetLUTRegAddress() const {
  // A start of 0 means no table: with LUTStart 0 and LUTRegisterStart 64 the result is 0, with
  // LUTStart 4096 it is 64.
  return _fpga->LUTStart != 0 ? _fpga->LUTRegisterStart : 0;
}

MacModuleTypeBlockXML::MacModuleTypeBlockXML(std::shared_ptr<const FPGA> fpga)
    : _fpga(std::move(fpga)) {}

UByte MacModuleTypeBlockXML::GetID() const {
  return _fpga->paramBlockID;
}

// The file format names no parameter block.
std::wstring MacModuleTypeBlockXML::GetName() const {
  return std::wstring();
}

uint16_t MacModuleTypeBlockXML::GetStartAddr() const {
  return _fpga->paramBlockStart;
}

uint16_t MacModuleTypeBlockXML::GetByteCount() const {
  return _fpga->paramBlockLength;
}

MacModuleTypeLookupTableXML::MacModuleTypeLookupTableXML(std::shared_ptr<const FPGA> fpga)
    : _fpga(std::move(fpga)) {}

UByte MacModuleTypeLookupTableXML::GetID() const {
  return _fpga->LUTID;
}

// GetListOfLookupTables makes this view only when LUTName is set.
std::wstring MacModuleTypeLookupTableXML::GetName() const {
  return GetWideChar(_fpga->LUTName);
}

UByte MacModuleTypeLookupTableXML::GetDeviceID() const {
  return _fpga->LUTDeviceID;
}

uint32_t MacModuleTypeLookupTableXML::GetStartAddr() const {
  return _fpga->LUTStart;
}

uint32_t MacModuleTypeLookupTableXML::GetByteCount() const {
  return _fpga->LUTLength;
}
