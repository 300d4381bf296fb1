#pragma once

// The converter's misbehaviours that the tests inject, one builder each.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "converter_sim.h"

namespace sim {

inline Fault Silent() {
  Fault f;
  f.silent = true;
  return f;
}

inline Fault Refused() {
  Fault f;
  f.refuse = true;
  return f;
}

inline Fault WithStatus(uint8_t status) {
  Fault f;
  f.status = status;
  return f;
}

inline Fault WithCode(uint8_t code) {
  Fault f;
  f.responseCode = code;
  return f;
}

inline Fault WithLength(uint16_t length) {
  Fault f;
  f.lengthOverride = length;
  return f;
}

inline Fault Truncated(size_t bytes) {
  Fault f;
  f.truncateTo = bytes;
  return f;
}

// The right answer, after the host has stopped waiting for it: by default
// a second after the request, twice the half second a port waits for the
// first byte.
inline Fault Late(std::chrono::milliseconds by = std::chrono::seconds(1)) {
  Fault f;
  f.late = by;
  return f;
}

inline Fault WithPacketSize(uint16_t size) {
  Fault f;
  f.maxPacket = size;
  return f;
}

// "Not done yet" for as long as the host asks.
inline Fault KeepsBusy() {
  Fault f;
  f.notDoneYet = -1;
  return f;
}

// The same fault, from the command's second occurrence on.
inline Fault AfterFirst(Fault fault) {
  fault.skip = 1;
  return fault;
}

// The same fault, on the command's first occurrence only.
inline Fault Once(Fault fault) {
  fault.times = 1;
  return fault;
}

} // namespace sim
