#include "MacSerialPorts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "MacLog.h"

void UdevDeviceRelease::operator()(udev_device* device) const {
  udev_device_unref(device);
}

void UdevRelease::operator()(udev* context) const {
  udev_unref(context);
}

UdevDevicePtr SerialDeviceIterator::Next() {
  if (_devices.empty()) {
    return nullptr;
  }
  UdevDevicePtr next = std::move(_devices.front());
  _devices.pop_front();
  return next;
}

namespace {

// Consoles, virtual terminals and pseudo-terminals live here; a converter
// never does, and a terminal must never receive protocol bytes.
constexpr const char* kVirtualDevices = "/sys/devices/virtual/";

bool IsVirtual(udev_device* device) {
  const char* path = udev_device_get_syspath(device);
  return std::strncmp(path, kVirtualDevices, std::strlen(kVirtualDevices)) == 0;
}

// The kernel's driver of the legacy on-board ports registers a port for every
// slot it has, whether or not a UART sits behind it. Newer kernels put port
// devices of their own between it and the terminal, so every ancestor counts.
constexpr const char* kOnBoardPortsDriver = "serial8250";

bool IsOnBoardPort(udev_device* device) {
  for (udev_device* ancestor = udev_device_get_parent(device); ancestor != nullptr;
       ancestor = udev_device_get_parent(ancestor)) {
    const char* driver = udev_device_get_driver(ancestor);
    if (driver != nullptr && std::strcmp(driver, kOnBoardPortsDriver) == 0) {
      return true;
    }
  }
  return false;
}

// An on-board port without a UART reports an unknown port type, and would
// only cost a read time-out on every search. Only those ports are asked: USB
// serial drivers report an unknown type for every device they serve. A port
// that cannot say, or cannot be opened now, stays: the search reports it when
// it opens it.
bool IsPortWithoutUart(const char* node) {
  const int descriptor = open(node, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    return false;
  }
  serial_struct port{};
  const bool unknown = ioctl(descriptor, TIOCGSERIAL, &port) == 0 && port.type == PORT_UNKNOWN;
  if (close(descriptor) != 0) {
    const int error = errno;
    MacLog("Error closing %s after its port check - %s(%d).\n", node, std::strerror(error), error);
  }
  return unknown;
}

bool IsSerialDevice(udev_device* device) {
  if (IsVirtual(device)) {
    return false;
  }
  const char* node = udev_device_get_devnode(device);
  return node == nullptr || !IsOnBoardPort(device) || !IsPortWithoutUart(node);
}

// The registry's error for a call that gave null; never 0, so a failure
// cannot read as success. Callers clear errno before the call.
int NullResult() {
  return errno != 0 ? -errno : -ENOMEM;
}

void Collect(udev* registry, udev_list_entry* entries, std::deque<UdevDevicePtr>& devices) {
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, entries) {
    // A device that went away since the scan is simply not there.
    UdevDevicePtr device(udev_device_new_from_syspath(registry, udev_list_entry_get_name(entry)));
    if (device && IsSerialDevice(device.get())) {
      devices.push_back(std::move(device));
    }
  }
  std::sort(devices.begin(), devices.end(), [](const UdevDevicePtr& a, const UdevDevicePtr& b) {
    return std::strcmp(udev_device_get_syspath(a.get()), udev_device_get_syspath(b.get())) < 0;
  });
}

int ScanTerminals(udev* registry, std::deque<UdevDevicePtr>& devices) {
  errno = 0;
  udev_enumerate* scan = udev_enumerate_new(registry);
  if (scan == nullptr) {
    const int result = NullResult();
    MacLog("IOServiceMatching returned a NULL dictionary.\n");
    return result;
  }
  int result = udev_enumerate_add_match_subsystem(scan, "tty");
  // A port that udev is still setting up (its permissions, its links) is
  // not opened yet: it is listed once udev has recorded it.
  if (result >= 0) {
    result = udev_enumerate_add_match_is_initialized(scan);
  }
  if (result >= 0) {
    result = udev_enumerate_scan_devices(scan);
  }
  if (result < 0) {
    MacLog("IOServiceGetMatchingServices failed returned %d\n", result);
  } else {
    Collect(registry, udev_enumerate_get_list_entry(scan), devices);
    result = 0;
  }
  udev_enumerate_unref(scan);
  return result;
}

} // namespace

int FindSerialDevices(SerialDeviceIterator& found) {
  found._devices.clear();
  errno = 0;
  found._registry.reset(udev_new());
  if (!found._registry) {
    const int result = NullResult();
    MacLog("IOMasterPort returned %d\n", result);
    return result;
  }
  const int result = ScanTerminals(found._registry.get(), found._devices);
  if (result != 0) {
    found._devices.clear();
  }
  return result;
}

void getSerialPortPaths(SerialDeviceIterator& found, QStringList& portNames) {
  portNames.clear();
  for (UdevDevicePtr device = found.Next(); device; device = found.Next()) {
    const char* node = udev_device_get_devnode(device.get());
    if (node == nullptr) {
      continue;
    }
    MacLog("BSD Path %d: %s\n", static_cast<int>(portNames.size()), node);
    portNames.append(QString::fromUtf8(node));
  }
}

namespace {

QString UsbLocationOf(udev_device* device) {
  for (udev_device* place = device; place != nullptr; place = udev_device_get_parent(place)) {
    const char* bus = udev_device_get_sysattr_value(place, "busnum");
    const char* ports = udev_device_get_sysattr_value(place, "devpath");
    if (bus != nullptr && ports != nullptr) {
      return QStringLiteral("%1-%2").arg(QString::fromUtf8(bus), QString::fromUtf8(ports));
    }
  }
  return QString();
}

} // namespace

std::optional<QHash<QString, QString>> UsbLocationsOfPorts() {
  QHash<QString, QString> locations;
  SerialDeviceIterator found;
  if (FindSerialDevices(found) != 0) {
    return std::nullopt;
  }
  for (UdevDevicePtr device = found.Next(); device; device = found.Next()) {
    const char* node = udev_device_get_devnode(device.get());
    if (node != nullptr) {
      locations.insert(QString::fromUtf8(node), UsbLocationOf(device.get()));
    }
  }
  return locations;
}
