/*
 * Carries bytes between a pseudo-terminal and the device model on one thread, with timing set by a
 * Delivery. Each turn polls the line and an eventfd, feeds what was read to the model under its
 * lock, then sends, records and, if need be, waits for a late answer outside that lock. The line
 * clocks and the random generator belong to the serving thread and need no lock; the counters and
 * the stop flag are atomic because other threads touch them.
 */
#include "converter_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace rig {
namespace {

// How often an idle line is offered the next answer of an endless series.
constexpr int kIdlePollMs = 10;
// The longest pause between two pieces of an answer cut at random: a bridge
// flushes what it has within a few milliseconds, well inside a read's
// half-second patience.
constexpr int kLongestGapUs = 3000;

Instant Now() {
  return std::chrono::steady_clock::now();
}

} // namespace

// Seed 7 gives "CutAtRandom7". Latency and spin leave no trace in the name, so two deliveries that
// differ only in those share one.
std::string Delivery::Name() const {
  switch (kind) {
  case Kind::kWhole:
    return "WholeAnswers";
  case Kind::kLineRate:
    return "ByteByByteAtLineRate";
  case Kind::kRandomCuts:
    return "CutAtRandom" + std::to_string(seed);
  }
  return "Unknown";
}

ConverterServer::ConverterServer(SharedConverter& converter, const PtyLine& line, Delivery delivery,
                                 LineTraffic* traffic)
    : converter_(converter), line_(line), delivery_(delivery), traffic_(traffic),
      cuts_(delivery.seed), wake_(eventfd(0, EFD_CLOEXEC)) {
  if (wake_ < 0) {
    throw std::runtime_error("eventfd");
  }
  // Started last, when the eventfd is known to be good: a throw above leaves no running thread
  // behind.
  thread_ = std::thread([this] { Serve(); });
}

ConverterServer::~ConverterServer() {
  // Set before the wake-up, so that an answer going out in pieces breaks off at its next piece.
  // Nothing ever reads the eventfd, so it stays readable and ends whichever poll comes next, here
  // or in PauseUntil.
  stopping_ = true;
  const std::uint64_t stop = 1;
  if (write(wake_, &stop, sizeof stop) != sizeof stop) {
    ADD_FAILURE() << "could not wake the converter's thread";
  }
  thread_.join();
  close(wake_);
}

void ConverterServer::Serve() {
  try {
    while (ServeOnce()) {
    }
  } catch (const std::exception& failure) {
    // An exception that left the thread's function would end the whole test program; this way it
    // fails the running test.
    ADD_FAILURE() << "the simulated converter's line broke: " << failure.what();
  }
}

// False once the server is told to stop or the line is gone.
bool ConverterServer::ServeOnce() {
  pollfd watched[2] = {{line_.Master(), POLLIN, 0}, {wake_, POLLIN, 0}};
  const int ready = poll(watched, 2, kIdlePollMs);
  if (ready < 0) {
    return errno == EINTR;
  }
  // Looked at before the line's input, so a stop wins over a request that is already waiting.
  if (watched[1].revents != 0 || (watched[0].revents & (POLLNVAL | POLLERR | POLLHUP)) != 0) {
    return false;
  }
  if ((watched[0].revents & POLLIN) != 0) {
    uint8_t request[4096];
    const ssize_t count = read(line_.Master(), request, sizeof request);
    if (count <= 0) {
      return count < 0 && errno == EINTR;
    }
    const Instant arrived = Now();
    // Taken before the model runs, so the time it needs does not shift the line's clock.
    const Instant heard = Heard(static_cast<size_t>(count));
    sim::Bytes late;
    std::chrono::milliseconds lateBy{0};
    // One hold of the lock covers the request and its late answer, so a test cannot change the
    // device between them. Sending happens after the lock is released, and its sleeps do not keep
    // the test out.
    const sim::Bytes answer = converter_.With([&](sim::Converter& device) {
      const sim::Bytes onTime = device.Receive(request, static_cast<size_t>(count));
      late = device.TakeLateAnswer();
      lateBy = device.LateAnswerDelay();
      return onTime;
    });
    Answer(answer, heard);
    Record(arrived, heard, static_cast<size_t>(count), answer.size());
    // An endless series moves on only after a poll that timed out and once the host has read
    // everything, so unread answers do not pile up on the line.
    AnswerLate(late, heard + lateBy);
  } else if (ready == 0 && line_.Unread() == 0) {
    const Instant now = Now();
    const sim::Bytes more =
        converter_.With([](sim::Converter& device) { return device.MoreOutput(); });
    Answer(more, now);
    if (!more.empty()) {
      Record(now, now, 0, more.size());
    }
  }
  return true;
}

