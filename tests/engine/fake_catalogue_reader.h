/*
 * Turns a tree of plain rows into the tree of reader objects that the engine walks when it looks
 * up a release. The catalogue reader creates one reader for each assembly row, which creates
 * readers for its FPGAs, and these for their tables, all on request. The created objects are
 * handed out as raw pointers that no reader keeps, so whoever receives a list has to delete its
 * entries. A shared log passes down the tree and records each deletion, which lets a test check
 * both ownership and order.
 */
#pragma once

// A release catalogue reader over a small in-memory table, standing in for the
// application's XML reader. Element readers carry copies of their rows, so
// they stay valid whatever is deleted first, and note their deletion in a
// log shared by the whole catalogue.

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assembly_xml_if.h"

namespace enginetest {

// Element readers deleted so far, in order: "assembly 4", "fpga 4/1",
// "table 4/1/2".
struct CatalogueLog {
  // The catalogue reader itself is noted as "catalogue", without an id.
  std::vector<std::string> deleted;
  // The arguments of every load, as "first|second".
  std::vector<std::wstring> loads;
  // Counted here as well as in the reader, so the number can still be read after the reader was
  // deleted.
  int errorFetches = 0;
};

struct LUTRow {
  UByte id = 0;
  CVersion version{};
  std::wstring file{};
};

struct AssemblyFPGARow {
  UByte id = 0;
  CVersion version{};
  std::wstring file{};
  std::vector<LUTRow> tables{};
};

struct AssemblyRow {
  UByte id = 0;
  CVersion release{};
  std::wstring board{};
  std::wstring moduleTypeFile{};
  CVersion safeBoot{};
  std::wstring safeBootFile{};
  CVersion cncApp{};
  std::wstring cncAppFile{};
  std::vector<AssemblyFPGARow> fpgas{};
};

// The rows are returned whether or not the load succeeded, so a test can tell if its caller goes
// on reading after a failure.
struct CatalogueDef {
  bool loads = true;
  ModuleTypeID type = kModuleTypeUnknown;
  std::vector<AssemblyRow> assemblies{};
  // Every list the readers fill gets a null entry before each element reader
  // and after the last.
  bool nullEntries = false;
};

// Appends one new element reader per row, after what the list holds.
template <typename Reader, typename Interface, typename Row>
void AppendCatalogueReaders(std::list<Interface*>& list, const std::vector<Row>& rows,
                            const std::shared_ptr<CatalogueLog>& log, const std::string& path,
                            bool nullEntries) {
  // With null entries on, two rows give null, first, null, second, null, and an empty row list
  // gives a single null. Callers must therefore skip nulls at any position.
  for (const Row& row : rows) {
    if (nullEntries) {
      list.push_back(nullptr);
    }
    // The readers are built with the same four arguments, so each reader class needs a constructor
    // of this shape even where it ignores one of them.
    list.push_back(new Reader(row, log, path, nullEntries));
  }
  if (nullEntries) {
    list.push_back(nullptr);
  }
}

class FakeAssemblyLUTReader : public CAssemblyLookupTableXMLIF {
public:
  // The flag is unnamed because a table has no lists below it to fill.
  FakeAssemblyLUTReader(LUTRow row, std::shared_ptr<CatalogueLog> log, const std::string& parent,
                        bool)
      : _row(std::move(row)), _log(std::move(log)), _path(parent + std::to_string(_row.id)) {}
  // The shared pointer keeps the log alive for this entry even if the catalogue reader is already
  // gone.
  ~FakeAssemblyLUTReader() override { _log->deleted.push_back("table " + _path); }

  UByte GetID() const override { return _row.id; }
  CVersion GetVersion() const override { return _row.version; }
  std::wstring GetFilename() const override { return _row.file; }

private:
  // The row has to stay declared before the path: members are initialised in this order, and the
  // path is built from the id in the row.
  LUTRow _row;
  std::shared_ptr<CatalogueLog> _log;
  std::string _path;
};

class FakeAssemblyFPGAReader : public CAssemblyFPGAXMLIF {
public:
  FakeAssemblyFPGAReader(AssemblyFPGARow row, std::shared_ptr<CatalogueLog> log,
                         const std::string& parent, bool nullEntries)
      : _row(std::move(row)), _log(std::move(log)), _path(parent + std::to_string(_row.id)),
        _nullEntries(nullEntries) {}
  ~FakeAssemblyFPGAReader() override { _log->deleted.push_back("fpga " + _path); }

