#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Catalogue names and file names are UTF-32 wide strings; code that converts
// them relies on 32-bit wide characters.
static_assert(sizeof(wchar_t) == 4, "wide strings must hold UTF-32");

class CCommProtocol;
class CConfigBlockIF;
class CModuleTypeXMLIF;
class CModuleTypeFPGAXMLIF;
class CModuleTypeBlockXMLIF;
class CModuleTypeLookupTableXMLIF;

// The key of every catalogue map and every one-byte identifier on the link.
using UByte = unsigned char;

// The converter model. A converter may report a type that has no enumerator,
// so the underlying type is fixed to hold any such value.
enum ModuleTypeID : int {
  kModuleTypeUnknown = 0,
  kModuleTypeQIVO3G = 1,
  kModuleTypeKEMB = 2,
};

// The register-bus path to a device inside a converter; only 0 to 3 are legal
// on the link, -1 means none.
enum InterfaceDefinition : int {
  kInterfaceNone = -1,
  kInterfaceI2C = 0,
  kInterfaceSPIControl = 1,
  kInterfaceSPIConfig = 2,
  kInterfaceJTAG = 3,
};

// A two-byte version. 0.0 and 255.255 both mean "no version".
class CVersion {
public:
  constexpr CVersion() = default;
  constexpr CVersion(UByte major, UByte minor) : _major(major), _minor(minor) {}

  void SetVersion(UByte major, UByte minor) {
    _major = major;
    _minor = minor;
  }
  // Parses "major.minor" the way the catalogue texts are written; anything
  // that does not hold two numbers gives 0.0.
  void SetVersion(std::wstring text);

  UByte GetMajorVersion() const { return _major; }
  UByte GetMinorVersion() const { return _minor; }

  bool IsSet() const { return !(_major == 0 && _minor == 0) && !(_major == 255 && _minor == 255); }
  bool IsNullVersion() const { return !IsSet(); }

  unsigned short GetSortValue() const { return static_cast<unsigned short>(_major * 256 + _minor); }
  bool operator>(const CVersion& other) const { return GetSortValue() > other.GetSortValue(); }
  bool operator==(const CVersion& other) const {
    return _major == other._major && _minor == other._minor;
  }
  bool operator!=(const CVersion& other) const { return !(*this == other); }

  // Reads the wire form, major then minor; returns the bytes consumed (2, or 0
  // when fewer than 2 are given, leaving the version as it was).
  unsigned int StreamIn(const unsigned char* data, unsigned int length) {
    if (length < 2) {
      return 0;
    }
    SetVersion(data[0], data[1]);
    return 2;
  }

  std::wstring GetVersionStr() const;

  static const CVersion& GetNullVersion() { return _nullVersion; }
  // Constant-initialised, so it holds 255.255 before any other static uses it.
  static const CVersion _nullVersion;

private:
  UByte _major = 0;
  UByte _minor = 0;
};

class CSWFirmware {
public:
  const CVersion& GetVersionNumber() const { return _versionNumber; }
  CVersion& GetVersionNumber() { return _versionNumber; }
  unsigned int StreamIn(const unsigned char* data, unsigned int length) {
    return _versionNumber.StreamIn(data, length);
  }
  void ClearActual() { _versionNumber = CVersion::GetNullVersion(); }

private:
  CVersion _versionNumber = CVersion::GetNullVersion();
  std::wstring _filename;
};

class CFPGAFirmware {
public:
  const CVersion& GetVersion() const { return _version; }
  CVersion& GetVersion() { return _version; }
  InterfaceDefinition GetInterface() const { return _interface; }
  UByte GetDeviceID() const { return _deviceID; }
  uint32_t GetStartAddress() const { return _startAddress; }
  uint16_t GetVersionStartAddress() const { return _versionStartAddress; }
  void ClearActual() { _version = CVersion::GetNullVersion(); }
  void LoadDefinitions(const CModuleTypeFPGAXMLIF& reader);

private:
  CVersion _version = CVersion::GetNullVersion();
  InterfaceDefinition _interface = kInterfaceNone;
  UByte _deviceID = 0;
  uint32_t _startAddress = 0;
  uint16_t _versionStartAddress = 0;
};

class CParameter {
public:
  CParameter() = default;
  CParameter(UByte id, std::wstring name, uint16_t offset, uint16_t length)
      : _id(id), _name(std::move(name)), _offset(offset), _length(length) {}

  UByte GetID() const { return _id; }
  uint16_t GetOffset() const { return _offset; }
  uint16_t GetLength() const { return _length; }

private:
  UByte _id = 0;
  std::wstring _name;
  uint16_t _offset = 0;
  uint16_t _length = 1;
};

class CParameterBlock {
public:
  UByte GetBlockID() const { return _blockID; }
  const CParameter* GetParameter(UByte id) const;

