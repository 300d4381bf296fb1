#include "MacLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {
std::mutex gLogLock;
}

void MacLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) {
    std::vsnprintf(line.data(), line.size() + 1, format, args);
  }
  va_end(args);
  // Texts that end in a newline already are one line; the others get theirs.
  if (line.empty() || line.back() != '\n') {
    line.push_back('\n');
  }
  const std::lock_guard<std::mutex> lock(gLogLock);
  std::fputs(line.c_str(), stderr);
}
