#pragma once

#include <memory>
#include <string>

#include "AssemblyParserDelegate.h"
#include "MacReaderErrors.h"
#include "assembly_xml_if.h"

// A release catalogue file ("assembly.xml"). After a failed parse it still
// hands out what was read before the failure, as the engine copies it anyway;
// after a refused format version it hands out nothing.
class MacAssembliesXML : public CAssembliesXMLIF {
public:
  MacAssembliesXML();
  MacAssembliesXML(const MacAssembliesXML&) = delete;
  MacAssembliesXML& operator=(const MacAssembliesXML&) = delete;
  ~MacAssembliesXML() override;

  // `path` is the catalogue's full path, used as given.
  bool load(std::wstring unused, std::wstring path) override;
  ModuleTypeID GetModuleTypeID() const override;
  void GetListOfAssemblies(std::list<CAssemblyXMLIF*>& assemblies) const override;
  std::wstring getFormatVersion() const override;
  bool isError() const override;
  // Every failure text since the last call, each closed by a null character.
  std::wstring getErrorStr() override;

  // Drops the last parse; pending error texts stay.
  void reset();
  std::wstring getAttrValue(std::wstring element, std::wstring attribute) const;

private:
  const std::wstring _expectedFormatVersion;
  std::unique_ptr<AssemblyParserDelegate> _delegate;
  MacReaderErrors _errors;
};

// The views share their record with the parse, so each stays valid after the
// reader that made it is gone. In this format an assembly has at most one
// FPGA and that FPGA at most one lookup table: all three views read one record.
class MacAssemblyXML : public CAssemblyXMLIF {
public:
  explicit MacAssemblyXML(std::shared_ptr<const Assembly> assembly);

  UByte GetID() const override;
  CVersion GetReleaseVersion() const override;
  std::wstring GetBoardAssemblyNumber() const override;
  std::wstring GetModuleTypeFilename() const override;
  CVersion GetSafeBootVersion() const override;
  std::wstring GetSafeBootFilename() const override;
  CVersion GetCNCAppVersion() const override;
  std::wstring GetCNCAppFilename() const override;
  void GetListOfFPGAs(std::list<CAssemblyFPGAXMLIF*>& fpgas) const override;

private:
  std::shared_ptr<const Assembly> _assembly;
};

class MacAssemblyFPGAXML : public CAssemblyFPGAXMLIF {
public:
  explicit MacAssemblyFPGAXML(std::shared_ptr<const Assembly> assembly);

  UByte GetID() const override;
  CVersion GetVersion() const override;
  std::wstring GetFilename() const override;
  void GetListOfLookupTables(std::list<CAssemblyLookupTableXMLIF*>& tables) const override;

private:
  std::shared_ptr<const Assembly> _assembly;
};

class MacAssemblyLookupTableXML : public CAssemblyLookupTableXMLIF {
public:
  explicit MacAssemblyLookupTableXML(std::shared_ptr<const Assembly> assembly);

  UByte GetID() const override;
  CVersion GetVersion() const override;
  std::wstring GetFilename() const override;

private:
  std::shared_ptr<const Assembly> _assembly;
};
