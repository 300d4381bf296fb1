#include "sim_link.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace sim {

namespace {
constexpr int kLinkError = -1;
} // namespace

int SimLink::StreamIn(unsigned char* buffer, unsigned int count) {
  if (gaveUp_) {
    LandLateAnswer();
  }
  if (input_.empty()) {
    const Bytes more = device_.MoreOutput();
    input_.insert(input_.end(), more.begin(), more.end());
  }
  if (input_.empty() && !late_.empty()) {
    gaveUp_ = true;
    ++emptyReads_;
    return 0;
  }
  if (input_.empty() && device_.LinkCut()) {
    return kLinkError;
  }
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
  LandLateAnswer();
  events_.push_back({LinkEvent::Out, Bytes(bytes, bytes + count)});
  const Bytes answer = device_.Receive(bytes, count);
  input_.insert(input_.end(), answer.begin(), answer.end());
  const Bytes late = device_.TakeLateAnswer();
  late_.insert(late_.end(), late.begin(), late.end());
}

void SimLink::FlushInput() {
  events_.push_back({LinkEvent::Flush, {}});
  input_.clear();
  if (gaveUp_) {
    LandLateAnswer();
  }
}

void SimLink::LandLateAnswer() {
  gaveUp_ = false;
  if (late_.empty()) {
    return;
  }
  events_.push_back({LinkEvent::Late, late_});
  input_.insert(input_.end(), late_.begin(), late_.end());
  late_.clear();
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
