#pragma once

// Serves a simulated converter on a pseudo-terminal's master side, from a
// thread of its own: whatever the host sends is fed to the device model, and
// each answer goes back as the chosen delivery hands it over; an answer the
// device holds back (a late fault) goes as long after its request as the
// fault says, once the host's read has given up on it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>

#include "converter_sim.h"
#include "delivery.h"
#include "line_traffic.h"
#include "pty_line.h"

namespace rig {

// A device model with the lock that keeps the serving thread and the test
// apart.
class SharedConverter {
public:
  // Runs `inspect` on the device while no request is being served.
  template <typename F> auto With(F&& inspect) {
    const std::lock_guard<std::mutex> hold(lock_);
    return inspect(device_);
  }

private:
  std::mutex lock_;
  sim::Converter device_;
};

class ConverterServer {
public:
  // Serves until destroyed; the line must outlive the server, and so must
  // `traffic`, which, when given, gets every exchange.
  ConverterServer(SharedConverter& converter, const PtyLine& line,
                  Delivery delivery = Delivery::Whole(), LineTraffic* traffic = nullptr);
  ~ConverterServer();
  ConverterServer(const ConverterServer&) = delete;
  ConverterServer& operator=(const ConverterServer&) = delete;

  // Bytes that crossed the line, both directions together.
  std::uint64_t WireBytes() const { return wireBytes_; }
  void ResetWireBytes() { wireBytes_ = 0; }
  // Answers held back by the device that have gone out since.
  int LateAnswers() const { return lateAnswers_; }

private:
  void Serve();
  bool ServeOnce();
  // When the device has heard the last of `count` request bytes read now.
  Instant Heard(size_t count);
  void Answer(const sim::Bytes& answer, Instant heard);
  void Record(Instant arrived, Instant heard, size_t sent, size_t replied) const;
  void AnswerAtLineRate(const sim::Bytes& answer, Instant heard);
  void AnswerInRandomPieces(const sim::Bytes& answer);
  void AnswerLate(const sim::Bytes& answer, Instant due);
  void WaitUntil(Instant instant) const;
  // Waits until `instant` unless told to stop first; false then.
  bool PauseUntil(Instant instant) const;

  SharedConverter& converter_;
  const PtyLine& line_;
  const Delivery delivery_;
  LineTraffic* const traffic_;
  std::mt19937 cuts_;
  Instant hostLineFree_{};
  Instant deviceLineFree_{};
  std::atomic<std::uint64_t> wireBytes_{0};
  std::atomic<int> lateAnswers_{0};
  std::atomic<bool> stopping_{false};
  int wake_ = -1;
  std::thread thread_;
};

} // namespace rig
