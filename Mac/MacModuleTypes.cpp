/*
 * Fills the map from module type to folder by trying the catalogue in each entry under the root.
 * An entry without a loadable catalogue is passed over, so one bad folder does not stop the
 * search.
 */
#include "MacModuleTypes.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <QByteArray>
#include <QFile>

#include "MacAssemblyXML.h"
#include "MacUtils.h"

namespace {

// Entry names as the file system holds them: bytes, compared bytewise.
std::vector<std::string> SortedEntryNames(const std::string& root) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code given, a missing or unreadable root ends the walk instead of throwing, and
  // the names gathered so far are kept.
  for (std::filesystem::directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::wstring WideOf(const std::string& bytes) {
  return GetWideChar(QFile::decodeName(QByteArray::fromStdString(bytes)));
}

} // namespace

MacModuleTypes::MacModuleTypes(std::wstring rootPath) : CModuleTypes(std::move(rootPath)) {}

void MacModuleTypes::FindTypes() {
  const std::string root = QFile::encodeName(GetNSString(_rootPath)).toStdString();
  for (const std::string& name : SortedEntryNames(root)) {
    const std::string catalogue = root + name + "/assembly.xml";
    std::error_code error;
    if (!std::filesystem::exists(catalogue, error)) {
      continue;
    }
    MacAssembliesXML reader;
    if (!reader.load(std::wstring(), WideOf(catalogue))) {
      reader.getErrorStr();
      continue;
    }
    const ModuleTypeID type = reader.GetModuleTypeID();
    // The cast turns a negative id into a huge number, so one comparison refuses both ends: -1
    // becomes 4294967295.
    if (static_cast<unsigned>(type) <= kModuleTypeKEMB) {
      _typePaths.insert_or_assign(type, WideOf(root + name + "/"));
    }
  }
}
