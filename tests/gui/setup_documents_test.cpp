/*
 * Drives the window's Save, Open and Revert commands against simulated converters and checks three
 * places that must agree: the converter's four configuration bytes, the controls shown, and the
 * document on disk. A test loads the bytes into the simulated device, starts the window and
 * connects, clears the record of frames, and then runs a command whose file panel is answered for
 * it. Counting configuration-write frames afterwards tells how many settings were sent, even where
 * a write leaves the bytes as they were. Table-driven fixtures cover changes behind an open panel,
 * value forms, document keys and refused writes; the last tests call the read and write functions
 * without a window.
 */
#include <QAction>
#include <QFile>
#include <QLineEdit>

#include <filesystem>

#include "fault_builders.h"
#include "setup_document_builders.h"
#include "temp_tree.h"
#include "window_fixture.h"

namespace windowtest {
namespace {

// The command whose frames the tests count: one goes out for each setting sent, so a full QIVO-3G
// document gives 13, a full KEMB revert 10 and a save none.
constexpr uint8_t kConfigWrite = sim::cmd::kWriteConfigData;

const QString kDocuments = QStringLiteral(SETWELL_TEST_DOCUMENTS);

// Counts the literal text "<key>" in the raw bytes, so it works on XML documents and not on binary
// ones, and would count keys of nested dictionaries too. An unreadable file gives -1, which no
// expected count equals, beside the failure it reports.
int KeysIn(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "no document at " << path.toStdString();
    return -1;
  }
  return static_cast<int>(file.readAll().count("<key>"));
}

// Connect first, then run commands: ConnectQivo and ConnectKemb prepare the device before the
// window starts, so the first connection already reads the given bytes.
class SetupDocumentTest : public WindowTest {
protected:
  // The default bytes are not all zero on purpose of telling values apart: they hold input format
  // 1 with the other fields clear, so both "set to 0" and "left alone" show up in byte 0.
  void ConnectQivo(const sim::Bytes& bytes = {0x01, 0, 0, 0}) {
    converter->Converter().With([&](sim::Converter& device) {
      GiveQivoRelease(device, kQivoRelease11);
      device.state.configBlocks[sim::BlockKey(0, 0)] = bytes;
    });
    StartAndConnect();
  }
  void ConnectKemb(const sim::Bytes& bytes) {
    converter->Converter().With([&](sim::Converter& device) {
      GiveCurrentKemb(device);
      device.state.configBlocks[sim::BlockKey(0, 0)] = bytes;
    });
    StartAndConnect();
  }
  // Connecting exchanges frames of its own. They are cleared last, so that a test's counts begin
  // with the command it runs.
  void StartAndConnect() {
    Start();
    ConnectChosen();
    ASSERT_EQ(Text("m_connectButton"), "Disconnect");
    converter->Converter().With([](sim::Converter& device) { device.ClearFrames(); });
  }

  // Runs a menu command whose panel the user answers with `path`; the name
  // the panel offered is kept.
  void RunWithPanel(const char* action, const QString& path) {
    // The action is looked up and triggered inside the command, which runs once the panel's answer
    // is in place.
    RunWithPanel([&] { Find<QAction>(action)->trigger(); }, path);
  }
  // The answer has to be registered before the command runs, because the panel comes up and is
  // answered within it. `whileUp`, when given, runs between the panel's appearance and its answer,
  // which is how a test changes the world behind an open panel.
  void RunWithPanel(const std::function<void()>& command, const QString& path,
                    const std::function<void()>& whileUp = nullptr) {
    PanelAnswers answers(*controller, {path});
    if (whileUp) {
      answers.BeforeAnswering(whileUp);
    }
    command();
    // Checked before the offered name is taken: when no panel came up there is no first offer to
    // read, and the assertion returns from here.
    ASSERT_TRUE(answers.Done()) << "no panel asked for " << path.toStdString();
    offered = answers.Offered().front();
  }

  // The file is named setup.txt each time, the name that the expected status texts carry.
  void Open(const std::string& content) {
    RunWithPanel("actionOpenSetup", QFile::decodeName(files.write("setup.txt", content).c_str()));
  }

  // Held by pointer so that a test can unplug the converter with reset() before Start() and get a
  // window that finds none.
  std::unique_ptr<rig::PluggedConverter> converter = std::make_unique<rig::PluggedConverter>(bed);
  TempTree files;
  // The full path proposed by the latest panel; each RunWithPanel that reaches its end overwrites
  // it.
  QString offered;
};

// What the user does while the save panel is up, and what Save then says
// instead of writing: the document is of the converter it was asked for.
class ChangeWhileSaving;
// The class is only declared at this point, which is enough for a function type that takes it by
// reference.
struct ChangeWhileSavingCase {
  const char* name;
  // Runs after Save was asked for and before the panel returns a path.
  std::function<void(ChangeWhileSaving&)> whileUp;
  const char* status;
};

// GoogleTest finds this by argument type, so it must stay in the namespace of the case struct.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const ChangeWhileSavingCase& c, std::ostream* os) {
  *os << c.name;
}

