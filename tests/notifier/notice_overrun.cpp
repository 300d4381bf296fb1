/*
 * Defines sendmsg and recvmsg for this program and passes calls on to the C library, except for
 * sends during an overrun and the first read after a loss.
 */
#include "notice_overrun.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/socket.h>

namespace {

std::atomic<bool> overflowing{false};
// Kept apart from `overflowing` because it outlasts the overrun: many lost notices make one failed
// read.
std::atomic<bool> lostSinceLastRead{false};

template <typename Function> Function Original(const char* name) {
  // RTLD_NEXT skips the definitions below, which would otherwise call themselves without end.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// What a complete send returns: pieces of 16 and 24 bytes give 40.
ssize_t TotalLength(const msghdr* message) {
  ssize_t total = 0;
  for (size_t i = 0; i < message->msg_iovlen; ++i) {
    total += static_cast<ssize_t>(message->msg_iov[i].iov_len);
  }
  return total;
}

} // namespace

NoticeOverrun::NoticeOverrun() {
  overflowing = true;
}

NoticeOverrun::~NoticeOverrun() {
  overflowing = false;
}

// A notice sent into a full buffer is gone, though its sender saw it leave.
extern "C" ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  static const auto original = Original<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
  if (overflowing) {
    lostSinceLastRead = true;
    return TotalLength(message);
  }
  return original(fd, message, flags);
}

extern "C" ssize_t recvmsg(int fd, msghdr* message, int flags) {
  static const auto original = Original<ssize_t (*)(int, msghdr*, int)>("recvmsg");
  // Reads and clears the mark in one step, so just one read fails.
  if (lostSinceLastRead.exchange(false)) {
    errno = ENOBUFS;
    return -1;
  }
  return original(fd, message, flags);
}
