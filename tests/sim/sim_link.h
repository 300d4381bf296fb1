#pragma once

// The engine's serial link wired straight to a simulated converter: whatever
// the host writes is answered at once, and reads never wait. An answer the
// device holds back (a late fault) comes as on a real line, where the test
// chooses: by default the host's read finds nothing, and the answer lands
// right behind the first flush with which the host handles that time-out, or
// before the host's next read or write when it does not flush.

#include "converter_sim.h"
#include "serial_if.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

// What the host did to the link, and where an answer held back landed, in
// order, so a test can tell which request followed which flush.
struct LinkEvent {
  enum Kind { Flush, Out, Late };
  Kind kind;
  Bytes bytes; // empty for a flush; the answer that landed for a late one
};

// Where an answer held back reaches the host, once its read has given up.
enum class LateLanding {
  // Behind the first flush, or before the next read or write.
  kBehindFlush,
  // The device is still busy when the host's next request goes out: the
  // answer comes during that request's exchange, and every answer after it
  // at a read of its own, one at a time, as a device that works through
  // what waits on its line sends them; a flush discards only what has come.
  kDuringTheNextExchange,
  // Nowhere: it is lost on the way.
  kNever,
};

class SimLink : public CSerialIF {
public:
  explicit SimLink(Converter& device) : device_(device) {}

  // Hands over what is queued, up to `count` bytes; 0 when nothing is, -1
  // when the queue is empty and the device's link is cut.
  int StreamIn(unsigned char* buffer, unsigned int count) override;
  void StreamOut(const unsigned char* bytes, unsigned int count) override;
  void FlushInput() override;

  void LandLateAnswers(LateLanding landing) { landing_ = landing; }
  // Stray bytes that the host will find before the device's next answer.
  void InjectInput(const Bytes& bytes);
  size_t Queued() const { return input_.size(); }
  // Reads that found nothing: each would have been a time-out on a real port.
  int EmptyReads() const { return emptyReads_; }

  const std::vector<LinkEvent>& Events() const { return events_; }
  void ClearEvents() { events_.clear(); }
  std::vector<Bytes> Writes() const;

private:
  void LandLateAnswer();
  void LandNextAnswer();

  Converter& device_;
  LateLanding landing_ = LateLanding::kBehindFlush;
  std::deque<uint8_t> input_;
  std::deque<Bytes> held_;  // answers not yet landed, the late one first
  bool gaveUp_ = false;     // a read found nothing while an answer was held back
  bool askedSince_ = false; // and a request went out after that
  std::vector<LinkEvent> events_;
  int emptyReads_ = 0;
};

} // namespace sim
