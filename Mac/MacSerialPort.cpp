#include "MacSerialPort.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <ratio>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "MacLog.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Tenths of a second a read waits for its first byte, and for each further
// one while an answer is gathered.
constexpr cc_t kReadTimeoutTenths = 5;
constexpr milliseconds kReadPatience{kReadTimeoutTenths * 100};

// One byte on the converter's line: start bit, 8 data bits, odd parity and
// stop bit at 38400 baud.
using ByteTime = std::chrono::duration<long long, std::ratio<11, 38400>>;
// What a write or a drain is given beyond the wire time of its bytes: a
// bridge that has not moved a byte by then never will.
constexpr std::chrono::seconds kWireSlack{2};
// How often a drain looks at what is still to go out, at most and at least.
constexpr milliseconds kLongestDrainLook{50};
constexpr milliseconds kShortestDrainLook{1};

Clock::duration WireTime(long long bytes) {
  return std::chrono::ceil<Clock::duration>(ByteTime(bytes));
}

// Input flags that raw mode leaves as they were and that would check parity,
// hold back output or ring the bell on a full buffer; usb-serial keeps them
// from whichever program had the device before.
constexpr tcflag_t kStrayInputFlags = INPCK | IGNPAR | IXON | IXOFF | IXANY | IMAXBEL;
// Mark or space parity in place of odd, and a handshake the converter does
// not have: with CTS low no byte would leave.
constexpr tcflag_t kStrayControlFlags = CMSPAR | CRTSCTS;

// The terminal interface hands speeds back as codes; the log shows rates.
int BitsPerSecond(speed_t speed) {
  static constexpr std::pair<speed_t, int> kRates[] = {
      {B0, 0},         {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},
      {B150, 150},     {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},
      {B1800, 1800},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
      {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
  };
  for (const auto& [code, rate] : kRates) {
    if (code == speed) {
      return rate;
    }
  }
  return -1;
}

// The bytes the driver still holds to send, in `pending`; 0 or the error.
int QueuedOutput(int descriptor, int& pending) {
  return ioctl(descriptor, TIOCOUTQ, &pending) == 0 ? 0 : errno;
}

bool Interrupted(ssize_t result) {
  return result < 0 && (errno == EINTR || errno == EAGAIN);
}

// Runs `transfer` once the descriptor is ready for `events`, if it is by
// `deadline`; it is always asked once, however late. A signal, or a
// transfer that finds nothing to do after all, only makes it wait again.
// The transfer's result; 0 when the deadline passed first, -1 on an error.
template <typename Transfer>
ssize_t WhenReady(int descriptor, short events, Clock::time_point deadline, Transfer transfer) {
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    pollfd watched = {descriptor, events, 0};
    const int ready = poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return ready;
    }
    const ssize_t done = transfer();
    if (!Interrupted(done)) {
      return done;
    }
    if (Clock::now() >= deadline) {
      return 0;
    }
  }
}

} // namespace

std::optional<termios> ConverterLineSettings(termios deviceSettings) {
  termios line = deviceSettings;
  cfmakeraw(&line);
  line.c_iflag &= ~kStrayInputFlags;
  line.c_iflag |= IGNBRK;
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = kReadTimeoutTenths;
  if (cfsetspeed(&line, B38400) != 0) {
    return std::nullopt;
  }
  line.c_cflag &= ~kStrayControlFlags;
  line.c_cflag |= CS8 | CREAD | PARENB | PARODD | CLOCAL;
  line.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | ECHO | ECHOE);
  line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  return line;
}

MacSerialPort::~MacSerialPort() {
  CloseSerialPort();
}

// The lock comes before exclusive use, so that a device another program
// holds is left as that program set it.
bool MacSerialPort::OpenSerialPort(const QString& path) {
  CloseSerialPort();
  _openError = 0;
  const QByteArray utf8 = path.toUtf8();
  const char* name = utf8.constData();
  // Not inherited: a child started while a converter is open would keep the
  // device, and its lock, after the port is closed.
  _descriptor = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (_descriptor < 0) {
    return Fail("Error opening serial port %s - %s(%d).\n", name, errno);
  }
  MacLog("Opened fd = %d\n", _descriptor);
  if (flock(_descriptor, LOCK_EX | LOCK_NB) != 0) {
    // Held by another program: the port is busy, as an exclusive open says.
    return Fail("Error locking serial port %s - %s(%d).\n", name,
                errno == EWOULDBLOCK ? EBUSY : errno);
  }
  if (ioctl(_descriptor, TIOCEXCL) != 0) {
    return Fail("Error setting TIOCEXCL on %s - %s(%d).\n", name, errno);
  }
  if (fcntl(_descriptor, F_SETFL, 0) != 0) {
    return Fail("Error clearing O_NONBLOCK %s - %s(%d).\n", name, errno);
  }
  if (!ApplyLineSettings(name)) {
    return false;
  }
  AskForLowLatency(name);
  int modemLines = 0;
  if (ioctl(_descriptor, TIOCMGET, &modemLines) != 0) {
    const int error = errno;
    MacLog("Error getting handshake lines %s - %s(%d).\n", name, std::strerror(error), error);
  }
  return true;
}

