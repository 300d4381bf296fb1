#pragma once

// A command engine wired to a simulated converter, with fakes of the
// application's callbacks, its error sink and its module-type registry.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_if.h"
#include "cmd_engine.h"
#include "comm_protocol.h"
#include "config_block_if.h"
#include "converter_sim.h"
#include "error_report_if.h"
#include "fake_catalogue_reader.h"
#include "fake_module_reader.h"
#include "module_types.h"
#include "protocol_fixture.h"
#include "sim_link.h"

namespace enginetest {

// Four raw configuration bytes, read and written as they are.
class RawBlock : public CConfigBlockIF {
public:
  RawBlock(CCmdEngine& engine, UByte fpgaID, UByte blockID)
      : CConfigBlockIF(engine, fpgaID, blockID) {}

  int StreamIn(CCommProtocol& protocol) override {
    unsigned char read[4];
    if (protocol.ReadConfigData(GetFPGAID(), GetBlockID(), read, sizeof read) != kCommSuccess) {
      return 0;
    }
    std::copy(std::begin(read), std::end(read), bytes.begin());
    return 4;
  }
  int StreamOut(CCommProtocol& protocol) const override {
    return protocol.WriteConfigData(GetFPGAID(), GetBlockID(), bytes.data(), 4);
  }
  int Change() { return SetAll(); }

  std::array<unsigned char, 4> bytes{};
};

class FakeRegistry : public CModuleTypes {
public:
  explicit FakeRegistry(std::map<ModuleTypeID, std::wstring> installed = {})
      : CModuleTypes(L"/resources/types/"), _installed(std::move(installed)) {}
  void FindTypes() override {
    ++findCalls;
    for (const auto& [id, path] : _installed) {
      _typePaths[id] = path;
    }
  }
  int findCalls = 0;

private:
  std::map<ModuleTypeID, std::wstring> _installed;
};

class FakeErrorReport : public CErrorReportIF {
public:
  void PostUserMessage(std::wstring message) override { messages.push_back(std::move(message)); }
  std::vector<std::wstring> messages;
};

// Acts as the application does: on every module-type change it deletes its
// block and, for the two models, creates and registers a new one.
class FakeApp : public CAppIF {
public:
  void ChangeModuleType() override {
    ++moduleTypeChanges;
    if (engine == nullptr) {
      return;
    }
    block.reset();
    const ModuleTypeID type = engine->GetModuleTypeID();
    if (type == kModuleTypeQIVO3G || type == kModuleTypeKEMB) {
      block = std::make_unique<RawBlock>(*engine, 0, 0);
      engine->AddConfigBlock(*block);
    }
  }
  void NewConnection() override { ++newConnections; }
  void DisConnection() override {
    ++disconnections;
    attachedAtDisConnection = engine != nullptr && engine->IsConnected();
  }
  bool IsManufacturingMode() const override {
    ++manufacturingQuestions;
    return manufacturing;
  }
  bool IsDevelopmentMode() const override {
    ++developmentQuestions;
    return development;
  }
  CModuleTypeXMLIF* GetModuleTypeXMLObject() const override {
    ++moduleReaders;
    return definition ? new FakeModuleTypeReader(*definition, definitionLog) : nullptr;
  }
  CAssembliesXMLIF* GetAssembliesXMLObject() const override {
    ++catalogueReaders;
    return catalogue ? new FakeCatalogueReader(*catalogue, catalogueLog) : nullptr;
  }

