#pragma once

#include <list>
#include <string>

#include "module_type.h"

class CAssemblyFPGAXMLIF;
class CAssemblyLookupTableXMLIF;

// One assembly (release) of a release catalogue, as the application's reader
// gives it. Getters have no side effects: the engine asks each id twice.
class CAssemblyXMLIF {
public:
  CAssemblyXMLIF() = default;
  virtual ~CAssemblyXMLIF() = default;

  virtual UByte GetID() const = 0;
  virtual CVersion GetReleaseVersion() const = 0;
  // Empty for any board.
  virtual std::wstring GetBoardAssemblyNumber() const = 0;
  // File names are relative to the resources folder.
  virtual std::wstring GetModuleTypeFilename() const = 0;
  virtual CVersion GetSafeBootVersion() const = 0;
  virtual std::wstring GetSafeBootFilename() const = 0;
  virtual CVersion GetCNCAppVersion() const = 0;
  virtual std::wstring GetCNCAppFilename() const = 0;
  // Appends one new FPGA reader per FPGA of the assembly; the caller deletes them.
  virtual void GetListOfFPGAs(std::list<CAssemblyFPGAXMLIF*>& fpgas) const = 0;
};

class CAssemblyFPGAXMLIF {
public:
  CAssemblyFPGAXMLIF() = default;
  virtual ~CAssemblyFPGAXMLIF() = default;

  virtual UByte GetID() const = 0;
  virtual CVersion GetVersion() const = 0;
  virtual std::wstring GetFilename() const = 0;
  // Appends one new table reader per lookup table; the caller deletes them.
  virtual void GetListOfLookupTables(std::list<CAssemblyLookupTableXMLIF*>& tables) const = 0;
};

class CAssemblyLookupTableXMLIF {
public:
  CAssemblyLookupTableXMLIF() = default;
  virtual ~CAssemblyLookupTableXMLIF() = default;

  virtual UByte GetID() const = 0;
  virtual CVersion GetVersion() const = 0;
  virtual std::wstring GetFilename() const = 0;
};

// A release catalogue file as a whole.
class CAssembliesXMLIF {
public:
  CAssembliesXMLIF() = default;
  virtual ~CAssembliesXMLIF() = default;

  // `unused` is always empty; `path` is the catalogue file's full path. False
  // leaves an error text pending; the reader still lists what it holds.
  virtual bool load(std::wstring unused, std::wstring path) = 0;
  virtual ModuleTypeID GetModuleTypeID() const = 0;
  // Appends one new assembly reader per assembly, in file order; the caller
  // deletes them.
  virtual void GetListOfAssemblies(std::list<CAssemblyXMLIF*>& assemblies) const = 0;
  virtual std::wstring getFormatVersion() const = 0;
  virtual bool isError() const = 0;
  // The pending error text, emptied by the call.
  virtual std::wstring getErrorStr() = 0;
};
