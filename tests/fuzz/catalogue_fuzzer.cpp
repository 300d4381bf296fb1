// The release-catalogue reader on any file: the parser, its delegate, the
// engine's catalogue built from what they read and the queries that the
// update makes of it never crash, leak, or run away with memory or time.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "MacAssemblyXML.h"
#include "MacUtils.h"
#include "assembly.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzFile file;
  file.Hold(data, size);
  MacAssembliesXML reader;
  if (!reader.load(std::wstring(), GetWideChar(QString::fromStdString(file.Path())))) {
    reader.getErrorStr();
  }
  CAssemblies catalogue;
  catalogue.LoadDefinitions(reader);
  std::list<UByte> ids;
  catalogue.GetNumericallySortedList(std::string(), ids);
  for (const UByte id : ids) {
    const CAssembly* assembly = catalogue.GetAssembly(id);
    if (assembly == nullptr) {
      std::abort();
    }
    assembly->GetLabel(true);
    std::vector<std::wstring> files;
    assembly->GetListOfCandidateFiles(files);
    std::map<int, std::map<int, std::wstring>> tables;
    assembly->GetListsOfLUTFilenames(tables);
    catalogue.GetAssembly(assembly->GetReleaseVersion(), assembly->GetBoardAssemblyNumber());
  }
  return 0;
}
