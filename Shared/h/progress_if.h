#pragma once

// Sink of a transfer's progress; the protocol reports, the window's timer polls.
class CProgressIF {
public:
  virtual ~CProgressIF() = default;

  // The progress of the current transfer, normally from 0 to 1.
  virtual void SetProgress(float fraction) = 0;

  // The last fraction set.
  virtual float GetProgress() const = 0;
};
