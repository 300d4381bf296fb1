/*
 * Serves a module definition written as nested rows through the reader interfaces that the engine
 * loads it from. The definition reader creates an FPGA reader for each FPGA row, and that one
 * creates the block and table readers, each time its list is asked for. The new objects belong to
 * whoever asked, since the readers keep no pointer to them. Every reader writes its name to one
 * shared log as it is destroyed, so tests can check that nothing is leaked or deleted in the wrong
 * order.
 */
#pragma once

// A module-type definition reader over a small in-memory table, standing in
// for the application's XML reader. Element readers carry copies of their
// rows, so they stay valid whatever is deleted first.

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "module_type_xml_if.h"

namespace enginetest {

// Names of the element readers deleted so far, in order ("fpga 1",
// "block 1/0", "table 1/2").
struct DeletionLog {
  // Deleting the definition reader adds "definition", which has no id.
  std::vector<std::string> deleted;
  // The arguments of every load of the definition reader, as "first|second".
  std::vector<std::wstring> loads;
};

// The reader returns these values unchanged and checks nothing, so a test can describe overlapping
// or empty blocks as well.
struct BlockDef {
  UByte id = 0;
  std::wstring name{};
  uint16_t start = 0;
  uint16_t count = 0;
};

struct TableDef {
  UByte id = 0;
  std::wstring name{};
  UByte device = 0;
  uint32_t start = 0;
  uint32_t count = 0;
};

// The control access and the firmware access have separate interface and device fields, because an
// image may be sent by another path than the registers. Both default to no interface.
struct FPGADef {
  UByte id = 0;
  std::wstring name{};
  InterfaceDefinition iface = kInterfaceNone;
  UByte device = 0;
  uint32_t lutRegister = 0;
  InterfaceDefinition firmwareIface = kInterfaceNone;
  UByte firmwareDevice = 0;
  uint32_t firmwareStart = 0;
  uint16_t firmwareVersionStart = 0;
  std::vector<BlockDef> blocks{};
  std::vector<TableDef> tables{};
};

struct ModuleDef {
  // When false, load reports failure and sets an error text, but the type and the lists below are
  // still returned to a caller that asks.
  bool loads = true;
  ModuleTypeID type = kModuleTypeUnknown;
  UByte primaryFPGA = 0;
  uint16_t typeAddress = 0;
  std::vector<FPGADef> fpgas{};
  // Every list the reader fills starts with a null entry.
  bool nullEntries = false;
};

template <typename Reader, typename Interface, typename Element>
void AppendReaders(std::list<Interface*>& list, bool withNull, const std::vector<Element>& rows,
                   const std::shared_ptr<DeletionLog>& log, const std::string& prefix) {
  // The null comes once, ahead of the readers, so an empty row list still yields one entry. The
  // flag also goes to each reader, which makes the nested lists start with a null as well.
  if (withNull) {
    list.push_back(nullptr);
  }
  for (const Element& row : rows) {
    list.push_back(new Reader(row, log, prefix, withNull));
  }
}

class FakeBlockReader : public CModuleTypeBlockXMLIF {
public:
  // The last parameter is ignored, because a block has no lists of its own. It is there so that
  // AppendReaders can construct each kind of reader in the same way.
  FakeBlockReader(BlockDef row, std::shared_ptr<DeletionLog> log, std::string prefix, bool)
      : _row(std::move(row)), _log(std::move(log)), _prefix(std::move(prefix)) {}
  ~FakeBlockReader() override {
    // The prefix is the id of the owning FPGA and a slash, so block 0 of FPGA 1 is logged as
    // "block 1/0".
    _log->deleted.push_back("block " + _prefix + std::to_string(_row.id));
  }
  UByte GetID() const override { return _row.id; }
  std::wstring GetName() const override { return _row.name; }
  uint16_t GetStartAddr() const override { return _row.start; }
  uint16_t GetByteCount() const override { return _row.count; }

private:
  BlockDef _row;
  std::shared_ptr<DeletionLog> _log;
  std::string _prefix;
};

class FakeTableReader : public CModuleTypeLookupTableXMLIF {
public:
  FakeTableReader(TableDef row, std::shared_ptr<DeletionLog> log, std::string prefix, bool)
      : _row(std::move(row)), _log(std::move(log)), _prefix(std::move(prefix)) {}
  ~FakeTableReader() override {
    _log->deleted.push_back("table " + _prefix + std::to_string(_row.id));
  }
  UByte GetID() const override { return _row.id; }
  std::wstring GetName() const override { return _row.name; }
  UByte GetDeviceID() const override { return _row.device; }
  uint32_t GetStartAddr() const override { return _row.start; }
  uint32_t GetByteCount() const override { return _row.count; }

private:
  // A copy of the row, so the reader does not depend on the definition it was made from.
  TableDef _row;
  std::shared_ptr<DeletionLog> _log;
  std::string _prefix;
};

class FakeFPGAReader : public CModuleTypeFPGAXMLIF {
public:
  // The prefix is unused since FPGAs are the top level and are logged by id alone.
  FakeFPGAReader(FPGADef row, std::shared_ptr<DeletionLog> log, std::string, bool nullEntries)
      : _row(std::move(row)), _log(std::move(log)), _nullEntries(nullEntries) {}
  ~FakeFPGAReader() override { _log->deleted.push_back("fpga " + std::to_string(_row.id)); }
  UByte GetID() const override { return _row.id; }
  std::wstring GetName() const override { return _row.name; }
  InterfaceDefinition GetFPGAInterfaceID() const override { return _row.iface; }
  UByte GetFPGADeviceID() const override { return _row.device; }
  // The list is extended and not cleared, and each call creates new readers that need deleting.
  // The blocks and the tables below get the same prefix, and the word in front of it tells them
  // apart in the log.
  void GetListOfBlocks(std::list<CModuleTypeBlockXMLIF*>& blocks) const override {
    AppendReaders<FakeBlockReader>(blocks, _nullEntries, _row.blocks, _log,
                                   std::to_string(_row.id) + "/");
  }
  void GetListOfLookupTables(std::list<CModuleTypeLookupTableXMLIF*>& tables) const override {
    AppendReaders<FakeTableReader>(tables, _nullEntries, _row.tables, _log,
                                   std::to_string(_row.id) + "/");
  }
  InterfaceDefinition GetFirmwareInterfaceID() const override { return _row.firmwareIface; }
  UByte GetFirmwareDeviceID() const override { return _row.firmwareDevice; }
  uint32_t GetFirmwareStart() const override { return _row.firmwareStart; }
  uint16_t GetFirmwareVersionStart() const override { return _row.firmwareVersionStart; }
  uint32_t GetLUTRegAddress() const override { return _row.lutRegister; }

private:
  FPGADef _row;
  std::shared_ptr<DeletionLog> _log;
  bool _nullEntries;
};

class FakeModuleTypeReader : public CModuleTypeXMLIF {
public:
  // The default gives every reader a log of its own. Pass one in to share it, or to look at it
  // after the reader has been deleted.
  explicit FakeModuleTypeReader(ModuleDef definition,
                                std::shared_ptr<DeletionLog> log = std::make_shared<DeletionLog>())
      : _definition(std::move(definition)), _log(std::move(log)) {}
  ~FakeModuleTypeReader() override { _log->deleted.push_back("definition"); }

