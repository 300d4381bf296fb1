/*
 * Runs the converter protocol against a simulated converter and checks the results, the bytes
 * written, the flushes and the progress values. A typical test sets the device state or attaches a
 * fault to a command byte, calls one protocol method, and then reads back what the link and device
 * recorded. The fault has to be in place before the call, because the simulated answer is made
 * while the call runs. Parameterised suites pair a small case struct with a list of cases, and the
 * frame and trace helpers build the expected values. The last tests drive the progress counters,
 * partly without any transfer.
 */
#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>

#include "protocol_fixture.h"

namespace enginetest {
namespace {

// Samples both ends of the unknown range, 0x01 and 0xF7, next to its neighbours 0x00 and 0xF8, so
// a shifted boundary shows up as a wrong row.
TEST(TranslateResponseCode, StatusTable) {
  const std::pair<unsigned char, CommError> table[] = {
      {0x00, kCommSuccess},       {0x01, kCommUnknownStatus}, {0x02, kCommUnknownStatus},
      {0x7F, kCommUnknownStatus}, {0xF7, kCommUnknownStatus}, {0xF8, kCommStatusF8},
      {0xF9, kCommStatusF9},      {0xFA, kCommStatusFA},      {0xFB, kCommStatusFB},
      {0xFC, kCommStatusFC},      {0xFD, kCommBadLength},     {0xFE, kCommShortRead},
      {0xFF, kCommRefused},
  };
  for (const auto& [status, result] : table) {
    // The cast makes a failure print the status as a number; an unsigned char would be streamed as
    // a character.
    EXPECT_EQ(CCommProtocol::TranslateResponseCode(status), result) << int(status);
  }
}

// Checks the stored bytes as well as the round trip, because a swapped Put and Get pair would
// still agree with each other.
TEST(ByteOrder, BigEndian) {
  unsigned char bytes[4] = {};
  CCommProtocol::Put16Bit(bytes, 0x1234);
  EXPECT_EQ(sim::Bytes(bytes, bytes + 2), Frame({0x12, 0x34}));
  EXPECT_EQ(CCommProtocol::Get16Bit(bytes), 0x1234);
  CCommProtocol::Put32Bit(bytes, 0xA1B2C3D4);
  EXPECT_EQ(sim::Bytes(bytes, bytes + 4), Frame({0xA1, 0xB2, 0xC3, 0xD4}));
}

// One way for an answer to fail and the error that the call must return for it.
struct HeaderCase {
  const char* name;
  sim::Fault fault;
  CommError result;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type. It makes a failure show the case by name.
void PrintTo(const HeaderCase& c, std::ostream* os) {
  *os << c.name;
}

class ResponseHeader : public ProtocolTest, public testing::WithParamInterface<HeaderCase> {};

// The outputs start at 0xEE, a value that no case sends as a version, so an output written on a
// failed read would be noticed.
TEST_P(ResponseHeader, FailureIsReportedAndTheInputFlushed) {
  const HeaderCase& c = GetParam();
  // The fault hangs on 0x95, the command byte behind ReadReleaseVersion; on another byte the call
  // would simply succeed.
  device.SetFault(0x95, c.fault);
  unsigned char major = 0xEE, minor = 0xEE;
  EXPECT_EQ(protocol.ReadReleaseVersion(major, minor), c.result);
  EXPECT_EQ(major, 0xEE);
  EXPECT_TRUE(FlushedAfterLastWrite());
}

// The case names become test names through the generator at the end, so they must be unique and
// hold only letters, digits and underscores. Silence and a header cut after two bytes are expected
// to give the same error.
INSTANTIATE_TEST_SUITE_P(
    Faults, ResponseHeader,
    testing::Values(HeaderCase{"Refusal", Refused(), kCommRefused},
                    // 0xFF comes before the code comparison, whatever the status.
                    HeaderCase{"RefusalCodeWithStatusDone", WithCode(0xFF), kCommRefused},
                    HeaderCase{"OtherCommandsCode", WithCode(0xD6), kCommWrongResponse},
                    HeaderCase{"StatusOne", WithStatus(0x01), kCommUnknownStatus},
                    HeaderCase{"StatusFE", WithStatus(0xFE), kCommShortRead},
                    HeaderCase{"StatusFF", WithStatus(0xFF), kCommRefused},
                    HeaderCase{"StatusF8", WithStatus(0xF8), kCommStatusF8},
                    HeaderCase{"Silence", Silent(), kCommShortRead},
                    HeaderCase{"TwoHeaderBytes", Truncated(2), kCommShortRead}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, NotDoneYetAnswersAreDrainedAndWeighed) {
  device.state.release = {1, 2};
  sim::Fault busy;
  busy.notDoneYet = 2;
  // A header takes four bytes of the announced length, so 7 - 4 = 3 bytes must be drained. If they
  // stayed, the next header would be read out of them and the version would come out wrong.
  busy.notDoneYetLength = 7; // three bytes to discard each time
  device.SetFault(0x95, busy);
  unsigned char major = 0, minor = 0;
  ASSERT_EQ(protocol.ReadReleaseVersion(major, minor), kCommSuccess);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 2);
  // No expected total yet: each answer adds 2 to both sides of the fraction.
  EXPECT_EQ(progress.values, (std::vector<float>{1.0f, 1.0f}));
}

// With nothing behind the header to drain, the answer must still count once towards progress and
// the real answer must be read next.
TEST_F(ProtocolTest, NotDoneYetAnswerOfLengthFourDrainsNothing) {
  sim::Fault busy;
  busy.notDoneYet = 1;
  device.SetFault(0x95, busy);
  unsigned char major = 0, minor = 0;
  EXPECT_EQ(protocol.ReadReleaseVersion(major, minor), kCommSuccess);
  EXPECT_EQ(progress.values.size(), 1u);
}

TEST_F(ProtocolTest, NotDoneYetLengthBelowTheHeaderDrainsWithinBounds) {
  // 2 - 4 wraps to 65534 bytes to drain; the drain takes what arrives, in
  // bounded pieces, and the answer behind it is gone with it.
  sim::Fault wrapped;
  wrapped.notDoneYet = 1;
  wrapped.notDoneYetLength = 2;
  device.SetFault(0x95, wrapped);
  unsigned char major = 0xEE, minor = 0xEE;
  // With the real answer drained away, the next header read finds nothing, which is reported as a
  // short read.
  EXPECT_EQ(protocol.ReadReleaseVersion(major, minor), kCommShortRead);
  EXPECT_EQ(major, 0xEE);
}

TEST_F(ProtocolTest, EndlessNotDoneYetEndsInATimeOut) {
  // The converter never finishes here, so this limit is what ends the call; 20 ms keeps the test
  // short.
  protocol.SetBusyWaitLimit(std::chrono::milliseconds(20));
  sim::Fault endless;
  // A count of -1 makes the not-done-yet answers go on without end.
  endless.notDoneYet = -1;
  device.SetFault(0x95, endless);
  unsigned char major = 0xEE, minor = 0xEE;
  EXPECT_EQ(protocol.ReadReleaseVersion(major, minor), kCommShortRead);
  EXPECT_TRUE(FlushedAfterLastWrite());
  // More than one progress value shows that the call kept waiting through several answers and did
  // not give up at the first.
  EXPECT_GT(progress.values.size(), 1u);
}

// An answer with no data is valid but leaves the outstanding count at 4, so the request loop makes
// no headway and only the time limit can end it.
TEST_F(ProtocolTest, EndlessEmptyDataAnswersEndInATimeOut) {
  protocol.SetBusyWaitLimit(std::chrono::milliseconds(20));
  device.state.configBlocks[{0, 0}] = {1, 2, 3, 4};
  sim::Fault empty;
  empty.dataAnswerLimit = 0;
  device.SetFault(0x89, empty);
  unsigned char data[4] = {};
  EXPECT_EQ(protocol.ReadConfigData(0, 0, data, 4), kCommShortRead);
  EXPECT_TRUE(FlushedAfterLastWrite());
  // After a failure the transfer must not be closed with 0x8A as if the data had arrived.
  EXPECT_NE(link.Writes().back()[0], 0x8A);
}

// Waiting for a quiet line drops whatever has come or still comes, and a
// converter that never stops talking is given up on like a busy one.
TEST_F(ProtocolTest, AQuietLineIsAwaitedWithinTheBusyWaitLimit) {
  // These five bytes are queued without any request, as the rest of an earlier exchange would be.
  link.InjectInput({0xCA, 0x00, 0x04, 0x00, 0xCC});
  protocol.DiscardUntilQuiet();
  EXPECT_EQ(link.Queued(), 0u);
  EXPECT_TRUE(Writes().empty()) << "nothing is asked";

  protocol.SetBusyWaitLimit(std::chrono::milliseconds(20));
  sim::Fault endless;
  endless.notDoneYet = -1;
  device.SetFault(0x95, endless);
  unsigned char major = 0, minor = 0;
  ASSERT_EQ(protocol.ReadReleaseVersion(major, minor), kCommShortRead);
  // The count is taken after the failed read, so the comparison below covers only the reads made
  // by DiscardUntilQuiet.
  const int emptyReads = link.EmptyReads();
  // An empty read would mean that the line went quiet. With the endless answers still coming, the
  // call has to return on the 20 ms limit instead.
  protocol.DiscardUntilQuiet();
  EXPECT_EQ(link.EmptyReads(), emptyReads) << "the line never went quiet";
}

// Frames of the data phase behind the start request.
std::vector<sim::Bytes> DataFrames(const std::vector<sim::Bytes>& writes) {
  // Drops the start request, so the list needs at least one write; begin() + 1 on an empty list
  // would be out of range.
  return std::vector<sim::Bytes>(writes.begin() + 1, writes.end());
}

// Builds the expected packet: 0x88, the length of the whole frame, the count of data bytes, then
// the data. Packet({1, 2, 3, 4}) gives 88 00 09 00 04 01 02 03 04. The length field has 16 bits,
// so n may be at most 65530.
sim::Bytes Packet(const sim::Bytes& data) {
  const auto n = static_cast<unsigned>(data.size());
  sim::Bytes frame(n + 5);
  frame[0] = 0x88;
  CCommProtocol::Put16Bit(&frame[1], static_cast<unsigned short>(n + 5));
  CCommProtocol::Put16Bit(&frame[3], static_cast<unsigned short>(n));
  std::copy(data.begin(), data.end(), frame.begin() + 5);
  return frame;
}

// Neighbouring bytes differ, so lost, repeated or swapped data shows in a comparison. Values wrap
// after 255; Counting(3, 254) gives 254, 255, 0.
sim::Bytes Counting(size_t n, uint8_t from = 0) {
  sim::Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<uint8_t>(from + i);
  }
  return out;
}

// The frame that ends a transfer has no payload, so its length field counts just its own three
// bytes.
const sim::Bytes kTransferComplete = Frame({0x8A, 0x00, 0x03});

// The packet sizes are in sending order and must add up to count, since ExpectPackets cuts the
// data by them.
struct PacketCase {
  size_t count;
  std::vector<size_t> packets;
};

void PrintTo(const PacketCase& c, std::ostream* os) {
  *os << c.count << " bytes";
}

class Packetisation : public ProtocolTest, public testing::WithParamInterface<PacketCase> {
protected:
  static constexpr uint16_t kMaxPacket = 4;
  // The device state decides the packet size, so it is set before the test body starts a transfer.
  void SetUp() override { device.state.maxPacket = kMaxPacket; }

