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
  int moduleType;
  std::function<void(sim::DeviceState&)> gives;
};

const std::vector<FixtureImage>& FixtureImages() {
  static const std::vector<FixtureImage> images = {
      {"fw/qivo-3g-cncapp-1.4-test.bin", kQivoModuleType,
       [](sim::DeviceState& s) { s.cncApp = kQivoRelease10.cncApp; }},
      {"fw/qivo-3g-cncapp-1.5-test.bin", kQivoModuleType,
       [](sim::DeviceState& s) { s.cncApp = kQivoRelease11.cncApp; }},
      {"fw/qivo-3g-fpga-2.0-test.bin", kQivoModuleType,
       [](sim::DeviceState& s) { GiveQivoFpgaVersion(s, kQivoRelease10.fpga); }},
      {"fw/qivo-3g-fpga-2.1-test.bin", kQivoModuleType,
       [](sim::DeviceState& s) { GiveQivoFpgaVersion(s, kQivoRelease11.fpga); }},
      {"fw/qivo-3g-lut-1.0-test.bin", kQivoModuleType,
       [](sim::DeviceState& s) { GiveQivoTableVersion(s, *kQivoRelease10.lookupTable); }},
      {"fw/qivo-3g-lut-1.1-test.bin", kQivoModuleType,
       [](sim::DeviceState& s) { GiveQivoTableVersion(s, *kQivoRelease11.lookupTable); }},
      {"fw/kemb-cncapp-test.bin", kKembModuleType,
       [](sim::DeviceState& s) { s.cncApp = kKembRelease32.cncApp; }},
      {"fw/kemb-fpga-test.bin", kKembModuleType,
       [](sim::DeviceState& s) { GiveKembFpgaVersion(s, kKembRelease32.fpga); }},
  };
  return images;
}

} // namespace

void GiveQivoRelease(sim::Converter& device, const Release& release) {
  sim::DeviceState& state = device.state;
  state.moduleType = kQivoModuleType;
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
  state.moduleType = kKembModuleType;
  state.moduleName = sim::MakeField<sim::kModuleNameWidth>("Stage B");
  state.serial = sim::MakeField<sim::kSerialWidth>("SER00077");
  GiveRelease(state, kKembRelease32);
  GiveKembFpgaVersion(state, kKembRelease32.fpga);
}

std::string VersionText(const sim::Version& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor);
}

namespace {

// A fixture image with its bytes as they lie in a resources folder.
struct LoadedImage {
  sim::Bytes bytes;
  const FixtureImage* image;
};

// A list rather than a map: GCC 12 at -O3 warns falsely of an unbounded
// comparison in a map of byte strings.
std::vector<LoadedImage> LoadedImages(const std::string& resources) {
  std::vector<LoadedImage> loaded;
  for (const FixtureImage& image : FixtureImages()) {
    loaded.push_back({ImageBytes(resources + "/" + image.file), &image});
  }
  return loaded;
}

const FixtureImage* ImageOf(const std::vector<LoadedImage>& loaded, const sim::Bytes& bytes) {
  const auto found = std::find_if(loaded.begin(), loaded.end(), [&bytes](const LoadedImage& each) {
    return each.bytes == bytes;
  });
  return found != loaded.end() ? found->image : nullptr;
}

} // namespace

void RunWhatIsSent(sim::Converter& device, const std::string& resources) {
  device.onImage = [&device, loaded = LoadedImages(resources)](const sim::ImageRecord& image) {
    if (const FixtureImage* known = ImageOf(loaded, image.bytes)) {
      known->gives(device.state);
    }
  };
}

std::optional<int> ModuleTypeOfImage(const sim::Bytes& bytes, const std::string& resources) {
  const FixtureImage* known = ImageOf(LoadedImages(resources), bytes);
  return known != nullptr ? std::optional<int>(known->moduleType) : std::nullopt;
}

} // namespace fixtures
