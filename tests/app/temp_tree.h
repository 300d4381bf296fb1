#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include <QFile>

#include "MacUtils.h"

// A folder of its own under the system's temporary folder, removed with
// everything in it when the test ends.
class TempTree {
public:
  TempTree() {
    std::random_device seed;
    _root = std::filesystem::temp_directory_path() /
            ("setwell-app-test-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(_root);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::remove_all(_root, ignored);
  }

  const std::filesystem::path& root() const { return _root; }

  // Writes `content` to the file at `relative`, making its folders.
  std::filesystem::path write(const std::filesystem::path& relative,
                              std::string_view content) const {
    const std::filesystem::path path = _root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    if (!(file << content) || !file.flush()) {
      throw std::runtime_error("cannot write " + path.string());
    }
    return path;
  }

private:
  std::filesystem::path _root;
};

// A path as the engine's wide strings hold it, decoded the way the platform
// decodes file names (the standard library's own conversion depends on the
// process locale).
inline std::wstring WidePath(const std::filesystem::path& path) {
  return GetWideChar(QFile::decodeName(path.c_str()));
}