  // Keeps the latest arguments in the reader and all of them in the log, where they outlast it.
  bool load(std::wstring unused, std::wstring fileName) override {
    _log->loads.push_back(unused + L"|" + fileName);
    loadedUnused = unused;
    loadedFile = fileName;
    ++loads;
    if (!_definition.loads) {
      // A second failure replaces the text instead of adding to it. A successful load does not
      // clear it, and only getErrorStr() does.
      _error = L"Error: cannot read " + fileName;
    }
    return _definition.loads;
  }
  std::wstring getFormatVersion() const override { return L"1.0"; }
  ModuleTypeID GetModuleTypeID() const override { return _definition.type; }
  UByte GetPrimaryFPGA() const override { return _definition.primaryFPGA; }
  uint16_t GetModuleTypeIDAddress() const override { return _definition.typeAddress; }
  void GetListOfFPGAs(std::list<CModuleTypeFPGAXMLIF*>& fpgas) const override {
    AppendReaders<FakeFPGAReader>(fpgas, _definition.nullEntries, _definition.fpgas, _log, "");
  }
  bool isError() const override { return !_error.empty(); }
  std::wstring getErrorStr() override {
    ++errorFetches;
    // Hands the text over and leaves an empty one behind, so the error is reported once and
    // isError() then returns false.
    return std::exchange(_error, std::wstring());
  }

  const std::shared_ptr<DeletionLog>& Log() const { return _log; }

  // The starting text differs from an empty argument, so a test can tell a load with an empty
  // first string from no load at all.
  std::wstring loadedUnused = L"not called";
  std::wstring loadedFile;
  int loads = 0;
  // Held only in the reader and not in the log, so it has to be read before the reader is deleted.
  int errorFetches = 0;

private:
  ModuleDef _definition;
  std::shared_ptr<DeletionLog> _log;
  std::wstring _error;
};

} // namespace enginetest
