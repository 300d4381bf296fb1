/*
 * Keeps one device model alive while the USB device, terminal, line and server around it are made
 * by Plug and taken down by Unplug. A reset starts a separate thread that runs Unplug and, unless
 * the converter stays away, Plug. One lock guards the plugged state, another the handle of that
 * thread.
 */
#include "plugged_converter.h"

#include <utility>

namespace rig {
namespace {

// Long enough for the reset's answer to leave before the line goes.
constexpr std::chrono::milliseconds kAnswerOut{50};

} // namespace

PluggedConverter::PluggedConverter(Testbed& bed, UsbDevice usb, Delivery delivery,
                                   LineTraffic* traffic)
    : bed_(bed), usb_(std::move(usb)), delivery_(delivery), traffic_(traffic) {
  Plug();
}

PluggedConverter::PluggedConverter(Testbed& bed, UsbDevice usb,
                                   const std::function<void(sim::Converter&)>& holding)
    : bed_(bed), usb_(std::move(usb)), delivery_(Delivery::Whole()), traffic_(nullptr) {
  converter_.With(holding);
  Plug();
}

PluggedConverter::~PluggedConverter() {
  // Awaited first: a reappearance still under way could otherwise plug the converter in again
  // after the Unplug below.
  AwaitReappearance();
  Unplug();
}

void PluggedConverter::Plug() {
  const std::lock_guard<std::mutex> hold(plugLock_);
  if (server_) {
    return;
  }
  usbPath_ = bed_.AddUsbDevice(usb_);
  // AddTerminal wants the path without /sys: "/sys/devices/x" becomes "/devices/x", and the
  // terminal is placed below it as its child.
  const std::string below = usbPath_.substr(usbPath_.find("/devices/"));
  const std::string terminal = bed_.AddTerminal({below + "/" + bed_.UnusedNodeName("ttyUSB")});
  node_ = Testbed::NodeOf(terminal);
  line_ = std::make_unique<PtyLine>(bed_.MasterOf(node_));
  server_ = std::make_unique<ConverterServer>(converter_, *line_, delivery_, traffic_);
  Note(true);
}

void PluggedConverter::Unplug() {
  const std::lock_guard<std::mutex> hold(plugLock_);
  if (!server_) {
    return;
  }
  // The server goes first, since its thread uses the line until it is joined; the line's slave
  // descriptor is closed before the bed drops the node.
  server_.reset();
  line_.reset();
  bed_.Unplug(usbPath_);
  Note(false);
}

void PluggedConverter::Note(bool present) const {
  if (traffic_ != nullptr) {
    traffic_->Add(Presence{std::chrono::steady_clock::now(), present});
  }
}

std::string PluggedConverter::Node() {
  const std::lock_guard<std::mutex> hold(plugLock_);
  return node_;
}

int PluggedConverter::LateAnswersSent() {
  const std::lock_guard<std::mutex> hold(plugLock_);
  return server_ ? server_->LateAnswers() : 0;
}

void PluggedConverter::ReappearAfterReset(std::chrono::milliseconds absence) {
  absence_ = absence;
  // Runs on the serving thread, which the reappearance stops: the work is
  // handed to a thread of its own.
  converter_.With([this](sim::Converter& device) {
    device.onReset = [this] {
      const std::lock_guard<std::mutex> hold(reappearanceLock_);
      // Assigning to a thread that is still joinable would terminate the program, so an earlier
      // reappearance is finished first.
      if (reappearance_.joinable()) {
        reappearance_.join();
      }
      reappearance_ = std::thread([this] { Reappear(); });
    };
  });
}

void PluggedConverter::LeaveOnReset() {
  ReappearAfterReset(std::chrono::milliseconds(0));
  staysAway_ = true;
}

void PluggedConverter::AwaitReappearance() {
  const std::lock_guard<std::mutex> hold(reappearanceLock_);
  if (reappearance_.joinable()) {
    reappearance_.join();
  }
}

void PluggedConverter::Reappear() {
  // Unplug stops the serving thread, which sends the answer only after the model has returned from
  // the reset.
  std::this_thread::sleep_for(kAnswerOut);
  Unplug();
  if (staysAway_) {
    return;
  }
  std::this_thread::sleep_for(absence_);
  Plug();
}

} // namespace rig
