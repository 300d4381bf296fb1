/*
 * Bytes reach the host only through input_, while answers the device delays wait in held_, which
 * StreamOut fills and the landing helpers empty. Reads, writes and flushes each check whether a
 * held answer is due, so the order of host calls, not a clock, decides when it arrives. Host
 * writes, flushes and landings are logged in events_ in that order.
 */
#include "sim_link.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace sim {

namespace {
constexpr int kLinkError = -1;
} // namespace

int SimLink::StreamIn(unsigned char* buffer, unsigned int count) {
  if (gaveUp_ && landing_ == LateLanding::kBehindFlush) {
    LandLateAnswer();
  }
  if (input_.empty() && askedSince_) {
    LandNextAnswer();
  }
  if (input_.empty()) {
    const Bytes more = device_.MoreOutput();
    input_.insert(input_.end(), more.begin(), more.end());
  }
  // Tested before the cut link, so a held answer gives a time-out rather than an error.
  if (input_.empty() && !held_.empty()) {
    gaveUp_ = true;
    ++emptyReads_;
    return 0;
  }
  if (input_.empty() && device_.LinkCut()) {
    return kLinkError;
  }
  // Capping at INT_MAX keeps the returned int from overflowing; a zero count also counts as an
  // empty read.
  const size_t placed = std::min<size_t>({count, input_.size(), INT_MAX});
  if (placed == 0) {
    ++emptyReads_;
    return 0;
  }
  const auto end = input_.begin() + static_cast<std::ptrdiff_t>(placed);
  std::copy(input_.begin(), end, buffer);
  input_.erase(input_.begin(), end);
  return static_cast<int>(placed);
}

void SimLink::StreamOut(const unsigned char* bytes, unsigned int count) {
  if (landing_ == LateLanding::kBehindFlush) {
    LandLateAnswer();
  }
  events_.push_back({LinkEvent::Out, Bytes(bytes, bytes + count)});
  const Bytes answer = device_.Receive(bytes, count);
  if (held_.empty()) {
    input_.insert(input_.end(), answer.begin(), answer.end());
  } else {
    // The device answers in order: this answer waits behind those held.
    askedSince_ = askedSince_ || gaveUp_;
    // An empty entry would use up a read's landing and deliver nothing.
    if (!answer.empty()) {
      held_.push_back(answer);
    }
  }
  // Taken even under kNever, where it is then dropped.
  const Bytes late = device_.TakeLateAnswer();
  if (!late.empty() && landing_ != LateLanding::kNever) {
    held_.push_back(late);
  }
}

void SimLink::FlushInput() {
  events_.push_back({LinkEvent::Flush, {}});
  // Clearing comes first, or the flush would discard the answer landing behind it.
  input_.clear();
  if (gaveUp_ && landing_ == LateLanding::kBehindFlush) {
    LandLateAnswer();
  }
}

void SimLink::LandLateAnswer() {
  gaveUp_ = false;
  if (held_.empty()) {
    return;
  }
  Bytes landed;
  for (const Bytes& answer : held_) {
    landed.insert(landed.end(), answer.begin(), answer.end());
  }
  held_.clear();
  events_.push_back({LinkEvent::Late, landed});
  input_.insert(input_.end(), landed.begin(), landed.end());
}

void SimLink::LandNextAnswer() {
  events_.push_back({LinkEvent::Late, held_.front()});
  input_.insert(input_.end(), held_.front().begin(), held_.front().end());
  held_.pop_front();
  // Until then the flags stay set: with two answers held, two reads that find the queue empty
  // fetch one each.
  if (held_.empty()) {
    gaveUp_ = false;
    askedSince_ = false;
  }
}

void SimLink::InjectInput(const Bytes& bytes) {
  input_.insert(input_.end(), bytes.begin(), bytes.end());
}

std::vector<Bytes> SimLink::Writes() const {
  std::vector<Bytes> writes;
  for (const LinkEvent& event : events_) {
    if (event.kind == LinkEvent::Out) {
      writes.push_back(event.bytes);
    }
  }
  return writes;
}

} // namespace sim
