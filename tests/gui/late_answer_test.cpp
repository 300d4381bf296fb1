// A converter at its worst answers only after the port has stopped waiting:
// the action whose answer came late fails, and the answer, which lands in
// the port's input afterwards, must not spoil what the user does next.

#include <QFile>

#include "SetupDocument.h"
#include "fault_builders.h"
#include "setup_pane_fixture.h"
#include "temp_tree.h"
#include "window_fixture.h"

namespace windowtest {
namespace {

constexpr uint8_t kSpiControl = 1;
constexpr uint8_t kDevice = 0x2A;

class LateAnswer : public WindowTest {
protected:
  std::unique_ptr<rig::PluggedConverter> converter = std::make_unique<rig::PluggedConverter>(bed);
};

TEST_F(LateAnswer, FailsItsPeekAndTheNextPeekWorksAtOnce) {
  ConnectInDevelopmentMode(*converter);
  converter->Converter().With([](sim::Converter& device) {
    device.state.registers[{kSpiControl, kDevice, 0x10}] = 0x11;
    device.state.registers[{kSpiControl, kDevice, 0x20}] = 0x22;
    device.SetFault(sim::cmd::kReadDeviceImmediate, sim::Once(sim::Late()));
  });
  Type("m_deviceVal", "2a");
  Type("m_address1", "10");
  Type("m_address2", "20");
  Type("m_peekVal1", "--");

  Click("m_peekButton1");
  EXPECT_EQ(Status(), "Connection timed out. Peek cancelled");
  EXPECT_EQ(Text("m_peekVal1"), "--");
  ASSERT_TRUE(WaitUntil([&] { return converter->LateAnswersSent() == 1; }));

  Click("m_peekButton2");
  EXPECT_EQ(Text("m_peekVal2"), "22");
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kReadDeviceImmediate), 2) << "each peek asked once";
}

// A converter still busy with its flash answers the end of a setting's
// write only after the port gave up on it, while the window reads the block
// back. The pane, the block and the next saved document hold what the
// converter took, and the status line tells no failure: the value was read.
struct LateEndCase {
  const char* name;
  std::chrono::milliseconds lateBy;
  rig::Delivery delivery;
};

void PrintTo(const LateEndCase& c, std::ostream* os) {
  *os << c.name;
}

class LateWriteEnd : public SetupPaneTest, public testing::WithParamInterface<LateEndCase> {
protected:
  LateWriteEnd() {
    converter.reset();
    converter = std::make_unique<rig::PluggedConverter>(bed, rig::UsbDevice{}, GetParam().delivery);
  }
};

TEST_P(LateWriteEnd, LeavesTheConvertersSettingEverywhere) {
  ConnectQivo();
  converter->Converter().With([by = GetParam().lateBy](sim::Converter& device) {
    device.SetFault(sim::cmd::kTransferComplete, sim::Once(sim::Late(by)));
  });
  const QString before = Status();
  ChooseAsUser("m_QivoVideoInColorMatrix", 2);
  ASSERT_TRUE(WaitUntil([&] { return converter->LateAnswersSent() == 1; }));
  EXPECT_EQ(ConfigBytes(*converter), (sim::Bytes{0x08, 0, 0, 0})) << "the converter took it";
  EXPECT_EQ(ShownTag("m_QivoVideoInColorMatrix"), 2);
  EXPECT_EQ(Status(), before);

  ChooseAsUser("m_QivoVideoInFormatMatrix", 1);
  EXPECT_EQ(ConfigBytes(*converter), (sim::Bytes{0x09, 0, 0, 0})) << "the block kept it";
  TempTree files;
  const QString path = QFile::decodeName((files.root() / "studio.txt").c_str());
  PanelAnswers answers(*controller, {path});
  controller->saveDocument();
  ASSERT_TRUE(answers.Done());
  const SetupDocumentRead saved = ReadSetupDocument(path);
  ASSERT_TRUE(saved.presets) << saved.failure.toStdString();
  EXPECT_EQ(saved.presets->at("Qivo-VideoInColor"), 2);
  EXPECT_EQ(saved.presets->at("Qivo-VideoInFormat"), 1);
}

// The port waits half a second for an answer's first byte: the first read
// back is spoiled by the late answer, or has given up before it came.
INSTANTIATE_TEST_SUITE_P(
    Delays, LateWriteEnd,
    testing::Values(LateEndCase{"DuringTheFirstRead", 700ms, rig::Delivery::Whole()},
                    LateEndCase{"DuringTheFirstReadInPieces", 700ms,
                                rig::Delivery::InRandomPieces(23)},
                    LateEndCase{"AfterTheFirstReadGaveUp", 1150ms, rig::Delivery::AtLineRate()}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace windowtest
