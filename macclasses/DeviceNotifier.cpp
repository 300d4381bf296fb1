#include "DeviceNotifier.h"

#include <QObject>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <libudev.h>
#include <string_view>
#include <utility>

#include "DeviceIds.h"

void DeviceHandleRelease::operator()(udev_device* device) const {
  udev_device_unref(device);
}

void DeviceNotifier::RegistryRelease::operator()(udev* registry) const {
  udev_unref(registry);
}

void DeviceNotifier::MonitorRelease::operator()(udev_monitor* monitor) const {
  udev_monitor_unref(monitor);
}

DeviceHandle DeviceIterator::Next() {
  if (_devices.empty()) {
    return nullptr;
  }
  DeviceHandle next = std::move(_devices.front());
  _devices.pop_front();
  return next;
}

void DeviceIterator::Append(DeviceHandle device) {
  _devices.push_back(std::move(device));
}

namespace {

// Notices after the registry's rules have run, when the device is ready.
constexpr const char* kEventSource = "udev";

bool ParseNumber(std::string_view text, int base, unsigned long& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  return error == std::errc() && stop == end && !text.empty();
}

bool HasHexValue(udev_device* device, const std::string& attribute, std::int32_t expected) {
  const char* text = udev_device_get_sysattr_value(device, attribute.c_str());
  if (text == nullptr) {
    return false;
  }
  std::string_view digits(text);
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
  }
  unsigned long value = 0;
  return ParseNumber(digits, 16, value) && value == static_cast<unsigned long>(expected);
}

bool IsAction(const char* action, const char* expected) {
  return std::strcmp(action, expected) == 0;
}

constexpr int kBusShift = 24;
constexpr int kPortBits = 4;
constexpr unsigned long kMostBuses = 0xFF;
constexpr unsigned long kMostPorts = 0xF;

// A USB location packed into one number, so that it reads as the device's
// place in the log: the bus number in the top byte, then one hexadecimal
// digit per port from the root hub down. The root hub itself has no port.
// The number only names the place: a bus or port beyond its digits shows as
// the largest, and tiers beyond the number's digits are left out, but such a
// converter is still watched and reported.
int GetLocationID(udev_device* device, std::uint32_t& location) {
  const char* bus = udev_device_get_sysattr_value(device, "busnum");
  const char* ports = udev_device_get_sysattr_value(device, "devpath");
  if (bus == nullptr || ports == nullptr) {
    return -ENOENT;
  }
  unsigned long busNumber = 0;
  if (!ParseNumber(bus, 10, busNumber) || busNumber == 0) {
    return -EINVAL;
  }
  std::uint32_t packed = static_cast<std::uint32_t>(std::min(busNumber, kMostBuses)) << kBusShift;
  std::string_view rest(ports);
  for (int shift = kBusShift - kPortBits; rest != "0"; shift -= kPortBits) {
    const size_t dot = rest.find('.');
    unsigned long port = 0;
    if (!ParseNumber(rest.substr(0, dot), 10, port) || port == 0) {
      return -EINVAL;
    }
    if (shift >= 0) {
      packed |= static_cast<std::uint32_t>(std::min(port, kMostPorts)) << shift;
    }
    if (dot == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(dot + 1);
  }
  location = packed;
  return 0;
}

const char* MessageName(std::uint32_t messageType) {
  static constexpr std::pair<std::uint32_t, const char*> kNames[] = {
      {0xE0000010, "kIOMessageServiceIsTerminated"},
      {0xE0000020, "kIOMessageServiceIsSuspended"},
      {0xE0000030, "kIOMessageServiceIsResumed"},
      {0xE0000100, "kIOMessageServiceIsRequestingClose"},
      {0xE0000101, "kIOMessageServiceIsAttemptingOpen"},
      {0xE0000110, "kIOMessageServiceWasClosed"},
      {0xE0000120, "kIOMessageServiceBusyStateChange"},
      {0xE0000200, "kIOMessageCanDevicePowerOff"},
      {0xE0000210, "kIOMessageDeviceWillPowerOff"},
      {0xE0000220, "kIOMessageDeviceWillPowerOff"},
      {0xE0000230, "kIOMessageDeviceHasPoweredOn"},
      {0xE0000240, "kIOMessageCanSystemPowerOff"},
      {0xE0000250, "kIOMessageSystemWillPowerOff"},
      {0xE0000260, "kIOMessageSystemWillNotPowerOff"},
      {0xE0000270, "kIOMessageCanSystemSleep"},
      {0xE0000280, "kIOMessageSystemWillSleep"},
      {0xE0000290, "kIOMessageSystemWillNotSleep"},
      {0xE0000300, "kIOMessageSystemHasPoweredOn"},
      {0xE00087D0, "kIOFWMessageServiceIsRequestingClose"},
      {0xE00087D2, "kIOFWMessageTopologyChanged"},
  };
  for (const auto& [type, name] : kNames) {
    if (type == messageType) {
      return name;
    }
  }
  return nullptr;
}

} // namespace

