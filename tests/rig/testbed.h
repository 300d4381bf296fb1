#pragma once

// A umockdev test bed: a device registry and /dev of the test's own, so that
// discovery and the device notifier see only the devices a test puts there,
// and the machine's own serial ports are never touched. The program must run
// under umockdev-wrapper (see run-in-testbed.sh).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DeviceIds.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace rig {

// A USB device directly below /sys/devices.
struct UsbDevice {
  std::string name = "usb1";
  std::int32_t vendor = kTarvoVendorID;
  std::int32_t product = kTarvoConverterProductID;
  // Where it sits on the bus; a device without them has no location.
  std::optional<std::string> busnum = "1";
  std::optional<std::string> devpath = "2";
  // Device numbers, as a device with a /dev node has. The registry counts such
  // a device as set up only once udev holds a record of it, and no device in a
  // bed has one, so it is never listed among the set-up devices.
  bool withDeviceNumbers = false;
};

// A device of any subsystem directly below /sys/devices, with the sysfs
// attributes given.
struct BusDevice {
  std::string subsystem;
  std::string name;
  std::map<std::string, std::string> attributes;
};

// A terminal device.
struct Terminal {
  std::string path = {}; // below /sys, as "/devices/usb1/ttyUSB0"
  // Its /dev node of the same name, backed by a pseudo-terminal.
  bool withNode = true;
  // The UART type its driver reports, and the port flags it keeps; without
  // one both requests fail as on a pseudo-terminal.
  std::optional<int> portType = std::nullopt;
  // Bytes its driver reports as still to go out, for ever, as a wedged
  // bridge does; without them the pseudo-terminal's own count (none).
  std::optional<int> unsentBytes = std::nullopt;
  // The device number the kernel gave it ("188:0"). A terminal with one
  // counts as set up only once udev has recorded it, which no test bed
  // does; one without is taken as it is.
  std::optional<std::string> deviceNumber = std::nullopt;
};

class Testbed {
public:
  Testbed();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // Each gives the device's sysfs path and sends its "add" notice. A node
  // name serves once per bed: the bed keeps the pseudo-terminal of a node
  // that went and cannot make the name again.
  std::string AddUsbDevice(const UsbDevice& device);
  // A platform device below /sys/devices/platform, bound to `driver`.
  std::string AddPlatformDevice(const std::string& name, const std::string& driver);
  // A device at a sysfs path below /sys, bound to a driver of its subsystem.
  std::string AddDriverDevice(const std::string& path, const std::string& subsystem,
                              const std::string& driver);
  std::string AddTerminal(const Terminal& terminal);
  std::string AddBusDevice(const BusDevice& device);
  // A driver takes the device, or lets it go, each with its notice.
  void Bind(const std::string& syspath, const std::string& subsystem, const std::string& driver);
  void Unbind(const std::string& syspath);
  // `prefix` with the lowest number no node of this bed has had yet, as the
  // kernel names a device that comes back while its old name is taken.
  std::string UnusedNodeName(const std::string& prefix);

  // The device and everything below it leave, children first, each with its
  // "remove" notice, as when a cable is pulled.
  void Unplug(const std::string& syspath);
  void Uevent(const std::string& syspath, const char* action);
  // Changes one of a device's sysfs attributes, with a "change" notice.
  void SetAttribute(const std::string& syspath, const std::string& name, const std::string& value);

  // The pseudo-terminal master behind a node; the test bed owns it, and
  // closes it when the bed goes.
  int MasterOf(const std::string& node);
  // How many terminal requests (ioctls) a terminal's node has received.
  int RequestsTo(const std::string& syspath);
  // The port flags (ASYNC_*) a terminal's driver was last given.
  int SerialFlagsOf(const std::string& syspath);

  static std::string NodeOf(const std::string& syspath);

private:
  struct TerminalRequests;

  void PassTerminalRequests(const std::string& node, const Terminal& terminal);
  void DetachBelow(const std::string& syspath);
  void Retire(std::unique_ptr<TerminalRequests> requests);
  void RemoveNode(const std::string& node);
  void KeepMaster(const std::string& node);
  void ReleaseMasters();

  std::mutex lock_;
  UMockdevTestbed* bed_ = nullptr;
  std::vector<std::string> devices_; // in the order they were added
  std::set<std::string> nodeNames_;  // every node this bed has had
  std::map<std::string, std::unique_ptr<TerminalRequests>> terminals_; // by sysfs path
  std::vector<std::unique_ptr<TerminalRequests>> retired_;             // of nodes that left
  // The pseudo-terminal master of every node the bed made, with the name of
  // the terminal it leads to.
  std::vector<std::pair<int, std::string>> masters_;
};

} // namespace rig
