#pragma once

// A converter as the host sees it over the serial link: request frames in,
// response bytes out. Tests drive the engine against it and then inspect what
// reached the device and what it stored. Transport-independent on purpose, so
// the same model can sit behind an in-process link or a pseudo terminal.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

// Command bytes of the link; the response code is the command | 0x40.
namespace cmd {
constexpr uint8_t kReadProtocolVersion = 0x80;
constexpr uint8_t kReadModuleInfo = 0x81;
constexpr uint8_t kWriteModuleInfo = 0x82;
constexpr uint8_t kReadModuleType = 0x83;
constexpr uint8_t kReadFpgaRevision = 0x84;
constexpr uint8_t kSafeBootImage = 0x85;
constexpr uint8_t kCncAppImage = 0x86;
constexpr uint8_t kFpgaImage = 0x87;
constexpr uint8_t kDataPacket = 0x88;
constexpr uint8_t kDataRequest = 0x89;
constexpr uint8_t kTransferComplete = 0x8A;
constexpr uint8_t kWriteConfigData = 0x8B;
constexpr uint8_t kReadConfigData = 0x8C;
constexpr uint8_t kWriteConfigParameter = 0x8D;
constexpr uint8_t kReadConfigParameter = 0x8E;
constexpr uint8_t kAbort = 0x91;
constexpr uint8_t kRefreshFpga = 0x92;
constexpr uint8_t kWriteDeviceData = 0x93;
constexpr uint8_t kReadDeviceData = 0x94;
constexpr uint8_t kReadRelease = 0x95;
constexpr uint8_t kWriteRelease = 0x96;
constexpr uint8_t kReadModuleName = 0x97;
constexpr uint8_t kWriteModuleName = 0x98;
constexpr uint8_t kReadBoardAssembly = 0x99;
constexpr uint8_t kWriteBoardAssembly = 0x9A;
constexpr uint8_t kReadSerial = 0x9B;
constexpr uint8_t kWriteSerial = 0x9C;
constexpr uint8_t kWriteDeviceImmediate = 0x9D;
constexpr uint8_t kReadDeviceImmediate = 0x9E;
constexpr uint8_t kWriteModuleType = 0x9F;
constexpr uint8_t kReset = 0xA0;
constexpr uint8_t kLutImage = 0xA1;
constexpr uint8_t kReadLutRevision = 0xA2;
} // namespace cmd

struct Version {
  uint8_t major = 0;
  uint8_t minor = 0;
  bool operator==(const Version&) const = default;
};

constexpr size_t kModuleNameWidth = 8;
constexpr size_t kBoardAssemblyWidth = 9;
constexpr size_t kSerialWidth = 8;

template <size_t N> using Field = std::array<uint8_t, N>;

// The converter keeps identity strings in fixed-width fields: shorter text is
// zero-padded, longer text is cut.
template <size_t N> Field<N> MakeField(std::string_view text) {
  Field<N> field{};
  for (size_t i = 0; i < N && i < text.size(); ++i) {
    field[i] = static_cast<uint8_t>(text[i]);
  }
  return field;
}

