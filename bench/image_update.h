#pragma once

// The two image updates that are measured, and a check that the simulated
// converter received what was sent: a fast transfer that lost the image
// would be a meaningless figure.

#include <istream>
#include <streambuf>
#include <string>

#include "cmd_engine.h"
#include "converter_sim.h"

namespace bench {

enum class ImageKind { kFpga, kApplication };

struct ImagePlan {
  ImageKind kind;
  const char* name;
  unsigned int size;
};

inline constexpr ImagePlan kFpgaImage{ImageKind::kFpga, "FPGA", 64 * 1024};
inline constexpr ImagePlan kApplicationImage{ImageKind::kApplication, "application", 16 * 1024};

// Every byte value, so a packet boundary that slipped would show.
inline std::string ImageBytes(unsigned int size) {
  std::string image(size, '\0');
  for (unsigned int i = 0; i < size; ++i) {
    image[i] = static_cast<char>((i * 131u + i / 256u) & 0xFFu);
  }
  return image;
}

// Reads the image where it lies: a string stream would copy it first, a cost
// of the benchmark and not of the engine.
class ImageBuffer : public std::streambuf {
public:
  explicit ImageBuffer(const std::string& image) {
    char* begin = const_cast<char*>(image.data());
    setg(begin, begin, begin + image.size());
  }
};

inline CmdEngineError UpdateImage(CCmdEngine& engine, const ImagePlan& plan,
                                  const std::string& image) {
  ImageBuffer buffer(image);
  std::istream stream(&buffer);
  return plan.kind == ImageKind::kFpga ? engine.FPGAFirmwareUpdate(0, stream, plan.size)
                                       : engine.CNCAppFirmwareUpdate(stream, plan.size);
}

inline bool ImageLanded(const sim::Converter& device, const std::string& image) {
  if (device.Images().empty()) {
    return false;
  }
  const sim::ImageRecord& record = device.Images().back();
  return record.completed && record.bytes == sim::Bytes(image.begin(), image.end());
}

} // namespace bench
