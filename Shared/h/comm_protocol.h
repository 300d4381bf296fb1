#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <istream>
#include <string>

#include "module_type.h"
#include "progress_if.h"
#include "serial_if.h"

// Result of every protocol operation. Its numbers are the link's own and mean
// other things than the command engine's results, so it is a type of its own.
enum CommError : int {
  // Zero must stay success: ReadConfigBytes compares with it, and WriteConfigBytes returns the
  // result as a plain int, which this unscoped enum converts to without a cast.
  kCommSuccess = 0,
  kCommUnknownStatus = -1,
  kCommRefused = -2,
  kCommNotImplemented = -3,
  kCommShortRead = -4,
  kCommBadLength = -5,
  kCommWrongResponse = -6,
  kCommZeroPacketSize = -7,
  kCommCountMismatch = -8,
  kCommNoBuffer = -9,
  kCommStreamFailed = -10,
  kCommStreamShort = -11,
  // A request that cannot be framed: it would need more than 65535 bytes or a
  // count wider than its field. Nothing is sent.
  kCommRequestTooLarge = -12,
  kCommOverAnnounced = -14,
  // An abort is -15 here but -17 in CmdEngineError, where -15 is unused; here -17 is
  // kCommStatusFC. Map a result by name, never by casting the number.
  kCommAborted = -15,
  kCommIllegalInterface = -16,
  // The five status results run in step with their status bytes, each being the byte less 269:
  // 0xFC is 252 and gives -17, 0xF8 is 248 and gives -21.
  kCommStatusFC = -17,
  kCommStatusFB = -18,
  kCommStatusFA = -19,
  kCommStatusF9 = -20,
  kCommStatusF8 = -21,
};

// Each code has bit 7 set and bit 6 clear. A new code must keep bit 6 clear, because a command
// such as 0xC0 would equal its own response code.
enum CmdByteCode : unsigned char {
  kCmdReadProtocolVersion = 0x80,
  kCmdReadModuleInfo = 0x81,
  kCmdWriteModuleInfo = 0x82,
  kCmdReadModuleTypeID = 0x83,
  kCmdReadFPGAFirmwareRevision = 0x84,
  kCmdSafeBootFirmwareUpdate = 0x85,
  kCmdCNCAppFirmwareUpdate = 0x86,
  kCmdFPGAFirmwareUpdate = 0x87,
  kCmdDataPacket = 0x88,
  kCmdDataRequest = 0x89,
  kCmdTransferComplete = 0x8A,
  kCmdWriteConfigData = 0x8B,
  kCmdReadConfigData = 0x8C,
  kCmdWriteConfigParameter = 0x8D,
  kCmdReadConfigParameter = 0x8E,
  kCmdSendAbort = 0x91,
  kCmdRefreshFPGA = 0x92,
  kCmdWriteDeviceData = 0x93,
  kCmdReadDeviceData = 0x94,
  kCmdReadReleaseVersion = 0x95,
  kCmdWriteReleaseVersion = 0x96,
  kCmdReadModuleName = 0x97,
  kCmdWriteModuleName = 0x98,
  kCmdReadBoardAssemblyID = 0x99,
  kCmdWriteBoardAssemblyID = 0x9A,
  kCmdReadSerialID = 0x9B,
  kCmdWriteSerialID = 0x9C,
  kCmdWriteDeviceDataImmediate = 0x9D,
  kCmdReadDeviceDataImmediate = 0x9E,
  kCmdWriteModuleTypeID = 0x9F,
  kCmdResetModule = 0xA0,
  kCmdLUTFirmwareUpdate = 0xA1,
  kCmdReadLUTFirmwareRevision = 0xA2,
};

// The response code a command is answered with: its byte with bit 6 set.
enum CmdResponseByteCode : unsigned char {};
// Example: kCmdReadConfigData, 0x8C, is answered with 0xCC. The OR promotes to int, hence the
// cast; the response enum's fixed underlying type makes each byte value valid although it names
// none.
constexpr CmdResponseByteCode ResponseCodeOf(CmdByteCode command) {
  return static_cast<CmdResponseByteCode>(command | 0x40);
}

bool IsLegalInterface(InterfaceDefinition interface);

// The framed request/response protocol over a byte link, with the progress
// counters of a transfer. Every command is one operation here.
class CCommProtocol {
public:
  // A data packet's total length is 16 bits: 5 bytes of framing leave this
  // many data bytes, whatever packet size a converter announces.
  static constexpr unsigned int kMaxPacketPayload = 65530;

