#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "MacXMLParser.h"

// One FPGA element of a module-type definition with the fields of its child
// elements: a file gives each FPGA at most one of every child. Absent numbers
// read 0 and absent texts stay absent; an attribute written empty holds an
// empty text.
struct FPGA {
  uint8_t FPGAID = 0;
  std::optional<QString> FPGAName;
  std::optional<QString> FPGAInterfaceID;
  uint8_t FPGADeviceID = 0;
  std::optional<QString> firmwareInterfaceID;
  uint8_t firmwareDeviceID = 0;
  uint16_t firmwareStart = 0;
  uint16_t firmwareRevisionStart = 0;
  uint16_t firmwareRevisionLength = 0;
  uint8_t paramBlockID = 0;
  uint16_t paramBlockStart = 0;
  uint16_t paramBlockLength = 0;
  uint32_t LUTRegisterStart = 0;
  uint8_t LUTID = 0;
  std::optional<QString> LUTName;
  uint8_t LUTDeviceID = 0;
  uint32_t LUTStart = 0;
  uint32_t LUTLength = 0;
};

// Shared, so that the views handed to the engine outlive the parse.
using FPGARecords = std::vector<std::shared_ptr<FPGA>>;

struct ModuleType {
  std::optional<QString> version;
  std::optional<QString> type;
  uint8_t fpgaID = 0;
  uint16_t addr = 0;
  FPGARecords FPGAArray;
};

// Builds the records of one module-type definition from the parse's events.
// Only the first ModuleType counts for the queries; later ones are parsed all
// the same.
class ModuleParserDelegate : public MacXMLParserDelegate {
public:
  void didStartElement(const QString& name, const XMLAttributes& attributes) override;
  void didEndElement(const QString& name) override;

  // Each is none when the document had no ModuleType element.
  const ModuleType* moduleType() const;
  std::optional<QString> getModuleVersion() const;
  std::optional<QString> getModuleType() const;
  const FPGARecords* getFPGAArray() const;

private:
  void startFPGA(const XMLAttributes& attributes);
  void startModuleType(const XMLAttributes& attributes);
  // False when the name is no child element of an FPGA.
  bool startFPGAChild(const QString& name, const XMLAttributes& attributes);

  std::vector<std::unique_ptr<ModuleType>> moduleTypeArray;
  ModuleType* currentModuleType = nullptr;
  FPGA* currentFPGA = nullptr;
};
