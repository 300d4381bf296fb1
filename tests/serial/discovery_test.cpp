#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <linux/serial.h>
#include <string>
#include <vector>

#include "MacSerialPorts.h"
#include "testbed.h"

namespace {

// One device of the computer, as it puts itself in the test bed.
using Device = std::function<void(rig::Testbed&)>;

Device Usb(const char* name) {
  return [name](rig::Testbed& bed) { bed.AddUsbDevice({.name = name}); };
}

Device Tty(std::string path, bool withNode = true, std::optional<int> portType = std::nullopt) {
  return [=](rig::Testbed& bed) { bed.AddTerminal({path, withNode, portType}); };
}

// A terminal with the device number the kernel gave it, which no udev of a
// test bed has recorded.
Device TtyNumbered(std::string path, std::string number) {
  return [=](rig::Testbed& bed) { bed.AddTerminal({.path = path, .deviceNumber = number}); };
}

// The kernel's legacy on-board ports, and their terminals below it.
Device OnBoardPorts() {
  return [](rig::Testbed& bed) { bed.AddPlatformDevice("serial8250", "serial8250"); };
}

Device OnBoardPort(const char* name, std::optional<int> portType) {
  return Tty(std::string("/devices/platform/serial8250/tty/") + name, true, portType);
}

// Newer kernels put a controller and a port device of their own between the
// on-board ports' platform device and each terminal.
constexpr const char* kSerialBase = "/devices/platform/serial8250/serial8250:0";

Device OnBoardPortsWithPortDevices() {
  return [](rig::Testbed& bed) {
    bed.AddPlatformDevice("serial8250", "serial8250");
    bed.AddDriverDevice(kSerialBase, "serial-base", "ctrl");
    bed.AddDriverDevice(std::string(kSerialBase) + "/serial8250:0.1", "serial-base", "port");
    bed.AddDriverDevice(std::string(kSerialBase) + "/serial8250:0.2", "serial-base", "port");
  };
}

Device OnBoardPortBehindPortDevice(const char* port, const char* name,
                                   std::optional<int> portType) {
  return Tty(std::string(kSerialBase) + "/" + port + "/tty/" + name, true, portType);
}

struct DiscoveryCase {
  const char* name;
  std::vector<Device> devices; // added in this order
  std::vector<std::string> paths;
  // Terminals that must not even be opened to be looked at.
  std::vector<std::string> untouched;
};

void PrintTo(const DiscoveryCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<Device> kVirtualTerminals = {
    Tty("/devices/virtual/tty/console"), Tty("/devices/virtual/tty/tty"),
    Tty("/devices/virtual/tty/tty0"), Tty("/devices/virtual/tty/tty1"),
    // Without a node: one in the test bed would stand in for the real one.
    Tty("/devices/virtual/tty/ptmx", false)};

std::vector<Device> With(std::vector<Device> devices, const std::vector<Device>& more) {
  devices.insert(devices.end(), more.begin(), more.end());
  return devices;
}

const std::vector<DiscoveryCase> kCases = {
    {"NoSerialDeviceGivesAnEmptyList", {}, {}, {}},
    {"TheConverterIsFound", {Usb("usb1"), Tty("/devices/usb1/ttyUSB0")}, {"/dev/ttyUSB0"}, {}},
    {"ADeviceWithoutANodeIsSkippedAndTakesNoIndex",
     {Usb("usb1"), Tty("/devices/usb1/ttyUSB0", false), Usb("usb2"), Tty("/devices/usb2/ttyUSB1")},
     {"/dev/ttyUSB1"},
     {}},
    {"VirtualTerminalsNeverAppearAndAreNeverOpened",
     With(kVirtualTerminals, {Usb("usb1"), Tty("/devices/usb1/ttyUSB0")}),
     {"/dev/ttyUSB0"},
     {"/sys/devices/virtual/tty/console", "/sys/devices/virtual/tty/tty",
      "/sys/devices/virtual/tty/tty0", "/sys/devices/virtual/tty/tty1"}},
    {"OnlyVirtualTerminalsGiveAnEmptyList", kVirtualTerminals, {}, {}},
    {"AnOnBoardPortWithoutAUartIsLeftOut",
     {OnBoardPorts(), OnBoardPort("ttyS0", PORT_UNKNOWN), OnBoardPort("ttyS1", PORT_16550A)},
     {"/dev/ttyS1"},
     {}},
    {"AnOnBoardPortBehindAPortDeviceWithoutAUartIsLeftOut",
     {OnBoardPortsWithPortDevices(),
      OnBoardPortBehindPortDevice("serial8250:0.1", "ttyS1", PORT_UNKNOWN),
      OnBoardPortBehindPortDevice("serial8250:0.2", "ttyS2", PORT_16550A)},
     {"/dev/ttyS2"},
     {}},
    {"AnOnBoardPortThatCannotTellItsUartStays",
     {OnBoardPorts(), OnBoardPort("ttyS0", std::nullopt)},
     {"/dev/ttyS0"},
     {}},
    {"AUsbConverterWhoseDriverKnowsNoUartStaysUnopened",
     {Usb("usb1"), Tty("/devices/usb1/ttyUSB0", true, PORT_UNKNOWN)},
     {"/dev/ttyUSB0"},
     {"/sys/devices/usb1/ttyUSB0"}},
    // Just plugged in: the kernel has made the device, udev has not yet set
    // its node's permissions. One without a device number never waits.
    {"APortUdevHasNotSetUpYetIsLeftOut",
     {Usb("usb1"), TtyNumbered("/devices/usb1/ttyUSB0", "188:250"), Usb("usb2"),
      Tty("/devices/usb2/ttyUSB1")},
     {"/dev/ttyUSB1"},
     {"/sys/devices/usb1/ttyUSB0"}},
    {"PathsComeInTheOrderOfTheDeviceTree",
     {Usb("usb2"), Tty("/devices/usb2/ttyUSB1"), Usb("usb1"), Tty("/devices/usb1/ttyUSB0"),
      OnBoardPorts(), OnBoardPort("ttyS0", PORT_16550A)},
     {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1"},
     {}},
};

class Discovery : public testing::TestWithParam<DiscoveryCase> {
protected:
  void SetUp() override {
    for (const Device& device : GetParam().devices) {
      device(bed);
    }
  }

  rig::Testbed bed;
};

TEST_P(Discovery, ListsTheSerialDevicesPaths) {
  const DiscoveryCase& c = GetParam();
  SerialDeviceIterator found;
  QStringList paths = {"/dev/left-from-the-last-search"};

  testing::internal::CaptureStderr();
  ASSERT_EQ(FindSerialDevices(found), 0);
  getSerialPortPaths(found, paths);
  const std::string log = testing::internal::GetCapturedStderr();

  std::vector<std::string> listed;
  std::string expectedLog;
  for (const QString& path : paths) {
    listed.push_back(path.toStdString());
  }
  for (size_t i = 0; i < c.paths.size(); ++i) {
    expectedLog += "BSD Path " + std::to_string(i) + ": " + c.paths[i] + "\n";
  }
  EXPECT_EQ(listed, c.paths);
  EXPECT_EQ(log, expectedLog);
  EXPECT_EQ(found.Next(), nullptr);
  for (const std::string& terminal : c.untouched) {
    EXPECT_EQ(bed.RequestsTo(terminal), 0) << terminal;
  }
}

INSTANTIATE_TEST_SUITE_P(Computers, Discovery, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DiscoveryCase>& info) {
                           return info.param.name;
                         });

// The pseudo-terminals this process holds open.
int OpenPseudoTerminals() {
  int open = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code unreadable;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
    open += !unreadable && target == "/dev/ptmx" ? 1 : 0;
  }
  return open;
}

// A run of many beds in one program (many seeds of a window test) would run
// out of pseudo-terminals if a bed kept those of its nodes after it went:
// those of nodes that were pulled and of those still plugged in.
TEST(TestBed, ReleasesThePseudoTerminalsOfItsNodesWhenItGoes) {
  const int before = OpenPseudoTerminals();
  {
    rig::Testbed bed;
    bed.AddUsbDevice({.name = "usb1"});
    bed.AddTerminal({"/devices/usb1/ttyUSB0"});
    const std::string pulled = bed.AddUsbDevice({.name = "usb2", .devpath = "3"});
    bed.AddTerminal({"/devices/usb2/ttyUSB1"});
    bed.Unplug(pulled);
    ASSERT_EQ(OpenPseudoTerminals(), before + 2);
  }
  EXPECT_EQ(OpenPseudoTerminals(), before);
}

} // namespace
