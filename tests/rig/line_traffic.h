#pragma once

// What crossed a converter's line, exchange by exchange, and when the
// converter left the bus and came back: a measurement can then tell the
// wire's share of a run from the host's.

#include <cstddef>
#include <mutex>
#include <vector>

#include "delivery.h"

namespace rig {

// The host's bytes of one read off the line, and the device's answer to them.
struct Crossing {
  Instant arrived; // the bytes reached the device's side of the line
  // The last byte of the answer was handed over; without an answer, the
  // device had heard the last of the bytes at the line rate.
  Instant answered;
  std::size_t sent;    // bytes from the host
  std::size_t replied; // bytes of the answer
};

// A converter leaving the bus (`present` false) or arriving on it.
struct Presence {
  Instant at;
  bool present;
};

class LineTraffic {
public:
  void Add(const Crossing& crossing) {
    const std::lock_guard<std::mutex> hold(lock_);
    crossings_.push_back(crossing);
  }
  void Add(const Presence& presence) {
    const std::lock_guard<std::mutex> hold(lock_);
    presences_.push_back(presence);
  }
  std::vector<Crossing> Crossings() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return crossings_;
  }
  std::vector<Presence> Presences() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return presences_;
  }
  void Clear() {
    const std::lock_guard<std::mutex> hold(lock_);
    crossings_.clear();
    presences_.clear();
  }

private:
  mutable std::mutex lock_;
  std::vector<Crossing> crossings_;
  std::vector<Presence> presences_;
};

} // namespace rig
