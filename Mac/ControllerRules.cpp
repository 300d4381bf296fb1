/*
 * Maps plain values to the window's decisions and texts, through switches and small tables that
 * also have an answer for values they do not list. A connection result passes through two of them:
 * ClassifyConnectionResult picks the sentence and EngineErrorText supplies the detail in brackets,
 * so a new engine code needs an entry in both. The run mode is defined here, but the functions do
 * not read it; SetupPaneEnabled takes it as an argument. They keep no state between calls, so
 * their order does not matter.
 */
#include "ControllerRules.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "cmd_engine.h"
#include "module_type.h"

int sUserRunMode = kRunModeUser;

RunMode RunModeFromArguments(int argc, const char* const* argv) {
  static constexpr std::pair<const char*, RunMode> kOptions[] = {
      {"-u", kRunModeUser},
      {"-e", kRunModeEditable},
      {"-m", kRunModeManufacturing},
      {"-d", kRunModeDevelopment},
  };
  if (argc < 2 || argv[1] == nullptr) {
    return kRunModeUser;
  }
  for (const auto& [option, mode] : kOptions) {
    // Comparing two characters makes "-export" count as "-e", while a lone "-" matches nothing and
    // falls through to the user mode.
    if (std::strncmp(argv[1], option, 2) == 0) {
      return mode;
    }
  }
  return kRunModeUser;
}

PaneArrangement ArrangeTabPanes(int moduleType, bool developmentMode) {
  // The model's setup pane comes last and is selected; development mode puts
  // the register pane before it for both models and the lookup-table pane
  // only for the KEMB.
  switch (moduleType) {
  case kModuleTypeQIVO3G:
    // The selected position counts the update pane as 0. Here the register pane is at 1 and the
    // setup pane at 2, so a pane added before the setup pane must raise this number too.
    return developmentMode ? PaneArrangement{{kPeekPokePane, kQivoSetupPane}, 2}
                           : PaneArrangement{{kQivoSetupPane}, 1};
  case kModuleTypeKEMB:
    return developmentMode ? PaneArrangement{{kPeekPokePane, kLUTPane, kKEMBSetupPane}, 3}
                           : PaneArrangement{{kKEMBSetupPane}, 1};
  default:
    // An unknown type adds nothing, which leaves the update pane alone and selected.
    return PaneArrangement{{}, 0};
  }
}

namespace {

// The bar stops creeping here, so that only a finished step fills it.
constexpr double kCreepLimit = 98.0;
// Percentage points added on each tick while the engine's progress is not ahead of the bar.
constexpr double kFastCreep = 0.3;
constexpr double kSlowCreep = 0.04;

} // namespace

ProgressStep TimerProgressStep(int mode, double bar, double engineProgress) {
  if (mode == static_cast<int>(ProgressModes::kStill)) {
    return {};
  }
  // The bar jumps only forward. At 40 with the engine at 55 it is set to 55; with the engine at 30
  // it creeps to 40.3 or 40.04, depending on the mode. This test comes before the creep limit, so
  // an engine at 100 still fills a bar that waits at 98.
  if (engineProgress > bar) {
    return {ProgressStep::Action::kSet, engineProgress};
  }
  if (bar < kCreepLimit) {
    const double creep = mode == static_cast<int>(ProgressModes::kCreep) ? kFastCreep : kSlowCreep;
    return {ProgressStep::Action::kIncrement, creep};
  }
  return {};
}

QString ProgressText(double value) {
  // The number is padded to three places, so 7 gives "  7%:" and 100 gives "100%:", both of the
  // same length.
  return QString::asprintf("%3.0f%%:", value);
}

QString ProgressResetText() {
  return QStringLiteral("Progress:");
}

bool MenuItemEnabled(int tag, bool converterAttached, bool watchedPopupOpen) {
  // Tested before the tag, because an open pop-up's items need not carry any of the tags below and
  // must stay enabled even without a converter.
  if (watchedPopupOpen) {
    return true;
  }
  switch (tag) {
  case kMenuTagSaveSetup:
  case kMenuTagOpenSetup:
  case kMenuTagRevertSetup:
  case kMenuTagReleaseUpdate:
    return converterAttached;
  default:
    return false;
  }
}

QString EngineErrorText(int code) {
  static constexpr std::pair<int, const char*> kTexts[] = {
      {kEngineSuccess, "Ok"},
      {kEngineNoProtocolAnswer, "Unknown device"},
      {kEngineWrongProtocolVersion, "Protocol mismatch"},
      {kEngineTypeNotRead, "Bad read of Module Type ID"},
      {kEngineNoModuleType, "No Module Type"},
      {kEngineUnknownModuleType, "Bad Module Type"},
      {kEngineModuleInfoNotRead, "No module information"},
      {kEngineNotConnected, "Not connected"},
      {kEngineBadFPGAVersion, "Bad FPGA version"},
      {kEngineConfigReadFailed, "Bad config data"},
      {kEngineTypeNotInstalled, "Type Support Not Installed"},
      {kEngineSerialMismatch, "Wrong module"},
  };
  // The table is searched by value, so its order is free and the codes need not be contiguous.
  for (const auto& [known, text] : kTexts) {
    if (known == code) {
      return QString::fromLatin1(text);
    }
  }
  return QStringLiteral("Unknown error code");
}