// The steps are public because the lambdas of the case table, which are not members, call them.
class ChangeWhileSaving : public SetupDocumentTest,
                          public testing::WithParamInterface<ChangeWhileSavingCase> {
public:
  // Returns while the disconnection is still running; Disconnect() is the variant that waits for
  // its end. The "Disconnecting" case depends on this difference.
  void StartDisconnecting() { Click("m_connectButton"); }
  void Disconnect() {
    StartDisconnecting();
    AwaitIdle();
  }
  // `position` is the row in the list of converters. setCurrentIndex() does not emit `activated`,
  // the signal of a choice made by the user, so the controller is told of the choice directly. The
  // name check catches a row that leads to another converter than the case means.
  void ConnectTo(int position, const char* name) {
    auto* list = Find<QComboBox>("m_modulePopup");
    list->setCurrentIndex(position);
    controller->SelectModule(list);
    ConnectChosen();
    EXPECT_EQ(Text("m_moduleNameTextField"), name) << "connected to the converter meant";
  }
  // The converter is pulled and another one of its model plugged into its
  // socket, where the kernel gives it the freed node name. Neither was given
  // a serial number: nothing that the window reads tells the two apart.
  void SwapInItsSocket() {
    converter->Converter().With([](sim::Converter& device) {
      // Assigning a fresh converter drops all state of the old one, so what the new one needs is
      // set again afterwards. The serial is filled with 0xFF as the test does for the first
      // converter, which leaves both with the same one.
      device = sim::Converter();
      GiveQivoRelease(device, kQivoRelease11);
      device.state.serial.fill(0xFF);
      device.state.moduleName = sim::MakeField<sim::kModuleNameWidth>("Studio B");
      device.state.configBlocks[sim::BlockKey(0, 0)] = {0x02, 0, 0, 0};
    });
  }
};

// Three converters are plugged in so that each case can reconnect to a different one. The rows do
// not follow the order of plugging: row 0 is the fixture's converter, row 1 the QIVO-3G on usb8,
// and row 2 the KEMB on usb9, although that one is plugged in before usb8.
TEST_P(ChangeWhileSaving, WritesNothingAndSaysWhy) {
  rig::PluggedConverter kemb(bed, {.name = "usb9"});
  kemb.Converter().With([](sim::Converter& device) { GiveCurrentKemb(device); });
  rig::PluggedConverter qivo(bed, {.name = "usb8", .devpath = "8"});
  qivo.Converter().With([](sim::Converter& device) {
    GiveQivoRelease(device, kQivoRelease11);
    device.state.moduleName = sim::MakeField<sim::kModuleNameWidth>("Studio C");
  });
  converter->Converter().With([](sim::Converter& device) {
    GiveQivoRelease(device, kQivoRelease11);
    device.state.serial.fill(0xFF);
  });
  StartAndConnect();
  // The cases choose converters by row, so all three must be listed before any row number means
  // anything.
  ASSERT_EQ(PortItems().size(), 3u);
  const QString path = QFile::decodeName((files.root() / "studio.txt").c_str());
  // Save is called on the controller directly, and the case's change happens while its panel is
  // up. The path is then answered as usual, so a refusal can only come from the check made after
  // the panel.
  RunWithPanel([this] { controller->saveDocument(); }, path, [&] { GetParam().whileUp(*this); });
  // Not even an empty file may appear: the converter has to be compared before the document is
  // written.
  EXPECT_FALSE(std::filesystem::exists(path.toStdString()));
  EXPECT_EQ(Status(), GetParam().status);
}

