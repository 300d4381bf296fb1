/*
 * Drives the main window and its controller through searching, connecting, disconnecting,
 * unplugging and quitting, with simulated converters on a test bed, and checks the texts, buttons,
 * panes and open ports that result. A typical test prepares a converter, calls Start, after which
 * the port list is filled, then calls ConnectChosen, whose second call disconnects again, and
 * reads the widgets by object name. Settings and faults passed through With change how a device
 * answers, so placing them before or after Start decides whether the search or the connection
 * meets them. Unplugging and warning sheets take effect later, so tests poll with WaitUntil and
 * let running work end with AwaitIdle.
 */
#include <QAbstractItemView>
#include <QAction>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "DeviceNotifier.h"
#include "fault_builders.h"
#include "window_fixture.h"

namespace windowtest {
namespace {

// An ampersand marks the mnemonic letter in a Qt label. The tests compare the raw labels, so the
// place of the ampersand is checked along with the words.
const QString kUpdatePane = "Firm&ware";
const QString kQivoPane = "&QIVO-3G Setup";
const QString kKembPane = "&KEMB Setup";
const QString kPeekPokePane = "Re&gisters";
const QString kLookupTablePane = "&Lookup Tables";

class Connection : public WindowTest {};

TEST_F(Connection, WithNoConverterOnlyTheUpdatePaneShows) {
  Start();
  EXPECT_EQ(Tabs(), std::vector<QString>{kUpdatePane});
  EXPECT_EQ(SelectedTab(), kUpdatePane);
  EXPECT_EQ(Status(), "No TARVO Converter Devices found");
  EXPECT_TRUE(PortItems().empty());
  EXPECT_FALSE(Find("m_modulePopup")->isEnabled());
  // The button stays enabled although the list is empty; using it then only gives the status that
  // AConnectionNeedsAListedPort expects.
  EXPECT_TRUE(Find("m_connectButton")->isEnabled());
}

TEST_F(Connection, ASearchListsConvertersAndSkipsOtherSerialDevices) {
  const std::string modem = bed.AddUsbDevice({.name = "usb1", .vendor = 0x1234, .product = 0x5678});
  // The terminal is registered under the part of the device's path that begins at "/devices/",
  // which ties the port to the foreign USB device. If that part were not in the path, find would
  // return npos and substr would throw.
  bed.AddTerminal({modem.substr(modem.find("/devices/")) + "/ttyUSB0"});
  rig::PluggedConverter named(bed, {.name = "usb2"});
  named.Converter().With([](sim::Converter& device) { GiveQivoRelease(device, kQivoRelease11); });
  rig::PluggedConverter unnamed(bed, {.name = "usb3"});
  // An all-empty name still has to be listed; the window then shows "untitled" in its place.
  unnamed.Converter().With([](sim::Converter& device) { device.state.moduleName = {}; });

  Start();
  EXPECT_EQ(PortItems(), (std::vector<QString>{"Port:1 (Studio A)", "Port:2 (untitled)"}));
  const auto* list = Find<QComboBox>("m_modulePopup");
  EXPECT_EQ(list->currentText(), "Port:1 (Studio A)");
  // The data of an item is its port number and not its row: row 1 carries 2, the number in its
  // label "Port:2".
  EXPECT_EQ(list->itemData(1).toInt(), 2);
  EXPECT_TRUE(list->isEnabled());
  EXPECT_EQ(Status(), "");
  EXPECT_EQ(HostOpenCount(bed, named.Node()), 0) << "a search leaves every port closed";
}

TEST_F(Connection, ConnectingShowsTheConverterAndWarnsOnceWhenOutOfDate) {
  rig::PluggedConverter converter(bed);
  // Release 1.0 is installed while the window wants 1.1, which is the case that must warn. The
  // next test differs in this release and must not warn.
  converter.Converter().With(
      [](sim::Converter& device) { GiveQivoRelease(device, kQivoRelease10); });
  Start();
  ConnectChosen();

  EXPECT_EQ(Status(), "Connected to module");
  EXPECT_EQ(Text("m_moduleTypeTextField"), "QIVO-3G");
  EXPECT_EQ(Text("m_moduleNameTextField"), "Studio A");
  EXPECT_EQ(Text("m_moduleAssemblyTextField"), "BA0000001");
  EXPECT_EQ(Text("m_moduleSerialTextField"), "SER00042");
  EXPECT_EQ(Text("m_releaseInstalledTextField"), "1.0");
  EXPECT_EQ(Text("m_releaseDesiredTextField"), "1.1");
  EXPECT_EQ(Text("m_moduleIDTextField"), "Studio A");
  EXPECT_EQ(Text("m_connectButton"), "Disconnect");
  // Searching and choosing a port are both locked while a converter is attached; disconnecting has
  // to unlock them.
  EXPECT_FALSE(Find("m_discoverButton")->isEnabled());
  EXPECT_FALSE(Find("m_modulePopup")->isEnabled());
  EXPECT_EQ(Tabs(), (std::vector<QString>{kUpdatePane, kQivoPane}));
  // Connecting also moves the selection from the update pane to the pane of the connected model.
  EXPECT_EQ(SelectedTab(), kQivoPane);

  // The sheet may open after ConnectChosen has returned, so it is waited for. The asserted size
  // then proves that there is one warning and not several, and guards the use of sheets[0].
  ASSERT_TRUE(WaitUntil([this] { return !OpenSheets().empty(); }));
  const std::vector<QMessageBox*> sheets = OpenSheets();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0]->text(), "Warning: The firmware on your converter is out of date.");
  EXPECT_EQ(sheets[0]->informativeText(), "You will not be able to make changes to the converter "
                                          "until you update your firmware.");
  EXPECT_EQ(sheets[0]->icon(), QMessageBox::Critical);
  EXPECT_EQ(sheets[0]->windowModality(), Qt::WindowModal);
  ASSERT_EQ(sheets[0]->buttons().size(), 1);
  EXPECT_EQ(sheets[0]->buttons()[0]->text(), "OK");
  sheets[0]->buttons()[0]->click();
  EXPECT_TRUE(WaitUntil([this] { return OpenSheets().empty(); }));
}

