// The release update against two or three converters on the bus, with a
// seeded plan of what goes wrong at which step: a pull, a plug at the same
// or another place, a converter in its safe-boot loader, reads that fail or
// are answered late, clicks while the update runs. Every event fires on a
// request that the connected converter is being served, whose answer waits
// until the event is done, so that a busy machine does not move it to
// another step. After each run: no converter but the connected one was
// written, none got another model's image, success is told only when the
// connected converter holds the newest release, a stop tells what happened,
// and the window shows what is connected.
//
// More seeds: SETWELL_FAULT_SEEDS=first:count (see the README).

#include <QComboBox>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <sstream>

#include "fault_builders.h"
#include "fault_plan.h"
#include "setup_pane_fixture.h"
#include "window_fixture.h"

namespace windowtest {
namespace {

using faultplan::Action;
using faultplan::AfterRestart;
using faultplan::Before;
using faultplan::Expectation;
using faultplan::Model;
using faultplan::Other;
using faultplan::Outcome;
using faultplan::Plan;
using faultplan::Reason;
using faultplan::Restart;
using faultplan::Serial;
using faultplan::Step;
using faultplan::StepEvent;

const QString kUpToDate = "Your converter appears to be up to date. Update anyway?";
const QString kSucceeded = "Your firmware update succeeded.";
const QString kStopped = "Your firmware update did not complete.";
const QString kConnectAgain = "Connect to the converter again";

// Where each converter of a plan sits on the bus.
constexpr const char* kPlaceOfA = "2";
constexpr const char* kPlacesOfOthers[] = {"3", "4"};
constexpr const char* kPlacesOfPlugged[] = {"5", "6"};
constexpr const char* kPlaceWhileAway = "7";
constexpr const char* kPlaceMovedTo = "8";

// A's data phases in packets this small give the packet steps room.
constexpr uint16_t kPacketOfA = 8;

void RunWhatIsSent(sim::Converter& device) {
  fixtures::RunWhatIsSent(device, kResources.toStdString());
}

// The model whose fixture catalogue names the image, if any.
std::optional<Model> ModelOfImage(const sim::Bytes& bytes) {
  const std::optional<int> type = fixtures::ModuleTypeOfImage(bytes, kResources.toStdString());
  if (!type) {
    return std::nullopt;
  }
  return *type == fixtures::kQivoModuleType ? Model::kQivo : Model::kKemb;
}

const char* ModelText(Model model) {
  return model == Model::kQivo ? "QIVO-3G" : "KEMB";
}

// What a converter of `model` holds of the newest release.
sim::DeviceState Newest(Model model) {
  sim::Converter reference;
  if (model == Model::kQivo) {
    fixtures::GiveQivoRelease(reference, fixtures::kQivoRelease11);
  } else {
    fixtures::GiveCurrentKemb(reference);
  }
  return reference.state;
}

bool HoldsNewest(const sim::DeviceState& state, Model model) {
  const sim::DeviceState newest = Newest(model);
  return state.runningProgram == sim::kCncAppRunning && state.release == newest.release &&
         state.cncApp == newest.cncApp && state.fpgaVersions == newest.fpgaVersions &&
         state.lutVersions == newest.lutVersions;
}

// A converter of `model` one release behind, or the older of the QIVO-3G's
// two; named after its letter in the plan.
void GiveIdentity(sim::Converter& device, Model model, char letter) {
  if (model == Model::kQivo) {
    fixtures::GiveQivoRelease(device, fixtures::kQivoRelease10);
  } else {
    fixtures::GiveCurrentKemb(device);
    device.state.cncApp = {3, 1};
    fixtures::GiveKembFpgaVersion(device.state, {4, 6});
  }
  device.state.moduleName = sim::MakeField<sim::kModuleNameWidth>(std::string("Conv ") + letter);
  RunWhatIsSent(device);
}

void GiveSerial(sim::DeviceState& state, Serial serial, char letter, bool aWritten) {
  switch (serial) {
  case Serial::kOwn:
    state.serial = sim::MakeField<sim::kSerialWidth>(faultplan::WrittenSerial(letter));
    return;
  case Serial::kSameAsA:
    state.serial = sim::MakeField<sim::kSerialWidth>(aWritten ? faultplan::WrittenSerial('A') : "");
    return;
  case Serial::kBlank:
    state.serial = sim::MakeField<sim::kSerialWidth>("");
    return;
  case Serial::kUnset:
    state.serial.fill(0xFF);
    return;
  }
}

// Every request that changes what a converter holds, or restarts it. The
// end of a transfer is not among them: a read of the configuration ends
// with it too, and every write begins with a request of its own here.
constexpr uint8_t kWrites[] = {
    sim::cmd::kSafeBootImage,
    sim::cmd::kCncAppImage,
    sim::cmd::kFpgaImage,
    sim::cmd::kLutImage,
    sim::cmd::kDataPacket,
    sim::cmd::kWriteModuleInfo,
    sim::cmd::kWriteConfigData,
    sim::cmd::kWriteConfigParameter,
    sim::cmd::kRefreshFpga,
    sim::cmd::kWriteDeviceData,
    sim::cmd::kWriteRelease,
    sim::cmd::kWriteModuleName,
    sim::cmd::kWriteBoardAssembly,
    sim::cmd::kWriteSerial,
    sim::cmd::kWriteDeviceImmediate,
    sim::cmd::kWriteModuleType,
    sim::cmd::kReset,
};

int WritesTo(rig::PluggedConverter& converter) {
  int writes = 0;
  for (uint8_t command : kWrites) {
    writes += FramesOf(converter, command);
  }
  return writes;
}

// A converter on the bus in a plan's run.
struct OnTheBus {
  char letter;
  Model model;
  std::unique_ptr<rig::PluggedConverter> plugged;
};

// Answers every sheet the window shows, as a user who goes on with the
// update does, and keeps what they said.
class SheetWatcher {
public:
  explicit SheetWatcher(MyController& controller) : controller_(controller) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start(10);
  }
  void Forget() {
    titles_.clear();
    messages_.clear();
  }
  bool Saw(const QString& title) const {
    return std::find(titles_.begin(), titles_.end(), title) != titles_.end();
  }
  QString MessageOf(const QString& title) const {
    for (size_t each = 0; each < titles_.size(); ++each) {
      if (titles_[each] == title) {
        return messages_[each];
      }
    }
    return {};
  }
  std::string Told() const {
    std::string told;
    for (size_t each = 0; each < titles_.size(); ++each) {
      told += "    \"" + titles_[each].toStdString() + "\" " + messages_[each].toStdString() + '\n';
    }
    return told;
  }

private:
  void Answer() {
    for (QMessageBox* sheet : controller_.mainWindow()->findChildren<QMessageBox*>()) {
      if (!sheet->isVisible() || sheet->buttons().isEmpty()) {
        continue;
      }
      const QString wanted = sheet->text() == kUpToDate ? "Force Update" : "OK";
      QAbstractButton* button = sheet->buttons().front();
      for (QAbstractButton* each : sheet->buttons()) {
        if (each->text() == wanted) {
          button = each;
        }
      }
      titles_.push_back(sheet->text());
      messages_.push_back(sheet->informativeText());
      button->click();
      return;
    }
  }

