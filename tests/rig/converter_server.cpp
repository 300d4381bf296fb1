#include "converter_server.h"

#include <gtest/gtest.h>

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

} // namespace

ConverterServer::ConverterServer(SharedConverter& converter, const PtyLine& line)
    : converter_(converter), line_(line), wake_(eventfd(0, EFD_CLOEXEC)) {
  if (wake_ < 0) {
    throw std::runtime_error("eventfd");
  }
  thread_ = std::thread([this] { Serve(); });
}

ConverterServer::~ConverterServer() {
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
  if (watched[1].revents != 0 || (watched[0].revents & (POLLNVAL | POLLERR | POLLHUP)) != 0) {
    return false;
  }
  if ((watched[0].revents & POLLIN) != 0) {
    uint8_t request[4096];
    const ssize_t count = read(line_.Master(), request, sizeof request);
    if (count <= 0) {
      return count < 0 && errno == EINTR;
    }
    Answer(converter_.With([&](sim::Converter& device) {
      return device.Receive(request, static_cast<size_t>(count));
    }));
  } else if (ready == 0 && line_.Unread() == 0) {
    Answer(converter_.With([](sim::Converter& device) { return device.MoreOutput(); }));
  }
  return true;
}

void ConverterServer::Answer(const sim::Bytes& answer) const {
  if (!answer.empty()) {
    line_.Send(answer.data(), answer.size());
  }
}

} // namespace rig