TEST_F(Connection, AnUpToDateConverterGetsNoWarning) {
  rig::PluggedConverter converter(bed);
  converter.Converter().With(
      [](sim::Converter& device) { GiveQivoRelease(device, kQivoRelease11); });
  Start();
  ConnectChosen();
  EXPECT_EQ(Text("m_releaseInstalledTextField"), "1.1");
  EXPECT_EQ(Text("m_releaseDesiredTextField"), "1.1");
  // The condition is never true, so this spends the whole 300 ms and its result is ignored.
  // Without it, a sheet that opens late would be missed and the test would pass wrongly.
  WaitUntil([] { return false; }, 300ms);
  EXPECT_TRUE(OpenSheets().empty());
}

// How each class of connection result leaves the window and the port.
struct ResultCase {
  const char* name;
  RunMode mode;
  // Applied after the up-to-date QIVO release has been set and before the search, so it can
  // override what the release put there. The converter must still be listed afterwards, or the
  // test stops at its check of PortItems.
  std::function<void(sim::Converter&)> converter;
  // What changes on the converter between the search and the connection.
  std::function<void(sim::Converter&)> beforeConnecting;
  const char* status;
  bool attached; // the port held open and the button offering to disconnect
};

// GoogleTest finds this overload through the namespace of the argument and prints the case's name
// in a failure message. Without it, the message would show the raw bytes of the struct.
void PrintTo(const ResultCase& c, std::ostream* os) {
  *os << c.name;
}

// Fills a slot of a case in which nothing changes. An empty std::function would throw when called.
void Unchanged(sim::Converter&) {}