// The cases go from no converter at all to one that differs as little as possible: another model,
// the same model on another node, then the same model on the same node. The last shows that model
// and node together are not enough to recognise the converter that the save was asked for.
INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeWhileSaving,
    testing::Values(
        ChangeWhileSavingCase{"Disconnected", [](ChangeWhileSaving& t) { t.Disconnect(); },
                              "Setup not saved: studio.txt (the converter was disconnected)"},
        ChangeWhileSavingCase{"AnotherModelConnected",
                              [](ChangeWhileSaving& t) {
                                t.Disconnect();
                                t.ConnectTo(2, "Stage B");
                              },
                              "Setup not saved: studio.txt (another converter is connected now)"},
        ChangeWhileSavingCase{"TheSameModelConnectedOnAnotherNode",
                              [](ChangeWhileSaving& t) {
                                t.Disconnect();
                                t.ConnectTo(1, "Studio C");
                              },
                              "Setup not saved: studio.txt (another converter is connected now)"},
        ChangeWhileSavingCase{"TheSameModelConnectedOnTheSameNode",
                              [](ChangeWhileSaving& t) {
                                t.Disconnect();
                                // The swap has to fall between disconnecting and connecting, so
                                // that the new connection reads the new device.
                                t.SwapInItsSocket();
                                t.ConnectTo(0, "Studio B");
                              },
                              "Setup not saved: studio.txt (another converter is connected now)"},
        // The disconnection still runs when the panel is answered.
        ChangeWhileSavingCase{"Disconnecting", [](ChangeWhileSaving& t) { t.StartDisconnecting(); },
                              kConverterBusyText}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupDocumentTest, SavingAQivoSetupKeepsItsThirteenSettings) {
  ConnectQivo();
  const QString path = QFile::decodeName((files.root() / "studio.txt").c_str());
  RunWithPanel("actionSaveSetup", path);
  EXPECT_TRUE(offered.endsWith("/QIVO-3G Setup.txt")) << offered.toStdString();
  EXPECT_EQ(KeysIn(path), 13);
  EXPECT_EQ(ReadSetupDocument(path).presets->at("Qivo-VideoInFormat"), 1);
  // The centre cut is stored inverted: its bit is clear in 01 00 00 00, and the document says 1.
  EXPECT_EQ(ReadSetupDocument(path).presets->at("Qivo-OutputCenterCut"), 1);
  // Saving must not send any setting to the converter.
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 0);
}

TEST_F(SetupDocumentTest, SavingAKEMBSetupKeepsItsTenSettingsWithThePopUpsTags) {
  // The last byte holds two settings, one in each half: 0x53 is standard 5 in the upper four bits
  // and frame rate 3 in the lower four.
  ConnectKemb({0, 0, 0, 0x53});
  const QString path = QFile::decodeName((files.root() / "stage").c_str());
  RunWithPanel("actionSaveSetup", path);
  EXPECT_TRUE(offered.endsWith("/KEMB Setup.txt")) << offered.toStdString();
  EXPECT_EQ(KeysIn(path + ".txt"), 10) << "the panel adds the file type";
  const SetupDocumentRead saved = ReadSetupDocument(path + ".txt");
  ASSERT_TRUE(saved.presets);
  EXPECT_EQ(saved.presets->at("KEMB-VideoOutStandard"), 5);
  EXPECT_EQ(saved.presets->at("KEMB-VideoOutFrameRate"), 3);
}

// The second panel comes up in the folder of the first, where a file of the
// offered name is now.
TEST_F(SetupDocumentTest, SavingUnderAnotherNameBesideTheOfferedFileKeepsEach) {
  ConnectQivo();
  const QString first = QFile::decodeName((files.root() / "QIVO-3G Setup.txt").c_str());
  RunWithPanel("actionSaveSetup", first);
  // Changed between the two saves, so the files must differ: format 1 in the first, 2 in the
  // second. A second save that went to the offered name would leave 2 in the first file.
  ChooseAsUser("m_QivoVideoInFormatMatrix", 2);
  const QString second = QFile::decodeName((files.root() / "studio.txt").c_str());
  RunWithPanel("actionSaveSetup", second);
  // By now this is the offer of the second panel: the full path of the first file, not a name in
  // some default folder.
  EXPECT_EQ(offered, first);
  for (const auto& [path, format] : {std::pair{first, 1}, std::pair{second, 2}}) {
    const SetupDocumentRead saved = ReadSetupDocument(path);
    ASSERT_TRUE(saved.presets) << path.toStdString();
    EXPECT_EQ(saved.presets->at("Qivo-VideoInFormat"), format) << path.toStdString();
  }
}

TEST_F(SetupDocumentTest, SavingWithoutAConverterKeepsNothing) {
  converter.reset();
  Start();
  EXPECT_FALSE(Find<QAction>("actionSaveSetup")->isEnabled());
  const QString path = QFile::decodeName((files.root() / "empty.txt").c_str());
  // The menu action is disabled without a converter, so the command is called on the controller
  // itself. The result is a valid document with an empty dictionary, not a failure.
  RunWithPanel([this] { controller->saveDocument(); }, path);
  EXPECT_TRUE(offered.endsWith("/untitled Setup.txt")) << offered.toStdString();
  EXPECT_EQ(KeysIn(path), 0);
  EXPECT_TRUE(ReadSetupDocument(path).presets->empty());
}

