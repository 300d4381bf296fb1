/*
 * Drives the simulated converter with hand-written frames and compares its answers byte for byte.
 * The ConverterSim tests call Receive directly and cover framing, a configuration transfer, fault
 * counting and held answers. The SimLink tests put a link in front of the same device and check
 * what a host's reads return, including after a flush, a late answer or a cut. Each test builds
 * its own device, so faults, recorded frames and stored blocks do not carry over.
 */
#include "converter_sim.h"
#include "fault_builders.h"
#include "sim_link.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

// Bytes 1 and 2 are the total length, high byte first, and include the three header bytes; a
// request without payload is therefore 3 long.
const Bytes kReadRelease{0x95, 0x00, 0x03};
// 0x95 | 0x40 gives 0xD5; the length 6 covers the header, the status 0x00 and the two version
// bytes 1 and 2.
const Bytes kReleaseAnswer{0xD5, 0x00, 0x06, 0x00, 0x01, 0x02};

// Release 1.2 differs from the default 1.0, so a matching answer shows that the state was really
// read.
Converter DeviceWithRelease() {
  Converter device;
  device.state.release = {1, 2};
  return device;
}

TEST(ConverterSim, ReassemblesFramesFromPiecesAndBatches) {
  Converter device = DeviceWithRelease();

  EXPECT_TRUE(device.Receive(&kReadRelease[0], 1).empty());
  EXPECT_TRUE(device.Receive(&kReadRelease[1], 1).empty());
  EXPECT_EQ(device.Receive(&kReadRelease[2], 1), kReleaseAnswer);

  Bytes batch = kReadRelease;
  batch.insert(batch.end(), kReadRelease.begin(), kReadRelease.end());
  // Two whole frames plus the first two bytes of a third: the batch yields two answers, and the
  // leftover must wait in the device for the single byte sent below.
  batch.insert(batch.end(), kReadRelease.begin(), kReadRelease.begin() + 2);
  Bytes bothAnswers = kReleaseAnswer;
  bothAnswers.insert(bothAnswers.end(), kReleaseAnswer.begin(), kReleaseAnswer.end());
  EXPECT_EQ(device.Receive(batch), bothAnswers);
  EXPECT_EQ(device.Receive(&kReadRelease[2], 1), kReleaseAnswer);

  EXPECT_EQ(device.Frames(), std::vector<Bytes>(4, kReadRelease));
  EXPECT_TRUE(device.Violations().empty());
}

TEST(ConverterSim, DropsAFrameWhoseLengthCannotCoverItsHeader) {
  Converter device = DeviceWithRelease();
  // A length of 1 is less than the 3-byte header. The header is still recorded as a frame and
  // counted as a violation, but gets no answer, and parsing resumes at the next byte.
  Bytes bytes{0x95, 0x00, 0x01};
  bytes.insert(bytes.end(), kReadRelease.begin(), kReadRelease.end());

  EXPECT_EQ(device.Receive(bytes), kReleaseAnswer);
  EXPECT_EQ(device.Frames(), (std::vector<Bytes>{{0x95, 0x00, 0x01}, kReadRelease}));
  EXPECT_EQ(device.Violations().size(), 1u);
}

TEST(ConverterSim, WritesAConfigBlockInPacketsAndReadsItBack) {
  Converter device;
  // With 3 bytes per packet, the 4-byte block has to travel as 3 + 1 in both directions.
  device.state.maxPacket = 3;

  EXPECT_EQ(device.Receive({0x8B, 0x00, 0x07, 0x00, 0x01, 0x00, 0x04}),
            (Bytes{0xCB, 0x00, 0x06, 0x00, 0x00, 0x03}));
  const Bytes ack{0xC8, 0x00, 0x04, 0x00};
  // The length 8 is the header (3), a two-byte count (2) and the data (3).
  EXPECT_EQ(device.Receive({0x88, 0x00, 0x08, 0x00, 0x03, 0x11, 0x22, 0x33}), ack);
  EXPECT_EQ(device.Receive({0x88, 0x00, 0x06, 0x00, 0x01, 0x44}), ack);
  EXPECT_TRUE(device.state.configBlocks.empty()) << "stored before the transfer completed";
  EXPECT_EQ(device.Receive({0x8A, 0x00, 0x03}), (Bytes{0xCA, 0x00, 0x04, 0x00}));
  EXPECT_EQ(device.state.configBlocks.at({0, 1}), (Bytes{0x11, 0x22, 0x33, 0x44}));

  EXPECT_EQ(device.Receive({0x8C, 0x00, 0x07, 0x00, 0x01, 0x00, 0x04}),
            (Bytes{0xCC, 0x00, 0x06, 0x00, 0x00, 0x03}));
  // The answer repeats the count after the status, so 3 + 1 + 2 + 3 gives the length 9. The next
  // request continues at the fourth byte.
  EXPECT_EQ(device.Receive({0x89, 0x00, 0x05, 0x00, 0x03}),
            (Bytes{0xC9, 0x00, 0x09, 0x00, 0x00, 0x03, 0x11, 0x22, 0x33}));
  EXPECT_EQ(device.Receive({0x89, 0x00, 0x05, 0x00, 0x01}),
            (Bytes{0xC9, 0x00, 0x07, 0x00, 0x00, 0x01, 0x44}));
  // A read needs the closing 0x8A as well; it is what takes the device out of the data phase.
  EXPECT_EQ(device.Receive({0x8A, 0x00, 0x03}), (Bytes{0xCA, 0x00, 0x04, 0x00}));
  EXPECT_FALSE(device.InDataPhase());
  EXPECT_TRUE(device.Violations().empty());
}