// The status text does not tell whether the port stays open. Module type 5 in user mode reads
// "Connected to module: (Bad Module Type)" and closes the port, while unreadable configuration
// data also reports an error and keeps it open. The mode matters too: in manufacturing mode the
// same type 5 is attached without complaint.
const ResultCase kResultCases[] = {
    // Answers the search, then nothing: to the connection it is no converter.
    {"NotAConverter", kRunModeUser,
     [](sim::Converter& d) {
       d.SetFault(sim::cmd::kReadProtocolVersion, sim::AfterFirst(sim::Silent()));
     },
     Unchanged, "Connection to module failed: (Unknown device)", false},
    {"ProtocolVersion2", kRunModeUser, [](sim::Converter& d) { d.state.protocolVersion = 2; },
     Unchanged, "Connection to module failed: (Protocol mismatch)", false},
    {"UninstalledTypeInUserMode", kRunModeUser, [](sim::Converter& d) { d.state.moduleType = 5; },
     Unchanged, "Connected to module: (Bad Module Type)", false},
    {"UninstalledTypeInManufacturingMode", kRunModeManufacturing,
     [](sim::Converter& d) { d.state.moduleType = 5; }, Unchanged, "Connected to module", true},
    {"UnreadableConfiguration", kRunModeUser,
     [](sim::Converter& d) { d.SetFault(sim::cmd::kReadConfigData, sim::WithStatus(1)); },
     Unchanged, "Connected to module: (Bad config data)", true},
    // The safe-boot loader gives no name, so no search lists it: the
    // converter restarts into it after the search.
    {"SafeBoot", kRunModeUser, Unchanged,
     [](sim::Converter& d) { d.state.runningProgram = sim::kSafeBootRunning; },
     "Connected to module", true},
};

class ConnectionResult : public WindowTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(ConnectionResult, SetsTheTextThePortAndTheButton) {
  rig::PluggedConverter converter(bed);
  converter.Converter().With([](sim::Converter& device) {
    GiveQivoRelease(device, kQivoRelease11);
    GetParam().converter(device);
  });
  Start(GetParam().mode);
  // Guards the premise of every case: with no listed port, the connection would end in "No Device
  // Selected" and tell nothing about the result under test.
  ASSERT_EQ(PortItems().size(), 1u);
  converter.Converter().With(GetParam().beforeConnecting);
  ConnectChosen();
  EXPECT_EQ(Status(), GetParam().status);
  EXPECT_EQ(HostOpenCount(bed, converter.Node()), GetParam().attached ? 1 : 0);
  EXPECT_EQ(Text("m_connectButton"), GetParam().attached ? "Disconnect" : "Connect");
  EXPECT_EQ(Find("m_discoverButton")->isEnabled(), !GetParam().attached);
}

// Gives each instance its case's name, as in
// Classes/ConnectionResult.SetsTheTextThePortAndTheButton/SafeBoot. Names must therefore be unique
// and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Classes, ConnectionResult, testing::ValuesIn(kResultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program holding a converter's port, as a terminal program would.
class HeldPort {
public:
  // O_NONBLOCK keeps open from waiting for a carrier on the line, and O_NOCTTY keeps the port from
  // becoming the controlling terminal of the test process.
  explicit HeldPort(const std::string& node)
      : descriptor_(open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    EXPECT_GE(descriptor_, 0) << node;
    // A flock lock belongs to the open file description and not to the process, so another open of
    // the node within this same process conflicts with it just as one from another program would.
    // LOCK_NB makes a taken lock fail at once instead of hanging the test.
    EXPECT_EQ(flock(descriptor_, LOCK_EX | LOCK_NB), 0) << node;
  }
  // Closing the descriptor also releases the lock, so the port is free again at the end of the
  // scope.
  ~HeldPort() { close(descriptor_); }
  // A copy would close the same descriptor a second time and might hit an unrelated file that has
  // been given its number since.
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

private:
  int descriptor_;
};

const QString kHeldHint = "the port is in use by another program: close that program and try again";

TEST_F(Connection, ASearchSaysWhenAPortIsHeldByAnotherProgram) {
  rig::PluggedConverter converter(bed);
  // Taken before Start, so the search itself runs into the lock and has no port to list.
  const HeldPort held(converter.Node());
  Start();
  EXPECT_EQ(Status(), "No TARVO Converter Devices found - " + kHeldHint);
  EXPECT_TRUE(PortItems().empty());
}

