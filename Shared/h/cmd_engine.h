#pragma once

#include <atomic>
#include <istream>
#include <string>

#include "app_if.h"
#include "comm_protocol.h"
#include "module_type.h"
#include "progress_if.h"

class CAppIF;
class CAssemblies;
class CConfigBlockIF;
class CErrorReportIF;
class CModuleTypes;
class CSerialIF;

// Results of engine operations: 0 for success. Numbered apart from the
// protocol's CommError, into which they are mapped by the kind of operation.
enum CmdEngineError : int {
  kEngineSuccess = 0,
  kEngineNoProtocolAnswer = -1,
  kEngineWrongProtocolVersion = -2,
  kEngineTypeNotRead = -3,
  kEngineNoModuleType = -4,
  kEngineUnknownModuleType = -5,
  kEngineModuleInfoNotRead = -6,
  kEngineNotConnected = -7,
  kEngineBadFPGAVersion = -8,
  kEngineConfigReadFailed = -9,
  kEngineShortRead = -10,
  kEngineFailed = -11,
  kEngineImageStreamFailed = -12,
  kEngineExchangeBroken = -13,
  kEngineNoBuffer = -14,
  kEngineAborted = -17,
  kEngineBadInterface = -18,
  kEngineFPGARefusedFA = -19,
  kEngineRegisterFileLine = -20,
  kEngineTypeNotInstalled = -21,
  kEngineNotInApplication = -22,
  kEngineSerialMismatch = -23,
  kEngineResetRefused = -24,
  kEngineFPGARefusedF9 = -25,
  kEngineFPGARefusedF8 = -26,
};

// Where a register file stopped parsing.
struct ParseResult {
  int _errorCode = 0;
  int _lineNumber = 0;
};

// The one command engine: owns the protocol to a converter and the model of
// its module type, and is the application's only way to a converter. It
// serves one operation at a time; its callers serialise their use of it.
class CCmdEngine : public CProgressIF {
public:
  CCmdEngine(CSerialIF& serial, CErrorReportIF& errorReport, CAppIF& app, CModuleTypes& registry,
             ModuleTypeID initialType);
  ~CCmdEngine() override = default;
  CCmdEngine(const CCmdEngine&) = delete;
  CCmdEngine& operator=(const CCmdEngine&) = delete;

  // Written by the thread running a transfer, read by the window's timer.
  void SetProgress(float fraction) override { _progressFraction = fraction; }
  float GetProgress() const override { return _progressFraction; }

  void ChangeModuleType(ModuleTypeID id, const CVersion& release);
  void LoadAssemblyDefinitions(ModuleTypeID id, CAssemblies& catalogue);

  CmdEngineError Connect(std::string expectedSerial);
  int CheckModule() const;
  bool IsModule() const { return _moduleAttached || CheckModule() != kEngineNoProtocolAnswer; }
  // Sends nothing: the converter's identity stays readable after it is gone.
  void Disconnect() {
    _appIF.DisConnection();
    _moduleAttached = false;
  }
  void ReadFPGAAndLUTVersions();
  void AddConfigBlock(CConfigBlockIF& block);

  bool IsConnected() const { return _moduleAttached; }
  // The last connection read the serial number that the module type holds.
  // False when the reads failed, and after a connection to a converter
  // running its safe-boot loader, which gives none: the module type then
  // holds what an earlier connection read, or the empty text.
  bool IsSerialRead() const { return _serialRead; }
  bool IsConfigHeaderValid() const { return _configDataRead; }
  bool isUpdateInProcess() const { return _updateInProgress; }
  ModuleTypeID GetModuleTypeID() const { return _moduleType.GetModuleTypeID(); }
  const CModuleType& GetModuleType() const { return _moduleType; }
  CModuleType& GetModuleType() { return _moduleType; }

  // True for a converter field that was never written: eight 0xFF bytes.
  static bool IsUnset(const std::string& text);