  UByte GetID() const override { return _row.id; }
  CVersion GetVersion() const override { return _row.version; }
  std::wstring GetFilename() const override { return _row.file; }
  // Each call creates a new set of readers and appends it, so calling twice with one list doubles
  // the entries, and both sets must be deleted. The slash extends the path: FPGA 1 of assembly 4
  // passes "4/1/" to its tables.
  void GetListOfLookupTables(std::list<CAssemblyLookupTableXMLIF*>& tables) const override {
    AppendCatalogueReaders<FakeAssemblyLUTReader>(tables, _row.tables, _log, _path + "/",
                                                  _nullEntries);
  }

private:
  AssemblyFPGARow _row;
  std::shared_ptr<CatalogueLog> _log;
  std::string _path;
  bool _nullEntries;
};

class FakeAssemblyReader : public CAssemblyXMLIF {
public:
  // Assemblies are the top level, so the parent path is ignored and the path is just the id.
  FakeAssemblyReader(AssemblyRow row, std::shared_ptr<CatalogueLog> log, const std::string&,
                     bool nullEntries)
      : _row(std::move(row)), _log(std::move(log)), _path(std::to_string(_row.id)),
        _nullEntries(nullEntries) {}
  ~FakeAssemblyReader() override { _log->deleted.push_back("assembly " + _path); }

  UByte GetID() const override { return _row.id; }
  CVersion GetReleaseVersion() const override { return _row.release; }
  std::wstring GetBoardAssemblyNumber() const override { return _row.board; }
  std::wstring GetModuleTypeFilename() const override { return _row.moduleTypeFile; }
  CVersion GetSafeBootVersion() const override { return _row.safeBoot; }
  std::wstring GetSafeBootFilename() const override { return _row.safeBootFile; }
  CVersion GetCNCAppVersion() const override { return _row.cncApp; }
  std::wstring GetCNCAppFilename() const override { return _row.cncAppFile; }
  void GetListOfFPGAs(std::list<CAssemblyFPGAXMLIF*>& fpgas) const override {
    AppendCatalogueReaders<FakeAssemblyFPGAReader>(fpgas, _row.fpgas, _log, _path + "/",
                                                   _nullEntries);
  }

private:
  AssemblyRow _row;
  std::shared_ptr<CatalogueLog> _log;
  std::string _path;
  bool _nullEntries;
};

class FakeCatalogueReader : public CAssembliesXMLIF {
public:
  // Without a log argument the reader makes its own. A test that wants to see deletions after the
  // reader is gone must pass a log in or copy the pointer from Log() first.
  explicit FakeCatalogueReader(CatalogueDef catalogue,
                               std::shared_ptr<CatalogueLog> log = std::make_shared<CatalogueLog>())
      : _catalogue(std::move(catalogue)), _log(std::move(log)) {}
  ~FakeCatalogueReader() override { _log->deleted.push_back("catalogue"); }

  bool load(std::wstring unused, std::wstring path) override {
    ++loads;
    _log->loads.push_back(unused + L"|" + path);
    if (!_catalogue.loads) {
      // The message is appended and ends with a null character that is part of the string, so two
      // failed loads before a fetch leave two terminated messages in one text.
      _error += L"Error: cannot read " + path + L'\0';
    }
    return _catalogue.loads;
  }
  ModuleTypeID GetModuleTypeID() const override { return _catalogue.type; }
  void GetListOfAssemblies(std::list<CAssemblyXMLIF*>& assemblies) const override {
    AppendCatalogueReaders<FakeAssemblyReader>(assemblies, _catalogue.assemblies, _log, "",
                                               _catalogue.nullEntries);
  }
  std::wstring getFormatVersion() const override { return L"1.0"; }
  bool isError() const override { return !_error.empty(); }
  std::wstring getErrorStr() override {
    ++errorFetches;
    ++_log->errorFetches;
    // Fetching also clears the text, so isError() is false afterwards and a second fetch returns
    // an empty string.
    return std::exchange(_error, std::wstring());
  }

  const std::shared_ptr<CatalogueLog>& Log() const { return _log; }

  int loads = 0;
  int errorFetches = 0;

private:
  CatalogueDef _catalogue;
  std::shared_ptr<CatalogueLog> _log;
  std::wstring _error;
};

} // namespace enginetest