TEST_F(Connection, AConnectionSaysWhenThePortIsHeldByAnotherProgram) {
  rig::PluggedConverter converter(bed);
  converter.Converter().With(
      [](sim::Converter& device) { GiveQivoRelease(device, kQivoRelease11); });
  Start();
  ASSERT_EQ(PortItems().size(), 1u);
  // Taken only after the search has listed the port, so that the connection is the one to find it
  // locked.
  const HeldPort held(converter.Node());
  ConnectChosen();
  EXPECT_EQ(Status(), "No Device - " + kHeldHint);
  EXPECT_EQ(Text("m_connectButton"), "Connect");
}

TEST_F(Connection, AConnectionNeedsAListedPort) {
  Start();
  ConnectChosen();
  EXPECT_EQ(Status(), "No Device Selected");

  rig::PluggedConverter converter(bed);
  controller->DiscoverModules();
  AwaitIdle();
  ASSERT_EQ(PortItems().size(), 1u);
  // One past the last listed port.
  QAction item;
  // A QAction names its port through the "tag" property, counted from 0. With one port listed, 0
  // is the only valid tag and 1 lies just beyond it.
  item.setProperty("tag", 1);
  controller->SelectModule(&item);
  ConnectChosen();
  EXPECT_EQ(Status(), "No Device Selected");
  EXPECT_EQ(HostOpenCount(bed, converter.Node()), 0);
  // Any other sender chooses the first port.
  controller->SelectModule(Find("m_connectButton"));
  ConnectChosen();
  EXPECT_EQ(Text("m_connectButton"), "Disconnect");
}

TEST_F(Connection, ASearchIsRefusedWhileConnected) {
  rig::PluggedConverter converter(bed);
  converter.Converter().With(
      [](sim::Converter& device) { GiveQivoRelease(device, kQivoRelease11); });
  Start();
  ConnectChosen();
  controller->DiscoverModules();
  EXPECT_EQ(Status(), "Cannot discover while currently connected!");
  // Checked without waiting first: a refused search must not have started any work.
  EXPECT_FALSE(controller->isBusy());
}

TEST_F(Connection, ASecondConnectWhileConnectingDoesNothing) {
  rig::PluggedConverter converter(bed);
  converter.Converter().With([](sim::Converter& device) {
    GiveQivoRelease(device, kQivoRelease11);
    device.ClearFrames();
  });
  Start();
  // Counts the module information requests that the converter has received. One connection sends
  // one, and the search must send none, since its frames are recorded too.
  const auto connections = [&] {
    return converter.Converter().With([](sim::Converter& device) {
      int count = 0;
      for (const sim::Bytes& frame : device.Frames()) {
        // The comparison adds 1 or 0. The test for an empty frame comes first because frame[0] may
        // not be read without it.
        count += !frame.empty() && frame[0] == sim::cmd::kReadModuleInfo;
      }
      return count;
    });
  };
  controller->ConnectModule();
  // Comes with no wait in between, while the first call is still at work. It must neither start a
  // second connection nor act as a disconnect, as the same button does once connected.
  controller->ConnectModule();
  AwaitIdle();
  EXPECT_EQ(connections(), 1);
  EXPECT_EQ(Text("m_connectButton"), "Disconnect");
}

TEST_F(Connection, DisconnectingEmptiesTheConverterBoxAndKeepsThePanes) {
  rig::PluggedConverter converter(bed);
  converter.Converter().With(
      [](sim::Converter& device) { GiveQivoRelease(device, kQivoRelease11); });
  Start();
  ConnectChosen();
  // The second call finds the converter attached and therefore disconnects it.
  ConnectChosen();
  EXPECT_EQ(Status(), "Disconnected from module");
  EXPECT_EQ(Text("m_connectButton"), "Connect");
  for (const char* field :
       {"m_moduleTypeTextField", "m_moduleNameTextField", "m_moduleAssemblyTextField",
        "m_moduleSerialTextField", "m_releaseInstalledTextField", "m_releaseDesiredTextField",
        "m_moduleIDTextField"}) {
    EXPECT_EQ(Text(field), "") << field;
  }
  EXPECT_TRUE(Find("m_discoverButton")->isEnabled());
  EXPECT_TRUE(Find("m_modulePopup")->isEnabled());
  // The QIVO pane stays after the disconnection; the panes are rearranged when a converter of
  // another model connects, as the next test shows.
  EXPECT_EQ(Tabs(), (std::vector<QString>{kUpdatePane, kQivoPane}));
  EXPECT_EQ(HostOpenCount(bed, converter.Node()), 0);
}