TEST_F(SetupDocumentTest, ASavedSetupOpenedAgainRestoresEverySetting) {
  const sim::Bytes setup{0x6D, 0x02, 0xE5, 0x3B};
  ConnectQivo(setup);
  const QString path = QFile::decodeName((files.root() / "studio.txt").c_str());
  RunWithPanel("actionSaveSetup", path);
  // Clears the bytes in between. Without this step the converter would still hold the setup, and
  // opening the document could do nothing and still pass.
  Find<QAction>("actionRevertSetup")->trigger();
  ASSERT_EQ(ConfigBytes(*converter), (sim::Bytes{0, 0, 0, 0}));
  RunWithPanel("actionOpenSetup", path);
  EXPECT_EQ(ConfigBytes(*converter), setup);
}

TEST_F(SetupDocumentTest, RevertLeavesEachModelsFactoryBytes) {
  // Starts with every bit set, so a field that Revert misses stays visible as a non-zero byte. The
  // centre cut then shows 1 because its bit is inverted.
  ConnectQivo({0xFF, 0xFF, 0xFF, 0xFF});
  Find<QAction>("actionRevertSetup")->trigger();
  EXPECT_EQ(ConfigBytes(*converter), (sim::Bytes{0, 0, 0, 0}));
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 13);
  EXPECT_EQ(ShownTag("m_QivoOutputCenterCutMatrix"), 1);

  // A new controller is needed for the other model, while the simulated converter object is
  // reused. ConnectKemb clears the recorded frames, so the count below is 10 and not 23.
  controller.reset();
  ConnectKemb({0xFF, 0xFF, 0xFF, 0xFF});
  Find<QAction>("actionRevertSetup")->trigger();
  EXPECT_EQ(ConfigBytes(*converter), (sim::Bytes{0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 10);
}

TEST_F(SetupDocumentTest, TheDocumentCommandsNeedAConverter) {
  ConnectQivo();
  for (const char* action : {"actionSaveSetup", "actionOpenSetup", "actionRevertSetup"}) {
    EXPECT_TRUE(Find<QAction>(action)->isEnabled()) << action;
  }
  // On a window that is already connected, the same button disconnects.
  ConnectChosen();
  for (const char* action : {"actionSaveSetup", "actionOpenSetup", "actionRevertSetup"}) {
    EXPECT_FALSE(Find<QAction>(action)->isEnabled()) << action;
  }
}

// What opening a document does to a QIVO-3G whose bytes start as 01 00 00 00.
struct ApplyCase {
  // Becomes part of the test's name, so it may hold letters, digits and underscores but no spaces
  // or hyphens.
  const char* name;
  std::string content;
  // Configuration writes sent, not bytes changed: "TrueIsOne" sends one write that leaves 01 as it
  // was.
  int writes;
  sim::Bytes bytes;
  const char* status; // the window status text afterwards
};

void PrintTo(const ApplyCase& c, std::ostream* os) {
  *os << c.name;
}

// Defined ahead of the tables because they build their documents from it at start-up, and objects
// of one source file are initialised in the order they are written.
const std::string kFormat = "Qivo-VideoInFormat";

// Values are converted leniently: 2.7 becomes 2, "  3abc" becomes 3 and "abc" becomes 0, which is
// still written. A centre cut of 0 sets bit 0x20 of the last byte. A refused document applies
// nothing, even where it holds a good format: the large one exceeds its limit through 65536
// characters of padding, and the deep one has eight arrays, all properly closed, so its depth is
// what it is refused for.
const ApplyCase kApplyCases[] = {
    {"Integer", Dict(Entry(kFormat, "<integer>2</integer>")), 1, {0x02, 0, 0, 0}, ""},
    {"RealIsTruncated", Dict(Entry(kFormat, "<real>2.7</real>")), 1, {0x02, 0, 0, 0}, ""},
    {"TrueIsOne", Dict(Entry(kFormat, "<true/>")), 1, {0x01, 0, 0, 0}, ""},
    {"StringWithLeadingDigits",
     Dict(Entry(kFormat, "<string>  3abc</string>")),
     1,
     {0x03, 0, 0, 0},
     ""},
    {"StringOfANumber", Dict(Entry(kFormat, "<string>3</string>")), 1, {0x03, 0, 0, 0}, ""},
    {"GarbageStringIsZero", Dict(Entry(kFormat, "<string>abc</string>")), 1, {0, 0, 0, 0}, ""},
    {"TheOtherModelsKeys",
     Dict(Entry("KEMB-VideoOutFormat", "<integer>3</integer>")),
     0,
     {0x01, 0, 0, 0},
     ""},
    {"AnArrayIsSkipped",
     Dict(Entry(kFormat, "<array><integer>2</integer></array>")),
     0,
     {0x01, 0, 0, 0},
     ""},
    {"OnlyTheCentreCut",
     Dict(Entry("Qivo-OutputCenterCut", "<integer>0</integer>")),
     1,
     {0x01, 0, 0, 0x20},
     ""},
    {"NotADictionary",
     PlistXml("<array><integer>2</integer></array>"),
     0,
     {0x01, 0, 0, 0},
     "Setup not applied: setup.txt is not a setup document"},
    {"NotAPropertyList",
     "Studio A settings: format 2\n",
     0,
     {0x01, 0, 0, 0},
     "Setup not applied: setup.txt is not a setup document"},
    {"Binary", Binary(Dict(Entry(kFormat, "<integer>3</integer>"))), 1, {0x03, 0, 0, 0}, ""},
    {"TooLarge",
     Dict(Entry(kFormat, "<integer>2</integer>") +
          Entry("Padding", "<string>" + std::string(65536, 'x') + "</string>")),
     0,
     {0x01, 0, 0, 0},
     "Setup not applied: setup.txt is too large to be a setup document"},
    {"NestedTooDeeply",
     Dict(Entry(kFormat, "<integer>2</integer>") +
          Entry("Deep", std::string() + "<array><array><array><array>"
                                        "<array><array><array><array>"
                                        "</array></array></array>"
                                        "</array></array></array>"
                                        "</array></array>")),
     0,
     {0x01, 0, 0, 0},
     "Setup not applied: setup.txt is not a setup document"},
};

// Shared by two tables, the one above and the one of values without a choice; both start from the
// bytes 01 00 00 00.
class ApplyingADocument : public SetupDocumentTest,
                          public testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplyingADocument, WritesWhatItsValuesGive) {
  ConnectQivo();
  // Empties the status line first, so that an expected "" means that opening the document reported
  // nothing, and no message from connecting is taken for one.
  controller->postAppStatusMessage("");
  Open(GetParam().content);
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), GetParam().writes);
  EXPECT_EQ(ConfigBytes(*converter), GetParam().bytes);
  EXPECT_EQ(Status(), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Values, ApplyingADocument, testing::ValuesIn(kApplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupDocumentTest, AHandWrittenDocumentAppliesEverySetting) {
  // All bytes start at zero, so each bit found set afterwards came from the document. The result
  // is the same setup that the save-and-open test uses.
  ConnectQivo({0, 0, 0, 0});
  RunWithPanel("actionOpenSetup", kDocuments + "/qivo-setup.txt");
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 13);
  EXPECT_EQ(ConfigBytes(*converter), (sim::Bytes{0x6D, 0x02, 0xE5, 0x3B}));
  EXPECT_EQ(ShownTag("m_QivoVideoInColorMatrix"), 3);
}

