#pragma once

// A seeded plan of what happens to the converters on the bus while the
// release update runs, and what the window must then tell. The plan is
// plain data, drawn from the seed alone, so that a seed that failed is run
// again exactly; the harness that carries it out is the window test.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace faultplan {

enum class Model { kQivo, kKemb };

// What a converter's serial number field holds.
enum class Serial {
  kOwn,     // a written one of its own
  kSameAsA, // the connected converter's (written or blank, as that one's)
  kBlank,   // written empty
  kUnset,   // never written: erased bytes
};

struct Other {
  Model model = Model::kQivo;
  Serial serial = Serial::kOwn;
};

// What befalls the connected converter, A, before Update is pressed.
enum class Before {
  kNothing,
  kSerialReadFailsOnce,   // its first serial read at the connection gets no answer
  kSerialReadFailsAlways, // no serial read ever gets an answer
  // The window was connected to the first other converter, then to A
  // running its safe-boot loader: this window never updated A.
  kSafeBootAfterOther,
};

// The point of the update at which a step event fires: the request that A
// is being served when it happens, whose answer waits until it is done.
enum class Step {
  kApplicationStart,  // the application image's first request
  kApplicationPacket, // its Nth data packet
  kConfiguration,     // the module type is written
  kFpgaStart,
  kFpgaPacket,
  kTableStart, // the lookup table's first request (QIVO-3G only)
};

enum class Action {
  kPull,    // A is pulled out, for good
  kPlug,    // another converter is plugged in at a free place
  kConnect, // the user reaches Connect anyway
  kSearch,
  kUpdate,
  kSetting, // a setting of the setup pane
  kSave,    // the document menu's Save and Open
  kOpen,
  kChoosePort, // another converter chosen in the port list
};

struct StepEvent {
  Step step = Step::kApplicationStart;
  int packet = 1; // for the packet steps
  Action action = Action::kConnect;
  Other plugged; // for kPlug
};

// How A comes back after it restarted itself.
enum class Restart {
  kInPlace,      // on its old node, at its place
  kSamePlace,    // under a new node name, at its place
  kOtherPlace,   // under a new node name, at another place
  kOldNodeMoved, // on its old node, which now sits at another place
  kGone,         // never
  kAfterLookups, // at its place, once the other converters were looked up N times
  kReplaced,     // never; another converter is plugged in at its place
  kSafeBoot,     // at its place, running its safe-boot loader
};

// What A's reads do once it has restarted.
enum class AfterRestart {
  kNothing,
  kSerialReadFailsOnce,
  kSerialReadFailsAlways,
  kLateSerialAnswer,   // the first serial read is answered after the host gave up
  kLateProtocolAnswer, // so is the first protocol-version read
};

struct Plan {
  std::uint32_t seed = 0;
  Model model = Model::kQivo;
  bool serialWritten = true; // A's own; else blank
  std::vector<Other> others; // one or two, before A on the bus
  Before before = Before::kNothing;
  std::vector<StepEvent> events; // in the order of their steps
  Restart restart = Restart::kSamePlace;
  int lookups = 1;                       // for kAfterLookups
  Other replacement;                     // for kReplaced: another model or the same, another serial
  std::optional<Other> pluggedWhileAway; // elsewhere, while A is away; never A's serial
  AfterRestart afterRestart = AfterRestart::kNothing;
  // Once the update succeeded, a setting is chosen whose write is answered
  // at its end only after the host gave up: the row of the model's pane,
  // counted round its rows.
  std::optional<int> lateSettingRow;
};

Plan DrawPlan(std::uint32_t seed);
std::string Describe(const Plan& plan);

// Why a stopped update stopped, as its sheet must tell.
enum class Reason {
  kDidNotComeBack,
  kTwinBefore,  // one other converter showed A's serial number before the restart
  kTwinsBefore, // two or more did
  kNoSerialAtPlace,
  kOtherSerialAtPlace,
  kPulled,
  kConfigurationFailed,
};

enum class Outcome {
  kSucceeded,
  kStopped,
  kNotStarted, // nothing written; the update pane says why
};

struct Expectation {
  Outcome outcome = Outcome::kSucceeded;
  std::vector<Reason> reasons; // a stopped update tells at least one of them
  std::string notStartedText;  // the update pane's text when it did not start
  bool attachedAfter = true;   // A is still connected when it has ended
  std::string otherSerial;     // the serial number a replacement showed
  std::string pulledStep;      // the step's text of a pull
};

// What the window must do with the plan, by the rules of the reconnection:
// the converter that restarted is taken at its place, elsewhere only by a
// serial number that no other converter showed before the restart.
Expectation Expect(const Plan& plan);

// The texts that a stop sheet may carry for a reason; it must hold one of
// them.
std::vector<std::string> TextsOf(Reason reason, const Expectation& expected);
std::string NameOf(Reason reason);
std::string NameOf(Outcome outcome);

// The written serial number of the converter known by `letter` in a plan:
// A, the others B and C, those plugged in later.
std::string WrittenSerial(char letter);

} // namespace faultplan