  MyController& controller_;
  QTimer timer_;
  std::vector<QString> titles_;
  std::vector<QString> messages_;
};

// A seed of the plan; one that failed once is kept with the name of its
// fault.
struct SeedCase {
  uint32_t seed;
  const char* fault;
};

void PrintTo(const SeedCase& c, std::ostream* os) {
  *os << "seed " << c.seed;
}

class UpdateUnderFaults : public WindowTest, public testing::WithParamInterface<SeedCase> {
protected:
  void TearDown() override {
    // The hooks reach this test; the converters go before it does.
    if (a_) {
      a_->Converter().With([](sim::Converter& device) {
        device.onFrame = nullptr;
        device.onReset = nullptr;
      });
    }
  }

  void Run(const Plan& plan);
  void PlugTheBus();
  void ConnectA();
  std::string Report(const Expectation& expected, const std::vector<std::string>& faults) const;

  // Plugs in a converter of the plan at `place`.
  rig::PluggedConverter& Plug(char letter, const Other& other, const char* place) {
    rig::UsbDevice usb{.name = std::string("usb") + letter, .devpath = place};
    auto plugged = std::make_unique<rig::PluggedConverter>(bed, usb, [&](sim::Converter& device) {
      GiveIdentity(device, other.model, letter);
      GiveSerial(device.state, other.serial, letter, plan_.serialWritten);
    });
    bus_.push_back({letter, other.model, std::move(plugged)});
    return *bus_.back().plugged;
  }

