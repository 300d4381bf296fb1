#pragma once

#include <QString>

#include <optional>
#include <termios.h>

#include "serial_if.h"

// The line a converter expects, formed from the device's own settings: raw
// 38400 baud, 8 data bits, odd parity, receiver on, modem lines ignored, and
// reads that give up after 0.5 s without a byte. Stop bits and hang-up on
// close stay as the device had them. Empty when the speed cannot be set.
std::optional<termios> ConverterLineSettings(termios deviceSettings);

// The engine's byte link over a serial device. One port exists; it is open on
// at most one device at a time, and used by one thread at a time.
class MacSerialPort : public CSerialIF {
public:
  MacSerialPort() = default;
  ~MacSerialPort() override;
  MacSerialPort(const MacSerialPort&) = delete;
  MacSerialPort& operator=(const MacSerialPort&) = delete;

  // One read: whatever has arrived, up to `count`, as soon as a byte is there;
  // 0 after 0.5 s of silence or while closed; -1 on a read error.
  int StreamIn(unsigned char* buffer, unsigned int count) override;
  // One write, no retry; a short write is logged, not reported.
  void StreamOut(const unsigned char* bytes, unsigned int count) override;
  void FlushInput() override;

  // Closes the open device first; false leaves the port closed.
  bool OpenSerialPort(const QString& path);
  void CloseSerialPort();
  bool IsOpen() const { return _descriptor >= 0; }

private:
  bool Fail(const char* format, const char* path);
  bool ApplyLineSettings(const char* path);

  int _descriptor = -1;
  // Put back on close, and only when read from this device at its open.
  std::optional<termios> _savedSettings;
};
