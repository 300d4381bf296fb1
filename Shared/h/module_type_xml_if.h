#pragma once

#include <list>
#include <string>

#include "module_type.h"

class CModuleTypeBlockXMLIF;
class CModuleTypeLookupTableXMLIF;

// One FPGA of a module-type definition, as the application's reader gives it.
class CModuleTypeFPGAXMLIF {
public:
  CModuleTypeFPGAXMLIF() = default;
  virtual ~CModuleTypeFPGAXMLIF() = default;

  virtual UByte GetID() const = 0;
  virtual std::wstring GetName() const = 0;
  virtual InterfaceDefinition GetFPGAInterfaceID() const = 0;
  virtual UByte GetFPGADeviceID() const = 0;
  // Appends one new block reader per parameter block; the caller deletes them.
  virtual void GetListOfBlocks(std::list<CModuleTypeBlockXMLIF*>& blocks) const = 0;
  // Appends one new table reader per lookup table; the caller deletes them.
  virtual void GetListOfLookupTables(std::list<CModuleTypeLookupTableXMLIF*>& tables) const = 0;
  virtual InterfaceDefinition GetFirmwareInterfaceID() const = 0;
  virtual UByte GetFirmwareDeviceID() const = 0;
  virtual uint32_t GetFirmwareStart() const = 0;
  virtual uint16_t GetFirmwareVersionStart() const = 0;
  virtual uint32_t GetLUTRegAddress() const = 0;
};

class CModuleTypeBlockXMLIF {
public:
  CModuleTypeBlockXMLIF() = default;
  virtual ~CModuleTypeBlockXMLIF() = default;

  virtual UByte GetID() const = 0;
  virtual std::wstring GetName() const = 0;
  virtual uint16_t GetStartAddr() const = 0;
  virtual uint16_t GetByteCount() const = 0;
};

class CModuleTypeLookupTableXMLIF {
public:
  CModuleTypeLookupTableXMLIF() = default;
  virtual ~CModuleTypeLookupTableXMLIF() = default;

  virtual UByte GetID() const = 0;
  virtual std::wstring GetName() const = 0;
  virtual UByte GetDeviceID() const = 0;
  virtual uint32_t GetStartAddr() const = 0;
  virtual uint32_t GetByteCount() const = 0;
};

// A module-type definition file as a whole. The engine never parses files:
// it reads definitions through this, implemented by the application.
class CModuleTypeXMLIF {
public:
  CModuleTypeXMLIF() = default;
  virtual ~CModuleTypeXMLIF() = default;

  // `unused` is always empty; `fileName` is relative to the resources folder.
  // True when the file was read and its format accepted.
  virtual bool load(std::wstring unused, std::wstring fileName) = 0;
  virtual std::wstring getFormatVersion() const = 0;
  virtual ModuleTypeID GetModuleTypeID() const = 0;
  virtual UByte GetPrimaryFPGA() const = 0;
  virtual uint16_t GetModuleTypeIDAddress() const = 0;
  // Appends one new FPGA reader per FPGA of the file; the caller deletes them.
  virtual void GetListOfFPGAs(std::list<CModuleTypeFPGAXMLIF*>& fpgas) const = 0;
  virtual bool isError() const = 0;
  // The pending error text, emptied by the call.
  virtual std::wstring getErrorStr() = 0;
};