  uint16_t GetStartAddress() const { return _startAddress; }
  uint16_t GetByteCount() const { return _byteCount; }
  void LoadDefinitions(const CModuleTypeBlockXMLIF& reader);

  // Appends the block's part of the module-type description.
  void StreamOut(std::string& out) const;
  // Reads a block record back (id, start address, byte count); takes nothing
  // unless seven bytes are given. Returns the bytes consumed.
  unsigned int StreamIn(const unsigned char* data, unsigned int length);

  // The configuration block is referenced, never owned.
  void AddConfigBlock(CConfigBlockIF& block) { _configBlock = &block; }
  void DetachConfigBlock() { _configBlock = nullptr; }
  bool GetConfigDataFromModule(CCommProtocol& protocol) const;
  bool PutConfigDataToModule(CCommProtocol& protocol) const;
  void Commit(CCommProtocol& protocol) const;
  // The configuration block's write result; 0 when none is attached.
  int WriteConfigBlock(CCommProtocol& protocol) const;
  void Restore(CCommProtocol& protocol, UByte fpgaID) const;

private:
  UByte _blockID = 0;
  std::wstring _name;
  uint16_t _startAddress = 0;
  uint16_t _byteCount = 0;
  std::map<UByte, CParameter> _parameters;
  CConfigBlockIF* _configBlock = nullptr;
};

class CLookupTableData {
public:
  UByte GetLUTID() const { return _lutID; }
  UByte GetDeviceID() const { return _deviceID; }
  uint32_t GetStartAddress() const { return _startAddress; }
  const CVersion& GetVersion() const { return _version; }
  CVersion& GetVersion() { return _version; }
  uint32_t GetByteCount() const { return _byteCount; }
  void LoadDefinitions(const CModuleTypeLookupTableXMLIF& reader);

private:
  UByte _lutID = 0;
  std::wstring _name;
  UByte _deviceID = 0;
  uint32_t _startAddress = 0;
  uint32_t _byteCount = 0;
  CVersion _version;
};

class CFPGAInfo {
public:
  UByte GetFPGAID() const { return _fpgaID; }
  std::wstring GetFpgaName() const { return _name; }
  InterfaceDefinition GetInterfaceID() const { return _interface; }
  UByte GetDeviceID() const { return _deviceID; }
  uint32_t GetLUTRegAddress() const { return _lutRegAddress; }
  const CFPGAFirmware& GetFPGAFirmware() const { return _firmware; }
  CFPGAFirmware& GetFPGAFirmware() { return _firmware; }
  const CVersion& GetVersion() const { return _firmware.GetVersion(); }
  CVersion& GetVersion() { return _firmware.GetVersion(); }

  const CLookupTableData* GetLUT(UByte id) const;
  CLookupTableData* GetLUT(UByte id);
  const CParameterBlock* GetConfigBlock(UByte id) const;
  void GetBlockIDList(std::vector<UByte>& ids) const;
  void GetLUTIDList(std::vector<UByte>& ids) const;

  void LoadDefinitions(const CModuleTypeFPGAXMLIF& reader);

  // Appends the FPGA's part of the module-type description; false when its
  // block count does not fit the description's count byte.
  bool StreamOut(std::string& out) const;
  // Reads an FPGA's id and block count, then that many block records, back;
  // returns the bytes consumed.
  unsigned int StreamIn(const unsigned char* data, unsigned int length);
  void ClearActual() { _firmware.ClearActual(); }

  void AddConfigBlock(CConfigBlockIF& block);
  void DetachConfigBlocks();
  bool GetConfigDataFromModule(CCommProtocol& protocol) const;
  bool PutConfigDataToModule(CCommProtocol& protocol) const;
  bool PutConfigDataToModule(CCommProtocol& protocol, UByte blockID) const;
  void Commit(CCommProtocol& protocol) const;
  void Commit(CCommProtocol& protocol, UByte blockID) const;
  // Writes every attached block; the first failed write's result, else 0.
  int WriteConfigBlocks(CCommProtocol& protocol) const;
  void Restore(CCommProtocol& protocol) const;
  void Restore(CCommProtocol& protocol, UByte blockID) const;

private:
  void LoadBlocks(const CModuleTypeFPGAXMLIF& reader);
  void LoadLookupTables(const CModuleTypeFPGAXMLIF& reader);

  UByte _fpgaID = 0;
  std::wstring _name;
  InterfaceDefinition _interface = kInterfaceNone;
  UByte _deviceID = 0;
  uint32_t _lutRegAddress = 0;
  CFPGAFirmware _firmware;
  std::map<UByte, CParameterBlock> _blocks;
  std::map<UByte, CLookupTableData> _lookupTables;
};

