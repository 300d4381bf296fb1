/*
 * Plays the device end of a framed request/answer link in memory: host bytes go into Receive and
 * the answer bytes come back from it. NextFrame cuts frames out of the stream, HandleFrame logs
 * them, and Answer applies an injected fault around Execute, which finds the handler in a table
 * after checking mode and length. Handlers work on state and return a Reply that Shape turns into
 * bytes. Bulk data spans several frames through transfer_: a start command opens it, packets or
 * requests move the bytes, and completion commits it. Protocol breaches by the host are collected
 * as violations.
 */
#include "converter_sim.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace sim {
namespace {

// Request frame: command, 16-bit big-endian total length, fields.
constexpr size_t kCommandOffset = 0;
// Requests and answers hold the length at the same place, so Shape also uses this offset to patch
// an answer.
constexpr size_t kLengthOffset = 1;
constexpr size_t kFieldsOffset = 3;
constexpr size_t kBareLength = 3; // a request without fields

// Answer: code, 16-bit total length, status, payload.
constexpr size_t kAnswerHeader = 4;
constexpr size_t kMaxFrameLength = 0xFFFF;
constexpr uint8_t kResponseBit = 0x40;
// Replaces the whole code byte, so a refusal does not say which command it answers.
constexpr uint8_t kRefusalCode = 0xFF;

constexpr uint8_t kStatusDone = 0x00;
constexpr uint8_t kStatusNotDoneYet = 0x02;
constexpr uint8_t kStatusBadLength = 0xFD;
// Goes out under kRefusalCode for a refused command, but under the command's own response code for
// a rejected interface.
constexpr uint8_t kStatusRefused = 0xFF;

constexpr uint8_t kMaxInterface = 3;
constexpr uint8_t kDevelopmentBoardBit = 0x80;
constexpr uint8_t kRunningProgramMask = 0x7F;
constexpr Version kErasedVersion{0xFF, 0xFF};

// Counted answers carry their count in 2 bytes (1 for the immediate read);
// the whole answer must still fit the 16-bit length.
constexpr size_t kMostCounted16 = kMaxFrameLength - kAnswerHeader - 2;
// Here the count byte is the tighter limit, since 4 + 1 + 255 = 260 bytes fit easily. With a
// 16-bit count the frame is the limit: 65535 - 4 - 2 = 65529.
constexpr size_t kMostCounted8 = 0xFF;

namespace fpga_revision { // interface, device id, 16-bit version register
// Offsets count from the start of the frame, and kLength includes the 3 header bytes: the register
// fills bytes 5 and 6, which makes 7 in all. The other layouts follow the same scheme.
constexpr size_t kIface = 3, kDevice = 4, kRegister = 5, kLength = 7;
}
namespace lut_revision { // interface, FPGA device, table id, 32-bit address
constexpr size_t kIface = 3, kDevice = 4, kTable = 5, kAddress = 6, kLength = 10;
}
namespace sw_image { // 16-bit image size
constexpr size_t kSize = 3, kLength = 5;
}
namespace fpga_image { // interface, device id, 32-bit start, 32-bit size
constexpr size_t kIface = 3, kDevice = 4, kStart = 5, kSize = 9, kLength = 13;
}
namespace lut_image { // interface, FPGA device, table device, start, size, register (32 each)
constexpr size_t kIface = 3, kDevice = 4, kTableDevice = 5, kStart = 6, kSize = 10, kRegister = 14,
                 kLength = 18;
}
namespace device_data { // interface, device id, 32-bit address, 32-bit count
constexpr size_t kIface = 3, kDevice = 4, kAddress = 5, kCount = 9, kLength = 13;
}
namespace config_data { // FPGA id, block id, 16-bit count
constexpr size_t kFpga = 3, kBlock = 4, kCount = 5, kLength = 7;
}
namespace config_parameter { // FPGA id, block id, 16-bit offset, 16-bit count, data
// kLength is the exact size of a read but only the least size of a write, whose data starts right
// there at kData.
constexpr size_t kFpga = 3, kBlock = 4, kOffset = 5, kCount = 7, kData = 9, kLength = 9;
}
namespace packet { // 16-bit count, data
constexpr size_t kCount = 3, kData = 5, kLength = 5;
}
namespace request { // 16-bit count asked
constexpr size_t kCount = 3, kLength = 5;
}
namespace refresh { // FPGA id, block id
constexpr size_t kFpga = 3, kBlock = 4, kLength = 5;
}
namespace release { // major, minor
constexpr size_t kMajor = 3, kMinor = 4, kLength = 5;
}
namespace module_type { // the type byte
constexpr size_t kType = 3, kLength = 4;
}
namespace immediate { // interface, device id, 32-bit address, 8-bit count, data
constexpr size_t kIface = 3, kDevice = 4, kAddress = 5, kCount = 9, kData = 10, kLength = 10;
}
// These widths are fixed: a write must send the full field, because the command table demands
// exactly this frame length.
constexpr size_t kModuleNameLength = kFieldsOffset + kModuleNameWidth;
constexpr size_t kBoardAssemblyLength = kFieldsOffset + kBoardAssemblyWidth;
constexpr size_t kSerialLength = kFieldsOffset + kSerialWidth;

// at() throws std::out_of_range instead of reading past the frame. For the fixed fields this does
// not happen in a handler, since Execute has checked the length first.
uint8_t Get8(const Bytes& frame, size_t offset) {
  return frame.at(offset);
}

uint16_t Get16(const Bytes& frame, size_t offset) {
  return static_cast<uint16_t>(frame.at(offset) << 8 | frame.at(offset + 1));
}

uint32_t Get32(const Bytes& frame, size_t offset) {
  // The cast comes before the shift because a uint16_t would be promoted to signed int, where a
  // high half of 0x8000 or more does not fit after shifting by 16.
  return static_cast<uint32_t>(Get16(frame, offset)) << 16 | Get16(frame, offset + 2);
}

// Keeps the low 16 bits only, so the callers must bound the value: Encode checks the total and
// CountedSize caps the counts.
void Put16(Bytes& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void Append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// The length field counts the header too: a payload of 2 bytes gives a length of 6.
Bytes Encode(uint8_t code, uint8_t status, const Bytes& payload) {
  const size_t total = kAnswerHeader + payload.size();
  if (total > kMaxFrameLength) {
    throw std::length_error("answer does not fit a 16-bit length");
  }
  // The frame in one allocation; grown piece by piece it also makes GCC 12
  // at -O3 warn falsely of a read past the bytes before the payload.
  Bytes answer;
  answer.reserve(total);
  answer.push_back(code);
  Put16(answer, total);
  answer.push_back(status);
  Append(answer, payload);
  return answer;
}

// A host that drains the payload of a not-done-yet answer reads length - 4
// bytes; a length below 4 comes with none.
Bytes NotDoneYet(uint8_t code, uint16_t length) {
  // The braces make a vector with the one element code, not a vector of code zeros. A length of 10
  // gives 10 bytes, six of them zero payload; a length of 2 still gives the 4 header bytes, while
  // the field says 2.
  Bytes answer{code};
  Put16(answer, length);
  answer.push_back(kStatusNotDoneYet);
  answer.resize(std::max<size_t>(length, kAnswerHeader), 0);
  return answer;
}

std::string Hex(size_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02zX", value);
  return text;
}

// Copies exactly N bytes from just behind the header, with no regard to terminators or padding.
template <size_t N> Field<N> TakeField(const Bytes& frame) {
  Field<N> field{};
  for (size_t i = 0; i < N; ++i) {
    field[i] = frame.at(kFieldsOffset + i);
  }
  return field;
}

template <size_t N> Bytes FieldBytes(const Field<N>& field) {
  return Bytes(field.begin(), field.end());
}

Bytes VersionBytes(Version version) {
  return {version.major, version.minor};
}

// A key that is not in the map is no error: the host gets FF FF with a normal status.
template <typename Map, typename Key> Version VersionAt(const Map& map, const Key& key) {
  const auto it = map.find(key);
  return it == map.end() ? kErasedVersion : it->second;
}

// These commands carry on or end an open transfer, so Execute must not clear transfer_ before
// running them.
bool IsDataPhaseCommand(uint8_t command) {
  return command == cmd::kDataPacket || command == cmd::kDataRequest ||
         command == cmd::kTransferComplete || command == cmd::kAbort;
}

} // namespace

// Treats the input as a stream: a frame may be spread over several calls, and one call may bring
// several frames. An incomplete tail waits in input_. While the link is cut, bytes are dropped and
// nothing is answered.
Bytes Converter::Receive(const uint8_t* data, size_t count) {
  Bytes out;
  if (cut_) {
    return out;
  }
  input_.insert(input_.end(), data, data + count);
  // cut_ is tested again for each frame because handling one can cut the link. Frames behind it in
  // the same chunk are then not handled, but answers already gathered in out are still returned.
  while (!cut_) {
    std::optional<Bytes> frame = NextFrame();
    if (!frame) {
      break;
    }
    // Must run before the test of lateAnswer_, since Answer may fill that queue itself. From then
    // on further answers line up behind it until TakeLateAnswer empties it.
    const Bytes answer = HandleFrame(*frame);
    // Nothing overtakes an answer held back.
    Append(lateAnswer_.empty() ? out : lateAnswer_, answer);
  }
  if (cut_) {
    input_.clear();
  }
  return out;
}

// Stands for a host that goes on reading without sending. With no held answer to release, each
// call returns the same not-done-yet frame until a further frame or a cut clears endlessAnswer_.
Bytes Converter::MoreOutput() {
  if (cut_ || !endlessAnswer_) {
    return {};
  }
  // The real answer goes out once: clearing endlessAnswer_ ends the repetition, so the next call
  // returns nothing.
  if (heldAnswer_ && releaseHeld_) {
    endlessAnswer_.reset();
    releaseHeld_ = false;
    return *std::exchange(heldAnswer_, std::nullopt);
  }
  return *endlessAnswer_;
}

// Leaves the queue empty, which lets Receive return answers directly again.
Bytes Converter::TakeLateAnswer() {
  return std::exchange(lateAnswer_, {});
}

// Replaces a fault already set for this command and starts its count of occurrences at 0 again.
void Converter::SetFault(uint8_t command, Fault fault) {
  faults_[command] = FaultSlot{std::move(fault), 0};
}

// Only the link is affected: state and an open transfer_ stay as they are. A half-received frame
// is lost, and a pending countdown is dropped so that it cannot strike after RestoreLink.
void Converter::CutLink() {
  cut_ = true;
  input_.clear();
  endlessAnswer_.reset();
  framesUntilCut_.reset();
}

void Converter::CutLinkAfterFrames(size_t frames) {
  // Zero needs its own case because CountTowardsCut decrements before it compares, and 0 would
  // wrap around. With 2, the link is cut once the second frame from now has been handled.
  if (frames == 0) {
    CutLink();
    return;
  }
  framesUntilCut_ = frames;
}

void Converter::RestoreLink() {
  cut_ = false;
  // The stream must start at a frame boundary again, or the length field would be read from the
  // wrong bytes.
  input_.clear();
}

// A length field below 3 cannot even cover the header, so the header alone
// is taken as the frame: the stream stays in step with the host.
std::optional<Bytes> Converter::NextFrame() {
  // The length cannot be read before all three header bytes are in.
  if (input_.size() < kBareLength) {
    return std::nullopt;
  }
  // A field of 1 takes 3 bytes off the stream. The frame keeps the odd value in its bytes, where
  // HandleFrame finds it.
  const size_t length = std::max<size_t>(Get16(input_, kLengthOffset), kBareLength);
  if (input_.size() < length) {
    return std::nullopt;
  }
  const auto end = input_.begin() + static_cast<std::ptrdiff_t>(length);
  Bytes frame(input_.begin(), end);
  input_.erase(input_.begin(), end);
  return frame;
}

// The frame is logged and shown to onFrame before anything runs, so the hook sees the state from
// before the command, and a fault it sets still applies to this very frame.
Bytes Converter::HandleFrame(const Bytes& frame) {
  frames_.push_back(frame);
  if (onFrame) {
    onFrame(frame);
  }
  // A host that sends on has given up on what it was waiting for.
  endlessAnswer_.reset();
  if (!holdAnswer_) {
    heldAnswer_.reset();
  }
  Bytes answer;
  // Such a frame gets no answer at all and does not reach Execute, so an open transfer survives
  // it.
  if (Get16(frame, kLengthOffset) < kBareLength) {
    Violation("frame " + Hex(frame[kCommandOffset]) + " with a length field below 3");
  } else {
    answer = Answer(frame);
  }
  // Counted last, so that the frame which reaches the limit is still carried out and its answer
  // returned. Frames with a bad length field count as well.
  CountTowardsCut();
  return answer;
}

// The first four faults, tested in this order, return before Execute, so the command has no effect
// on state or transfer_. The remaining ones let it run and change only what the host gets to see
// or when.
Bytes Converter::Answer(const Bytes& frame) {
  const uint8_t command = frame[kCommandOffset];
  const uint8_t code = command | kResponseBit;
  // A copy, so this frame keeps its fault even if a hook replaces the stored one while the command
  // runs.
  const std::optional<Fault> fault = TakeFault(command);
  if (fault && fault->silent) {
    return {};
  }
  if (fault && fault->refuse) {
    return Encode(kRefusalCode, kStatusRefused, {});
  }
  if (fault && fault->status) {
    return Encode(code, *fault->status, {});
  }
  // A negative count means without end; zero or more is a finite number of frames that Shape puts
  // before the answer.
  if (fault && fault->notDoneYet < 0) {
    endlessAnswer_ = NotDoneYet(code, fault->notDoneYetLength);
    return *endlessAnswer_;
  }
  // Handlers take only the frame, so Announce and CountedSize learn of the fault through this
  // member. It is cleared right after, which limits it to this one command.
  activeFault_ = fault;
  const Reply reply = Execute(frame);
  activeFault_.reset();
  Bytes answer = Shape(command, reply, fault);
  // The command has been carried out by now; only its bytes are held back until TakeLateAnswer.
  if (fault && fault->late) {
    Append(lateAnswer_, answer);
    lateBy_ = *fault->late;
    return {};
  }
  // The exchange disarms the hold, so one arming catches one answer. Clearing releaseHeld_ keeps
  // an earlier release from freeing this new answer. The command itself has already taken effect.
  if (std::exchange(holdAnswer_, false)) {
    heldAnswer_ = answer;
    releaseHeld_ = false;
    endlessAnswer_ = NotDoneYet(code, Fault{}.notDoneYetLength);
    return *endlessAnswer_;
  }
  return answer;
}

// Decides by the number of times this command has come since SetFault. With skip 1 and times 2,
// the first passes normally, the second and third get the fault, and from the fourth on it is used
// up (3 - 1 >= 2). A negative times does not run out.
std::optional<Fault> Converter::TakeFault(uint8_t command) {
  const auto it = faults_.find(command);
  if (it == faults_.end()) {
    return std::nullopt;
  }
  // Counts skipped occurrences too; otherwise the skip would not come to an end.
  const int occurrence = it->second.seen++;
  const Fault& fault = it->second.fault;
  if (occurrence < fault.skip) {
    return std::nullopt;
  }
  if (fault.times >= 0 && occurrence - fault.skip >= fault.times) {
    return std::nullopt;
  }
  return fault;
}

// The checks run in the order known, mode, length. A command refused for its mode is therefore not
// checked for length and leaves no violation, while an unknown or badly sized one does.
Converter::Reply Converter::Execute(const Bytes& frame) {
  const uint8_t command = frame[kCommandOffset];
  if (!IsDataPhaseCommand(command)) {
    // A host that gave up half-way starts afresh with its next command.
    transfer_ = {};
  }
  const CommandRule* entry = FindCommand(command);
  if (entry == nullptr) {
    return Unexpected("unknown command " + Hex(command));
  }
  if (state.runningProgram == kSafeBootRunning && entry->mode == Mode::AppOnly) {
    return Refusal();
  }
  // AtLeast covers only the fixed part. Handlers with a count field compare it with the real frame
  // size themselves.
  const bool fits = entry->rule == LengthRule::Exact ? frame.size() == entry->length
                                                     : frame.size() >= entry->length;
  if (!fits) {
    return Malformed("command " + Hex(command) + " in a frame of " + std::to_string(frame.size()) +
                     " bytes");
  }
  // From here on the fixed fields of the layout are known to be in the frame.
  return (this->*entry->handler)(frame);
}

// Changes the finished answer step by step, and the length field is not adjusted along the way: a
// 6-byte answer cut to 5 with 2 bytes appended goes out as 7 bytes that still announce 6, unless
// lengthOverride says otherwise.
Bytes Converter::Shape(uint8_t command, const Reply& reply, const std::optional<Fault>& fault) {
  const uint8_t code = command | kResponseBit;
  Bytes answer = Encode(reply.refused ? kRefusalCode : code, reply.status, reply.payload);
  if (!fault) {
    return answer;
  }
  // These patches write into the header, so they must come before the truncation, which may remove
  // it.
  if (fault->responseCode) {
    answer[kCommandOffset] = *fault->responseCode;
  }
  if (fault->lengthOverride) {
    answer[kLengthOffset] = static_cast<uint8_t>(*fault->lengthOverride >> 8);
    answer[kLengthOffset + 1] = static_cast<uint8_t>(*fault->lengthOverride);
  }
  if (fault->truncateTo && *fault->truncateTo < answer.size()) {
    answer.resize(*fault->truncateTo);
  }
  Append(answer, fault->append);
  Bytes out;
  // The not-done-yet frames leave in the same output as the answer, ahead of it, and carry the
  // normal response code even if the answer is a refusal.
  for (int i = 0; i < fault->notDoneYet; ++i) {
    Append(out, NotDoneYet(code, fault->notDoneYetLength));
  }
  Append(out, answer);
  return out;
}

void Converter::CountTowardsCut() {
  if (!framesUntilCut_) {
    return;
  }
  if (--*framesUntilCut_ == 0) {
    CutLink();
  }
}

Converter::Reply Converter::Done(Bytes payload) {
  return Reply{false, kStatusDone, std::move(payload)};
}

Converter::Reply Converter::Refusal() {
  return Reply{true, kStatusRefused, {}};
}

// Keeps the command's own code: a command byte of 0x05 is answered with 0x45 and status 0xFF,
// where Refusal would send 0xFF for both. Neither counts as a violation.
Converter::Reply Converter::InterfaceRejected() {
  return Reply{false, kStatusRefused, {}};
}

Converter::Reply Converter::Unexpected(const std::string& why) {
  Violation(why);
  return Refusal();
}

// Unlike Unexpected, answers under the command's own code, with the bad-length status.
Converter::Reply Converter::Malformed(const std::string& why) {
  Violation(why);
  return Reply{false, kStatusBadLength, {}};
}

// Interfaces 0 to 3 are legal. With the check switched off in state, a higher number is simply
// used as part of the key.
bool Converter::IllegalInterface(uint8_t iface) const {
  return state.rejectIllegalInterface && iface > kMaxInterface;
}

void Converter::Violation(const std::string& what) {
  violations_.push_back(what);
}

const Converter::CommandRule* Converter::FindCommand(uint8_t command) {
  using R = LengthRule;
  using M = Mode;
  using C = Converter;
  // Built on the first call and kept, so the returned pointers stay valid. A new command needs its
  // row here; without one Execute reports it as unknown. The length given is that of the whole
  // frame, and AppOnly rows are refused while the safe boot program runs.
  static const CommandRule table[] = {
      {cmd::kReadProtocolVersion, kBareLength, R::Exact, M::Always, &C::ReadProtocolVersion},
      {cmd::kReadModuleInfo, kBareLength, R::Exact, M::Always, &C::ReadModuleInfo},
      {cmd::kWriteModuleInfo, kBareLength, R::AtLeast, M::AppOnly, &C::WriteModuleInfo},
      {cmd::kReadModuleType, kBareLength, R::Exact, M::AppOnly, &C::ReadModuleType},
      {cmd::kReadFpgaRevision, fpga_revision::kLength, R::Exact, M::AppOnly, &C::ReadFpgaRevision},
      {cmd::kSafeBootImage, sw_image::kLength, R::Exact, M::Always, &C::StartSafeBootImage},
      {cmd::kCncAppImage, sw_image::kLength, R::Exact, M::Always, &C::StartCncAppImage},
      {cmd::kFpgaImage, fpga_image::kLength, R::Exact, M::AppOnly, &C::StartFpgaImage},
      {cmd::kDataPacket, packet::kLength, R::AtLeast, M::Always, &C::DataPacket},
      {cmd::kDataRequest, request::kLength, R::Exact, M::Always, &C::DataRequest},
      {cmd::kTransferComplete, kBareLength, R::Exact, M::Always, &C::TransferComplete},
      {cmd::kWriteConfigData, config_data::kLength, R::Exact, M::AppOnly, &C::StartWriteConfigData},
      {cmd::kReadConfigData, config_data::kLength, R::Exact, M::AppOnly, &C::StartReadConfigData},
      {cmd::kWriteConfigParameter, config_parameter::kLength, R::AtLeast, M::AppOnly,
       &C::WriteConfigParameter},
      {cmd::kReadConfigParameter, config_parameter::kLength, R::Exact, M::AppOnly,
       &C::ReadConfigParameter},
      {cmd::kAbort, kBareLength, R::Exact, M::Always, &C::Abort},
      {cmd::kRefreshFpga, refresh::kLength, R::Exact, M::AppOnly, &C::RefreshFpga},
      {cmd::kWriteDeviceData, device_data::kLength, R::Exact, M::AppOnly, &C::StartWriteDeviceData},
      {cmd::kReadDeviceData, device_data::kLength, R::Exact, M::AppOnly, &C::StartReadDeviceData},
      {cmd::kReadRelease, kBareLength, R::Exact, M::AppOnly, &C::ReadRelease},
      {cmd::kWriteRelease, release::kLength, R::Exact, M::AppOnly, &C::WriteRelease},
      {cmd::kReadModuleName, kBareLength, R::Exact, M::AppOnly, &C::ReadModuleName},
      {cmd::kWriteModuleName, kModuleNameLength, R::Exact, M::AppOnly, &C::WriteModuleName},
      {cmd::kReadBoardAssembly, kBareLength, R::Exact, M::AppOnly, &C::ReadBoardAssembly},
      {cmd::kWriteBoardAssembly, kBoardAssemblyLength, R::Exact, M::AppOnly,
       &C::WriteBoardAssembly},
      {cmd::kReadSerial, kBareLength, R::Exact, M::AppOnly, &C::ReadSerial},
      {cmd::kWriteSerial, kSerialLength, R::Exact, M::AppOnly, &C::WriteSerial},
      {cmd::kWriteDeviceImmediate, immediate::kLength, R::AtLeast, M::AppOnly,
       &C::WriteDeviceImmediate},
      {cmd::kReadDeviceImmediate, immediate::kLength, R::Exact, M::AppOnly,
       &C::ReadDeviceImmediate},
      {cmd::kWriteModuleType, module_type::kLength, R::Exact, M::AppOnly, &C::WriteModuleType},
      {cmd::kReset, kBareLength, R::Exact, M::Always, &C::Reset},
      {cmd::kLutImage, lut_image::kLength, R::Exact, M::AppOnly, &C::StartLutImage},
      {cmd::kReadLutRevision, lut_revision::kLength, R::Exact, M::AppOnly, &C::ReadLutRevision},
  };
  const auto it =
      std::find_if(std::begin(table), std::end(table),
                   [command](const CommandRule& rule) { return rule.command == command; });
  // Iterators of a plain array are pointers, so the match can be returned as it is.
  return it == std::end(table) ? nullptr : it;
}

// --- identity and versions ---

Converter::Reply Converter::ReadProtocolVersion(const Bytes&) {
  return Done({state.protocolVersion});
}

Converter::Reply Converter::ReadModuleInfo(const Bytes&) {
  // Bit 7 marks a development board and the low seven bits hold the running program: program 1 on
  // such a board gives 0x81. The mask keeps a larger program number from setting bit 7.
  const uint8_t status = static_cast<uint8_t>((state.developmentBoard ? kDevelopmentBoardBit : 0) |
                                              (state.runningProgram & kRunningProgramMask));
  return Done(
      {state.safeBoot.major, state.safeBoot.minor, state.cncApp.major, state.cncApp.minor, status});
}

// Takes whatever follows the header, which may be nothing: a bare 3-byte frame stores an empty
// description and still counts as a write.
Converter::Reply Converter::WriteModuleInfo(const Bytes& frame) {
  state.moduleTypeDescription.assign(frame.begin() + kFieldsOffset, frame.end());
  ++state.moduleTypeDescriptionWrites;
  return Done();
}

Converter::Reply Converter::ReadModuleType(const Bytes&) {
  return Done({state.moduleType});
}

Converter::Reply Converter::WriteModuleType(const Bytes& frame) {
  state.moduleType = Get8(frame, module_type::kType);
  return Done();
}

// The interface is checked before the lookup, so an illegal one is rejected instead of being
// reported as an erased version.
Converter::Reply Converter::ReadFpgaRevision(const Bytes& frame) {
  const uint8_t iface = Get8(frame, fpga_revision::kIface);
  if (IllegalInterface(iface)) {
    return InterfaceRejected();
  }
  const FpgaVersionKey key{iface, Get8(frame, fpga_revision::kDevice),
                           Get16(frame, fpga_revision::kRegister)};
  return Done(VersionBytes(VersionAt(state.fpgaVersions, key)));
}

// Works like ReadFpgaRevision, but table id and address are part of the key, so each table has a
// version of its own.
Converter::Reply Converter::ReadLutRevision(const Bytes& frame) {
  const uint8_t iface = Get8(frame, lut_revision::kIface);
  if (IllegalInterface(iface)) {
    return InterfaceRejected();
  }
  const LutVersionKey key{iface, Get8(frame, lut_revision::kDevice),
                          Get8(frame, lut_revision::kTable), Get32(frame, lut_revision::kAddress)};
  return Done(VersionBytes(VersionAt(state.lutVersions, key)));
}

Converter::Reply Converter::ReadRelease(const Bytes&) {
  return Done(VersionBytes(state.release));
}

Converter::Reply Converter::WriteRelease(const Bytes& frame) {
  state.release = Version{Get8(frame, release::kMajor), Get8(frame, release::kMinor)};
  return Done();
}

Converter::Reply Converter::ReadModuleName(const Bytes&) {
  return Done(FieldBytes(state.moduleName));
}

Converter::Reply Converter::WriteModuleName(const Bytes& frame) {
  state.moduleName = TakeField<kModuleNameWidth>(frame);
  return Done();
}

Converter::Reply Converter::ReadBoardAssembly(const Bytes&) {
  return Done(FieldBytes(state.boardAssembly));
}

Converter::Reply Converter::WriteBoardAssembly(const Bytes& frame) {
  state.boardAssembly = TakeField<kBoardAssemblyWidth>(frame);
  return Done();
}

Converter::Reply Converter::ReadSerial(const Bytes&) {
  return Done(FieldBytes(state.serial));
}

Converter::Reply Converter::WriteSerial(const Bytes& frame) {
  state.serial = TakeField<kSerialWidth>(frame);
  return Done();
}

// Only notes the request. The list keeps the order and the repeats, and no configuration data is
// changed.
Converter::Reply Converter::RefreshFpga(const Bytes& frame) {
  state.refreshes.emplace_back(Get8(frame, refresh::kFpga), Get8(frame, refresh::kBlock));
  return Done();
}

// Changes nothing in state but the counter; further effects are left to the hook, which runs
// before the answer is built. An open transfer has already been dropped by Execute.
Converter::Reply Converter::Reset(const Bytes&) {
  ++state.resetCount;
  if (onReset) {
    onReset();
  }
  return Done();
}

// --- registers and parameters without a data phase ---

Converter::Reply Converter::WriteDeviceImmediate(const Bytes& frame) {
  const size_t count = Get8(frame, immediate::kCount);
  // A count of 4 needs exactly 14 bytes. This is tested before the interface, and before the first
  // register is written, so a bad frame leaves the registers untouched.
  if (frame.size() != immediate::kData + count) {
    return Malformed("immediate write of " + std::to_string(count) + " bytes in a frame of " +
                     std::to_string(frame.size()));
  }
  const uint8_t iface = Get8(frame, immediate::kIface);
  if (IllegalInterface(iface)) {
    return InterfaceRejected();
  }
  const uint8_t device = Get8(frame, immediate::kDevice);
  const uint32_t address = Get32(frame, immediate::kAddress);
  for (size_t i = 0; i < count; ++i) {
    // One map entry per byte. The cast lets the address wrap at 32 bits: the byte after 0xFFFFFFFF
    // goes to address 0.
    state.registers[{iface, device, static_cast<uint32_t>(address + i)}] =
        Get8(frame, immediate::kData + i);
  }
  return Done();
}

Converter::Reply Converter::ReadDeviceImmediate(const Bytes& frame) {
  const uint8_t iface = Get8(frame, immediate::kIface);
  if (IllegalInterface(iface)) {
    return InterfaceRejected();
  }
  const RegisterKey base{iface, Get8(frame, immediate::kDevice), Get32(frame, immediate::kAddress)};
  // The cap at 255 keeps the count byte true even when a fault adds extra bytes.
  const size_t count = CountedSize(Get8(frame, immediate::kCount), kMostCounted8);
  // One element holding the count; with parentheses this would be a vector of count zeros.
  Bytes payload{static_cast<uint8_t>(count)};
  for (size_t i = 0; i < count; ++i) {
    payload.push_back(RegisterByte(base, i));
  }
  return Done(std::move(payload));
}

Converter::Reply Converter::WriteConfigParameter(const Bytes& frame) {
  const size_t count = Get16(frame, config_parameter::kCount);
  if (frame.size() != config_parameter::kData + count) {
    return Malformed("parameter write of " + std::to_string(count) + " bytes in a frame of " +
                     std::to_string(frame.size()));
  }
  // Creates the block on first use, so the size check has to come before this line to keep a
  // malformed frame from leaving an empty block behind.
  Bytes& block = state.configBlocks[{Get8(frame, config_parameter::kFpga),
                                     Get8(frame, config_parameter::kBlock)}];
  const size_t offset = Get16(frame, config_parameter::kOffset);
  // Grows the block but does not shrink it, and fills gaps with zeros: 2 bytes at offset 4 of an
  // empty block make it 6 bytes long, the first four zero.
  if (block.size() < offset + count) {
    block.resize(offset + count, 0);
  }
  for (size_t i = 0; i < count; ++i) {
    block[offset + i] = Get8(frame, config_parameter::kData + i);
  }
  return Done();
}

Converter::Reply Converter::ReadConfigParameter(const Bytes& frame) {
  const BlockKey block{Get8(frame, config_parameter::kFpga), Get8(frame, config_parameter::kBlock)};
  const size_t offset = Get16(frame, config_parameter::kOffset);
  // The count sent back is the adjusted one, so it matches the bytes that follow. Bytes past the
  // end of the block read as 0.
  const size_t count = CountedSize(Get16(frame, config_parameter::kCount), kMostCounted16);
  Bytes payload;
  Put16(payload, count);
  for (size_t i = 0; i < count; ++i) {
    payload.push_back(BlockByte(block, offset + i));
  }
  return Done(std::move(payload));
}

// --- data-phase starts ---

Converter::Reply Converter::StartSafeBootImage(const Bytes& frame) {
  // This frame carries no interface or address, so the record keeps its defaults for them.
  ImageRecord record;
  record.command = cmd::kSafeBootImage;
  record.announcedSize = Get16(frame, sw_image::kSize);
  return StartImage(std::move(record));
}

Converter::Reply Converter::StartCncAppImage(const Bytes& frame) {
  ImageRecord record;
  record.command = cmd::kCncAppImage;
  record.announcedSize = Get16(frame, sw_image::kSize);
  return StartImage(std::move(record));
}

Converter::Reply Converter::StartFpgaImage(const Bytes& frame) {
  ImageRecord record;
  record.command = cmd::kFpgaImage;
  record.iface = Get8(frame, fpga_image::kIface);
  record.device = Get8(frame, fpga_image::kDevice);
  record.start = Get32(frame, fpga_image::kStart);
  record.announcedSize = Get32(frame, fpga_image::kSize);
  // Returning before StartImage means that a rejected start leaves no record in images_ and opens
  // no transfer.
  if (IllegalInterface(record.iface)) {
    return InterfaceRejected();
  }
  return StartImage(std::move(record));
}

Converter::Reply Converter::StartLutImage(const Bytes& frame) {
  ImageRecord record;
  record.command = cmd::kLutImage;
  record.iface = Get8(frame, lut_image::kIface);
  record.device = Get8(frame, lut_image::kDevice);
  // The table device and the register address are kept in the record alone; the transfer gets only
  // interface, device and start.
  record.tableDevice = Get8(frame, lut_image::kTableDevice);
  record.start = Get32(frame, lut_image::kStart);
  record.announcedSize = Get32(frame, lut_image::kSize);
  record.registerAddress = Get32(frame, lut_image::kRegister);
  if (IllegalInterface(record.iface)) {
    return InterfaceRejected();
  }
  return StartImage(std::move(record));
}

// Logged as an image like the others, so onImage fires for it too; in addition Commit writes its
// bytes to the registers.
Converter::Reply Converter::StartWriteDeviceData(const Bytes& frame) {
  ImageRecord record;
  record.command = cmd::kWriteDeviceData;
  record.iface = Get8(frame, device_data::kIface);
  record.device = Get8(frame, device_data::kDevice);
  record.start = Get32(frame, device_data::kAddress);
  record.announcedSize = Get32(frame, device_data::kCount);
  if (IllegalInterface(record.iface)) {
    return InterfaceRejected();
  }
  return StartImage(std::move(record));
}

Converter::Reply Converter::StartReadDeviceData(const Bytes& frame) {
  Transfer transfer;
  transfer.command = cmd::kReadDeviceData;
  transfer.base = {Get8(frame, device_data::kIface), Get8(frame, device_data::kDevice),
                   Get32(frame, device_data::kAddress)};
  transfer.size = Get32(frame, device_data::kCount);
  if (IllegalInterface(std::get<0>(transfer.base))) {
    return InterfaceRejected();
  }
  return StartRead(std::move(transfer));
}

// Opens a transfer without an image record, so configuration writes neither show up in images_ nor
// reach onImage.
Converter::Reply Converter::StartWriteConfigData(const Bytes& frame) {
  return StartConfigWrite({Get8(frame, config_data::kFpga), Get8(frame, config_data::kBlock)},
                          Get16(frame, config_data::kCount));
}

Converter::Reply Converter::StartReadConfigData(const Bytes& frame) {
  Transfer transfer;
  transfer.command = cmd::kReadConfigData;
  transfer.block = {Get8(frame, config_data::kFpga), Get8(frame, config_data::kBlock)};
  transfer.size = Get16(frame, config_data::kCount);
  return StartRead(std::move(transfer));
}

Converter::Reply Converter::StartImage(ImageRecord record) {
  Transfer transfer;
  transfer.direction = Direction::ToDevice;
  transfer.command = record.command;
  transfer.size = record.announcedSize;
  transfer.base = {record.iface, record.device, record.start};
  // The size before the push is the index of the new record. An index stays right when images_
  // grows, where a pointer could dangle. The fields above are copied first because the record is
  // moved away below.
  transfer.image = images_.size();
  images_.push_back(std::move(record));
  return Announce(std::move(transfer));
}

Converter::Reply Converter::StartConfigWrite(BlockKey block, uint16_t size) {
  Transfer transfer;
  transfer.direction = Direction::ToDevice;
  transfer.command = cmd::kWriteConfigData;
  transfer.block = block;
  transfer.size = size;
  return Announce(std::move(transfer));
}

Converter::Reply Converter::StartRead(Transfer transfer) {
  transfer.direction = Direction::FromDevice;
  return Announce(std::move(transfer));
}

// Each data phase opens here. The packet size, which a fault may override, is both sent to the
// host and kept in the transfer, so later packets are measured against what the host was told.
Converter::Reply Converter::Announce(Transfer transfer) {
  const uint16_t maxPacket =
      activeFault_ && activeFault_->maxPacket ? *activeFault_->maxPacket : state.maxPacket;
  transfer.maxPacket = maxPacket;
  transfer_ = std::move(transfer);
  Bytes payload;
  Put16(payload, maxPacket);
  return Done(std::move(payload));
}

// --- inside a data phase ---

Converter::Reply Converter::DataPacket(const Bytes& frame) {
  const size_t count = Get16(frame, packet::kCount);
  if (frame.size() != packet::kData + count) {
    return Malformed("data packet of " + std::to_string(count) + " bytes in a frame of " +
                     std::to_string(frame.size()));
  }
  // A refused packet leaves no trace but the violation, as nothing has been stored yet.
  if (transfer_.direction != Direction::ToDevice) {
    return Unexpected("data packet outside a transfer to the device");
  }
  // An oversized packet is only noted: its data is still taken and the answer is a normal one.
  if (count > transfer_.maxPacket) {
    Violation("data packet of " + std::to_string(count) + " bytes, above the announced " +
              std::to_string(transfer_.maxPacket));
  }
  const auto data = frame.begin() + packet::kData;
  transfer_.bytes.insert(transfer_.bytes.end(), data, frame.end());
  // The record grows with each packet instead of at the end, so an aborted image still shows what
  // had arrived.
  if (transfer_.image) {
    Bytes& recorded = images_[*transfer_.image].bytes;
    recorded.insert(recorded.end(), data, frame.end());
  }
  // The surplus stays stored. With 10 bytes announced, packets of 8 and 4 are noted here at 12
  // bytes and once more by Commit.
  if (transfer_.bytes.size() > transfer_.size) {
    Violation("data packets beyond the announced " + std::to_string(transfer_.size) + " bytes");
  }
  return Done();
}

Converter::Reply Converter::DataRequest(const Bytes& frame) {
  const size_t asked = Get16(frame, request::kCount);
  if (transfer_.direction != Direction::FromDevice) {
    return Unexpected("data request outside a transfer from the device");
  }
  if (asked > transfer_.maxPacket) {
    Violation("data request for " + std::to_string(asked) + " bytes, above the announced " +
              std::to_string(transfer_.maxPacket));
  }
  // Cannot go below zero, because position is clamped to size at the end of this method.
  const size_t remaining = transfer_.size - transfer_.position;
  // With 10 bytes announced and 8 sent, a request for 4 yields 2, and the next one a normal answer
  // with count 0. Fault limits are applied last, so they may push the count above what was asked.
  const size_t count = CountedSize(std::min(asked, remaining), kMostCounted16);
  Bytes payload;
  Put16(payload, count);
  for (size_t i = 0; i < count; ++i) {
    payload.push_back(SourceByte(transfer_.position + i));
  }
  // Extra bytes from a fault do not count as progress: 2 real and 3 extra bytes from position 8
  // end at 10, not 13.
  transfer_.position = std::min<size_t>(transfer_.size, transfer_.position + count);
  return Done(std::move(payload));
}

// Commit may note violations for missing or surplus bytes, yet the host is told that all is done.
Converter::Reply Converter::TransferComplete(const Bytes&) {
  if (transfer_.direction == Direction::None) {
    return Unexpected("transfer complete outside a data phase");
  }
  Commit();
  return Done();
}

// Accepted without an open transfer too. Registers and configuration blocks need no undoing, since
// packet data reaches them only in Commit.
Converter::Reply Converter::Abort(const Bytes&) {
  if (transfer_.image) {
    images_[*transfer_.image].aborted = true;
  }
  transfer_ = {};
  return Done();
}

void Converter::Commit() {
  // The transfer is taken out and closed before the hook runs, so onImage finds no open data
  // phase. The explicit reset is needed because a moved-from object may keep old values.
  const Transfer transfer = std::move(transfer_);
  transfer_ = {};
  if (transfer.direction == Direction::FromDevice) {
    if (transfer.position < transfer.size) {
      Violation("read transfer completed before all bytes were asked for");
    }
    return;
  }
  // A wrong total is noted but does not stop the commit: whatever arrived is stored.
  if (transfer.bytes.size() != transfer.size) {
    Violation("transfer completed with " + std::to_string(transfer.bytes.size()) + " of " +
              std::to_string(transfer.size) + " announced bytes");
  }
  if (transfer.command == cmd::kWriteConfigData) {
    // Replaces the whole block, so it may become shorter, unlike with WriteConfigParameter.
    state.configBlocks[transfer.block] = transfer.bytes;
    return;
  }
  if (transfer.command == cmd::kWriteDeviceData) {
    const auto [iface, device, address] = transfer.base;
    for (size_t i = 0; i < transfer.bytes.size(); ++i) {
      state.registers[{iface, device, static_cast<uint32_t>(address + i)}] = transfer.bytes[i];
    }
  }
  if (!transfer.image) {
    return;
  }
  ImageRecord& record = images_.at(*transfer.image);
  record.completed = true;
  if (onImage) {
    const ImageRecord completed = record; // the hook may clear the log
    onImage(completed);
  }
}

// The order matters: limit first, then extra, then the cap. Asked for 64 with a limit of 16 and 4
// extra, it gives 20. Capping last keeps the count within its field and the answer within what
// Encode accepts.
size_t Converter::CountedSize(size_t asked, size_t most) const {
  size_t count = asked;
  if (activeFault_ && activeFault_->dataAnswerLimit) {
    count = std::min<size_t>(count, *activeFault_->dataAnswerLimit);
  }
  if (activeFault_ && activeFault_->announceExtra) {
    count += *activeFault_->announceExtra;
  }
  return std::min(count, most);
}

// Bytes past the announced size only go out when a fault announces extra.
uint8_t Converter::SourceByte(size_t index) const {
  if (index >= transfer_.size) {
    return 0;
  }
  // The only other read transfer is the one for device data, which takes its bytes from the
  // registers.
  if (transfer_.command == cmd::kReadConfigData) {
    return BlockByte(transfer_.block, index);
  }
  return RegisterByte(transfer_.base, index);
}

// Uses find, so reading an unknown block does not create it; that block and offsets past the end
// of a known one read as 0.
uint8_t Converter::BlockByte(BlockKey block, size_t index) const {
  const auto it = state.configBlocks.find(block);
  if (it == state.configBlocks.end() || index >= it->second.size()) {
    return 0;
  }
  return it->second[index];
}

uint8_t Converter::RegisterByte(RegisterKey base, size_t index) const {
  const auto [iface, device, address] = base;
  // The address wraps at 32 bits just as in the writes, so data stored across the top reads back
  // the same. A register not yet written reads as 0.
  const auto it = state.registers.find({iface, device, static_cast<uint32_t>(address + index)});
  return it == state.registers.end() ? 0 : it->second;
}

} // namespace sim
