/*
 * Connects the engine to a simulated converter using the XML readers and the registry that work on
 * resource files, and checks that the values put into the simulator come out in the engine's model
 * and the configuration block. The test first loads the definition itself to learn where the
 * versions belong, then fills the simulator, and only then opens the port and connects. During
 * Connect the app builds the block for the model found, and at the end the catalogue is searched
 * for the same board.
 */
#include <gtest/gtest.h>

#include <memory>

#include "MacAssemblyXML.h"
#include "MacModuleTypeXML.h"
#include "MacModuleTypes.h"
#include "MacSerialPort.h"
#include "MacUtils.h"
#include "app_if.h"
#include "assembly.h"
#include "cmd_engine.h"
#include "config_mod_qivo-3g.h"
#include "deliveries.h"
#include "engine_fixture.h"
#include "plugged_converter.h"
#include "testbed.h"

// The program's whole road to a converter with nothing faked but the
// converter: the registry scans the fixture resources, the engine loads the
// catalogue and the definition through the XML readers, registers the
// model's real configuration block, and talks through the serial port to
// the simulated QIVO-3G behind a test-bed tty.
namespace {

const QString kResources = SETWELL_TEST_RESOURCES;

class PlatformApp : public CAppIF {
public:
  // The old block goes first whatever the new type is, so block stays null for every type but the
  // QIVO-3G. The engine is handed the block by dereference, and the app remains its owner.
  void ChangeModuleType() override {
    block.reset();
    if (engine != nullptr && engine->GetModuleTypeID() == kModuleTypeQIVO3G) {
      block = std::make_unique<CConfigModQIVO_3G>(*engine, 0, 0);
      engine->AddConfigBlock(*block);
    }
  }
  void NewConnection() override { ++newConnections; }
  void DisConnection() override {}
  bool IsManufacturingMode() const override { return false; }
  bool IsDevelopmentMode() const override { return false; }
  // Each call makes a new reader and the app keeps no pointer to it, so the caller has to take
  // ownership.
  CModuleTypeXMLIF* GetModuleTypeXMLObject() const override {
    return new MacModuleTypeXML(kResources);
  }
  CAssembliesXMLIF* GetAssembliesXMLObject() const override { return new MacAssembliesXML(); }

  // Null until the test has built the engine, which itself needs the app; ChangeModuleType checks
  // for that.
  CCmdEngine* engine = nullptr;
  std::unique_ptr<CConfigModQIVO_3G> block;
  int newConnections = 0;
};

// The fixture definition's FPGA 0, as the converter's registers see it.
struct VersionPlaces {
  uint8_t iface;
  uint8_t device;
  uint16_t fpgaVersion;
  uint32_t table;
};

// Reading the addresses from the definition keeps the simulator in step with the XML the engine
// loads. A missing FPGA is recorded as a failure and gives zeros, so that the null pointer is not
// followed.
VersionPlaces PlacesInTheFixtureDefinition() {
  MacModuleTypeXML reader(kResources);
  CModuleType model;
  model.LoadModuleTypeDefinition(reader, L"modules/qivo-3g-test.xml");
  const CFPGAInfo* fpga = model.GetFPGAInfo(0);
  EXPECT_NE(fpga, nullptr);
  if (fpga == nullptr || fpga->GetLUT(0) == nullptr) {
    return {};
  }
  return {static_cast<uint8_t>(fpga->GetInterfaceID()), fpga->GetDeviceID(),
          fpga->GetFPGAFirmware().GetVersionStartAddress(), fpga->GetLUT(0)->GetStartAddress()};
}

class PlatformEndToEnd : public testing::TestWithParam<rig::Delivery> {};

TEST_P(PlatformEndToEnd, EngineConnectsThroughTheRealReadersRegistryAndPort) {
  const VersionPlaces places = PlacesInTheFixtureDefinition();
  rig::Testbed bed;
  rig::PluggedConverter converter{bed, {}, GetParam()};
  converter.Converter().With([&places](sim::Converter& device) {
    // This and the module name are exactly eight characters long and fill their fields.
    device.state.serial = sim::MakeField<8>("SER00042");
    device.state.release = {1, 1};
    device.state.moduleName = sim::MakeField<8>("Studio A");
    device.state.fpgaVersions[{places.iface, places.device, places.fpgaVersion}] = {2, 1};
    // The table's version lies one address past the table's start: a table at 0x2000 has it at
    // 0x2001.
    device.state.lutVersions[{places.iface, places.device, 0, places.table + 1}] = {1, 1};
    // Input video format 2 and the centre cut off.
    device.state.configBlocks[{0, 0}] = {0x02, 0x00, 0x00, 0x20};
  });

  MacModuleTypes registry(GetWideChar(kResources + "/types/"));
  PlatformApp app;
  enginetest::FakeErrorReport errors;
  MacSerialPort port;
  CCmdEngine engine(port, errors, app, registry, kModuleTypeUnknown);
  app.engine = &engine;
  // Checked before connecting, so that a fixture type the registry did not find shows here and not
  // as a failed Connect.
  ASSERT_TRUE(registry.IsModuleTypeIDInList(kModuleTypeQIVO3G));

  ASSERT_TRUE(port.OpenSerialPort(QString::fromStdString(converter.Node())));
  ASSERT_EQ(engine.Connect(""), kEngineSuccess);
  EXPECT_TRUE(engine.IsConfigHeaderValid());
  EXPECT_EQ(app.newConnections, 1);

  const CModuleType& model = engine.GetModuleType();
  EXPECT_EQ(model.GetModuleTypeID(), kModuleTypeQIVO3G);
  EXPECT_EQ(model.GetSerial(), "SER00042");
  EXPECT_EQ(model.GetModuleName(), "Studio A");
  EXPECT_EQ(model.GetReleaseVersion(), CVersion(1, 1));
  EXPECT_EQ(*model.GetFPGAFirmwareVersion(0), CVersion(2, 1));
  EXPECT_EQ(*model.GetLUTFirmwareVersion(0, 0), CVersion(1, 1));
  ASSERT_NE(app.block, nullptr);
  // Nothing in this test loads the block by itself, so these values must have been fetched during
  // Connect.
  EXPECT_EQ(app.block->GetInputVideoFormat(), CConfigModQIVO_3G::InputVideoFormat::kChoice2);
  EXPECT_FALSE(app.block->Is2KCenterCutOn());

  // The catalogue says what the converter should run: its release matches.
  CAssemblies catalogue;
  // The search goes by the board assembly the model holds after Connect. The release it must find,
  // 1.1, is the one given to the simulator above, so that value and the fixture catalogue have to
  // change together.
  engine.LoadAssemblyDefinitions(kModuleTypeQIVO3G, catalogue);
  const CAssembly* newest =
      catalogue.GetAssembly(CVersion::GetNullVersion(), model.GetBoardAssembly());
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->GetReleaseVersion(), CVersion(1, 1));
  converter.Converter().With(
      [](sim::Converter& device) { EXPECT_TRUE(device.Violations().empty()); });
}

INSTANTIATE_TEST_SUITE_P(Deliveries, PlatformEndToEnd, serialtest::kDeliveries,
                         serialtest::DeliveryName);

} // namespace
