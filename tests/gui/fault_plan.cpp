/*
 * Turns a seed into a repeatable plan of mishaps around a firmware update, describes that plan in
 * words and works out how the update has to end. DrawPlan takes its random numbers in a fixed
 * order, so adding, removing or moving a draw changes what existing seeds mean. Expect follows the
 * plan through time: what prevents the start, the events before the converter A restarts, the way
 * it comes back, and the events after that. The first cause that ends the update decides the
 * result. Converters that show A's serial number are counted on the way, because they take away
 * its worth as proof, and TextsOf turns the resulting reasons into the texts to look for.
 */
#include "fault_plan.h"

#include <algorithm>
#include <random>
#include <sstream>

namespace faultplan {
namespace {

// The engine's mt19937 sequence is the same on every standard library; the
// distributions are not, so picks are made from the raw numbers.
class Draw {
public:
  explicit Draw(std::uint32_t seed) : numbers_(seed) {}
  // The remainder lies between 0 and count - 1, so Pick(4) gives 0 to 3; count must be above 0.
  // Each call uses up one number of the sequence, which shifts all later draws.
  int Pick(int count) { return static_cast<int>(numbers_() % static_cast<std::uint32_t>(count)); }
  bool OneIn(int count) { return Pick(count) == 0; }
  // A value listed more than once is drawn more often in proportion. Even a list with a single
  // choice uses up a number, and an empty list would divide by zero.
  template <typename T> T Of(std::initializer_list<T> choices) {
    return *(choices.begin() + Pick(static_cast<int>(choices.size())));
  }

private:
  std::mt19937 numbers_;
};

Other DrawOther(Draw& draw, std::initializer_list<Serial> serials) {
  Other other;
  other.model = draw.Of({Model::kQivo, Model::kKemb});
  other.serial = draw.Of(serials);
  return other;
}

StepEvent DrawEvent(Draw& draw, Model model) {
  StepEvent event;
  event.step = draw.Of({Step::kApplicationStart, Step::kApplicationPacket, Step::kConfiguration,
                        Step::kFpgaStart, Step::kFpgaPacket, Step::kTableStart});
  // A KEMB plan gets no lookup table step; a drawn one becomes an FPGA packet. Replacing it after
  // the draw, rather than drawing from a shorter list, keeps the choices of the other steps the
  // same for both models.
  if (event.step == Step::kTableStart && model == Model::kKemb) {
    event.step = Step::kFpgaPacket;
  }
  // Gives 1 to 4, and is drawn for steps without packets too, where Earlier ignores it.
  event.packet = 1 + draw.Pick(4);
  // kPlug is listed twice, so two in ten events plug in a converter.
  event.action = draw.Of({Action::kPull, Action::kPlug, Action::kPlug, Action::kConnect,
                          Action::kSearch, Action::kUpdate, Action::kSetting, Action::kSave,
                          Action::kOpen, Action::kChoosePort});
  // Drawn for every action, though only kPlug uses it, so that the number of draws does not depend
  // on the action.
  event.plugged = DrawOther(draw, {Serial::kOwn, Serial::kSameAsA, Serial::kBlank, Serial::kUnset});
  return event;
}

// Orders events by step and then, within the packet steps, by packet: application packet 2 comes
// before application packet 3. It relies on the enumerators of Step being declared in the order of
// time. Other steps count as packet 0, so a leftover packet number cannot reorder two events at
// the same step.
bool Earlier(const StepEvent& a, const StepEvent& b) {
  const auto packet = [](const StepEvent& e) {
    return e.step == Step::kApplicationPacket || e.step == Step::kFpgaPacket ? e.packet : 0;
  };
  return std::pair(static_cast<int>(a.step), packet(a)) <
         std::pair(static_cast<int>(b.step), packet(b));
}

// The restart follows the application image, so all other steps belong to the converter after it
// has come back.
bool BeforeTheRestart(Step step) {
  return step == Step::kApplicationStart || step == Step::kApplicationPacket;
}

// Without a written serial number there is nothing to confuse A by, so kSameAsA makes a twin only
// when A's number was written.
bool ShowsSerialOfA(const Plan& plan, const Other& other) {
  return plan.serialWritten && other.serial == Serial::kSameAsA;
}

const char* Text(Model model) {
  return model == Model::kQivo ? "QIVO-3G" : "KEMB";
}

const char* Text(Serial serial) {
  // Leaving out a default label lets compilers that check enumerations warn here when a value is
  // added; the "?" below the switch covers a value outside the enumeration.
  switch (serial) {
  case Serial::kOwn:
    return "own serial";
  case Serial::kSameAsA:
    return "A's serial";
  case Serial::kBlank:
    return "blank serial";
  case Serial::kUnset:
    return "unset serial";
  }
  return "?";
}

std::string Text(const Other& other) {
  return std::string(Text(other.model)) + " with " + Text(other.serial);
}

const char* Text(Before before) {
  switch (before) {
  case Before::kNothing:
    return "nothing";
  case Before::kSerialReadFailsOnce:
    return "its first serial read at the connection unanswered";
  case Before::kSerialReadFailsAlways:
    return "every serial read unanswered";
  case Before::kSafeBootAfterOther:
    return "the window connected to B first, then to A in its safe-boot loader";
  }
  return "?";
}

std::string Text(const StepEvent& event) {
  std::string step;
  switch (event.step) {
  case Step::kApplicationStart:
    step = "application image start";
    break;
  case Step::kApplicationPacket:
    step = "application packet " + std::to_string(event.packet);
    break;
  case Step::kConfiguration:
    step = "configuration";
    break;
  case Step::kFpgaStart:
    step = "FPGA image start";
    break;
  case Step::kFpgaPacket:
    step = "FPGA packet " + std::to_string(event.packet);
    break;
  case Step::kTableStart:
    step = "lookup table start";
    break;
  }
  // Indexed by the numeric value of Action, so the entries must stay in the order of its
  // enumerators. "plug " ends in a space because the converter's description is appended to it.
  const char* actions[] = {"pull A",    "plug ", "Connect", "Search",       "Update",
                           "a setting", "Save",  "Open",    "choose a port"};
  std::string action = actions[static_cast<int>(event.action)];
  if (event.action == Action::kPlug) {
    action += Text(event.plugged);
  }
  return "at " + step + ": " + action;
}

const char* Text(Restart restart) {
  switch (restart) {
  case Restart::kInPlace:
    return "in place on its old node";
  case Restart::kSamePlace:
    return "at its place on a new node";
  case Restart::kOtherPlace:
    return "at another place on a new node";
  case Restart::kOldNodeMoved:
    return "on its old node moved to another place";
  case Restart::kGone:
    return "never";
  // Describe appends the number of lookups to this text and the replacement's description to the
  // one for kReplaced, so both are worded to be continued.
  case Restart::kAfterLookups:
    return "at its place, after lookups of B";
  case Restart::kReplaced:
    return "never; replaced at its place by";
  case Restart::kSafeBoot:
    return "at its place in its safe-boot loader";
  }
  return "?";
}

const char* Text(AfterRestart after) {
  switch (after) {
  case AfterRestart::kNothing:
    return "nothing";
  case AfterRestart::kSerialReadFailsOnce:
    return "its first serial read unanswered";
  case AfterRestart::kSerialReadFailsAlways:
    return "every serial read unanswered";
  case AfterRestart::kLateSerialAnswer:
    return "its first serial read answered late";
  case AfterRestart::kLateProtocolAnswer:
    return "its first protocol-version read answered late";
  }
  return "?";
}

// The reasons that a stop of the reconnection may give besides its own: a
// serial number that another converter showed before the restart is no
// proof, whatever else happened.
void AddTwinReasons(int twins, Expectation& expected) {
  // No twin adds nothing, one gives the singular reason, and two or more give the plural one.
  if (twins == 1) {
    expected.reasons.push_back(Reason::kTwinBefore);
  } else if (twins > 1) {
    expected.reasons.push_back(Reason::kTwinsBefore);
  }
}

Expectation Stopped(std::vector<Reason> reasons, bool attached) {
  Expectation expected;
  expected.outcome = Outcome::kStopped;
  expected.reasons = std::move(reasons);
  expected.attachedAfter = attached;
  return expected;
}

// A pulled converter is gone, so nothing is attached afterwards. The step text is kept for
// TextsOf, which returns it as the text to look for.
Expectation Pulled(const std::string& step) {
  Expectation expected = Stopped({Reason::kPulled}, false);
  expected.pulledStep = step;
  return expected;
}

// The step whose failure a pull at `step` makes the stop sheet name.
std::string FailedStepText(Step step) {
  // The start and the packets of an image share a text, since either way it is the transfer of
  // that image that fails.
  switch (step) {
  case Step::kApplicationStart:
  case Step::kApplicationPacket:
    return "The application firmware";
  case Step::kConfiguration:
    return "The module configuration failed";
  case Step::kFpgaStart:
  case Step::kFpgaPacket:
    return "FPGA image 0";
  case Step::kTableStart:
    return "Lookup table 0 of FPGA 0";
  }
  return "?";
}

// Once the restarted converter is taken: the events of the later steps.
// One in its safe-boot loader is sent no module type (the engine refuses
// the configuration before a byte goes out) and refuses the first FPGA
// image's request, after which nothing more is sent to it.
Expectation AfterTheReconnection(const Plan& plan, bool safeBoot) {
  for (const StepEvent& event : plan.events) {
    // Expect has already dealt with the steps before the restart. With the safe-boot loader only a
    // pull at the FPGA start counts: one at the configuration step is passed over and the result
    // stays kConfigurationFailed, while one at the FPGA start gives "FPGA image 0".
    if (BeforeTheRestart(event.step) || (safeBoot && event.step != Step::kFpgaStart)) {
      continue;
    }
    // Events are sorted, so the first pull found is the first to happen. The other actions must
    // leave the outcome as it is and are therefore passed over.
    if (event.action == Action::kPull) {
      return Pulled(FailedStepText(event.step));
    }
  }
  if (safeBoot) {
    // The update stops here but the converter stays attached, unlike in the other stops.
    return Stopped({Reason::kConfigurationFailed}, true);
  }
  // An Expectation left as it was created stands for an update that succeeds.
  return Expectation{};
}

} // namespace

// The same seed gives the same plan on any platform. Values that a plan may not use, such as the
// lookups or the replacement, are drawn all the same, so that later draws do not depend on the
// chosen restart.
Plan DrawPlan(std::uint32_t seed) {
  Draw draw(seed);
  Plan plan;
  plan.seed = seed;
  plan.model = draw.Of({Model::kQivo, Model::kKemb});
  // One plan in four has a converter whose serial number is blank, which then cannot prove who it
  // is.
  plan.serialWritten = !draw.OneIn(4);
  const int others = 1 + draw.Pick(2);
  for (int each = 0; each < others; ++each) {
    plan.others.push_back(
        DrawOther(draw, {Serial::kOwn, Serial::kSameAsA, Serial::kBlank, Serial::kUnset}));
  }
  // Five of the eight choices are kNothing, because two of the others keep the update from
  // starting and would leave the rest of the plan untried.
  plan.before = draw.Of({Before::kNothing, Before::kNothing, Before::kNothing, Before::kNothing,
                         Before::kNothing, Before::kSerialReadFailsOnce,
                         Before::kSerialReadFailsAlways, Before::kSafeBootAfterOther});
  const int events = draw.Pick(3);
  for (int each = 0; each < events; ++each) {
    plan.events.push_back(DrawEvent(draw, plan.model));
  }
  // A stable sort keeps events at the same step and packet in the order they were drawn, which a
  // plain sort need not do alike on every library.
  std::stable_sort(plan.events.begin(), plan.events.end(), Earlier);
  plan.restart =
      draw.Of({Restart::kInPlace, Restart::kSamePlace, Restart::kOtherPlace, Restart::kOldNodeMoved,
               Restart::kGone, Restart::kAfterLookups, Restart::kReplaced, Restart::kSafeBoot});
  plan.lookups = 1 + draw.Pick(3);
  plan.replacement = DrawOther(draw, {Serial::kOwn});
  if (draw.OneIn(3)) {
    // kSameAsA is left out, so a converter plugged in while A is away never becomes a twin, and
    // Expect need not look at this field.
    plan.pluggedWhileAway = DrawOther(draw, {Serial::kOwn, Serial::kBlank, Serial::kUnset});
  }
  plan.afterRestart =
      draw.Of({AfterRestart::kNothing, AfterRestart::kNothing, AfterRestart::kNothing,
               AfterRestart::kSerialReadFailsOnce, AfterRestart::kSerialReadFailsAlways,
               AfterRestart::kLateSerialAnswer, AfterRestart::kLateProtocolAnswer});
  // Drawn last, so that the plans drawn before it stay as they were.
  if (draw.OneIn(3)) {
    plan.lateSettingRow = draw.Pick(100);
  }
  return plan;
}

std::string Describe(const Plan& plan) {
  std::ostringstream text;
  text << "plan of seed " << plan.seed << ":\n  A: " << Text(plan.model) << " with "
       << (plan.serialWritten ? "a written serial" : "a blank serial") << ", connected\n";
  // A is the converter being updated, so the others are lettered from B on, in the order they were
  // drawn.
  for (size_t each = 0; each < plan.others.size(); ++each) {
    text << "  " << static_cast<char>('B' + each) << ": " << Text(plan.others[each]) << '\n';
  }
  text << "  before Update: " << Text(plan.before) << '\n';
  for (const StepEvent& event : plan.events) {
    text << "  " << Text(event) << '\n';
  }
  text << "  A comes back " << Text(plan.restart);
  if (plan.restart == Restart::kAfterLookups) {
    text << ' ' << plan.lookups;
  } else if (plan.restart == Restart::kReplaced) {
    text << ' ' << Text(plan.replacement);
  }
  text << '\n';
  if (plan.pluggedWhileAway) {
    text << "  while A is away: plug " << Text(*plan.pluggedWhileAway) << " elsewhere\n";
  }
  text << "  after the restart: " << Text(plan.afterRestart) << '\n';
  if (plan.lateSettingRow) {
    text << "  after a success: a setting of row " << *plan.lateSettingRow
         << " whose end is answered late\n";
  }
  return text.str();
}

// Tests the causes in the order in which they would strike and returns at the first that ends the
// update. Some drawn values are deliberately not looked at: a serial read that fails once, before
// the update or after the restart, and late answers after it must not change the outcome.
Expectation Expect(const Plan& plan) {
  if (plan.before == Before::kSafeBootAfterOther) {
    Expectation expected;
    expected.outcome = Outcome::kNotStarted;
    expected.notStartedText =
        "Update not started: the converter runs its safe-boot loader and its model is not known";
    return expected;
  }
  if (plan.before == Before::kSerialReadFailsAlways) {
    Expectation expected;
    expected.outcome = Outcome::kNotStarted;
    expected.notStartedText = "Update not started: the converter's serial number could not be read";
    return expected;
  }
  // Starts with the converters present from the beginning. Two with A's serial number give 2, and
  // a third plugged in at application packet 2 makes it 3.
  int twins =
      static_cast<int>(std::count_if(plan.others.begin(), plan.others.end(),
                                     [&](const Other& o) { return ShowsSerialOfA(plan, o); }));
  for (const StepEvent& event : plan.events) {
    if (!BeforeTheRestart(event.step)) {
      continue;
    }
    // A pull before the restart outweighs everything after it, including twins already counted and
    // the way of coming back.
    if (event.action == Action::kPull) {
      return Pulled(FailedStepText(event.step));
    }
    if (event.action == Action::kPlug && ShowsSerialOfA(plan, event.plugged)) {
      ++twins;
    }
  }
  const bool noSerial = plan.afterRestart == AfterRestart::kSerialReadFailsAlways;
  switch (plan.restart) {
  case Restart::kInPlace:
  case Restart::kSamePlace:
  case Restart::kAfterLookups:
    // At its own place A is accepted whatever twins there are and even with a blank serial number.
    // Only a number that cannot be read at all stops the update there.
    if (noSerial) {
      Expectation expected = Stopped({Reason::kNoSerialAtPlace}, false);
      AddTwinReasons(twins, expected);
      return expected;
    }
    return AfterTheReconnection(plan, false);
  // The safe-boot path does not ask whether the serial number can be read; the module
  // configuration fails in either case.
  case Restart::kSafeBoot:
    return AfterTheReconnection(plan, true);
  case Restart::kOtherPlace:
  case Restart::kOldNodeMoved:
    // Away from its old place only the serial number can prove the converter, so it has to be
    // readable, written and shown by no other one.
    if (noSerial || !plan.serialWritten || twins > 0) {
      Expectation expected = Stopped({}, false);
      // Back elsewhere and showing its serial number, it is one more
      // converter that shows it.
      if (twins > 0) {
        // With one twin before the restart and a readable number, A itself makes it two, which
        // gives the plural reason. If its number cannot be read, the count stays at one and the
        // reason singular.
        AddTwinReasons(noSerial ? twins : twins + 1, expected);
      }
      // A converter that gives no serial number looks as if it had not come back, so this reason
      // joins a twin reason: one twin and an unreadable number expect both.
      if (expected.reasons.empty() || noSerial) {
        expected.reasons.push_back(Reason::kDidNotComeBack);
      }
      return expected;
    }
    return AfterTheReconnection(plan, false);
  case Restart::kGone:
  case Restart::kReplaced: {
    Expectation expected = Stopped({}, false);
    // The replacement has a serial number of its own, SER0000R, at A's place. The number is kept
    // because the text for this reason quotes it.
    if (plan.restart == Restart::kReplaced) {
      expected.reasons.push_back(Reason::kOtherSerialAtPlace);
      expected.otherSerial = WrittenSerial('R');
    }
    AddTwinReasons(twins, expected);
    // With neither a twin nor a replacement to report, the plain absence is the reason.
    if (expected.reasons.empty()) {
      expected.reasons.push_back(Reason::kDidNotComeBack);
    }
    return expected;
  }
  }
  return Expectation{};
}

// The one table to adjust when a text changes.
std::vector<std::string> TextsOf(Reason reason, const Expectation& expected) {
  const std::string twin = "Another converter on the bus shows its serial number, so only its "
                           "place on the bus proves it, and it did not come back there; none "
                           "was written.";
  switch (reason) {
  case Reason::kDidNotComeBack:
    return {"The converter did not come back after it restarted itself."};
  case Reason::kTwinBefore:
    return {twin};
  case Reason::kTwinsBefore:
    // A fragment that leaves out the count, so it fits two converters as well as three.
    return {twin, "converters on the bus show its serial number"};
  case Reason::kNoSerialAtPlace:
    return {"A converter answered at its place on the bus but did not give its serial number, so "
            "it could not be proved to be the one that restarted; none was written."};
  case Reason::kOtherSerialAtPlace:
    return {"A converter at its place on the bus shows another serial number (" +
            expected.otherSerial + "); none was written."};
  case Reason::kPulled:
    return {expected.pulledStep};
  case Reason::kConfigurationFailed:
    return {"The module configuration failed"};
  }
  return {};
}

std::string NameOf(Reason reason) {
  // Indexed by the numeric value of Reason, so a new enumerator needs its name at the same
  // position; NameOf for Outcome works the same way.
  const char* names[] = {"did not come back",           "one twin before the restart",
                         "twins before the restart",    "no serial number at its place",
                         "another serial at its place", "pulled",
                         "configuration failed"};
  return names[static_cast<int>(reason)];
}

std::string NameOf(Outcome outcome) {
  const char* names[] = {"succeeded", "stopped", "not started"};
  return names[static_cast<int>(outcome)];
}

std::string WrittenSerial(char letter) {
  // The letter completes an eight-character serial number: 'R' gives SER0000R.
  return std::string("SER0000") + letter;
}

} // namespace faultplan