TEST(ConverterSim, FaultsOnlyTheOccurrencesAfterTheSkipped) {
  Converter device = DeviceWithRelease();
  Fault fault;
  // Of four requests, the first is skipped, the second and third are faulted, and the fourth is
  // served normally again.
  fault.skip = 1;
  fault.times = 2;
  fault.status = 0xFE;
  device.SetFault(0x95, fault);
  const Bytes faulted{0xD5, 0x00, 0x04, 0xFE};

  EXPECT_EQ(device.Receive(kReadRelease), kReleaseAnswer);
  EXPECT_EQ(device.Receive(kReadRelease), faulted);
  EXPECT_EQ(device.Receive(kReadRelease), faulted);
  EXPECT_EQ(device.Receive(kReadRelease), kReleaseAnswer);
}

// A test acts at one point of an exchange: the answer waits, with "not done
// yet" for as long as the host asks, and then comes once.
TEST(ConverterSim, AHeldAnswerComesOnceReleasedAndNotBefore) {
  Converter device = DeviceWithRelease();
  // The hook runs before the frame is served, which is why HoldAnswer can still apply to that very
  // frame.
  device.onFrame = [&device](const Bytes&) { device.HoldAnswer(); };
  const Bytes notDoneYet{0xD5, 0x00, 0x04, 0x02};
  EXPECT_EQ(device.Receive(kReadRelease), notDoneYet);
  EXPECT_EQ(device.MoreOutput(), notDoneYet);
  // Releasing sends nothing by itself; the answer comes out with the next MoreOutput.
  device.ReleaseHeldAnswer();
  EXPECT_EQ(device.MoreOutput(), kReleaseAnswer);
  EXPECT_TRUE(device.MoreOutput().empty());

  // A host that sends on has given up: the held answer is dropped, and a
  // later series of "not done yet" does not end in it.
  EXPECT_EQ(device.Receive(kReadRelease), notDoneYet);
  // Without this the hook would hold the next answer too.
  device.onFrame = nullptr;
  EXPECT_EQ(device.Receive(kReadRelease), kReleaseAnswer);
  device.SetFault(kReadRelease[0], KeepsBusy());
  EXPECT_EQ(device.Receive(kReadRelease), notDoneYet);
  // Nothing is held any more, so the release must not end the fault's series or bring back the
  // dropped answer.
  device.ReleaseHeldAnswer();
  EXPECT_EQ(device.MoreOutput(), notDoneYet);
}

TEST(SimLink, FlushDiscardsStrayBytesAndEndlessNotDoneYetKeepsComing) {
  Converter device = DeviceWithRelease();
  SimLink link(device);
  link.InjectInput({0xAA, 0xBB});
  link.FlushInput();
  Fault fault;
  fault.notDoneYet = -1;
  device.SetFault(0x95, fault);
  link.StreamOut(kReadRelease.data(), 3);

  unsigned char header[4];
  // One request feeds all three reads: the link keeps fetching further answers while the fault
  // lasts.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(link.StreamIn(header, 4), 4);
    EXPECT_EQ(Bytes(header, header + 4), (Bytes{0xD5, 0x00, 0x04, 0x02}));
  }

  device.ClearFaults();
  link.StreamOut(kReadRelease.data(), 3);
  unsigned char answer[6];
  EXPECT_EQ(link.StreamIn(answer, 6), 6);
  EXPECT_EQ(Bytes(answer, answer + 6), kReleaseAnswer);
  EXPECT_EQ(link.StreamIn(answer, 6), 0);

  ASSERT_EQ(link.Events().size(), 3u);
  EXPECT_EQ(link.Events()[0].kind, LinkEvent::Flush);
  EXPECT_EQ(link.Writes(), (std::vector<Bytes>{kReadRelease, kReadRelease}));

  device.CutLink();
  // A cut link reads as -1, unlike the 0 of a read that merely found nothing.
  EXPECT_EQ(link.StreamIn(answer, 6), -1);
}

TEST(SimLink, ALateAnswerLandsBehindTheFlushThatHandlesTheTimeOut) {
  Converter device = DeviceWithRelease();
  SimLink link(device);
  device.SetFault(0x95, Once(Late()));
  link.StreamOut(kReadRelease.data(), 3);

  unsigned char answer[6];
  EXPECT_EQ(link.StreamIn(answer, 6), 0) << "the host's read gives up";
  // The flush comes before the late answer lands, so it cannot discard it and the next read still
  // receives it.
  link.FlushInput();
  ASSERT_EQ(link.StreamIn(answer, 6), 6);
  EXPECT_EQ(Bytes(answer, answer + 6), kReleaseAnswer);

  // Without a flush it stands before the answer to the next request.
  device.SetFault(0x95, Once(Late()));
  link.StreamOut(kReadRelease.data(), 3);
  EXPECT_EQ(link.StreamIn(answer, 6), 0);
  link.StreamOut(kReadRelease.data(), 3);
  unsigned char both[12];
  // The late answer and the regular one arrive back to back, 6 + 6 bytes, with the older first.
  ASSERT_EQ(link.StreamIn(both, 12), 12);
  EXPECT_EQ(Bytes(both, both + 6), kReleaseAnswer);
  EXPECT_EQ(Bytes(both + 6, both + 12), kReleaseAnswer);
  // Just the two reads that gave up count as empty.
  EXPECT_EQ(link.EmptyReads(), 2);
}

} // namespace
} // namespace sim
