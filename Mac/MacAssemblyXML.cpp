/*
 * Loads a release catalogue and presents its records to the engine through small view objects.
 * `load` runs the parser into a fresh delegate, checks the format version and queues a text for
 * each failure; the queries then read from that delegate and answer unknown or empty without one.
 * Assembly views lead to FPGA views and these to lookup table views, all sharing one record.
 */
#include "MacAssemblyXML.h"

#include "MacUtils.h"
#include "MacXMLParser.h"

namespace {

// Absent, empty and unparsable version texts all read 0.0.
CVersion VersionOf(const std::optional<QString>& text) {
  CVersion version;
  if (text) {
    version.SetVersion(GetWideChar(*text));
  }
  return version;
}

} // namespace

// The first Module's version must match this text exactly; "0.10" would be refused.
MacAssembliesXML::MacAssembliesXML() : _expectedFormatVersion(L"0.1") {}

MacAssembliesXML::~MacAssembliesXML() {
  reset();
}

bool MacAssembliesXML::load(std::wstring /*unused*/, std::wstring path) {
  // Dropped before parsing, so a failed load cannot show the previous catalogue. Views already
  // handed out keep their records alive themselves.
  reset();
  const QString filePath = GetNSString(path);
  MacXMLParser parser(filePath);
  _delegate = std::make_unique<AssemblyParserDelegate>();
  // On a parse failure the delegate is kept, and its format version is not checked.
  if (!parser.parse(*_delegate)) {
    _errors.Append(L"Exception parsing " + GetWideChar(filePath) + L" reports: " +
                   GetWideChar(parser.errorDescription()));
  } else if (getFormatVersion() != _expectedFormatVersion) {
    // The file's version first and the accepted one second, with no closing
    // quote: the message's established form.
    _errors.Append(L"Expected data format version '" + getFormatVersion() + L"', received '" +
                   _expectedFormatVersion);
    reset();
  }
  // Because `reset` leaves the error texts alone, one still pending from an earlier load also
  // makes this false.
  return !isError();
}

ModuleTypeID MacAssembliesXML::GetModuleTypeID() const {
  if (!_delegate) {
    return kModuleTypeUnknown;
  }
  const std::optional<QString> type = _delegate->getModuleType();
  return type ? CModuleType::GetModuleTypeID(GetWideChar(*type)) : kModuleTypeUnknown;
}

// Adds to the caller's list without clearing it. The views are allocated with `new` and no pointer
// to them is kept here, so they pass to the caller.
void MacAssembliesXML::GetListOfAssemblies(std::list<CAssemblyXMLIF*>& assemblies) const {
  const AssemblyRecords* records = _delegate ? _delegate->getAssemblyArray() : nullptr;
  if (records == nullptr) {
    return;
  }
  for (const std::shared_ptr<Assembly>& record : *records) {
    assemblies.push_back(new MacAssemblyXML(record));
  }
}

std::wstring MacAssembliesXML::getFormatVersion() const {
  // The format version is the version attribute of the first Module, not of the root element.
  return _delegate ? GetWideChar(_delegate->getModuleVersion()) : std::wstring();
}

bool MacAssembliesXML::isError() const {
  return _errors.Pending();
}

std::wstring MacAssembliesXML::getErrorStr() {
  return _errors.Take();
}

void MacAssembliesXML::reset() {
  _delegate.reset();
}

std::wstring MacAssembliesXML::getAttrValue(std::wstring /*element*/,
                                            std::wstring /*attribute*/) const {
  return L"unknown";
}

// The getters use the record without a test, so it must not be null; the catalogue passes only
// records it has created.
MacAssemblyXML::MacAssemblyXML(std::shared_ptr<const Assembly> assembly)
    : _assembly(std::move(assembly)) {}

UByte MacAssemblyXML::GetID() const {
  return _assembly->assemblyID;
}

CVersion MacAssemblyXML::GetReleaseVersion() const {
  return VersionOf(_assembly->releaseVersion);
}

// This file format names no board, so every assembly fits any board.
std::wstring MacAssemblyXML::GetBoardAssemblyNumber() const {
  return std::wstring();
}

std::wstring MacAssemblyXML::GetModuleTypeFilename() const {
  return GetWideChar(_assembly->moduleTypeFilename);
}

CVersion MacAssemblyXML::GetSafeBootVersion() const {
  return VersionOf(_assembly->safebootVersion);
}

std::wstring MacAssemblyXML::GetSafeBootFilename() const {
  return GetWideChar(_assembly->safebootFilename);
}

CVersion MacAssemblyXML::GetCNCAppVersion() const {
  return VersionOf(_assembly->CNCAppVersion);
}

std::wstring MacAssemblyXML::GetCNCAppFilename() const {
  return GetWideChar(_assembly->CNCAppFilename);
}

// An FPGA counts only when its version is written, even as an empty text.
void MacAssemblyXML::GetListOfFPGAs(std::list<CAssemblyFPGAXMLIF*>& fpgas) const {
  if (_assembly->FPGAVersion) {
    // The view gets the whole assembly record, because the FPGA and lookup table fields are stored
    // in it.
    fpgas.push_back(new MacAssemblyFPGAXML(_assembly));
  }
}

MacAssemblyFPGAXML::MacAssemblyFPGAXML(std::shared_ptr<const Assembly> assembly)
    : _assembly(std::move(assembly)) {}

UByte MacAssemblyFPGAXML::GetID() const {
  return _assembly->FPGAID;
}

CVersion MacAssemblyFPGAXML::GetVersion() const {
  return VersionOf(_assembly->FPGAVersion);
}

std::wstring MacAssemblyFPGAXML::GetFilename() const {
  return GetWideChar(_assembly->FPGAFilename);
}

void MacAssemblyFPGAXML::GetListOfLookupTables(
    std::list<CAssemblyLookupTableXMLIF*>& tables) const {
  // A LookupTable element with an id and a filename but no version is left out. Tables are reached
  // through an FPGA view, so one whose assembly has no FPGA version is not listed either.
  if (_assembly->LUTVersion) {
    tables.push_back(new MacAssemblyLookupTableXML(_assembly));
  }
}

MacAssemblyLookupTableXML::MacAssemblyLookupTableXML(std::shared_ptr<const Assembly> assembly)
    : _assembly(std::move(assembly)) {}

UByte MacAssemblyLookupTableXML::GetID() const {
  return _assembly->LUTID;
}

CVersion MacAssemblyLookupTableXML::GetVersion() const {
  // A version written empty passes the presence test that creates this view and reads 0.0 here.
  return VersionOf(_assembly->LUTVersion);
}

std::wstring MacAssemblyLookupTableXML::GetFilename() const {
  return GetWideChar(_assembly->LUTFilename);
}
