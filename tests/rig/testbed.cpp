/*
 * Builds a make-believe /sys and /dev out of umockdev calls, and sends the kernel notices that go
 * with each change. Devices are remembered by syspath in the order they were added, which Unplug
 * walks backwards to take children before parents. A terminal with a node also gets a handler for
 * its ioctls and an entry for its pseudo-terminal's master, both of which outlast the unplugging.
 * The public calls that touch this state take one lock; the private helpers rely on their caller
 * holding it.
 */
#include "testbed.h"

#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/serial.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace rig {
namespace {

constexpr const char* kSys = "/sys";

// Lower-case hex padded to four digits: 0x5a gives "005a".
std::string Hex4(std::int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

// A path counts as below itself. The added slash keeps "/devices/usb10" from passing for a child
// of "/devices/usb1".
bool IsBelow(const std::string& path, const std::string& ancestor) {
  return path == ancestor || path.rfind(ancestor + "/", 0) == 0;
}

// Without a slash the whole text comes back, as npos + 1 wraps round to 0.
std::string LastPart(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

void Check(gboolean done, GError* failure, const std::string& what) {
  if (!done) {
    // Copied before the error is freed, because the message belongs to it.
    const std::string why = failure != nullptr ? failure->message : "unknown";
    g_clear_error(&failure);
    throw std::runtime_error(what + ": " + why);
  }
}

} // namespace

// How the emulated node answers the terminal requests that glibc sends as
// plain ioctls (the termios calls bypass the emulation): they reach the
// pseudo-terminal behind the node, except a UART type or a count of unsent
// bytes that the test gives.
struct Testbed::TerminalRequests {
  std::string node;
  // When empty, both serial-port requests go on to the pseudo-terminal like any other.
  std::optional<int> portType;
  std::optional<int> unsentBytes;
  // Atomic, as are the requests seen: the handler changes them without the bed's lock while a test
  // may be reading them.
  std::atomic<int> serialFlags{0};
  UMockdevIoctlBase* handler = nullptr;
  std::atomic<int> seen{0};

  static gboolean Handle(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto& requests = *static_cast<TerminalRequests*>(self);
    // Counts every request that arrives, including those passed on or failed.
    ++requests.seen;
    const gulong request = umockdev_ioctl_client_get_request(client);
    if (requests.portType && request == TIOCGSERIAL) {
      serial_struct answer{};
      answer.type = *requests.portType;
      // Returns what the last TIOCSSERIAL stored, so a host that sets ASYNC_LOW_LATENCY finds it
      // set when it asks again.
      answer.flags = requests.serialFlags;
      return Answer(client, answer);
    }
    if (requests.portType && request == TIOCSSERIAL) {
      return Take(client, requests.serialFlags);
    }
    if (requests.unsentBytes && request == TIOCOUTQ) {
      return Answer(client, *requests.unsentBytes);
    }
    int error = 0;
    GError* failure = nullptr;
    // Runs the request on the real terminal; its result and errno are handed on below, so the
    // caller sees a refusal just as the terminal gave it.
    const int result = umockdev_ioctl_client_execute(client, &error, &failure);
    if (failure != nullptr) {
      g_error_free(failure);
      // The request itself could not be run, so there is no result to report. TRUE still marks it
      // as dealt with.
      umockdev_ioctl_client_abort(client);
      return TRUE;
    }
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
  }

  // Keeps the flags of the caller's port record, as a driver would.
  static gboolean Take(UMockdevIoctlClient* client, std::atomic<int>& flags) {
    GError* failure = nullptr;
    // The argument is an address in the caller's memory; resolving it fetches the record found
    // there. An address that cannot be read gets EFAULT, as from a kernel driver.
    UMockdevIoctlData* record = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client),
                                                            0, sizeof(serial_struct), &failure);
    if (record == nullptr) {
      g_clear_error(&failure);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return TRUE;
    }
    serial_struct port{};
    // Copied into a proper record because the data arrives as plain bytes. Only the flags are
    // kept; the caller's other fields have no effect.
    std::memcpy(&port, record->data, sizeof port);
    flags = port.flags;
    g_object_unref(record);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }

  // Fills the caller's record with `answer`, as a driver would.
  template <typename T> static gboolean Answer(UMockdevIoctlClient* client, T answer) {
    GError* failure = nullptr;
    UMockdevIoctlData* record =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(T), &failure);
    if (record == nullptr) {
      g_clear_error(&failure);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return TRUE;
    }
    // Writes the raw bytes of the answer over the caller's record, so T must be a plain type such
    // as int or a C struct.
    umockdev_ioctl_data_update(record, 0, reinterpret_cast<guint8*>(&answer), sizeof answer);
    g_object_unref(record);
    umockdev_ioctl_client_complete(client, 0, 0);
    return TRUE;
  }
};

