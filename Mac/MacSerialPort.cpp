#include "MacSerialPort.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

#include "MacLog.h"

namespace {

// Tenths of a second a read waits for its first byte.
constexpr cc_t kReadTimeoutTenths = 5;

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

} // namespace

std::optional<termios> ConverterLineSettings(termios deviceSettings) {
  termios line = deviceSettings;
  cfmakeraw(&line);
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = kReadTimeoutTenths;
  if (cfsetspeed(&line, B38400) != 0) {
    return std::nullopt;
  }
  line.c_cflag |= CS8 | CREAD | PARENB | PARODD | CLOCAL;
  line.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | ECHO | ECHOE);
  line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  return line;
}

MacSerialPort::~MacSerialPort() {
  CloseSerialPort();
}

bool MacSerialPort::OpenSerialPort(const QString& path) {
  CloseSerialPort();
  const QByteArray utf8 = path.toUtf8();
  const char* name = utf8.constData();
  _descriptor = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (_descriptor < 0) {
    return Fail("Error opening serial port %s - %s(%d).\n", name);
  }
  MacLog("Opened fd = %d\n", _descriptor);
  if (ioctl(_descriptor, TIOCEXCL) != 0) {
    return Fail("Error setting TIOCEXCL on %s - %s(%d).\n", name);
  }
  if (fcntl(_descriptor, F_SETFL, 0) != 0) {
    return Fail("Error clearing O_NONBLOCK %s - %s(%d).\n", name);
  }
  if (!ApplyLineSettings(name)) {
    return false;
  }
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
    return Fail("Error getting tty attributes %s - %s(%d).\n", path);
  }
  _savedSettings = device;
  const std::optional<termios> line = ConverterLineSettings(device);
  if (!line) {
    return Fail("Error setting tty attributes %s - %s(%d).\n", path);
  }
  MacLog("Input baud rate changed to %d\n", BitsPerSecond(cfgetispeed(&*line)));
  MacLog("Output baud rate changed to %d\n", BitsPerSecond(cfgetospeed(&*line)));
  if (tcsetattr(_descriptor, TCSANOW, &*line) != 0) {
    return Fail("Error setting tty attributes %s - %s(%d).\n", path);
  }
  return true;
}

// Logs the failed step with the error of the call that just failed, and
// leaves the port closed.
bool MacSerialPort::Fail(const char* format, const char* path) {
  const int error = errno;
  MacLog(format, path, std::strerror(error), error);
  CloseSerialPort();
  return false;
}

void MacSerialPort::CloseSerialPort() {
  if (!IsOpen()) {
    return;
  }
  if (tcdrain(_descriptor) != 0) {
    const int error = errno;
    MacLog("Error waiting for drain - %s(%d).\n", std::strerror(error), error);
  }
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

int MacSerialPort::StreamIn(unsigned char* buffer, unsigned int count) {
  if (!IsOpen()) {
    return 0;
  }
  // The count read comes back as an int, so no more than an int can hold is
  // asked for.
  const size_t asked = count < static_cast<unsigned int>(INT_MAX) ? count : INT_MAX;
  return static_cast<int>(read(_descriptor, buffer, asked));
}

void MacSerialPort::StreamOut(const unsigned char* bytes, unsigned int count) {
  if (!IsOpen()) {
    return;
  }
  MacLog("Sending %d bytes to serial device\n", static_cast<int>(count));
  const ssize_t written = write(_descriptor, bytes, count);
  if (written != static_cast<ssize_t>(count)) {
    MacLog("Could not send all data to serial device %d %d\n", static_cast<int>(written),
           static_cast<int>(count));
  }
}

void MacSerialPort::FlushInput() {
  if (IsOpen() && tcflush(_descriptor, TCIFLUSH) != 0) {
    const int error = errno;
    MacLog("Error flushing input - %s(%d).\n", std::strerror(error), error);
  }
}
