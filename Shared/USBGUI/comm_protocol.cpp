#include "comm_protocol.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace {

// Response header: code, 16-bit total length (header included), status.
constexpr unsigned int kResponseHeaderSize = 4;
constexpr unsigned int kResponseCodeOffset = 0;
constexpr unsigned int kResponseLengthOffset = 1;
constexpr unsigned int kResponseStatusOffset = 3;
constexpr unsigned char kRefusedResponseCode = 0xFF;
constexpr unsigned char kStatusDone = 0x00;
constexpr unsigned char kStatusNotDoneYet = 0x02;

// Request frame: command, 16-bit total length (header included), fields.
constexpr unsigned int kRequestHeaderSize = 3;
constexpr unsigned int kRequestLengthOffset = 1;
// Sized for the longest fixed frame, the one built in LUTFirmwareUpdate: 3 header bytes, 3 single
// bytes and 3 four-byte values make 3 + 3 + 12 = 18. RequestFrame does no bounds check, so a
// longer frame needs this raised first.
constexpr unsigned int kMaxFixedFrame = 18;
constexpr unsigned int kMaxFrameLength = 0xFFFF;

// Data packet: 0x88, 16-bit total length, 16-bit data count, data.
constexpr unsigned int kPacketHeaderSize = 5;
constexpr unsigned int kPacketLengthOffset = 1;
constexpr unsigned int kPacketCountOffset = 3;

// Total lengths of the fixed answers: a bare header, one byte, two bytes.
constexpr unsigned short kBareReplyLength = kResponseHeaderSize;
// Besides being an exact length, this serves as an exclusive lower bound: a MoreThan check against
// 5 accepts 6 and up, which is the room a header plus a two-byte packet size takes.
constexpr unsigned short kByteReplyLength = kResponseHeaderSize + 1;
constexpr unsigned short kTwoByteReplyLength = kResponseHeaderSize + 2;

constexpr unsigned int kMaxPacketSizeBytes = 2;
constexpr unsigned int kDataCountBytes = 2;
constexpr unsigned int kVersionBytes = 2;
constexpr unsigned int kModuleInfoBytes = 5;

// A not-done-yet answer's payload is discarded through this much scratch at a
// time, so a length field that wraps below the header cannot overrun it.
constexpr unsigned int kDrainChunk = 256;

// Before the converter announces its packet size, progress runs against this
// provisional total; the application firmware's total gets a 1/20 margin.
constexpr unsigned int kProvisionalPacketTotal = 200;
constexpr unsigned int kApplicationMarginDivisor = 20;

constexpr unsigned int kModuleNameWidth = 8;
constexpr unsigned int kBoardAssemblyWidth = 9;
constexpr unsigned int kSerialIDWidth = 8;
// Sizes the stack buffer in ReadIdentity, so it has to stay at least as large as every width
// passed there.
constexpr unsigned int kWidestIdentity = kBoardAssemblyWidth;
constexpr unsigned char kUnsetModuleType = 0xFF;

// Builds a request frame in local storage, keeping its length field current.
class RequestFrame {
public:
  // The header is complete from the start: length begins at 3, so a command without fields can be
  // sent as soon as it is constructed.
  explicit RequestFrame(CmdByteCode command) {
    _bytes[0] = command;
    UpdateLength();
  }
  // Keeps the low 8 bits of the value, so callers can pass enumerators without casting them down
  // to a byte. Returning the frame lets fields be chained, and the order of the chain is their
  // order on the wire.
  RequestFrame& Byte(unsigned int value) {
    _bytes[_length++] = static_cast<unsigned char>(value & 0xFFu);
    return UpdateLength();
  }
  RequestFrame& Word(unsigned short value) {
    CCommProtocol::Put16Bit(&_bytes[_length], value);
    _length += 2;
    return UpdateLength();
  }
  RequestFrame& Long(unsigned int value) {
    CCommProtocol::Put32Bit(&_bytes[_length], value);
    _length += 4;
    return UpdateLength();
  }
  // Writes a fixed-width text field. The zero fill comes first so that shorter text is padded;
  // longer text is cut at the width. With a width of 8, "ABC" becomes three letters and five
  // zeros, while ten letters lose the last two. Text that fills the width carries no terminator.
  RequestFrame& Field(const std::string& text, unsigned int width) {
    std::fill_n(&_bytes[_length], width, 0);
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), width), &_bytes[_length]);
    _length += width;
    return UpdateLength();
  }
  const unsigned char* Bytes() const { return _bytes.data(); }
  unsigned int Length() const { return _length; }

private:
  // Rewritten after each added field, so the length on the wire matches the bytes held. After one
  // Word the frame is 3 + 2 = 5 bytes and the field reads 0x00 0x05.
  RequestFrame& UpdateLength() {
    CCommProtocol::Put16Bit(&_bytes[kRequestLengthOffset], static_cast<unsigned short>(_length));
    return *this;
  }

  std::array<unsigned char, kMaxFixedFrame> _bytes{};
  unsigned int _length = kRequestHeaderSize;
};

