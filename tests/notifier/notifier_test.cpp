#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "DeviceIds.h"
#include "DeviceNotifier.h"
#include "plugged_converter.h"
#include "testbed.h"

namespace {

using std::chrono::milliseconds;

// Every message the client received, and whether each came on the main
// thread with the client's own context.
struct Client {
  std::vector<unsigned long> messages;
  bool allOnMainThread = true;
  bool allWithItsContext = true;

  static void Callback(unsigned long message, void* context) {
    auto* client = static_cast<Client*>(context);
    client->messages.push_back(message);
    client->allOnMainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
    client->allWithItsContext &= client == context;
  }
};

// Runs the main thread's event loop until `count` messages have come, or
// `patience` has passed, and then a little longer, for any that should not.
void RunEventLoop(const Client& client, size_t count, milliseconds patience = milliseconds(2000)) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (client.messages.size() >= count) {
      loop.quit();
    }
  });
  check.start(5);
  QTimer::singleShot(patience, &loop, &QEventLoop::quit);
  loop.exec();
  QTimer::singleShot(milliseconds(150), &loop, &QEventLoop::quit);
  loop.exec();
}

constexpr unsigned long kFound = kIOMessageServiceIsAttemptingOpen;
constexpr unsigned long kGone = kIOMessageServiceIsTerminated;

rig::UsbDevice Converter(const char* name) {
  return {.name = name};
}

rig::UsbDevice Foreign(const char* name) {
  return {.name = name, .vendor = 0x1234, .product = 0x5678};
}

using Step = std::function<void(rig::Testbed&)>;

struct NoticeCase {
  const char* name;
  std::vector<rig::UsbDevice> present;  // before the notifier is installed
  std::vector<unsigned long> atInstall; // reported while installing
  std::vector<Step> afterward;          // what happens next, the event loop running between
  std::vector<unsigned long> later;     // reported on the event loop
};

void PrintTo(const NoticeCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<NoticeCase> kCases = {
    {"NothingPresentNothingHappens", {}, {}, {}, {}},
    {"APresentConverterIsReportedOnce", {Converter("usb1")}, {kFound}, {}, {}},
    {"AnArrivingConverterIsReported",
     {},
     {},
     {[](rig::Testbed& bed) { bed.AddUsbDevice(Converter("usb1")); }},
     {kFound}},
    {"TheWatchedConverterLeaving",
     {Converter("usb1")},
     {kFound},
     {[](rig::Testbed& bed) { bed.Unplug("/sys/devices/usb1"); }},
     {kGone}},
    {"AnArrivedConverterIsWatched",
     {},
     {},
     {[](rig::Testbed& bed) { bed.AddUsbDevice(Converter("usb3")); },
      [](rig::Testbed& bed) { bed.Unplug("/sys/devices/usb3"); }},
     {kFound, kGone}},
    {"AForeignDeviceComingAndGoing",
     {Converter("usb1"), Foreign("usb2")},
     {kFound},
     {[](rig::Testbed& bed) { bed.Unplug("/sys/devices/usb2"); },
      [](rig::Testbed& bed) { bed.AddUsbDevice(Foreign("usb4")); }},
     {}},
    {"OnlyTheConverterHandledLastIsWatched",
     {Converter("usb1"), Converter("usb2")},
     {kFound, kFound},
     {[](rig::Testbed& bed) { bed.Unplug("/sys/devices/usb1"); },
      [](rig::Testbed& bed) { bed.Unplug("/sys/devices/usb2"); }},
     {kGone}},
    {"BindUnbindAndChangeSayNothing",
     {Converter("usb1")},
     {kFound},
     {[](rig::Testbed& bed) {
       for (const char* action : {"change", "unbind", "bind"}) {
         bed.Uevent("/sys/devices/usb1", action);
       }
     }},
     {}},
    {"AConverterWithoutALocationIsNeitherReportedNorWatched",
     {{.name = "usb1", .busnum = std::nullopt}},
     {},
     {[](rig::Testbed& bed) { bed.Unplug("/sys/devices/usb1"); }},
     {}},
    {"AConverterWithAnUnreadableLocationIsSkipped",
     {{.name = "usb1", .devpath = "1.x"}, Converter("usb2")},
     {kFound},
     {[](rig::Testbed& bed) { bed.Unplug("/sys/devices/usb2"); }},
     {kGone}},
};

class Notices : public testing::TestWithParam<NoticeCase> {
protected:
  rig::Testbed bed;
  Client client;
};

TEST_P(Notices, ReachTheClientOnTheMainThread) {
  const NoticeCase& c = GetParam();
  for (const rig::UsbDevice& device : c.present) {
    bed.AddUsbDevice(device);
  }
  TARVOConverter notifier(&Client::Callback, &client);
  ASSERT_TRUE(notifier.Install(nullptr));
  EXPECT_EQ(client.messages, c.atInstall);

  for (const Step& step : c.afterward) {
    step(bed);
    RunEventLoop(client, 0, milliseconds(0));
  }
  std::vector<unsigned long> expected = c.atInstall;
  expected.insert(expected.end(), c.later.begin(), c.later.end());
  RunEventLoop(client, expected.size());
  EXPECT_EQ(client.messages, expected);
  EXPECT_TRUE(client.allOnMainThread);
  EXPECT_TRUE(client.allWithItsContext);
}

INSTANTIATE_TEST_SUITE_P(Devices, Notices, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<NoticeCase>& info) {
                           return info.param.name;
                         });