  int PortOf(char letter) const {
    const QString name = QStringLiteral("(Conv %1)").arg(QChar(letter));
    const std::vector<QString> items = PortItems();
    for (size_t each = 0; each < items.size(); ++each) {
      if (items[each].endsWith(name)) {
        return static_cast<int>(each);
      }
    }
    return -1;
  }

  void ChoosePort(int position) {
    auto* list = Find<QComboBox>("m_modulePopup");
    list->setCurrentIndex(position);
    controller->SelectModule(list);
  }

  bool Connect(char letter) {
    const int port = PortOf(letter);
    if (port < 0) {
      return false;
    }
    ChoosePort(port);
    ConnectChosen();
    return Text("m_connectButton") == "Disconnect";
  }

  // What happens on the server thread of A goes to the main thread.
  void Due(std::function<void()> work) {
    const std::lock_guard<std::mutex> hold(dueLock_);
    due_.push_back(std::move(work));
  }
  void DoWhatIsDue();

  void WatchA();
  void OnFrameOfA(sim::Converter& device, const sim::Bytes& frame);
  bool Matches(const StepEvent& event, uint8_t command) const;
  void OnResetOfA(sim::Converter& device);
  void Perform(const StepEvent& event);
  void ExpectRefused(const char* what) {
    if (Status() != kConverterUpdatingText) {
      eventFaults_.push_back(std::string(what) + " while the update ran: status \"" +
                             Status().toStdString() + "\"");
    }
  }
  void RestartA();
  void RestoreA() {
    a_->Converter().With([](sim::Converter& device) { device.RestoreLink(); });
  }
  int LookupsOfB() { return FramesOf(*b_, sim::cmd::kReadModuleName); }

  std::vector<std::string> Check(const Expectation& expected, bool started);
  void CheckWrites(std::vector<std::string>& faults);
  void CheckOutcome(const Expectation& expected, bool started, std::vector<std::string>& faults);
  void CheckWindow(std::vector<std::string>& faults);
  void CheckLateSetting(std::vector<std::string>& faults);

  Plan plan_;
  std::vector<OnTheBus> bus_; // A first
  rig::PluggedConverter* a_ = nullptr;
  rig::PluggedConverter* b_ = nullptr; // the first other one
  std::unique_ptr<SheetWatcher> sheets_;
  bool aPulled_ = false;
  std::vector<std::string> eventFaults_; // what went wrong as the events were carried out

  // Kept by A's server thread, under A's lock.
  Step step_ = Step::kApplicationStart;
  int packets_ = 0;
  std::vector<bool> fired_;
  int lookupsAtReset_ = 0;

  std::mutex dueLock_;
  std::deque<std::function<void()>> due_;
  // Main thread only: work that waits for a condition of the test bed.
  std::vector<std::pair<std::function<bool()>, std::function<void()>>> waiting_;
};

void UpdateUnderFaults::Run(const Plan& plan) {
  plan_ = plan;
  fired_.assign(plan.events.size(), false);
  PlugTheBus();
  Start(kRunModeUser, kResources, 100ms);
  sheets_ = std::make_unique<SheetWatcher>(*controller);
  ASSERT_NO_FATAL_FAILURE(ConnectA());
  WatchA();
  sheets_->Forget();

  Click("m_releaseUpdateButton");
  // The confirmation is answered within the click: the chain runs by now,
  // or never will.
  const bool started = controller->isUpdating();
  const bool ended = WaitUntil(
      [&] {
        DoWhatIsDue();
        return !controller->isUpdating() &&
               (!started || sheets_->Saw(kSucceeded) || sheets_->Saw(kStopped));
      },
      45s);
  AwaitIdle();
  const Expectation expected = faultplan::Expect(plan);
  std::vector<std::string> faults = Check(expected, started);
  // Only on the converter that the update was expected to leave connected.
  if (plan.lateSettingRow && expected.outcome == Outcome::kSucceeded && faults.empty()) {
    CheckLateSetting(faults);
  }
  if (!ended) {
    faults.insert(faults.begin(), "the update did not end within 45 s");
  }
  EXPECT_TRUE(faults.empty()) << Report(expected, faults);
}

void UpdateUnderFaults::PlugTheBus() {
  rig::PluggedConverter& a = Plug('A', {plan_.model, Serial::kOwn}, kPlaceOfA);
  a_ = &a;
  a.Converter().With([this](sim::Converter& device) {
    if (!plan_.serialWritten) {
      device.state.serial = sim::MakeField<sim::kSerialWidth>("");
    }
    device.state.maxPacket = kPacketOfA;
  });
  for (size_t each = 0; each < plan_.others.size(); ++each) {
    Plug(static_cast<char>('B' + each), plan_.others[each], kPlacesOfOthers[each]);
  }
  b_ = bus_[1].plugged.get();
}

// Connects A as the plan has it, and forgets what crossed the lines so far.
void UpdateUnderFaults::ConnectA() {
  if (plan_.before == Before::kSafeBootAfterOther) {
    ASSERT_TRUE(Connect('B')) << faultplan::Describe(plan_) << "B was not connected";
    Click("m_connectButton");
    AwaitIdle();
    a_->Converter().With(
        [](sim::Converter& device) { device.state.runningProgram = sim::kSafeBootRunning; });
  } else if (plan_.before != Before::kNothing) {
    const sim::Fault silent =
        plan_.before == Before::kSerialReadFailsOnce ? sim::Once(sim::Silent()) : sim::Silent();
    a_->Converter().With(
        [&](sim::Converter& device) { device.SetFault(sim::cmd::kReadSerial, silent); });
  }
  ASSERT_TRUE(Connect('A')) << faultplan::Describe(plan_) << "A was not connected; status "
                            << Status().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return OpenSheets().empty(); }));
  for (OnTheBus& each : bus_) {
    each.plugged->Converter().With([](sim::Converter& device) {
      device.ClearFrames();
      device.ClearImages();
    });
  }
}

