/*
 * Drives the command engine through a serial port against a simulated converter on a test-bed
 * terminal, with fakes for the app, the error report and the module registry. The fixture plugs
 * the converter in and wires up the engine but opens nothing: each test opens the port first and
 * then calls Connect, after which the engine's model and the app's block can be used. The
 * converter's side is checked in callbacks passed to With.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "MacSerialPort.h"
#include "MacSerialPorts.h"
#include "deliveries.h"
#include "engine_fixture.h"
#include "plugged_converter.h"
#include "testbed.h"

namespace {

using enginetest::FakeApp;
using enginetest::FakeErrorReport;
using enginetest::FakeRegistry;

// Small enough for a byte-paced line, and more than one packet each.
constexpr unsigned int kImageSize = 1000;
constexpr unsigned int kTableSize = 0x400;

// The factor 37 is odd, so the pattern repeats only after 256 bytes, and a lost or shifted byte
// shows in a comparison. With seed 1 the bytes start 1, 38, 75, and byte 7 is 260 & 0xFF = 4.
// Different small seeds differ at every index, so swapped images show too.
std::string Image(unsigned int size, unsigned int seed) {
  std::string image(size, '\0');
  for (unsigned int i = 0; i < size; ++i) {
    image[i] = static_cast<char>((i * 37u + seed) & 0xFFu);
  }
  return image;
}

sim::Bytes AsBytes(const std::string& image) {
  return sim::Bytes(image.begin(), image.end());
}

// The program's road to a converter: discovery finds its port, the serial
// port opens it, and the engine talks to the simulated QIVO-3G behind it,
// whose answers arrive as the test's delivery hands them over.
class EndToEnd : public testing::TestWithParam<rig::Delivery> {
protected:
  void SetUp() override {
    converter.Converter().With(enginetest::GiveKnownIdentity);
    app.definition = enginetest::QivoDefinition();
    app.catalogue = enginetest::QivoCatalogue();
    engine = std::make_unique<CCmdEngine>(port, errors, app, registry, kModuleTypeUnknown);
    // The engine takes the app in its constructor, so the app's pointer back can only be set
    // afterwards.
    app.engine = engine.get();
  }

  // The one port a search finds: the converter's.
  QString FoundPort() {
    SerialDeviceIterator found;
    QStringList paths;
    EXPECT_EQ(FindSerialDevices(found), 0);
    getSerialPortPaths(found, paths);
    EXPECT_EQ(paths, QStringList{QString::fromStdString(converter.Node())});
    // value(0) gives an empty string when nothing was found. The checks above are EXPECTs because
    // ASSERT needs a function that returns void.
    return paths.value(0);
  }

  // The order matters: the converter is built from the bed, and the engine, declared last, is
  // destroyed first, while the port and the fakes it was given still exist.
  rig::Testbed bed;
  rig::PluggedConverter converter{bed, {}, GetParam()};
  MacSerialPort port;
  FakeErrorReport errors;
  FakeApp app;
  FakeRegistry registry{{{kModuleTypeQIVO3G, enginetest::kQivoFolder}}};
  std::unique_ptr<CCmdEngine> engine;
};

TEST_P(EndToEnd, TheEngineReadsTheConvertersIdentityVersionsAndConfiguration) {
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

TEST_P(EndToEnd, ASettingChangeReachesTheConverter) {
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

TEST_P(EndToEnd, ImagesAndTablesLandAndTheirVersionsAreReadBack) {
  // The versions change only when an image arrives, so the 9.1 and 2.3 expected below can only
  // reach the engine's model if it reads them again after each update.
  converter.Converter().With([](sim::Converter& device) {
    device.onImage = [&device](const sim::ImageRecord& record) {
      if (record.command == sim::cmd::kFpgaImage) {
        device.state.fpgaVersions[{1, 0x40, 0x0F00}] = {9, 1};
      } else if (record.command == sim::cmd::kLutImage) {
        device.state.lutVersions[{1, 0x40, 0, 0x2001}] = {2, 3};
      }
    };
  });
  ASSERT_TRUE(port.OpenSerialPort(FoundPort()));
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);

  const std::string application = Image(kImageSize, 1);
  const std::string fpga = Image(kImageSize, 2);
  const std::string table = Image(kTableSize, 3);
  std::istringstream applicationStream(application);
  std::istringstream fpgaStream(fpga);
  std::istringstream tableStream(table);
  EXPECT_EQ(engine->CNCAppFirmwareUpdate(applicationStream, kImageSize), kEngineSuccess);
  EXPECT_EQ(engine->FPGAFirmwareUpdate(0, fpgaStream, kImageSize), kEngineSuccess);
  EXPECT_EQ(engine->LookupTableUpdate(0, 0, tableStream, kTableSize), kEngineSuccess);

  EXPECT_EQ(*engine->GetModuleType().GetFPGAFirmwareVersion(0), CVersion(9, 1));
  EXPECT_EQ(*engine->GetModuleType().GetLUTFirmwareVersion(0, 0), CVersion(2, 3));
  converter.Converter().With([&](sim::Converter& device) {
    // ASSERT leaves only this lambda, which is enough to protect the indexing below. The indexes
    // follow the order of the three updates above.
    ASSERT_EQ(device.Images().size(), 3u);
    EXPECT_EQ(device.Images()[0].bytes, AsBytes(application));
    EXPECT_EQ(device.Images()[1].bytes, AsBytes(fpga));
    EXPECT_EQ(device.Images()[2].bytes, AsBytes(table));
    for (const sim::ImageRecord& record : device.Images()) {
      EXPECT_TRUE(record.completed);
    }
    EXPECT_TRUE(device.Violations().empty());
  });
}

TEST_P(EndToEnd, AConverterThatResetsComesBackOnANewLine) {
  converter.ReappearAfterReset(std::chrono::milliseconds(100));
  ASSERT_TRUE(port.OpenSerialPort(FoundPort()));
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  ASSERT_EQ(engine->ResetModule(), kEngineSuccess);
  port.CloseSerialPort();
  engine->Disconnect();
  // Without this wait the search below would race the 100 ms the converter stays away.
  converter.AwaitReappearance();

  // The bed cannot make a node name twice, so the old path stays dead and the converter returns as
  // ttyUSB1.
  EXPECT_FALSE(port.OpenSerialPort("/dev/ttyUSB0"));
  const QString comeBack = FoundPort();
  EXPECT_EQ(comeBack, "/dev/ttyUSB1");
  ASSERT_TRUE(port.OpenSerialPort(comeBack));
  ASSERT_EQ(engine->Connect(""), kEngineSuccess);
  // Exactly one reset: neither reopening the port nor the second Connect may cause another.
  converter.Converter().With([](sim::Converter& device) { EXPECT_EQ(device.state.resetCount, 1); });
}

INSTANTIATE_TEST_SUITE_P(Deliveries, EndToEnd, serialtest::kDeliveries, serialtest::DeliveryName);

} // namespace