TEST_F(Connection, AnotherModelRearrangesThePanes) {
  rig::PluggedConverter qivo(bed, {.name = "usb1"});
  qivo.Converter().With([](sim::Converter& device) { GiveQivoRelease(device, kQivoRelease11); });
  rig::PluggedConverter kemb(bed, {.name = "usb2"});
  kemb.Converter().With(GiveCurrentKemb);
  Start(kRunModeDevelopment);
  ConnectChosen();
  EXPECT_EQ(Tabs(), (std::vector<QString>{kUpdatePane, kPeekPokePane, kQivoPane}));
  // Disconnects first, because the port list is locked while a converter is attached.
  ConnectChosen();
  auto* list = Find<QComboBox>("m_modulePopup");
  // Setting the index in code does not emit QComboBox::activated, as a user's choice would, so the
  // test hands the list to SelectModule itself.
  list->setCurrentIndex(1);
  controller->SelectModule(list);
  ConnectChosen();
  EXPECT_EQ(Text("m_moduleTypeTextField"), "KEMB");
  EXPECT_EQ(Tabs(),
            (std::vector<QString>{kUpdatePane, kPeekPokePane, kLookupTablePane, kKembPane}));
  EXPECT_EQ(SelectedTab(), kKembPane);
}

TEST_F(Connection, ARemovalWhileConnectedDisconnects) {
  rig::PluggedConverter converter(bed);
  converter.Converter().With(
      [](sim::Converter& device) { GiveQivoRelease(device, kQivoRelease11); });
  Start();
  ConnectChosen();
  converter.Unplug();
  // The window learns of the removal some time after Unplug, so its status is polled rather than
  // read once.
  ASSERT_TRUE(WaitUntil([this] { return Status() == "Disconnected from module"; }));
  AwaitIdle();
  EXPECT_EQ(Text("m_connectButton"), "Connect");
}

TEST_F(Connection, ARemovalWhileNotConnectedSearchesAgain) {
  rig::PluggedConverter converter(bed);
  Start();
  ASSERT_EQ(PortItems().size(), 1u);
  converter.Unplug();
  // With nothing attached there is nothing to let go, so the removal leads to a new search, and
  // this text is that search's result.
  ASSERT_TRUE(WaitUntil([this] { return Status() == "No TARVO Converter Devices found"; }));
  AwaitIdle();
  EXPECT_TRUE(PortItems().empty());
}

TEST_F(Connection, AnArrivalOnlySaysSo) {
  Start();
  rig::PluggedConverter converter(bed);
  ASSERT_TRUE(WaitUntil([this] { return Status() == "New TARVO Converter device found"; }));
  // Leaves 200 ms for a search that the arrival might set off with a delay. The idle controller
  // and the empty list afterwards show that an arrival is announced and nothing more.
  WaitUntil([] { return false; }, 200ms);
  EXPECT_FALSE(controller->isBusy());
  EXPECT_TRUE(PortItems().empty());
}

// Pulled out while the connection reads its settings: the window shows
// nothing of it as attached, and looks for converters again. Where another
// converter was plugged in after it, its removal is not told, and the
// connection finds it gone by itself.
struct PulledCase {
  const char* name;
  uint8_t command; // the request it keeps answering "not done yet", until it is pulled out
  bool attached;   // the engine counts it as attached by then
};

class PulledWhileConnecting : public Connection,
                              public testing::WithParamInterface<std::tuple<PulledCase, bool>> {};

