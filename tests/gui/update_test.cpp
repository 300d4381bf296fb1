#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "DeviceNotifier.h"
#include "fault_builders.h"
#include "temp_tree.h"
#include "window_fixture.h"

namespace windowtest {
namespace {

using fixtures::Release;

constexpr uint8_t kCncAppImage = sim::cmd::kCncAppImage;
constexpr uint8_t kFpgaImage = sim::cmd::kFpgaImage;
constexpr uint8_t kLutImage = sim::cmd::kLutImage;

// A file that cannot be opened gives empty bytes and no error, so a wrong name shows up only where
// the bytes are compared.
sim::Bytes FileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return sim::Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::filesystem::path Image(const char* name) {
  return std::filesystem::path(kResources.toStdString()) / "fw" / name;
}

// The images of the catalogue's newest QIVO-3G release, by command.
const std::vector<std::pair<uint8_t, const char*>> kRelease11Images = {
    {kCncAppImage, "qivo-3g-cncapp-1.5-test.bin"},
    {kFpgaImage, "qivo-3g-fpga-2.1-test.bin"},
    {kLutImage, "qivo-3g-lut-1.1-test.bin"},
};

// The converter runs what it is sent, from the window tests' resources.
void RunWhatIsSent(sim::Converter& device) {
  fixtures::RunWhatIsSent(device, kResources.toStdString());
}

// The whole line has to match. A line that merely contains the text does not count.
bool Has(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

int CountOf(const std::vector<std::string>& log, const std::string& line) {
  return static_cast<int>(std::count(log.begin(), log.end(), line));
}

// The update texts the pane showed, in order.
std::vector<std::string> UpdateTexts(const std::vector<std::string>& log) {
  const std::string prefix = "Update status: ";
  std::vector<std::string> texts;
  for (const std::string& line : log) {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test. "Update status: Update complete" yields "Update complete".
    if (line.rfind(prefix, 0) == 0) {
      texts.push_back(line.substr(prefix.size()));
    }
  }
  return texts;
}

class UpdateTest : public WindowTest {
protected:
  void SetUp() override {
    // A short absence keeps most runs quick. Tests that need reconnection attempts to fail first
    // set a longer one before they connect.
    converter->ReappearAfterReset(20ms);
    converter->Converter().With(RunWhatIsSent);
  }

  // Connects to the converter holding `release`, and whatever `identity`
  // gives it; an out-of-date warning is put away.
  void ConnectHolding(
      const Release& release, RunMode mode = kRunModeUser, const QString& resources = kResources,
      std::chrono::milliseconds reconnectDelay = 150ms,
      const std::function<void(sim::Converter&)>& identity = [](sim::Converter&) {}) {
    converter->Converter().With([&](sim::Converter& device) {
      fixtures::GiveQivoRelease(device, release);
      device.state.configBlocks[sim::BlockKey(0, 0)] = {0x01, 0x02, 0x03, 0x04};
      identity(device);
    });
    Start(mode, resources, reconnectDelay);
    ConnectChosen();
    ASSERT_EQ(Text("m_connectButton"), "Disconnect");
    DismissWarning();
    converter->Converter().With([](sim::Converter& device) {
      device.ClearFrames();
      device.ClearImages();
    });
  }

  // The connection has ended, so its warning, if any, is up.
  void DismissWarning() {
    // With no sheet open the loop does nothing and the wait below ends at once, so this can be
    // called after any connection.
    for (QMessageBox* sheet : OpenSheets()) {
      sheet->buttons().value(0)->click();
    }
    ASSERT_TRUE(WaitUntil([this] { return OpenSheets().empty(); }));
  }

  // Presses Update, answers the sheets with `answers` and waits for the end
  // of the chain and of every answer; the log of the whole run.
  std::vector<std::string> RunUpdate(const std::vector<QString>& answers) {
    return LogLinesOf([&] {
      // The answers must be in place before the click, since the press itself brings up the first
      // sheet.
      SheetAnswers sheets(*controller, answers);
      Click("m_releaseUpdateButton");
      EXPECT_TRUE(WaitUntil([&] { return !controller->isUpdating() && sheets.Done(); }, 30s))
          << "answered " << sheets.Titles().size() << " of " << answers.size();
      // The condition is never true, so this waits the full 400 ms. Log lines and sheets that
      // arrive just after the end are then still noticed, such as a success sheet shown a second
      // time.
      WaitUntil([] { return false; }, 400ms);
      // The sheets object ends with this lambda, so what it saw is copied to the fixture here.
      // Each run replaces the titles and messages of the one before.
      titles = sheets.Titles();
      messages = sheets.Messages();
    });
  }

  // Presses Update where it must not start: a sheet that comes anyway is
  // cancelled. The log of the press; `titles` are the sheets that came.
  std::vector<std::string> PressRefusedUpdate() {
    return LogLinesOf([&] {
      SheetAnswers sheets(*controller, {"Cancel"});
      Click("m_releaseUpdateButton");
      EXPECT_TRUE(WaitUntil([&] { return !controller->isUpdating(); }));
      titles = sheets.Titles();
    });
  }

  // The images the converter received, in order: command and bytes.
  std::vector<std::pair<uint8_t, sim::Bytes>> Images() {
    return converter->Converter().With([](sim::Converter& device) {
      std::vector<std::pair<uint8_t, sim::Bytes>> images;
      for (const sim::ImageRecord& image : device.Images()) {
        images.emplace_back(image.command, image.bytes);
      }
      return images;
    });
  }

  std::vector<std::pair<uint8_t, sim::Bytes>>
  ImagesOf(const std::vector<std::pair<uint8_t, const char*>>& files) {
    // Builds the expected list from disk in the form Images() returns, so that one comparison
    // covers commands, contents and order.
    std::vector<std::pair<uint8_t, sim::Bytes>> images;
    for (const auto& [command, file] : files) {
      images.emplace_back(command, FileBytes(Image(file)));
    }
    return images;
  }

  // A copy of the fixture resources that a test may change.
  QString CopyOfResources(TempTree& tree) {
    std::filesystem::copy(kResources.toStdString(), tree.root(),
                          std::filesystem::copy_options::recursive);
    return QFile::decodeName(tree.root().c_str());
  }

  // The copy's QIVO-3G catalogue with `old` put as `replacement`.
  void EditCatalogue(TempTree& tree, const std::string& old, const std::string& replacement) {
    EditResource(tree, "types/qivo-3g/assembly.xml", old, replacement);
  }
  void EditDefinition(TempTree& tree, const std::string& old, const std::string& replacement) {
    EditResource(tree, "modules/qivo-3g-test.xml", old, replacement);
  }
  void EditResource(TempTree& tree, const std::filesystem::path& relative, const std::string& old,
                    const std::string& replacement) {
    std::ifstream file(tree.root() / relative);
    std::string text(std::istreambuf_iterator<char>(file), {});
    const auto at = text.find(old);
    ASSERT_NE(at, std::string::npos) << old;
    text.replace(at, old.size(), replacement);
    tree.write(relative, text);
  }

  // The second converter on the bus, named "Stage C", holding the older
  // release; with `serial` as its serial number.
  static void GiveOther(sim::Converter& device, const std::string& serial = "SER00099") {
    fixtures::GiveQivoRelease(device, fixtures::kQivoRelease10);
    device.state.moduleName = sim::MakeField<sim::kModuleNameWidth>("Stage C");
    device.state.serial = sim::MakeField<sim::kSerialWidth>(serial);
  }

  // The updated converter plugged in at `usb` instead, with another one
  // before it on the bus, as the test's own; the window started, the
  // updated converter chosen.
  std::unique_ptr<rig::PluggedConverter> PlugTwo(
      const rig::UsbDevice& usb, const rig::UsbDevice& otherUsb,
      const std::function<void(sim::Converter&)>& identity = [](sim::Converter&) {},
      rig::Delivery delivery = rig::Delivery::Whole()) {
    converter.reset();
    converter = std::make_unique<rig::PluggedConverter>(bed, usb, delivery);
    converter->ReappearAfterReset(20ms);
    converter->Converter().With([&](sim::Converter& device) {
      RunWhatIsSent(device);
      fixtures::GiveQivoRelease(device, fixtures::kQivoRelease10);
      identity(device);
    });
    auto other = std::make_unique<rig::PluggedConverter>(bed, otherUsb);
    other->Converter().With([&](sim::Converter& device) {
      GiveOther(device);
      identity(device);
    });
    Start(kRunModeUser, kResources, 100ms);
    EXPECT_EQ(PortItems(), (std::vector<QString>{"Port:0 (Stage C)", "Port:1 (Studio A)"}));
    ChoosePort(1);
    return other;
  }

  // As PlugTwo, connected to the updated converter.
  std::unique_ptr<rig::PluggedConverter> TwoOnTheBus(
      const rig::UsbDevice& usb, const rig::UsbDevice& otherUsb,
      const std::function<void(sim::Converter&)>& identity = [](sim::Converter&) {}) {
    auto other = PlugTwo(usb, otherUsb, identity);
    ConnectChosen();
    EXPECT_EQ(Text("m_moduleNameTextField"), "Studio A");
    DismissWarning();
    ForgetTraffic({converter.get(), other.get()});
    return other;
  }

  // Update, pressed for a converter in its safe-boot loader whose model the
  // window does not know, writes nothing to any of `converters` and says why.
  void ExpectModelUnknown(const std::vector<rig::PluggedConverter*>& converters) {
    ForgetTraffic(converters);
    PressRefusedUpdate();
    EXPECT_TRUE(titles.empty());
    EXPECT_EQ(Text("m_releaseStatusTextField"),
              "Update not started: the converter runs its safe-boot loader and its model is not "
              "known");
    for (rig::PluggedConverter* each : converters) {
      EXPECT_EQ(WritesTo(*each), 0);
    }
    EXPECT_TRUE(Images().empty());
  }

  static void ForgetTraffic(const std::vector<rig::PluggedConverter*>& converters) {
    for (rig::PluggedConverter* each : converters) {
      each->Converter().With([](sim::Converter& device) {
        device.ClearFrames();
        device.ClearImages();
      });
    }
  }

  // The converter runs its safe-boot loader, holding the application
  // `cncApp`; restarted, it runs the application it was sent.
  static void RunSafeBoot(sim::Converter& device, const sim::Version& cncApp) {
    device.state.runningProgram = sim::kSafeBootRunning;
    device.state.cncApp = cncApp;
    const std::function<void()> reappear = device.onReset;
    device.onReset = [&device, reappear] {
      device.state.runningProgram = sim::kCncAppRunning;
      reappear();
    };
  }

  // Chooses the converter listed at `position`, as the user does.
  void ChoosePort(int position) {
    auto* list = Find<QComboBox>("m_modulePopup");
    list->setCurrentIndex(position);
    controller->SelectModule(list);
  }

  // Every request that changes what a converter holds.
  static int WritesTo(rig::PluggedConverter& device) {
    int writes = 0;
    for (uint8_t command :
         {kCncAppImage, kFpgaImage, kLutImage, sim::cmd::kSafeBootImage, sim::cmd::kDataPacket,
          sim::cmd::kWriteModuleType, sim::cmd::kWriteRelease, sim::cmd::kWriteModuleInfo,
          sim::cmd::kWriteConfigData, sim::cmd::kWriteModuleName}) {
      writes += FramesOf(device, command);
    }
    return writes;
  }

  QString ChosenPort() const { return Find<QComboBox>("m_modulePopup")->currentText(); }

  // Chooses the converter listed with `name`, as the user does.
  void ChooseNamed(const QString& name) {
    const std::vector<QString> items = PortItems();
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const QString& item) { return item.contains(name); });
    ASSERT_NE(found, items.end()) << name.toStdString();
    ChoosePort(static_cast<int>(found - items.begin()));
  }

