#pragma once

// A command engine as the application builds it, with the least the engine
// needs to connect to a simulated QIVO-3G and find its FPGA's programming
// path: one installed type, a catalogue of one release, one module-type
// definition, and callbacks that do nothing.

#include <list>
#include <string>

#include "app_if.h"
#include "assembly_xml_if.h"
#include "cmd_engine.h"
#include "error_report_if.h"
#include "fake_module_reader.h"
#include "module_types.h"

namespace bench {

inline const CVersion kRelease{1, 0};

class SilentErrorReport : public CErrorReportIF {
public:
  void PostUserMessage(std::wstring) override {}
};

class QivoRegistry : public CModuleTypes {
public:
  QivoRegistry() : CModuleTypes(L"/resources/types/") {}
  void FindTypes() override { _typePaths[kModuleTypeQIVO3G] = L"/resources/types/qivo/"; }
};

class ReleaseReader : public CAssemblyXMLIF {
public:
  UByte GetID() const override { return 1; }
  CVersion GetReleaseVersion() const override { return kRelease; }
  std::wstring GetBoardAssemblyNumber() const override { return {}; }
  std::wstring GetModuleTypeFilename() const override { return L"types/qivo/qivo-3g.xml"; }
  CVersion GetSafeBootVersion() const override { return kRelease; }
  std::wstring GetSafeBootFilename() const override { return {}; }
  CVersion GetCNCAppVersion() const override { return kRelease; }
  std::wstring GetCNCAppFilename() const override { return {}; }
  void GetListOfFPGAs(std::list<CAssemblyFPGAXMLIF*>&) const override {}
};

class CatalogueReader : public CAssembliesXMLIF {
public:
  bool load(std::wstring, std::wstring) override { return true; }
  ModuleTypeID GetModuleTypeID() const override { return kModuleTypeQIVO3G; }
  void GetListOfAssemblies(std::list<CAssemblyXMLIF*>& assemblies) const override {
    assemblies.push_back(new ReleaseReader);
  }
  std::wstring getFormatVersion() const override { return L"1.0"; }
  bool isError() const override { return false; }
  std::wstring getErrorStr() override { return {}; }
};

// One FPGA programmed over SPI config; no settings block, so connecting
// reads no configuration and the transfers are all that is measured.
inline enginetest::ModuleDef QivoDefinition() {
  enginetest::FPGADef fpga;
  fpga.id = 0;
  fpga.name = L"Main";
  fpga.iface = kInterfaceSPIControl;
  fpga.device = 0x40;
  fpga.firmwareIface = kInterfaceSPIConfig;
  fpga.firmwareDevice = 0x41;
  fpga.firmwareStart = 0x00010000;
  fpga.firmwareVersionStart = 0x0F00;
  enginetest::ModuleDef definition;
  definition.type = kModuleTypeQIVO3G;
  definition.fpgas = {fpga};
  return definition;
}

class QuietApp : public CAppIF {
public:
  void ChangeModuleType() override {}
  void NewConnection() override {}
  void DisConnection() override {}
  bool IsManufacturingMode() const override { return false; }
  bool IsDevelopmentMode() const override { return false; }
  CModuleTypeXMLIF* GetModuleTypeXMLObject() const override {
    return new enginetest::FakeModuleTypeReader(QivoDefinition());
  }
  CAssembliesXMLIF* GetAssembliesXMLObject() const override { return new CatalogueReader; }
};

struct EngineRig {
  explicit EngineRig(CSerialIF& link) : engine(link, errors, app, registry, kModuleTypeUnknown) {}

  SilentErrorReport errors;
  QuietApp app;
  QivoRegistry registry;
  CCmdEngine engine;
};

} // namespace bench
