#pragma once

#include <string>

#include "module_types.h"

// The installed module types: one folder per type under the root, each
// holding that type's release catalogue "assembly.xml".
class MacModuleTypes : public CModuleTypes {
public:
  // The root ends in "/": the resources folder followed by "/types/".
  explicit MacModuleTypes(std::wstring rootPath);

  // Enters each folder whose catalogue loads under the type it names. Folders
  // are visited in bytewise order of their names, so when two name the same
  // type the later name wins whatever order the file system lists them in.
  void FindTypes() override;
};
