#pragma once

// The lines the serial port's tests open: pseudo-terminals of the test's
// own, and USB serial converters' nodes in a test bed. Each gives two lines.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "pty_line.h"
#include "testbed.h"

namespace serialtest {

using std::chrono::milliseconds;

// Two lines for a test, and the paths the host opens them by.
class Lines {
public:
  virtual ~Lines() = default;
  virtual const rig::PtyLine& Line(size_t index) const = 0;
  virtual std::string Path(size_t index) const = 0;
};

class OwnPseudoTerminals : public Lines {
public:
  OwnPseudoTerminals() {
    lines_.push_back(std::make_unique<rig::PtyLine>());
    lines_.push_back(std::make_unique<rig::PtyLine>());
  }
  const rig::PtyLine& Line(size_t index) const override { return *lines_.at(index); }
  std::string Path(size_t index) const override { return lines_.at(index)->SlavePath(); }

private:
  std::vector<std::unique_ptr<rig::PtyLine>> lines_;
};

// Two USB serial converters in a test bed, reached by their /dev nodes; their
// drivers behave as `driver` says (its path is not used).
class TestbedNodes : public Lines {
public:
  explicit TestbedNodes(rig::Terminal driver = {}) {
    for (const char* name : {"usb1", "usb2"}) {
      const std::string usb = bed_.AddUsbDevice({.name = name});
      driver.path = usb.substr(4) + "/ttyUSB" + std::to_string(paths_.size());
      terminals_.push_back(bed_.AddTerminal(driver));
      paths_.push_back(rig::Testbed::NodeOf(terminals_.back()));
      lines_.push_back(std::make_unique<rig::PtyLine>(bed_.MasterOf(paths_.back())));
    }
  }
  const rig::PtyLine& Line(size_t index) const override { return *lines_.at(index); }
  std::string Path(size_t index) const override { return paths_.at(index); }
  rig::Testbed& Bed() { return bed_; }
  // The terminal's sysfs path.
  const std::string& Terminal(size_t index) const { return terminals_.at(index); }

private:
  rig::Testbed bed_;
  std::vector<std::string> terminals_;
  std::vector<std::string> paths_;
  std::vector<std::unique_ptr<rig::PtyLine>> lines_;
};

struct Backend {
  const char* name;
  std::function<std::unique_ptr<Lines>()> make;
};

inline void PrintTo(const Backend& backend, std::ostream* os) {
  *os << backend.name;
}

inline const auto kBackends = testing::Values(
    Backend{"PseudoTerminal", [] { return std::make_unique<OwnPseudoTerminals>(); }},
    Backend{"TestbedNode", [] { return std::make_unique<TestbedNodes>(); }});

// What the host wrote, as the line's far end sees it within `wait`.
inline std::vector<uint8_t> Received(const rig::PtyLine& line, milliseconds wait) {
  pollfd ready = {line.Master(), POLLIN, 0};
  std::vector<uint8_t> bytes;
  while (poll(&ready, 1, static_cast<int>(wait.count())) > 0) {
    uint8_t chunk[256];
    const ssize_t count = read(line.Master(), chunk, sizeof chunk);
    if (count <= 0) {
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + count);
    wait = milliseconds(50);
  }
  return bytes;
}

// The descriptor that an open logged ("Opened fd = %d\n"), or -1.
inline int LoggedDescriptor(const std::string& log) {
  const std::string opened = "Opened fd = ";
  const size_t at = log.find(opened);
  return at == std::string::npos ? -1 : std::stoi(log.substr(at + opened.size()));
}

} // namespace serialtest