  // How long a converter may keep answering "not done yet", or keep sending
  // empty data answers, before the wait counts as a time-out. Erasing flash
  // takes seconds; minutes mean the converter is stuck.
  static constexpr std::chrono::milliseconds kDefaultBusyWaitLimit = std::chrono::minutes(3);

  // Both objects are kept by pointer and not owned, so they must outlive the protocol. CCmdEngine
  // is itself a CProgressIF and holds its protocol as a member.
  CCommProtocol(CSerialIF& serial, CProgressIF& progress);
  ~CCommProtocol() = default;
  // A copy would drive the same link with its own counters and abort flag.
  CCommProtocol(const CCommProtocol&) = delete;
  CCommProtocol& operator=(const CCommProtocol&) = delete;

  static void Put16Bit(unsigned char* at, unsigned short value);
  static void Put32Bit(unsigned char* at, unsigned int value);
  static unsigned short Get16Bit(const unsigned char* at);

  CommError ReadResponse(unsigned char* header, CmdResponseByteCode expected) const;
  static CommError TranslateResponseCode(unsigned char status);

  // The count has 32 bits but a packet's payload at most 65530 bytes, so 100000 bytes take at
  // least two packets.
  CommError SendData(const unsigned char* data, unsigned int count, unsigned short maxPacket);
  CommError SendData(std::istream& stream, unsigned int count, unsigned short maxPacket);
  // The buffer must have room for count bytes. Being const, this call can read the abort flag but
  // not clear it, as that field is not mutable.
  CommError RequestData(unsigned char* data, unsigned int count, unsigned short maxPacket) const;
  CommError TransferComplete() const;
  CommError SendAbort();

  // Reads and drops whatever the converter still sends, until the link's
  // read time-out passes with nothing, or the busy-wait limit. A converter
  // that answered late, or answered a request the host gave up on, sends
  // its answers in order and may still be sending them in pieces: only
  // once the line has gone quiet does the next request's answer come first.
  void DiscardUntilQuiet() const;

  // Asks a running data phase to abort before its next packet.
  void RequestAbort() { _abortOperation = true; }
  // The limit is not atomic, unlike the abort flag, so change it only while no operation runs on
  // another thread.
  void SetBusyWaitLimit(std::chrono::milliseconds limit) { _busyWaitLimit = limit; }

  void ResetProgress();
  void SetDoneCount(unsigned int count);
  void SetPacketCount(unsigned int count);
  float ComputeProgress() const;
  // Const because the counters are mutable, which lets const reads advance the progress too.
  void AdvanceRegularCount() const;
  void AdvanceNotDoneYetCount() const;