// One converter model's description together with what was read from the
// connected converter.
class CModuleType {
public:
  struct ModuleTypeName {
    ModuleTypeID id;
    const wchar_t* wideName;
    const char* narrowName;
  };
  struct InterfaceName {
    InterfaceDefinition id;
    const wchar_t* wideName;
    const char* narrowName;
  };
  static const ModuleTypeName _moduleTypeIDNames[3];
  static const InterfaceName _InterfaceIDNames[4];

  static ModuleTypeID GetModuleTypeID(std::wstring name);
  static InterfaceDefinition GetInterfaceID(std::wstring name);
  static std::string GetModuleTypeIDName(ModuleTypeID id);

  void SetModuleTypeID(ModuleTypeID id) { _moduleTypeID = id; }
  ModuleTypeID GetModuleTypeID() const { return _moduleTypeID; }
  void SetModuleName(const std::string& name) { _moduleName = name; }
  std::string GetModuleName() const { return _moduleName; }
  void SetBoardAssembly(const std::string& id) { _boardAssemblyID = id; }
  std::string GetBoardAssembly() const { return _boardAssemblyID; }
  void SetSerial(const std::string& serial) { _serialNumber = serial; }
  std::string GetSerial() const { return _serialNumber; }
  void SetReleaseVersion(UByte major, UByte minor) { _releaseID.SetVersion(major, minor); }
  const CVersion& GetReleaseVersion() const { return _releaseID; }
  const CVersion& GetSafeBootVersion() const { return _SafeBootFirmware.GetVersionNumber(); }
  const CVersion& GetCNCAppVersion() const { return _CNCAppFirmware.GetVersionNumber(); }
  bool IsSafeBootRunning() const { return _runningProgram == 0; }
  bool IsCNCAppRunning() const { return _runningProgram == 1; }
  bool IsRunningOnDevelopmentBoard() const { return _runningOnDevelopmentBoard; }
  int GetRunningProgram() const { return _runningProgram; }

  const CFPGAInfo* GetFPGAInfo(UByte id) const;
  CFPGAInfo* GetFPGAInfo(UByte id);
  const CFPGAInfo* GetPrimaryFPGAInfo() const { return GetFPGAInfo(_primaryFPGA); }
  CFPGAInfo* GetPrimaryFPGAInfo() { return GetFPGAInfo(_primaryFPGA); }
  bool IsValidFPGA(UByte id) const { return GetFPGAInfo(id) != nullptr; }
  std::wstring GetFPGAName(UByte id) const;
  InterfaceDefinition GetFPGAFirmwareInterface(UByte id) const;
  UByte GetFPGAFirmwareDeviceID(UByte id) const;
  uint32_t GetFPGAFirmwareStartAddress(UByte id) const;
  const CVersion* GetFPGAFirmwareVersion(UByte id) const;
  const CVersion* GetLUTFirmwareVersion(UByte fpgaID, UByte lutID) const;
  void GetFPGAIDList(std::vector<UByte>& ids) const;

  // Reads the module information: SafeBoot and CNCApp versions, then the
  // status byte; returns the bytes consumed.
  unsigned int StreamIn(const unsigned char* data, unsigned int length);

  // Replaces the definition by the one the reader loads from `fileName`;
  // after a failed load the model has no FPGAs.
  void LoadModuleTypeDefinition(CModuleTypeXMLIF& reader, const std::wstring& fileName);

  // Appends the module-type description that configures a converter's type;
  // false, with nothing appended, when a count does not fit its byte.
  bool StreamOut(std::string& out) const;

  void ClearActual();

  void AddConfigBlock(CConfigBlockIF& block);
  // Drops every configuration-block reference, for when the application is
  // about to delete the blocks it registered.
  void DetachConfigBlocks();
  bool GetConfigDataFromModule(CCommProtocol& protocol) const;
  bool PutConfigDataToModule(CCommProtocol& protocol) const;
  bool PutConfigDataToModule(CCommProtocol& protocol, UByte fpgaID, UByte blockID) const;
  void Commit(CCommProtocol& protocol) const;
  void Commit(CCommProtocol& protocol, UByte fpgaID, UByte blockID) const;
  // Writes every attached block, each whatever the one before gave; the first
  // failed write's result, else 0.
  int WriteConfigBlocks(CCommProtocol& protocol) const;
  void Restore(CCommProtocol& protocol) const;
  void Restore(CCommProtocol& protocol, UByte fpgaID, UByte blockID) const;

private:
  ModuleTypeID _moduleTypeID = kModuleTypeUnknown;
  UByte _primaryFPGA = 0;
  uint16_t _moduleTypeIDAddress = 0;
  std::string _moduleName;
  CVersion _releaseID;
  std::string _boardAssemblyID;
  std::string _serialNumber;
  CSWFirmware _SafeBootFirmware;
  CSWFirmware _CNCAppFirmware;
  bool _runningOnDevelopmentBoard = false;
  int _runningProgram = -1;
  std::map<UByte, CFPGAInfo> _FPGAs;
};
