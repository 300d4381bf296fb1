#pragma once

// The window's rules that need no widget: the run mode, the arrangement of the
// tab panes, the update bar's timer step, menu validation, the texts and
// classes of engine results and the up-to-date test. The controller applies
// them; tests call them directly.

#include <QString>

#include <string>
#include <vector>

// The process-wide run mode, written once by `main` before the application
// object exists and only read afterwards.
extern int sUserRunMode;

enum RunMode : int {
  kRunModeUser = 0,
  // Keeps the setup panes enabled while the installed release differs from
  // the catalogue's.
  kRunModeEditable = 1,
  kRunModeManufacturing = 2,
  kRunModeDevelopment = 3,
};

// Only the first argument counts, and only its first two characters.
RunMode RunModeFromArguments(int argc, const char* const* argv);

// The five tab panes, by their index in the window's interface file.
enum TabPane : int {
  kQivoSetupPane = 0,
  kKEMBSetupPane = 1,
  kPeekPokePane = 2,
  kLUTPane = 3,
  kUpdatePane = 4,
};
constexpr int kTabPaneCount = 5;

// The panes that follow the update pane, which always stays first, and the
// position in the tab view of the one to select.
struct PaneArrangement {
  std::vector<TabPane> added;
  int selected = 0;

  bool operator==(const PaneArrangement&) const = default;
};
PaneArrangement ArrangeTabPanes(int moduleType, bool developmentMode);

// What the update bar's timer does to the bar on one tick.
enum class ProgressModes : int {
  kStill = 0,
  kCreep = 1,
  kFollowEngine = 2,
};
struct ProgressStep {
  enum class Action { kNone, kSet, kIncrement };
  Action action = Action::kNone;
  double amount = 0.0;

  bool operator==(const ProgressStep&) const = default;
};
// `bar` is the bar's value and `engineProgress` the engine's progress in
// percent as last read, both 0 to 100.
ProgressStep TimerProgressStep(int mode, double bar, double engineProgress);

// The bar's text: "Progress:" after a reset, else its value in whole percent.
QString ProgressText(double value);
QString ProgressResetText();

// The property that carries the tag of a menu item or of a choice, as the
// window's interface file gives it.
inline constexpr const char* kTagProperty = "tag";

// Menu items with these tags act on the attached converter.
enum MenuTag : int {
  kMenuTagSaveSetup = 1,
  kMenuTagOpenSetup = 3,
  kMenuTagRevertSetup = 4,
  kMenuTagReleaseUpdate = 5,
};
// The items of an open pop-up are always enabled; otherwise by the tag.
bool MenuItemEnabled(int tag, bool converterAttached, bool watchedPopupOpen);

// The text of a command-engine result, as the window shows it.
QString EngineErrorText(int code);

// What a connection's result means for the port and the status text.
enum class ConnectionClass {
  kFailed,             // the port is closed
  kConnectedWithError, // the port stays open; the text names the error
  kConnected,
  kUnknown,
};
ConnectionClass ClassifyConnectionResult(int result);
QString ConnectionStatusText(int result);

// Why an operation that reaches the converter did not run.
inline constexpr const char* kConverterBusyText =
    "The converter is busy: try again when it is free";
inline constexpr const char* kConverterUpdatingText =
    "The converter is being updated: try again when the update is done";

// What a user can do about a port that would not open, by the error number;
// empty where there is nothing to say.
QString OpenFailureHint(int error);

// A found converter in the port list; an empty name shows as "untitled".
QString PortItemTitle(int portIndex, const std::string& moduleName);
struct PortItem {
  int tag; // the port's index in the last lookup
  QString title;
};

// A write to the converter that it did not take, with the engine's result:
// "what failed: (text)".
QString WriteFailureText(const QString& what, int result);

// The converter counts as up to date when the update pane shows the same
// text for its installed and its desired release, also when both are empty.
bool IsUpToDate(const QString& installedRelease, const QString& desiredRelease);

// A setup pane takes the user's choices while the converter is up to date,
// and in every run mode but the user's.
bool SetupPaneEnabled(const QString& installedRelease, const QString& desiredRelease, int runMode);

// The name a new setup document is offered under.
QString SetupDocumentName(bool converterAttached, int moduleType);

// The bytes of a new module name as the converter keeps them: its UTF-8 form,
// cut to the converter's eight bytes where no character is cut in two.
std::string ModuleNameBytes(const QString& name);

// What a failed peek tells the user, by the engine's result.
QString PeekFailureText(int result);