DeviceNotifier::DeviceNotifier(DeviceNotifierClientCallback callback, void* context)
    : _clientContext(context), _clientCallback(callback) {}

DeviceNotifier::~DeviceNotifier() {
  std::puts("DeviceNotifier::~DeviceNotifier");
  Uninstall();
  _clientContext = nullptr;
  _clientCallback = nullptr;
  _masterPort.reset();
}

bool DeviceNotifier::Install(const DeviceMatching* matching) {
  _matchingDictionary = matching != nullptr ? *matching : CreateMatchingDictionary();
  if (!_matchingDictionary) {
    std::puts("DeviceNotifier::Install error: NULL matching service directory");
    return false;
  }
  _masterPort.reset(udev_new());
  if (!_masterPort) {
    std::puts("DeviceNotifier::Install error: could not retrieve mater port");
    return false;
  }
  _notificationPort.reset(udev_monitor_new_from_netlink(_masterPort.get(), kEventSource));
  if (!_notificationPort) {
    std::puts("DeviceNotifier::Install error: failed to create notification port");
    return false;
  }
  _runLoopSource = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(_notificationPort.get()),
                                                     QSocketNotifier::Read);
  QObject::connect(_runLoopSource.get(), &QSocketNotifier::activated, _runLoopSource.get(),
                   [this] { ReceiveEvents(); });
  std::vector<DeviceHandle> present;
  if (!RequestArrivals(present)) {
    return false;
  }
  HandOn(std::move(present));
  return true;
}

// Arrivals are watched before the present devices are listed, so that none
// falls between the two; one arriving meanwhile is handed on once all the same.
bool DeviceNotifier::RequestArrivals(std::vector<DeviceHandle>& present) {
  udev_monitor* monitor = _notificationPort.get();
  const char* devtype =
      _matchingDictionary->devtype.empty() ? nullptr : _matchingDictionary->devtype.c_str();
  int result = udev_monitor_filter_add_match_subsystem_devtype(
      monitor, _matchingDictionary->subsystem.c_str(), devtype);
  if (result >= 0) {
    result = udev_monitor_enable_receiving(monitor);
  }
  if (result >= 0) {
    result = FindPresent(present);
  }
  if (result < 0) {
    std::printf("DeviceNotifier::Install: failed IOServiceAddMatchingNotification err = %x\n",
                static_cast<unsigned>(result));
    return false;
  }
  return true;
}

int DeviceNotifier::FindPresent(std::vector<DeviceHandle>& present) const {
  udev_enumerate* scan = udev_enumerate_new(_masterPort.get());
  if (scan == nullptr) {
    return -ENOMEM;
  }
  int result = udev_enumerate_add_match_subsystem(scan, _matchingDictionary->subsystem.c_str());
  // A device that the registry has not finished with yet is reported by its
  // own notice once it has.
  if (result >= 0) {
    result = udev_enumerate_add_match_is_initialized(scan);
  }
  if (result >= 0) {
    result = udev_enumerate_scan_devices(scan);
  }
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, result >= 0 ? udev_enumerate_get_list_entry(scan) : nullptr) {
    // A device that went away since the scan is simply not there.
    DeviceHandle device(
        udev_device_new_from_syspath(_masterPort.get(), udev_list_entry_get_name(entry)));
    if (device && Matches(device.get())) {
      present.push_back(std::move(device));
    }
  }
  udev_enumerate_unref(scan);
  return result < 0 ? result : 0;
}

