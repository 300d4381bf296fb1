#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "comm_protocol.h"
#include "converter_sim.h"
#include "fault_builders.h"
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

using sim::Refused;
using sim::Silent;
using sim::Truncated;
using sim::WithCode;
using sim::WithLength;
using sim::WithPacketSize;
using sim::WithStatus;

inline sim::Bytes Frame(std::initializer_list<int> bytes) {
  sim::Bytes out;
  for (int b : bytes) {
    out.push_back(static_cast<uint8_t>(b));
  }
  return out;
}

} // namespace enginetest
