// Another program on the computer that wants a serial device: it opens the
// path given with a serial port of its own, logs as the port does, and exits
// 0 when it got the device. Given "unprivileged" and started by the
// superuser, it first becomes nobody, who may not break a device's exclusive
// use.

#include <QString>

#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "MacSerialPort.h"

namespace {

constexpr int kCannotDropRights = 2;

bool BecomeNobody() {
  const passwd* nobody = getpwnam("nobody");
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
  return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 &&
         setresuid(uid, uid, uid) == 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return kCannotDropRights;
  }
  if (std::strcmp(argv[2], "unprivileged") == 0 && geteuid() == 0 && !BecomeNobody()) {
    return kCannotDropRights;
  }
  MacSerialPort port;
  return port.OpenSerialPort(QString::fromUtf8(argv[1])) ? 0 : 1;
}
