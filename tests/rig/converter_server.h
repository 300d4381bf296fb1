#pragma once

// Serves a simulated converter on a pseudo-terminal's master side, from a
// thread of its own: whatever the host sends is fed to the device model, and
// each answer goes back in one write, as a converter's USB serial bridge
// hands over a whole reply.

#include <mutex>
#include <thread>

#include "converter_sim.h"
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
  // Serves until destroyed; the line must outlive the server.
  ConverterServer(SharedConverter& converter, const PtyLine& line);
  ~ConverterServer();
  ConverterServer(const ConverterServer&) = delete;
  ConverterServer& operator=(const ConverterServer&) = delete;

private:
  void Serve();
  bool ServeOnce();
  void Answer(const sim::Bytes& answer) const;

  SharedConverter& converter_;
  const PtyLine& line_;
  int wake_ = -1;
  std::thread thread_;
};

} // namespace rig