TEST_F(SetupDocumentTest, OpeningWithoutAConverterDoesNothing) {
  converter.reset();
  Start();
  // An array is no setup document and would be reported as such with a converter connected. The
  // status still speaks of the missing devices, so the content is not judged at all.
  const std::filesystem::path document = files.write("setup.txt", PlistXml("<array/>"));
  RunWithPanel([this] { controller->openDocument(); }, QFile::decodeName(document.c_str()));
  EXPECT_EQ(Status(), "No TARVO Converter Devices found");
}

// Values that no choice of their control carries are not applied, whatever
// form they come in, and the status line names them.
const ApplyCase kValuesWithoutAChoice[] = {
    {"BeyondTheFieldsWidth",
     Dict(Entry(kFormat, "<integer>5</integer>")),
     0,
     {0x01, 0, 0, 0},
     "Setup document values without a choice not applied: Qivo-VideoInFormat"},
    {"Negative",
     Dict(Entry(kFormat, "<integer>-1</integer>")),
     0,
     {0x01, 0, 0, 0},
     "Setup document values without a choice not applied: Qivo-VideoInFormat"},
    {"LargestUnsigned",
     Dict(Entry(kFormat, "<integer>18446744073709551615</integer>")),
     0,
     {0x01, 0, 0, 0},
     "Setup document values without a choice not applied: Qivo-VideoInFormat"},
    {"BeyondTheIntRange",
     Dict(Entry(kFormat, "<integer>9223372036854775808</integer>")),
     0,
     {0x01, 0, 0, 0},
     "Setup document values without a choice not applied: Qivo-VideoInFormat"},
    {"TextBeyondTheChoices",
     Dict(Entry(kFormat, "<string>17</string>")),
     0,
     {0x01, 0, 0, 0},
     "Setup document values without a choice not applied: Qivo-VideoInFormat"},
    {"SkippedBesideApplied",
     Dict(Entry(kFormat, "<integer>4</integer>") +
          Entry("Qivo-VideoInBitDepth", "<integer>2</integer>") +
          Entry("Qivo-Output2xHD", "<integer>2</integer>")),
     1,
     {0x21, 0, 0, 0},
     "Setup document values without a choice not applied: Qivo-VideoInFormat, Qivo-Output2xHD"},
    {"IntegerTextThatIsNoNumber",
     Dict(Entry(kFormat, "<integer>0x10</integer>") +
          Entry("Qivo-VideoInBitDepth", "<integer>2</integer>") +
          Entry("Qivo-OutputCenterCut", "<integer></integer>")),
     1,
     {0x21, 0, 0, 0},
     "Setup document values without a choice not applied: Qivo-VideoInFormat, "
     "Qivo-OutputCenterCut"},
    // Any value but 0 turns the centre cut on, which the pane shows.
    {"AnyCentreCutValue",
     Dict(Entry("Qivo-OutputCenterCut", "<integer>7</integer>")),
     1,
     {0x01, 0, 0, 0},
     ""},
};