bool MacSerialPort::ApplyLineSettings(const char* path) {
  termios device{};
  if (tcgetattr(_descriptor, &device) != 0) {
    return Fail("Error getting tty attributes %s - %s(%d).\n", path, errno);
  }
  _savedSettings = device;
  const std::optional<termios> line = ConverterLineSettings(device);
  if (!line) {
    return Fail("Error setting tty attributes %s - %s(%d).\n", path, errno);
  }
  MacLog("Input baud rate changed to %d\n", BitsPerSecond(cfgetispeed(&*line)));
  MacLog("Output baud rate changed to %d\n", BitsPerSecond(cfgetospeed(&*line)));
  if (tcsetattr(_descriptor, TCSANOW, &*line) != 0) {
    return Fail("Error setting tty attributes %s - %s(%d).\n", path, errno);
  }
  ReportSettingsNotTaken(path, *line);
  return true;
}

// A driver may quietly keep some settings as they were (a pseudo-terminal
// has no parity, say); the open goes on, and the log tells what the line
// really is.
void MacSerialPort::ReportSettingsNotTaken(const char* path, const termios& asked) const {
  termios taken{};
  if (tcgetattr(_descriptor, &taken) != 0) {
    const int error = errno;
    MacLog("Error getting tty attributes %s - %s(%d).\n", path, std::strerror(error), error);
    return;
  }
  const std::pair<const char*, std::pair<tcflag_t, tcflag_t>> flags[] = {
      {"input flags", {asked.c_iflag, taken.c_iflag}},
      {"output flags", {asked.c_oflag, taken.c_oflag}},
      {"control flags", {asked.c_cflag, taken.c_cflag}},
      {"local flags", {asked.c_lflag, taken.c_lflag}},
  };
  for (const auto& [name, values] : flags) {
    if (values.first != values.second) {
      MacLog("Line setting %s on %s did not take: asked 0x%x, has 0x%x\n", name, path,
             static_cast<unsigned>(values.first), static_cast<unsigned>(values.second));
    }
  }
  const std::pair<const char*, std::pair<int, int>> numbers[] = {
      {"input baud rate", {BitsPerSecond(cfgetispeed(&asked)), BitsPerSecond(cfgetispeed(&taken))}},
      {"output baud rate",
       {BitsPerSecond(cfgetospeed(&asked)), BitsPerSecond(cfgetospeed(&taken))}},
      {"VMIN", {asked.c_cc[VMIN], taken.c_cc[VMIN]}},
      {"VTIME", {asked.c_cc[VTIME], taken.c_cc[VTIME]}},
  };
  for (const auto& [name, values] : numbers) {
    if (values.first != values.second) {
      MacLog("Line setting %s on %s did not take: asked %d, has %d\n", name, path, values.first,
             values.second);
    }
  }
}

// A bridge that waits to fill a USB packet before it hands bytes on (16 ms
// on an FTDI chip) costs that wait on every answer; a driver that cannot
// hurry is no reason to refuse the port.
void MacSerialPort::AskForLowLatency(const char* path) const {
  serial_struct port{};
  if (ioctl(_descriptor, TIOCGSERIAL, &port) == 0) {
    if ((port.flags & ASYNC_LOW_LATENCY) != 0) {
      return;
    }
    port.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(_descriptor, TIOCSSERIAL, &port) == 0) {
      return;
    }
  }
  const int error = errno;
  MacLog("No low latency on %s - %s(%d).\n", path, std::strerror(error), error);
}

// Logs the failed step with the given error, and leaves the port closed.
bool MacSerialPort::Fail(const char* format, const char* path, int error) {
  MacLog(format, path, std::strerror(error), error);
  _openError = error;
  CloseSerialPort();
  return false;
}

