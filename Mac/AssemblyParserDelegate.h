#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "MacXMLParser.h"

// One Assembly element of a release catalogue. Absent attributes stay absent
// (an id reads 0); an attribute written empty holds an empty text.
struct Assembly {
  uint8_t assemblyID = 0;
  std::optional<QString> releaseVersion;
  std::optional<QString> moduleTypeFilename;
  std::optional<QString> safebootVersion;
  std::optional<QString> safebootFilename;
  std::optional<QString> CNCAppVersion;
  std::optional<QString> CNCAppFilename;
  uint8_t FPGAID = 0;
  std::optional<QString> FPGAVersion;
  std::optional<QString> FPGAFilename;
  uint8_t LUTID = 0;
  std::optional<QString> LUTVersion;
  std::optional<QString> LUTFilename;
  std::optional<QString> paramDefaultVersion;
};

// Shared, so that the views handed to the engine outlive the parse.
using AssemblyRecords = std::vector<std::shared_ptr<Assembly>>;

struct Module {
  std::optional<QString> version;
  std::optional<QString> type;
  AssemblyRecords assemblyArray;
};

// Builds the records of one release catalogue from the parse's events. Only
// the first Module counts for the queries; later ones are parsed all the same.
class AssemblyParserDelegate : public MacXMLParserDelegate {
public:
  void didStartElement(const QString& name, const XMLAttributes& attributes) override;
  void didEndElement(const QString& name) override;

  // Each is none when the document had no Module element.
  const Module* module() const;
  std::optional<QString> getModuleVersion() const;
  std::optional<QString> getModuleType() const;
  const AssemblyRecords* getAssemblyArray() const;

private:
  void startAssembly(const XMLAttributes& attributes);
  void startModule(const XMLAttributes& attributes);
  // False when the name is no child element of an Assembly.
  bool startAssemblyChild(const QString& name, const XMLAttributes& attributes);

  std::vector<std::unique_ptr<Module>> moduleArray;
  Module* currentModule = nullptr;
  Assembly* currentAssembly = nullptr;
};