void ConverterServer::Record(Instant arrived, Instant heard, size_t sent, size_t replied) const {
  // Called after the answer has gone out, so Now() is the time of its last byte.
  if (traffic_ != nullptr) {
    traffic_->Add(Crossing{arrived, replied > 0 ? Now() : heard, sent, replied});
  }
}

Instant ConverterServer::Heard(size_t count) {
  wireBytes_ += count;
  // Bytes queue behind those still on the wire. Eight bytes on an idle line take 8 * 11 / 38400 s,
  // about 2.3 ms; eight more read 1 ms later are heard about 4.6 ms after the first read.
  hostLineFree_ = std::max<Instant>(Now(), hostLineFree_) + ByteTime(count);
  return hostLineFree_;
}

void ConverterServer::Answer(const sim::Bytes& answer, Instant heard) {
  if (answer.empty()) {
    return;
  }
  std::this_thread::sleep_for(delivery_.latency);
  // Counted before sending, so a host that has the answer in hand finds it in the count already.
  wireBytes_ += answer.size();
  switch (delivery_.kind) {
  case Delivery::Kind::kWhole:
    line_.Send(answer.data(), answer.size());
    break;
  case Delivery::Kind::kLineRate:
    AnswerAtLineRate(answer, heard);
    break;
  case Delivery::Kind::kRandomCuts:
    AnswerInRandomPieces(answer);
    break;
  }
}

// Each byte reaches the host once its stop bit is in: the first one byte
// time after the device heard the request, or after its previous answer left.
void ConverterServer::AnswerAtLineRate(const sim::Bytes& answer, Instant heard) {
  Instant at = std::max(heard, deviceLineFree_);
  for (const uint8_t byte : answer) {
    if (stopping_) {
      return;
    }
    // Steps along the planned times, not the actual ones: a sleep that overruns delays its own
    // byte, and the following ones catch up instead of adding to the delay.
    at += ByteTime(1);
    WaitUntil(at);
    line_.Send(&byte, 1);
  }
  deviceLineFree_ = at;
}

void ConverterServer::AnswerInRandomPieces(const sim::Bytes& answer) {
  size_t sent = 0;
  while (sent < answer.size() && !stopping_) {
    const size_t left = answer.size() - sent;
    // At least one byte, so the loop always advances, and at most all that is left, so an answer
    // may also go out uncut.
    const size_t piece = std::uniform_int_distribution<size_t>(1, left)(cuts_);
    line_.Send(answer.data() + sent, piece);
    sent += piece;
    if (sent < answer.size()) {
      const int gap = std::uniform_int_distribution<int>(0, kLongestGapUs)(cuts_);
      std::this_thread::sleep_for(std::chrono::microseconds(gap));
    }
  }
}

// The device is busy meanwhile: what the host sends waits on the line.
void ConverterServer::AnswerLate(const sim::Bytes& answer, Instant due) {
  if (answer.empty() || !PauseUntil(due)) {
    return;
  }
  const Instant now = Now();
  Answer(answer, now);
  Record(now, now, 0, answer.size());
  // Raised last: a test that sees the new count knows the answer is on the line.
  ++lateAnswers_;
}

bool ConverterServer::PauseUntil(Instant instant) const {
  for (;;) {
    // Rounded up because poll counts whole milliseconds: 0.4 ms left becomes 1, where rounding
    // down would give 0 and return too early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(instant - Now());
    if (left.count() <= 0) {
      return true;
    }
    pollfd wake = {wake_, POLLIN, 0};
    const int ready = poll(&wake, 1, static_cast<int>(left.count()));
    if (ready > 0) {
      return false;
    }
    if (ready < 0 && errno != EINTR) {
      throw std::runtime_error("poll");
    }
  }
}

void ConverterServer::WaitUntil(Instant instant) const {
  std::this_thread::sleep_until(instant - delivery_.spin);
  while (Now() < instant) {
  }
}

} // namespace rig
