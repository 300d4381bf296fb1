#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "MacSerialPort.h"
#include "lines.h"

extern char** environ;

namespace {

using serialtest::Backend;
using serialtest::Received;
using std::chrono::milliseconds;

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

// What another program's open of a path did: whether it got the port, and
// what it logged.
struct OtherProgram {
  bool opened = false;
  std::string log;
};

// The environment of a program started from here, outside the test bed:
// the bed's library would stand in for /dev, and a failed open's error
// number does not survive it.
std::vector<std::string> OutsideTheTestbed() {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, "LD_PRELOAD=", 11) != 0) {
      variables.emplace_back(*variable);
    }
  }
  // A program that gave up its rights cannot look at itself for leaks.
  variables.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  return variables;
}

// Runs another program that opens `path` with a port of its own. An
// unprivileged one runs as nobody when the tests run as the superuser, who
// may open a device in exclusive use.
OtherProgram OpenInAnotherProgram(const std::string& path, bool unprivileged) {
  int log[2];
  if (pipe2(log, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the other program's log";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, log[1], STDERR_FILENO);
  const std::string mode = unprivileged ? "unprivileged" : "superuser";
  const char* arguments[] = {SETWELL_OTHER_PROGRAM, path.c_str(), mode.c_str(), nullptr};
  const std::vector<std::string> variables = OutsideTheTestbed();
  std::vector<char*> environment;
  for (const std::string& variable : variables) {
    environment.push_back(const_cast<char*>(variable.c_str()));
  }
  environment.push_back(nullptr);
  pid_t child = -1;
  const int started = posix_spawn(&child, SETWELL_OTHER_PROGRAM, &actions, nullptr,
                                  const_cast<char**>(arguments), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  close(log[1]);
  OtherProgram outcome;
  char chunk[256];
  for (ssize_t count; (count = read(log[0], chunk, sizeof chunk)) > 0;) {
    outcome.log.append(chunk, static_cast<size_t>(count));
  }
  close(log[0]);
  if (started != 0) {
    ADD_FAILURE() << "could not start " << SETWELL_OTHER_PROGRAM;
    return outcome;
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2) << "exit status " << status;
  outcome.opened = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

class SerialPort : public testing::TestWithParam<Backend> {
protected:
  void SetUp() override { lines = GetParam().make(); }

  bool Open(size_t index) {
    return port.OpenSerialPort(QString::fromStdString(lines->Path(index)));
  }

  std::unique_ptr<serialtest::Lines> lines;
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

// usb-serial keeps a device's settings between opens, so whatever the last
// program left reaches the converter's line unless the open clears it.
TEST_P(SerialPort, OpeningClearsWhatAnEarlierProgramLeftOnTheLine) {
  termios left = lines->Line(0).Settings();
  left.c_iflag = (left.c_iflag | INPCK | IGNPAR | IXON | IXOFF | IXANY | IMAXBEL) & ~IGNBRK;
  left.c_cflag |= CMSPAR | CRTSCTS;
  lines->Line(0).SetSettings(left);
  ASSERT_TRUE(Open(0));

  const termios line = lines->Line(0).Settings();
  EXPECT_EQ(line.c_iflag & (INPCK | IGNPAR | IXON | IXOFF | IXANY | IMAXBEL | IGNBRK),
            static_cast<tcflag_t>(IGNBRK));
  EXPECT_EQ(line.c_cflag & (CMSPAR | CRTSCTS), 0u);
}

// A pseudo-terminal has no parity: it turns PARENB off whatever it is asked.
TEST_P(SerialPort, ASettingTheLineDoesNotTakeIsLoggedAndTheOpenGoesOn) {
  testing::internal::CaptureStderr();
  const bool opened = Open(0);
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(opened);
  EXPECT_TRUE(port.IsOpen());
  const std::string notTaken = "Line setting control flags on " + lines->Path(0) + " did not take";
  EXPECT_NE(log.find(notTaken), std::string::npos) << log;
  EXPECT_EQ(log.find("Line setting input flags"), std::string::npos) << log;
  EXPECT_EQ(log.find("Line setting input baud rate"), std::string::npos) << log;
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

TEST_P(SerialPort, FlushingDiscardsWhatWasNotRead) {
  ASSERT_TRUE(Open(0));
  const uint8_t stray[] = {0x11, 0x22, 0x33};
  lines->Line(0).Send(stray, sizeof stray);
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(500);
  while (lines->Line(0).Unread() < 3 && std::chrono::steady_clock::now() < deadline) {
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

// Starts a program that sleeps, and returns once it runs. A spawn hands
// control back while the child is still inside its exec, before the
// descriptors that do not survive an exec are closed; only a word from the
// program itself tells that they are.
pid_t StartSleeper() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the sleeper's word";
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
  const char* sleeper[] = {"sh", "-c", "echo && exec sleep 30", nullptr};
  pid_t child = -1;
  const int started =
      posix_spawnp(&child, "sh", &actions, nullptr, const_cast<char**>(sleeper), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  char word = 0;
  const ssize_t heard = read(ready[0], &word, 1);
  close(ready[0]);
  if (started != 0 || heard != 1) {
    ADD_FAILURE() << "the sleeper did not start";
    if (started == 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    return -1;
  }
  return child;
}

// A web page opened from the program starts a child while a converter is
// open; a descriptor it inherited would keep the device, and its lock.
TEST_P(SerialPort, AChildProcessDoesNotKeepTheDeviceAfterTheClose) {
  ASSERT_TRUE(Open(0));
  const pid_t child = StartSleeper();
  ASSERT_GT(child, 0);
  port.CloseSerialPort();

  testing::internal::CaptureStderr();
  const bool reopened = Open(0);
  const std::string log = testing::internal::GetCapturedStderr();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(reopened) << log;
}

// The tty's own exclusive use keeps out every other user's program.
TEST_P(SerialPort, AnotherUsersProgramCannotOpenAPortOpenHere) {
  const std::string device = lines->Line(0).SlavePath();
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(device.c_str(), 0666), 0);
  }
  ASSERT_TRUE(Open(0));
  const OtherProgram other = OpenInAnotherProgram(device, true);
  EXPECT_FALSE(other.opened);
  EXPECT_EQ(other.log, "Error opening serial port " + device + " - Device or resource busy(16).\n");
}

// The superuser gets past exclusive use; the lock still keeps it out.
TEST_P(SerialPort, TheSuperusersProgramCannotTakeAPortOpenHere) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only the superuser gets past a device's exclusive use";
  }
  ASSERT_TRUE(Open(0));
  const std::string device = lines->Line(0).SlavePath();
  const OtherProgram other = OpenInAnotherProgram(device, false);
  EXPECT_FALSE(other.opened);
  const std::string fd = std::to_string(serialtest::LoggedDescriptor(other.log));
  EXPECT_EQ(other.log, "Opened fd = " + fd + "\nError locking serial port " + device +
                           " - Device or resource busy(16).\nClosing fd = " + fd + "\n");
}

// A program that locks the device without exclusive use (as terminal
// programs do) keeps it, and its settings and access stay as it set them.
TEST_P(SerialPort, APortAnotherProgramHoldsIsRefusedAndLeftAsItWas) {
  const termios before = Distinctive(lines->Line(0));
  const int holder = open(lines->Path(0).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  testing::internal::CaptureStderr();
  const bool opened = Open(0);
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(opened);
  EXPECT_FALSE(port.IsOpen());
  const std::string fd = std::to_string(serialtest::LoggedDescriptor(log));
  EXPECT_EQ(log, "Opened fd = " + fd + "\nError locking serial port " + lines->Path(0) +
                     " - Device or resource busy(16).\nClosing fd = " + fd + "\n");
  ExpectSameSettings(lines->Line(0).Settings(), before);
  int exclusive = -1;
  ASSERT_EQ(ioctl(holder, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  close(holder);
}

INSTANTIATE_TEST_SUITE_P(Lines, SerialPort, serialtest::kBackends,
                         [](const testing::TestParamInfo<Backend>& info) {
                           return info.param.name;
                         });

struct LatencyCase {
  const char* name;
  std::optional<int> portType; // none: the driver knows no port record
  bool lowLatency;
  bool logged;
};

void PrintTo(const LatencyCase& c, std::ostream* os) {
  *os << c.name;
}

class LowLatency : public testing::TestWithParam<LatencyCase> {};

// A bridge that waits to fill a USB packet costs that wait on every answer;
// a driver that cannot hurry still gives a port.
TEST_P(LowLatency, IsAskedForAndARefusalIsNoReasonToRefuseThePort) {
  const LatencyCase& c = GetParam();
  serialtest::TestbedNodes nodes({.portType = c.portType});
  MacSerialPort port;

  testing::internal::CaptureStderr();
  const bool opened = port.OpenSerialPort(QString::fromStdString(nodes.Path(0)));
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(opened);
  EXPECT_EQ((nodes.Bed().SerialFlagsOf(nodes.Terminal(0)) & ASYNC_LOW_LATENCY) != 0, c.lowLatency);
  EXPECT_EQ(log.find("No low latency on " + nodes.Path(0) + " - ") != std::string::npos, c.logged)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, LowLatency,
    testing::Values(LatencyCase{"ADriverWithAPortRecordTakesIt", PORT_16550A, true, false},
                    LatencyCase{"ADriverWithoutOneOnlyLogsIt", std::nullopt, false, true}),
    [](const testing::TestParamInfo<LatencyCase>& info) { return info.param.name; });

// /dev/null opens, but is no terminal: the open fails after the descriptor
// exists, and before anything of the device was read, so nothing is put back.
TEST(SerialPortOnANonTerminal, FailsAfterTheDescriptorExistsAndClosesWithoutRestoring) {
  MacSerialPort port;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(port.OpenSerialPort("/dev/null"));
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(port.IsOpen());
  const std::string fd = std::to_string(serialtest::LoggedDescriptor(log));
  EXPECT_EQ(log, "Opened fd = " + fd +
                     "\nError setting TIOCEXCL on /dev/null - Inappropriate ioctl for device(25).\n"
                     "Error waiting for drain - Inappropriate ioctl for device(25).\n"
                     "Closing fd = " +
                     fd + "\n");
}

} // namespace
