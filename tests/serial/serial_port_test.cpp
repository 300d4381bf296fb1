#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "MacSerialPort.h"
#include "pty_line.h"
#include "testbed.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Two lines for a test, and the paths the host opens them by.
class Lines {
public:
  virtual ~Lines() = default;
  virtual const rig::PtyLine& Line(size_t index) const = 0;
  virtual std::string Path(size_t index) const = 0;
};

class OwnPseudoTerminals : public Lines {
public:
  OwnPseudoTerminals() {
    lines_.push_back(std::make_unique<rig::PtyLine>());
    lines_.push_back(std::make_unique<rig::PtyLine>());
  }
  const rig::PtyLine& Line(size_t index) const override { return *lines_.at(index); }
  std::string Path(size_t index) const override { return lines_.at(index)->SlavePath(); }

private:
  std::vector<std::unique_ptr<rig::PtyLine>> lines_;
};

// Two USB serial converters in a test bed, reached by their /dev nodes.
class TestbedNodes : public Lines {
public:
  TestbedNodes() {
    for (const char* name : {"usb1", "usb2"}) {
      const std::string usb = bed_.AddUsbDevice({.name = name});
      const std::string tty = "ttyUSB" + std::to_string(paths_.size());
      const std::string terminal = bed_.AddTerminal({usb.substr(4) + "/" + tty});
      paths_.push_back(rig::Testbed::NodeOf(terminal));
      lines_.push_back(std::make_unique<rig::PtyLine>(bed_.MasterOf(paths_.back())));
    }
  }
  const rig::PtyLine& Line(size_t index) const override { return *lines_.at(index); }
  std::string Path(size_t index) const override { return paths_.at(index); }

private:
  rig::Testbed bed_;
  std::vector<std::string> paths_;
  std::vector<std::unique_ptr<rig::PtyLine>> lines_;
};

struct Backend {
  const char* name;
  std::function<std::unique_ptr<Lines>()> make;
};

void PrintTo(const Backend& backend, std::ostream* os) {
  *os << backend.name;
}

// What the host wrote, as the line's far end sees it within `wait`.
std::vector<uint8_t> Received(const rig::PtyLine& line, milliseconds wait) {
  pollfd ready = {line.Master(), POLLIN, 0};
  std::vector<uint8_t> bytes;
  while (poll(&ready, 1, static_cast<int>(wait.count())) > 0) {
    uint8_t chunk[256];
    const ssize_t count = read(line.Master(), chunk, sizeof chunk);
    if (count <= 0) {
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + count);
    wait = milliseconds(50);
  }
  return bytes;
}

void ExpectSameSettings(const termios& actual, const termios& expected) {
  EXPECT_EQ(actual.c_iflag, expected.c_iflag);
  EXPECT_EQ(actual.c_oflag, expected.c_oflag);
  EXPECT_EQ(actual.c_lflag, expected.c_lflag);
  EXPECT_EQ(actual.c_cflag, expected.c_cflag);
  EXPECT_EQ(cfgetispeed(&actual), cfgetispeed(&expected));
  EXPECT_EQ(cfgetospeed(&actual), cfgetospeed(&expected));
  EXPECT_EQ(actual.c_cc[VMIN], expected.c_cc[VMIN]);
  EXPECT_EQ(actual.c_cc[VTIME], expected.c_cc[VTIME]);
}

// Settings no converter line has, so that a restore can be told apart.
termios Distinctive(const rig::PtyLine& line) {
  termios settings = line.Settings();
  settings.c_lflag |= ICANON | ECHO;
  settings.c_iflag |= ICRNL;
  settings.c_oflag |= OPOST | ONLCR;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  cfsetspeed(&settings, B9600);
  line.SetSettings(settings);
  return line.Settings();
}

class SerialPort : public testing::TestWithParam<Backend> {
protected:
  void SetUp() override { lines = GetParam().make(); }

  bool Open(size_t index) {
    return port.OpenSerialPort(QString::fromStdString(lines->Path(index)));
  }

  std::unique_ptr<Lines> lines;
  MacSerialPort port;
};

TEST_P(SerialPort, AMissingPathFailsAndLeavesThePortClosed) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(port.OpenSerialPort("/dev/ttyNoSuchPort7"));
  const unsigned char request[] = {0x80, 0x00, 0x03};
  port.StreamOut(request, sizeof request);
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(log, "Error opening serial port /dev/ttyNoSuchPort7 - No such file or directory(2).\n");
  unsigned char buffer[4];
  EXPECT_EQ(port.StreamIn(buffer, sizeof buffer), 0);
  EXPECT_TRUE(Received(lines->Line(0), milliseconds(50)).empty());
}

TEST_P(SerialPort, OpeningSetsUpARawLineAt38400) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Open(0));
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(port.IsOpen());
  EXPECT_NE(log.find("Input baud rate changed to 38400\nOutput baud rate changed to 38400\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.rfind("Opened fd = ", 0), 0u) << log;
  const termios line = lines->Line(0).Settings();
  EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B38400));
  EXPECT_EQ(cfgetispeed(&line), static_cast<speed_t>(B38400));
  EXPECT_EQ(line.c_cc[VMIN], 0);
  EXPECT_EQ(line.c_cc[VTIME], 5);
  EXPECT_EQ(line.c_lflag & (ICANON | ISIG | ECHO | ECHOE), 0u);
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
  EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
}

