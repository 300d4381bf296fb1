#include "fixture_converters.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fixtures {
namespace {

// The fixture definitions' version registers: the QIVO-3G's FPGA answers on
// SPI Control, device 1, its version at 4 and its lookup table's one past the
// table's start, 0x1000 (tables' addresses are hexadecimal); the KEMB's on SPI
// Control, device 0, at 6.
constexpr uint8_t kSpiControl = 1;
constexpr uint8_t kQivoFpgaDevice = 1;
constexpr uint16_t kQivoFpgaVersionRegister = 4;
constexpr uint32_t kQivoLookupTableVersionAddress = 0x1001;
constexpr uint8_t kKembFpgaDevice = 0;
constexpr uint16_t kKembFpgaVersionRegister = 6;

void GiveRelease(sim::DeviceState& state, const Release& release) {
  state.release = release.release;
  state.safeBoot = release.safeBoot;
  state.cncApp = release.cncApp;
}

// A fixture image that cannot be read would match nothing, and its
// converter would silently keep its old version.
sim::Bytes ImageBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  sim::Bytes bytes(std::istreambuf_iterator<char>(file), {});
  if (bytes.empty()) {
    throw std::runtime_error("no fixture image at " + path);
  }
  return bytes;
}

// A fixture image, by its path in the resources folder, and what a
// converter that runs it holds of it.
struct FixtureImage {
  const char* file;
  std::function<void(sim::DeviceState&)> gives;
};

const std::vector<FixtureImage>& FixtureImages() {
  static const std::vector<FixtureImage> images = {
      {"fw/qivo-3g-cncapp-1.4-test.bin",
       [](sim::DeviceState& s) { s.cncApp = kQivoRelease10.cncApp; }},
      {"fw/qivo-3g-cncapp-1.5-test.bin",
       [](sim::DeviceState& s) { s.cncApp = kQivoRelease11.cncApp; }},
      {"fw/qivo-3g-fpga-2.0-test.bin",
       [](sim::DeviceState& s) { GiveQivoFpgaVersion(s, kQivoRelease10.fpga); }},
      {"fw/qivo-3g-fpga-2.1-test.bin",
       [](sim::DeviceState& s) { GiveQivoFpgaVersion(s, kQivoRelease11.fpga); }},
      {"fw/qivo-3g-lut-1.0-test.bin",
       [](sim::DeviceState& s) { GiveQivoTableVersion(s, *kQivoRelease10.lookupTable); }},
      {"fw/qivo-3g-lut-1.1-test.bin",
       [](sim::DeviceState& s) { GiveQivoTableVersion(s, *kQivoRelease11.lookupTable); }},
      {"fw/kemb-cncapp-test.bin", [](sim::DeviceState& s) { s.cncApp = kKembRelease32.cncApp; }},
      {"fw/kemb-fpga-test.bin",
       [](sim::DeviceState& s) { GiveKembFpgaVersion(s, kKembRelease32.fpga); }},
  };
  return images;
}

} // namespace

void GiveQivoRelease(sim::Converter& device, const Release& release) {
  sim::DeviceState& state = device.state;
  state.moduleType = 1;
  state.moduleName = sim::MakeField<sim::kModuleNameWidth>("Studio A");
  state.serial = sim::MakeField<sim::kSerialWidth>("SER00042");
  GiveRelease(state, release);
  GiveQivoFpgaVersion(state, release.fpga);
  if (release.lookupTable) {
    GiveQivoTableVersion(state, *release.lookupTable);
  }
}

void GiveQivoFpgaVersion(sim::DeviceState& state, const sim::Version& version) {
  state.fpgaVersions[{kSpiControl, kQivoFpgaDevice, kQivoFpgaVersionRegister}] = version;
}

void GiveQivoTableVersion(sim::DeviceState& state, const sim::Version& version) {
  state.lutVersions[{kSpiControl, kQivoFpgaDevice, 0, kQivoLookupTableVersionAddress}] = version;
}

void GiveKembFpgaVersion(sim::DeviceState& state, const sim::Version& version) {
  state.fpgaVersions[{kSpiControl, kKembFpgaDevice, kKembFpgaVersionRegister}] = version;
}

void GiveCurrentKemb(sim::Converter& device) {
  sim::DeviceState& state = device.state;
  state.moduleType = 2;
  state.moduleName = sim::MakeField<sim::kModuleNameWidth>("Stage B");
  state.serial = sim::MakeField<sim::kSerialWidth>("SER00077");
  GiveRelease(state, kKembRelease32);
  GiveKembFpgaVersion(state, kKembRelease32.fpga);
}

std::string VersionText(const sim::Version& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor);
}

// A list rather than a map: GCC 12 at -O3 warns falsely of an unbounded
// comparison in a map of byte strings.
void RunWhatIsSent(sim::Converter& device, const std::string& resources) {
  std::vector<std::pair<sim::Bytes, std::function<void(sim::DeviceState&)>>> versions;
  for (const FixtureImage& image : FixtureImages()) {
    versions.emplace_back(ImageBytes(resources + "/" + image.file), image.gives);
  }
  device.onImage = [&device, versions](const sim::ImageRecord& image) {
    const auto found = std::find_if(versions.begin(), versions.end(), [&image](const auto& entry) {
      return entry.first == image.bytes;
    });
    if (found != versions.end()) {
      found->second(device.state);
    }
  };
}

} // namespace fixtures
