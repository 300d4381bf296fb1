#pragma once

// The program's log (standard error), each line stamped as it arrives: the
// steps of a run show in it, and nothing of it reaches a terminal, whose
// speed at showing it is not the program's.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "delivery.h"

namespace bench {

class LogCapture {
public:
  struct Line {
    rig::Instant at;
    std::string text;
  };

  LogCapture() = default;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Standard error goes into the capture from now on.
  bool Start() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      return false;
    }
    const bool redirected = dup2(ends[1], STDERR_FILENO) >= 0;
    close(ends[1]);
    if (!redirected) {
      close(ends[0]);
      return false;
    }
    source_ = ends[0];
    reader_ = std::thread([this] { Read(); });
    return true;
  }

  ~LogCapture() {
    if (!reader_.joinable()) {
      return;
    }
    // The reader sees the end once standard error no longer leads to it.
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0) {
      dup2(nowhere, STDERR_FILENO);
      close(nowhere);
    }
    reader_.join();
    close(source_);
  }

  std::vector<Line> Lines() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }

  bool Has(const std::string& text) const {
    const std::lock_guard<std::mutex> hold(lock_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const Line& line) { return line.text == text; });
  }

private:
  void Read() {
    std::string partial;
    char chunk[4096];
    for (;;) {
      const ssize_t count = read(source_, chunk, sizeof chunk);
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count <= 0) {
        return;
      }
      const rig::Instant at = std::chrono::steady_clock::now();
      partial.append(chunk, static_cast<size_t>(count));
      const std::lock_guard<std::mutex> hold(lock_);
      for (size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
        lines_.push_back({at, partial.substr(0, end)});
        partial.erase(0, end + 1);
      }
    }
  }

  int source_ = -1;
  std::thread reader_;
  mutable std::mutex lock_;
  std::vector<Line> lines_;
};

} // namespace bench
