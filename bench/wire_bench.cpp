// How close the host comes to the protocol's own limit on the real line: each
// update runs through the program's serial port, opened on a pseudo-terminal
// whose far end is the simulated converter at 38400 baud (each request heard
// once its bytes have crossed the line, each answer handed over byte by byte
// as its stop bits arrive). Its wall time is set against the time its frames
// and answers alone occupy the wire, which a stop-and-wait exchange cannot
// beat. A ratio near 1 means the host adds next to nothing between the bytes.

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "MacSerialPort.h"
#include "bench_rig.h"
#include "converter_server.h"
#include "converter_sim.h"
#include "delivery.h"
#include "image_update.h"
#include "paced_line.h"
#include "pty_line.h"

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
  rig::PtyLine line;
  rig::SharedConverter converter;
  converter.With([&](sim::Converter& device) { device.state.maxPacket = row.maxPacket; });
  rig::ConverterServer server(converter, line, bench::PacedLine());
  MacSerialPort port;
  if (!port.OpenSerialPort(QString::fromStdString(line.SlavePath()))) {
    return {};
  }
  bench::EngineRig rig(port);
  if (rig.engine.Connect(std::string()) != kEngineSuccess) {
    return {};
  }
  const std::string image = bench::ImageBytes(row.image->size);
  converter.With([](sim::Converter& device) { device.ClearFrames(); });
  server.ResetWireBytes();
  const auto start = std::chrono::steady_clock::now();
  const CmdEngineError result = bench::UpdateImage(rig.engine, *row.image, image);
  const auto end = std::chrono::steady_clock::now();
  Outcome outcome;
  outcome.limit = rig::ByteTime(static_cast<int64_t>(server.WireBytes()));
  outcome.measured = end - start;
  converter.With([&](sim::Converter& device) {
    outcome.exchanges = device.Frames().size();
    outcome.ok = result == kEngineSuccess && bench::ImageLanded(device, image);
  });
  return outcome;
}

// The port logs every write; a terminal's speed at showing that is not the
// port's, so the log goes nowhere while the updates run.
bool SilenceTheLog() {
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return nowhere >= 0 && dup2(nowhere, STDERR_FILENO) >= 0 && close(nowhere) == 0;
}

} // namespace

int main() {
  if (!SilenceTheLog()) {
    std::printf("could not send the port's log to /dev/null\n");
    return 1;
  }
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