// The plan, what it should have come to, what went wrong and what the
// window told: enough to run the seed again and see where it differs.
std::string UpdateUnderFaults::Report(const Expectation& expected,
                                      const std::vector<std::string>& faults) const {
  std::string report =
      faultplan::Describe(plan_) + "expected: " + faultplan::NameOf(expected.outcome);
  for (Reason reason : expected.reasons) {
    report += " [" + faultplan::NameOf(reason) + "]";
  }
  report += "\nwent wrong:\n";
  for (const std::string& fault : faults) {
    report += "  - " + fault + '\n';
  }
  return report + "  sheets told:\n" + sheets_->Told() + "  update pane: \"" +
         Text("m_releaseStatusTextField").toStdString() + "\", status line: \"" +
         Status().toStdString() + "\"";
}

void UpdateUnderFaults::DoWhatIsDue() {
  for (;;) {
    std::function<void()> work;
    {
      const std::lock_guard<std::mutex> hold(dueLock_);
      if (due_.empty()) {
        break;
      }
      work = std::move(due_.front());
      due_.pop_front();
    }
    work();
  }
  for (auto each = waiting_.begin(); each != waiting_.end();) {
    if (each->first()) {
      const std::function<void()> work = std::move(each->second);
      each = waiting_.erase(each);
      work();
    } else {
      ++each;
    }
  }
}

void UpdateUnderFaults::WatchA() {
  a_->Converter().With([this](sim::Converter& device) {
    device.onFrame = [this, &device](const sim::Bytes& frame) { OnFrameOfA(device, frame); };
    device.onReset = [this, &device] { OnResetOfA(device); };
  });
}

void UpdateUnderFaults::OnFrameOfA(sim::Converter& device, const sim::Bytes& frame) {
  const uint8_t command = frame.at(0);
  switch (command) {
  case sim::cmd::kCncAppImage:
    step_ = Step::kApplicationStart;
    packets_ = 0;
    break;
  case sim::cmd::kFpgaImage:
    step_ = Step::kFpgaStart;
    packets_ = 0;
    break;
  case sim::cmd::kDataPacket:
    ++packets_;
    break;
  default:
    break;
  }
  std::vector<StepEvent> now;
  for (size_t each = 0; each < plan_.events.size(); ++each) {
    if (!fired_[each] && Matches(plan_.events[each], command)) {
      fired_[each] = true;
      now.push_back(plan_.events[each]);
    }
  }
  if (now.empty()) {
    return;
  }
  device.HoldAnswer();
  Due([this, now] {
    for (const StepEvent& event : now) {
      Perform(event);
    }
    if (!aPulled_) {
      a_->Converter().With([](sim::Converter& held) { held.ReleaseHeldAnswer(); });
    }
  });
}