  // `act` runs on the converter's restart, before it leaves or stays as it
  // would.
  static void OnReset(rig::PluggedConverter& device, std::function<void()> act) {
    device.Converter().With([&](sim::Converter& d) {
      const std::function<void()> before = d.onReset;
      d.onReset = [act, before] {
        act();
        if (before) {
          before();
        }
      };
    });
  }

  // A converter plugged in at `usb` showing `serial`, running what it is
  // sent, and holding the older release but for what `holding` gives it.
  std::unique_ptr<rig::PluggedConverter> PlugShowing(
      const rig::UsbDevice& usb, const std::string& serial, const char* name,
      const std::function<void(sim::Converter&)>& holding = [](sim::Converter&) {}) {
    return std::make_unique<rig::PluggedConverter>(bed, usb, [&](sim::Converter& device) {
      GiveOther(device, serial);
      device.state.moduleName = sim::MakeField<sim::kModuleNameWidth>(name);
      RunWhatIsSent(device);
      holding(device);
    });
  }

  // Held by pointer so that a test can unplug this converter and plug in one with another name or
  // delivery.
  std::unique_ptr<rig::PluggedConverter> converter = std::make_unique<rig::PluggedConverter>(bed);
  std::vector<QString> titles;
  std::vector<QString> messages;
};

const QString kConfirm = "Are you sure you want to update Converter firmware?";
const QString kUpToDate = "Your converter appears to be up to date. Update anyway?";
const QString kSucceeded = "Your firmware update succeeded.";
const QString kStopped = "Your firmware update did not complete.";
const QString kReboot = "Your firmware was updated. You must reboot your module now to continue.";

TEST_F(UpdateTest, AnUpToDateConverterIsAskedAndCancelQueuesNothing) {
  ConnectHolding(fixtures::kQivoRelease11);
  const std::vector<std::string> log = RunUpdate({"Cancel"});
  EXPECT_EQ(titles, std::vector<QString>{kUpToDate});
  EXPECT_FALSE(Has(log, "UpdateCNCAppTask Start"));
  // The records were cleared after connecting, so an empty list means that cancelling came before
  // a single frame was sent.
  EXPECT_TRUE(converter->Converter().With([](sim::Converter& d) { return d.Frames().empty(); }));
}

TEST_F(UpdateTest, ForceUpdateWritesEveryComponent) {
  ConnectHolding(fixtures::kQivoRelease11);
  // Nothing differs from the release, so an ordinary count would be 0; forcing is what makes all
  // three images go out.
  const std::vector<std::string> log = RunUpdate({"Force Update", "OK"});
  EXPECT_EQ(titles, (std::vector<QString>{kUpToDate, kSucceeded}));
  EXPECT_EQ(Images(), ImagesOf(kRelease11Images));
  EXPECT_EQ(Text("m_releaseStatusTextField"), "Update complete");
  EXPECT_EQ(Text("m_releaseInstalledTextField"), "1.1");
  EXPECT_TRUE(OpenSheets().empty()) << "the success sheet comes once";
  // Nothing of the run is left: the next press counts the converter as it is.
  RunUpdate({"Cancel"});
  EXPECT_EQ(titles, std::vector<QString>{kUpToDate});
}

TEST_F(UpdateTest, EqualVersionsButAnotherReleaseTextAsksAndForcesAFullUpdate) {
  // Every version of the newest release, but the release number of the
  // older one: nothing differs, and yet the installed release reads other.
  Release mixed = fixtures::kQivoRelease11;
  // Release 1.0 together with the component versions of 1.1 matches no catalogue entry, which is
  // why the installed release reads "Unknown" below.
  mixed.release = {1, 0};
  ConnectHolding(mixed);
  ASSERT_EQ(Text("m_releaseInstalledTextField"), "Unknown");
  RunUpdate({"OK", "OK"});
  // The plain confirmation comes up and not the up-to-date sheet, although no component version
  // differs.
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
  EXPECT_EQ(Images(), ImagesOf(kRelease11Images));
}

TEST_F(UpdateTest, AFullUpdateRestartsAndFindsTheConverterUnderItsNewName) {
  converter->ReappearAfterReset(900ms);
  ConnectHolding(fixtures::kQivoRelease10, kRunModeUser, kResources, 400ms);
  const std::string before = converter->Node();
  const std::vector<std::string> log = RunUpdate({"OK", "OK"});
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
  EXPECT_NE(converter->Node(), before);
  // Away for 900 ms, it misses the first attempt at least; how many more
  // depends on how busy the machine is.
  EXPECT_GE(CountOf(log, "Not connected"), 1);
  EXPECT_EQ(CountOf(log, "Connecting"), CountOf(log, "Not connected") + 1);
  EXPECT_EQ(CountOf(log, "Connected - Good"), 1);
  EXPECT_TRUE(Has(log, "Result = 0"));
  EXPECT_TRUE(Has(log, "Engine OK"));
  EXPECT_TRUE(Has(log, "ReconnectTask End - result=0"));
  const std::vector<std::string> texts = UpdateTexts(log);
  const std::vector<std::string> expected = {"Updating component 1 of 3 ...",
                                             "Component 1 of 3 succeeded!!",
                                             "Rebooting the module...",
                                             "Reconnected to the module.",
                                             "Configuring the module...",
                                             "Module configure succeeded",
                                             "Updating component 2 of 3 ...",
                                             "Component 2 of 3 update succeeded",
                                             "Updating component 3 of 3 ...",
                                             "Component 3 of 3 update succeeded",
                                             "Update complete"};
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(Images(), ImagesOf(kRelease11Images));
  EXPECT_EQ(Text("m_releaseInstalledTextField"), "1.1");
  EXPECT_EQ(Text("m_connectButton"), "Disconnect");
  EXPECT_EQ(Status(), "Connected to the module.");
  converter->Converter().With([](sim::Converter& device) {
    EXPECT_EQ(device.state.release, (sim::Version{1, 1}));
    EXPECT_EQ(device.state.resetCount, 1);
    EXPECT_TRUE(device.Violations().empty());
  });
}

// Answers as a USB serial bridge hands them over: byte by byte at the line's
// pace, or in pieces cut anywhere.
class UpdateOverARealLine
    : public UpdateTest,
      public testing::WithParamInterface<std::pair<const char*, rig::Delivery>> {};

TEST_P(UpdateOverARealLine, WritesEveryComponentAndFindsTheConverterUnderItsNewName) {
  // The first converter is released before the next is built. Assigning directly would build the
  // new one while the old was still plugged into the same bed.
  converter.reset();
  converter = std::make_unique<rig::PluggedConverter>(bed, rig::UsbDevice{}, GetParam().second);
  // What SetUp arranged belonged to the converter that was just removed, so the replacement needs
  // the same settings again.
  converter->ReappearAfterReset(20ms);
  converter->Converter().With(RunWhatIsSent);
  ConnectHolding(fixtures::kQivoRelease10, kRunModeUser, kResources, 300ms);
  const std::string before = converter->Node();
  RunUpdate({"OK", "OK"});
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
  EXPECT_NE(converter->Node(), before);
  EXPECT_EQ(Images(), ImagesOf(kRelease11Images));
  EXPECT_EQ(Text("m_releaseInstalledTextField"), "1.1");
  converter->Converter().With(
      [](sim::Converter& device) { EXPECT_TRUE(device.Violations().empty()); });
}

// The first half of each pair becomes the end of the test's name, so it has to be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Deliveries, UpdateOverARealLine,
                         testing::Values(std::make_pair("AtLineRate", rig::Delivery::AtLineRate()),
                                         std::make_pair("InRandomPieces",
                                                        rig::Delivery::InRandomPieces(1))),
                         [](const auto& info) { return std::string(info.param.first); });

