#include <gtest/gtest.h>

#include "MacSerialPort.h"
#include "MacSerialPorts.h"
#include "engine_fixture.h"
#include "plugged_converter.h"
#include "testbed.h"

namespace {

using enginetest::FakeApp;
using enginetest::FakeErrorReport;
using enginetest::FakeRegistry;

// The program's road to a converter: discovery finds its port, the serial
// port opens it, and the engine talks to the simulated QIVO-3G behind it.
class EndToEnd : public testing::Test {
protected:
  void SetUp() override {
    converter.Converter().With(enginetest::GiveKnownIdentity);
    app.definition = enginetest::QivoDefinition();
    app.catalogue = enginetest::QivoCatalogue();
    engine = std::make_unique<CCmdEngine>(port, errors, app, registry, kModuleTypeUnknown);
    app.engine = engine.get();
  }

  // The one port a search finds: the converter's.
  QString FoundPort() {
    SerialDeviceIterator found;
    QStringList paths;
    EXPECT_EQ(FindSerialDevices(found), 0);
    getSerialPortPaths(found, paths);
    EXPECT_EQ(paths, QStringList{QString::fromStdString(converter.Node())});
    return paths.value(0);
  }

  rig::Testbed bed;
  rig::PluggedConverter converter{bed};
  MacSerialPort port;
  FakeErrorReport errors;
  FakeApp app;
  FakeRegistry registry{{{kModuleTypeQIVO3G, enginetest::kQivoFolder}}};
  std::unique_ptr<CCmdEngine> engine;
};

TEST_F(EndToEnd, TheEngineReadsTheConvertersIdentityVersionsAndConfiguration) {
  ASSERT_EQ(FoundPort(), "/dev/ttyUSB0");
  ASSERT_TRUE(port.OpenSerialPort("/dev/ttyUSB0"));
  ASSERT_TRUE(engine->IsModule());
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);

  EXPECT_TRUE(engine->IsConnected());
  EXPECT_TRUE(engine->IsConfigHeaderValid());
  EXPECT_EQ(engine->GetModuleTypeID(), kModuleTypeQIVO3G);
  enginetest::ExpectKnownIdentity(engine->GetModuleType(), app.block.get());
  EXPECT_EQ(app.newConnections, 1);
  converter.Converter().With([](sim::Converter& device) {
    EXPECT_TRUE(device.Violations().empty());
    EXPECT_FALSE(device.InDataPhase());
  });
}

TEST_F(EndToEnd, ASettingChangeReachesTheConverter) {
  ASSERT_TRUE(port.OpenSerialPort(FoundPort()));
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  ASSERT_NE(app.block, nullptr);
  app.block->bytes = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(app.block->Change(), 1);
  converter.Converter().With([](sim::Converter& device) {
    EXPECT_EQ(device.state.configBlocks[sim::BlockKey(0, 0)], (sim::Bytes{0x01, 0x02, 0x03, 0x04}));
    EXPECT_TRUE(device.Violations().empty());
  });
}

TEST_F(EndToEnd, AConverterThatResetsComesBackOnANewLine) {
  converter.ReappearAfterReset(std::chrono::milliseconds(100));
  ASSERT_TRUE(port.OpenSerialPort(FoundPort()));
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  ASSERT_EQ(engine->ResetModule(), kEngineSuccess);
  port.CloseSerialPort();
  engine->Disconnect();
  converter.AwaitReappearance();

  EXPECT_FALSE(port.OpenSerialPort("/dev/ttyUSB0"));
  const QString comeBack = FoundPort();
  EXPECT_EQ(comeBack, "/dev/ttyUSB1");
  ASSERT_TRUE(port.OpenSerialPort(comeBack));
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  converter.Converter().With([](sim::Converter& device) { EXPECT_EQ(device.state.resetCount, 1); });
}

} // namespace