ConnectionClass ClassifyConnectionResult(int result) {
  switch (result) {
  case kEngineSerialMismatch:
  case kEngineTypeNotInstalled:
  case kEngineNotConnected:
  case kEngineWrongProtocolVersion:
  case kEngineNoProtocolAnswer:
    return ConnectionClass::kFailed;
  case kEngineConfigReadFailed:
  case kEngineBadFPGAVersion:
  case kEngineModuleInfoNotRead:
  case kEngineUnknownModuleType:
  case kEngineNoModuleType:
  case kEngineTypeNotRead:
    return ConnectionClass::kConnectedWithError;
  case kEngineSuccess:
    return ConnectionClass::kConnected;
  default:
    return ConnectionClass::kUnknown;
  }
}

QString ConnectionStatusText(int result) {
  // The class picks the sentence and the result its detail: kEngineNotConnected gives "Connection
  // to module failed: (Not connected)". A code outside the classes gets the general text at the
  // end.
  switch (ClassifyConnectionResult(result)) {
  case ConnectionClass::kFailed:
    return QStringLiteral("Connection to module failed: (%1)").arg(EngineErrorText(result));
  case ConnectionClass::kConnectedWithError:
    return QStringLiteral("Connected to module: (%1)").arg(EngineErrorText(result));
  case ConnectionClass::kConnected:
    return QStringLiteral("Connected to module");
  case ConnectionClass::kUnknown:
    break;
  }
  return QStringLiteral("Unknown connection error");
}

QString OpenFailureHint(int error) {
  switch (error) {
  case EACCES:
  case EPERM:
    return QStringLiteral("permission denied: install the udev rules that come with Setwell, or "
                          "add your user to the dialout group, then plug the converter in again");
  case EBUSY:
    return QStringLiteral("the port is in use by another program: close that program and try "
                          "again");
  default:
    return QString();
  }
}

QString PortItemTitle(int portIndex, const std::string& moduleName) {
  // The name is the converter's: up to its first zero byte, never a pattern.
  const QString name = QString::fromUtf8(moduleName.c_str());
  return QStringLiteral("Port:%1 (%2)")
      .arg(QString::number(portIndex), name.isEmpty() ? QStringLiteral("untitled") : name);
}

bool IsUpToDate(const QString& installedRelease, const QString& desiredRelease) {
  return installedRelease == desiredRelease;
}

bool SetupPaneEnabled(const QString& installedRelease, const QString& desiredRelease, int runMode) {
  // This relies on the user's mode having the lowest number of all run modes.
  return IsUpToDate(installedRelease, desiredRelease) || runMode > kRunModeUser;
}

QString SetupDocumentName(bool converterAttached, int moduleType) {
  // Without a converter the module type is not looked at, so any value may be passed.
  if (!converterAttached) {
    return QStringLiteral("untitled Setup");
  }
  const std::string type = CModuleType::GetModuleTypeIDName(static_cast<ModuleTypeID>(moduleType));
  return QStringLiteral("%1 Setup").arg(QString::fromStdString(type));
}

namespace {

// The converter's field for its name.
constexpr qsizetype kModuleNameBytes = 8;

// In UTF-8 every byte of a character after its first has 10 as its top two bits.
bool IsContinuationByte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

std::string ModuleNameBytes(const QString& name) {
  const QByteArray bytes = name.toUtf8();
  qsizetype kept = std::min(bytes.size(), kModuleNameBytes);
  // Steps back while the first byte left out continues a character, so that character goes as a
  // whole. "Kanal 1é" takes nine bytes: the cut at 8 falls inside the "é", moves to 7 and leaves
  // "Kanal 1". A name that fits is not touched, and the size test keeps the index inside the
  // array.
  while (kept > 0 && kept < bytes.size() && IsContinuationByte(bytes[kept])) {
    --kept;
  }
  return bytes.left(kept).toStdString();
}

QString PeekFailureText(int result) {
  switch (result) {
  case kEngineExchangeBroken:
    return QStringLiteral("Connection broken. Peek cancelled");
  case kEngineBadInterface:
    return QStringLiteral("Bad interface specified. Peek cancelled");
  case kEngineShortRead:
    return QStringLiteral("Connection timed out. Peek cancelled");
  default:
    return QStringLiteral("Unknown error. Peek cancelled");
  }
}

QString WriteFailureText(const QString& what, int result) {
  // Both places are filled in one call, so a "%2" inside `what` is shown as written and not
  // replaced by the error text.
  return QStringLiteral("%1 failed: (%2)").arg(what, EngineErrorText(result));
}