TEST_F(UpdateTest, AnEqualApplicationIsNotWrittenAndTheRestartIsSkipped) {
  // With the application already at the newest version only the FPGA and its table count, which
  // makes the total 2 in the texts below.
  Release older = fixtures::kQivoRelease10;
  older.cncApp = fixtures::kQivoRelease11.cncApp;
  ConnectHolding(older);
  const std::vector<std::string> log = RunUpdate({"OK", "OK"});
  // The result -17 marks an application that was not written. No restart is needed then, so the
  // reconnection step is aborted and configuring is the first thing the pane reports.
  EXPECT_TRUE(Has(log, "UpdateCNCAppTask Ended - result=-17"));
  EXPECT_TRUE(Has(log, "ReconnectTask Aborted"));
  const std::vector<std::string> texts = UpdateTexts(log);
  EXPECT_EQ(texts.front(), "Configuring the module...");
  EXPECT_TRUE(std::find(texts.begin(), texts.end(), "Updating component 1 of 2 ...") !=
              texts.end());
  EXPECT_EQ(Images(), ImagesOf({kRelease11Images[1], kRelease11Images[2]}));
}

TEST_F(UpdateTest, AConverterThatNeverComesBackStopsTheUpdate) {
  converter->LeaveOnReset();
  ConnectHolding(fixtures::kQivoRelease10, kRunModeUser, kResources, 100ms);
  const std::vector<std::string> log = RunUpdate({"OK", "OK"});
  EXPECT_EQ(CountOf(log, "Connecting"), 15);
  EXPECT_EQ(CountOf(log, "Not connected"), 15);
  EXPECT_TRUE(Has(log, "Update status: Module reboot FAILED!!"));
  EXPECT_TRUE(Has(log, "UpdateFPGATask Aborted"));
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_TRUE(messages[1].contains("did not come back")) << messages[1].toStdString();
  EXPECT_TRUE(messages[1].contains("Connect to the converter again")) << messages[1].toStdString();
  EXPECT_EQ(Text("m_connectButton"), "Connect");
  // The converter left while the update ran: once it has ended the ports
  // are looked up again, and the list offers nothing that is gone.
  AwaitIdle();
  EXPECT_TRUE(PortItems().empty());
  EXPECT_FALSE(Find("m_modulePopup")->isEnabled());
  EXPECT_EQ(Status(), "No TARVO Converter Devices found");
  EXPECT_TRUE(Find("m_discoverButton")->isEnabled());
  EXPECT_FALSE(controller->isBusy());
}

TEST_F(UpdateTest, AConverterToRestartByHandCanBeCancelled) {
  // A refused restart ends in -24 and brings up the sheet that asks for a reboot by hand. An error
  // status in reply stops the update with -11 instead and shows no such sheet.
  converter->Converter().With(
      [](sim::Converter& device) { device.SetFault(sim::cmd::kReset, sim::Refused()); });
  ConnectHolding(fixtures::kQivoRelease10);
  const std::vector<std::string> log = RunUpdate({"OK", "Cancel", "OK"});
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kReboot, kStopped}));
  EXPECT_TRUE(Has(log, "Result = -24"));
  EXPECT_TRUE(Has(log, "Update status: Module reconnect FAILED!!"));
  EXPECT_FALSE(Has(log, "Update status: Reconnecting to the module..."));
  // Cancelling the reboot sheet ends the chain before the first connection attempt, so not even
  // the protocol version is read.
  EXPECT_EQ(CountOf(log, "Connecting"), 0);
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kReadProtocolVersion), 0);
}

TEST_F(UpdateTest, AConverterRestartedByHandIsReconnected) {
  converter->Converter().With(
      [](sim::Converter& device) { device.SetFault(sim::cmd::kReset, sim::Refused()); });
  ConnectHolding(fixtures::kQivoRelease10);
  // The second OK answers the reboot sheet and lets the chain go on to its normal end, with all
  // three images written.
  const std::vector<std::string> log = RunUpdate({"OK", "OK", "OK"});
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kReboot, kSucceeded}));
  EXPECT_TRUE(Has(log, "Update status: Reconnecting to the module..."));
  EXPECT_TRUE(Has(log, "Update status: Reconnected to the module."));
  EXPECT_EQ(Images(), ImagesOf(kRelease11Images));
}

TEST_F(UpdateTest, AFailedRestartStopsTheUpdateAndFreesTheConverter) {
  converter->Converter().With(
      [](sim::Converter& device) { device.SetFault(sim::cmd::kReset, sim::WithStatus(0x01)); });
  ConnectHolding(fixtures::kQivoRelease10);
  const std::vector<std::string> log = RunUpdate({"OK", "OK"});
  EXPECT_TRUE(Has(log, "Update status: Module update FAILED!"));
  EXPECT_TRUE(Has(log, "ReconnectTask End - result=-11"));
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_FALSE(controller->isBusy());
  EXPECT_EQ(Text("m_connectButton"), "Connect");
  // Connecting once more shows that the failed update no longer holds the port.
  ConnectChosen();
  EXPECT_EQ(Text("m_connectButton"), "Disconnect");
}

// Image files that are no image: their component fails before anything is
// sent for it.
struct BadImageCase {
  const char* name;
  // Gets the path of an image in a copy of the resources and damages that file only; the catalogue
  // goes on naming it.
  std::function<void(const std::filesystem::path&)> spoil;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of BadImageCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const BadImageCase& c, std::ostream* os) {
  *os << c.name;
}

const BadImageCase kBadImages[] = {
    {"Missing", [](const std::filesystem::path& file) { std::filesystem::remove(file); }},
    {"Empty", [](const std::filesystem::path& file) { std::ofstream(file, std::ios::trunc); }},
    {"Folder",
     [](const std::filesystem::path& file) {
       // The file has to go first, since a directory cannot be created under a name that a regular
       // file holds.
       std::filesystem::remove(file);
       std::filesystem::create_directory(file);
     }},
    {"TooLargeForTheApplication",
     [](const std::filesystem::path& file) {
       // A regular file with bytes in it, unlike the other cases. Its 65536 bytes are one more
       // than an unsigned 16-bit value can express.
       std::ofstream(file, std::ios::trunc) << std::string(65536, 'x');
     }},
};

class BadImage : public UpdateTest, public testing::WithParamInterface<BadImageCase> {};

TEST_P(BadImage, FailsItsComponentWithNothingSent) {
  TempTree tree;
  const QString resources = CopyOfResources(tree);
  GetParam().spoil(tree.root() / "fw/qivo-3g-cncapp-1.5-test.bin");
  ConnectHolding(fixtures::kQivoRelease10, kRunModeUser, resources);
  const std::vector<std::string> log = RunUpdate({"OK", "OK"});
  EXPECT_TRUE(Has(log, "Update status: Component 1 of 3 FAILED!"));
  EXPECT_EQ(FramesOf(*converter, kCncAppImage), 0);
  // The FPGA and table images are intact here and still not sent: a failed application image ends
  // the chain.
  EXPECT_TRUE(Images().empty());
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  // Either text passes, since the cases are spoiled in different ways and need not fail at the
  // same point.
  EXPECT_TRUE(messages[1].contains("qivo-3g-cncapp-1.5-test.bin") ||
              messages[1].contains("error -11"))
      << messages[1].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, BadImage, testing::ValuesIn(kBadImages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateTest, AFailedConfigurationStillWritesTheImages) {
  converter->Converter().With(
      [](sim::Converter& device) { device.SetFault(sim::cmd::kWriteModuleType, sim::Refused()); });
  ConnectHolding(fixtures::kQivoRelease10);
  const std::vector<std::string> log = RunUpdate({"OK", "OK"});
  EXPECT_TRUE(Has(log, "Update status: Module configure FAILED!"));
  // A refused configuration does not end the chain, unlike a failed application image. The closing
  // sheet nevertheless reports the update as incomplete.
  EXPECT_EQ(Images(), ImagesOf(kRelease11Images));
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_TRUE(messages[1].contains("module configuration failed")) << messages[1].toStdString();
}

TEST_F(UpdateTest, AnUnreadableDefinitionStopsTheUpdateBeforeConfiguring) {
  TempTree tree;
  const QString resources = CopyOfResources(tree);
  // The newest release names a definition that is not there.
  const std::string newest = "<Release version=\"1.1\"/>\n      <ModuleType filename=\"";
  // The search text starts at the line of release 1.1, so that an older release naming the same
  // module file is not the one edited. Its line break and spaces have to match the catalogue
  // exactly.
  EditCatalogue(tree, newest + "modules/qivo-3g-test.xml", newest + "modules/missing.xml");
  Release mixed = fixtures::kQivoRelease10;
  // An equal application means nothing is written and no restart happens before the configuration,
  // so the unreadable definition is the first obstacle the chain meets.
  mixed.cncApp = fixtures::kQivoRelease11.cncApp;
  ConnectHolding(mixed, kRunModeUser, resources);
  const std::vector<std::string> log = RunUpdate({"OK", "OK"});
  EXPECT_TRUE(Has(log, "Update status: Module configure FAILED!"));
  // The failure comes while the definition is being read, before any configuration is sent to the
  // converter.
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kWriteModuleType), 0);
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kWriteModuleInfo), 0);
  EXPECT_TRUE(Images().empty());
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_TRUE(messages[1].contains("definition")) << messages[1].toStdString();
}

TEST_F(UpdateTest, ATableTheCatalogueLacksFailsWithNothingSent) {
  TempTree tree;
  const QString resources = CopyOfResources(tree);
  EditCatalogue(
      tree, "<LookupTable id=\"0\" version=\"1.1\" filename=\"fw/qivo-3g-lut-1.1-test.bin\"/>", "");
  Release current = fixtures::kQivoRelease11;
  // Application and FPGA are current, so the table is the only component counted. It is announced
  // as 1 of 1 although the edited catalogue no longer has a file for it.
  current.lookupTable = sim::Version{1, 0};
  ConnectHolding(current, kRunModeUser, resources);
  const std::vector<std::string> log = RunUpdate({"OK", "OK"});
  EXPECT_TRUE(Has(log, "Update status: Updating component 1 of 1 ..."));
  EXPECT_TRUE(Has(log, "Update status: Component 1 of 1 update FAILED!"));
  EXPECT_EQ(FramesOf(*converter, kLutImage), 0);
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
}

