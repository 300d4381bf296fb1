/*
 * Checks which messages the device notifiers send to their client, in which order and on which
 * thread, as devices come and go in a test bed. Most cases are rows of tables whose steps are
 * closures that change the bed. The Notices test runs some steps, installs the notifier, runs the
 * others with the event loop turning between them, and compares all messages at the end. Each
 * table is combined with the kinds of device it holds for, so one row can serve several notifier
 * classes. Further tests compare standard output to the last newline, which makes the exact
 * wording of the notifiers' log part of what is checked.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "DeviceIds.h"
#include "DeviceNotifier.h"
#include "notice_overrun.h"
#include "plugged_converter.h"
#include "testbed.h"

namespace {

using std::chrono::milliseconds;

// Every message the client received, and whether each came on the main
// thread with the client's own context.
struct Client {
  // In order of arrival and with repeats, so that comparing the whole list also catches a message
  // sent twice or too early.
  std::vector<unsigned long> messages;
  bool allOnMainThread = true;
  bool allWithItsContext = true;

  // Static, because the notifier takes a plain function pointer; the client comes back through
  // `context`.
  static void Callback(unsigned long message, void* context) {
    auto* client = static_cast<Client*>(context);
    client->messages.push_back(message);
    // With &= a single message on another thread leaves the flag false for good.
    client->allOnMainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
    client->allWithItsContext &= client == context;
  }
};

// Runs the main thread's event loop until `count` messages have come, or
// `patience` has passed, and then a little longer, for any that should not.
void RunEventLoop(const Client& client, size_t count, milliseconds patience = milliseconds(2000)) {
  QEventLoop loop;
  QTimer check;
  // The client has no signal to wait on, so its list is looked at every 5 ms. A count of 0 is met
  // at the first look.
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (client.messages.size() >= count) {
      loop.quit();
    }
  });
  check.start(5);
  // Running out of patience is no failure here; the caller finds missing messages when it compares
  // the list.
  QTimer::singleShot(patience, &loop, &QEventLoop::quit);
  loop.exec();
  QTimer::singleShot(milliseconds(150), &loop, &QEventLoop::quit);
  loop.exec();
}

// A device that turns up is reported as an attempt to open it, one that leaves as terminated.
constexpr unsigned long kFound = kIOMessageServiceIsAttemptingOpen;
constexpr unsigned long kGone = kIOMessageServiceIsTerminated;

// "dev1" lies at /sys/devices/dev1. The steps rely on this to find a device again by the name it
// was plugged in with.
std::string PathOf(const std::string& name) {
  return "/sys/devices/" + name;
}

// The form in which the kernel writes a PCI vendor, with at least four digits: 0x12 becomes
// "0x0012".
std::string Hex(std::int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
  return text;
}

// One notifier subclass and its devices: `plug` plugs in a device named
// `name`, one of those the notifier reports, or with `ours` false one that it
// must leave alone.
struct Kind {
  const char* name;
  // Plain function pointers, to which lambdas without captures convert, keep a Kind a simple value
  // that can be copied into test parameters.
  std::unique_ptr<DeviceNotifier> (*make)(Client& client);
  void (*plug)(rig::Testbed& bed, const std::string& name, bool ours);
};

// Google Test finds this by the argument's type and prints the name instead of the raw bytes.
void PrintTo(const Kind& kind, std::ostream* os) {
  *os << kind.name;
}

// Gives each notifier class a maker of the same signature, as Kind::make needs. The notifier gets
// the client's address, so the client must outlive it.
template <typename Notifier> std::unique_ptr<DeviceNotifier> Make(Client& client) {
  return std::make_unique<Notifier>(&Client::Callback, &client);
}

const Kind kUsb = {"Usb", Make<TARVOConverter>,
                   [](rig::Testbed& bed, const std::string& name, bool ours) {
                     // A UsbDevice as it comes is one the notifier reports; a foreign one differs
                     // only in its two IDs.
                     rig::UsbDevice device{.name = name};
                     if (!ours) {
                       device.vendor = 0x1234;
                       device.product = 0x5678;
                     }
                     bed.AddUsbDevice(device);
                   }};

// Added first and taken by its driver then, as the kernel does.
const Kind kFireWire = {"FireWire", Make<WendoNotifier>,
                        [](rig::Testbed& bed, const std::string& name, bool ours) {
                          const std::string path = bed.AddBusDevice({"firewire", name, {}});
                          // Both sorts sit on the same bus and both get a driver, so the driver's
                          // name alone tells them apart.
                          bed.Bind(path, "firewire", ours ? kWendoDriverName : "firewire_sbp2");
                        }};

const Kind kPci = {
    "Pci", Make<PeltaNotifier>, [](rig::Testbed& bed, const std::string& name, bool ours) {
      // The vendor is the only attribute given, so it alone decides whether the notifier reports
      // the device.
      bed.AddBusDevice({"pci", name, {{"vendor", Hex(ours ? kTarvoPCIVendorID : 0x8086)}}});
    }};

using Step = std::function<void(rig::Testbed&, const Kind&)>;

// Steps are made while the tables are built and run much later in a test, so they capture the name
// by value.
Step Plug(const std::string& name) {
  return [name](rig::Testbed& bed, const Kind& kind) { kind.plug(bed, name, true); };
}

Step PlugForeign(const std::string& name) {
  return [name](rig::Testbed& bed, const Kind& kind) { kind.plug(bed, name, false); };
}

Step Unplug(const std::string& name) {
  return [name](rig::Testbed& bed, const Kind&) { bed.Unplug(PathOf(name)); };
}

// Only the pointers in `actions` are copied: pass string literals, which live as long as the
// program.
Step Uevents(const std::string& name, std::vector<const char*> actions) {
  return [name, actions](rig::Testbed& bed, const Kind&) {
    for (const char* action : actions) {
      bed.Uevent(PathOf(name), action);
    }
  };
}

// The notices of `waiting` are still to be read when the monitor's buffer
// overruns and those of `lost` are lost.
Step Overrun(std::vector<Step> waiting, std::vector<Step> lost) {
  return [waiting, lost](rig::Testbed& bed, const Kind& kind) {
    for (const Step& step : waiting) {
      step(bed, kind);
    }
    // Lasts to the end of this step. The steps of `lost` still change the devices, and only their
    // notices vanish, so a new listing can find what the notices failed to tell.
    const NoticeOverrun overrun;
    for (const Step& step : lost) {
      step(bed, kind);
    }
  };
}

// The messages are split in two because Install reports present devices itself, before the event
// loop runs. In OnlyTheDeviceHandledLastIsWatched, dev1 and dev2 give two kFound at install; then
// dev1 leaves without a message, and dev2, handled last, gives the one kGone.
struct NoticeCase {
  const char* name;
  std::vector<Step> before;             // before the notifier is installed
  std::vector<unsigned long> atInstall; // reported while installing
  std::vector<Step> afterward;          // what happens next, the event loop running between
  std::vector<unsigned long> later;     // reported on the event loop
};

void PrintTo(const NoticeCase& c, std::ostream* os) {
  *os << c.name;
}

// The same for every kind of device.
const std::vector<NoticeCase> kCommonCases = {
    {"NothingPresentNothingHappens", {}, {}, {}, {}},
    {"APresentDeviceIsReportedOnce", {Plug("dev1")}, {kFound}, {}, {}},
    {"AnArrivingDeviceIsReportedOnce", {}, {}, {Plug("dev1")}, {kFound}},
    {"TheWatchedDeviceLeaving", {Plug("dev1")}, {kFound}, {Unplug("dev1")}, {kGone}},
    {"AnArrivedDeviceIsWatched", {}, {}, {Plug("dev3"), Unplug("dev3")}, {kFound, kGone}},
    {"AForeignDeviceComingAndGoing",
     {Plug("dev1"), PlugForeign("dev2")},
     {kFound},
     {Unplug("dev2"), PlugForeign("dev4")},
     {}},
    {"OnlyTheDeviceHandledLastIsWatched",
     {Plug("dev1"), Plug("dev2")},
     {kFound, kFound},
     {Unplug("dev1"), Unplug("dev2")},
     {kGone}},
    {"ChangesSayNothing", {Plug("dev1")}, {kFound}, {Uevents("dev1", {"change"})}, {}},
    {"ALostRemovalIsStillSeen",
     {Plug("dev1")},
     {kFound},
     {Overrun({PlugForeign("dev9")}, {Unplug("dev1")})},
     {kGone}},
    {"ALostArrivalIsStillReported",
     {},
     {},
     {Overrun({PlugForeign("dev9")}, {Plug("dev1")}), Unplug("dev1")},
     {kFound, kGone}},
    {"NoticesStillWaitingComeBeforeTheListing",
     {Plug("dev1")},
     {kFound},
     {Overrun({Unplug("dev1")}, {Plug("dev1")}), Unplug("dev1")},
     {kGone, kFound, kGone}},
    {"ALostRemovalOfAnUnwatchedDeviceIsForgotten",
     {Plug("dev1"), Plug("dev2")},
     {kFound, kFound},
     {Overrun({PlugForeign("dev9")}, {Unplug("dev1")}), Plug("dev1")},
     {kFound}},
    {"LostForeignNoticesSayNothing",
     {Plug("dev1")},
     {kFound},
     {Overrun({PlugForeign("dev8")}, {PlugForeign("dev9"), Unplug("dev8")})},
     {}},
};

// Devices matched without a driver: whether one is bound means nothing.
const std::vector<NoticeCase> kDriverlessCases = {
    {"BindAndUnbindSayNothing",
     {Plug("dev1")},
     {kFound},
     {Uevents("dev1", {"unbind", "bind"})},
     {}},
};

// Unlike Plug, this leaves the device without a driver, so that a case can bind one later or not
// at all.
Step AddFireWire(const std::string& name) {
  return [name](rig::Testbed& bed, const Kind&) { bed.AddBusDevice({"firewire", name, {}}); };
}

// The driver's name decides: kWendoDriverName makes the device one to report, another name does
// not.
Step Bind(const std::string& name, const std::string& driver) {
  return [name, driver](rig::Testbed& bed, const Kind&) {
    bed.Bind(PathOf(name), "firewire", driver);
  };
}

Step Unbind(const std::string& name) {
  return [name](rig::Testbed& bed, const Kind&) { bed.Unbind(PathOf(name)); };
}

// Devices matched by their driver: they come and go with it.
const std::vector<NoticeCase> kDriverCases = {
    // As when the driver is loaded only after the device came.
    {"ADeviceIsFoundWhenItsDriverTakesIt",
     {},
     {},
     {AddFireWire("dev1"), Bind("dev1", kWendoDriverName)},
     {kFound}},
    {"ADeviceLetGoIsGoneAndFoundWhenTakenAgain",
     {Plug("dev1")},
     {kFound},
     {Unbind("dev1"), Bind("dev1", kWendoDriverName)},
     {kGone, kFound}},
    {"ADeviceNoDriverTookIsNotReported",
     {AddFireWire("dev1")},
     {},
     {AddFireWire("dev2"), Bind("dev2", "firewire_sbp2")},
     {}},
};

// A converter's place on the bus, and its record in the registry.
const std::vector<NoticeCase> kUsbCases = {
    {"AConverterWithoutALocationIsNeitherReportedNorWatched",
     {[](rig::Testbed& bed, const Kind&) {
       // Without a bus number there is no location. No kGone is expected either, since a device
       // that was not reported must not be watched.
       bed.AddUsbDevice({.name = "dev1", .busnum = std::nullopt});
     }},
     {},
     {Unplug("dev1")},
     {}},
    {"AConverterWithAnUnreadableLocationIsSkipped",
     {[](rig::Testbed& bed, const Kind&) { bed.AddUsbDevice({.name = "dev1", .devpath = "1.x"}); },
      Plug("dev2")},
     {kFound},
     {Unplug("dev2")},
     {kGone}},
    // Its node may not have its permissions yet: it is reported by the
    // notice that comes once the registry has set it up.
    {"AConverterNotSetUpYetIsReportedOnceItIs",
     {[](rig::Testbed& bed, const Kind&) {
       // Nothing is expected at install although the device is there; the "add" notice among the
       // later steps is what brings kFound.
       bed.AddUsbDevice({.name = "dev1", .withDeviceNumbers = true});
     }},
     {},
     {Uevents("dev1", {"add"}), Unplug("dev1")},
     {kFound, kGone}},
};

class Notices : public testing::TestWithParam<std::tuple<Kind, NoticeCase>> {
protected:
  // Made anew for each case, so no devices or messages carry over. The notifier is local to the
  // test body and is gone before these two are.
  rig::Testbed bed;
  Client client;
};

TEST_P(Notices, ReachTheClientOnTheMainThread) {
  const auto& [kind, c] = GetParam();
  for (const Step& step : c.before) {
    step(bed, kind);
  }
  const std::unique_ptr<DeviceNotifier> notifier = kind.make(client);
  ASSERT_TRUE(notifier->Install(nullptr));
  // Compared before the event loop has turned, which shows that Install itself reported these.
  EXPECT_EQ(client.messages, c.atInstall);

  for (const Step& step : c.afterward) {
    step(bed, kind);
    // Lets the notices of this step be read before the next one changes the devices again.
    // Otherwise a device plugged in and then unplugged could be gone before its arrival is
    // handled.
    RunEventLoop(client, 0, milliseconds(0));
  }
  // The client's list is never cleared, so the expected one starts with the messages from install.
  // With one at install and one later, the wait is for 2.
  std::vector<unsigned long> expected = c.atInstall;
  expected.insert(expected.end(), c.later.begin(), c.later.end());
  RunEventLoop(client, expected.size());
  EXPECT_EQ(client.messages, expected);
  EXPECT_TRUE(client.allOnMainThread);
  EXPECT_TRUE(client.allWithItsContext);
}

// Joins both names, as in Usb_ChangesSayNothing. Names must differ within a suite, so a table may
// not use one twice.
std::string CaseName(const testing::TestParamInfo<std::tuple<Kind, NoticeCase>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// Each of the 13 cases runs for each of the 3 kinds, which makes 39 tests. A case belongs in this
// table only if it holds for all three.
INSTANTIATE_TEST_SUITE_P(Common, Notices,
                         testing::Combine(testing::Values(kUsb, kFireWire, kPci),
                                          testing::ValuesIn(kCommonCases)),
                         CaseName);
// FireWire is left out because its devices are matched by their driver: there an unbind does mean
// that the device is gone.
INSTANTIATE_TEST_SUITE_P(Driverless, Notices,
                         testing::Combine(testing::Values(kUsb, kPci),
                                          testing::ValuesIn(kDriverlessCases)),
                         CaseName);
// FireWire alone, as these steps add and bind devices on that bus whatever kind they are given.
INSTANTIATE_TEST_SUITE_P(ByDriver, Notices,
                         testing::Combine(testing::Values(kFireWire),
                                          testing::ValuesIn(kDriverCases)),
                         CaseName);
// These steps add USB devices directly and turn on their location, which the other kinds do not
// have here.
INSTANTIATE_TEST_SUITE_P(Converters, Notices,
                         testing::Combine(testing::Values(kUsb), testing::ValuesIn(kUsbCases)),
                         CaseName);

TEST(LostNotices, AreLoggedOnce) {
  rig::Testbed bed;
  Client client;
  TARVOConverter notifier(&Client::Callback, &client);
  ASSERT_TRUE(notifier.Install(nullptr));
  // Overrun only builds the step; the second pair of parentheses runs it. Both devices are
  // foreign, so listing again has no converter to print and the log holds the one line about the
  // loss.
  Overrun({PlugForeign("dev9")}, {PlugForeign("dev8")})(bed, kUsb);
  // Started after the overrun and before the loop runs, since the loss is noticed only when the
  // notices are read.
  testing::internal::CaptureStdout();
  RunEventLoop(client, 0, milliseconds(0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "DeviceNotifier: device notices were lost, listing the devices again\n");
}

struct LocationCase {
  const char* name;
  // With std::nullopt the device has no such attribute, which is not the same as one that cannot
  // be read as a number.
  std::optional<std::string> busnum;
  std::optional<std::string> devpath;
  std::string printed;
};

void PrintTo(const LocationCase& c, std::ostream* os) {
  *os << c.name;
}

class Locations : public testing::TestWithParam<LocationCase> {};

// The bus number fills the top byte and each port on the way takes one hex digit after it, from
// the left. Bus 3 with ports 1.4.2 gives 03 and then 142000, printed as 0x3142000 without the
// leading zero.
TEST_P(Locations, ArePrintedAsBusAndPorts) {
  const LocationCase& c = GetParam();
  rig::Testbed bed;
  bed.AddUsbDevice({.name = "usb1", .busnum = c.busnum, .devpath = c.devpath});
  Client client;
  TARVOConverter notifier(&Client::Callback, &client);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(notifier.Install(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
}

// The edges of that layout: port 16 is held at the digit f and bus 300 at the byte ff, the seventh
// port finds no digit left and is dropped, and a root hub's 0 adds nothing. The two failures are
// negative numbers shown as 32 bits: 0xfffffffe is -2 and 0xffffffea is -22.
INSTANTIATE_TEST_SUITE_P(
    Converters, Locations,
    testing::Values(
        LocationCase{"RootPort", "1", "2", "Location ID: 0x1200000\n\n"},
        LocationCase{"BehindTwoHubs", "3", "1.4.2", "Location ID: 0x3142000\n\n"},
        LocationCase{"RootHub", "2", "0", "Location ID: 0x2000000\n\n"},
        LocationCase{"NoBusNumber", std::nullopt, "2", "GetLocationID returned 0xfffffffe.\n"},
        LocationCase{"PortBeyondADigit", "1", "16", "Location ID: 0x1f00000\n\n"},
        LocationCase{"BusBeyondAByte", "300", "3", "Location ID: 0xff300000\n\n"},
        LocationCase{"MoreHubsThanDigits", "1", "1.2.3.4.5.6.7", "Location ID: 0x1123456\n\n"},
        LocationCase{"UnreadablePort", "1", "1.x", "GetLocationID returned 0xffffffea.\n"}),
    [](const testing::TestParamInfo<LocationCase>& info) { return info.param.name; });

// Rules given to Install take the place of the class's own: usb1, which the class would report by
// itself, must stay silent, and usb2 is found and watched.
TEST(Install, WithRulesGivenReportsWhatTheyMatch) {
  rig::Testbed bed;
  bed.AddUsbDevice({.name = "usb1"});
  bed.AddUsbDevice({.name = "usb2", .vendor = 0x1234, .product = 0x5678});
  Client client;
  TARVOConverter notifier(&Client::Callback, &client);
  const DeviceMatching foreign{"usb", "usb_device", {{"idVendor", 0x1234}, {"idProduct", 0x5678}}};
  ASSERT_TRUE(notifier.Install(&foreign));
  EXPECT_EQ(client.messages, std::vector<unsigned long>{kFound});
  bed.Unplug("/sys/devices/usb2");
  // The count takes in the kFound from install, so 2 waits for just one more message.
  RunEventLoop(client, 2);
  EXPECT_EQ(client.messages, (std::vector<unsigned long>{kFound, kGone}));
}

// The base class has no rules to fall back on, whereas its subclasses in this file install with
// nullptr.
TEST(Install, WithoutRulesFails) {
  Client client;
  DeviceNotifier notifier(&Client::Callback, &client);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(notifier.Install(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "DeviceNotifier::Install error: NULL matching service directory\n");
  EXPECT_TRUE(client.messages.empty());
}

TEST(Install, NothingIsReportedOnceUninstalled) {
  rig::Testbed bed;
  Client client;
  TARVOConverter notifier(&Client::Callback, &client);
  ASSERT_TRUE(notifier.Install(nullptr));
  notifier.Uninstall();
  bed.AddUsbDevice({.name = "usb1"});
  // No message should come, so a pass waits out the full 300 ms; a stray one would end the wait
  // sooner and fail the check below.
  RunEventLoop(client, 1, milliseconds(300));
  EXPECT_TRUE(client.messages.empty());
}

// Asks the converter on `node` to reset, as the update's reconnection does,
// and waits for its answer.
void Reset(const std::string& node) {
  // O_NOCTTY keeps the converter's terminal from becoming the controlling terminal of the test.
  const int line = open(node.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(line, 0) << node;
  const uint8_t request[] = {0xA0, 0x00, 0x03};
  EXPECT_EQ(write(line, request, sizeof request), static_cast<ssize_t>(sizeof request));
  pollfd answer = {line, POLLIN, 0};
  // Waits up to a second for the line to have something to read. The answer's bytes are left
  // unread, as only its coming matters.
  EXPECT_EQ(poll(&answer, 1, 1000), 1);
  close(line);
}

TEST(Notifier, ReportsAConverterThatResetsAsGoneAndFoundAgain) {
  rig::Testbed bed;
  // Plugged in before Install, so the first kFound is the converter as it was before the reset.
  rig::PluggedConverter converter(bed);
  converter.ReappearAfterReset(milliseconds(100));
  Client client;
  TARVOConverter notifier(&Client::Callback, &client);
  ASSERT_TRUE(notifier.Install(nullptr));

  Reset(converter.Node());
  // Waits for 3 messages in all: the one from install, then the converter going and coming back.
  RunEventLoop(client, 3);
  converter.AwaitReappearance();
  EXPECT_EQ(client.messages, (std::vector<unsigned long>{kFound, kGone, kFound}));
  EXPECT_TRUE(client.allOnMainThread);
}

TEST(Notifier, SaysGoodbyeWhenDestroyed) {
  Client client;
  auto notifier = std::make_unique<TARVOConverter>(&Client::Callback, &client);
  testing::internal::CaptureStdout();
  // Destroyed by hand while the output is captured. The notifier was never installed, so the line
  // printed is the destructor's alone.
  notifier.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DeviceNotifier::~DeviceNotifier\n");
}

struct MessageCase {
  std::uint32_t type;
  std::string printed;
};

// In hexadecimal, the way the types are written in the table of cases.
void PrintTo(const MessageCase& c, std::ostream* os) {
  *os << std::hex << c.type;
}

class Messages : public testing::TestWithParam<std::tuple<Kind, MessageCase>> {};

// Calls DeviceChanged directly, with no test bed and nothing installed, so the message type alone
// decides what is printed. The client must get the type unchanged, even one that has no name.
TEST_P(Messages, ArePrintedByNameAndPassedOn) {
  const auto& [kind, c] = GetParam();
  Client client;
  const std::unique_ptr<DeviceNotifier> notifier = kind.make(client);
  testing::internal::CaptureStdout();
  notifier->DeviceChanged(nullptr, c.type, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  EXPECT_EQ(client.messages, std::vector<unsigned long>{c.type});
}

// Two types, 0xE0000210 and 0xE0000220, share one printed name. The last two have none and are
// printed as bare hex digits, so 0xE0000102 shows as e0000102.
INSTANTIATE_TEST_SUITE_P(
    Types, Messages,
    testing::Combine(
        testing::Values(kUsb, kFireWire, kPci),
        testing::Values(MessageCase{0xE0000010, "kIOMessageServiceIsTerminated\n"},
                        MessageCase{0xE0000101, "kIOMessageServiceIsAttemptingOpen\n"},
                        MessageCase{0xE0000210, "kIOMessageDeviceWillPowerOff\n"},
                        MessageCase{0xE0000220, "kIOMessageDeviceWillPowerOff\n"},
                        MessageCase{0xE0000300, "kIOMessageSystemHasPoweredOn\n"},
                        MessageCase{0xE00087D2, "kIOFWMessageTopologyChanged\n"},
                        MessageCase{0xE0000102,
                                    "DeviceNotifier::DeviceChanged - message=e0000102\n"},
                        MessageCase{0x00000000, "DeviceNotifier::DeviceChanged - message=0\n"})),
    [](const testing::TestParamInfo<std::tuple<Kind, MessageCase>>& info) {
      char type[16];
      // Builds names such as Usb_TypeE0000010. Eight digits at most fit easily, and the type
      // rather than the printed name keeps the two that share a name apart.
      std::snprintf(type, sizeof type, "%X", std::get<1>(info.param).type);
      return std::string(std::get<0>(info.param).name) + "_Type" + type;
    });

} // namespace

int main(int argc, char** argv) {
  // Must exist before the tests run: their event loops and timers need it, and the client's
  // callback takes its thread as the main thread.
  QCoreApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