  // Identity.
  CmdEngineError GetModuleName(std::string& name) const;
  // Reads the converter's serial number without connecting to it.
  CmdEngineError GetSerialNumber(std::string& serial) const;
  CmdEngineError SetModuleName(std::string name);
  CmdEngineError SetBoardAssemblyID(std::string id);
  CmdEngineError SetSerialID(std::string id);
  CmdEngineError SetReleaseVersion(UByte major, UByte minor);
  CmdEngineError InitConfigStorage();
  CmdEngineError SetModuleType(ModuleTypeID type, const CVersion& release);

  // Configuration writes: the whole block registered for the two ids goes
  // out; 1 when the definition has that FPGA and block, else 0.
  int Set(UByte parameter, UByte fpgaID, UByte blockID);
  int SetAll(UByte fpgaID, UByte blockID);
  // How the last of those writes went, for a caller that must not show a
  // setting the converter did not take: success, the write's failure, or
  // -11 when the definition lacks the block and nothing was written.
  CmdEngineError GetLastConfigWrite() const { return _lastConfigWrite; }
  // That write failed after its bytes had started to go out: the converter
  // may hold them or not, and only reading the block back tells.
  bool LastConfigWriteUncertain() const { return _lastConfigWriteUncertain; }
  // Reads the block registered for the two ids back from the converter,
  // once more after the line has gone quiet when the first read fails; a
  // block that fails to read keeps what it held. -9 on a failed read, -11
  // when the definition lacks the block.
  CmdEngineError ReadConfigBlock(UByte fpgaID, UByte blockID);
  CommError Set(UByte parameter, UByte fpgaID, UByte blockID, UByte value);
  CommError Set(UByte parameter, UByte fpgaID, UByte blockID, unsigned short value);
  CommError Set(UByte parameter, UByte fpgaID, UByte blockID, unsigned int value);
  UByte Get(UByte parameter, UByte fpgaID, UByte blockID, UByte width) const;
  unsigned short Get(UByte parameter, UByte fpgaID, UByte blockID, unsigned short width) const;
  unsigned int Get(UByte parameter, UByte fpgaID, UByte blockID, unsigned int width) const;

  // Image transfers, with progress.
  CmdEngineError SafeBootFirmwareUpdate(std::istream& image, unsigned int size);
  CmdEngineError CNCAppFirmwareUpdate(std::istream& image, unsigned int size);
  CmdEngineError FPGAFirmwareUpdate(UByte fpgaID, std::istream& image, unsigned int size);
  CmdEngineError LookupTableUpdate(UByte fpgaID, UByte lutID, std::istream& table,
                                   unsigned int size);
  CmdEngineError ResetModule();

  // Register access.
  CmdEngineError PeekData(InterfaceDefinition interface, UByte device, unsigned int address,
                          UByte& value);
  CmdEngineError PokeData(InterfaceDefinition interface, UByte device, unsigned int address,
                          UByte value);
  CmdEngineError TransferCSVFile(std::wistream& file, ParseResult& result);
  int GetAddrData(std::wistream& file, int& line, InterfaceDefinition& interface, UByte& device,
                  unsigned int& address, UByte& data) const;

private:
  // How often a connection asks for the serial number before it counts as
  // unread.
  static constexpr int kSerialReadAttempts = 2;

  CmdEngineError AcceptModuleType(ModuleTypeID& type);
  std::string ReadSerialOfConnection();
  bool ReadFPGAVersion(CFPGAInfo& fpga);
  void ReadLUTVersion(const CFPGAInfo& fpga, CLookupTableData& table);

  // Kept as the engine is given them: bytes go through the protocol, and no
  // message goes to the reporter.
  [[maybe_unused]] CSerialIF& _serialIF;
  [[maybe_unused]] CErrorReportIF& _errorReportIF;
  CAppIF& _appIF;
  CCommProtocol _protocol;
  CModuleType _moduleType;
  CModuleTypes& _moduleTypes;
  std::atomic<bool> _moduleAttached{false};
  bool _configDataRead = false;
  bool _serialRead = false;
  bool _updateInProgress = false;
  CmdEngineError _lastConfigWrite = kEngineSuccess;
  bool _lastConfigWriteUncertain = false;
  std::atomic<float> _progressFraction{0.0f};
};