// A KEMB with an older application and FPGA image, whose update by this
// window stopped in the middle of the application, comes back in its
// safe-boot loader: the engine keeps the KEMB's definition (one FPGA, no
// table) and the versions it read. A converter that shows another loader
// version there is another one, of a model the window does not know.
struct LoaderCase {
  const char* name;
  std::optional<sim::Version> loaderBack; // none: the loader it had
  bool updated;
};

void PrintTo(const LoaderCase& c, std::ostream* os) {
  *os << c.name;
}

class SafeBootLoader : public UpdateTest, public testing::WithParamInterface<LoaderCase> {};

TEST_P(SafeBootLoader, CountsAndIsUpdatedOnlyWhenItIsTheUpdatedConverters) {
  converter->Converter().With([](sim::Converter& device) {
    fixtures::GiveCurrentKemb(device);
    device.state.cncApp = {3, 1};
    fixtures::GiveKembFpgaVersion(device.state, {4, 6});
    device.SetFault(sim::cmd::kDataPacket, sim::Refused());
  });
  Start();
  ConnectChosen();
  DismissWarning();
  RunUpdate({"OK", "OK"});
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  ConnectChosen();
  converter->Converter().With([](sim::Converter& device) {
    device.ClearFaults();
    RunSafeBoot(device, {3, 1});
    device.state.safeBoot = GetParam().loaderBack.value_or(device.state.safeBoot);
  });
  ConnectChosen();
  ASSERT_EQ(Text("m_moduleTypeTextField"), "Unknown");
  DismissWarning();
  if (!GetParam().updated) {
    ExpectModelUnknown({converter.get()});
    return;
  }
  const std::vector<std::string> log = RunUpdate({"OK", "OK"});
  const std::vector<std::string> texts = UpdateTexts(log);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Updating component 1 of 3 ..."), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Updating component 2 of 3 ..."), texts.end());
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
}

INSTANTIATE_TEST_SUITE_P(Loaders, SafeBootLoader,
                         testing::Values(LoaderCase{"TheUpdatedConverters", std::nullopt, true},
                                         LoaderCase{"AnotherVersion", sim::Version{2, 3}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateTest, TheReconnectionTakesOnlyTheConverterThatRestarted) {
  // Another converter, listed before it once it has come back, at the same
  // place on the bus.
  const auto other = TwoOnTheBus({.name = "usb3"}, {.name = "usb2"});
  ASSERT_EQ(Text("m_moduleSerialTextField"), "SER00042");
  RunUpdate({"OK", "OK"});
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
  EXPECT_EQ(Text("m_moduleSerialTextField"), "SER00042");
  EXPECT_EQ(Images(), ImagesOf(kRelease11Images));
  EXPECT_TRUE(other->Converter().With([](sim::Converter& d) { return d.Images().empty(); }));
  // Both converters are listed, as the reconnection's lookup found them.
  EXPECT_EQ(PortItems().size(), 2u);
  EXPECT_EQ(Find<QComboBox>("m_modulePopup")->currentIndex(), 1);
  EXPECT_EQ(FramesOf(*other, sim::cmd::kWriteModuleType), 0);
}

TEST_F(UpdateTest, NothingElseReachesTheConverterWhileTheUpdateRuns) {
  converter->ReappearAfterReset(1500ms);
  // A run mode in which the setup panes take choices before and after.
  ConnectHolding(fixtures::kQivoRelease10, kRunModeEditable, kResources, 500ms);
  ASSERT_TRUE(Find("qivoVideoInFormat0")->isEnabled());
  SheetAnswers sheets(*controller, {"OK", "OK"});
  Click("m_releaseUpdateButton");
  ASSERT_TRUE(WaitUntil([&] {
    return converter->Converter().With([](sim::Converter& d) { return d.state.resetCount == 1; });
  }));
  EXPECT_TRUE(controller->isUpdating());
  for (const char* control :
       {"m_releaseUpdateButton", "m_moduleIDSetButton", "m_connectButton", "m_discoverButton",
        "qivoVideoInFormat0", "m_peekButton1", "m_peekBrowseButton", "m_LUTBrowseButton",
        "m_firmwareBrowseButton"}) {
    EXPECT_FALSE(Find(control)->isEnabled()) << control;
  }
  for (const char* action :
       {"actionReleaseUpdate", "actionSaveSetup", "actionOpenSetup", "actionRevertSetup"}) {
    EXPECT_FALSE(Find<QAction>(action)->isEnabled()) << action;
  }
  controller->ReleaseUpdate();
  EXPECT_EQ(Text("m_releaseStatusTextField"), "An update is already running");
  controller->qivoSelectVideoInFormat(2);
  controller->renameModule("Other");
  controller->peek(1);
  ASSERT_TRUE(WaitUntil([&] { return !controller->isUpdating() && sheets.Done(); }, 30s));
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kWriteModuleName), 0);
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kReadDeviceImmediate), 0);
  EXPECT_TRUE(Find("m_releaseUpdateButton")->isEnabled());
  EXPECT_TRUE(Find("qivoVideoInFormat0")->isEnabled());
}

TEST_F(UpdateTest, QuittingDuringTheUpdateAsksAndEndsAfterTheStepThatRuns) {
  converter->ReappearAfterReset(20ms);
  ConnectHolding(fixtures::kQivoRelease10, kRunModeUser, kResources, 400ms);
  SheetAnswers sheets(*controller, {"OK", "Keep Updating", "Quit After This Step"});
  Click("m_releaseUpdateButton");
  ASSERT_TRUE(WaitUntil([&] {
    return converter->Converter().With([](sim::Converter& d) { return d.state.resetCount == 1; });
  }));
  controller->mainWindow()->close();
  EXPECT_TRUE(controller->mainWindow()->isVisible());
  EXPECT_TRUE(controller->isUpdating());
  controller->mainWindow()->close();
  ASSERT_TRUE(WaitUntil([&] { return !controller->mainWindow()->isVisible(); }, 30s));
  EXPECT_FALSE(controller->isUpdating());
  EXPECT_EQ(sheets.Titles()[1], "An update of the converter is running.");
  // The restart came before the quit: the module is not configured, the
  // FPGA image and the table are not written, and nothing was cut short.
  EXPECT_EQ(Images(), ImagesOf({kRelease11Images[0]}));
  for (uint8_t command : {sim::cmd::kWriteModuleType, sim::cmd::kWriteRelease,
                          sim::cmd::kWriteModuleInfo, sim::cmd::kWriteConfigData}) {
    EXPECT_EQ(FramesOf(*converter, command), 0) << int(command);
  }
  converter->Converter().With([](sim::Converter& device) {
    for (const sim::ImageRecord& image : device.Images()) {
      EXPECT_TRUE(image.completed);
    }
  });
  controller.reset();
}

// Two converters that cannot be told apart by their serial numbers: the
// restarted one is looked for only where it was, on its old node or at its
// old place on the USB bus, and the other one is written nothing.
struct BlankCase {
  const char* name;
  std::function<void(sim::Converter&)> serial; // of both converters
  bool located;                                // their USB devices say where they are
};

void PrintTo(const BlankCase& c, std::ostream* os) {
  *os << c.name;
}

const BlankCase kBlankCases[] = {
    {"UnsetSerialsAtTheirPlaces", [](sim::Converter& d) { d.state.serial.fill(0xFF); }, true},
    {"EmptySerialsAtTheirPlaces",
     [](sim::Converter& d) { d.state.serial = sim::MakeField<sim::kSerialWidth>(""); }, true},
    {"UnsetSerialsWithoutPlaces", [](sim::Converter& d) { d.state.serial.fill(0xFF); }, false},
    {"EmptySerialsWithoutPlaces",
     [](sim::Converter& d) { d.state.serial = sim::MakeField<sim::kSerialWidth>(""); }, false},
};

class BlankConverters : public UpdateTest, public testing::WithParamInterface<BlankCase> {
protected:
  rig::UsbDevice At(const char* name, const char* port) const {
    rig::UsbDevice usb{.name = name, .devpath = port};
    if (!GetParam().located) {
      usb.busnum.reset();
      usb.devpath.reset();
    }
    return usb;
  }
};

TEST_P(BlankConverters, OnlyTheRestartedOneIsWritten) {
  const auto other = TwoOnTheBus(At("usb3", "3"), At("usb2", "2"), GetParam().serial);
  RunUpdate({"OK", "OK"});
  EXPECT_EQ(WritesTo(*other), 0);
  EXPECT_TRUE(other->Converter().With([](sim::Converter& d) { return d.Images().empty(); }));
  if (GetParam().located) {
    EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
    EXPECT_EQ(Images(), ImagesOf(kRelease11Images));
    // The reconnection looked the ports up: the list shows what it found,
    // the restarted converter chosen.
    EXPECT_EQ(PortItems(), (std::vector<QString>{"Port:0 (Stage C)", "Port:1 (Studio A)"}));
    EXPECT_EQ(ChosenPort(), "Port:1 (Studio A)");
  } else {
    ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
    EXPECT_TRUE(messages[1].contains("did not come back")) << messages[1].toStdString();
    EXPECT_EQ(Text("m_connectButton"), "Connect");
    // It was looked for on its old node only: the other one was asked
    // nothing at all.
    EXPECT_TRUE(other->Converter().With([](sim::Converter& d) { return d.Frames().empty(); }));
  }
}

