#pragma once

// Ticks every millisecond on the main thread: a longer gap between two ticks
// is a time the event loop could not run, and the window did not answer.

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <vector>

#include "delivery.h"

namespace bench {

class StallProbe {
public:
  struct Gap {
    rig::Instant from;
    rig::Instant to;
    rig::FineDuration Length() const { return to - from; }
  };

  StallProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const rig::Instant now = std::chrono::steady_clock::now();
      gaps_.push_back({last_, now});
      last_ = now;
    });
    last_ = std::chrono::steady_clock::now();
    timer_.start(1);
  }

  // The longest gaps that overlap [from, to], longest first.
  std::vector<Gap> Longest(rig::Instant from, rig::Instant to, size_t count) const {
    std::vector<Gap> within;
    std::copy_if(gaps_.begin(), gaps_.end(), std::back_inserter(within),
                 [&](const Gap& gap) { return gap.to > from && gap.from < to; });
    std::sort(within.begin(), within.end(),
              [](const Gap& a, const Gap& b) { return a.Length() > b.Length(); });
    within.resize(std::min(count, within.size()));
    return within;
  }

private:
  QTimer timer_;
  rig::Instant last_;
  std::vector<Gap> gaps_;
};

} // namespace bench