bool UpdateUnderFaults::Matches(const StepEvent& event, uint8_t command) const {
  switch (event.step) {
  case Step::kApplicationStart:
    return command == sim::cmd::kCncAppImage;
  case Step::kApplicationPacket:
    return command == sim::cmd::kDataPacket && step_ == Step::kApplicationStart &&
           packets_ == event.packet;
  case Step::kConfiguration:
    return command == sim::cmd::kWriteModuleType;
  case Step::kFpgaStart:
    return command == sim::cmd::kFpgaImage;
  case Step::kFpgaPacket:
    return command == sim::cmd::kDataPacket && step_ == Step::kFpgaStart &&
           packets_ == event.packet;
  case Step::kTableStart:
    return command == sim::cmd::kLutImage;
  }
  return false;
}

// A restarts: it hears nothing more until the test has put it where the
// plan says, so that no reconnection attempt reaches it before.
void UpdateUnderFaults::OnResetOfA(sim::Converter& device) {
  device.CutLink();
  if (plan_.before == Before::kSafeBootAfterOther) {
    device.state.runningProgram = sim::kCncAppRunning;
  }
  if (plan_.restart == Restart::kSafeBoot) {
    device.state.runningProgram = sim::kSafeBootRunning;
  }
  switch (plan_.afterRestart) {
  case AfterRestart::kNothing:
    break;
  case AfterRestart::kSerialReadFailsOnce:
    device.SetFault(sim::cmd::kReadSerial, sim::Once(sim::Silent()));
    break;
  case AfterRestart::kSerialReadFailsAlways:
    device.SetFault(sim::cmd::kReadSerial, sim::Silent());
    break;
  case AfterRestart::kLateSerialAnswer:
    device.SetFault(sim::cmd::kReadSerial, sim::Once(sim::Late()));
    break;
  case AfterRestart::kLateProtocolAnswer:
    device.SetFault(sim::cmd::kReadProtocolVersion, sim::Once(sim::Late()));
    break;
  }
  lookupsAtReset_ = LookupsOfB();
  Due([this] { RestartA(); });
}

void UpdateUnderFaults::RestartA() {
  // The reset's answer is read and the port closed before the line goes.
  const std::string node = a_->Node();
  if (!WaitUntil([&] { return HostOpenCount(bed, node) <= 0; })) {
    eventFaults_.push_back("the window kept " + node + " open after the reset");
  }
  const auto plugWhileAway = [this] {
    if (plan_.pluggedWhileAway) {
      Plug('W', *plan_.pluggedWhileAway, kPlaceWhileAway);
    }
  };
  switch (plan_.restart) {
  case Restart::kInPlace:
    plugWhileAway();
    RestoreA();
    return;
  case Restart::kOldNodeMoved:
    plugWhileAway();
    bed.SetAttribute(a_->UsbPath(), "devpath", kPlaceMovedTo);
    RestoreA();
    return;
  case Restart::kSamePlace:
  case Restart::kSafeBoot:
    a_->Unplug();
    plugWhileAway();
    a_->Plug();
    RestoreA();
    return;
  case Restart::kOtherPlace:
    a_->Unplug();
    plugWhileAway();
    a_->Plug();
    bed.SetAttribute(a_->UsbPath(), "devpath", kPlaceMovedTo);
    RestoreA();
    return;
  case Restart::kGone:
    a_->Unplug();
    plugWhileAway();
    return;
  case Restart::kAfterLookups:
    a_->Unplug();
    plugWhileAway();
    waiting_.emplace_back([this] { return LookupsOfB() - lookupsAtReset_ >= plan_.lookups; },
                          [this] {
                            a_->Plug();
                            RestoreA();
                          });
    return;
  case Restart::kReplaced:
    a_->Unplug();
    plugWhileAway();
    Plug('R', plan_.replacement, kPlaceOfA);
    return;
  }
}

