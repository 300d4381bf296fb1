#include "paced_link.h"

#include <algorithm>
#include <thread>

namespace bench {

namespace {

// A timed sleep wakes up tens of microseconds late (timer slack, scheduling),
// which at one wake-up per packet would be charged to the host; the last
// stretch before each instant is spun instead.
constexpr std::chrono::microseconds kSpinMargin{250};

Instant Now() {
  return std::chrono::steady_clock::now();
}

void WaitUntil(Instant instant) {
  std::this_thread::sleep_until(instant - kSpinMargin);
  while (Now() < instant) {
  }
}

} // namespace

int PacedLink::StreamIn(unsigned char* buffer, unsigned int count) {
  if (count == 0) {
    return 0;
  }
  Instant until = Now() + kReadTimeout;
  if (inbound_.size() >= count) {
    until = std::min(until, inbound_[count - 1].at);
  }
  WaitUntil(until);
  // Judged against the instant slept to, not the wake-up: a late wake-up
  // must not hand over bytes that arrived after the time-out.
  return static_cast<int>(TakeArrived(buffer, count, until));
}

void PacedLink::StreamOut(const unsigned char* bytes, unsigned int count) {
  hostLineFree_ = std::max(Now(), hostLineFree_) + ByteTime(count);
  wireBytes_ += count;
  ++writes_;
  WaitUntil(hostLineFree_);
  Answer(device_.Receive(bytes, count), hostLineFree_);
}

// What is still on the wire is not yet received, so a flush cannot drop it.
void PacedLink::FlushInput() {
  const Instant now = Now();
  while (!inbound_.empty() && inbound_.front().at <= now) {
    inbound_.pop_front();
  }
}

void PacedLink::Answer(const sim::Bytes& answer, Instant heard) {
  Instant at = std::max(heard, deviceLineFree_);
  for (const uint8_t byte : answer) {
    at += ByteTime(1);
    inbound_.push_back({byte, at});
  }
  deviceLineFree_ = at;
  wireBytes_ += answer.size();
}

unsigned int PacedLink::TakeArrived(unsigned char* buffer, unsigned int count, Instant by) {
  unsigned int placed = 0;
  while (placed < count && !inbound_.empty() && inbound_.front().at <= by) {
    buffer[placed++] = inbound_.front().byte;
    inbound_.pop_front();
  }
  return placed;
}

} // namespace bench
