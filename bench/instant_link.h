#pragma once

// The simulated converter wired straight to the host, like the tests' link
// but keeping no log of what went by: the host's own cost then stands out
// against the device's.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "converter_sim.h"
#include "serial_if.h"

namespace bench {

class InstantLink : public CSerialIF {
public:
  explicit InstantLink(sim::Converter& device) : device_(device) {}

  int StreamIn(unsigned char* buffer, unsigned int count) override {
    const std::size_t placed = std::min<std::size_t>(count, input_.size() - next_);
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(next_), placed, buffer);
    next_ += placed;
    return static_cast<int>(placed);
  }

  void StreamOut(const unsigned char* bytes, unsigned int count) override {
    const sim::Bytes answer = device_.Receive(bytes, count);
    if (next_ == input_.size()) {
      FlushInput();
    }
    input_.insert(input_.end(), answer.begin(), answer.end());
  }

  void FlushInput() override {
    input_.clear();
    next_ = 0;
  }

private:
  sim::Converter& device_;
  std::vector<unsigned char> input_;
  std::size_t next_ = 0;
};

} // namespace bench
