#pragma once

// Fuzz bytes as a file that a reader opens by its path, exactly as given:
// an anonymous file in memory, rewritten for each input.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

class FuzzFile {
public:
  FuzzFile() : _fd(memfd_create("fuzz-input", MFD_CLOEXEC)) {
    if (_fd < 0) {
      std::perror("memfd_create");
      std::abort();
    }
  }
  FuzzFile(const FuzzFile&) = delete;
  FuzzFile& operator=(const FuzzFile&) = delete;
  ~FuzzFile() { close(_fd); }

  // Gives the file exactly `bytes`.
  void Hold(const std::uint8_t* bytes, std::size_t size) {
    if (ftruncate(_fd, 0) != 0 ||
        (size > 0 && pwrite(_fd, bytes, size, 0) != static_cast<ssize_t>(size))) {
      std::perror("fuzz input file");
      std::abort();
    }
  }
  // The folder and the name it is opened by.
  static std::string Folder() { return "/proc/self/fd"; }
  std::string Name() const { return std::to_string(_fd); }
  std::string Path() const { return Folder() + "/" + Name(); }

private:
  int _fd;
};