// Runs the same test under a second prefix, which must differ from "Values". The numbers are
// picked to catch narrowing: 9223372036854775808 is 2^63, whose low 32 bits are zero, so cutting
// it to an int would give format 0, a real choice. In "SkippedBesideApplied" format 4 and 2xHD 2
// are passed over, and bit depth 2 adds 0x20 to the held 0x01, giving 0x21 with one write.
INSTANTIATE_TEST_SUITE_P(WithoutAChoice, ApplyingADocument,
                         testing::ValuesIn(kValuesWithoutAChoice),
                         [](const auto& info) { return std::string(info.param.name); });

// After a document with values no choice carries, the pane, the block, the
// converter and the next saved document agree, with every key.
TEST_F(SetupDocumentTest, WhatIsNotAppliedIsStillSavedAsTheConverterHoldsIt) {
  ConnectQivo({0x01, 0, 0, 0});
  // Three of the four values have no choice; bit depth 2 alone is applied and turns 0x01 into
  // 0x21.
  Open(Dict(Entry(kFormat, "<integer>5</integer>") +
            Entry("Qivo-VideoInBitDepth", "<integer>2</integer>") +
            Entry("Qivo-OutputFormat", "<integer>18446744073709551615</integer>") +
            Entry("Qivo-Output2xHD", "<integer>-1</integer>")));
  EXPECT_EQ(ConfigBytes(*converter), (sim::Bytes{0x21, 0, 0, 0}));
  const QString path = QFile::decodeName((files.root() / "saved.txt").c_str());
  RunWithPanel("actionSaveSetup", path);
  const SetupDocumentRead saved = ReadSetupDocument(path);
  ASSERT_TRUE(saved.presets);
  // The save takes all 13 settings from what the converter holds, not from the document opened
  // before: format is 1 and not 5, and the output format is 0.
  EXPECT_EQ(saved.presets->size(), 13u);
  EXPECT_EQ(saved.presets->at(kFormat), 1);
  EXPECT_EQ(saved.presets->at("Qivo-VideoInBitDepth"), 2);
  EXPECT_EQ(saved.presets->at("Qivo-OutputFormat"), 0);
  EXPECT_EQ(saved.presets->at("Qivo-Output2xHD"), 0);

  controller.reset();
  ConnectKemb({0, 0, 0, 0x53});
  // Standard 17 is skipped and frame rate 4 applied, so only the lower half of the last byte
  // changes: 0x53 becomes 0x54, and the standard saved below is still 5.
  Open(Dict(Entry("KEMB-VideoOutStandard", "<string>17</string>") +
            Entry("KEMB-VideoOutFrameRate", "<integer>4</integer>")));
  EXPECT_EQ(Status(), "Setup document values without a choice not applied: KEMB-VideoOutStandard");
  EXPECT_EQ(ConfigBytes(*converter), (sim::Bytes{0, 0, 0, 0x54}));
  const QString kembPath = QFile::decodeName((files.root() / "kemb.txt").c_str());
  RunWithPanel("actionSaveSetup", kembPath);
  const SetupDocumentRead kemb = ReadSetupDocument(kembPath);
  ASSERT_TRUE(kemb.presets);
  EXPECT_EQ(kemb.presets->size(), 10u);
  EXPECT_EQ(kemb.presets->at("KEMB-VideoOutStandard"), 5);
  EXPECT_EQ(kemb.presets->at("KEMB-VideoOutFrameRate"), 4);
}

// Every document key of both models, and the control it belongs to: a
// document sets that control, and Save keeps it under that key.
struct KeyCase {
  const char* key;
  // The object name of the control in the window.
  const char* outlet;
  // Must differ from what the control shows for all-zero bytes, or the test could not tell a
  // setting that was applied from one that was ignored. That is why the centre cut uses 0: with
  // its inverted bit, zero bytes show as 1.
  int tag;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.key;
}

