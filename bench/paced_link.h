#pragma once

// The simulated converter behind a serial line at the converter's real rate.
// Each direction is its own line, busy for 11 bit times per byte (start,
// 8 data, odd parity, stop at 38400 baud). A write returns once its last byte
// has gone out, as write and drain would, and only then does the device hear
// the frame; its answer comes back byte by byte at the same rate. Nothing
// runs in the background: every byte carries the instant it arrives, and the
// host waits for absolute instants, so the pacing does not drift.

#include <chrono>
#include <cstdint>
#include <deque>
#include <ratio>
#include <type_traits>

#include "converter_sim.h"
#include "serial_if.h"

namespace bench {

using ByteTime = std::chrono::duration<int64_t, std::ratio<11, 38400>>;
// Holds every sum of clock ticks and byte times exactly.
using FineDuration = std::common_type_t<std::chrono::steady_clock::duration, ByteTime>;
using Instant = std::chrono::time_point<std::chrono::steady_clock, FineDuration>;

inline constexpr std::chrono::milliseconds kReadTimeout{500};

class PacedLink : public CSerialIF {
public:
  explicit PacedLink(sim::Converter& device) : device_(device) {}

  int StreamIn(unsigned char* buffer, unsigned int count) override;
  void StreamOut(const unsigned char* bytes, unsigned int count) override;
  void FlushInput() override;

  // Bytes that crossed the line in either direction, and writes, since the
  // last reset.
  uint64_t WireBytes() const { return wireBytes_; }
  uint64_t Writes() const { return writes_; }
  void ResetTally() {
    wireBytes_ = 0;
    writes_ = 0;
  }

private:
  struct Arrival {
    uint8_t byte;
    Instant at; // its stop bit has been received
  };

  void Answer(const sim::Bytes& answer, Instant heard);
  unsigned int TakeArrived(unsigned char* buffer, unsigned int count, Instant by);

  sim::Converter& device_;
  std::deque<Arrival> inbound_;
  Instant hostLineFree_{};
  Instant deviceLineFree_{};
  uint64_t wireBytes_ = 0;
  uint64_t writes_ = 0;
};

} // namespace bench
