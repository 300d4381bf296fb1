#pragma once

#include <map>
#include <string>

#include "module_type.h"

// Registry of the installed module types: for each, the folder (ending in
// "/") that holds its release catalogue. The platform fills it.
class CModuleTypes {
public:
  explicit CModuleTypes(std::wstring rootPath);
  virtual ~CModuleTypes() = default;

  // Adds what it finds under the root folder; never removes an entry.
  virtual void FindTypes() = 0;

  // The folder of a listed type; empty for a type that is not listed.
  std::wstring GetPath(ModuleTypeID id) const;
  bool IsModuleTypeIDInList(ModuleTypeID id) const;

protected:
  std::wstring _rootPath;
  std::map<ModuleTypeID, std::wstring> _typePaths;
};