INSTANTIATE_TEST_SUITE_P(Serials, BlankConverters, testing::ValuesIn(kBlankCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A converter connected while it runs its safe-boot loader tells no serial
// number; the engine still holds that of the converter connected before.
// The update must not take that other converter for it.
TEST_F(UpdateTest, ASafeBootConverterIsNotTakenForTheOneConnectedBefore) {
  const auto other =
      TwoOnTheBus({.name = "usb3", .devpath = "3"}, {.name = "usb2", .devpath = "2"});
  // An update of this window stops in the middle of its application.
  converter->Converter().With(
      [](sim::Converter& device) { device.SetFault(sim::cmd::kDataPacket, sim::Refused()); });
  RunUpdate({"OK", "OK"});
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  converter->Converter().With([](sim::Converter& device) { device.ClearFaults(); });
  ForgetTraffic({converter.get()});
  // The other converter is connected first, then the updated one, which now
  // runs its safe-boot loader.
  Click("m_connectButton");
  AwaitIdle();
  ChoosePort(0);
  ConnectChosen();
  ASSERT_EQ(Text("m_moduleSerialTextField"), "SER00099");
  DismissWarning();
  Click("m_connectButton");
  AwaitIdle();
  converter->Converter().With([](sim::Converter& device) { RunSafeBoot(device, {1, 4}); });
  ChoosePort(1);
  ConnectChosen();
  ASSERT_EQ(Text("m_moduleTypeTextField"), "Unknown");
  DismissWarning();
  other->Converter().With([](sim::Converter& device) { device.ClearFrames(); });
  RunUpdate({"OK", "OK"});
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
  EXPECT_EQ(WritesTo(*other), 0);
  EXPECT_EQ(Text("m_moduleNameTextField"), "Studio A");
  EXPECT_EQ(Images(), ImagesOf(kRelease11Images));
}

// A blank converter on the bus, whose serial number was never written, is
// not taken for the restarted one, which has one.
TEST_F(UpdateTest, ABlankConverterIsNotTakenForOneWithASerialNumber) {
  const auto other =
      TwoOnTheBus({.name = "usb3", .devpath = "3"}, {.name = "usb2", .devpath = "2"});
  other->Converter().With([](sim::Converter& device) { device.state.serial.fill(0xFF); });
  RunUpdate({"OK", "OK"});
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
  EXPECT_EQ(WritesTo(*other), 0);
  EXPECT_EQ(Text("m_moduleNameTextField"), "Studio A");
}

// After a reconnection that failed, the list shows what its last lookup
// found, and Connect reaches the converter the list shows.
TEST_F(UpdateTest, AfterAFailedReconnectionConnectReachesTheConverterTheListShows) {
  const auto other =
      TwoOnTheBus({.name = "usb3", .devpath = "3"}, {.name = "usb2", .devpath = "2"});
  converter->LeaveOnReset();
  RunUpdate({"OK", "OK"});
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_EQ(WritesTo(*other), 0);
  ASSERT_EQ(PortItems(), std::vector<QString>{"Port:0 (Stage C)"});
  EXPECT_EQ(ChosenPort(), "Port:0 (Stage C)");
  ConnectChosen();
  EXPECT_EQ(Text("m_moduleNameTextField"), "Stage C");
  DismissWarning();
  Click("m_connectButton");
  AwaitIdle();
  // Choosing the listed converter reaches it too.
  ChoosePort(0);
  ConnectChosen();
  EXPECT_EQ(Text("m_moduleNameTextField"), "Stage C");
}

// A converter that restarts in place is found on its old node at once: the
// other converter on the bus is not even asked.
TEST_F(UpdateTest, TheReconnectionTriesTheOldPortFirst) {
  const auto other =
      TwoOnTheBus({.name = "usb3", .devpath = "3"}, {.name = "usb2", .devpath = "2"});
  // Before the restart the other one is asked whether it shows the same
  // serial number; after it, nothing.
  converter->Converter().With([](sim::Converter& device) { device.onReset = nullptr; });
  OnReset(*converter, [&] { ForgetTraffic({other.get()}); });
  RunUpdate({"OK", "OK"});
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
  EXPECT_TRUE(other->Converter().With([](sim::Converter& d) { return d.Frames().empty(); }));
  EXPECT_EQ(ChosenPort(), "Port:1 (Studio A)");
}

TEST_F(UpdateTest, AConverterRestartedByHandThatDoesNotComeBackStopsTheUpdate) {
  converter->Converter().With(
      [](sim::Converter& device) { device.SetFault(sim::cmd::kReset, sim::Refused()); });
  ConnectHolding(fixtures::kQivoRelease10);
  const std::vector<std::string> log = LogLinesOf([&] {
    SheetAnswers sheets(*controller, {"OK", "OK", "OK"});
    // The user unplugs it to restart it, presses OK, and it stays away.
    sheets.BeforeAnswering([&](const QString& title) {
      if (title == kReboot) {
        converter->Unplug();
      }
    });
    Click("m_releaseUpdateButton");
    EXPECT_TRUE(WaitUntil([&] { return !controller->isUpdating() && sheets.Done(); }, 30s));
    titles = sheets.Titles();
  });
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kReboot, kStopped}));
  EXPECT_TRUE(Has(log, "Update status: Module reconnect FAILED!!"));
  EXPECT_TRUE(Has(log, "UpdateFPGATask Aborted"));
  EXPECT_EQ(Images(), ImagesOf({kRelease11Images[0]}));
}

// The engine is claimed while each image streams, so that nothing else can
// reach the converter in the middle of a write.
TEST_F(UpdateTest, EveryImageIsWrittenWithTheEngineClaimed) {
  ConnectHolding(fixtures::kQivoRelease10);
  std::vector<bool> claimed;
  converter->Converter().With([&](sim::Converter& device) {
    device.onFrame = [&](const sim::Bytes& frame) {
      if (frame[0] == kCncAppImage || frame[0] == kFpgaImage || frame[0] == kLutImage) {
        claimed.push_back(controller->isBusy());
      }
    };
  });
  RunUpdate({"OK", "OK"});
  converter->Converter().With([](sim::Converter& device) { device.onFrame = nullptr; });
  EXPECT_EQ(claimed, (std::vector<bool>{true, true, true}));
}

// An FPGA of the catalogue that the converter's definition lacks ends the
// task with its text: nothing is written for it, nor is anything looked up.
TEST_F(UpdateTest, AnFPGAWithoutDefinitionEndsTheTask) {
  TempTree tree;
  const QString resources = CopyOfResources(tree);
  EditCatalogue(tree, R"(<FPGA id="0" version="2.1" filename="fw/qivo-3g-fpga-2.1-test.bin"/>)",
                R"(<FPGA id="1" version="2.1" filename="fw/qivo-3g-fpga-2.1-test.bin"/>)");
  ConnectHolding(fixtures::kQivoRelease10, kRunModeUser, resources);
  RunUpdate({"OK", "OK"});
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_TRUE(messages[1].contains("The definition for FPGA id=1 does not exist"))
      << messages[1].toStdString();
  EXPECT_EQ(Images(), ImagesOf({kRelease11Images[0]}));
}

// A write the converter refuses ends the task, nothing after it is written,
// and the update is told as stopped.
TEST_F(UpdateTest, ARefusedFPGAImageEndsTheTaskBeforeItsTable) {
  converter->Converter().With(
      [](sim::Converter& device) { device.SetFault(kFpgaImage, sim::WithStatus(0xFA)); });
  ConnectHolding(fixtures::kQivoRelease10);
  RunUpdate({"OK", "OK"});
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_EQ(FramesOf(*converter, kLutImage), 0);
}

TEST_F(UpdateTest, ARefusedTableStopsTheUpdate) {
  converter->Converter().With(
      [](sim::Converter& device) { device.SetFault(kLutImage, sim::Refused()); });
  ConnectHolding(fixtures::kQivoRelease10);
  const std::vector<std::string> log = RunUpdate({"OK", "OK"});
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_TRUE(messages[1].contains("Lookup table 0 of FPGA 0")) << messages[1].toStdString();
  EXPECT_EQ(UpdateTexts(log).back(), "Component 3 of 3 update FAILED!");
}

// The table's version is the catalogue's once it is written, also when the
// converter does not say it back: the converter then counts as up to date.
TEST_F(UpdateTest, AWrittenTableTakesTheCataloguesVersion) {
  Release older = fixtures::kQivoRelease11;
  older.lookupTable = sim::Version{1, 0};
  ConnectHolding(older);
  converter->Converter().With([](sim::Converter& device) {
    device.SetFault(sim::cmd::kReadLutRevision, sim::Silent());
    device.onImage = nullptr;
  });
  RunUpdate({"OK", "OK"});
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
  EXPECT_EQ(Text("m_releaseInstalledTextField"), "1.1");
  RunUpdate({"Cancel"});
  EXPECT_EQ(titles, std::vector<QString>{kUpToDate});
}

// Every component is written and taken, but the converter does not run one
// of the images it is sent (its real version is not the one the catalogue
// names): afterwards it does not show the newest release, and the update is
// told as stopped, with what the converter shows.
struct UnrunImageCase {
  const char* name;
  uint8_t command; // the image whose version the converter keeps the old one of
};

void PrintTo(const UnrunImageCase& c, std::ostream* os) {
  *os << c.name;
}

class ImageNotRun : public UpdateTest, public testing::WithParamInterface<UnrunImageCase> {};

TEST_P(ImageNotRun, TellsNoSuccessAndSaysWhatTheConverterShows) {
  ConnectHolding(fixtures::kQivoRelease10);
  converter->Converter().With([command = GetParam().command](sim::Converter& device) {
    const std::function<void(const sim::ImageRecord&)> runs = device.onImage;
    device.onImage = [runs, command](const sim::ImageRecord& image) {
      if (image.command != command) {
        runs(image);
      }
    };
  });
  const std::vector<std::string> log = RunUpdate({"OK", "OK"});
  EXPECT_EQ(Images(), ImagesOf(kRelease11Images));
  EXPECT_EQ(UpdateTexts(log).back(), "Component 3 of 3 update succeeded");
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_TRUE(messages[1].contains("Every component was written, but the converter does not show "
                                   "the newest release: it shows Unknown (newest: 1.1)."))
      << messages[1].toStdString();
  EXPECT_TRUE(messages[1].contains("Press Update to try again.")) << messages[1].toStdString();
  EXPECT_EQ(Text("m_releaseInstalledTextField"), "Unknown");
  EXPECT_EQ(Text("m_releaseDesiredTextField"), "1.1");
  EXPECT_NE(Text("m_releaseStatusTextField"), "Update complete");
  EXPECT_EQ(Text("m_connectButton"), "Disconnect");
  // Nothing of the run is left: the next press counts the converter as it
  // is, not up to date.
  RunUpdate({"Cancel"});
  EXPECT_EQ(titles, std::vector<QString>{kConfirm});
}