void UpdateUnderFaults::Perform(const StepEvent& event) {
  switch (event.action) {
  case Action::kPull:
    a_->Unplug();
    aPulled_ = true;
    return;
  case Action::kPlug: {
    const bool first = std::none_of(bus_.begin(), bus_.end(),
                                    [](const OnTheBus& each) { return each.letter == 'D'; });
    Plug(first ? 'D' : 'E', event.plugged, kPlacesOfPlugged[first ? 0 : 1]);
    return;
  }
  case Action::kConnect:
    controller->ConnectModule();
    return;
  case Action::kSearch:
    controller->DiscoverModules();
    return;
  case Action::kUpdate:
    controller->ReleaseUpdate();
    if (Text("m_releaseStatusTextField") != "An update is already running") {
      eventFaults_.push_back("a second Update was not refused");
    }
    return;
  case Action::kSetting:
    if (plan_.model == Model::kQivo) {
      controller->qivoSelectVideoInFormat(2);
    } else {
      controller->kembSelectVideoOutFormat(2);
    }
    ExpectRefused("a setting");
    return;
  case Action::kSave:
  case Action::kOpen: {
    // A panel that comes up is answered; the document is still refused.
    const bool saving = event.action == Action::kSave;
    const QString path = saving
                             ? QDir(QDir::tempPath())
                                   .filePath(QStringLiteral("setwell-fault-%1.txt").arg(plan_.seed))
                             : QStringLiteral(SETWELL_TEST_DOCUMENTS "/qivo-setup.txt");
    if (saving) {
      QFile::remove(path);
    }
    PanelAnswers panels(*controller, {path});
    if (saving) {
      controller->saveDocument();
    } else {
      controller->openDocument();
    }
    ExpectRefused(saving ? "Save" : "Open");
    if (saving && QFile::exists(path)) {
      eventFaults_.push_back("Save wrote a document while the update ran");
      QFile::remove(path);
    }
    return;
  }
  case Action::kChoosePort:
    ChoosePort(PortOf('B'));
    return;
  }
}

std::vector<std::string> UpdateUnderFaults::Check(const Expectation& expected, bool started) {
  std::vector<std::string> faults = eventFaults_;
  CheckWrites(faults);
  CheckOutcome(expected, started, faults);
  CheckWindow(faults);
  return faults;
}

void UpdateUnderFaults::CheckWrites(std::vector<std::string>& faults) {
  for (OnTheBus& each : bus_) {
    const int writes = WritesTo(*each.plugged);
    if (each.letter != 'A' && writes > 0) {
      faults.push_back(std::string(1, each.letter) + " was written: " + std::to_string(writes) +
                       " writing requests");
    }
    const std::vector<Model> models = each.plugged->Converter().With([](sim::Converter& device) {
      std::vector<Model> sent;
      for (const sim::ImageRecord& image : device.Images()) {
        if (const std::optional<Model> model = ModelOfImage(image.bytes)) {
          sent.push_back(*model);
        }
      }
      return sent;
    });
    for (Model model : models) {
      if (model != each.model) {
        faults.push_back(std::string(1, each.letter) + ", a " + ModelText(each.model) +
                         ", got an image of the " + ModelText(model));
      }
    }
  }
}

void UpdateUnderFaults::CheckOutcome(const Expectation& expected, bool started,
                                     std::vector<std::string>& faults) {
  const bool newest = a_->Converter().With(
      [this](sim::Converter& device) { return HoldsNewest(device.state, plan_.model); });
  const bool succeeded = sheets_->Saw(kSucceeded);
  const bool stopped = sheets_->Saw(kStopped);
  if (succeeded && !newest) {
    faults.push_back("success was told, but A does not hold the newest release");
  }
  switch (expected.outcome) {
  case Outcome::kSucceeded:
    if (!succeeded || stopped) {
      faults.push_back("the update did not succeed");
    }
    return;
  case Outcome::kNotStarted:
    if (started || succeeded || stopped) {
      faults.push_back("the update started");
    }
    if (WritesTo(*a_) > 0) {
      faults.push_back("A was written");
    }
    if (Text("m_releaseStatusTextField").toStdString() != expected.notStartedText) {
      faults.push_back("the update pane does not say \"" + expected.notStartedText + "\"");
    }
    return;
  case Outcome::kStopped:
    break;
  }
  if (!stopped || succeeded) {
    faults.push_back("no stop was told");
    return;
  }
  const std::string message = sheets_->MessageOf(kStopped).toStdString();
  bool told = false;
  for (Reason reason : expected.reasons) {
    for (const std::string& text : faultplan::TextsOf(reason, expected)) {
      told = told || message.find(text) != std::string::npos;
    }
  }
  if (!told) {
    faults.push_back("the stop sheet does not tell why it stopped");
  }
  if (!expected.attachedAfter && message.find(kConnectAgain.toStdString()) == std::string::npos) {
    faults.push_back("the stop sheet does not say to connect again");
  }
}

