#pragma once

// An overrun of the device monitor's receive buffer, as the kernel makes one
// when notices come faster than they are read: the notices sent while an
// overrun lasts never arrive, and the next read of notices fails with ENOBUFS,
// before the older notices still waiting are read. A full buffer holds such
// older notices, and without them nothing would wake the reader: a test sends
// some before the overrun begins.
//
// It works by standing in for the C library's sendmsg and recvmsg in this
// program, through which the test bed sends its notices and the registry's
// library reads them; nothing else in these tests uses either.
class NoticeOverrun {
public:
  NoticeOverrun();
  ~NoticeOverrun();
  NoticeOverrun(const NoticeOverrun&) = delete;
  NoticeOverrun& operator=(const NoticeOverrun&) = delete;
};
