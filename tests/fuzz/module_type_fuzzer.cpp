// The module-type-definition reader on any file: the parser, its delegate,
// the engine's module type built from what they read and the description
// that a configuration sends never crash, leak, or run away with memory or
// time.

#include <cstdint>
#include <string>
#include <vector>

#include "MacModuleTypeXML.h"
#include "MacUtils.h"
#include "fuzz_file.h"
#include "module_type.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzFile file;
  file.Hold(data, size);
  MacModuleTypeXML reader(QString::fromStdString(FuzzFile::Folder()));
  CModuleType type;
  type.LoadModuleTypeDefinition(reader, GetWideChar(QString::fromStdString(file.Name())));
  std::vector<UByte> ids;
  type.GetFPGAIDList(ids);
  for (const UByte id : ids) {
    type.GetFPGAName(id);
    type.GetFPGAFirmwareVersion(id);
  }
  std::string description;
  type.StreamOut(description);
  return 0;
}