// The window shows what is connected: the converter box names it and the
// port list has it chosen; with none, the box is empty.
void UpdateUnderFaults::CheckWindow(std::vector<std::string>& faults) {
  const QString button = Text("m_connectButton");
  const QString name = Text("m_moduleNameTextField");
  if (button == "Connect") {
    if (!name.isEmpty()) {
      faults.push_back("nothing is connected, but the converter box shows " + name.toStdString());
    }
    return;
  }
  const bool application = !aPulled_ && a_->Converter().With([](sim::Converter& device) {
    return device.state.runningProgram == sim::kCncAppRunning;
  });
  if (!application) {
    return;
  }
  if (name != "Conv A") {
    faults.push_back("connected, the converter box shows \"" + name.toStdString() + "\"");
  }
  const QString chosen = Find<QComboBox>("m_modulePopup")->currentText();
  if (!chosen.endsWith("(Conv A)")) {
    faults.push_back("connected, the port list has \"" + chosen.toStdString() + "\" chosen");
  }
}

// The converter takes the setting and answers the end of its write only
// after the window gave up: the pane, once the answer is in, shows what the
// converter holds.
void UpdateUnderFaults::CheckLateSetting(std::vector<std::string>& faults) {
  const std::vector<RowCase> rows =
      plan_.model == Model::kQivo
          ? std::vector<RowCase>(std::begin(kQivoRows), std::end(kQivoRows))
          : std::vector<RowCase>(std::begin(kKEMBRows), std::end(kKEMBRows));
  const RowCase& row = rows[static_cast<size_t>(*plan_.lateSettingRow) % rows.size()];
  const sim::Bytes before = ConfigBytes(*a_);
  a_->Converter().With([](sim::Converter& device) {
    device.SetFault(sim::cmd::kTransferComplete, sim::Once(sim::Late()));
  });
  ChooseAsUser(row.outlet, row.tag);
  if (!WaitUntil([&] { return a_->LateAnswersSent() > 0; })) {
    faults.push_back("the late answer to the setting never went out");
  }
  const sim::Bytes held = ConfigBytes(*a_);
  if (before != kZeroBytes || held != row.bytes) {
    faults.push_back(std::string("the converter did not take ") + row.outlet + " " +
                     std::to_string(row.tag) + " over the factory settings");
  }
  if (ShownTag(row.outlet) != row.tag) {
    faults.push_back(std::string("after a late answer ") + row.outlet + " shows " +
                     std::to_string(ShownTag(row.outlet)) + ", the converter holds " +
                     std::to_string(row.tag) + "; status \"" + Status().toStdString() + "\"");
  }
}

TEST_P(UpdateUnderFaults, WritesOnlyTheConnectedConverterAndTellsWhatHappened) {
  Run(faultplan::DrawPlan(GetParam().seed));
}

std::string CaseName(const testing::TestParamInfo<SeedCase>& info) {
  return "Seed" + std::to_string(info.param.seed) +
         (info.param.fault != nullptr ? std::string("_") + info.param.fault : std::string());
}

std::vector<SeedCase> Seeds(std::initializer_list<uint32_t> seeds) {
  std::vector<SeedCase> cases;
  for (uint32_t seed : seeds) {
    cases.push_back({seed, nullptr});
  }
  return cases;
}

// SETWELL_FAULT_SEEDS=first:count runs that many more seeds from the first.
std::vector<SeedCase> SeedsFromEnvironment() {
  const char* asked = std::getenv("SETWELL_FAULT_SEEDS");
  std::vector<SeedCase> cases;
  unsigned long first = 0;
  unsigned long count = 0;
  char colon = 0;
  std::istringstream text(asked != nullptr ? asked : "");
  if (!(text >> first >> colon >> count) || colon != ':') {
    return cases;
  }
  for (unsigned long each = 0; each < count; ++each) {
    cases.push_back({static_cast<uint32_t>(first + each), nullptr});
  }
  return cases;
}

// The seeds 1 to 60 but those kept below.
INSTANTIATE_TEST_SUITE_P(Fixed, UpdateUnderFaults,
                         testing::ValuesIn(Seeds({2,  3,  5,  8,  9,  10, 12, 15, 16,
                                                  17, 18, 19, 21, 23, 24, 30, 33, 37,
                                                  40, 43, 45, 49, 53, 55, 58, 59, 60})),
                         CaseName);

