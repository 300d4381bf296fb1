#pragma once

// Simulated converters that hold exactly what the window fixtures' catalogues
// list, their version registers where the fixture definitions put them.

#include <optional>
#include <string>

#include "converter_sim.h"

namespace fixtures {

// The module types of the two models, as a converter reports them.
inline constexpr int kQivoModuleType = 1;
inline constexpr int kKembModuleType = 2;

// One catalogue release, as a converter holding it reports it.
struct Release {
  sim::Version release;
  sim::Version safeBoot;
  sim::Version cncApp;
  sim::Version fpga;
  std::optional<sim::Version> lookupTable;
};
inline constexpr Release kQivoRelease10{{1, 0}, {1, 0}, {1, 4}, {2, 0}, sim::Version{1, 0}};
inline constexpr Release kQivoRelease11{{1, 1}, {1, 0}, {1, 5}, {2, 1}, sim::Version{1, 1}};
inline constexpr Release kKembRelease32{{3, 2}, {2, 0}, {3, 2}, {4, 7}, std::nullopt};

// A QIVO-3G named "Studio A", serial "SER00042", holding `release`.
void GiveQivoRelease(sim::Converter& device, const Release& release);
// A KEMB named "Stage B" holding the catalogue's only release.
void GiveCurrentKemb(sim::Converter& device);

// The version registers of the fixture definitions' FPGAs and table.
void GiveQivoFpgaVersion(sim::DeviceState& state, const sim::Version& version);
void GiveQivoTableVersion(sim::DeviceState& state, const sim::Version& version);
void GiveKembFpgaVersion(sim::DeviceState& state, const sim::Version& version);

std::string VersionText(const sim::Version& version);

// From now on the converter runs what it is sent: each application
// firmware, FPGA image and lookup table that the fixture catalogues name,
// as it lies in the resources folder `resources`, gives it that image's
// version. Other bytes change no version.
void RunWhatIsSent(sim::Converter& device, const std::string& resources);

// The module type whose fixture catalogue names the image `bytes`, as it
// lies in the resources folder `resources`; none for other bytes.
std::optional<int> ModuleTypeOfImage(const sim::Bytes& bytes, const std::string& resources);

} // namespace fixtures
