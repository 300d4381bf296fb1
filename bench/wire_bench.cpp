// How close the host comes to the protocol's own limit on the real line: each
// update runs through a link paced at 38400 baud, and its wall time is set
// against the time its frames and answers alone occupy the wire, which a
// stop-and-wait exchange cannot beat. A ratio near 1 means the host adds
// next to nothing between the bytes.

#include <chrono>
#include <cstdio>
#include <string>

#include "bench_rig.h"
#include "converter_sim.h"
#include "image_update.h"
#include "paced_link.h"

namespace {

using Seconds = std::chrono::duration<double>;
using Micro = std::chrono::duration<double, std::micro>;

struct Row {
  const bench::ImagePlan* image;
  uint16_t maxPacket;
};

struct Outcome {
  Seconds limit{};
  Seconds measured{};
  uint64_t exchanges = 0;
  bool ok = false;
};

Outcome Measure(const Row& row) {
  sim::Converter device;
  device.state.maxPacket = row.maxPacket;
  bench::PacedLink link(device);
  bench::EngineRig rig(link);
  if (rig.engine.Connect(std::string()) != kEngineSuccess) {
    return {};
  }
  const std::string image = bench::ImageBytes(row.image->size);
  link.ResetTally();
  const auto start = std::chrono::steady_clock::now();
  const CmdEngineError result = bench::UpdateImage(rig.engine, *row.image, image);
  const auto end = std::chrono::steady_clock::now();
  Outcome outcome;
  outcome.limit = bench::ByteTime(static_cast<int64_t>(link.WireBytes()));
  outcome.measured = end - start;
  outcome.exchanges = link.Writes();
  outcome.ok = result == kEngineSuccess && bench::ImageLanded(device, image);
  return outcome;
}

} // namespace

int main() {
  const Row rows[] = {
      {&bench::kFpgaImage, 64},         {&bench::kFpgaImage, 256},
      {&bench::kFpgaImage, 1024},       {&bench::kApplicationImage, 64},
      {&bench::kApplicationImage, 256}, {&bench::kApplicationImage, 1024},
  };
  std::printf("%-18s %6s %12s %12s %7s %9s %14s\n", "image", "packet", "wire limit", "measured",
              "ratio", "exchanges", "gap/exchange");
  int failures = 0;
  for (const Row& row : rows) {
    const Outcome outcome = Measure(row);
    if (!outcome.ok) {
      std::printf("%-11s %2u KiB %6u  transfer failed\n", row.image->name, row.image->size / 1024,
                  row.maxPacket);
      ++failures;
      continue;
    }
    const Micro gap = (outcome.measured - outcome.limit) / double(outcome.exchanges);
    std::printf("%-11s %2u KiB %6u %10.4f s %10.4f s %7.4f %9llu %11.1f us\n", row.image->name,
                row.image->size / 1024, row.maxPacket, outcome.limit.count(),
                outcome.measured.count(), outcome.limit / outcome.measured,
                static_cast<unsigned long long>(outcome.exchanges), gap.count());
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