// Seeds that once failed, each named after what went wrong then: the
// reconnection took a converter that it could not prove to be the one that
// restarted, passed over the one it could, or told another reason than what
// happened; an update started that must not have; a setting's late answer
// left the old value shown; or the plan expected an event at a step that
// never sends the converter a request.
INSTANTIATE_TEST_SUITE_P(
    Kept, UpdateUnderFaults,
    testing::Values(SeedCase{4, "TwinOfAnotherModelTakenAndGivenTheseImages"},
                    SeedCase{7, "SafeBootConverterGivenTheImagesOfTheOneConnectedBefore"},
                    SeedCase{11, "SafeBootConverterUpdatedThoughThisWindowNeverUpdatedIt"},
                    SeedCase{14, "OtherSerialAtThePlaceOfABlankOneTaken"},
                    SeedCase{20, "TwinTakenWhileAnotherSerialIsAtThePlace"},
                    SeedCase{22, "UpdateStartsWithTheSerialNumberUnread"},
                    SeedCase{25, "UpdateStartsWithTheSerialNumberUnread"},
                    SeedCase{26, "UpdateStartsWithTheSerialNumberUnread"},
                    SeedCase{28, "SafeBootConverterOfOneModelGivenTheOthersImage"},
                    SeedCase{29, "OldNodeAtAnotherPlacePassedOver"},
                    SeedCase{31, "SafeBootConverterUpdatedThoughThisWindowNeverUpdatedIt"},
                    SeedCase{32, "OldNodeAtAnotherPlacePassedOver"},
                    SeedCase{34, "OldNodeAtAnotherPlacePassedOver"},
                    SeedCase{36, "TwinTakenWhenTheRestartedOneIsGone"},
                    SeedCase{39, "OtherSerialAtThePlaceToldAsNotBack"},
                    SeedCase{41, "OtherSerialAtThePlaceToldAsNotBack"},
                    SeedCase{42, "SafeBootConverterUpdatedThoughThisWindowNeverUpdatedIt"},
                    SeedCase{44, "OtherSerialAtThePlaceToldAsNotBack"},
                    SeedCase{46, "OldNodeAtAnotherPlacePassedOver"},
                    SeedCase{47, "SafeBootConverterOfOneModelGivenTheOthersImage"},
                    SeedCase{48, "UpdateWithTheSerialNumberUnreadWritesTheOneAtItsPlace"},
                    SeedCase{50, "UpdateWithTheSerialNumberUnreadWritesTheOneAtItsPlace"},
                    SeedCase{51, "TwinBeforeTheRestartToldAsNotBack"},
                    SeedCase{52, "SafeBootConverterUpdatedThoughThisWindowNeverUpdatedIt"},
                    SeedCase{56, "UpdateStartsWithTheSerialNumberUnread"},
                    SeedCase{73, "NoSerialNumberAtThePlaceToldAsNotBack"},
                    SeedCase{80, "OtherSerialTakenAtThePlaceOfABlankOne"},
                    SeedCase{84, "OtherSerialTakenAfterASerialReadFailedAtTheConnection"},
                    SeedCase{160, "TwinTakenWhenALateAnswerFailsTheAttemptAtThePlace"},
                    SeedCase{407, "TwinTakenWhenTheSafeBootConverterAtThePlaceAnswersLate"},
                    SeedCase{1454, "ConfigurationCountedAsSentToTheSafeBootConverter"},
                    SeedCase{1, "LateAnswerLeavesTheOldSettingShown"},
                    SeedCase{6, "LateAnswerLeavesTheOldSettingShown"},
                    SeedCase{13, "LateAnswerLeavesTheOldSettingShown"},
                    SeedCase{27, "LateAnswerLeavesTheOldSettingShown"},
                    SeedCase{35, "LateAnswerLeavesTheOldSettingShown"},
                    SeedCase{38, "LateAnswerLeavesTheOldSettingShown"},
                    SeedCase{54, "LateAnswerLeavesTheOldSettingShown"},
                    SeedCase{57, "LateAnswerLeavesTheOldSettingShown"}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(FromEnvironment, UpdateUnderFaults,
                         testing::ValuesIn(SeedsFromEnvironment()), CaseName);

} // namespace
} // namespace windowtest
