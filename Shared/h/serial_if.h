#pragma once

// The engine's only way to a converter: a byte link. The protocol asks for
// exactly the number of bytes it expects next and treats any other count as a
// failed read, so how long a read waits is the link's own matter.
class CSerialIF {
public:
  virtual ~CSerialIF() = default;

  // Places up to `count` received bytes in `buffer`; returns how many were
  // placed, 0 when nothing arrived within the link's read time-out, negative on
  // a link error.
  virtual int StreamIn(unsigned char* buffer, unsigned int count) = 0;

  // Sends the bytes; the protocol assumes they all went out.
  virtual void StreamOut(const unsigned char* bytes, unsigned int count) = 0;

  // Discards every byte received and not yet read.
  virtual void FlushInput() = 0;
};
