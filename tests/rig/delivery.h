#pragma once

// How a converter's USB serial bridge hands its answers to the host. A whole
// answer in one piece is the kindest case; a real bridge passes bytes on as
// they come off the wire, and a USB packet boundary can fall anywhere.

#include <chrono>
#include <cstdint>
#include <ratio>
#include <string>
#include <type_traits>

namespace rig {

// One byte on the converter's line: start bit, 8 data bits, odd parity, stop
// bit at 38400 baud.
using ByteTime = std::chrono::duration<int64_t, std::ratio<11, 38400>>;
// Holds every sum of clock ticks and byte times exactly.
using FineDuration = std::common_type_t<std::chrono::steady_clock::duration, ByteTime>;
using Instant = std::chrono::time_point<std::chrono::steady_clock, FineDuration>;

struct Delivery {
  enum class Kind {
    kWhole,      // each answer in one write
    kLineRate,   // both directions busy 11 bit times a byte; answers byte by byte
    kRandomCuts, // answers cut at random points, with short gaps between pieces
  };

  static Delivery Whole() { return {Kind::kWhole}; }
  static Delivery AtLineRate() { return {Kind::kLineRate}; }
  // The same seed cuts the same answers at the same points.
  static Delivery InRandomPieces(std::uint32_t seed) { return {Kind::kRandomCuts, seed}; }

  // A sleep wakes up late, by tens of microseconds and more after a long
  // one; a measurement that must not charge that to the host spins this last
  // stretch before each byte.
  Delivery Precise(std::chrono::microseconds spin) const {
    Delivery precise = *this;
    precise.spin = spin;
    return precise;
  }

  // A converter that takes its time: each answer starts `latency` after its
  // request, as one busy with its own work does. Well inside a read's
  // patience, but it makes a connection last long enough for the user to
  // click around in the window meanwhile.
  Delivery Slowly(std::chrono::milliseconds latency) const {
    Delivery slow = *this;
    slow.latency = latency;
    return slow;
  }

  std::string Name() const;

  Kind kind = Kind::kWhole;
  std::uint32_t seed = 0;
  std::chrono::microseconds spin{0};
  std::chrono::milliseconds latency{0};
};

} // namespace rig
