// Host cost of framing: how much CPU the protocol spends per byte of image it
// streams, with the simulated converter answering at once.

#include <benchmark/benchmark.h>

#include <sstream>

#include "comm_protocol.h"
#include "converter_sim.h"
#include "sim_link.h"

namespace {

class NoProgress : public CProgressIF {
public:
  void SetProgress(float fraction) override { _last = fraction; }
  float GetProgress() const override { return _last; }

private:
  float _last = 0.0f;
};

void FpgaImageTransfer(benchmark::State& state) {
  const auto size = static_cast<unsigned int>(state.range(0));
  sim::Converter device;
  device.state.maxPacket = static_cast<uint16_t>(state.range(1));
  sim::SimLink link(device);
  NoProgress progress;
  CCommProtocol protocol(link, progress);
  const std::string image(size, '\x5A');
  for (auto _ : state) {
    std::istringstream stream(image);
    if (protocol.FPGAFirmwareUpdate(kInterfaceSPIConfig, 1, 0, stream, size) != kCommSuccess) {
      state.SkipWithError("transfer failed");
      break;
    }
    device.ClearImages();
    device.ClearFrames();
    link.ClearEvents();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

BENCHMARK(FpgaImageTransfer)->Args({1 << 20, 64})->Args({1 << 20, 1024});

} // namespace

BENCHMARK_MAIN();