struct LocationCase {
  const char* name;
  std::optional<std::string> busnum;
  std::optional<std::string> devpath;
  std::string printed;
};

void PrintTo(const LocationCase& c, std::ostream* os) {
  *os << c.name;
}

class Locations : public testing::TestWithParam<LocationCase> {};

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

TEST(Install, WithRulesGivenReportsWhatTheyMatch) {
  rig::Testbed bed;
  bed.AddUsbDevice(Converter("usb1"));
  bed.AddUsbDevice(Foreign("usb2"));
  Client client;
  TARVOConverter notifier(&Client::Callback, &client);
  const DeviceMatching foreign{"usb", "usb_device", {{"idVendor", 0x1234}, {"idProduct", 0x5678}}};
  ASSERT_TRUE(notifier.Install(&foreign));
  EXPECT_EQ(client.messages, std::vector<unsigned long>{kFound});
  bed.Unplug("/sys/devices/usb2");
  RunEventLoop(client, 2);
  EXPECT_EQ(client.messages, (std::vector<unsigned long>{kFound, kGone}));
}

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
  bed.AddUsbDevice(Converter("usb1"));
  RunEventLoop(client, 1, milliseconds(300));
  EXPECT_TRUE(client.messages.empty());
}

// Asks the converter on `node` to reset, as the update's reconnection does,
// and waits for its answer.
void Reset(const std::string& node) {
  const int line = open(node.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(line, 0) << node;
  const uint8_t request[] = {0xA0, 0x00, 0x03};
  EXPECT_EQ(write(line, request, sizeof request), static_cast<ssize_t>(sizeof request));
  pollfd answer = {line, POLLIN, 0};
  EXPECT_EQ(poll(&answer, 1, 1000), 1);
  close(line);
}

TEST(Notifier, ReportsAConverterThatResetsAsGoneAndFoundAgain) {
  rig::Testbed bed;
  rig::PluggedConverter converter(bed);
  converter.ReappearAfterReset(milliseconds(100));
  Client client;
  TARVOConverter notifier(&Client::Callback, &client);
  ASSERT_TRUE(notifier.Install(nullptr));

  Reset(converter.Node());
  RunEventLoop(client, 3);
  converter.AwaitReappearance();
  EXPECT_EQ(client.messages, (std::vector<unsigned long>{kFound, kGone, kFound}));
  EXPECT_TRUE(client.allOnMainThread);
}

TEST(Notifier, SaysGoodbyeWhenDestroyed) {
  Client client;
  auto notifier = std::make_unique<TARVOConverter>(&Client::Callback, &client);
  testing::internal::CaptureStdout();
  notifier.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DeviceNotifier::~DeviceNotifier\n");
}

struct MessageCase {
  std::uint32_t type;
  std::string printed;
};

void PrintTo(const MessageCase& c, std::ostream* os) {
  *os << std::hex << c.type;
}

class Messages : public testing::TestWithParam<MessageCase> {};

TEST_P(Messages, ArePrintedByNameAndPassedOn) {
  const MessageCase& c = GetParam();
  Client client;
  TARVOConverter notifier(&Client::Callback, &client);
  testing::internal::CaptureStdout();
  notifier.DeviceChanged(nullptr, c.type, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
  EXPECT_EQ(client.messages, std::vector<unsigned long>{c.type});
}

INSTANTIATE_TEST_SUITE_P(
    Types, Messages,
    testing::Values(MessageCase{0xE0000010, "kIOMessageServiceIsTerminated\n"},
                    MessageCase{0xE0000101, "kIOMessageServiceIsAttemptingOpen\n"},
                    MessageCase{0xE0000210, "kIOMessageDeviceWillPowerOff\n"},
                    MessageCase{0xE0000220, "kIOMessageDeviceWillPowerOff\n"},
                    MessageCase{0xE0000300, "kIOMessageSystemHasPoweredOn\n"},
                    MessageCase{0xE00087D2, "kIOFWMessageTopologyChanged\n"},
                    MessageCase{0xE0000102, "DeviceNotifier::DeviceChanged - message=e0000102\n"},
                    MessageCase{0x00000000, "DeviceNotifier::DeviceChanged - message=0\n"}),
    [](const testing::TestParamInfo<MessageCase>& info) {
      return "Type" + std::to_string(info.index);
    });

} // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