TEST_P(PulledWhileConnecting, LeavesNothingShownAsAttached) {
  const auto& [step, anotherAfterIt] = GetParam();
  rig::PluggedConverter converter(bed, {.name = "usb2"});
  // Set from the device's frame hook and polled by the test body; being atomic, it may be written
  // on another thread than the one that reads it.
  std::atomic<bool> reading{false};
  converter.Converter().With(
      [](sim::Converter& device) { GiveQivoRelease(device, kQivoRelease11); });
  Start();
  // Installed after Start, so the search's own requests cannot trip the hook. The command is
  // copied because the hook outlives this lambda and runs whenever a frame arrives.
  converter.Converter().With([&, command = step.command](sim::Converter& device) {
    device.onFrame = [&, command](const sim::Bytes& frame) {
      if (frame[0] == command) {
        // Putting the fault in when the request arrives holds the connection at exactly this step:
        // it keeps asking and is told "not done yet" until the converter is pulled out.
        device.SetFault(command, sim::KeepsBusy());
        reading = true;
      }
    };
  });
  // A bare click, since the connection cannot finish before the converter is unplugged.
  Click("m_connectButton");
  ASSERT_TRUE(WaitUntil([&] { return reading.load(); }));
  std::unique_ptr<rig::PluggedConverter> other;
  if (anotherAfterIt) {
    other = std::make_unique<rig::PluggedConverter>(bed, rig::UsbDevice{.name = "usb9"});
    // Waits until the window has taken note of the second converter, so that its arrival surely
    // comes before the removal of the first.
    ASSERT_TRUE(WaitUntil([this] { return Status() == "New TARVO Converter device found"; }));
  }
  converter.Unplug();
  // "Disconnected from module" is a passing status here, because a search follows it, so the wait
  // goes on beyond it to the final state.
  ASSERT_TRUE(WaitUntil([&] {
    return controller->isIdle() && !controller->isBusy() &&
           Text("m_moduleNameTextField").isEmpty() && Status() != "Disconnected from module";
  }));
  AwaitIdle();
  EXPECT_EQ(Text("m_connectButton"), "Connect");
  EXPECT_TRUE(Find("m_discoverButton")->isEnabled());
  EXPECT_EQ(Text("m_moduleTypeTextField"), "");
  EXPECT_EQ(Text("m_releaseInstalledTextField"), "");
  if (anotherAfterIt && !step.attached) {
    // Nothing was attached, nothing is let go: the connection just failed.
    EXPECT_EQ(Status(), "Connected to module: (No module information)");
  } else if (anotherAfterIt) {
    // The lost converter had been attached, so it is let go and a search follows, which lists the
    // one that was plugged in after it.
    ASSERT_TRUE(WaitUntil([&] { return PortItems() == std::vector<QString>{"Port:0 (TARVO)"}; }));
  } else {
    ASSERT_TRUE(WaitUntil([&] { return Status() == "No TARVO Converter Devices found"; }));
    EXPECT_TRUE(PortItems().empty());
  }
}

// The engine counts a converter as attached once its module information has been read, so a pull
// during that very request is the one row with false.
const PulledCase kPulledSteps[] = {
    {"ModuleInformation", sim::cmd::kReadModuleInfo, false},
    {"SerialNumber", sim::cmd::kReadSerial, true},
    {"ModuleName", sim::cmd::kReadModuleName, true},
    {"Settings", sim::cmd::kReadConfigData, true},
};

// Combines the four steps with both values of the flag, which makes eight tests, with names such
// as SettingsTold and SettingsAnotherPluggedInAfterIt.
INSTANTIATE_TEST_SUITE_P(Steps, PulledWhileConnecting,
                         testing::Combine(testing::ValuesIn(kPulledSteps), testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "AnotherPluggedInAfterIt" : "Told");
                         });