// A frame whose caller data follows the fixed fields.
CommError AppendData(const RequestFrame& fields, const unsigned char* data, std::size_t count,
                     std::vector<unsigned char>& frame) {
  const std::size_t length = fields.Length() + count;
  if (length > kMaxFrameLength) {
    return kCommRequestTooLarge;
  }
  try {
    frame.assign(fields.Bytes(), fields.Bytes() + fields.Length());
    frame.insert(frame.end(), data, data + count);
  } catch (const std::bad_alloc&) {
    return kCommNoBuffer;
  }
  // The copied length field still describes the fixed part alone, so it is replaced by the full
  // length. With 9 fixed bytes and 100 data bytes it changes from 9 to 109.
  CCommProtocol::Put16Bit(&frame[kRequestLengthOffset], static_cast<unsigned short>(length));
  return kCommSuccess;
}

// Converting a float outside the range of uint32_t is undefined behaviour, so both ends are
// handled before the cast. The negated comparison also sends NaN to zero.
uint32_t SaturateToCounter(float value) {
  if (!(value > 0.0f)) {
    return 0;
  }
  // The bound is 2 to the 32nd, written out because the largest uint32_t has no exact float form
  // and would round up to this same value.
  if (value >= 4294967296.0f) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

// Shared by SendPackets and RunImageUpdate so that the packet total used for progress matches the
// packets really sent. The cap also matters for framing: a packet's 16-bit length counts 5 header
// bytes, so a payload above 65530 would wrap it.
unsigned int EffectivePacketSize(unsigned short maxPacket) {
  return std::min<unsigned int>(maxPacket, CCommProtocol::kMaxPacketPayload);
}

// Handles a field with no terminator: if no zero is found, find returns the end of the field and
// the whole width becomes the string. Reading never goes past the width.
std::string TextUpToZero(const unsigned char* field, unsigned int width) {
  const unsigned char* end = std::find(field, field + width, 0);
  return std::string(field, end);
}

} // namespace

// A range test, so it relies on the legal enumerators being contiguous from kInterfaceI2C to
// kInterfaceJTAG. A new interface outside that span would be rejected here.
bool IsLegalInterface(InterfaceDefinition interface) {
  return interface >= kInterfaceI2C && interface <= kInterfaceJTAG;
}

// Stores the addresses of both objects without owning them, so they must outlive this instance.
CCommProtocol::CCommProtocol(CSerialIF& serial, CProgressIF& progress)
    : _serialIF(&serial), _progressIF(&progress) {}

// Big-endian, high byte first: 300 is stored as 0x01 0x2C, and Get16Bit turns it back as 1 * 256 +
// 44. The caller must provide two writable bytes.
void CCommProtocol::Put16Bit(unsigned char* at, unsigned short value) {
  at[0] = static_cast<unsigned char>(value >> 8);
  at[1] = static_cast<unsigned char>(value);
}

void CCommProtocol::Put32Bit(unsigned char* at, unsigned int value) {
  at[0] = static_cast<unsigned char>(value >> 24);
  at[1] = static_cast<unsigned char>(value >> 16);
  at[2] = static_cast<unsigned char>(value >> 8);
  at[3] = static_cast<unsigned char>(value);
}

unsigned short CCommProtocol::Get16Bit(const unsigned char* at) {
  return static_cast<unsigned short>(at[0] * 256 + at[1]);
}

// Maps a final status byte to an error code. The "not done yet" value 0x02 has no case because
// ReadResponse deals with it before calling here; passed in directly, it would come out as
// kCommUnknownStatus.
CommError CCommProtocol::TranslateResponseCode(unsigned char status) {
  switch (status) {
  case 0x00:
    return kCommSuccess;
  case 0xFF:
    return kCommRefused;
  case 0xFE:
    return kCommShortRead;
  case 0xFD:
    return kCommBadLength;
  case 0xFC:
    return kCommStatusFC;
  case 0xFB:
    return kCommStatusFB;
  case 0xFA:
    return kCommStatusFA;
  case 0xF9:
    return kCommStatusF9;
  case 0xF8:
    return kCommStatusF8;
  default:
    return kCommUnknownStatus;
  }
}

// Reads headers until one is final. On success the 4 header bytes are in the caller's buffer and
// any payload is still unread in the serial input, so the caller must fetch it with ReadPayload
// before expecting another header. The refusal code is tested before the expected code, since
// otherwise a refusal would be reported as kCommWrongResponse.
CommError CCommProtocol::ReadResponse(unsigned char* header, CmdResponseByteCode expected) const {
  // The clock is read only once the converter is busy: most answers are final.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  for (;;) {
    if (_serialIF->StreamIn(header, kResponseHeaderSize) != int(kResponseHeaderSize)) {
      FailFlush();
      return kCommShortRead;
    }
    // A refusal carries 0xFF in place of the code, whatever was asked.
    if (header[kResponseCodeOffset] == kRefusedResponseCode) {
      FailFlush();
      return kCommRefused;
    }
    if (header[kResponseCodeOffset] != expected) {
      FailFlush();
      return kCommWrongResponse;
    }
    const unsigned char status = header[kResponseStatusOffset];
    if (status == kStatusDone) {
      return kCommSuccess;
    }
    if (status != kStatusNotDoneYet) {
      FailFlush();
      return TranslateResponseCode(status);
    }
    // A bare busy header has length 4 and leaves nothing to drain; length 6 leaves 2 bytes. These
    // must be consumed, or the next loop pass would take payload bytes for a header. A length of 3
    // wraps to 65535, and draining then ends at the first short read.
    DrainNotDoneYet(static_cast<unsigned short>(Get16Bit(header + kResponseLengthOffset) -
                                                kResponseHeaderSize));
    AdvanceNotDoneYetCount();
    const auto now = std::chrono::steady_clock::now();
    // The first busy answer starts the clock and cannot time out itself. Later busy answers do not
    // extend the deadline, so the limit covers the whole wait for one response. It is checked
    // between answers, which means a final answer that arrives late is still accepted.
    if (!deadline) {
      deadline = now + _busyWaitLimit;
    } else if (now >= *deadline) {
      FailFlush();
      return kCommShortRead;
    }
  }
}

