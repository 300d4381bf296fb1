#pragma once

// A pseudo-terminal as a converter's line: the host opens the slave side by
// its path, the rig talks on the master side. The rig keeps a slave
// descriptor of its own open, so that the host's closes never end the line
// and the terminal's settings live on between the host's opens.

#include <string>
#include <termios.h>

namespace rig {

class PtyLine {
public:
  // A new pseudo-terminal of the rig's own.
  PtyLine();
  // The master side of a pseudo-terminal that someone else owns, such as the
  // test bed's emulated device node.
  explicit PtyLine(int borrowedMaster);
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  int Master() const { return master_; }
  const std::string& SlavePath() const { return slavePath_; }

  // The line's settings, whoever has the slave side open.
  termios Settings() const;
  void SetSettings(const termios& settings) const;
  // Bytes the host has not read yet.
  int Unread() const;
  // Hands the host these bytes, in one write.
  void Send(const void* bytes, size_t count) const;
  // Fills the line towards the rig until it takes no more, as a bridge that
  // stopped sending leaves it: the host's next write finds no room.
  void Clog() const;

private:
  void OpenSlave();

  int master_ = -1;
  bool ownsMaster_ = false;
  int slave_ = -1;
  std::string slavePath_;
};

} // namespace rig