// A search started by a notice while the port list is open: the list's
// being open enables no menu item that acts on the converter meanwhile, and
// once it has closed they follow the converter again.
TEST_F(Connection, AnOpenPortListEnablesNoMenuItemWhileASearchRuns) {
  // Delivery slowed by 20 ms stretches the search, so that the menu items can be looked at while
  // it is still running.
  rig::PluggedConverter slow(bed, {.name = "usb2"}, rig::Delivery::Whole().Slowly(20ms));
  Start();
  auto* list = Find<QComboBox>("m_modulePopup");
  list->showPopup();
  ASSERT_TRUE(list->view()->isVisible());
  // The notice goes straight to the controller while the converter stays plugged in; what matters
  // is the search it starts with the list open.
  controller->deviceCallback(kIOMessageServiceIsTerminated);
  ASSERT_FALSE(controller->isIdle()) << "the notice starts a search";
  WaitUntil([] { return false; }, 50ms);
  for (const char* item :
       {"actionReleaseUpdate", "actionSaveSetup", "actionOpenSetup", "actionRevertSetup"}) {
    EXPECT_FALSE(Find<QAction>(item)->isEnabled()) << item;
  }
  AwaitIdle();
  list->hidePopup();
  ASSERT_TRUE(WaitUntil([&] { return !Find<QAction>("actionSaveSetup")->isEnabled(); }))
      << "no converter is attached";
}

// Receives the web addresses the window asks the desktop to open.
class Browser : public QObject {
  Q_OBJECT

public:
  // Qt calls the handler by the slot's name through the meta-object system. The method "open" must
  // therefore remain a slot that takes one QUrl, and the class needs Q_OBJECT and the moc output
  // included at the end.
  Browser() { QDesktopServices::setUrlHandler("https", this, "open"); }
  ~Browser() override { QDesktopServices::unsetUrlHandler("https"); }
  std::vector<QUrl> opened;

public slots:
  void open(const QUrl& address) { opened.push_back(address); }
};

TEST_F(Connection, TheWebAddressOpensOnAClickReleasedInsideItsArea) {
  Start();
  const Browser browser;
  QWidget* area = Find("m_webAddressView");
  QTest::mouseClick(area, Qt::LeftButton, {}, area->rect().center());
  ASSERT_EQ(browser.opened.size(), 1u);
  EXPECT_EQ(browser.opened[0].host(), "www.tarvo.example");
  // Pressed inside, released outside.
  QTest::mousePress(area, Qt::LeftButton, {}, area->rect().center());
  // The position is relative to the area, so (-5, -5) lies beyond its top left corner. The count
  // stays at 1, the one from the full click before.
  QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(-5, -5));
  EXPECT_EQ(browser.opened.size(), 1u);
}

TEST_F(Connection, QuittingDuringASearchEndsCleanly) {
  // A device that never answers keeps the search at it for a read time-out.
  const std::string modem = bed.AddUsbDevice({.name = "usb1", .vendor = 0x1234, .product = 0x5678});
  bed.AddTerminal({modem.substr(modem.find("/devices/")) + "/ttyUSB0"});
  sUserRunMode = kRunModeUser;
  // The controller is built by hand instead of through Start, so that the test gets hold of it
  // while its first search is still going on.
  controller = std::make_unique<MyController>(kResources);
  controller->mainWindow()->show();
  ASSERT_TRUE(controller->isBusy());
  controller->mainWindow()->close();
  EXPECT_TRUE(controller->mainWindow()->isVisible()) << "closes once the search is over";
  ASSERT_TRUE(WaitUntil([this] { return !controller->mainWindow()->isVisible(); }));
  // Destroying the controller after the window has closed is part of the test: it has to return
  // without hanging or crashing.
  controller.reset();
}

TEST_F(Connection, QuittingDuringAConnectionEndsCleanly) {
  rig::PluggedConverter converter(bed);
  converter.Converter().With(
      [](sim::Converter& device) { GiveQivoRelease(device, kQivoRelease11); });
  Start();
  controller->ConnectModule();
  // Close and destruction follow at once, with no wait for the window to disappear, so the
  // controller has to wind up a connection that has only just been started.
  controller->mainWindow()->close();
  controller.reset();
}

} // namespace
} // namespace windowtest

#include "connection_test.moc"