// Reports no error of its own. After a short read ReadResponse carries on, and a link that has
// gone silent shows up there as kCommShortRead on the next header.
void CCommProtocol::DrainNotDoneYet(unsigned short length) const {
  unsigned char scratch[kDrainChunk];
  unsigned int remaining = length;
  while (remaining > 0) {
    const unsigned int chunk = std::min(remaining, kDrainChunk);
    // The count is not checked: what does not arrive is not waited for again.
    if (_serialIF->StreamIn(scratch, chunk) != int(chunk)) {
      return;
    }
    remaining -= chunk;
  }
}

void CCommProtocol::DiscardUntilQuiet() const {
  unsigned char scratch[kDrainChunk];
  const auto deadline = std::chrono::steady_clock::now() + _busyWaitLimit;
  // A link may hand over what it has without waiting for more, so only a
  // read that found nothing tells that the line is quiet.
  while (_serialIF->StreamIn(scratch, kDrainChunk) > 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      break;
    }
  }
}

template <typename FillPacket>
CommError CCommProtocol::SendPackets(unsigned int count, unsigned short maxPacket,
                                     FillPacket fill) {
  FlushBeforeRequest();
  if (maxPacket == 0 && count > 0) {
    return kCommZeroPacketSize;
  }
  const unsigned int packetSize = EffectivePacketSize(maxPacket);
  std::vector<unsigned char> packet;
  try {
    packet.resize(packetSize + kPacketHeaderSize);
  } catch (const std::bad_alloc&) {
    return kCommNoBuffer;
  }
  // Driven by the bytes that remain, so no packet count can wrap.
  unsigned int remaining = count;
  while (remaining > 0) {
    if (_abortOperation) {
      // The abort's own answer changes nothing: the transfer has failed.
      SendAbort();
      _abortOperation = false;
      return kCommAborted;
    }
    const unsigned int n = std::min(packetSize, remaining);
    packet[0] = kCmdDataPacket;
    Put16Bit(&packet[kPacketLengthOffset], static_cast<unsigned short>(n + kPacketHeaderSize));
    Put16Bit(&packet[kPacketCountOffset], static_cast<unsigned short>(n));
    if (const CommError filled = fill(&packet[kPacketHeaderSize], count - remaining, n)) {
      return filled;
    }
    SendRequest(false, packet.data(), n + kPacketHeaderSize);
    unsigned char header[kResponseHeaderSize];
    if (const CommError acked = ReadResponse(header, ResponseCodeOf(kCmdDataPacket))) {
      FailFlush();
      return acked;
    }
    remaining -= n;
    AdvanceRegularCount();
  }
  return TransferComplete();
}

// The buffer must hold at least count bytes. It is addressed by offset, so it is not modified and
// the caller's pointer stays where it was.
CommError CCommProtocol::SendData(const unsigned char* data, unsigned int count,
                                  unsigned short maxPacket) {
  return SendPackets(count, maxPacket,
                     [data](unsigned char* into, unsigned int offset, unsigned int n) {
                       std::copy_n(data + offset, n, into);
                       return kCommSuccess;
                     });
}

// Reads forward from the stream's current position and ignores the offset, so the stream must
// already stand at the first byte to send. Reaching the end of the stream inside a packet sets its
// fail bit and gives kCommStreamFailed.
CommError CCommProtocol::SendData(std::istream& stream, unsigned int count,
                                  unsigned short maxPacket) {
  return SendPackets(count, maxPacket,
                     [&stream](unsigned char* into, unsigned int, unsigned int n) {
                       stream.read(reinterpret_cast<char*>(into), n);
                       if (stream.fail()) {
                         return kCommStreamFailed;
                       }
                       if (stream.gcount() < std::streamsize(n)) {
                         return kCommStreamShort;
                       }
                       return kCommSuccess;
                     });
}

