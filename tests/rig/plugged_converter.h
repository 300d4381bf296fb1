#pragma once

// A simulated converter plugged into the test bed: a USB device with the
// maker's ids and its ttyUSB child, whose node is the pseudo-terminal that the
// device model is served on. Like a real one it can leave the bus when it
// resets and come back a little later, its memory intact, under a node name
// of its own again (the next free one).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "converter_server.h"
#include "line_traffic.h"
#include "pty_line.h"
#include "testbed.h"

namespace rig {

class PluggedConverter {
public:
  // Plugged in at once; its answers reach the host as `delivery` hands them
  // over. `traffic`, when given, gets every exchange and every plug and
  // unplug; it must outlive the converter.
  explicit PluggedConverter(Testbed& bed, UsbDevice usb = {}, Delivery delivery = Delivery::Whole(),
                            LineTraffic* traffic = nullptr);
  // Holding what `holding` gives it before it is plugged in, so that no
  // host sees it otherwise.
  PluggedConverter(Testbed& bed, UsbDevice usb,
                   const std::function<void(sim::Converter&)>& holding);
  ~PluggedConverter();
  PluggedConverter(const PluggedConverter&) = delete;
  PluggedConverter& operator=(const PluggedConverter&) = delete;

  void Plug();
  void Unplug();

  // From now on each reset unplugs the converter once its answer is out and
  // plugs it in again after `absence`.
  void ReappearAfterReset(std::chrono::milliseconds absence);
  // From now on a reset unplugs the converter once its answer is out, and it
  // does not come back.
  void LeaveOnReset();
  // Waits until a converter that left on a reset is back.
  void AwaitReappearance();

  SharedConverter& Converter() { return converter_; }
  const std::string& UsbPath() const { return usbPath_; }
  // The node it has while plugged in, or had last.
  std::string Node();
  // Answers the device held back that have gone out on its line since it was
  // last plugged in.
  int LateAnswersSent();

private:
  void Reappear();
  void Note(bool present) const;

  Testbed& bed_;
  const UsbDevice usb_;
  const Delivery delivery_;
  LineTraffic* const traffic_;
  SharedConverter converter_;
  std::mutex plugLock_;
  std::string usbPath_;
  std::string node_;
  std::unique_ptr<PtyLine> line_;
  std::unique_ptr<ConverterServer> server_;
  std::chrono::milliseconds absence_{0};
  std::atomic<bool> staysAway_{false};
  std::mutex reappearanceLock_;
  std::thread reappearance_;
};

} // namespace rig
