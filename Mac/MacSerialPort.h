#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>
#include <termios.h>

#include "serial_if.h"

// The line a converter expects, formed from the device's own settings: raw
// 38400 baud, 8 data bits, odd parity, receiver on, modem lines ignored, and
// reads that give up after 0.5 s without a byte. Whatever an earlier program
// left on the device that would check, mark or hold back bytes goes: no
// parity checking, no software or hardware flow control, no mark or space
// parity, breaks ignored. Stop bits and hang-up on close stay as the device
// had them. Empty when the speed cannot be set.
std::optional<termios> ConverterLineSettings(termios deviceSettings);

// The engine's byte link over a serial device. One port exists; it is open on
// at most one device at a time, and used by one thread at a time.
class MacSerialPort : public CSerialIF {
public:
  MacSerialPort() = default;
  ~MacSerialPort() override;
  MacSerialPort(const MacSerialPort&) = delete;
  MacSerialPort& operator=(const MacSerialPort&) = delete;

  // Gathers up to `count` bytes: reads on as long as the next byte comes
  // within 0.5 s of the last, so an answer that a USB bridge hands over in
  // pieces arrives whole. 0 after 0.5 s of silence or while closed; -1 on a
  // read error before any byte came.
  int StreamIn(unsigned char* buffer, unsigned int count) override;
  // Gives the line the bytes' wire time and 2 s more to take them; what it
  // did not take by then is logged, not reported.
  void StreamOut(const unsigned char* bytes, unsigned int count) override;
  void FlushInput() override;

  // Closes the open device first; false leaves the port closed.
  bool OpenSerialPort(const QString& path);
  void CloseSerialPort();
  bool IsOpen() const { return _descriptor >= 0; }
  // Why the last open failed (an errno value); 0 after one that succeeded.
  int OpenError() const { return _openError; }

private:
  bool Fail(const char* format, const char* path, int error);
  bool ApplyLineSettings(const char* path);
  void ReportSettingsNotTaken(const char* path, const termios& asked) const;
  void AskForLowLatency(const char* path) const;
  ssize_t WriteInTime(const unsigned char* bytes, unsigned int count) const;
  bool SetNonBlocking(bool nonBlocking) const;
  void DrainInTime() const;

  int _descriptor = -1;
  int _openError = 0;
  // Put back on close, and only when read from this device at its open.
  std::optional<termios> _savedSettings;
};