const KeyCase kKeys[] = {
    {"Qivo-VideoInFormat", "m_QivoVideoInFormatMatrix", 2},
    {"Qivo-VideoInBitDepth", "m_QivoVideoInBitDepthMatrix", 3},
    {"Qivo-VideoInColor", "m_QivoVideoInColorMatrix", 1},
    {"Qivo-VideoInColorRange", "m_QivoVideoInColorRangeMatrix", 1},
    {"Qivo-VideoIn3GMode", "m_QivoVideoIn3GModeMatrix", 2},
    {"Qivo-OutputFormat", "m_QivoOutputFormatMatrix", 3},
    {"Qivo-OutputBitDepth", "m_QivoOutputBitDepthMatrix", 1},
    {"Qivo-OutputColorRange", "m_QivoOutputColorRangeMatrix", 2},
    {"Qivo-OutputHDMIDVI", "m_QivoOutputHDMIDVIMatrix", 3},
    {"Qivo-OutputAnalogAudio", "m_QivoOutputAnalogAudioMatrix", 2},
    {"Qivo-OutputHDMIAudio", "m_QivoOutputHDMIAudioMatrix", 1},
    {"Qivo-Output2xHD", "m_QivoOutput2xHDMatrix", 1},
    {"Qivo-OutputCenterCut", "m_QivoOutputCenterCutMatrix", 0},
    {"KEMB-VideoOutFormat", "m_KEMBVideoOutFormatMatrix", 2},
    {"KEMB-VideoOutDeepColor", "m_KEMBVideoOutDeepColorMatrix", 3},
    {"KEMB-VideoOutColorRange", "m_KEMBVideoOutColorRangeMatrix", 1},
    {"KEMB-VideoOutStandard", "m_KEMBVideoOutStandardPopup", 12},
    {"KEMB-VideoOutHDMIDVI", "m_KEMBVideoOutHDMIDVIMatrix", 2},
    {"KEMB-VideoOutFrameRate", "m_KEMBVideoOutFrameRatePopup", 9},
    {"KEMB-VideoOutScaling", "m_KEMBVideoOutScalingMatrix", 3},
    {"KEMB-VideoOutSDFormat", "m_KEMBVideoOutSDFormatMatrix", 1},
    {"KEMB-AudioOutHDMI", "m_KEMBAudioOutHDMIMatrix", 2},
    {"KEMB-AudioOutAnalog", "m_KEMBAudioOutAnalogMatrix", 1},
};

class DocumentKey : public SetupDocumentTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(DocumentKey, SetsItsControlAndIsSavedAgain) {
  const KeyCase& c = GetParam();
  // The key's prefix decides the model, since a converter ignores the keys of the other one.
  if (std::string(c.key).starts_with("Qivo-")) {
    ConnectQivo({0, 0, 0, 0});
  } else {
    ConnectKemb({0, 0, 0, 0});
  }
  Open(Dict(Entry(c.key, "<integer>" + std::to_string(c.tag) + "</integer>")));
  // A document with one key sends one write; settings that it does not mention are left alone.
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 1);
  EXPECT_EQ(ShownTag(c.outlet), c.tag);
  const QString path = QFile::decodeName((files.root() / "saved.txt").c_str());
  RunWithPanel("actionSaveSetup", path);
  const SetupDocumentRead saved = ReadSetupDocument(path);
  ASSERT_TRUE(saved.presets);
  // Stops at a missing key with a readable failure, where at() would throw.
  ASSERT_EQ(saved.presets->count(c.key), 1u);
  EXPECT_EQ(saved.presets->at(c.key), c.tag);
}

INSTANTIATE_TEST_SUITE_P(Keys, DocumentKey, testing::ValuesIn(kKeys), [](const auto& info) {
  // Test names may not contain hyphens: "Qivo-VideoInFormat" becomes "QivoVideoInFormat".
  std::string name = info.param.key;
  std::erase(name, '-');
  return name;
});

// A document refreshes every pane, also when it applies nothing.
TEST_F(SetupDocumentTest, ADocumentRefreshesTheWindow) {
  ConnectQivo();
  // Text typed but not sent. The document holds a key of the other model and so writes nothing,
  // yet the field must go back to the name read from the converter.
  Find<QLineEdit>("m_moduleIDTextField")->setText("Typed");
  Open(Dict(Entry("KEMB-VideoOutFormat", "<integer>3</integer>")));
  EXPECT_EQ(Text("m_moduleIDTextField"), "Studio A");
}

// A write the converter does not take stops the document at that setting,
// which the status line names; the pane shows what the converter holds. A
// value skipped before it, which no choice carries, does not hide it.
struct StoppedDocumentCase {
  const char* name;
  const char* format; // the document's first value, for the first row
  sim::Bytes held;    // what the converter holds afterwards
  int bitDepth;       // the bit depth shown afterwards
  const char* failed; // the key of the setting it did not take
};