TEST_P(SerialPort, TheStopBitsStayAsTheDeviceHadThem) {
  for (const tcflag_t stopBits : {tcflag_t{0}, tcflag_t{CSTOPB}}) {
    termios before = lines->Line(0).Settings();
    before.c_cflag = (before.c_cflag & ~static_cast<tcflag_t>(CSTOPB)) | stopBits;
    lines->Line(0).SetSettings(before);
    ASSERT_TRUE(Open(0));
    EXPECT_EQ(lines->Line(0).Settings().c_cflag & CSTOPB, stopBits);
    port.CloseSerialPort();
  }
}

TEST_P(SerialPort, ReopeningClosesTheFirstPortAndPutsItsSettingsBack) {
  const termios first = Distinctive(lines->Line(0));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Open(0));
  ASSERT_TRUE(Open(1));
  const std::string log = testing::internal::GetCapturedStderr();

  const size_t opened = log.find("Opened fd = ");
  const size_t closed = log.find("Closing fd = ");
  const size_t reopened = log.find("Opened fd = ", opened + 1);
  ASSERT_NE(closed, std::string::npos) << log;
  EXPECT_LT(opened, closed);
  EXPECT_LT(closed, reopened);
  EXPECT_EQ(log.substr(opened + 12, log.find('\n', opened) - opened - 12),
            log.substr(closed + 13, log.find('\n', closed) - closed - 13));
  ExpectSameSettings(lines->Line(0).Settings(), first);

  const unsigned char bytes[] = {0x81, 0x00, 0x03};
  port.StreamOut(bytes, sizeof bytes);
  EXPECT_EQ(Received(lines->Line(1), milliseconds(500)), std::vector<uint8_t>(bytes, bytes + 3));
  EXPECT_TRUE(Received(lines->Line(0), milliseconds(20)).empty());
}

TEST_P(SerialPort, ASilentDeviceGivesNothingAfterHalfASecond) {
  ASSERT_TRUE(Open(0));
  unsigned char buffer[4];
  const auto start = Clock::now();
  EXPECT_EQ(port.StreamIn(buffer, sizeof buffer), 0);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, milliseconds(450));
  EXPECT_LT(waited, milliseconds(900));
}

TEST_P(SerialPort, TwoOfFourBytesComeBackAtOnce) {
  ASSERT_TRUE(Open(0));
  const uint8_t sent[] = {0xC0, 0x00};
  lines->Line(0).Send(sent, sizeof sent);
  unsigned char buffer[4] = {};
  const auto start = Clock::now();
  EXPECT_EQ(port.StreamIn(buffer, sizeof buffer), 2);
  EXPECT_LT(Clock::now() - start, milliseconds(250));
  EXPECT_EQ(buffer[0], 0xC0);
  EXPECT_EQ(buffer[1], 0x00);
}

TEST_P(SerialPort, BytesGoOutInOneWriteAndAreLogged) {
  ASSERT_TRUE(Open(0));
  const unsigned char bytes[] = {0x8B, 0x00, 0x09, 0x00, 0x00};
  testing::internal::CaptureStderr();
  port.StreamOut(bytes, sizeof bytes);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Sending 5 bytes to serial device\n");
  EXPECT_EQ(Received(lines->Line(0), milliseconds(500)), std::vector<uint8_t>(bytes, bytes + 5));
}

TEST_P(SerialPort, FlushingDiscardsWhatWasNotRead) {
  ASSERT_TRUE(Open(0));
  const uint8_t stray[] = {0x11, 0x22, 0x33};
  lines->Line(0).Send(stray, sizeof stray);
  const auto deadline = Clock::now() + milliseconds(500);
  while (lines->Line(0).Unread() < 3 && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(lines->Line(0).Unread(), 3);
  port.FlushInput();
  EXPECT_EQ(lines->Line(0).Unread(), 0);
}

TEST_P(SerialPort, ClosingPutsBackTheSettingsTheDeviceHadBefore) {
  const termios before = Distinctive(lines->Line(0));
  ASSERT_TRUE(Open(0));
  ASSERT_EQ(lines->Line(0).Settings().c_cc[VTIME], 5);

  testing::internal::CaptureStderr();
  port.CloseSerialPort();
  port.CloseSerialPort();
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(port.IsOpen());
  ExpectSameSettings(lines->Line(0).Settings(), before);
  EXPECT_EQ(log.rfind("Closing fd = ", 0), 0u) << log;
  EXPECT_EQ(log.find("Closing fd = ", 1), std::string::npos) << log;
}

TEST_P(SerialPort, DestroyingAnOpenPortClosesItAndPutsTheSettingsBack) {
  const termios before = Distinctive(lines->Line(0));
  {
    MacSerialPort scoped;
    ASSERT_TRUE(scoped.OpenSerialPort(QString::fromStdString(lines->Path(0))));
  }
  ExpectSameSettings(lines->Line(0).Settings(), before);
}

TEST_P(SerialPort, ADeviceOpenedHereCannotBeOpenedAgain) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "the superuser may open a device in exclusive use";
  }
  ASSERT_TRUE(Open(0));
  const int second = open(lines->Path(0).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_LT(second, 0);
  EXPECT_EQ(errno, EBUSY);
  if (second >= 0) {
    close(second);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SerialPort,
    testing::Values(Backend{"PseudoTerminal",
                            [] { return std::make_unique<OwnPseudoTerminals>(); }},
                    Backend{"TestbedNode", [] { return std::make_unique<TestbedNodes>(); }}),
    [](const testing::TestParamInfo<Backend>& info) { return info.param.name; });

} // namespace
