#include "pty_line.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace rig {
namespace {

[[noreturn]] void Broken(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

PtyLine::PtyLine() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)), ownsMaster_(true) {
  if (master_ < 0) {
    Broken("posix_openpt");
  }
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    close(master_);
    Broken("unlocking the pseudo-terminal");
  }
  OpenSlave();
}

PtyLine::PtyLine(int borrowedMaster) : master_(borrowedMaster) {
  if (master_ < 0) {
    throw std::runtime_error("no pseudo-terminal behind the device node");
  }
  OpenSlave();
}

PtyLine::~PtyLine() {
  close(slave_);
  if (ownsMaster_) {
    close(master_);
  }
}

void PtyLine::OpenSlave() {
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    Broken("ptsname_r");
  }
  slavePath_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_ < 0) {
    Broken("opening " + slavePath_);
  }
  // Raw at once: an echoing line would hand the host's requests back to it.
  termios raw = Settings();
  cfmakeraw(&raw);
  SetSettings(raw);
}

termios PtyLine::Settings() const {
  termios settings{};
  if (tcgetattr(slave_, &settings) != 0) {
    Broken("tcgetattr");
  }
  return settings;
}

void PtyLine::SetSettings(const termios& settings) const {
  if (tcsetattr(slave_, TCSANOW, &settings) != 0) {
    Broken("tcsetattr");
  }
}

int PtyLine::Unread() const {
  // Straight to the kernel: a test bed's emulation answers the plain call for
  // its node's terminal, and knows nothing of this request.
  int count = 0;
  if (syscall(SYS_ioctl, slave_, TIOCINQ, &count) != 0) {
    Broken("TIOCINQ");
  }
  return count;
}

void PtyLine::Send(const void* bytes, size_t count) const {
  const ssize_t written = write(master_, bytes, count);
  if (written != static_cast<ssize_t>(count)) {
    Broken("writing to the host");
  }
}

void PtyLine::Clog() const {
  // The kernel moves what was written on towards the master in the
  // background, which makes room again for a moment: filled twice.
  for (int round = 0; round < 2; ++round) {
    const char filler[1024] = {};
    while (write(slave_, filler, sizeof filler) > 0) {
    }
    if (errno != EAGAIN) {
      Broken("clogging the line");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

} // namespace rig