void PrintTo(const StoppedDocumentCase& c, std::ostream* os) {
  *os << c.name;
}

class StoppedDocument : public SetupDocumentTest,
                        public testing::WithParamInterface<StoppedDocumentCase> {};

TEST_P(StoppedDocument, StopsAtTheFirstSettingTheConverterDoesNotTakeAndSaysSo) {
  const StoppedDocumentCase& c = GetParam();
  ConnectQivo({0, 0, 0, 0});
  converter->Converter().With([](sim::Converter& device) {
    // The converter takes one write and refuses those after it. Set after connecting, so the first
    // write counted is the document's own.
    device.SetFault(kConfigWrite, sim::AfterFirst(sim::Refused()));
  });
  Open(Dict(Entry(kFormat, std::string("<integer>") + c.format + "</integer>") +
            Entry("Qivo-VideoInBitDepth", "<integer>3</integer>") +
            Entry("Qivo-VideoInColor", "<integer>1</integer>")));
  // One write taken and one refused, with no retry and nothing sent after it. In the first row the
  // colour value is therefore not sent at all.
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 2);
  EXPECT_EQ(ConfigBytes(*converter), c.held);
  EXPECT_EQ(ShownTag("m_QivoVideoInBitDepthMatrix"), c.bitDepth);
  EXPECT_EQ(ShownTag("m_QivoVideoInColorMatrix"), 0);
  // The message about stopping is the one left on the line, also in the row where a value was
  // skipped earlier.
  EXPECT_EQ(Status(), QStringLiteral("Applying the setup document stopped: setting %1 failed: "
                                     "(Unknown error code)")
                          .arg(c.failed));
}

// In the first row format 2 is taken (0x02) and the bit depth refused. In the second, format 9 has
// no choice and costs no write, so the one accepted write is bit depth 3 (0x30) and the colour is
// what fails.
INSTANTIATE_TEST_SUITE_P(
    Documents, StoppedDocument,
    testing::Values(
        StoppedDocumentCase{"AtItsSecondValue", "2", {0x02, 0, 0, 0}, 0, "Qivo-VideoInBitDepth"},
        StoppedDocumentCase{"AfterASkippedValue", "9", {0x30, 0, 0, 0}, 3, "Qivo-VideoInColor"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupDocumentTest, RevertStopsAtTheFirstSettingTheConverterDoesNotTake) {
  ConnectQivo({0xFF, 0xFF, 0xFF, 0xFF});
  converter->Converter().With([](sim::Converter& device) {
    // Here the converter does not answer, where the document test has it refuse; both end the run
    // at that setting with the same error text.
    device.SetFault(kConfigWrite, sim::AfterFirst(sim::Silent()));
  });
  Find<QAction>("actionRevertSetup")->trigger();
  // Revert would send 13 writes. The first clears the format, the second gets no answer, so the
  // bit depth still shows 3 from the 0xFF bytes.
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 2);
  EXPECT_EQ(ShownTag("m_QivoVideoInFormatMatrix"), 0);
  EXPECT_EQ(ShownTag("m_QivoVideoInBitDepthMatrix"), 3);
  EXPECT_EQ(Status(), "Revert stopped: setting Qivo-VideoInBitDepth failed: (Unknown error code)");
}

TEST(SetupDocumentFile, AMissingFileCannotBeRead) {
  const SetupDocumentRead read = ReadSetupDocument("/nonexistent/setup.txt");
  EXPECT_FALSE(read.presets);
  // Only the text up to the bracket is compared, because the reason that follows comes from the
  // system.
  EXPECT_TRUE(read.failure.startsWith("Setup not applied: setup.txt could not be read ("))
      << read.failure.toStdString();
}

TEST(SetupDocumentFile, ADeviceIsNoDocument) {
  // Reading this device never reaches an end, so it must be turned down without waiting for one.
  // The message names the last part of the path, "zero".
  const SetupDocumentRead read = ReadSetupDocument("/dev/zero");
  EXPECT_FALSE(read.presets);
  EXPECT_EQ(read.failure, "Setup not applied: zero is not a setup document");
}

TEST(SetupDocumentFile, AFailedSaveSaysSoAndLeavesNoFile) {
  // The folder does not exist, so no file can be created in it; the returned text is the sole
  // report of the failure, and an empty one would mean success.
  const QString failure = WriteSetupDocument("/nonexistent/folder/setup.txt", {{kFormat, 1}});
  EXPECT_TRUE(failure.startsWith("Setup not saved: setup.txt (")) << failure.toStdString();
  EXPECT_FALSE(QFile::exists("/nonexistent/folder/setup.txt"));
}

} // namespace
} // namespace windowtest
