#include <QAction>
#include <QCoreApplication>

#include "window_fixture.h"

namespace windowtest {
namespace {

// What a user can reach while Setwell talks to a converter: each action as
// the window's buttons, cells, menus and shortcuts call it.
struct ActionCase {
  const char* name;
  std::function<void(MyController&)> act;
};

void PrintTo(const ActionCase& c, std::ostream* os) {
  *os << c.name;
}

const ActionCase kActions[] = {
    {"Rename", [](MyController& c) { c.ModuleRename(); }},
    {"RenameTo", [](MyController& c) { c.renameModule("Other"); }},
    {"Peek", [](MyController& c) { c.peek(1); }},
    {"Setting", [](MyController& c) { c.qivoSelectVideoInFormat(2); }},
    {"Document",
     [](MyController& c) {
       c.setHardwareWithPresets(SetupPresets{{"Qivo-VideoInFormat", 2}, {"Qivo-Output2xHD", 1}});
     }},
    {"Revert", [](MyController& c) { c.revertDocumentToSaved(); }},
    {"Save", [](MyController& c) { c.saveDocument(); }},
    {"CurrentSettings", [](MyController& c) { c.getCurrentSettings(); }},
    {"Update", [](MyController& c) { c.ReleaseUpdate(); }},
};

// The controls of those actions, which the window disables meanwhile.
const char* const kActionControls[] = {
    "m_moduleIDSetButton",         "m_releaseUpdateButton", "m_peekButton1",
    "m_peekBrowseButton",          "m_LUTBrowseButton",     "qivoVideoInFormat0",
    "m_KEMBVideoOutStandardPopup", "m_modulePopup",
};
const char* const kActionMenuItems[] = {"actionReleaseUpdate", "actionSaveSetup", "actionOpenSetup",
                                        "actionRevertSetup"};

// A converter that takes its time over every answer, so that a search, a
// connection and a disconnection each last long enough to act meanwhile.
class ActionsWhileBusy : public WindowTest, public testing::WithParamInterface<ActionCase> {
protected:
  void SetUp() override {
    converter.Converter().With([](sim::Converter& device) {
      fixtures::GiveQivoRelease(device, fixtures::kQivoRelease11);
      device.state.configBlocks[sim::BlockKey(0, 0)] = {0, 0, 0, 0};
    });
  }

  // Acts, again and again, until the search, connection or disconnection
  // that runs has ended; each time its controls are disabled and the action
  // is refused with its status text.
  int ActUntilIdle() {
    int acts = 0;
    while (!controller->isIdle()) {
      for (const char* control : kActionControls) {
        EXPECT_FALSE(Find(control)->isEnabled()) << control;
      }
      for (const char* item : kActionMenuItems) {
        EXPECT_FALSE(Find<QAction>(item)->isEnabled()) << item;
      }
      GetParam().act(*controller);
      ++acts;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return acts;
  }

  int WritesReceived() {
    return FramesOf(converter, sim::cmd::kWriteModuleName) +
           FramesOf(converter, sim::cmd::kWriteConfigData) +
           FramesOf(converter, sim::cmd::kReadDeviceImmediate) +
           FramesOf(converter, sim::cmd::kCncAppImage);
  }

  rig::PluggedConverter converter{bed, rig::UsbDevice{},
                                  rig::Delivery::Whole().Slowly(std::chrono::milliseconds(8))};
};

// Each round reconnects after an earlier connection, which rebuilds the
// block, the catalogue and the desired assembly while the action runs.
TEST_P(ActionsWhileBusy, AreRefusedAndReachNothingDuringASearchAConnectionAndADisconnection) {
  constexpr int kRounds = 4;
  Start(kRunModeDevelopment);
  Click("m_discoverButton");
  EXPECT_GT(ActUntilIdle(), 0) << "searching";
  ConnectChosen();
  ASSERT_EQ(Text("m_connectButton"), "Disconnect");
  converter.Converter().With([](sim::Converter& device) { device.ClearFrames(); });
  for (int round = 0; round < kRounds; ++round) {
    Click("m_connectButton");
    EXPECT_GT(ActUntilIdle(), 0) << "disconnecting, round " << round;
    ASSERT_EQ(Text("m_connectButton"), "Connect");
    Click("m_connectButton");
    EXPECT_GT(ActUntilIdle(), 0) << "connecting, round " << round;
    ASSERT_EQ(Text("m_connectButton"), "Disconnect");
  }
  EXPECT_EQ(WritesReceived(), 0);
  // Once the window shows the connection, the action reaches the converter.
  EXPECT_TRUE(Find("m_moduleIDSetButton")->isEnabled());
  EXPECT_TRUE(Find("qivoVideoInFormat0")->isEnabled());
  EXPECT_TRUE(Find<QAction>("actionSaveSetup")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Actions, ActionsWhileBusy, testing::ValuesIn(kActions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, AnActionRefusedWhileConnectingSaysSoAndSendsNothing) {
  rig::PluggedConverter converter(bed, rig::UsbDevice{},
                                  rig::Delivery::Whole().Slowly(std::chrono::milliseconds(20)));
  converter.Converter().With(
      [](sim::Converter& device) { fixtures::GiveQivoRelease(device, fixtures::kQivoRelease11); });
  Start();
  AwaitIdle();
  Click("m_connectButton");
  ASSERT_FALSE(controller->isIdle());
  controller->renameModule("Other");
  EXPECT_EQ(Text("m_releaseStatusTextField"), kConverterBusyText);
  controller->qivoSelectVideoInFormat(2);
  EXPECT_EQ(Status(), kConverterBusyText);
  AwaitIdle();
  EXPECT_EQ(Text("m_moduleNameTextField"), "Studio A");
  EXPECT_EQ(FramesOf(converter, sim::cmd::kWriteModuleName), 0);
  EXPECT_EQ(FramesOf(converter, sim::cmd::kWriteConfigData), 0);
}

} // namespace
} // namespace windowtest
