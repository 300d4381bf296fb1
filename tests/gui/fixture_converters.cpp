#include "fixture_converters.h"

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

} // namespace fixtures