Testbed::Testbed() : bed_(umockdev_testbed_new()) {
  // Asked only once the bed exists: asking earlier keeps the preloaded
  // library from taking over the registry's notices.
  if (!umockdev_in_mock_environment()) {
    // Released by hand, since the destructor does not run for an object whose constructor throws.
    g_object_unref(bed_);
    throw std::runtime_error("not run under umockdev-wrapper");
  }
}

Testbed::~Testbed() {
  for (auto& [path, requests] : terminals_) {
    GError* failure = nullptr;
    umockdev_testbed_detach_ioctl(bed_, requests->node.c_str(), &failure);
    // Errors are dropped here, as a destructor must not throw.
    g_clear_error(&failure);
    Retire(std::move(requests));
  }
  g_object_unref(bed_);
  // After the bed, which may use the masters as long as it lives. The retired records go later
  // still, with the members.
  ReleaseMasters();
}

// The bed never closes the pseudo-terminal it made for a node, not even
// when the node or the bed goes: a program that runs many beds would run
// out of them. A master that the bed closed after all, and whose number was
// given out again, no longer leads to the same terminal and is left alone.
void Testbed::ReleaseMasters() {
  for (const auto& [master, terminal] : masters_) {
    char name[128];
    if (ptsname_r(master, name, sizeof name) == 0 && terminal == name) {
      close(master);
    }
  }
}

// The bed's own thread may still be answering a request of a node that just
// left: the record it answers from is kept until the bed goes.
void Testbed::Retire(std::unique_ptr<TerminalRequests> requests) {
  // Keeps new requests from reaching this record; one already being answered may still hold its
  // address, so it is stored, not freed.
  g_signal_handlers_disconnect_by_data(requests->handler, requests.get());
  g_object_unref(requests->handler);
  retired_.push_back(std::move(requests));
}

std::string Testbed::AddUsbDevice(const UsbDevice& device) {
  const std::string vendor = Hex4(device.vendor);
  const std::string product = Hex4(device.product);
  // Names and values alternate, and a null ends the list. The array holds bare pointers, so the
  // strings behind them must live until the device is added.
  std::vector<const gchar*> attributes = {"idVendor", vendor.c_str(), "idProduct", product.c_str()};
  if (device.busnum) {
    attributes.insert(attributes.end(), {"busnum", device.busnum->c_str()});
  }
  if (device.devpath) {
    attributes.insert(attributes.end(), {"devpath", device.devpath->c_str()});
  }
  attributes.push_back(nullptr);
  std::vector<const gchar*> properties = {"DEVTYPE", "usb_device"};
  if (device.withDeviceNumbers) {
    // The registry's records lie outside the bed, under /run/udev: the
    // largest major number has no record on any machine.
    properties.insert(properties.end(), {"MAJOR", "4095", "MINOR", "0"});
  }
  properties.push_back(nullptr);
  const std::lock_guard<std::mutex> hold(lock_);
  gchar* path = umockdev_testbed_add_devicev(bed_, "usb", device.name.c_str(), nullptr,
                                             const_cast<gchar**>(attributes.data()),
                                             const_cast<gchar**>(properties.data()));
  if (path == nullptr) {
    throw std::runtime_error("could not add " + device.name);
  }
  // Copied so that the text allocated by the library can be freed at once.
  std::string syspath = path;
  g_free(path);
  devices_.push_back(syspath);
  return syspath;
}

std::string Testbed::AddPlatformDevice(const std::string& name, const std::string& driver) {
  return AddDriverDevice("/devices/platform/" + name, "platform", driver);
}

std::string Testbed::AddDriverDevice(const std::string& path, const std::string& subsystem,
                                     const std::string& driver) {
  const std::lock_guard<std::mutex> hold(lock_);
  GError* failure = nullptr;
  Check(umockdev_testbed_add_from_string(
            bed_, ("P: " + path + "\nE: SUBSYSTEM=" + subsystem + "\n").c_str(), &failure),
        failure, "adding " + path);
  // The driver link is relative to the device's folder, one ".." per level.
  std::string up;
  // The path has no /sys in front, so its slashes equal its depth below /sys:
  // "/devices/platform/x" has three, and "../../../" leads from its folder to /sys.
  for (char c : path) {
    if (c == '/') {
      up += "../";
    }
  }
  const std::string syspath = kSys + path;
  umockdev_testbed_set_attribute_link(bed_, syspath.c_str(), "driver",
                                      (up + "bus/" + subsystem + "/drivers/" + driver).c_str());
  devices_.push_back(syspath);
  return syspath;
}