bool DeviceNotifier::Matches(udev_device* device) const {
  const char* subsystem = udev_device_get_subsystem(device);
  const char* devtype = udev_device_get_devtype(device);
  if (subsystem == nullptr || _matchingDictionary->subsystem != subsystem) {
    return false;
  }
  if (!_matchingDictionary->devtype.empty() &&
      (devtype == nullptr || _matchingDictionary->devtype != devtype)) {
    return false;
  }
  for (const auto& [attribute, value] : _matchingDictionary->hexAttributes) {
    if (!HasHexValue(device, attribute, value)) {
      return false;
    }
  }
  if (_matchingDictionary->driver.empty()) {
    return true;
  }
  const char* driver = udev_device_get_driver(device);
  return driver != nullptr && _matchingDictionary->driver == driver;
}

bool DeviceNotifier::IsArrival(const char* action) const {
  return IsAction(action, _matchingDictionary->driver.empty() ? "add" : "bind");
}

bool DeviceNotifier::IsDeparture(const char* action) const {
  return IsAction(action, "remove") ||
         (!_matchingDictionary->driver.empty() && IsAction(action, "unbind"));
}

void DeviceNotifier::Uninstall() {
  ReleaseInterest();
  if (_notificationPort) {
    _runLoopSource.reset();
    _notificationPort.reset();
  }
  _matchingDictionary.reset();
  _handedOn.clear();
}

// An overrun of the monitor's receive buffer loses the notices that came
// after it was full, the removal of the watched device among them perhaps.
// The notices still held are older, so they are handled first; then the
// devices present tell what the lost ones would have.
void DeviceNotifier::ReceiveEvents() {
  bool lost = false;
  for (;;) {
    udev_device* received = udev_monitor_receive_device(_notificationPort.get());
    if (received != nullptr) {
      HandleEvent(DeviceHandle(received));
    } else if (errno == ENOBUFS) {
      std::puts("DeviceNotifier: device notices were lost, listing the devices again");
      lost = true;
    } else {
      break;
    }
  }
  if (lost) {
    ListAgain();
  }
}

// Only arrivals and departures mean anything; attribute changes, and binding
// and unbinding where no driver is asked for, do not.
void DeviceNotifier::HandleEvent(DeviceHandle device) {
  const char* action = udev_device_get_action(device.get());
  if (action == nullptr) {
    return;
  }
  if (IsArrival(action) && Matches(device.get())) {
    std::vector<DeviceHandle> arrivals;
    arrivals.push_back(std::move(device));
    HandOn(std::move(arrivals));
  } else if (IsDeparture(action)) {
    Departed(udev_device_get_syspath(device.get()), device.get());
  }
}

void DeviceNotifier::ListAgain() {
  std::vector<DeviceHandle> present;
  const int result = FindPresent(present);
  if (result < 0) {
    std::printf("DeviceNotifier: listing the devices failed err = %x\n",
                static_cast<unsigned>(result));
    return;
  }
  std::set<std::string> listed;
  for (const DeviceHandle& device : present) {
    listed.insert(udev_device_get_syspath(device.get()));
  }
  std::vector<std::string> departed;
  std::set_difference(_handedOn.begin(), _handedOn.end(), listed.begin(), listed.end(),
                      std::back_inserter(departed));
  for (const std::string& syspath : departed) {
    Departed(syspath, nullptr);
  }
  HandOn(std::move(present));
}

