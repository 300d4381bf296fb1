#pragma once

#include <memory>
#include <string>

#include <QString>

#include "MacReaderErrors.h"
#include "ModuleParserDelegate.h"
#include "module_type_xml_if.h"

// A module-type definition file, read from the resources folder. After a
// failed parse the getters still answer from what was read before the
// failure; after a refused format version they give their empty results.
class MacModuleTypeXML : public CModuleTypeXMLIF {
public:
  // File names given to `load` are relative to `resourcesPath`.
  explicit MacModuleTypeXML(QString resourcesPath);
  MacModuleTypeXML(const MacModuleTypeXML&) = delete;
  MacModuleTypeXML& operator=(const MacModuleTypeXML&) = delete;
  ~MacModuleTypeXML() override;

  bool load(std::wstring unused, std::wstring fileName) override;
  std::wstring getFormatVersion() const override;
  ModuleTypeID GetModuleTypeID() const override;
  UByte GetPrimaryFPGA() const override;
  uint16_t GetModuleTypeIDAddress() const override;
  void GetListOfFPGAs(std::list<CModuleTypeFPGAXMLIF*>& fpgas) const override;
  bool isError() const override;
  // Every failure text since the last call, each closed by a null character.
  std::wstring getErrorStr() override;

  // Drops the last parse; pending error texts stay.
  void reset();
  std::wstring getAttrValue(std::wstring element, std::wstring attribute) const;

private:
  const std::wstring _expectedFormatVersion;
  const QString _resourcesPath;
  std::unique_ptr<ModuleParserDelegate> _delegate;
  MacReaderErrors _errors;
};

// The views share their FPGA record with the parse, so each stays valid after
// the reader that made it is gone. A file gives each FPGA at most one
// parameter block and one lookup table: all three views read one record.
class MacModuleTypeFPGAXML : public CModuleTypeFPGAXMLIF {
public:
  explicit MacModuleTypeFPGAXML(std::shared_ptr<const FPGA> fpga);

  UByte GetID() const override;
  std::wstring GetName() const override;
  InterfaceDefinition GetFPGAInterfaceID() const override;
  UByte GetFPGADeviceID() const override;
  void GetListOfBlocks(std::list<CModuleTypeBlockXMLIF*>& blocks) const override;
  void GetListOfLookupTables(std::list<CModuleTypeLookupTableXMLIF*>& tables) const override;
  InterfaceDefinition GetFirmwareInterfaceID() const override;
  UByte GetFirmwareDeviceID() const override;
  uint32_t GetFirmwareStart() const override;
  uint16_t GetFirmwareVersionStart() const override;
  uint32_t GetLUTRegAddress() const override;

private:
  std::shared_ptr<const FPGA> _fpga;
};

class MacModuleTypeBlockXML : public CModuleTypeBlockXMLIF {
public:
  explicit MacModuleTypeBlockXML(std::shared_ptr<const FPGA> fpga);

  UByte GetID() const override;
  std::wstring GetName() const override;
  uint16_t GetStartAddr() const override;
  uint16_t GetByteCount() const override;

private:
  std::shared_ptr<const FPGA> _fpga;
};

class MacModuleTypeLookupTableXML : public CModuleTypeLookupTableXMLIF {
public:
  explicit MacModuleTypeLookupTableXML(std::shared_ptr<const FPGA> fpga);

  UByte GetID() const override;
  std::wstring GetName() const override;
  UByte GetDeviceID() const override;
  uint32_t GetStartAddr() const override;
  uint32_t GetByteCount() const override;

private:
  std::shared_ptr<const FPGA> _fpga;
};