INSTANTIATE_TEST_SUITE_P(Images, ImageNotRun,
                         testing::Values(UnrunImageCase{"Application", kCncAppImage},
                                         UnrunImageCase{"FPGAImage", kFpgaImage}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop after the application firmware began to go out leaves a converter
// that may come back in its safe-boot loader, which a fresh start of Setwell
// cannot update: the sheet says to keep this window.
TEST_F(UpdateTest, AStopAfterTheApplicationWriteBeganSaysToKeepSetwellOpen) {
  ConnectHolding(fixtures::kQivoRelease10);
  converter->Converter().With(
      [](sim::Converter& device) { device.SetFault(sim::cmd::kDataPacket, sim::Refused()); });
  RunUpdate({"OK", "OK"});
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_TRUE(messages[1].contains("Keep Setwell open")) << messages[1].toStdString();

  // A stop that wrote no application firmware says nothing of it.
  converter->Converter().With([](sim::Converter& device) {
    device.ClearFaults();
    device.state.cncApp = {1, 5};
    device.SetFault(kFpgaImage, sim::WithStatus(0xFA));
  });
  Click("m_connectButton");
  AwaitIdle();
  ConnectChosen();
  DismissWarning();
  RunUpdate({"OK", "OK"});
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_FALSE(messages[1].contains("Keep Setwell open")) << messages[1].toStdString();
}

// The serial numbers of the updated converter and of the other one, which
// tell them apart only when both are set.
struct PickCase {
  const char* name;
  std::function<void(sim::Converter&)> updated;
  std::function<void(sim::Converter&)> other;
};

void PrintTo(const PickCase& c, std::ostream* os) {
  *os << c.name;
}

const auto kKeepSerial = [](sim::Converter&) {};
const auto kEmptySerial = [](sim::Converter& d) {
  d.state.serial = sim::MakeField<sim::kSerialWidth>("");
};
const auto kUnsetSerial = [](sim::Converter& d) { d.state.serial.fill(0xFF); };

const PickCase kPickCases[] = {
    {"BothEmpty", kEmptySerial, kEmptySerial},
    {"BothUnset", kUnsetSerial, kUnsetSerial},
    {"UpdatedOneUnset", kUnsetSerial, kKeepSerial},
    {"BothSet", kKeepSerial, kKeepSerial},
};

class PortPickedWhileConnecting : public UpdateTest,
                                  public testing::WithParamInterface<PickCase> {};

// The user chooses another converter in the list while the connection
// runs: the choice changes nothing, and the update writes the converter the
// connection reached, at its place on the bus, and no other.
TEST_P(PortPickedWhileConnecting, ChangesNothingAndOnlyTheConnectedConverterIsWritten) {
  const auto other = PlugTwo(
      {.name = "usb3", .devpath = "3"}, {.name = "usb2", .devpath = "2"}, [](sim::Converter&) {},
      rig::Delivery::Whole().Slowly(8ms));
  converter->Converter().With(GetParam().updated);
  other->Converter().With(GetParam().other);
  Click("m_connectButton");
  ASSERT_FALSE(controller->isIdle());
  EXPECT_FALSE(Find("m_modulePopup")->isEnabled());
  ChoosePort(0);
  EXPECT_EQ(ChosenPort(), "Port:1 (Studio A)");
  AwaitIdle();
  ASSERT_EQ(Text("m_moduleNameTextField"), "Studio A");
  EXPECT_EQ(ChosenPort(), "Port:1 (Studio A)");
  DismissWarning();
  ForgetTraffic({converter.get(), other.get()});

  RunUpdate({"OK", "OK"});
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
  EXPECT_EQ(WritesTo(*other), 0);
  EXPECT_EQ(Images(), ImagesOf(kRelease11Images));
  EXPECT_EQ(Text("m_moduleNameTextField"), "Studio A");
  EXPECT_EQ(ChosenPort(), "Port:1 (Studio A)");
}

INSTANTIATE_TEST_SUITE_P(Serials, PortPickedWhileConnecting, testing::ValuesIn(kPickCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Node names are handed out again: after the restart the old node sits at
// another place on the bus. A blank converter there is another one, or
// cannot be told from one; one that shows the recorded serial number, alone
// on the bus, is the restarted one, moved to another socket.
struct MovedCase {
  const char* name;
  std::function<void(sim::Converter&)> serial;
  bool taken;
};

void PrintTo(const MovedCase& c, std::ostream* os) {
  *os << c.name;
}

class OldNodeAtAnotherPlace : public UpdateTest, public testing::WithParamInterface<MovedCase> {};

TEST_P(OldNodeAtAnotherPlace, IsTakenOnlyByItsSerialNumber) {
  ConnectHolding(fixtures::kQivoRelease10, kRunModeUser, kResources, 100ms, GetParam().serial);
  converter->Converter().With([this](sim::Converter& device) {
    device.onReset = [this] { bed.SetAttribute(converter->UsbPath(), "devpath", "5"); };
  });
  RunUpdate({"OK", "OK"});
  if (GetParam().taken) {
    EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
    EXPECT_EQ(Images(), ImagesOf(kRelease11Images));
    EXPECT_EQ(Text("m_moduleNameTextField"), "Studio A");
    return;
  }
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_TRUE(messages[1].contains("did not come back")) << messages[1].toStdString();
  EXPECT_EQ(Images(), ImagesOf({kRelease11Images[0]}));
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kWriteModuleType), 0);
}

INSTANTIATE_TEST_SUITE_P(Serials, OldNodeAtAnotherPlace,
                         testing::Values(MovedCase{"Unset", kUnsetSerial, false},
                                         MovedCase{"Empty", kEmptySerial, false},
                                         MovedCase{"Written", kKeepSerial, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The restarted converter does not come back where it was, or comes back
// late. Away from its place, a converter that shows its serial number is
// taken only when no other one does, and none did before the restart: one
// that showed it then is another converter, while one that shows it only
// after may be the same one, plugged in elsewhere.
struct HolderCase {
  const char* name;
  bool before;           // the other converter on the bus showed the number before the restart
  int after;             // converters showing it plugged in while it restarts
  bool comesBack;        // the restarted one comes back at its place, after the first attempt
  const char* stopText;  // what the stop sheet says; none when the update succeeds
  const char* takenName; // the converter the update ends connected to
};

void PrintTo(const HolderCase& c, std::ostream* os) {
  *os << c.name;
}

class SerialHolders : public UpdateTest, public testing::WithParamInterface<HolderCase> {};

TEST_P(SerialHolders, AreTakenOnlyWhenTheyAloneShowTheSerialNumber) {
  const HolderCase& c = GetParam();
  const auto other = TwoOnTheBus({.name = "usb3", .devpath = "3"}, {.name = "usb2", .devpath = "2"},
                                 [&](sim::Converter& device) {
                                   if (c.before) {
                                     device.state.serial =
                                         sim::MakeField<sim::kSerialWidth>("SER00042");
                                   }
                                 });
  other->Converter().With(RunWhatIsSent);
  if (c.comesBack) {
    converter->ReappearAfterReset(400ms);
  } else {
    converter->LeaveOnReset();
  }
  std::vector<std::unique_ptr<rig::PluggedConverter>> holders;
  OnReset(*converter, [&] {
    for (int each = 0; each < c.after; ++each) {
      const std::string port = std::to_string(4 + each);
      // Each may be the restarted one, moved: it holds the application
      // that one was sent.
      holders.push_back(PlugShowing(
          {.name = "usb" + port, .devpath = port}, "SER00042", each == 0 ? "Stage D" : "Stage E",
          [](sim::Converter& device) { device.state.cncApp = fixtures::kQivoRelease11.cncApp; }));
    }
  });
  RunUpdate({"OK", "OK"});
  ASSERT_EQ(holders.size(), static_cast<size_t>(c.after));
  if (c.stopText == nullptr) {
    EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
    EXPECT_EQ(Text("m_moduleNameTextField"), c.takenName);
  } else {
    ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
    EXPECT_TRUE(messages[1].contains(c.stopText)) << messages[1].toStdString();
    EXPECT_FALSE(messages[1].contains("did not come back after")) << messages[1].toStdString();
  }
  const auto written = [&](rig::PluggedConverter& device) {
    return WritesTo(device) > 0 ? QString::fromUtf8(sim::FieldText(device.Converter().With(
                                      [](sim::Converter& d) { return d.state.moduleName; })))
                                : QString();
  };
  EXPECT_EQ(written(*other), "");
  for (const auto& holder : holders) {
    const QString name = written(*holder);
    EXPECT_TRUE(name.isEmpty() || name == c.takenName) << name.toStdString();
  }
}

const HolderCase kHolderCases[] = {
    {"OneAfterTheRestart", false, 1, false, nullptr, "Stage D"},
    {"TwoAfterTheRestart", false, 2, false,
     "2 converters on the bus show its serial number SER00042, and none of them is where it was",
     ""},
    {"OneBeforeTheRestart", true, 0, false,
     "Another converter on the bus shows its serial number, so only its place on the bus proves "
     "it, and it did not come back there; none was written.",
     ""},
    {"OneBeforeTheRestartAndTheConverterBackLate", true, 0, true, nullptr, "Studio A"},
    {"OneBeforeAndOneAfterTheRestart", true, 1, false,
     "Another converter on the bus shows its serial number", ""},
};

INSTANTIATE_TEST_SUITE_P(Holders, SerialHolders, testing::ValuesIn(kHolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where no port's place is known, none is at the recorded place: a
// converter that tells no serial number, as one in its safe-boot loader, is
// not taken for the restarted one.
TEST_F(UpdateTest, WithoutPlacesNoConverterCountsAsAtTheRecordedPlace) {
  const auto other = TwoOnTheBus({.name = "usb3", .busnum = std::nullopt, .devpath = std::nullopt},
                                 {.name = "usb2", .busnum = std::nullopt, .devpath = std::nullopt});
  other->Converter().With(
      [](sim::Converter& device) { device.state.runningProgram = sim::kSafeBootRunning; });
  converter->LeaveOnReset();
  RunUpdate({"OK", "OK"});
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_EQ(WritesTo(*other), 0);
}

// Pulled out in the middle of the update: the window lets it go and says
// to connect again, not to press Update. Another converter plugged in
// just before is the one whose removal would be told, so none is.
struct PulledStep {
  const char* name;
  uint8_t command; // the request it keeps answering "not done yet", until it is pulled out
};

void PrintTo(const PulledStep& c, std::ostream* os) {
  *os << c.name;
}

class PulledDuringTheUpdate : public UpdateTest, public testing::WithParamInterface<PulledStep> {};

TEST_P(PulledDuringTheUpdate, IsShownAsGone) {
  ConnectHolding(fixtures::kQivoRelease10);
  std::atomic<bool> reached{false};
  converter->Converter().With([&, command = GetParam().command](sim::Converter& device) {
    // It restarts in place, so that no removal is told of it before.
    device.onReset = nullptr;
    device.onFrame = [&, command](const sim::Bytes& frame) {
      if (frame[0] == command) {
        device.SetFault(command, sim::KeepsBusy());
        reached = true;
      }
    };
  });
  SheetAnswers sheets(*controller, {"OK", "OK"});
  Click("m_releaseUpdateButton");
  ASSERT_TRUE(WaitUntil([&] { return reached.load(); }, 30s));
  rig::PluggedConverter watched(bed, {.name = "usb9"});
  watched.Converter().With([](sim::Converter& device) { GiveOther(device); });
  ASSERT_TRUE(WaitUntil([&] { return Status() == "New TARVO Converter device found"; }));
  converter->Unplug();
  ASSERT_TRUE(WaitUntil([&] { return !controller->isUpdating() && sheets.Done(); }, 30s));
  AwaitIdle();
  ASSERT_EQ(sheets.Titles(), (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_TRUE(sheets.Messages()[1].contains("Connect to the converter again"))
      << sheets.Messages()[1].toStdString();
  EXPECT_EQ(Text("m_connectButton"), "Connect");
  EXPECT_EQ(Text("m_moduleNameTextField"), "");
  // The converters are looked for again: the list offers only what is there.
  ASSERT_TRUE(WaitUntil([&] { return PortItems() == std::vector<QString>{"Port:0 (Stage C)"}; }));
}

INSTANTIATE_TEST_SUITE_P(Steps, PulledDuringTheUpdate,
                         testing::Values(PulledStep{"ApplicationImage", kCncAppImage},
                                         PulledStep{"Configuration", sim::cmd::kWriteModuleType},
                                         PulledStep{"FPGAImage", kFpgaImage},
                                         PulledStep{"LookupTable", kLutImage}),
                         [](const auto& info) { return std::string(info.param.name); });

// Between the update's steps nothing holds the busy flag, and the update
// alone may reach the converter: every other action is refused, and nothing
// else starts, each time the update resets its bar for the next step.
TEST_F(UpdateTest, NothingElseStartsBetweenTheUpdatesSteps) {
  converter->Converter().With(
      [](sim::Converter& device) { device.state.configBlocks[sim::BlockKey(0, 0)] = {}; });
  ConnectHolding(fixtures::kQivoRelease10, kRunModeDevelopment);
  int between = 0;
  auto* bar = Find<QProgressBar>("m_releaseProgressIndicator");
  QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) {
    if (value != 0 || !controller->isUpdating()) {
      return;
    }
    ++between;
    controller->qivoSelectVideoInFormat(2);
    EXPECT_EQ(Status(), kConverterUpdatingText);
    controller->renameModule("Other");
    controller->peek(1);
    controller->DiscoverModules();
    controller->ConnectModule();
    EXPECT_FALSE(controller->isBusy()) << "a search or connection started";
  });
  RunUpdate({"OK", "OK"});
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
  EXPECT_GE(between, 2);
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kWriteModuleName), 0);
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kReadDeviceImmediate), 0);
  // The configuration wrote the factory settings; no choice came after.
  EXPECT_EQ(ConfigBytes(*converter), (sim::Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Text("m_connectButton"), "Disconnect");
}

// The update ends with the converter gone silent after its restart. While
// its last step runs, Search, Connect and a removal notice start nothing; the
// notice is handled once the update has ended, and the converters are
// looked for again.
TEST_F(UpdateTest, SearchConnectAndNoticesWaitForTheUpdatesEnd) {
  converter->Converter().With(
      [](sim::Converter& device) { device.SetFault(sim::cmd::kReset, sim::Refused()); });
  ConnectHolding(fixtures::kQivoRelease10);
  int between = 0;
  auto* bar = Find<QProgressBar>("m_releaseProgressIndicator");
  QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) {
    if (value != 0 || !controller->isUpdating() || Text("m_connectButton") != "Connect") {
      return;
    }
    ++between;
    const QString shown = Status();
    controller->deviceCallback(kIOMessageServiceIsTerminated);
    EXPECT_EQ(Status(), shown) << "the notice is kept, not refused";
    controller->DiscoverModules();
    controller->ConnectModule();
    EXPECT_FALSE(controller->isBusy()) << "a search or connection started";
  });
  SheetAnswers sheets(*controller, {"OK", "OK", "OK"});
  // Restarted by hand, it stays silent.
  sheets.BeforeAnswering([&](const QString& title) {
    if (title == kReboot) {
      converter->Converter().With([](sim::Converter& device) { device.CutLink(); });
    }
  });
  Click("m_releaseUpdateButton");
  ASSERT_TRUE(WaitUntil([&] { return !controller->isUpdating() && sheets.Done(); }, 30s));
  ASSERT_EQ(sheets.Titles(), (std::vector<QString>{kConfirm, kReboot, kStopped}));
  EXPECT_EQ(between, 1);
  ASSERT_TRUE(WaitUntil([&] { return Status() == "No TARVO Converter Devices found"; }));
  AwaitIdle();
  EXPECT_TRUE(PortItems().empty());
}

// While the confirmation sheet is up the converter is being let go: the
// update is not queued on a converter that is going.
TEST_F(UpdateTest, AnUpdateConfirmedWhileDisconnectingIsNotQueued) {
  ConnectHolding(fixtures::kQivoRelease10);
  SheetAnswers sheets(*controller, {"OK"});
  sheets.BeforeAnswering([&](const QString&) { controller->ConnectModule(); });
  Click("m_releaseUpdateButton");
  ASSERT_TRUE(WaitUntil([&] { return sheets.Done(); }));
  EXPECT_FALSE(controller->isUpdating());
  EXPECT_EQ(Text("m_releaseStatusTextField"), kConverterBusyText);
  AwaitIdle();
  WaitUntil([] { return false; }, 300ms);
  EXPECT_EQ(Text("m_connectButton"), "Connect");
  EXPECT_TRUE(Images().empty());
}

// While the converter restarts it is pulled, and another one with a
// written serial number is plugged in at its place: that one is not taken,
// and the stop sheet says what it showed. So for a blank converter, and for
// one whose serial number read failed at the connection, once or twice: the
// connection asks again, or the Update button does, before anything is
// written.
struct UnreadCase {
  const char* name;
  std::function<void(sim::Converter&)> serial; // of the connected converter
};

std::function<void(sim::Converter&)> SerialReadFails(int times) {
  return [times](sim::Converter& device) {
    sim::Fault fault = sim::Refused();
    fault.times = times;
    device.SetFault(sim::cmd::kReadSerial, fault);
  };
}

void PrintTo(const UnreadCase& c, std::ostream* os) {
  *os << c.name;
}

class SwappedAtThePlace : public UpdateTest, public testing::WithParamInterface<UnreadCase> {};

TEST_P(SwappedAtThePlace, IsNotTakenAndTheSheetSaysWhatItShowed) {
  ConnectHolding(fixtures::kQivoRelease10, kRunModeUser, kResources, 100ms, GetParam().serial);
  converter->LeaveOnReset();
  std::unique_ptr<rig::PluggedConverter> swapped;
  OnReset(*converter, [&] { swapped = PlugShowing({.name = "usb5"}, "SER00077", "Stage S"); });
  RunUpdate({"OK", "OK"});
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_TRUE(messages[1].contains(
      "A converter at its place on the bus shows another serial number (SER00077); none was "
      "written."))
      << messages[1].toStdString();
  ASSERT_NE(swapped, nullptr);
  EXPECT_EQ(WritesTo(*swapped), 0);
  EXPECT_EQ(Images(), ImagesOf({kRelease11Images[0]}));
}

INSTANTIATE_TEST_SUITE_P(
    Serials, SwappedAtThePlace,
    testing::Values(UnreadCase{"ReadFailsOnceAtTheConnection", SerialReadFails(1)},
                    UnreadCase{"ReadFailsTwiceAtTheConnection", SerialReadFails(2)},
                    UnreadCase{"Blank", kEmptySerial}, UnreadCase{"Unset", kUnsetSerial}),
    [](const auto& info) { return std::string(info.param.name); });

// A serial number that cannot be read at the connection nor when Update is
// pressed: the update does not start, and nothing is written.
TEST_F(UpdateTest, AnUnreadableSerialNumberKeepsTheUpdateFromStarting) {
  converter->Converter().With(
      [](sim::Converter& device) { device.SetFault(sim::cmd::kReadSerial, sim::Refused()); });
  ConnectHolding(fixtures::kQivoRelease10);
  EXPECT_EQ(Text("m_moduleSerialTextField"), "");
  const std::vector<std::string> log = PressRefusedUpdate();
  EXPECT_TRUE(titles.empty());
  EXPECT_EQ(Text("m_releaseStatusTextField"),
            "Update not started: the converter's serial number could not be read");
  EXPECT_FALSE(Has(log, "UpdateCNCAppTask Start"));
  EXPECT_EQ(WritesTo(*converter), 0);
  EXPECT_TRUE(Images().empty());
  // Once it reads, the update runs, and the window shows the number.
  converter->Converter().With([](sim::Converter& device) { device.ClearFaults(); });
  RunUpdate({"OK", "OK"});
  EXPECT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
  EXPECT_EQ(Text("m_moduleSerialTextField"), "SER00042");
}

// The converter restarts at its place, on its old node or on another one
// there, but its serial number read keeps failing: it cannot be proved to
// be the restarted one, is not taken, and the sheet says why.
struct SilentSerialCase {
  const char* name;
  bool newNode; // it comes back on another node at its place
};

void PrintTo(const SilentSerialCase& c, std::ostream* os) {
  *os << c.name;
}

class SerialGivenNoMore : public UpdateTest,
                          public testing::WithParamInterface<SilentSerialCase> {};

TEST_P(SerialGivenNoMore, IsNotTakenAndTheSheetSaysWhy) {
  ConnectHolding(fixtures::kQivoRelease10, kRunModeUser, kResources, 100ms);
  converter->Converter().With([&](sim::Converter& device) {
    if (!GetParam().newNode) {
      device.onReset = nullptr;
    }
  });
  converter->Converter().With([](sim::Converter& device) {
    const std::function<void()> before = device.onReset;
    device.onReset = [&device, before] {
      device.SetFault(sim::cmd::kReadSerial, sim::Refused());
      if (before) {
        before();
      }
    };
  });
  RunUpdate({"OK", "OK"});
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_TRUE(messages[1].contains(
      "A converter answered at its place on the bus but did not give its serial number, so it "
      "could not be proved to be the one that restarted; none was written."))
      << messages[1].toStdString();
  EXPECT_FALSE(messages[1].contains("did not come back after")) << messages[1].toStdString();
  EXPECT_EQ(Images(), ImagesOf({kRelease11Images[0]}));
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kWriteModuleType), 0);
}