CommError CCommProtocol::RequestData(unsigned char* data, unsigned int count,
                                     unsigned short maxPacket) const {
  FlushBeforeRequest();
  if (maxPacket == 0 && count > 0) {
    return kCommZeroPacketSize;
  }
  unsigned int remaining = count;
  auto lastData = std::chrono::steady_clock::now();
  while (remaining > 0) {
    const auto asked = static_cast<unsigned short>(std::min<unsigned int>(maxPacket, remaining));
    RequestFrame request(kCmdDataRequest);
    request.Word(asked);
    SendRequest(false, request.Bytes(), request.Length());
    unsigned char header[kResponseHeaderSize];
    if (const CommError result = ReadResponse(header, ResponseCodeOf(kCmdDataRequest))) {
      FailFlush();
      return result;
    }
    unsigned char countBytes[kDataCountBytes];
    if (const CommError result = ReadPayload(countBytes, kDataCountBytes)) {
      return result;
    }
    const unsigned short received = Get16Bit(countBytes);
    if (received > remaining) {
      FailFlush();
      return kCommOverAnnounced;
    }
    if (const CommError result = ReadPayload(data + (count - remaining), received)) {
      return result;
    }
    const auto now = std::chrono::steady_clock::now();
    if (received > 0) {
      lastData = now;
    } else if (now - lastData >= _busyWaitLimit) {
      FailFlush();
      return kCommShortRead;
    }
    remaining -= received;
  }
  return TransferComplete();
}

// Closes a transfer in either direction, including one of zero bytes. Its result becomes the
// result of the transfer, so an error here fails it even though all data packets went through.
CommError CCommProtocol::TransferComplete() const {
  const RequestFrame request(kCmdTransferComplete);
  unsigned char header[kResponseHeaderSize];
  return Transact(false, request.Bytes(), request.Length(), header);
}

// Flushes first so that input left over from the interrupted transfer is not taken for the abort's
// answer. It waits in ReadResponse like other requests, so a busy converter can delay the return.
CommError CCommProtocol::SendAbort() {
  const RequestFrame request(kCmdSendAbort);
  unsigned char header[kResponseHeaderSize];
  return Transact(true, request.Bytes(), request.Length(), header);
}

void CCommProtocol::ResetProgress() {
  _notDoneYetCount = 0;
  _regularCount = 0;
  _doneCount = 0;
  _progressIF->SetProgress(0.0f);
}

void CCommProtocol::SetDoneCount(unsigned int count) {
  _doneCount = count;
}

// Replaces the provisional total once the packet size is known. The fraction stays level while no
// regular packet has been counted, so this belongs before the first packet.
void CCommProtocol::SetPacketCount(unsigned int count) {
  // Rescales the not-done-yet weight to the new total so the reported fraction
  // does not jump.
  float weight = 0.0f;
  if (_doneCount != 0) {
    // Float arithmetic avoids overflow in the product. With a provisional total of 200, 10 busy
    // counts and 1000 real packets, the weight becomes 50: the fraction was 10/210 and is now
    // 50/1050, the same value.
    weight = float(count) * float(_notDoneYetCount) / float(_doneCount);
  }
  _notDoneYetCount = SaturateToCounter(weight);
  _doneCount = count;
}

// Busy counts are added to both sides of the fraction, so they move it forward by shrinking steps.
// With a total of 200 and no packets sent, busy answers give 2/202, then 4/204. A zero total, as
// right after ResetProgress, reports 0 instead of dividing.
float CCommProtocol::ComputeProgress() const {
  const uint32_t done = _regularCount + _notDoneYetCount;
  const uint32_t total = _doneCount + _notDoneYetCount;
  if (total == 0) {
    return 0.0f;
  }
  return float(done) / float(total);
}

void CCommProtocol::AdvanceRegularCount() const {
  _regularCount += 1;
  _progressIF->SetProgress(ComputeProgress());
}

void CCommProtocol::AdvanceNotDoneYetCount() const {
  _notDoneYetCount += 2;
  _progressIF->SetProgress(ComputeProgress());
}

CommError CCommProtocol::Transact(bool flushFirst, const unsigned char* frame, unsigned int length,
                                  unsigned char* header) const {
  SendRequest(flushFirst, frame, length);
  return ReadResponse(header, ResponseCodeOf(static_cast<CmdByteCode>(frame[0])));
}

void CCommProtocol::SendRequest(bool flushFirst, const unsigned char* frame,
                                unsigned int length) const {
  // After a failed exchange the command's own rule is not enough: an answer
  // that came after the read gave up, or the rest of a bad one, would be read
  // as the answer to this request.
  if (flushFirst || _exchangeFailed) {
    FlushBeforeRequest();
  }
  _serialIF->StreamOut(frame, length);
}

void CCommProtocol::FlushBeforeRequest() const {
  _serialIF->FlushInput();
  _exchangeFailed = false;
}

void CCommProtocol::FailFlush() const {
  // What the converter sends after this flush is still the failed
  // exchange's, so the next request flushes again.
  _serialIF->FlushInput();
  _exchangeFailed = true;
}

CommError CCommProtocol::CheckLength(const unsigned char* header, LengthCheck check) const {
  const unsigned short length = Get16Bit(header + kResponseLengthOffset);
  const bool fits =
      check.rule == LengthRule::Exactly ? length == check.length : length > check.length;
  if (fits) {
    return kCommSuccess;
  }
  if (check.flushOnMismatch) {
    FailFlush();
  } else {
    // The answer stays in the input for now; the next request flushes it.
    _exchangeFailed = true;
  }
  return kCommBadLength;
}