std::string Testbed::AddTerminal(const Terminal& terminal) {
  const std::string name = LastPart(terminal.path);
  // One line per fact in umockdev's text form: P is the path, N the node, E a property, A an
  // attribute.
  std::string description = "P: " + terminal.path + "\nE: SUBSYSTEM=tty\n";
  if (terminal.withNode) {
    description += "N: " + name + "\nE: DEVNAME=" + name + "\n";
  }
  if (terminal.deviceNumber) {
    const std::string& number = *terminal.deviceNumber;
    // "188:0" is split into MAJOR=188 and MINOR=0, while the dev attribute keeps the whole text.
    const size_t colon = number.find(':');
    description += "A: dev=" + number + "\nE: MAJOR=" + number.substr(0, colon) +
                   "\nE: MINOR=" + number.substr(colon + 1) + "\n";
  }
  const std::lock_guard<std::mutex> hold(lock_);
  // Names are never given back, not even by Unplug, so each node name serves once per bed.
  if (terminal.withNode && !nodeNames_.insert(name).second) {
    throw std::runtime_error("the node " + name + " was used before in this bed");
  }
  GError* failure = nullptr;
  Check(umockdev_testbed_add_from_string(bed_, description.c_str(), &failure), failure,
        "adding " + terminal.path);
  const std::string syspath = kSys + terminal.path;
  devices_.push_back(syspath);
  if (terminal.withNode) {
    // Noted before the handler is attached: if attaching throws, the destructor still closes this
    // master.
    KeepMaster(NodeOf(syspath));
    PassTerminalRequests(syspath, terminal);
  }
  return syspath;
}

std::string Testbed::AddBusDevice(const BusDevice& device) {
  const std::string path = "/devices/" + device.name;
  std::string description = "P: " + path + "\nE: SUBSYSTEM=" + device.subsystem + "\n";
  // Each attribute takes one line of the description, so a value must not contain a line break.
  for (const auto& [name, value] : device.attributes) {
    description += "A: " + name + "=" + value + "\n";
  }
  const std::lock_guard<std::mutex> hold(lock_);
  GError* failure = nullptr;
  Check(umockdev_testbed_add_from_string(bed_, description.c_str(), &failure), failure,
        "adding " + path);
  devices_.push_back(kSys + path);
  return devices_.back();
}

void Testbed::Bind(const std::string& syspath, const std::string& subsystem,
                   const std::string& driver) {
  // From the device's folder up to /sys, one ".." per level below it.
  std::string up;
  // Starts past the leading slash because this path does include /sys: "/sys/devices/x" gives two
  // steps, from x to devices and on to /sys.
  for (size_t slash = syspath.find('/', 1); slash != std::string::npos;
       slash = syspath.find('/', slash + 1)) {
    up += "../";
  }
  const std::lock_guard<std::mutex> hold(lock_);
  umockdev_testbed_set_attribute_link(bed_, syspath.c_str(), "driver",
                                      (up + "bus/" + subsystem + "/drivers/" + driver).c_str());
  // Sent after the link is in place, so a listener that looks up the driver on this notice finds
  // it.
  umockdev_testbed_uevent(bed_, syspath.c_str(), "bind");
}

void Testbed::Unbind(const std::string& syspath) {
  const std::lock_guard<std::mutex> hold(lock_);
  gchar* root = umockdev_testbed_get_root_dir(bed_);
  // The link is removed from the bed's own folder on disk, where its tree lies under a root
  // directory. A device without a driver has no link, and the call throws.
  const std::string link = root + syspath + "/driver";
  g_free(root);
  if (unlink(link.c_str()) != 0) {
    throw std::runtime_error("unbinding " + syspath + ": " + std::strerror(errno));
  }
  umockdev_testbed_uevent(bed_, syspath.c_str(), "unbind");
}

std::string Testbed::UnusedNodeName(const std::string& prefix) {
  const std::lock_guard<std::mutex> hold(lock_);
  // Takes the lowest number not used so far: once ttyUSB0 has existed, plugged in or not, the
  // answer is ttyUSB1. The name is not reserved; AddTerminal does that.
  for (int number = 0;; ++number) {
    std::string name = prefix + std::to_string(number);
    if (nodeNames_.count(name) == 0) {
      return name;
    }
  }
}

void Testbed::KeepMaster(const std::string& node) {
  const int master = umockdev_testbed_get_dev_fd(bed_, node.c_str());
  char name[128];
  // The terminal's name is stored with the number so that ReleaseMasters can tell whether the
  // number still leads to the same terminal.
  if (master >= 0 && ptsname_r(master, name, sizeof name) == 0) {
    masters_.emplace_back(master, name);
  }
}

