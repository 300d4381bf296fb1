#pragma once

// The setup panes' tables: a row a setting, in the order in which every
// operation visits the settings (the dispatch, the enable operation, the
// refresher, the setup documents and Revert). Adding a setting means adding
// a row, and a setting method for its entry point.

#include <span>

#include "config_block_if.h"
#include "module_type.h"

class MyController;

// Reads and writes one field of a model's configuration block; the block is
// of the pane's model.
struct BlockField {
  void (*set)(CConfigBlockIF& block, int value);
  int (*get)(const CConfigBlockIF& block);
  // The tag that `get` gives once `value` is stored.
  int (*shownAs)(int value);
};

using SettingMethod = void (MyController::*)(int value);

struct SettingRow {
  const char* outlet;     // the choice control's object name
  SettingMethod method;   // the setting's entry point
  const char* methodName; // how it logs itself
  BlockField field;
  const char* documentKey; // its key in a setup document
  int factoryTag;          // what Revert chooses
};

struct SetupPane {
  ModuleTypeID model;
  // The controller's block belongs to this model.
  bool (*holdsBlock)(const CConfigBlockIF* block);
  std::span<const SettingRow> rows;
  // The block's configuration bytes, and its fields taken back from them
  // without a write.
  CConfigBytes (*bytesOf)(const CConfigBlockIF& block);
  void (*restore)(CConfigBlockIF& block, const CConfigBytes& bytes);
};

const SetupPane& QivoSetupPane();
const SetupPane& KEMBSetupPane();
// Both panes, the Qivo's first.
std::span<const SetupPane* const> SetupPanes();