// The early return lets replies without payload pass a null pointer with a count of zero, as
// WriteIdentity does by way of ReadFixedReply.
CommError CCommProtocol::ReadPayload(unsigned char* into, unsigned int count) const {
  if (count == 0) {
    return kCommSuccess;
  }
  if (_serialIF->StreamIn(into, count) != int(count)) {
    FailFlush();
    return kCommShortRead;
  }
  return kCommSuccess;
}

// For replies whose size is known in advance. The caller must keep responseLength equal to 4 plus
// payloadLength, since the two are not checked against each other. The length is verified before
// the payload is read, so an unexpected size fails at once and does not wait for bytes that may
// not come.
CommError CCommProtocol::ReadFixedReply(bool flushFirst, const unsigned char* frame,
                                        unsigned int frameLength, unsigned short responseLength,
                                        unsigned char* payload, unsigned int payloadLength) const {
  unsigned char header[kResponseHeaderSize];
  if (const CommError result = Transact(flushFirst, frame, frameLength, header)) {
    return result;
  }
  if (const CommError result =
          CheckLength(header, {LengthRule::Exactly, responseLength, /*flushOnMismatch=*/true})) {
    return result;
  }
  return ReadPayload(payload, payloadLength);
}

// Opens a bulk transfer and returns the packet size the converter announces. Success guarantees a
// nonzero size, which RunImageUpdate relies on when dividing by it. Under the MoreThan rule a
// reply may carry bytes beyond the two read here; both transfer loops call FlushInput before their
// first packet.
CommError CCommProtocol::StartDataPhase(bool flushFirst, const unsigned char* frame,
                                        unsigned int length, LengthCheck check,
                                        unsigned short& maxPacket) const {
  unsigned char header[kResponseHeaderSize];
  if (const CommError result = Transact(flushFirst, frame, length, header)) {
    return result;
  }
  if (const CommError result = CheckLength(header, check)) {
    return result;
  }
  unsigned char size[kMaxPacketSizeBytes];
  if (const CommError result = ReadPayload(size, kMaxPacketSizeBytes)) {
    return result;
  }
  maxPacket = Get16Bit(size);
  if (maxPacket == 0) {
    FailFlush();
    return kCommZeroPacketSize;
  }
  return kCommSuccess;
}

// The provisional total is set before the request goes out, because the converter may answer busy
// many times before announcing its packet size, and those answers already report progress.
CommError CCommProtocol::RunImageUpdate(bool flushFirst, const unsigned char* frame,
                                        unsigned int length, std::istream& image, unsigned int size,
                                        bool withMargin) {
  ResetProgress();
  SetDoneCount(kProvisionalPacketTotal);
  unsigned short maxPacket = 0;
  if (const CommError result = StartDataPhase(
          flushFirst, frame, length,
          {LengthRule::MoreThan, kByteReplyLength, /*flushOnMismatch=*/true}, maxPacket)) {
    return result;
  }
  const uint64_t packetSize = EffectivePacketSize(maxPacket);
  // Rounds up so a partial last packet counts: 1000 bytes at 256 per packet gives (1000 + 255) /
  // 256 = 4. The 64-bit type keeps the addition from wrapping for sizes near the top of the 32-bit
  // range.
  uint64_t packets = (uint64_t(size) + packetSize - 1) / packetSize;
  if (withMargin) {
    // 100 packets become a total of 105, so progress stands near 95% when the last data packet is
    // acknowledged, leaving room for the busy answers to TransferComplete. Below 20 packets the
    // integer division adds nothing.
    packets += packets / kApplicationMarginDivisor;
  }
  SetPacketCount(
      static_cast<unsigned int>(std::min<uint64_t>(packets, std::numeric_limits<uint32_t>::max())));
  return SendData(image, size, maxPacket);
}

// The reply must be exactly 4 + width bytes, and width must not exceed kWidestIdentity, the size
// of the local buffer. The output string is assigned after the whole exchange has succeeded, so a
// failure leaves the caller's old value.
CommError CCommProtocol::ReadIdentity(CmdByteCode command, unsigned int width,
                                      std::string& out) const {
  const RequestFrame request(command);
  unsigned char field[kWidestIdentity];
  if (const CommError result =
          ReadFixedReply(true, request.Bytes(), request.Length(),
                         static_cast<unsigned short>(kResponseHeaderSize + width), field, width)) {
    return result;
  }
  out = TextUpToZero(field, width);
  return kCommSuccess;
}

CommError CCommProtocol::WriteIdentity(CmdByteCode command, unsigned int width,
                                       const std::string& text) {
  RequestFrame request(command);
  request.Field(text, width);
  return ReadFixedReply(false, request.Bytes(), request.Length(), kBareReplyLength, nullptr, 0);
}

CommError CCommProtocol::ReadProtocolVersion(unsigned char& version) const {
  const RequestFrame request(kCmdReadProtocolVersion);
  unsigned char payload[1];
  if (const CommError result = ReadFixedReply(true, request.Bytes(), request.Length(),
                                              kByteReplyLength, payload, sizeof payload)) {
    return result;
  }
  version = payload[0];
  return kCommSuccess;
}