// The text of a field up to its first zero byte, or all of it.
template <size_t N> std::string FieldText(const Field<N>& field) {
  std::string text;
  for (uint8_t byte : field) {
    if (byte == 0) {
      break;
    }
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

using FpgaVersionKey = std::tuple<uint8_t, uint8_t, uint16_t>; // interface, device, register
using LutVersionKey =
    std::tuple<uint8_t, uint8_t, uint8_t, uint32_t>; // interface, FPGA device, table, address
using BlockKey = std::pair<uint8_t, uint8_t>;        // FPGA id, block id
using RegisterKey = std::tuple<uint8_t, uint8_t, uint32_t>; // interface, device, address

constexpr uint8_t kSafeBootRunning = 0;
constexpr uint8_t kCncAppRunning = 1;
constexpr uint8_t kModuleTypeUnset = 0xFF;

// Everything the converter remembers. Tests set it up before a run and read
// it afterwards; writes from the host land here.
struct DeviceState {
  uint8_t protocolVersion = 1;
  Version safeBoot{1, 0};
  Version cncApp{1, 0};
  uint8_t runningProgram = kCncAppRunning; // low 7 bits of the module-info status byte
  bool developmentBoard = false;
  Field<kSerialWidth> serial = MakeField<kSerialWidth>("SN000001");
  Version release{1, 0};
  Field<kBoardAssemblyWidth> boardAssembly = MakeField<kBoardAssemblyWidth>("BA0000001");
  Field<kModuleNameWidth> moduleName = MakeField<kModuleNameWidth>("TARVO");
  uint8_t moduleType = 1;

  // Version registers; a key that is absent reads as 255.255, as erased
  // memory would.
  std::map<FpgaVersionKey, Version> fpgaVersions;
  std::map<LutVersionKey, Version> lutVersions;

  // A block reads as long as the host asks: missing bytes read as zero.
  std::map<BlockKey, Bytes> configBlocks;
  // Absent registers read as zero.
  std::map<RegisterKey, uint8_t> registers;

  Bytes moduleTypeDescription; // the last one written with 0x82
  int moduleTypeDescriptionWrites = 0;
  std::vector<BlockKey> refreshes; // every 0x92, in order
  int resetCount = 0;

  uint16_t maxPacket = 64; // announced by every data-phase start

  // Interface bytes above 3 get status 0xFF; clear to serve them as keys.
  bool rejectIllegalInterface = true;
};

// One data phase that carried bytes to the device (the four image commands
// and the device-data write), kept byte for byte whether or not it finished.
struct ImageRecord {
  uint8_t command = 0;
  uint8_t iface = 0;
  uint8_t device = 0;           // device id; the FPGA device of a lookup table
  uint8_t tableDevice = 0;      // lookup tables only
  uint32_t start = 0;           // start address; the address of a device-data write
  uint32_t registerAddress = 0; // lookup tables only
  uint32_t announcedSize = 0;
  Bytes bytes;
  bool completed = false; // 0x8A arrived
  bool aborted = false;   // 0x91 arrived
};

// How the device misbehaves on one command byte. Faults that replace the
// answer (silent, refuse, status, endless not-done-yet) also keep the command
// from taking effect; the others shape the answer of a command that ran.
struct Fault {
  int skip = 0;   // leave the first `skip` occurrences alone
  int times = -1; // then fault this many occurrences; -1 forever

  bool silent = false;                    // no answer at all
  bool refuse = false;                    // FF 00 04 FF
  std::optional<uint8_t> status;          // 4-byte answer with this status
  std::optional<uint8_t> responseCode;    // byte 0 of the answer replaced
  std::optional<uint16_t> lengthOverride; // total-length field replaced, payload as normal
  std::optional<size_t> truncateTo;       // only the first k bytes of the answer go out
  Bytes append;                           // stray bytes sent after the answer
  // The answer goes out only after the host's read has given up on it, this
  // long after the device heard its request; a link takes it with
  // TakeLateAnswer and hands it over when a line would.
  std::optional<std::chrono::milliseconds> late;

  int notDoneYet = 0; // that many not-done-yet answers first; -1 endlessly, never the answer
  uint16_t notDoneYetLength = 4; // their total-length field; the payload is zeros

  std::optional<uint16_t> maxPacket; // data-phase start: announce this instead
  // Answers that carry a count (0x89, 0x8E, 0x9E): at most this many bytes...
  std::optional<uint16_t> dataAnswerLimit;
  // ...and then this many more, announced and sent, taken from the source
  // while it lasts and zeros after.
  std::optional<uint16_t> announceExtra;
};

class Converter {
public:
  DeviceState state;
  std::function<void()> onReset; // on a reset; its answer still goes out, even if the hook cuts
  std::function<void(const ImageRecord&)> onImage; // after an image transfer completed
  // As each whole frame arrives, before it is served: what the host was
  // doing when it sent it.
  std::function<void(const Bytes& frame)> onFrame;

  // Host bytes in, in any pieces; the answer to every frame completed by them
  // comes back, in order.
  Bytes Receive(const uint8_t* data, size_t count);
  Bytes Receive(const Bytes& data) { return Receive(data.data(), data.size()); }

  // While an endless not-done-yet fault holds the device, the next answer of
  // the series; empty otherwise. A link pulls this when it has nothing to
  // hand the host.
  Bytes MoreOutput();

  // The answers held back by a late fault, with whatever the device answered
  // behind them; empty when there are none.
  Bytes TakeLateAnswer();
  // How long after its request the last answer held back goes out.
  std::chrono::milliseconds LateAnswerDelay() const { return lateBy_; }

  // The frame being served (call from onFrame) runs, but its answer waits:
  // the device says "not done yet" for as long as the host asks, until
  // ReleaseHeldAnswer, so that a test can act at that very point of an
  // exchange however long it takes.
  void HoldAnswer() { holdAnswer_ = true; }
  void ReleaseHeldAnswer() { releaseHeld_ = true; }

  const std::vector<Bytes>& Frames() const { return frames_; }
  void ClearFrames() { frames_.clear(); }
  const std::vector<ImageRecord>& Images() const { return images_; }
  void ClearImages() {
    images_.clear();
    transfer_.image.reset();
  }
  // Requests a real converter would not expect (wrong lengths, packets outside
  // a data phase, more bytes than announced). Tests of a correct host expect
  // none.
  const std::vector<std::string>& Violations() const { return violations_; }
  void ClearViolations() { violations_.clear(); }

  void SetFault(uint8_t command, Fault fault);
  void ClearFault(uint8_t command) { faults_.erase(command); }
  void ClearFaults() { faults_.clear(); }

  // A cut device hears and says nothing; bytes already answered stay answered.
  void CutLink();
  // The next `frames` frames are served, then the link is cut.
  void CutLinkAfterFrames(size_t frames);
  void RestoreLink();
  bool LinkCut() const { return cut_; }

  bool InDataPhase() const { return transfer_.direction != Direction::None; }

private:
  enum class Direction { None, ToDevice, FromDevice };

  struct Transfer {
    Direction direction = Direction::None;
    uint8_t command = 0;
    uint16_t maxPacket = 0;
    uint32_t size = 0;
    BlockKey block{};            // configuration transfers
    RegisterKey base{};          // device-data transfers
    std::optional<size_t> image; // index into images_
    Bytes bytes;                 // received so far, or the source of a read
    size_t position = 0;         // next source byte of a read
  };

  struct Reply {
    bool refused = false;
    uint8_t status = 0;
    Bytes payload;
  };

  struct FaultSlot {
    Fault fault;
    int seen = 0;
  };

  using Handler = Reply (Converter::*)(const Bytes& frame);

  enum class LengthRule { Exact, AtLeast }; // AtLeast: the frame carries counted data
  enum class Mode { AppOnly, Always };      // Always: served by the safe-boot loader too

  struct CommandRule {
    uint8_t command;
    size_t length;
    LengthRule rule;
    Mode mode;
    Handler handler;
  };

  static const CommandRule* FindCommand(uint8_t command);

  std::optional<Bytes> NextFrame();
  Bytes HandleFrame(const Bytes& frame);
  Bytes Answer(const Bytes& frame);
  std::optional<Fault> TakeFault(uint8_t command);
  Reply Execute(const Bytes& frame);
  Bytes Shape(uint8_t command, const Reply& reply, const std::optional<Fault>& fault);
  void CountTowardsCut();

  static Reply Done(Bytes payload = {});
  static Reply Refusal();
  static Reply InterfaceRejected();
  Reply Unexpected(const std::string& why);
  Reply Malformed(const std::string& why);
  bool IllegalInterface(uint8_t iface) const;
  void Violation(const std::string& what);

  Reply ReadProtocolVersion(const Bytes& frame);
  Reply ReadModuleInfo(const Bytes& frame);
  Reply WriteModuleInfo(const Bytes& frame);
  Reply ReadModuleType(const Bytes& frame);
  Reply WriteModuleType(const Bytes& frame);
  Reply ReadFpgaRevision(const Bytes& frame);
  Reply ReadLutRevision(const Bytes& frame);
  Reply ReadRelease(const Bytes& frame);
  Reply WriteRelease(const Bytes& frame);
  Reply ReadModuleName(const Bytes& frame);
  Reply WriteModuleName(const Bytes& frame);
  Reply ReadBoardAssembly(const Bytes& frame);
  Reply WriteBoardAssembly(const Bytes& frame);
  Reply ReadSerial(const Bytes& frame);
  Reply WriteSerial(const Bytes& frame);
  Reply RefreshFpga(const Bytes& frame);
  Reply Reset(const Bytes& frame);
  Reply WriteDeviceImmediate(const Bytes& frame);
  Reply ReadDeviceImmediate(const Bytes& frame);
  Reply WriteConfigParameter(const Bytes& frame);
  Reply ReadConfigParameter(const Bytes& frame);

  Reply StartSafeBootImage(const Bytes& frame);
  Reply StartCncAppImage(const Bytes& frame);
  Reply StartFpgaImage(const Bytes& frame);
  Reply StartLutImage(const Bytes& frame);
  Reply StartWriteDeviceData(const Bytes& frame);
  Reply StartReadDeviceData(const Bytes& frame);
  Reply StartWriteConfigData(const Bytes& frame);
  Reply StartReadConfigData(const Bytes& frame);
  Reply DataPacket(const Bytes& frame);
  Reply DataRequest(const Bytes& frame);
  Reply TransferComplete(const Bytes& frame);
  Reply Abort(const Bytes& frame);

  Reply StartImage(ImageRecord record);
  Reply StartConfigWrite(BlockKey block, uint16_t size);
  Reply StartRead(Transfer transfer);
  Reply Announce(Transfer transfer);
  void Commit();
  size_t CountedSize(size_t asked, size_t most) const;
  uint8_t SourceByte(size_t index) const;
  uint8_t BlockByte(BlockKey block, size_t index) const;
  uint8_t RegisterByte(RegisterKey base, size_t index) const;

  std::vector<Bytes> frames_;
  std::vector<ImageRecord> images_;
  std::vector<std::string> violations_;
  std::map<uint8_t, FaultSlot> faults_;
  std::optional<Fault> activeFault_; // the fault of the frame being served
  Bytes input_;                      // host bytes not yet a whole frame
  Transfer transfer_;
  std::optional<Bytes> endlessAnswer_;
  Bytes lateAnswer_;
  std::chrono::milliseconds lateBy_{0};
  bool holdAnswer_ = false;
  std::optional<Bytes> heldAnswer_;
  bool releaseHeld_ = false;
  std::optional<size_t> framesUntilCut_;
  bool cut_ = false;
};

} // namespace sim
