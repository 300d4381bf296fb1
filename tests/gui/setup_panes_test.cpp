#include <algorithm>
#include <filesystem>

#include <QFile>

#include "fault_builders.h"
#include "temp_tree.h"

#include "setup_pane_fixture.h"

namespace windowtest {
namespace {

class SettingRowTest : public SetupPaneTest, public testing::WithParamInterface<RowCase> {
protected:
  void CheckAChoiceAsUser() {
    CheckOneWrite(GetParam(), [&] { ChooseAsUser(GetParam().outlet, GetParam().tag); });
  }
};

// Two classes, because a value-parameterised suite is instantiated by its name and each model has
// its own table and its own way to connect.
class QivoRow : public SettingRowTest {};
class KEMBRow : public SettingRowTest {};

TEST_P(QivoRow, AChoiceWritesTheBlockOnceAndLogs) {
  ConnectQivo();
  CheckAChoiceAsUser();
}

TEST_P(KEMBRow, AChoiceWritesTheBlockOnceAndLogs) {
  ConnectKemb();
  CheckAChoiceAsUser();
}

// Drops the leading "m_", so a failing row is reported as QivoVideoInFormatMatrix, for example.
const auto kRowName = [](const auto& info) { return std::string(info.param.outlet).substr(2); };
INSTANTIATE_TEST_SUITE_P(Rows, QivoRow, testing::ValuesIn(kQivoRows), kRowName);
INSTANTIATE_TEST_SUITE_P(Rows, KEMBRow, testing::ValuesIn(kKEMBRows), kRowName);

TEST_F(SetupPaneTest, AnyNonZeroValueTurnsTheCentreCutOn) {
  ConnectQivo();
  // Switching off first sets the bit 0x20, so the next call has something to clear.
  controller->qivoSelectOutputCenterCut(0);
  EXPECT_EQ(ConfigBytes(*converter), (sim::Bytes{0, 0, 0, 0x20}));
  EXPECT_EQ(ShownTag("m_QivoOutputCenterCutMatrix"), 0);
  const std::vector<std::string> log =
      LogLinesOf([&] { controller->qivoSelectOutputCenterCut(7); });
  // The bit is cleared for 7 just as for 1. The log keeps the number passed in, while the control
  // shows what the block holds.
  EXPECT_EQ(ConfigBytes(*converter), kZeroBytes);
  EXPECT_EQ(ShownTag("m_QivoOutputCenterCutMatrix"), 1) << "the refresh shows the block";
  EXPECT_NE(std::find(log.begin(), log.end(), "qivoSelectOutputCenterCut 7"), log.end());
}

TEST_F(SetupPaneTest, AControlOutsideThePaneIsNotHandled) {
  ConnectQivo();
  const std::vector<std::string> log =
      LogLinesOf([&] { controller->QivoMatrixSelect(Find("m_connectButton")); });
  EXPECT_NE(std::find(log.begin(), log.end(), "QivoMatrixSelect - Control not handled"), log.end());
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 0);
}

// No setting is stored, written or logged unless a converter of the row's
// model is attached and the controller holds that model's block.
struct GuardCase {
  const char* name;
  RunMode mode;
  // Prepares the device and runs before the controller starts.
  std::function<void(sim::Converter&)> converter;
  // False leaves the converter plugged in but not connected.
  bool connect;
};

void PrintTo(const GuardCase& c, std::ostream* os) {
  *os << c.name;
}

// The second case reports module type 5, which is neither the QIVO-3G's 1 nor the KEMB's 2. It
// runs in manufacturing mode, where the pane is enabled whatever the versions are, so a disabled
// control is not what stops the choice. The third offers QIVO-3G settings while a KEMB is
// attached.
const GuardCase kGuardCases[] = {
    {"NoConverter", kRunModeUser, [](sim::Converter& d) { GiveQivoRelease(d, kQivoRelease11); },
     false},
    {"ModuleType0", kRunModeManufacturing, [](sim::Converter& d) { d.state.moduleType = 5; }, true},
    {"TheOtherModel", kRunModeUser, GiveCurrentKemb, true},
};

class SettingGuard : public SetupPaneTest, public testing::WithParamInterface<GuardCase> {};

TEST_P(SettingGuard, NothingIsWrittenOrLogged) {
  converter->Converter().With(GetParam().converter);
  Start(GetParam().mode);
  if (GetParam().connect) {
    ConnectChosen();
  }
  converter->Converter().With([](sim::Converter& device) { device.ClearFrames(); });
  const std::vector<std::string> log = LogLinesOf([&] {
    // Tries both ways in: the controller's method called directly, and a choice made on the
    // control.
    controller->qivoSelectVideoInFormat(2);
    ChooseAsUser("m_QivoVideoInBitDepthMatrix", 1);
  });
  EXPECT_TRUE(converter->Converter().With([](sim::Converter& d) { return d.Frames().empty(); }));
  // Other lines may be logged, so the check looks just for the setting methods' names.
  for (const std::string& line : log) {
    EXPECT_EQ(line.find("qivoSelect"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Guards, SettingGuard, testing::ValuesIn(kGuardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupPaneTest, AChoiceWhileTheConverterIsBusyIsRefused) {
  // The connection waits a read time-out on the table's version, with the
  // converter attached and its block registered.
  converter->Converter().With([](sim::Converter& device) {
    GiveQivoRelease(device, kQivoRelease11);
    GiveZeroBlock(device);
    device.SetFault(sim::cmd::kReadLutRevision, sim::Silent());
  });
  Start();
  controller->ConnectModule();
  ASSERT_TRUE(WaitUntil([&] { return FramesOf(*converter, sim::cmd::kReadLutRevision) > 0; }));
  const int shown = ShownTag("m_QivoVideoInBitDepthMatrix");
  controller->qivoSelectVideoInFormat(2);
  EXPECT_EQ(Status(), "The converter is busy: try again when it is free");
  // A choice that reaches the pane meanwhile, however it came, does not
  // stay shown: the converter never got it.
  Find<QAbstractButton>("qivoVideoInBitDepth3")->setChecked(true);
  EXPECT_EQ(ShownTag("m_QivoVideoInBitDepthMatrix"), shown);
  AwaitIdle();
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 0);
  EXPECT_EQ(ConfigBytes(*converter), kZeroBytes);
}

// A setting the converter does not take is put back on screen and in the
// block, and the status line says what failed: the next setting goes out
// without it.
struct FailedWriteCase {
  const char* name;
  std::function<void(sim::Converter&)> fault;
};

void PrintTo(const FailedWriteCase& c, std::ostream* os) {
  *os << c.name;
}

const FailedWriteCase kFailedWrites[] = {
    {"Refused", [](sim::Converter& d) { d.SetFault(kConfigWrite, sim::Refused()); }},
    {"NoAnswer", [](sim::Converter& d) { d.SetFault(kConfigWrite, sim::Silent()); }},
    {"PacketRefused", [](sim::Converter& d) { d.SetFault(sim::cmd::kDataPacket, sim::Refused()); }},
    {"LinkCut", [](sim::Converter& d) { d.CutLink(); }},
};

class FailedWrite : public SetupPaneTest, public testing::WithParamInterface<FailedWriteCase> {};

TEST_P(FailedWrite, PutsTheSettingBackAndSaysSo) {
  ConnectQivo();
  converter->Converter().With(GetParam().fault);
  ChooseAsUser("m_QivoVideoInColorMatrix", 2);
  EXPECT_EQ(ShownTag("m_QivoVideoInColorMatrix"), 0);
  EXPECT_EQ(Status(), "Setting Qivo-VideoInColor failed: (Unknown error code)");
  converter->Converter().With([](sim::Converter& device) {
    device.ClearFaults();
    device.RestoreLink();
  });
  ChooseAsUser("m_QivoVideoInFormatMatrix", 1);
  EXPECT_EQ(ConfigBytes(*converter), (sim::Bytes{0x01, 0, 0, 0}));
  EXPECT_EQ(ShownTag("m_QivoVideoInColorMatrix"), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedWrite, testing::ValuesIn(kFailedWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// The end of a write goes unanswered after its bytes went out: the
// converter may hold them or not, and is asked what it holds, once more
// when that read fails. The pane shows that, and the next setting goes out
// with it; where the converter cannot say, the status line tells, and the
// block keeps what was known before.
struct UnsettledWriteCase {
  const char* name;
  std::function<void(sim::Converter&)> fault;
  int shown;          // the choice shown afterwards
  const char* status; // the failure told, if any
  sim::Bytes next;    // the block once another setting was chosen
  int reads;          // read-back requests
};

void PrintTo(const UnsettledWriteCase& c, std::ostream* os) {
  *os << c.name;
}

const UnsettledWriteCase kUnsettledWrites[] = {
    {"EndAnsweredInPart",
     [](sim::Converter& d) {
       d.SetFault(sim::cmd::kTransferComplete, sim::Once(sim::Truncated(2)));
     },
     2,
     nullptr,
     {0x09, 0, 0, 0},
     1},
    {"ReadBackFailsOnce",
     [](sim::Converter& d) {
       d.SetFault(sim::cmd::kTransferComplete, sim::Once(sim::Truncated(2)));
       d.SetFault(sim::cmd::kDataRequest, sim::Once(sim::Silent()));
     },
     2,
     nullptr,
     {0x09, 0, 0, 0},
     2},
    {"ReadBackFailsToo",
     [](sim::Converter& d) {
       d.SetFault(sim::cmd::kTransferComplete, sim::Once(sim::Truncated(2)));
       d.SetFault(sim::cmd::kDataRequest, sim::Silent());
     },
     0,
     "Setting Qivo-VideoInColor failed: (Unknown error code); the converter's setting is unknown",
     {0x01, 0, 0, 0},
     2},
};

class UnsettledWrite : public SetupPaneTest,
                       public testing::WithParamInterface<UnsettledWriteCase> {};

TEST_P(UnsettledWrite, ShowsWhatTheConverterHolds) {
  const UnsettledWriteCase& c = GetParam();
  ConnectQivo();
  converter->Converter().With(c.fault);
  const QString before = Status();
  ChooseAsUser("m_QivoVideoInColorMatrix", 2);
  EXPECT_EQ(ShownTag("m_QivoVideoInColorMatrix"), c.shown);
  EXPECT_EQ(Status(), c.status != nullptr ? QString::fromLatin1(c.status) : before);
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kReadConfigData), c.reads);
  ChooseAsUser("m_QivoVideoInFormatMatrix", 1);
  EXPECT_EQ(ConfigBytes(*converter), c.next);
  EXPECT_EQ(ShownTag("m_QivoVideoInColorMatrix"), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Faults, UnsettledWrite, testing::ValuesIn(kUnsettledWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// A write that never got to its bytes leaves the converter as it was: it
// is not asked again.
TEST_F(SetupPaneTest, AWriteRefusedBeforeItsBytesIsNotReadBack) {
  ConnectQivo();
  converter->Converter().With(
      [](sim::Converter& device) { device.SetFault(kConfigWrite, sim::Once(sim::Refused())); });
  ChooseAsUser("m_QivoVideoInColorMatrix", 2);
  EXPECT_EQ(ShownTag("m_QivoVideoInColorMatrix"), 0);
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kReadConfigData), 0);
}

TEST_F(SetupPaneTest, ConnectingAndRefreshingWriteNothing) {
  converter->Converter().With([](sim::Converter& device) {
    GiveQivoRelease(device, kQivoRelease11);
    // Four different bytes, to catch a mixed-up order. The last, 0x04, has its two low bits clear
    // and the next two at 01, which gives HDMI audio 0 and analogue audio 1.
    device.state.configBlocks[sim::BlockKey(0, 0)] = {0x01, 0x02, 0x03, 0x04};
  });
  Start();
  ConnectChosen();
  // A refresh sets the controls from the block. If that were taken for a choice by the user, it
  // would write the settings back.
  controller->updateUI();
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 0);
  EXPECT_EQ(ShownTag("m_QivoVideoInFormatMatrix"), 1);
  EXPECT_EQ(ShownTag("m_QivoVideoIn3GModeMatrix"), 2);
  EXPECT_EQ(ShownTag("m_QivoOutputHDMIDVIMatrix"), 3);
  EXPECT_EQ(ShownTag("m_QivoOutputHDMIAudioMatrix"), 0);
  EXPECT_EQ(ShownTag("m_QivoOutputAnalogAudioMatrix"), 1);
}

TEST_F(SetupPaneTest, AModelChangeGivesTheNewModelsBlockWithoutWriting) {
  converter->Converter().With([](sim::Converter& device) {
    GiveQivoRelease(device, kQivoRelease11);
    device.state.configBlocks[sim::BlockKey(0, 0)] = {0x03, 0, 0, 0};
  });
  rig::PluggedConverter kemb(bed, {.name = "usb2"});
  kemb.Converter().With([](sim::Converter& device) {
    GiveCurrentKemb(device);
    device.state.configBlocks[sim::BlockKey(0, 0)] = {0xFF, 0xFF, 0xFF, 0xFF};
    // Unread, the block keeps its factory defaults.
    device.SetFault(sim::cmd::kReadConfigData, sim::WithStatus(1));
  });
  Start(kRunModeEditable);
  ConnectChosen();
  EXPECT_EQ(ShownTag("m_QivoVideoInFormatMatrix"), 3);
  // Disconnects the QIVO-3G before the other converter is selected.
  ConnectChosen();
  auto* list = Find<QComboBox>("m_modulePopup");
  list->setCurrentIndex(1);
  // Changing the index in code does not emit the combo box's activated signal, which Qt keeps for
  // choices by the user, so the selection is passed on by hand.
  controller->SelectModule(list);
  ConnectChosen();
  ASSERT_EQ(Status(), "Connected to module: (Bad config data)");
  for (const RowCase& row : kKEMBRows) {
    // Tag 0 shows the factory defaults. The device's own 0xFF bytes would give the highest tags,
    // and leftovers of the QIVO-3G's block are excluded as well.
    EXPECT_EQ(ShownTag(row.outlet), 0) << row.outlet;
  }
  EXPECT_EQ(FramesOf(kemb, kConfigWrite), 0);
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 0);
  // Registered: a choice reaches the KEMB.
  ChooseAsUser("m_KEMBVideoOutScalingMatrix", 2);
  // Scaling 2 shifted left by four is 0x20. The other bytes become zero because the block is
  // written from the defaults the controller holds, replacing the device's 0xFF.
  EXPECT_EQ(ConfigBytes(kemb), (sim::Bytes{0, 0, 0x20, 0}));
}

TEST_F(SetupPaneTest, AnOutOfDateConverterIsEditableOnlyOutsideUserMode) {
  converter->Converter().With(
      [](sim::Converter& device) { GiveQivoRelease(device, kQivoRelease10); });
  Start();
  ConnectChosen();
  // Release 1.0 is older than the catalogue's 1.1, so user mode disables the pane. The KEMB's
  // controls are disabled as well, since that model is not attached.
  EXPECT_FALSE(Find("qivoVideoInFormat0")->isEnabled());
  EXPECT_FALSE(Find("m_KEMBVideoOutStandardPopup")->isEnabled());
  controller.reset();
  Start(kRunModeEditable);
  ConnectChosen();
  EXPECT_TRUE(Find("qivoVideoInFormat0")->isEnabled());
}

TEST_F(SetupPaneTest, ATypeWithoutABlockLeavesNoReferenceToTheOldOne) {
  // An installed catalogue for module type 0, without an assembly: when a
  // converter in its safe-boot loader connects, the engine changes to that
  // type and keeps the QIVO-3G's definition, and the controller deletes its
  // block without making a new one.
  TempTree resources;
  // The catalogue is changed for this test, so it works on a copy and leaves the shared resources
  // alone.
  std::filesystem::copy(kResources.toStdString(), resources.root(),
                        std::filesystem::copy_options::recursive);
  resources.write("types/unknown/assembly.xml",
                  "<Assemblies><Module version=\"0.1\" type=\"Unknown\"/></Assemblies>");
  converter->Converter().With([](sim::Converter& device) {
    GiveQivoRelease(device, kQivoRelease11);
    GiveZeroBlock(device);
  });
  Start(kRunModeUser, QFile::decodeName(resources.root().c_str()));
  ConnectChosen();
  ASSERT_EQ(Text("m_moduleTypeTextField"), "QIVO-3G");
  ConnectChosen();
  // Called while disconnected, so the controller learns of the new program at its next connection.
  const auto run = [&](uint8_t program) {
    converter->Converter().With([program](sim::Converter& d) { d.state.runningProgram = program; });
  };
  run(sim::kSafeBootRunning);
  ConnectChosen();
  EXPECT_EQ(Text("m_moduleTypeTextField"), "Unknown");
  // The QIVO-3G's block has been deleted by now. Both the choice and the refresh must notice that
  // and not reach for it.
  controller->qivoSelectVideoInFormat(2);
  controller->updateUI();
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 0);
  ConnectChosen();
  run(sim::kCncAppRunning);
  ConnectChosen();
  ASSERT_EQ(Text("m_moduleTypeTextField"), "QIVO-3G");
  ChooseAsUser("m_QivoVideoInFormatMatrix", 2);
  // The frames are not cleared in this test, so this one write is the total over its four
  // connections. It also shows that returning to the QIVO-3G registers a new block that choices
  // reach.
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 1);
  EXPECT_EQ(ConfigBytes(*converter), (sim::Bytes{0x02, 0, 0, 0}));
}

} // namespace
} // namespace windowtest