// The answer must be exactly 9 bytes long, 4 of header and 5 of payload. Parsing is left to the
// module type object, which is not touched if the exchange fails.
CommError CCommProtocol::ReadModuleInfo(CModuleType& moduleType) {
  const RequestFrame request(kCmdReadModuleInfo);
  unsigned char payload[kModuleInfoBytes];
  if (const CommError result =
          ReadFixedReply(false, request.Bytes(), request.Length(),
                         kResponseHeaderSize + kModuleInfoBytes, payload, sizeof payload)) {
    return result;
  }
  moduleType.StreamIn(payload, sizeof payload);
  return kCommSuccess;
}

// The description has a variable size, so the frame goes through AppendData rather than
// RequestFrame's fixed storage. A description that cannot be produced is reported as
// kCommRequestTooLarge, the same code as one too long for the 16-bit length, and nothing is sent
// in either case.
CommError CCommProtocol::WriteModuleInfo(const CModuleType& moduleType) {
  std::string description;
  if (!moduleType.StreamOut(description)) {
    return kCommRequestTooLarge;
  }
  std::vector<unsigned char> frame;
  if (const CommError result = AppendData(
          RequestFrame(kCmdWriteModuleInfo),
          reinterpret_cast<const unsigned char*>(description.data()), description.size(), frame)) {
    return result;
  }
  unsigned char header[kResponseHeaderSize];
  return Transact(false, frame.data(), static_cast<unsigned int>(frame.size()), header);
}

CommError CCommProtocol::ReadModuleTypeID(ModuleTypeID& type) {
  const RequestFrame request(kCmdReadModuleTypeID);
  unsigned char payload[1];
  if (const CommError result = ReadFixedReply(true, request.Bytes(), request.Length(),
                                              kByteReplyLength, payload, sizeof payload)) {
    return result;
  }
  // The byte 0xFF is turned into kModuleTypeUnknown; any other value is cast as it is, so callers
  // may receive a number that matches no enumerator.
  type =
      payload[0] == kUnsetModuleType ? kModuleTypeUnknown : static_cast<ModuleTypeID>(payload[0]);
  return kCommSuccess;
}

CommError CCommProtocol::ReadFPGAFirmwareRevision(InterfaceDefinition interface,
                                                  unsigned char device, unsigned short address,
                                                  unsigned char& major, unsigned char& minor) {
  RequestFrame request(kCmdReadFPGAFirmwareRevision);
  request.Byte(static_cast<unsigned int>(interface)).Byte(device).Word(address);
  return ReadVersionReply(request.Bytes(), request.Length(), major, minor);
}

// The 16-bit size limits the image to 65535 bytes. That same size goes into the request and drives
// the transfer, so the stream must supply at least that many bytes.
CommError CCommProtocol::SafeBootFirmwareUpdate(std::istream& image, unsigned short size) {
  RequestFrame request(kCmdSafeBootFirmwareUpdate);
  request.Word(size);
  return RunImageUpdate(false, request.Bytes(), request.Length(), image, size, false);
}

CommError CCommProtocol::CNCAppFirmwareUpdate(std::istream& image, unsigned short size) {
  RequestFrame request(kCmdCNCAppFirmwareUpdate);
  request.Word(size);
  return RunImageUpdate(false, request.Bytes(), request.Length(), image, size, true);
}

CommError CCommProtocol::FPGAFirmwareUpdate(InterfaceDefinition interface, unsigned char device,
                                            unsigned int start, std::istream& image,
                                            unsigned int size) {
  RequestFrame request(kCmdFPGAFirmwareUpdate);
  request.Byte(static_cast<unsigned int>(interface)).Byte(device).Long(start).Long(size);
  return RunImageUpdate(true, request.Bytes(), request.Length(), image, size, false);
}

CommError CCommProtocol::WriteConfigData(unsigned char fpga, unsigned char block,
                                         const unsigned char* data, unsigned short count) {
  RequestFrame request(kCmdWriteConfigData);
  request.Byte(fpga).Byte(block).Word(count);
  unsigned short maxPacket = 0;
  _blockDataSent = false;
  if (const CommError result = StartDataPhase(
          true, request.Bytes(), request.Length(),
          {LengthRule::Exactly, kTwoByteReplyLength, /*flushOnMismatch=*/false}, maxPacket)) {
    return result;
  }
  // From here on the converter takes bytes: a failure may come after it
  // stored them.
  _blockDataSent = true;
  return SendData(data, count, maxPacket);
}

CommError CCommProtocol::ReadConfigData(unsigned char fpga, unsigned char block,
                                        unsigned char* data, unsigned short count) {
  RequestFrame request(kCmdReadConfigData);
  request.Byte(fpga).Byte(block).Word(count);
  unsigned short maxPacket = 0;
  if (const CommError result = StartDataPhase(
          false, request.Bytes(), request.Length(),
          {LengthRule::MoreThan, kByteReplyLength, /*flushOnMismatch=*/true}, maxPacket)) {
    return result;
  }
  return RequestData(data, count, maxPacket);
}

