#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>

struct udev;
struct udev_device;

// Releases a device-registry handle.
struct UdevDeviceRelease {
  void operator()(udev_device* device) const;
};
struct UdevRelease {
  void operator()(udev* context) const;
};
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeviceRelease>;
using UdevPtr = std::unique_ptr<udev, UdevRelease>;

// The serial devices that one lookup found, in a stable order (by their place
// in the device tree), handed out one at a time. Its owner releases it after
// use; what it has not handed out goes with it.
class SerialDeviceIterator {
public:
  // The next device, or null when none is left.
  UdevDevicePtr Next();

private:
  friend int FindSerialDevices(SerialDeviceIterator& found);

  UdevPtr _registry;
  std::deque<UdevDevicePtr> _devices;
};

// Looks up the computer's serial devices: terminals with hardware behind them,
// that is no console, virtual terminal or pseudo-terminal, and no legacy
// on-board port without a UART (the only devices it opens, to ask them);
// a device that udev has not finished setting up is left for the next one.
// Replaces what `found` held. 0 on success, else the failing registry call's
// negative error number, and `found` is empty.
int FindSerialDevices(SerialDeviceIterator& found);

// Where on the USB bus each serial device present sits, by its node: its
// USB device's bus number and port path, as "bus-ports", from one lookup;
// empty for a device not on USB. A converter that restarts comes back at
// the same place, also under another node name. None when the lookup
// failed.
std::optional<QHash<QString, QString>> UsbLocationsOfPorts();

// Replaces `portNames` with the device paths of what `found` yields, in that
// order, logging each with its index. Devices without a path are skipped and
// take no index.
void getSerialPortPaths(SerialDeviceIterator& found, QStringList& portNames);