  CCmdEngine* engine = nullptr;
  std::unique_ptr<RawBlock> block;
  bool manufacturing = false;
  bool development = false;
  std::optional<ModuleDef> definition;
  std::optional<CatalogueDef> catalogue;
  std::shared_ptr<DeletionLog> definitionLog = std::make_shared<DeletionLog>();
  std::shared_ptr<CatalogueLog> catalogueLog = std::make_shared<CatalogueLog>();
  int moduleTypeChanges = 0;
  int newConnections = 0;
  int disconnections = 0;
  bool attachedAtDisConnection = false;
  mutable int manufacturingQuestions = 0;
  mutable int developmentQuestions = 0;
  mutable int moduleReaders = 0;
  mutable int catalogueReaders = 0;
};

// The QIVO-3G of these tests: one FPGA reached over SPI control at device
// 0x40, its settings in block 0, one lookup table.
inline ModuleDef QivoDefinition() {
  FPGADef fpga;
  fpga.id = 0;
  fpga.name = L"Main";
  fpga.iface = kInterfaceSPIControl;
  fpga.device = 0x40;
  fpga.lutRegister = 0x0100;
  fpga.firmwareIface = kInterfaceSPIConfig;
  fpga.firmwareDevice = 0x41;
  fpga.firmwareStart = 0x00010000;
  fpga.firmwareVersionStart = 0x0F00;
  fpga.blocks = {{0, L"Settings", 0x0010, 4}};
  fpga.tables = {{0, L"Gamma", 0x42, 0x2000, 0x400}};
  ModuleDef definition;
  definition.type = kModuleTypeQIVO3G;
  definition.fpgas = {fpga};
  return definition;
}

// The QIVO-3G with three tables, 0, 1 and 2, listed out of id order, at
// 0x2000, 0x3000 and 0x4000.
inline ModuleDef ThreeTables() {
  ModuleDef definition = QivoDefinition();
  definition.fpgas[0].tables = {{2, L"Knee", 0x52, 0x4000, 0x100},
                                {0, L"Gamma", 0x42, 0x2000, 0x400},
                                {1, L"Matrix", 0x4A, 0x3000, 0x200}};
  return definition;
}

// Has the converter report version major.id for each of those tables.
inline void GiveThreeTablesVersions(sim::Converter& device, UByte major) {
  for (UByte table : {0, 1, 2}) {
    device.state.lutVersions[{1, 0x40, table, 0x2001 + table * 0x1000u}] = {major, table};
  }
}

inline CatalogueDef QivoCatalogue() {
  CatalogueDef catalogue;
  catalogue.type = kModuleTypeQIVO3G;
  AssemblyRow assembly;
  assembly.id = 1;
  assembly.release = CVersion(1, 0);
  assembly.moduleTypeFile = L"types/qivo/qivo-3g.xml";
  catalogue.assemblies = {assembly};
  return catalogue;
}

// Where the simulated converter keeps the versions of that FPGA's image and
// of its table: the register interface and device, and the version register
// or the table's start address plus one.
inline const sim::FpgaVersionKey kQivoFPGAVersion{1, 0x40, 0x0F00};
inline const sim::LutVersionKey kQivoLUTVersion{1, 0x40, 0, 0x2001};

// A converter with a known identity, versions and settings, and what the
// engine must read of it.
inline void GiveKnownIdentity(sim::Converter& device) {
  device.state.serial = sim::MakeField<8>("SER00042");
  device.state.release = {1, 0};
  device.state.boardAssembly = sim::MakeField<9>("BOARD-001");
  device.state.moduleName = sim::MakeField<8>("Studio A");
  device.state.safeBoot = {2, 1};
  device.state.cncApp = {3, 4};
  device.state.fpgaVersions[kQivoFPGAVersion] = {5, 6};
  device.state.lutVersions[kQivoLUTVersion] = {7, 8};
  device.state.configBlocks[{0, 0}] = {0x11, 0x22, 0x33, 0x44};
}

inline void ExpectKnownIdentity(const CModuleType& model, const RawBlock* block) {
  EXPECT_EQ(model.GetSerial(), "SER00042");
  EXPECT_EQ(model.GetReleaseVersion(), CVersion(1, 0));
  EXPECT_EQ(model.GetBoardAssembly(), "BOARD-001");
  EXPECT_EQ(model.GetModuleName(), "Studio A");
  EXPECT_EQ(model.GetSafeBootVersion(), CVersion(2, 1));
  EXPECT_EQ(model.GetCNCAppVersion(), CVersion(3, 4));
  EXPECT_EQ(*model.GetFPGAFirmwareVersion(0), CVersion(5, 6));
  EXPECT_EQ(*model.GetLUTFirmwareVersion(0, 0), CVersion(7, 8));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->bytes, (std::array<unsigned char, 4>{0x11, 0x22, 0x33, 0x44}));
}

inline const std::wstring kQivoFolder = L"/resources/types/qivo/";

class EngineTest : public testing::Test {
protected:
  sim::Converter device;
  sim::SimLink link{device};
  FakeErrorReport errors;
  FakeApp app;
  std::unique_ptr<FakeRegistry> registry;
  std::unique_ptr<CCmdEngine> engine;

  void SetUp() override { device.state.protocolVersion = 1; }

  // Installs the QIVO-3G (unless told not to) and any other types given, and
  // builds the engine.
  void Build(bool qivoInstalled = true, std::map<ModuleTypeID, std::wstring> installed = {}) {
    if (qivoInstalled) {
      installed[kModuleTypeQIVO3G] = kQivoFolder;
      app.definition = QivoDefinition();
      app.catalogue = QivoCatalogue();
    }
    registry = std::make_unique<FakeRegistry>(installed);
    engine = std::make_unique<CCmdEngine>(link, errors, app, *registry, kModuleTypeUnknown);
    app.engine = engine.get();
  }

  std::vector<sim::Bytes> Frames() const { return device.Frames(); }
};

} // namespace enginetest