// Everything travels in one frame with no data phase. The fixed part is 3 + 1 + 1 + 2 + 2 = 9
// bytes, so up to 65526 data bytes fit; a larger count returns kCommRequestTooLarge before
// anything is sent.
CommError CCommProtocol::WriteConfigParameter(unsigned char fpga, unsigned char block,
                                              unsigned short offset, const unsigned char* data,
                                              unsigned short count) {
  RequestFrame fields(kCmdWriteConfigParameter);
  fields.Byte(fpga).Byte(block).Word(offset).Word(count);
  std::vector<unsigned char> frame;
  if (const CommError result = AppendData(fields, data, count, frame)) {
    return result;
  }
  unsigned char header[kResponseHeaderSize];
  return Transact(false, frame.data(), static_cast<unsigned int>(frame.size()), header);
}

CommError CCommProtocol::ReadConfigParameter(unsigned char fpga, unsigned char block,
                                             unsigned short offset, unsigned char* data,
                                             unsigned short count) const {
  RequestFrame request(kCmdReadConfigParameter);
  request.Byte(fpga).Byte(block).Word(offset).Word(count);
  unsigned char header[kResponseHeaderSize];
  if (const CommError result = Transact(false, request.Bytes(), request.Length(), header)) {
    return result;
  }
  unsigned char countBytes[kDataCountBytes];
  if (const CommError result = ReadPayload(countBytes, kDataCountBytes)) {
    return result;
  }
  const unsigned short announced = Get16Bit(countBytes);
  // The buffer holds count bytes, so a larger announcement is refused before any data is read. A
  // smaller one is accepted and fills just the front of the buffer, leaving the rest as it was.
  if (announced > count) {
    FailFlush();
    return kCommCountMismatch;
  }
  return ReadPayload(data, announced);
}

CommError CCommProtocol::WriteConfigSubblock(unsigned char, unsigned char, unsigned short,
                                             const unsigned char*, unsigned short) {
  return kCommNotImplemented;
}

CommError CCommProtocol::ReadConfigSubblock(unsigned char, unsigned char, unsigned short,
                                            unsigned char*, unsigned short) {
  return kCommNotImplemented;
}

// The header's code and status decide the result; its length field is not compared with anything.
CommError CCommProtocol::RefreshFPGA(unsigned char fpga, unsigned char block) {
  RequestFrame request(kCmdRefreshFPGA);
  request.Byte(fpga).Byte(block);
  unsigned char header[kResponseHeaderSize];
  return Transact(true, request.Bytes(), request.Length(), header);
}

CommError CCommProtocol::WriteDeviceData(InterfaceDefinition interface, unsigned char device,
                                         unsigned int address, std::istream& data,
                                         unsigned int count) {
  ResetProgress();
  RequestFrame request(kCmdWriteDeviceData);
  request.Byte(static_cast<unsigned int>(interface)).Byte(device).Long(address).Long(count);
  unsigned short maxPacket = 0;
  if (const CommError result = StartDataPhase(
          true, request.Bytes(), request.Length(),
          {LengthRule::Exactly, kTwoByteReplyLength, /*flushOnMismatch=*/true}, maxPacket)) {
    return result;
  }
  return SendData(data, count, maxPacket);
}

CommError CCommProtocol::WriteDeviceData(InterfaceDefinition interface, unsigned char device,
                                         unsigned int address, const unsigned char* data,
                                         unsigned int count) {
  unsigned short maxPacket = 0;
  if (const CommError result = StartDeviceData(kCmdWriteDeviceData, interface, device, address,
                                               count, /*flushOnBadLength=*/false, maxPacket)) {
    return result;
  }
  return SendData(data, count, maxPacket);
}

CommError CCommProtocol::ReadDeviceData(InterfaceDefinition interface, unsigned char device,
                                        unsigned int address, unsigned char* data,
                                        unsigned int count) const {
  unsigned short maxPacket = 0;
  if (const CommError result = StartDeviceData(kCmdReadDeviceData, interface, device, address,
                                               count, /*flushOnBadLength=*/true, maxPacket)) {
    return result;
  }
  return RequestData(data, count, maxPacket);
}

CommError CCommProtocol::StartDeviceData(CmdByteCode command, InterfaceDefinition interface,
                                         unsigned char device, unsigned int address,
                                         unsigned int count, bool flushOnBadLength,
                                         unsigned short& maxPacket) const {
  FlushBeforeRequest();
  if (!IsLegalInterface(interface)) {
    return kCommIllegalInterface;
  }
  RequestFrame request(command);
  request.Byte(static_cast<unsigned int>(interface)).Byte(device).Long(address).Long(count);
  return StartDataPhase(false, request.Bytes(), request.Length(),
                        {LengthRule::Exactly, kTwoByteReplyLength, flushOnBadLength}, maxPacket);
}

// Both outputs are assigned together after a complete reply, so a failure cannot leave a new major
// number beside an old minor one.
CommError CCommProtocol::ReadVersionReply(const unsigned char* frame, unsigned int length,
                                          unsigned char& major, unsigned char& minor) const {
  unsigned char version[kVersionBytes];
  if (const CommError result =
          ReadFixedReply(true, frame, length, kTwoByteReplyLength, version, sizeof version)) {
    return result;
  }
  major = version[0];
  minor = version[1];
  return kCommSuccess;
}

CommError CCommProtocol::ReadReleaseVersion(unsigned char& major, unsigned char& minor) const {
  const RequestFrame request(kCmdReadReleaseVersion);
  return ReadVersionReply(request.Bytes(), request.Length(), major, minor);
}

