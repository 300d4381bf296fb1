// The host's CPU cost of an image update with the converter answering at
// once: per MiB of image, through the tests' logging link and through a lean
// one, and the simulated converter's own share, which the host does not pay
// on a real line.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "bench_rig.h"
#include "converter_sim.h"
#include "image_update.h"
#include "instant_link.h"
#include "sim_link.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr uint16_t kPacketSizes[] = {64, 256, 1024};

void ForgetEvents(sim::SimLink& link) {
  link.ClearEvents();
}
void ForgetEvents(bench::InstantLink&) {}

void ForgetTransfer(sim::Converter& device) {
  device.ClearImages();
  device.ClearFrames();
}

void CountPerMiB(benchmark::State& state, unsigned int imageSize) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * imageSize);
  state.counters["cpu_per_MiB"] =
      benchmark::Counter(imageSize / kMiB, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

template <typename Link>
void EngineUpdate(benchmark::State& state, bench::ImagePlan plan, uint16_t maxPacket) {
  sim::Converter device;
  device.state.maxPacket = maxPacket;
  Link link(device);
  bench::EngineRig rig(link);
  if (rig.engine.Connect(std::string()) != kEngineSuccess) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string image = bench::ImageBytes(plan.size);
  // Checked once, outside the loop: comparing the whole image each time would
  // be measured with the engine.
  if (bench::UpdateImage(rig.engine, plan, image) != kEngineSuccess ||
      !bench::ImageLanded(device, image)) {
    state.SkipWithError("transfer failed");
    return;
  }
  for (auto _ : state) {
    ForgetTransfer(device);
    ForgetEvents(link);
    if (bench::UpdateImage(rig.engine, plan, image) != kEngineSuccess) {
      state.SkipWithError("transfer failed");
      return;
    }
  }
  CountPerMiB(state, plan.size);
}

// The frames of one update, as the device heard them.
std::vector<sim::Bytes> RecordUpdate(sim::Converter& device, const bench::ImagePlan& plan) {
  bench::InstantLink link(device);
  bench::EngineRig rig(link);
  const std::string image = bench::ImageBytes(plan.size);
  if (rig.engine.Connect(std::string()) != kEngineSuccess) {
    return {};
  }
  device.ClearFrames();
  if (bench::UpdateImage(rig.engine, plan, image) != kEngineSuccess) {
    return {};
  }
  return device.Frames();
}

// The same frames played into the device without the engine.
void DeviceOnly(benchmark::State& state, bench::ImagePlan plan, uint16_t maxPacket) {
  sim::Converter device;
  device.state.maxPacket = maxPacket;
  const std::vector<sim::Bytes> frames = RecordUpdate(device, plan);
  if (frames.empty()) {
    state.SkipWithError("recording failed");
    return;
  }
  for (auto _ : state) {
    for (const sim::Bytes& frame : frames) {
      benchmark::DoNotOptimize(device.Receive(frame));
    }
    ForgetTransfer(device);
  }
  CountPerMiB(state, plan.size);
}

template <typename Run> void RegisterFor(const char* what, Run run) {
  for (const bench::ImagePlan* plan : {&bench::kFpgaImage, &bench::kApplicationImage}) {
    for (const uint16_t maxPacket : kPacketSizes) {
      const std::string name =
          std::string(plan->name) + "/" + what + "/" + std::to_string(maxPacket);
      benchmark::RegisterBenchmark(name.c_str(), run, *plan, maxPacket);
    }
  }
}

// Each iteration frees the simulator's copy of the image; left to itself the
// allocator hands that memory back to the system and faults it in again on
// the next iteration, which makes figures swing threefold from run to run.
void KeepHeapMapped() {
  constexpr int kNever = 1 << 30;
  mallopt(M_TRIM_THRESHOLD, kNever);
  mallopt(M_MMAP_THRESHOLD, kNever);
}

} // namespace

int main(int argc, char** argv) {
  KeepHeapMapped();
  RegisterFor("engine+SimLink", EngineUpdate<sim::SimLink>);
  RegisterFor("engine+InstantLink", EngineUpdate<bench::InstantLink>);
  RegisterFor("device-only", DeviceOnly);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