void Testbed::PassTerminalRequests(const std::string& syspath, const Terminal& terminal) {
  auto requests = std::make_unique<TerminalRequests>();
  requests->node = NodeOf(syspath);
  requests->portType = terminal.portType;
  requests->unsentBytes = terminal.unsentBytes;
  requests->handler = umockdev_ioctl_base_new();
  g_signal_connect(requests->handler, "handle-ioctl", G_CALLBACK(TerminalRequests::Handle),
                   requests.get());
  GError* failure = nullptr;
  const gboolean attached =
      umockdev_testbed_attach_ioctl(bed_, requests->node.c_str(), requests->handler, &failure);
  if (!attached) {
    // On failure the handler goes before the record it points to, which is freed when Check
    // throws.
    g_object_unref(requests->handler);
  }
  Check(attached, failure, "emulating " + requests->node);
  terminals_[syspath] = std::move(requests);
}

void Testbed::Unplug(const std::string& syspath) {
  const std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> leaving;
  std::copy_if(devices_.begin(), devices_.end(), std::back_inserter(leaving),
               [&](const std::string& path) { return IsBelow(path, syspath); });
  // All the notices go out while the devices are still in the tree. Walking backwards puts
  // children first, provided that parents were added before them.
  for (auto it = leaving.rbegin(); it != leaving.rend(); ++it) {
    umockdev_testbed_uevent(bed_, it->c_str(), "remove");
  }
  // The handlers are detached by node name, so this comes before the nodes are removed.
  DetachBelow(syspath);
  // Each goes by itself, children first, and its node with it: the bed would
  // keep a child's class link and a node otherwise, and the device could not
  // come back.
  for (auto it = leaving.rbegin(); it != leaving.rend(); ++it) {
    umockdev_testbed_remove_device(bed_, it->c_str());
    RemoveNode(NodeOf(*it));
  }
  std::erase_if(devices_, [&](const std::string& path) { return IsBelow(path, syspath); });
}

void Testbed::RemoveNode(const std::string& node) {
  gchar* root = umockdev_testbed_get_root_dir(bed_);
  const std::string path = root + node;
  g_free(root);
  // A USB device or a terminal without a node has no such file, which is no error: Unplug calls
  // this for each device that leaves.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw std::runtime_error("removing " + path + ": " + std::strerror(errno));
  }
}

void Testbed::DetachBelow(const std::string& syspath) {
  for (auto it = terminals_.begin(); it != terminals_.end();) {
    if (!IsBelow(it->first, syspath)) {
      ++it;
      continue;
    }
    GError* failure = nullptr;
    Check(umockdev_testbed_detach_ioctl(bed_, it->second->node.c_str(), &failure), failure,
          "detaching " + it->second->node);
    // The record is moved out before its entry is erased, and erase returns the next entry to look
    // at. If detaching throws, the entry stays in the map.
    Retire(std::move(it->second));
    it = terminals_.erase(it);
  }
}

void Testbed::Uevent(const std::string& syspath, const char* action) {
  const std::lock_guard<std::mutex> hold(lock_);
  // Sends the notice alone; nothing in the tree changes.
  umockdev_testbed_uevent(bed_, syspath.c_str(), action);
}

void Testbed::SetAttribute(const std::string& syspath, const std::string& name,
                           const std::string& value) {
  const std::lock_guard<std::mutex> hold(lock_);
  umockdev_testbed_set_attribute(bed_, syspath.c_str(), name.c_str(), value.c_str());
  // The new value is written first, so whoever reads the attribute on this notice gets it.
  umockdev_testbed_uevent(bed_, syspath.c_str(), "change");
}

int Testbed::MasterOf(const std::string& node) {
  const std::lock_guard<std::mutex> hold(lock_);
  // The descriptor is lent, not given: the caller must not close it. A PtyLine built on it leaves
  // it open and throws if it is negative.
  return umockdev_testbed_get_dev_fd(bed_, node.c_str());
}

int Testbed::RequestsTo(const std::string& syspath) {
  const std::lock_guard<std::mutex> hold(lock_);
  const auto found = terminals_.find(syspath);
  // Unplugging drops the entry, so the count then reads 0 and a device plugged in later starts
  // afresh.
  return found != terminals_.end() ? found->second->seen.load() : 0;
}

int Testbed::SerialFlagsOf(const std::string& syspath) {
  const std::lock_guard<std::mutex> hold(lock_);
  const auto found = terminals_.find(syspath);
  // Zero stands both for flags never set and for a terminal that is unknown or gone.
  return found != terminals_.end() ? found->second->serialFlags.load() : 0;
}

std::string Testbed::NodeOf(const std::string& syspath) {
  // Worked out from the name alone, whether or not the node exists: "/sys/devices/x/ttyUSB0" gives
  // "/dev/ttyUSB0".
  return "/dev/" + LastPart(syspath);
}

} // namespace rig
