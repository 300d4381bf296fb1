#pragma once

// The converter's line as the paced benchmarks run it: both directions busy
// for each byte's 11 bit times at 38400 baud, answers handed over byte by
// byte as their stop bits arrive.

#include <chrono>

#include "delivery.h"

namespace bench {

// A sleep wakes up late, by up to half a millisecond after the long sleep
// through a large packet's wire time, which would be charged to the host;
// the converter spins the last stretch before each byte instead.
inline rig::Delivery PacedLine() {
  return rig::Delivery::AtLineRate().Precise(std::chrono::microseconds(1000));
}

} // namespace bench