  // The command set.
  CommError ReadProtocolVersion(unsigned char& version) const;
  CommError ReadModuleInfo(CModuleType& moduleType);
  CommError WriteModuleInfo(const CModuleType& moduleType);
  CommError ReadModuleTypeID(ModuleTypeID& type);
  CommError ReadFPGAFirmwareRevision(InterfaceDefinition interface, unsigned char device,
                                     unsigned short address, unsigned char& major,
                                     unsigned char& minor);
  CommError SafeBootFirmwareUpdate(std::istream& image, unsigned short size);
  CommError CNCAppFirmwareUpdate(std::istream& image, unsigned short size);
  CommError FPGAFirmwareUpdate(InterfaceDefinition interface, unsigned char device,
                               unsigned int start, std::istream& image, unsigned int size);
  CommError WriteConfigData(unsigned char fpga, unsigned char block, const unsigned char* data,
                            unsigned short count);
  // The last configuration write got as far as its data phase, so whatever
  // it returned, the converter may hold its bytes.
  bool BlockDataSent() const { return _blockDataSent; }
  CommError ReadConfigData(unsigned char fpga, unsigned char block, unsigned char* data,
                           unsigned short count);
  CommError WriteConfigParameter(unsigned char fpga, unsigned char block, unsigned short offset,
                                 const unsigned char* data, unsigned short count);
  CommError ReadConfigParameter(unsigned char fpga, unsigned char block, unsigned short offset,
                                unsigned char* data, unsigned short count) const;
  CommError WriteConfigSubblock(unsigned char fpga, unsigned char block, unsigned short offset,
                                const unsigned char* data, unsigned short count);
  CommError ReadConfigSubblock(unsigned char fpga, unsigned char block, unsigned short offset,
                               unsigned char* data, unsigned short count);
  CommError RefreshFPGA(unsigned char fpga, unsigned char block);
  CommError WriteDeviceData(InterfaceDefinition interface, unsigned char device,
                            unsigned int address, std::istream& data, unsigned int count);
  CommError WriteDeviceData(InterfaceDefinition interface, unsigned char device,
                            unsigned int address, const unsigned char* data, unsigned int count);
  CommError ReadDeviceData(InterfaceDefinition interface, unsigned char device,
                           unsigned int address, unsigned char* data, unsigned int count) const;
  CommError ReadReleaseVersion(unsigned char& major, unsigned char& minor) const;
  CommError WriteReleaseVersion(unsigned char major, unsigned char minor);
  CommError ReadModuleName(std::string& name) const;
  CommError WriteModuleName(std::string name);
  CommError ReadBoardAssemblyID(std::string& id) const;
  CommError WriteBoardAssemblyID(std::string id);
  CommError ReadSerialID(std::string& serial) const;
  CommError WriteSerialID(std::string serial);
  CommError WriteDeviceDataImmediate(InterfaceDefinition interface, unsigned char device,
                                     unsigned int address, const unsigned char* data,
                                     unsigned char count);
  CommError ReadDeviceDataImmediate(InterfaceDefinition interface, unsigned char device,
                                    unsigned int address, unsigned char* data,
                                    unsigned char count) const;
  CommError WriteModuleTypeID(ModuleTypeID type);
  CommError ResetModule();
  CommError LUTFirmwareUpdate(InterfaceDefinition interface, unsigned char fpgaDevice,
                              unsigned char tableDevice, unsigned int registerAddress,
                              unsigned int tableStart, std::istream& image, unsigned int size);
  CommError ReadLUTFirmwareRevision(InterfaceDefinition interface, unsigned char fpgaDevice,
                                    unsigned char table, unsigned int address, unsigned char& major,
                                    unsigned char& minor);

private:
  enum class LengthRule { Exactly, MoreThan };
  struct LengthCheck {
    LengthRule rule;
    unsigned short length;
    // Chosen per command, since discarding input also drops whatever else has already arrived.
    bool flushOnMismatch;
  };

  CommError Transact(bool flushFirst, const unsigned char* frame, unsigned int length,
                     unsigned char* header) const;
  CommError CheckLength(const unsigned char* header, LengthCheck check) const;
  CommError ReadPayload(unsigned char* into, unsigned int count) const;
  CommError ReadFixedReply(bool flushFirst, const unsigned char* frame, unsigned int frameLength,
                           unsigned short responseLength, unsigned char* payload,
                           unsigned int payloadLength) const;
  CommError StartDataPhase(bool flushFirst, const unsigned char* frame, unsigned int length,
                           LengthCheck check, unsigned short& maxPacket) const;
  CommError StartDeviceData(CmdByteCode command, InterfaceDefinition interface,
                            unsigned char device, unsigned int address, unsigned int count,
                            bool flushOnBadLength, unsigned short& maxPacket) const;
  CommError ReadVersionReply(const unsigned char* frame, unsigned int length, unsigned char& major,
                             unsigned char& minor) const;
  CommError RunImageUpdate(bool flushFirst, const unsigned char* frame, unsigned int length,
                           std::istream& image, unsigned int size, bool withMargin);
  CommError ReadIdentity(CmdByteCode command, unsigned int width, std::string& out) const;
  CommError WriteIdentity(CmdByteCode command, unsigned int width, const std::string& text);
  template <typename FillPacket>
  CommError SendPackets(unsigned int count, unsigned short maxPacket, FillPacket fill);
  void DrainNotDoneYet(unsigned short length) const;
  // Every request goes out here; `flushFirst` is the command's own rule.
  void SendRequest(bool flushFirst, const unsigned char* frame, unsigned int length) const;
  void FlushBeforeRequest() const;
  void FailFlush() const;

  CSerialIF* _serialIF;
  CProgressIF* _progressIF;
  std::atomic<bool> _abortOperation{false};
  mutable uint32_t _notDoneYetCount = 0;
  mutable uint32_t _regularCount = 0;
  mutable uint32_t _doneCount = 0;
  std::chrono::milliseconds _busyWaitLimit = kDefaultBusyWaitLimit;
  // The last exchange failed: its answer may yet arrive, or stand in part in
  // the input, until the next request flushes it.
  mutable bool _exchangeFailed = false;
  bool _blockDataSent = false;
};
