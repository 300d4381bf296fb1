/*
 * Looks up a module type's path by id; an unlisted id gives an empty string, not an error.
 */
#include "module_types.h"

CModuleTypes::CModuleTypes(std::wstring rootPath) : _rootPath(std::move(rootPath)) {}

std::wstring CModuleTypes::GetPath(ModuleTypeID id) const {
  auto it = _typePaths.find(id);
  return it == _typePaths.end() ? std::wstring() : it->second;
}

bool CModuleTypes::IsModuleTypeIDInList(ModuleTypeID id) const {
  return _typePaths.count(id) != 0;
}