// All the devices not handed on yet go to `DeviceAdded` as one arrival.
void DeviceNotifier::HandOn(std::vector<DeviceHandle> devices) {
  DeviceIterator arrivals;
  for (DeviceHandle& device : devices) {
    if (_handedOn.insert(udev_device_get_syspath(device.get())).second) {
      arrivals.Append(std::move(device));
    }
  }
  DeviceAddedCallback(this, arrivals);
}

// `service` is null when the device was found gone by listing what is left.
void DeviceNotifier::Departed(const std::string& syspath, udev_device* service) {
  _handedOn.erase(syspath);
  if (_interestNotification && *_interestNotification == syspath) {
    // A device that went away sends nothing more.
    ReleaseInterest();
    DeviceChangedCallback(this, service, kIOMessageServiceIsTerminated, nullptr);
  }
}

void DeviceNotifier::WatchDevice(udev_device* device) {
  _interestNotification = udev_device_get_syspath(device);
}

void DeviceNotifier::NotifyClient(unsigned long message) const {
  if (_clientCallback != nullptr) {
    _clientCallback(message, _clientContext);
  }
}

std::optional<DeviceMatching> DeviceNotifier::CreateMatchingDictionary() {
  return std::nullopt;
}

void DeviceNotifier::DeviceAdded(DeviceIterator&) {}

void DeviceNotifier::DeviceChanged(udev_device*, std::uint32_t messageType, void*) {
  if (const char* name = MessageName(messageType)) {
    std::puts(name);
  } else {
    std::printf("DeviceNotifier::DeviceChanged - message=%x\n", messageType);
  }
}

void DeviceNotifier::DeviceAddedCallback(DeviceNotifier* notifier, DeviceIterator& arrivals) {
  notifier->DeviceAdded(arrivals);
}

void DeviceNotifier::DeviceChangedCallback(DeviceNotifier* notifier, udev_device* service,
                                           std::uint32_t messageType, void* argument) {
  notifier->DeviceChanged(service, messageType, argument);
}

void WatchingNotifier::DeviceAdded(DeviceIterator& arrivals) {
  for (DeviceHandle device = arrivals.Next(); device; device = arrivals.Next()) {
    ReportFound(device.get());
  }
}

void WatchingNotifier::DeviceChanged(udev_device* service, std::uint32_t messageType,
                                     void* argument) {
  DeviceNotifier::DeviceChanged(service, messageType, argument);
  NotifyClient(messageType);
}

void WatchingNotifier::ReportFound(udev_device* device) {
  WatchDevice(device);
  NotifyClient(kIOMessageServiceIsAttemptingOpen);
}

std::optional<DeviceMatching> TARVOConverter::CreateMatchingDictionary() {
  return DeviceMatching{
      "usb", "usb_device", {{"idVendor", kTarvoVendorID}, {"idProduct", kTarvoConverterProductID}}};
}

void TARVOConverter::DeviceAdded(DeviceIterator& arrivals) {
  for (DeviceHandle device = arrivals.Next(); device; device = arrivals.Next()) {
    Arrived(std::move(device));
  }
}

void TARVOConverter::Arrived(DeviceHandle device) {
  const char* name = udev_device_get_sysname(device.get());
  _deviceName = name != nullptr ? name : "";
  _deviceInterface = std::move(device);
  std::uint32_t location = 0;
  const int result = GetLocationID(_deviceInterface.get(), location);
  if (result != 0) {
    std::printf("GetLocationID returned 0x%08x.\n", static_cast<unsigned>(result));
    return;
  }
  std::printf("Location ID: 0x%lx\n\n", static_cast<unsigned long>(location));
  _locationID = location;
  ReportFound(_deviceInterface.get());
}

// FireWire devices carry no type of their own in the registry; the driver that
// took them says whose they are.
std::optional<DeviceMatching> WendoNotifier::CreateMatchingDictionary() {
  return DeviceMatching{"firewire", "", {}, kWendoDriverName};
}

std::optional<DeviceMatching> PeltaNotifier::CreateMatchingDictionary() {
  return DeviceMatching{"pci", "", {{"vendor", kTarvoPCIVendorID}}};
}
