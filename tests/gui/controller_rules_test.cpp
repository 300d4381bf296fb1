/*
 * Checks the rules behind the window as plain function calls, with no window, converter or event
 * loop. They cover the run mode, the choice of panes, the progress bar, menu items, and the texts
 * for results, ports and failed opens. The larger sets of cases are tables walked in a loop inside
 * one test; a failed EXPECT does not end the loop, so the rows after it still run and the streamed
 * text tells which one failed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ControllerRules.h"
#include "cmd_engine.h"

namespace {

struct RunModeCase {
  std::vector<const char*> arguments; // after the program's name
  RunMode mode;
};

TEST(RunMode, OnlyTheFirstTwoCharactersOfTheFirstArgumentCount) {
  // Only "-e", "-m" and "-d" leave user mode. Longer words count by their beginning, so
  // "-development" acts as "-d", and a later argument is ignored even when the first one selects
  // nothing.
  const RunModeCase cases[] = {
      {{}, kRunModeUser},
      {{""}, kRunModeUser},
      {{"-u"}, kRunModeUser},
      {{"-x"}, kRunModeUser},
      {{"-"}, kRunModeUser},
      {{"d"}, kRunModeUser},
      {{"-e"}, kRunModeEditable},
      {{"-m"}, kRunModeManufacturing},
      {{"-d"}, kRunModeDevelopment},
      {{"-development"}, kRunModeDevelopment},
      {{"-u", "-m"}, kRunModeUser},
      {{"-mx", "-d"}, kRunModeManufacturing},
  };
  for (const RunModeCase& c : cases) {
    // The program's name takes place 0, so a row without arguments gives a count of 1. The list
    // has no closing null pointer, which leaves the count as the only limit on reading.
    std::vector<const char*> argv{"setwell"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(RunModeFromArguments(static_cast<int>(argv.size()), argv.data()), c.mode)
        << (c.arguments.empty() ? "(none)" : c.arguments[0]);
  }
}

struct ArrangementCase {
  int moduleType;
  bool development;
  // The panes to show in order, then the index of the tab to select.
  PaneArrangement arrangement;
};

TEST(TabPanes, TheModelsSetupPaneComesLastAndIsSelected) {
  // The update pane is not listed but holds tab 0, so the last listed pane has an index equal to
  // the number of listed panes: three panes for a KEMB in development mode select tab 3. A type
  // without a setup pane gets no panes and selects tab 0, even in development mode.
  const ArrangementCase cases[] = {
      {kModuleTypeQIVO3G, false, {{kQivoSetupPane}, 1}},
      {kModuleTypeQIVO3G, true, {{kPeekPokePane, kQivoSetupPane}, 2}},
      {kModuleTypeKEMB, false, {{kKEMBSetupPane}, 1}},
      {kModuleTypeKEMB, true, {{kPeekPokePane, kLUTPane, kKEMBSetupPane}, 3}},
      {kModuleTypeUnknown, false, {{}, 0}},
      {kModuleTypeUnknown, true, {{}, 0}},
      {7, true, {{}, 0}},
      {-1, false, {{}, 0}},
  };
  for (const ArrangementCase& c : cases) {
    EXPECT_EQ(ArrangeTabPanes(c.moduleType, c.development), c.arrangement)
        << c.moduleType << (c.development ? " in development mode" : "");
  }
}

using Action = ProgressStep::Action;

struct ProgressCase {
  const char* name;
  int mode;
  double bar;
  double engineProgress;
  ProgressStep step;
};

TEST(ProgressTimer, FollowsTheEngineWhenAheadElseCreepsBelow98) {
  // The bar jumps to the engine's value only when that is strictly greater. Otherwise it creeps,
  // by 0.3 in mode 1 and 0.04 in other modes, until it reaches 98; from 50 at 0.04 that takes 1200
  // steps. Only the engine can move it beyond 98, and mode 0 holds it still even when the engine
  // is ahead.
  const ProgressCase cases[] = {
      {"still", 0, 20.0, 50.0, {}},
      {"follows", 2, 20.0, 50.0, {Action::kSet, 50.0}},
      {"creeps when the engine is behind", 2, 50.0, 10.0, {Action::kIncrement, 0.04}},
      {"creeps when level", 2, 50.0, 50.0, {Action::kIncrement, 0.04}},
      {"stops at 98", 2, 98.0, 10.0, {}},
      {"stays above 98", 2, 99.5, 99.0, {}},
      {"follows above 98", 2, 98.0, 100.0, {Action::kSet, 100.0}},
      {"creeps fast in mode 1", 1, 10.0, 0.0, {Action::kIncrement, 0.3}},
      {"creeps slowly in other modes", 7, 10.0, 0.0, {Action::kIncrement, 0.04}},
  };
  for (const ProgressCase& c : cases) {
    EXPECT_EQ(TimerProgressStep(c.mode, c.bar, c.engineProgress), c.step) << c.name;
  }
}

// Padding with spaces keeps the text the same length from 0 to 100 percent.
TEST(ProgressTimer, TheTextIsTheRoundedPercentInThreePlaces) {
  EXPECT_EQ(ProgressText(45.6), " 46%:");
  EXPECT_EQ(ProgressText(50.0), " 50%:");
  EXPECT_EQ(ProgressText(0.04), "  0%:");
  EXPECT_EQ(ProgressText(100.0), "100%:");
  EXPECT_EQ(ProgressResetText(), "Progress:");
}

TEST(MenuValidation, ConverterItemsFollowTheConnectionAndOthersStayOff) {
  // These tags follow the connection, the second argument; the third tells whether a pop-up is
  // open.
  for (int tag : {1, 3, 4, 5}) {
    EXPECT_FALSE(MenuItemEnabled(tag, false, false)) << tag;
    EXPECT_TRUE(MenuItemEnabled(tag, true, false)) << tag;
  }
  for (int tag : {0, 2, 6, -1}) {
    EXPECT_FALSE(MenuItemEnabled(tag, true, false)) << tag;
    EXPECT_FALSE(MenuItemEnabled(tag, false, false)) << tag;
    // An open pop-up enables an item even with no connection and an unknown tag.
    EXPECT_TRUE(MenuItemEnabled(tag, false, true)) << tag << " while a pop-up is open";
  }
}

struct ResultTextCase {
  int result;
  const char* errorText;
  // Selects the sentence around the error text. The unknown class uses a fixed sentence and leaves
  // the error text out.
  ConnectionClass kind;
  const char* status;
};

TEST(ConnectionResults, EachResultHasItsTextAndClass) {
  // The classes do not form ranges: -7 is a failure between -6 and -8, which both count as
  // connected with an error. Codes without a text of their own, such as -10, -26 and the positive
  // 3, are unknown.
  const ResultTextCase cases[] = {
      {0, "Ok", ConnectionClass::kConnected, "Connected to module"},
      {-1, "Unknown device", ConnectionClass::kFailed,
       "Connection to module failed: (Unknown device)"},
      {-2, "Protocol mismatch", ConnectionClass::kFailed,
       "Connection to module failed: (Protocol mismatch)"},
      {-3, "Bad read of Module Type ID", ConnectionClass::kConnectedWithError,
       "Connected to module: (Bad read of Module Type ID)"},
      {-4, "No Module Type", ConnectionClass::kConnectedWithError,
       "Connected to module: (No Module Type)"},
      {-5, "Bad Module Type", ConnectionClass::kConnectedWithError,
       "Connected to module: (Bad Module Type)"},
      {-6, "No module information", ConnectionClass::kConnectedWithError,
       "Connected to module: (No module information)"},
      {-7, "Not connected", ConnectionClass::kFailed,
       "Connection to module failed: (Not connected)"},
      {-8, "Bad FPGA version", ConnectionClass::kConnectedWithError,
       "Connected to module: (Bad FPGA version)"},
      {-9, "Bad config data", ConnectionClass::kConnectedWithError,
       "Connected to module: (Bad config data)"},
      {-10, "Unknown error code", ConnectionClass::kUnknown, "Unknown connection error"},
      {-21, "Type Support Not Installed", ConnectionClass::kFailed,
       "Connection to module failed: (Type Support Not Installed)"},
      {-23, "Wrong module", ConnectionClass::kFailed,
       "Connection to module failed: (Wrong module)"},
      {-26, "Unknown error code", ConnectionClass::kUnknown, "Unknown connection error"},
      {3, "Unknown error code", ConnectionClass::kUnknown, "Unknown connection error"},
  };
  for (const ResultTextCase& c : cases) {
    EXPECT_EQ(EngineErrorText(c.result), c.errorText) << c.result;
    EXPECT_EQ(ClassifyConnectionResult(c.result), c.kind) << c.result;
    EXPECT_EQ(ConnectionStatusText(c.result), c.status) << c.result;
  }
}

TEST(PortList, ItemsNameThePortAndTheConverter) {
  EXPECT_EQ(PortItemTitle(3, "Studio A"), "Port:3 (Studio A)");
  EXPECT_EQ(PortItemTitle(0, ""), "Port:0 (untitled)");
  // The explicit length of 5 keeps the null character inside the string; without it the string
  // would already end at "AB". The title has to stop at the null by itself.
  EXPECT_EQ(PortItemTitle(1, std::string("AB\0CD", 5)), "Port:1 (AB)");
  // Percent signs in a name must come through unchanged and not be taken as place markers.
  EXPECT_EQ(PortItemTitle(2, "%1 %s"), "Port:2 (%1 %s)");
}

TEST(OpenFailures, PermissionAndBusyPortsSayWhatToDo) {
  EXPECT_TRUE(OpenFailureHint(EACCES).startsWith("permission denied: install the udev rules"));
  EXPECT_TRUE(OpenFailureHint(EBUSY).startsWith("the port is in use by another program"));
  // Other error numbers, and 0 for no error, give an empty hint.
  EXPECT_EQ(OpenFailureHint(ENOENT), "");
  EXPECT_EQ(OpenFailureHint(0), "");
}

TEST(UpToDate, TheTwoReleaseTextsMustBeEqual) {
  EXPECT_TRUE(IsUpToDate("", ""));
  EXPECT_TRUE(IsUpToDate("1.1", "1.1"));
  // Only the texts are compared, so two unknown releases, or two empty ones, count as up to date.
  EXPECT_TRUE(IsUpToDate("Unknown", "Unknown"));
  EXPECT_FALSE(IsUpToDate("Unknown", "1.1"));
  EXPECT_FALSE(IsUpToDate("1.0", "1.1"));
}

} // namespace
