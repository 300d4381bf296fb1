/*
 * Checks how a MacSerialPort moves bytes over a test line and how long its calls take. The read
 * tests play the device on a second thread while the test thread blocks in StreamIn, then compare
 * both the bytes and the elapsed time with the half second of silence that ends a read. The write
 * tests read back what reached the far end and match the logged text exactly. The last test closes
 * a port whose output queue never empties. Timing limits leave slack on both sides, so a busy
 * machine does not fail them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "MacSerialPort.h"
#include "delivery.h"
#include "lines.h"

namespace {

using Clock = std::chrono::steady_clock;
using serialtest::Backend;
using serialtest::Received;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Bytes that reach the host a while after the read began.
struct Piece {
  // Counted from the start of the read, not from the piece before, so pieces must be listed in
  // rising order.
  microseconds at;
  std::vector<uint8_t> bytes;
};

// The pieces sent may hold more or fewer bytes than are asked for; the test derives what the next
// read must return from the difference.
struct GatherCase {
  const char* name;
  std::vector<Piece> pieces;
  unsigned int asked;
  int placed;
  // Whether the read must wait out the half second of silence after the
  // last piece, or return as soon as the count is there.
  bool waitsForSilence;
};

void PrintTo(const GatherCase& c, std::ostream* os) {
  *os << c.name;
}

// Values run from 0xC0 to 0xFF and then wrap to 0x00, so the 64 bytes of the longest case are all
// different and a lost or swapped byte shows up.
std::vector<uint8_t> Counting(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<uint8_t>(0xC0 + i);
  }
  return bytes;
}

// An answer of `count` bytes handed over byte by byte at the line's pace.
std::vector<Piece> AtLineRate(size_t count) {
  std::vector<Piece> pieces;
  const std::vector<uint8_t> bytes = Counting(count);
  for (size_t i = 0; i < count; ++i) {
    // Byte i is due once i + 1 byte times have passed, rounded up to a whole microsecond so that
    // it is not scheduled early.
    pieces.push_back({std::chrono::ceil<microseconds>(rig::ByteTime(i + 1)), {bytes[i]}});
  }
  return pieces;
}

// The case with bytes at 0, 300, 600 and 900 ms lasts longer than half a second in total, yet no
// gap does, so it fails if the wait is counted from the start of the read.
const GatherCase kGatherCases[] = {
    {"AWholeAnswerComesAtOnce", {{microseconds(0), Counting(4)}}, 4, 4, false},
    {"TwoPiecesAFewMillisecondsApartAreOneAnswer",
     {{microseconds(0), {0xC0, 0xC1}}, {milliseconds(3), {0xC2, 0xC3}}},
     4,
     4,
     false},
    {"BytesAtTheLinesPaceAreOneAnswer", AtLineRate(64), 64, 64, false},
    {"TheWaitStartsAgainWithEachByte",
     {{milliseconds(0), {0xC0}},
      {milliseconds(300), {0xC1}},
      {milliseconds(600), {0xC2}},
      {milliseconds(900), {0xC3}}},
     4,
     4,
     false},
    {"WhatCameIsHandedOverAfterHalfASecondOfSilence",
     {{microseconds(0), {0xC0, 0xC1}}},
     4,
     2,
     true},
    {"BytesBeyondTheCountAreLeftForTheNextRead", {{microseconds(0), Counting(6)}}, 4, 4, false},
};

class Gathering : public testing::TestWithParam<std::tuple<Backend, GatherCase>> {
protected:
  void SetUp() override {
    lines = std::get<0>(GetParam()).make();
    // A fatal failure here keeps the test body from running against a closed port.
    ASSERT_TRUE(port.OpenSerialPort(QString::fromStdString(lines->Path(0))));
  }

  std::unique_ptr<serialtest::Lines> lines;
  // Declared after the lines so that it is destroyed first: closing puts settings back on a line
  // that must still exist.
  MacSerialPort port;
};

TEST_P(Gathering, ReadsOnUntilTheCountOrHalfASecondOfSilence) {
  const GatherCase& c = std::get<1>(GetParam());
  const rig::PtyLine& line = lines->Line(0);
  std::vector<uint8_t> sent;
  for (const Piece& piece : c.pieces) {
    sent.insert(sent.end(), piece.bytes.begin(), piece.bytes.end());
  }
  const auto start = Clock::now();
  // The device needs a thread of its own because StreamIn blocks the test thread while later
  // pieces are still due.
  std::thread device([&] {
    for (const Piece& piece : c.pieces) {
      std::this_thread::sleep_until(start + piece.at);
      line.Send(piece.bytes.data(), piece.bytes.size());
    }
  });
  std::vector<unsigned char> buffer(c.asked);
  const int placed = port.StreamIn(buffer.data(), c.asked);
  // Measured from when the last piece was due, so the 900 ms of the slowest case do not count
  // against the limits below.
  const auto waited = Clock::now() - (start + c.pieces.back().at);
  device.join();

  // Has to stop the test on a mismatch, since the ranges below are built from this count.
  ASSERT_EQ(placed, c.placed);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + placed),
            std::vector<uint8_t>(sent.begin(), sent.begin() + placed));
  if (c.waitsForSilence) {
    EXPECT_GE(waited, milliseconds(450));
  } else {
    EXPECT_LT(waited, milliseconds(400));
  }
  // With six bytes sent and four placed, two must still be waiting for the next read.
  const unsigned int rest = static_cast<unsigned int>(sent.size()) - c.placed;
  // Asking for one byte more than is left shows that nothing extra follows, and keeps the buffer
  // from being empty when nothing is left.
  std::vector<unsigned char> next(rest + 1);
  EXPECT_EQ(port.StreamIn(next.data(), rest + 1), static_cast<int>(rest));
  EXPECT_EQ(std::vector<uint8_t>(next.begin(), next.begin() + rest),
            std::vector<uint8_t>(sent.begin() + placed, sent.end()));
}

INSTANTIATE_TEST_SUITE_P(Answers, Gathering,
                         testing::Combine(serialtest::kBackends, testing::ValuesIn(kGatherCases)),
                         [](const testing::TestParamInfo<std::tuple<Backend, GatherCase>>& info) {
                           // The backend comes first, which keeps names unique when each case runs
                           // on every backend.
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

class Transfers : public testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    lines = GetParam().make();
    ASSERT_TRUE(port.OpenSerialPort(QString::fromStdString(lines->Path(0))));
  }

  std::unique_ptr<serialtest::Lines> lines;
  MacSerialPort port;
};

TEST_P(Transfers, ASilentDeviceGivesNothingAfterHalfASecond) {
  unsigned char buffer[4];
  const auto start = Clock::now();
  EXPECT_EQ(port.StreamIn(buffer, sizeof buffer), 0);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, milliseconds(450));
  EXPECT_LT(waited, milliseconds(900));
}

// An installed handler, even an empty one, lets a signal interrupt a blocking call; SIG_IGN would
// drop the signal unnoticed.
void Ignore(int) {}

// A signal that reaches the reading thread (a child that ended, a timer of
// the toolkit's) must not read as a broken line.
TEST_P(Transfers, ASignalDoesNotCutAReadShort) {
  // Zeroed flags leave SA_RESTART out, so the kernel does not hide the interruption by restarting
  // the read.
  struct sigaction ignore {};
  ignore.sa_handler = Ignore;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &before), 0);
  // Taken on the thread that will read, because a signal sent to the whole process could land on
  // the device thread instead.
  const pthread_t reader = pthread_self();
  const std::vector<uint8_t> answer = {0xC0, 0x00, 0x04, 0x00};
  // One signal comes at 100 ms, before any byte, and one at 200 ms, between the halves sent at
  // about 150 and 250 ms.
  std::thread device([&] {
    std::this_thread::sleep_for(milliseconds(100));
    pthread_kill(reader, SIGUSR1);
    std::this_thread::sleep_for(milliseconds(50));
    lines->Line(0).Send(answer.data(), 2);
    std::this_thread::sleep_for(milliseconds(50));
    pthread_kill(reader, SIGUSR1);
    std::this_thread::sleep_for(milliseconds(50));
    lines->Line(0).Send(answer.data() + 2, 2);
  });
  unsigned char buffer[4] = {};
  const int placed = port.StreamIn(buffer, sizeof buffer);
  device.join();
  // Restored only after the join: a late SIGUSR1 under the default action would end the process.
  sigaction(SIGUSR1, &before, nullptr);

  EXPECT_EQ(placed, 4);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), answer);
}

TEST_P(Transfers, BytesGoOutInOneWriteAndAreLogged) {
  const unsigned char bytes[] = {0x8B, 0x00, 0x09, 0x00, 0x00};
  testing::internal::CaptureStderr();
  port.StreamOut(bytes, sizeof bytes);
  // The whole log is compared, so a complaint about a short write would fail here too.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Sending 5 bytes to serial device\n");
  EXPECT_EQ(Received(lines->Line(0), milliseconds(500)), std::vector<uint8_t>(bytes, bytes + 5));
}

// A bridge that stopped taking data (wedged, or held back by flow control)
// would hold the writing thread for ever.
TEST_P(Transfers, AWriteTheLineDoesNotTakeGivesUpAndIsLoggedAsShort) {
  lines->Line(0).Clog();
  const unsigned char bytes[] = {0x80, 0x00, 0x03};
  testing::internal::CaptureStderr();
  port.StreamOut(bytes, sizeof bytes);
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(log, "Sending 3 bytes to serial device\n"
                 "Could not send all data to serial device 0 3\n");
  testing::internal::CaptureStderr();
  port.CloseSerialPort();
  const std::string closing = testing::internal::GetCapturedStderr();
  // The log must begin with the closing line, so no drain error may come before it.
  EXPECT_EQ(closing.rfind("Closing fd = ", 0), 0u) << closing;
}

INSTANTIATE_TEST_SUITE_P(Lines, Transfers, serialtest::kBackends,
                         [](const testing::TestParamInfo<Backend>& info) {
                           return info.param.name;
                         });

// A bridge whose driver never gets its queue out: the close gives up after
// the queue's wire time and the slack, throws the rest away and closes.
TEST(ClosingAWedgedLine, GivesUpOnTheDrainAndStillClosesAndRestores) {
  const serialtest::TestbedNodes nodes({.unsentBytes = 64});
  const rig::PtyLine& line = nodes.Line(0);
  // Taken before the open, which changes these settings.
  const termios before = line.Settings();
  MacSerialPort port;
  ASSERT_TRUE(port.OpenSerialPort(QString::fromStdString(nodes.Path(0))));

  testing::internal::CaptureStderr();
  const auto start = Clock::now();
  port.CloseSerialPort();
  const auto waited = Clock::now() - start;
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(port.IsOpen());
  // Two seconds is only the lower bound; the wire time of the 64 queued bytes comes on top.
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_EQ(log.rfind("Error waiting for drain - Connection timed out(110).\nClosing fd = ", 0), 0u)
      << log;
  EXPECT_EQ(line.Settings().c_cflag, before.c_cflag);
  EXPECT_EQ(line.Settings().c_cc[VTIME], before.c_cc[VTIME]);
}

} // namespace