INSTANTIATE_TEST_SUITE_P(Nodes, SerialGivenNoMore,
                         testing::Values(SilentSerialCase{"OnItsOldNode", false},
                                         SilentSerialCase{"OnAnotherNodeAtItsPlace", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A converter that comes back on its old node, at its place, running its
// safe-boot loader, cannot say who it is: its place proves it.
TEST_F(UpdateTest, ASafeBootLoaderOnTheOldNodeAtItsPlaceIsTaken) {
  const auto other =
      TwoOnTheBus({.name = "usb3", .devpath = "3"}, {.name = "usb2", .devpath = "2"});
  converter->Converter().With([](sim::Converter& device) {
    device.onReset = [&device] { device.state.runningProgram = sim::kSafeBootRunning; };
  });
  const std::vector<std::string> log = RunUpdate({"OK", "OK"});
  EXPECT_TRUE(Has(log, "Connected - Good"));
  EXPECT_TRUE(Has(log, "Update status: Reconnected to the module."));
  for (const QString& message : messages) {
    EXPECT_FALSE(message.contains("did not come back")) << message.toStdString();
  }
  EXPECT_EQ(WritesTo(*other), 0);
  EXPECT_EQ(Text("m_moduleTypeTextField"), "Unknown");
}

// A converter in its safe-boot loader tells no model. After another model
// was connected, or updated, or in a window that ran no update on it, the
// window does not know its firmware: Update writes nothing and says so.
struct UnknownModelCase {
  const char* name;
  bool kembConnected; // the window connected the KEMB before
  bool kembUpdated;   // and updated it
};

void PrintTo(const UnknownModelCase& c, std::ostream* os) {
  *os << c.name;
}

class SafeBootModel : public UpdateTest, public testing::WithParamInterface<UnknownModelCase> {};

TEST_P(SafeBootModel, UnknownToTheWindowGetsNoFirmware) {
  converter.reset();
  converter = std::make_unique<rig::PluggedConverter>(bed, rig::UsbDevice{.devpath = "3"});
  converter->Converter().With([](sim::Converter& device) {
    RunWhatIsSent(device);
    fixtures::GiveQivoRelease(device, fixtures::kQivoRelease10);
  });
  rig::PluggedConverter kemb(bed, {.name = "usb2", .devpath = "2"});
  kemb.Converter().With([](sim::Converter& device) {
    RunWhatIsSent(device);
    fixtures::GiveCurrentKemb(device);
    fixtures::GiveKembFpgaVersion(device.state, {4, 6});
  });
  Start();
  if (GetParam().kembConnected) {
    ChooseNamed("Stage B");
    ConnectChosen();
    ASSERT_EQ(Text("m_moduleTypeTextField"), "KEMB");
    DismissWarning();
    if (GetParam().kembUpdated) {
      RunUpdate({"OK", "OK"});
      ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kSucceeded}));
    }
    Click("m_connectButton");
    AwaitIdle();
  }
  converter->Converter().With([](sim::Converter& device) { RunSafeBoot(device, {1, 4}); });
  ChooseNamed("Studio A");
  ConnectChosen();
  ASSERT_EQ(Text("m_moduleTypeTextField"), "Unknown");
  DismissWarning();
  ExpectModelUnknown({converter.get(), &kemb});
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SafeBootModel,
    testing::Values(UnknownModelCase{"AfterAnotherModelWasConnected", true, false},
                    UnknownModelCase{"AfterAnotherModelWasUpdated", true, true},
                    UnknownModelCase{"InAFreshWindow", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A removal is told while the update runs, after the restart, and the
// converter goes silent; its node stays at its place, so the end of the
// update finds nothing amiss there. The notice alone has it let go.
TEST_F(UpdateTest, AKeptRemovalNoticeLetsASilentConverterGo) {
  ConnectHolding(fixtures::kQivoRelease10);
  std::atomic<bool> cut{false};
  converter->Converter().With([&](sim::Converter& device) {
    // It restarts in place, so that no removal is told of it.
    device.onReset = nullptr;
    device.onFrame = [&](const sim::Bytes& frame) {
      if (frame[0] == kLutImage) {
        device.CutLink();
        cut = true;
      }
    };
  });
  SheetAnswers sheets(*controller, {"OK", "OK"});
  Click("m_releaseUpdateButton");
  ASSERT_TRUE(WaitUntil([&] { return cut.load(); }, 30s));
  controller->deviceCallback(kIOMessageServiceIsTerminated);
  ASSERT_TRUE(WaitUntil([&] { return !controller->isUpdating() && sheets.Done(); }, 30s));
  converter->Converter().With([](sim::Converter& device) { device.onFrame = nullptr; });
  EXPECT_EQ(sheets.Titles(), (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_TRUE(WaitUntil([&] { return Text("m_connectButton") == "Connect"; }));
  AwaitIdle();
  EXPECT_EQ(Text("m_moduleNameTextField"), "");
  EXPECT_TRUE(WaitUntil([&] { return Status() == "No TARVO Converter Devices found"; }));
}

// When the update ends, the connected node sits at another place on the
// bus: it is another converter's now, and the window lets it go.
TEST_F(UpdateTest, AConnectedNodeThatMovedIsLetGoWhenTheUpdateEnds) {
  ConnectHolding(fixtures::kQivoRelease10);
  converter->Converter().With([this](sim::Converter& device) {
    device.onReset = nullptr;
    device.onFrame = [this](const sim::Bytes& frame) {
      if (frame[0] == kLutImage) {
        bed.SetAttribute(converter->UsbPath(), "devpath", "5");
      }
    };
  });
  RunUpdate({"OK", "OK"});
  converter->Converter().With([](sim::Converter& device) { device.onFrame = nullptr; });
  EXPECT_TRUE(WaitUntil([&] { return Text("m_connectButton") == "Connect"; }));
  AwaitIdle();
  EXPECT_EQ(Text("m_moduleNameTextField"), "");
}

// The converter is pulled while the update asks the other converters for
// their serial numbers, before the restart: it is not restarted, nothing
// more is written, and the window lets it go.
TEST_F(UpdateTest, AConverterPulledWhileTheBusIsLookedUpIsNotRestarted) {
  const auto other =
      TwoOnTheBus({.name = "usb3", .devpath = "3"}, {.name = "usb2", .devpath = "2"});
  other->Converter().With([this](sim::Converter& device) {
    device.onFrame = [this](const sim::Bytes& frame) {
      if (frame[0] == sim::cmd::kReadSerial) {
        converter->Unplug();
      }
    };
  });
  RunUpdate({"OK", "OK"});
  other->Converter().With([](sim::Converter& device) { device.onFrame = nullptr; });
  ASSERT_EQ(titles, (std::vector<QString>{kConfirm, kStopped}));
  EXPECT_TRUE(messages[1].contains(
      "The converter could not be restarted: its port could not be opened again."))
      << messages[1].toStdString();
  EXPECT_EQ(FramesOf(*converter, sim::cmd::kReset), 0);
  EXPECT_EQ(Images(), ImagesOf({kRelease11Images[0]}));
  EXPECT_EQ(WritesTo(*other), 0);
  EXPECT_TRUE(WaitUntil([&] { return Text("m_connectButton") == "Connect"; }));
}

} // namespace
} // namespace windowtest
