#pragma once

// Arrival and removal notices for devices in the operating system's device
// registry, delivered to a plain callback on the event loop of the thread
// that installed the notifier. Diagnostics are lines on standard output.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QSocketNotifier;
struct udev;
struct udev_device;
struct udev_monitor;

// Receives a message code and, unchanged, the context the client gave.
using DeviceNotifierClientCallback = void (*)(unsigned long message, void* context);

// The device went away.
constexpr std::uint32_t kIOMessageServiceIsTerminated = 0xE0000010;
// A matching device was found.
constexpr std::uint32_t kIOMessageServiceIsAttemptingOpen = 0xE0000101;

struct DeviceHandleRelease {
  void operator()(udev_device* device) const;
};
using DeviceHandle = std::unique_ptr<udev_device, DeviceHandleRelease>;

// The rules a device must meet to be reported: its subsystem and device type,
// sysfs attributes holding numbers written in hexadecimal (as the USB ids are,
// or with "0x" before them, as the PCI ids are), and the driver that must have
// taken it. An empty device type or driver allows any. A device matched by its
// driver arrives when the driver takes it and leaves when the driver lets it
// go, whether or not it stays plugged in.
struct DeviceMatching {
  std::string subsystem;
  std::string devtype;
  std::map<std::string, std::int32_t> hexAttributes;
  std::string driver = {};
};

// The devices of one arrival, taken one at a time; whoever takes one releases
// it.
class DeviceIterator {
public:
  // The next device, or null when none is left.
  DeviceHandle Next();
  void Append(DeviceHandle device);

private:
  std::deque<DeviceHandle> _devices;
};

class DeviceNotifier {
public:
  DeviceNotifier(DeviceNotifierClientCallback callback, void* context);
  virtual ~DeviceNotifier();
  DeviceNotifier(const DeviceNotifier&) = delete;
  DeviceNotifier& operator=(const DeviceNotifier&) = delete;

  // Starts watching, on the calling thread's event loop, for devices that
  // meet `matching`, or the notifier's own rules when it is null, and hands
  // the devices already present to `DeviceAdded` before it returns.
  bool Install(const DeviceMatching* matching);
  void Uninstall();

  virtual std::optional<DeviceMatching> CreateMatchingDictionary();
  virtual void DeviceAdded(DeviceIterator& arrivals);
  // Prints the message's name; `service` and `argument` are not used.
  virtual void DeviceChanged(udev_device* service, std::uint32_t messageType, void* argument);

  static void DeviceAddedCallback(DeviceNotifier* notifier, DeviceIterator& arrivals);
  static void DeviceChangedCallback(DeviceNotifier* notifier, udev_device* service,
                                    std::uint32_t messageType, void* argument);

protected:
  void NotifyClient(unsigned long message) const;
  // Only one device is watched for its removal: this one replaces the one
  // watched so far.
  void WatchDevice(udev_device* device);
  void ReleaseInterest() { _interestNotification.reset(); }

private:
  struct RegistryRelease {
    void operator()(udev* registry) const;
  };
  struct MonitorRelease {
    void operator()(udev_monitor* monitor) const;
  };

  bool RequestArrivals(std::vector<DeviceHandle>& present);
  int FindPresent(std::vector<DeviceHandle>& present) const;
  bool Matches(udev_device* device) const;
  bool IsArrival(const char* action) const;
  bool IsDeparture(const char* action) const;
  void ReceiveEvents();
  void HandleEvent(DeviceHandle device);
  void ListAgain();
  void HandOn(std::vector<DeviceHandle> devices);
  void Departed(const std::string& syspath, udev_device* service);

  void* _clientContext;
  DeviceNotifierClientCallback _clientCallback;
  std::unique_ptr<udev, RegistryRelease> _masterPort;
  std::unique_ptr<udev_monitor, MonitorRelease> _notificationPort;
  std::unique_ptr<QSocketNotifier> _runLoopSource;
  std::optional<DeviceMatching> _matchingDictionary;
  // The sysfs path of the device watched for its removal. A removed device's
  // attributes are gone, so its path is what identifies it.
  std::optional<std::string> _interestNotification;
  // The sysfs paths of the devices handed to `DeviceAdded` that have not left
  // since: each arrival is handed on once, and after lost notices the devices
  // listed anew show which came and went meanwhile.
  std::set<std::string> _handedOn;
};

// Reports every device that meets its rules as found, and watches the one
// reported last, passing on each of its messages.
class WatchingNotifier : public DeviceNotifier {
public:
  using DeviceNotifier::DeviceNotifier;

  void DeviceAdded(DeviceIterator& arrivals) override;
  void DeviceChanged(udev_device* service, std::uint32_t messageType, void* argument) override;

protected:
  void ReportFound(udev_device* device);
};

// The maker's USB converters: reported when found, watched for their removal.
// A converter whose place on the bus cannot be read is neither.
class TARVOConverter : public WatchingNotifier {
public:
  TARVOConverter(DeviceNotifierClientCallback callback, void* context)
      : WatchingNotifier(callback, context) {}

  std::optional<DeviceMatching> CreateMatchingDictionary() override;
  void DeviceAdded(DeviceIterator& arrivals) override;

private:
  void Arrived(DeviceHandle device);

  DeviceHandle _deviceInterface;
  std::string _deviceName;
  std::uint32_t _locationID = 0;
};

// The maker's FireWire devices, those its own driver has taken.
class WendoNotifier : public WatchingNotifier {
public:
  using WatchingNotifier::WatchingNotifier;

  std::optional<DeviceMatching> CreateMatchingDictionary() override;
};

// The maker's PCI devices, by its PCI vendor id.
class PeltaNotifier : public WatchingNotifier {
public:
  using WatchingNotifier::WatchingNotifier;

  std::optional<DeviceMatching> CreateMatchingDictionary() override;
};