// The acknowledgement must be a bare header: a total length other than 4 gives kCommBadLength even
// when the status reports success.
CommError CCommProtocol::WriteReleaseVersion(unsigned char major, unsigned char minor) {
  RequestFrame request(kCmdWriteReleaseVersion);
  request.Byte(major).Byte(minor);
  return ReadFixedReply(true, request.Bytes(), request.Length(), kBareReplyLength, nullptr, 0);
}

CommError CCommProtocol::ReadModuleName(std::string& name) const {
  return ReadIdentity(kCmdReadModuleName, kModuleNameWidth, name);
}

CommError CCommProtocol::WriteModuleName(std::string name) {
  return WriteIdentity(kCmdWriteModuleName, kModuleNameWidth, name);
}

CommError CCommProtocol::ReadBoardAssemblyID(std::string& id) const {
  return ReadIdentity(kCmdReadBoardAssemblyID, kBoardAssemblyWidth, id);
}

CommError CCommProtocol::WriteBoardAssemblyID(std::string id) {
  return WriteIdentity(kCmdWriteBoardAssemblyID, kBoardAssemblyWidth, id);
}

CommError CCommProtocol::ReadSerialID(std::string& serial) const {
  return ReadIdentity(kCmdReadSerialID, kSerialIDWidth, serial);
}

CommError CCommProtocol::WriteSerialID(std::string serial) {
  return WriteIdentity(kCmdWriteSerialID, kSerialIDWidth, serial);
}

CommError CCommProtocol::WriteDeviceDataImmediate(InterfaceDefinition interface,
                                                  unsigned char device, unsigned int address,
                                                  const unsigned char* data, unsigned char count) {
  FlushBeforeRequest();
  if (!IsLegalInterface(interface)) {
    return kCommIllegalInterface;
  }
  RequestFrame fields(kCmdWriteDeviceDataImmediate);
  fields.Byte(static_cast<unsigned int>(interface)).Byte(device).Long(address).Byte(count);
  std::vector<unsigned char> frame;
  if (const CommError result = AppendData(fields, data, count, frame)) {
    return result;
  }
  unsigned char header[kResponseHeaderSize];
  return Transact(false, frame.data(), static_cast<unsigned int>(frame.size()), header);
}

CommError CCommProtocol::ReadDeviceDataImmediate(InterfaceDefinition interface,
                                                 unsigned char device, unsigned int address,
                                                 unsigned char* data, unsigned char count) const {
  FlushBeforeRequest();
  if (!IsLegalInterface(interface)) {
    return kCommIllegalInterface;
  }
  RequestFrame request(kCmdReadDeviceDataImmediate);
  request.Byte(static_cast<unsigned int>(interface)).Byte(device).Long(address).Byte(count);
  unsigned char header[kResponseHeaderSize];
  if (const CommError result = Transact(false, request.Bytes(), request.Length(), header)) {
    return result;
  }
  unsigned char echo[1];
  if (const CommError result = ReadPayload(echo, sizeof echo)) {
    return result;
  }
  if (echo[0] != count) {
    FailFlush();
    return kCommCountMismatch;
  }
  return ReadPayload(data, count);
}

// The type is sent as one byte, so an enumerator above 255 would lose its upper bits.
CommError CCommProtocol::WriteModuleTypeID(ModuleTypeID type) {
  RequestFrame request(kCmdWriteModuleTypeID);
  request.Byte(static_cast<unsigned int>(type));
  return ReadFixedReply(true, request.Bytes(), request.Length(), kBareReplyLength, nullptr, 0);
}

CommError CCommProtocol::ResetModule() {
  const RequestFrame request(kCmdResetModule);
  unsigned char header[kResponseHeaderSize];
  return Transact(true, request.Bytes(), request.Length(), header);
}

CommError CCommProtocol::LUTFirmwareUpdate(InterfaceDefinition interface, unsigned char fpgaDevice,
                                           unsigned char tableDevice, unsigned int registerAddress,
                                           unsigned int tableStart, std::istream& image,
                                           unsigned int size) {
  // The frame carries the table's start first and its register last, the
  // other way round from the arguments.
  RequestFrame request(kCmdLUTFirmwareUpdate);
  request.Byte(static_cast<unsigned int>(interface))
      .Byte(fpgaDevice)
      .Byte(tableDevice)
      .Long(tableStart)
      .Long(size)
      .Long(registerAddress);
  return RunImageUpdate(true, request.Bytes(), request.Length(), image, size, false);
}

// The table address is sent as 32 bits, whereas ReadFPGAFirmwareRevision sends 16; the two frames
// are therefore not interchangeable, though the two-byte version reply is decoded by the same
// helper.
CommError CCommProtocol::ReadLUTFirmwareRevision(InterfaceDefinition interface,
                                                 unsigned char fpgaDevice, unsigned char table,
                                                 unsigned int address, unsigned char& major,
                                                 unsigned char& minor) {
  RequestFrame request(kCmdReadLUTFirmwareRevision);
  request.Byte(static_cast<unsigned int>(interface)).Byte(fpgaDevice).Byte(table).Long(address);
  return ReadVersionReply(request.Bytes(), request.Length(), major, minor);
}