void MacSerialPort::CloseSerialPort() {
  if (!IsOpen()) {
    return;
  }
  DrainInTime();
  if (_savedSettings && tcsetattr(_descriptor, TCSANOW, &*_savedSettings) != 0) {
    const int error = errno;
    MacLog("Error resetting tty attributes - %s(%d).\n", std::strerror(error), error);
  }
  MacLog("Closing fd = %d\n", _descriptor);
  if (close(_descriptor) != 0) {
    const int error = errno;
    MacLog("Error closing serial port - %s(%d).\n", std::strerror(error), error);
  }
  _descriptor = -1;
  _savedSettings.reset();
}

// Waits for what is still queued to go out, for its wire time and the slack;
// what a stalled line still holds then is thrown away, or the close itself
// would wait for it.
void MacSerialPort::DrainInTime() const {
  int pending = 0;
  int error = QueuedOutput(_descriptor, pending);
  const Clock::time_point deadline = Clock::now() + WireTime(pending) + kWireSlack;
  while (error == 0 && pending > 0) {
    if (Clock::now() >= deadline) {
      error = ETIMEDOUT;
      break;
    }
    std::this_thread::sleep_for(
        std::clamp<Clock::duration>(WireTime(pending), kShortestDrainLook, kLongestDrainLook));
    error = QueuedOutput(_descriptor, pending);
  }
  if (error == 0) {
    return;
  }
  MacLog("Error waiting for drain - %s(%d).\n", std::strerror(error), error);
  if (error == ETIMEDOUT && tcflush(_descriptor, TCOFLUSH) != 0) {
    const int flushError = errno;
    MacLog("Error flushing output - %s(%d).\n", std::strerror(flushError), flushError);
  }
}

int MacSerialPort::StreamIn(unsigned char* buffer, unsigned int count) {
  if (!IsOpen()) {
    return 0;
  }
  // The count read comes back as an int, so no more than an int can hold is
  // asked for.
  const unsigned int asked = std::min(count, static_cast<unsigned int>(INT_MAX));
  unsigned int placed = 0;
  Clock::time_point deadline = Clock::now() + kReadPatience;
  while (placed < asked) {
    const ssize_t got = WhenReady(_descriptor, POLLIN, deadline, [&] {
      return read(_descriptor, buffer + placed, asked - placed);
    });
    if (got < 0) {
      return placed > 0 ? static_cast<int>(placed) : -1;
    }
    // Silence, or the end of a line that hung up.
    if (got == 0) {
      break;
    }
    placed += static_cast<unsigned int>(got);
    deadline = Clock::now() + kReadPatience;
  }
  return static_cast<int>(placed);
}

void MacSerialPort::StreamOut(const unsigned char* bytes, unsigned int count) {
  if (!IsOpen()) {
    return;
  }
  MacLog("Sending %d bytes to serial device\n", static_cast<int>(count));
  const ssize_t written = WriteInTime(bytes, count);
  if (written != static_cast<ssize_t>(count)) {
    MacLog("Could not send all data to serial device %d %d\n", static_cast<int>(written),
           static_cast<int>(count));
  }
}

// How many of the bytes the line took by the deadline; -1 when an error came
// before any. A blocking write waits for room without end, so the descriptor
// is non-blocking while the bytes go out and the wait is a poll of our own.
ssize_t MacSerialPort::WriteInTime(const unsigned char* bytes, unsigned int count) const {
  if (!SetNonBlocking(true)) {
    return -1;
  }
  const Clock::time_point deadline = Clock::now() + WireTime(count) + kWireSlack;
  ssize_t written = 0;
  while (written < static_cast<ssize_t>(count)) {
    const ssize_t put = WhenReady(_descriptor, POLLOUT, deadline, [&] {
      return write(_descriptor, bytes + written, count - written);
    });
    if (put <= 0) {
      written = put < 0 && written == 0 ? -1 : written;
      break;
    }
    written += put;
  }
  SetNonBlocking(false);
  return written;
}

bool MacSerialPort::SetNonBlocking(bool nonBlocking) const {
  if (fcntl(_descriptor, F_SETFL, nonBlocking ? O_NONBLOCK : 0) == 0) {
    return true;
  }
  const int error = errno;
  MacLog("Error %s O_NONBLOCK - %s(%d).\n", nonBlocking ? "setting" : "clearing",
         std::strerror(error), error);
  return false;
}

void MacSerialPort::FlushInput() {
  if (IsOpen() && tcflush(_descriptor, TCIFLUSH) != 0) {
    const int error = errno;
    MacLog("Error flushing input - %s(%d).\n", std::strerror(error), error);
  }
}