  // Cuts the data at the listed sizes and compares the whole sequence, so a missing, extra or
  // reordered frame fails as well as a wrong byte. For 9 bytes the slices are 0-3, 4-7 and 8,
  // followed by the end frame.
  void ExpectPackets(const sim::Bytes& data) {
    std::vector<sim::Bytes> expected;
    size_t offset = 0;
    for (size_t n : GetParam().packets) {
      expected.push_back(Packet(sim::Bytes(data.begin() + offset, data.begin() + offset + n)));
      offset += n;
    }
    // The end frame is expected even when there are no packets, as in the case of 0 bytes.
    expected.push_back(kTransferComplete);
    EXPECT_EQ(DataFrames(link.Writes()), expected);
  }
};

TEST_P(Packetisation, BufferFormSplitsIntoPackets) {
  const sim::Bytes data = Counting(GetParam().count);
  ASSERT_EQ(protocol.WriteConfigData(0, 0, data.data(), uint16_t(data.size())), kCommSuccess);
  ExpectPackets(data);
  // The extra parentheses are needed: the preprocessor does not group by braces, so the comma in
  // {0, 0} would split the macro's arguments.
  EXPECT_EQ((device.state.configBlocks[{0, 0}]), data);
}

TEST_P(Packetisation, StreamFormSplitsIntoPackets) {
  // Starting at 100 gives the stream form other bytes than the buffer form.
  const sim::Bytes data = Counting(GetParam().count, 100);
  std::istringstream image(std::string(data.begin(), data.end()));
  ASSERT_EQ(protocol.FPGAFirmwareUpdate(kInterfaceJTAG, 1, 0, image, unsigned(data.size())),
            kCommSuccess);
  ExpectPackets(data);
  // One transfer must leave one image, however many packets carried it; the assertion also guards
  // the index below.
  ASSERT_EQ(device.Images().size(), 1u);
  EXPECT_EQ(device.Images()[0].bytes, data);
}

TEST_P(Packetisation, RequestedDataArrivesWhole) {
  const sim::Bytes data = Counting(GetParam().count, 50);
  device.state.configBlocks[{0, 0}] = data;
  // The extra byte at the end is a guard: it must still be 0xEE after the read, or the protocol
  // wrote past the count it was given.
  sim::Bytes into(data.size() + 1, 0xEE);
  ASSERT_EQ(protocol.ReadConfigData(0, 0, into.data(), uint16_t(data.size())), kCommSuccess);
  EXPECT_EQ(sim::Bytes(into.begin(), into.end() - 1), data);
  EXPECT_EQ(into.back(), 0xEE);
  // One request goes out for each packet-sized piece, plus the end frame. Nine bytes need 3 + 1
  // frames and zero bytes need only the end frame.
  EXPECT_EQ(DataFrames(link.Writes()).size(), GetParam().packets.size() + 1);
}

// Covers no data, less than one packet, exactly one packet, and two full packets with a rest of
// one byte. The exact fit catches a needless empty packet at the end.
INSTANTIATE_TEST_SUITE_P(Counts, Packetisation,
                         testing::Values(PacketCase{0, {}}, PacketCase{1, {1}}, PacketCase{4, {4}},
                                         PacketCase{9, {4, 4, 1}}));

TEST_F(ProtocolTest, PacketSizeAboveAFrameIsCapped) {
  // A payload of 65535 would make a frame of 65540 bytes, more than its 16-bit length can state.
  device.state.maxPacket = 65535;
  // One byte above the cap forces a second packet, which then holds just that last byte.
  const sim::Bytes data = Counting(CCommProtocol::kMaxPacketPayload + 1);
  ASSERT_EQ(protocol.WriteDeviceData(kInterfaceI2C, 0, 0, data.data(), unsigned(data.size())),
            kCommSuccess);
  const auto frames = DataFrames(link.Writes());
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(CCommProtocol::Get16Bit(&frames[0][1]), 65535);
  // The 65535 bytes are 5 of header and 65530 of payload.
  EXPECT_EQ(frames[0].size(), 65535u);
  EXPECT_EQ(frames[1], Packet({data.back()}));
  ASSERT_EQ(device.Images().size(), 1u);
  EXPECT_EQ(device.Images()[0].bytes, data);
}

// The caller promises 9 bytes but the stream holds 5. The first packet takes 4; the second wants 4
// and finds 1, so it is not sent at all.
TEST_F(ProtocolTest, StreamRunningDryStopsBeforeThePacket) {
  device.state.maxPacket = 4;
  std::istringstream image(std::string("\x01\x02\x03\x04\x05", 5));
  EXPECT_EQ(protocol.FPGAFirmwareUpdate(kInterfaceI2C, 0, 0, image, 9), kCommStreamFailed);
  EXPECT_EQ(DataFrames(link.Writes()), (std::vector<sim::Bytes>{Packet({1, 2, 3, 4})}));
  // Neither an end nor an abort frame was sent, so the converter still waits for data after the
  // call has returned.
  EXPECT_TRUE(device.InDataPhase());
}

TEST_F(ProtocolTest, FailedAcknowledgementEndsTheDataPhase) {
  device.state.maxPacket = 4;
  sim::Fault bad;
  // Lets the first acknowledgement pass, so the failure hits the second of the three packets that
  // 12 bytes need.
  bad.skip = 1;
  bad.status = 0xFC;
  device.SetFault(0x88, bad);
  const sim::Bytes data = Counting(12);
  EXPECT_EQ(protocol.WriteConfigData(0, 0, data.data(), 12), kCommStatusFC);
  // Two packets and nothing behind them: the third packet and the end frame must not follow a
  // refused one.
  EXPECT_EQ(DataFrames(link.Writes()).size(), 2u);
  EXPECT_TRUE(FlushedAfterLastWrite());
}

// The abort is requested before the transfer starts. The start request still goes out, and the
// request takes effect where the first packet would have been sent.
TEST_F(ProtocolTest, AbortRequestSendsAbortInsteadOfThePacket) {
  protocol.RequestAbort();
  const sim::Bytes data = Counting(4);
  EXPECT_EQ(protocol.WriteConfigData(0, 0, data.data(), 4), kCommAborted);
  EXPECT_EQ(DataFrames(link.Writes()), (std::vector<sim::Bytes>{Frame({0x91, 0x00, 0x03})}));
  // The request is spent: the next transfer runs.
  EXPECT_EQ(protocol.WriteConfigData(0, 0, data.data(), 4), kCommSuccess);
}

TEST_F(ProtocolTest, RequestDataAsksAgainForWhatRemains) {
  device.state.maxPacket = 4;
  device.state.configBlocks[{0, 0}] = Counting(6);
  sim::Fault partial;
  // The first request asks for 4 bytes and gets 3, so 6 - 3 = 3 remain and the second asks for 3.
  // Counting by what was asked would leave a gap in the buffer.
  partial.dataAnswerLimit = 3;
  device.SetFault(0x89, partial);
  unsigned char into[6] = {};
  ASSERT_EQ(protocol.ReadConfigData(0, 0, into, 6), kCommSuccess);
  EXPECT_EQ(sim::Bytes(into, into + 6), Counting(6));
  EXPECT_EQ(DataFrames(link.Writes()),
            (std::vector<sim::Bytes>{Frame({0x89, 0x00, 0x05, 0x00, 0x04}),
                                     Frame({0x89, 0x00, 0x05, 0x00, 0x03}), kTransferComplete}));
}

// The answer announces more bytes than are still outstanding. The buffer has room for 8, but the
// limit is the 4 that the caller asked for.
TEST_F(ProtocolTest, RequestDataRefusesMoreThanRemains) {
  device.state.configBlocks[{0, 0}] = Counting(8);
  sim::Fault overAnnounced;
  overAnnounced.announceExtra = 1;
  device.SetFault(0x89, overAnnounced);
  unsigned char into[8] = {};
  EXPECT_EQ(protocol.ReadConfigData(0, 0, into, 4), kCommOverAnnounced);
  EXPECT_TRUE(FlushedAfterLastWrite());
  EXPECT_NE(link.Writes().back(), kTransferComplete);
}

// The link as the host used it: "F" for a flush, the command byte of each
// write in hex; "L" where an answer the converter held back landed.
std::string Trace(const std::vector<sim::LinkEvent>& events) {
  std::string trace;
  for (const sim::LinkEvent& event : events) {
    // Holds the longest step, two hex digits, and the terminating zero.
    char step[4];
    if (event.kind == sim::LinkEvent::Flush) {
      std::snprintf(step, sizeof step, "F");
    } else if (event.kind == sim::LinkEvent::Late) {
      std::snprintf(step, sizeof step, "L");
    } else {
      // at() throws on an empty write, so a write without a command byte fails the test instead of
      // reading out of range.
      std::snprintf(step, sizeof step, "%02X", event.bytes.at(0));
    }
    if (!trace.empty()) {
      trace += ' ';
    }
    trace += step;
  }
  return trace;
}

// One transfer with its preparation, its expected result and the expected order of flushes and
// commands on the link.
struct FlushCase {
  const char* name;
  std::function<void(sim::Converter&, CCommProtocol&)> setUp;
  std::function<CommError(CCommProtocol&)> run;
  CommError result;
  const char* trace;
};

void PrintTo(const FlushCase& c, std::ostream* os) {
  *os << c.name;
}

class DataPhaseFlushes : public ProtocolTest, public testing::WithParamInterface<FlushCase> {
protected:
  // With 4 bytes to a packet, a write of 9 bytes shows as three 88 in the traces and a read of 6
  // bytes as two 89.
  void SetUp() override { device.state.maxPacket = 4; }
};

// One flush before the first packet or request, none between them or before
// the end of the transfer, one behind every failed answer; an image stream
// that runs dry leaves the input as it is.
TEST_P(DataPhaseFlushes, FlushOnlyWhereTheLinkRulesSay) {
  const FlushCase& c = GetParam();
  // The preparation gets both objects because faults are set on the device while an abort is
  // requested from the protocol. It must come before run.
  c.setUp(device, protocol);
  EXPECT_EQ(c.run(protocol), c.result);
  EXPECT_EQ(Trace(link.Events()), c.trace);
}

const auto kNoSetUp = [](sim::Converter&, CCommProtocol&) {};

CommError WriteBlock(CCommProtocol& protocol, unsigned short count) {
  const sim::Bytes data = Counting(count);
  return protocol.WriteConfigData(0, 0, data.data(), count);
}

// count may be larger than the image, which is how a stream that runs dry is produced.
CommError WriteImage(CCommProtocol& protocol, const std::string& image, unsigned int count) {
  std::istringstream stream(image);
  return protocol.FPGAFirmwareUpdate(kInterfaceI2C, 0, 0, stream, count);
}

CommError ReadBlock(CCommProtocol& protocol) {
  unsigned char into[6] = {};
  return protocol.ReadConfigData(0, 0, into, sizeof into);
}

std::function<void(sim::Converter&, CCommProtocol&)> Faulting(uint8_t command, sim::Fault fault) {
  // Captures by value, since the returned function is called long after the arguments of Faulting
  // are gone.
  return [command, fault](sim::Converter& d, CCommProtocol&) { d.SetFault(command, fault); };
}

sim::Fault AnnouncingOneMore() {
  sim::Fault fault;
  fault.announceExtra = 1;
  return fault;
}

// In the over-announced read, the first answer announces 4 + 1 = 5 bytes, which still fits the 6
// outstanding, so a second 89 goes out and only its answer exceeds what is left. In the aborted
// write, the flush of the data phase is followed by another in front of 91.
INSTANTIATE_TEST_SUITE_P(
    Transfers, DataPhaseFlushes,
    testing::Values(
        FlushCase{"BufferWrite", kNoSetUp, [](CCommProtocol& p) { return WriteBlock(p, 9); },
                  kCommSuccess, "F 8B F 88 88 88 8A"},
        FlushCase{"EmptyBufferWrite", kNoSetUp, [](CCommProtocol& p) { return WriteBlock(p, 0); },
                  kCommSuccess, "F 8B F 8A"},
        FlushCase{"StreamWrite", kNoSetUp,
                  [](CCommProtocol& p) { return WriteImage(p, std::string(8, 'x'), 8); },
                  kCommSuccess, "F 87 F 88 88 8A"},
        FlushCase{"Read", kNoSetUp, ReadBlock, kCommSuccess, "8C F 89 89 8A"},
        FlushCase{"Aborted", [](sim::Converter&, CCommProtocol& p) { p.RequestAbort(); },
                  [](CCommProtocol& p) { return WriteBlock(p, 4); }, kCommAborted, "F 8B F F 91"},
        FlushCase{"AcknowledgementRefused", Faulting(0x88, sim::AfterFirst(Refused())),
                  [](CCommProtocol& p) { return WriteBlock(p, 9); }, kCommRefused,
                  "F 8B F 88 88 F F"},
        FlushCase{"StreamRunsDry", kNoSetUp,
                  [](CCommProtocol& p) { return WriteImage(p, std::string(5, 'x'), 9); },
                  kCommStreamFailed, "F 87 F 88"},
        FlushCase{"EndRefused", Faulting(0x8A, Refused()),
                  [](CCommProtocol& p) { return WriteBlock(p, 4); }, kCommRefused,
                  "F 8B F 88 8A F"},
        FlushCase{"RequestAnswerSilent", Faulting(0x89, sim::AfterFirst(Silent())), ReadBlock,
                  kCommShortRead, "8C F 89 89 F F"},
        FlushCase{"RequestAnswerOverAnnounced", Faulting(0x89, AnnouncingOneMore()), ReadBlock,
                  kCommOverAnnounced, "8C F 89 89 F"}),
    [](const testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

// Two exchanges in a row: the first fails because its answer comes too late, and the second must
// work although that answer has landed in the input.
struct LateCase {
  const char* name;
  uint8_t late; // the command whose answer comes after the read gave up
  std::function<CommError(CCommProtocol&)> failed;
  std::function<CommError(CCommProtocol&)> next;
  const char* afterLanding; // the link from the late answer's landing on
};

void PrintTo(const LateCase& c, std::ostream* os) {
  *os << c.name;
}

class LateAnswers : public ProtocolTest, public testing::WithParamInterface<LateCase> {};

// Drops the events before the late answer landed. If none landed, find_if returns the end and the
// trace is empty, so the comparison fails.
std::string TraceFromLanding(const std::vector<sim::LinkEvent>& events) {
  const auto landing = std::find_if(events.begin(), events.end(), [](const sim::LinkEvent& e) {
    return e.kind == sim::LinkEvent::Late;
  });
  return Trace(std::vector<sim::LinkEvent>(landing, events.end()));
}

CommError UpdateApplication(CCommProtocol& protocol) {
  std::istringstream image("abc");
  return protocol.CNCAppFirmwareUpdate(image, 3);
}

CommError Peek(CCommProtocol& protocol) {
  unsigned char value = 0;
  return protocol.ReadDeviceDataImmediate(kInterfaceSPIControl, 1, 0x10, &value, 1);
}

// Writing the name does not flush by itself after a success, so a flush seen in front of 98 comes
// from the exchange that failed before it.
CommError Rename(CCommProtocol& protocol) {
  return protocol.WriteModuleName("Renamed");
}

// Whatever the next command's own rule, a request after a failed exchange
// goes out behind a flush, so the answer that came too late is not read as
// its answer.
TEST_P(LateAnswers, NeverReachTheNextRequest) {
  const LateCase& c = GetParam();
  // The fault applies once, so that a next step using the same command, such as the retried
  // update, can succeed.
  device.SetFault(c.late, sim::Once(sim::Late()));
  EXPECT_EQ(c.failed(protocol), kCommShortRead);
  EXPECT_EQ(c.next(protocol), kCommSuccess);
  EXPECT_EQ(TraceFromLanding(link.Events()), c.afterLanding);
  EXPECT_EQ(link.Queued(), 0u) << "nothing of either answer is left behind";
  EXPECT_TRUE(device.Violations().empty());
}

// Every expected trace starts with L F. The order matters, because a flush before the landing
// would find nothing and the late bytes would be read as the next answer.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, LateAnswers,
    testing::Values(
        LateCase{"ApplicationUpdateRetriedAfterItsEnd", 0x8A, UpdateApplication, UpdateApplication,
                 "L F 86 F 88 8A"},
        LateCase{"ModuleTypeWriteAfterAVersionRead", 0x84,
                 [](CCommProtocol& p) {
                   unsigned char major = 0, minor = 0;
                   return p.ReadFPGAFirmwareRevision(kInterfaceSPIControl, 1, 0x10, major, minor);
                 },
                 [](CCommProtocol& p) { return p.WriteModuleTypeID(kModuleTypeQIVO3G); }, "L F 9F"},
        LateCase{"RenameAfterAPeek", 0x9E, Peek, Rename, "L F 98"},
        LateCase{"ModuleInformationAfterTheProtocolVersion", 0x80,
                 [](CCommProtocol& p) {
                   unsigned char version = 0;
                   return p.ReadProtocolVersion(version);
                 },
                 [](CCommProtocol& p) {
                   CModuleType module;
                   return p.ReadModuleInfo(module);
                 },
                 "L F 81"},
        LateCase{"DescriptionAfterTheModuleType", 0x9F,
                 [](CCommProtocol& p) { return p.WriteModuleTypeID(kModuleTypeQIVO3G); },
                 [](CCommProtocol& p) { return p.WriteModuleInfo(CModuleType()); }, "L F 82"},
        LateCase{"BlockReadAfterAReleaseWrite", 0x96,
                 [](CCommProtocol& p) { return p.WriteReleaseVersion(1, 1); }, ReadBlock,
                 "L F 8C F 89 8A"}),
    [](const testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

// A command that does not flush behind an answer of the wrong length leaves
// the rest of it in the input; the next request flushes it, whatever its
// own rule.
struct LeftoverCase {
  const char* name;
  uint8_t command;
  std::function<CommError(CCommProtocol&)> run;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) {
  *os << c.name;
}

// The two cases are block and device writes that leave the input unflushed after a bad length.
class WrongLengthLeftovers : public ProtocolTest,
                             public testing::WithParamInterface<LeftoverCase> {};

TEST_P(WrongLengthLeftovers, NeverReachTheNextRequest) {
  const LeftoverCase& c = GetParam();
  // Two bytes more announced than a packet-size answer has: the payload
  // stays unread.
  device.SetFault(c.command, sim::Once(sim::WithLength(8)));
  EXPECT_EQ(c.run(protocol), kCommBadLength);
  // Confirms the starting point: had the failing command flushed already, the flush checked below
  // would prove nothing.
  ASSERT_FALSE(FlushedAfterLastWrite()) << "the answer is left in the input";
  // Clears the recorded events only, so that the trace starts with the next request; the bytes
  // left over stay queued.
  link.ClearEvents();
  EXPECT_EQ(Rename(protocol), kCommSuccess);
  EXPECT_EQ(Trace(link.Events()), "F 98");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WrongLengthLeftovers,
    testing::Values(LeftoverCase{"BlockWrite", 0x8B,
                                 [](CCommProtocol& p) { return WriteBlock(p, 4); }},
                    LeftoverCase{"DeviceDataWrite", 0x93,
                                 [](CCommProtocol& p) {
                                   const unsigned char data[4] = {1, 2, 3, 4};
                                   return p.WriteDeviceData(kInterfaceI2C, 0x50, 0, data, 4);
                                 }}),
    [](const testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.name); });

// The flush follows a failure only: once an exchange has worked, each
// command keeps its own rule.
TEST_F(ProtocolTest, AnExchangeThatWorkedAddsNoFlush) {
  device.SetFault(0x9E, sim::Once(sim::Late()));
  EXPECT_EQ(Peek(protocol), kCommShortRead);
  // Leaves the failed exchange out of the trace. The first rename then shows the flush that the
  // failure calls for, and the second shows that it is not repeated.
  link.ClearEvents();
  EXPECT_EQ(Rename(protocol), kCommSuccess);
  EXPECT_EQ(Rename(protocol), kCommSuccess);
  EXPECT_EQ(Trace(link.Events()), "F 98 98");
}

TEST_F(ProtocolTest, ApplicationImageProgressFollowsTheProvisionalTotal) {
  // 1000 bytes make 7 packets of 128 and one of 104, which gives 8 packets and 9 frames with the
  // end frame.
  device.state.maxPacket = 128;
  sim::Fault preparing;
  preparing.notDoneYet = 2;
  device.SetFault(0x86, preparing);
  std::istringstream image(std::string(1000, '\x42'));
  ASSERT_EQ(protocol.CNCAppFirmwareUpdate(image, 1000), kCommSuccess);
  // Until the packet count is known, the total is a provisional 200, and each not-done-yet answer
  // adds 2 to both sides. The weight of 4 is then rescaled to trunc(8 x 4 / 200) = 0, so the
  // packets count plainly from 1/8 to 8/8.
  std::vector<float> expected = {0.0f, 2.0f / 202.0f, 4.0f / 204.0f};
  for (int k = 1; k <= 8; ++k) {
    expected.push_back(float(k) / 8.0f);
  }
  EXPECT_EQ(progress.values, expected);
  ASSERT_EQ(device.Images().size(), 1u);
  EXPECT_EQ(device.Images()[0].bytes.size(), 1000u);
  EXPECT_EQ(device.Images()[0].bytes.back(), 0x42);
  const auto frames = DataFrames(link.Writes());
  ASSERT_EQ(frames.size(), 9u);
  EXPECT_EQ(frames[7].size(), 104u + 5u);
}

TEST_F(ProtocolTest, NotDoneYetWeightIsRescaledToThePacketCount) {
  // 200 bytes in packets of 4 give the 50 packets used in the rescaling below.
  device.state.maxPacket = 4;
  sim::Fault preparing;
  preparing.notDoneYet = 3;
  device.SetFault(0x87, preparing);
  std::istringstream image(std::string(200, '\x01'));
  ASSERT_EQ(protocol.FPGAFirmwareUpdate(kInterfaceI2C, 0, 0, image, 200), kCommSuccess);
  ASSERT_GE(progress.values.size(), 5u);
  EXPECT_EQ(progress.values[1], 2.0f / 202.0f);
  EXPECT_EQ(progress.values[2], 4.0f / 204.0f);
  EXPECT_EQ(progress.values[3], 6.0f / 206.0f);
  // trunc(50 x 6 / 200) = 1 carries over to the 50 packets.
  EXPECT_EQ(progress.values[4], 2.0f / 51.0f);
  // The carried weight is in both sides of the fraction, so the last packet still reaches 51 / 51.
  EXPECT_EQ(progress.values.back(), 1.0f);
}

TEST_F(ProtocolTest, ApplicationImageEndsShortOfOne) {
  device.state.maxPacket = 10;
  std::istringstream image(std::string(1000, '\x01'));
  ASSERT_EQ(protocol.CNCAppFirmwareUpdate(image, 1000), kCommSuccess);
  // All 100 packets are sent, but the total stands at 105, so the last value stays below one even
  // though the update succeeded.
  EXPECT_EQ(progress.values.back(), 100.0f / 105.0f);
}

// A total of zero must give 0 rather than a division by zero, whether the counter above it is 0 or
// 1.
TEST_F(ProtocolTest, ProgressWithoutAnyTotalIsZero) {
  EXPECT_EQ(protocol.ComputeProgress(), 0.0f);
  protocol.ResetProgress();
  protocol.SetPacketCount(10); // nothing to rescale against
  EXPECT_EQ(protocol.ComputeProgress(), 0.0f);
  protocol.ResetProgress();
  protocol.AdvanceRegularCount(); // a packet before any total: 1 / 0
  EXPECT_EQ(progress.last, 0.0f);
}

TEST_F(ProtocolTest, RescaledWeightSaturates) {
  protocol.ResetProgress();
  protocol.SetDoneCount(1);
  protocol.AdvanceNotDoneYetCount(); // weight 2
  // Rescaling gives 4294967295 x 2 / 1, about twice what 32 bits hold, so the weight must stop at
  // the largest value. Wrapping would give a small, wrong fraction.
  protocol.SetPacketCount(std::numeric_limits<uint32_t>::max());
  // Weight and total both at the largest counter: the fraction stays finite.
  const float fraction = protocol.ComputeProgress();
  EXPECT_FLOAT_EQ(fraction, 1.0f);
}

} // namespace
} // namespace enginetest
