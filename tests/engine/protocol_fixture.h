#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "comm_protocol.h"
#include "converter_sim.h"
#include "sim_link.h"

namespace enginetest {

// Keeps every fraction reported, in order.
class ProgressLog : public CProgressIF {
public:
  void SetProgress(float fraction) override {
    values.push_back(fraction);
    last = fraction;
  }
  float GetProgress() const override { return last; }

  std::vector<float> values;
  float last = 0.0f;
};

// A protocol wired to a simulated converter in the same process.
class ProtocolTest : public testing::Test {
protected:
  sim::Converter device;
  sim::SimLink link{device};
  ProgressLog progress;
  CCommProtocol protocol{link, progress};

  // The bytes of every write, in order.
  std::vector<sim::Bytes> Writes() const { return link.Writes(); }

  // Whether the input was flushed after the last write.
  bool FlushedAfterLastWrite() const {
    const auto& events = link.Events();
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->kind == sim::LinkEvent::Flush) {
        return true;
      }
      if (it->kind == sim::LinkEvent::Out) {
        return false;
      }
    }
    return false;
  }
};

// The converter's misbehaviours that the tests inject, one builder each.
inline sim::Fault Silent() {
  sim::Fault f;
  f.silent = true;
  return f;
}

inline sim::Fault Refused() {
  sim::Fault f;
  f.refuse = true;
  return f;
}

inline sim::Fault WithStatus(uint8_t status) {
  sim::Fault f;
  f.status = status;
  return f;
}

inline sim::Fault WithCode(uint8_t code) {
  sim::Fault f;
  f.responseCode = code;
  return f;
}

inline sim::Fault WithLength(uint16_t length) {
  sim::Fault f;
  f.lengthOverride = length;
  return f;
}

inline sim::Fault Truncated(size_t bytes) {
  sim::Fault f;
  f.truncateTo = bytes;
  return f;
}

inline sim::Fault WithPacketSize(uint16_t size) {
  sim::Fault f;
  f.maxPacket = size;
  return f;
}

inline sim::Bytes Frame(std::initializer_list<int> bytes) {
  sim::Bytes out;
  for (int b : bytes) {
    out.push_back(static_cast<uint8_t>(b));
  }
  return out;
}

} // namespace enginetest
