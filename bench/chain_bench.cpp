// The whole release update as a user runs it: the real window connects to a
// simulated QIVO-3G on a test-bed terminal paced at 38400 baud, Update is
// pressed and confirmed, and the chain writes a 16 KiB application, restarts
// the converter and finds it again under its new node name, configures it
// and writes a 64 KiB FPGA image and a lookup table. Its time is set against
// what no host can save: the wire time of every frame and answer, and the
// fixed wait before each attempt to reach the restarted converter. The
// rest is broken down step by step, and a 1 ms timer on the main thread
// shows how long the window's event loop was kept from running. Every
// exchange pays the line's latency and the test bed's besides the host's:
// the same transfer on a plain pseudo-terminal and on a node of the bed, and
// a plain pseudo-terminal's round trip, tell the three apart.
//
// Run it in a test bed: tests/rig/run-in-testbed.sh build/release/bench/chain_bench

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ControllerRules.h"
#include "MacSerialPort.h"
#include "MyController.h"
#include "bench_rig.h"
#include "converter_server.h"
#include "converter_sim.h"
#include "delivery.h"
#include "image_update.h"
#include "line_traffic.h"
#include "log_capture.h"
#include "paced_line.h"
#include "plugged_converter.h"
#include "pty_line.h"
#include "stall_probe.h"
#include "temp_tree.h"
#include "testbed.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using Micros = std::chrono::duration<double, std::micro>;
using bench::LogCapture;
using bench::StallProbe;
using rig::FineDuration;
using rig::Instant;

// The product's wait before each attempt to reach a converter that
// restarted itself.
constexpr FineDuration kReconnectWait = 1s;
// The converter leaves the bus shortly after its reset's answer and is back
// this much later, well inside the first wait.
constexpr std::chrono::milliseconds kAbsence{400};
// Far longer than the whole chain takes on the line.
constexpr std::chrono::minutes kPatience{5};
// How often the benchmark looks whether what it waits for has come.
constexpr std::chrono::milliseconds kLook{10};

// The converter's version registers, where the benchmark definition puts
// them: the FPGA answers on SPI Control, device 1, its version at 4, its
// lookup table's (table 0) one past the table's start, 0x1000.
constexpr uint8_t kSpiControl = 1;
constexpr uint8_t kFpgaDevice = 1;
constexpr uint16_t kFpgaVersionRegister = 4;
constexpr uint8_t kTable = 0;
constexpr uint32_t kTableVersionAddress = 0x1001;
constexpr unsigned int kTableSize = 4 * 1024;

// The newer release's components in the order the chain writes them; the
// converter holds the older release's version of each.
struct Component {
  const char* name;
  const char* file;
  unsigned int size;
  uint8_t command;
  sim::Version held;
  sim::Version sent;
};
const Component kComponents[] = {
    {"application",
     "fw/qivo-3g-cncapp-1.5.bin",
     bench::kApplicationImage.size,
     sim::cmd::kCncAppImage,
     {1, 4},
     {1, 5}},
    {"FPGA image",
     "fw/qivo-3g-fpga-2.1.bin",
     bench::kFpgaImage.size,
     sim::cmd::kFpgaImage,
     {2, 0},
     {2, 1}},
    {"lookup table", "fw/qivo-3g-lut-1.1.bin", kTableSize, sim::cmd::kLutImage, {1, 0}, {1, 1}},
};
constexpr size_t kComponentCount = std::size(kComponents);

const QString kOutOfDate = "Warning: The firmware on your converter is out of date.";
const QString kConfirm = "Are you sure you want to update Converter firmware?";
const QString kSucceeded = "Your firmware update succeeded.";
const char* const kChainEnd = "UpdateCleanupTask End";
const char* const kAttempt = "Connecting";

double Ms(FineDuration duration) {
  return Millis(duration).count();
}

double Us(FineDuration duration) {
  return Micros(duration).count();
}

FineDuration WireTime(uint64_t bytes) {
  return rig::ByteTime(static_cast<int64_t>(bytes));
}

std::string SizeText(unsigned int size) {
  return std::to_string(size / 1024) + " KiB";
}

// --- the converter and its release ---

// The older release, every version as the catalogue lists it; each image
// that arrives gives the converter the newer version of its component.
void HoldOlderRelease(sim::Converter& device) {
  device.state.moduleType = 1;
  device.state.release = {1, 0};
  device.state.safeBoot = {1, 0};
  const auto give = [](sim::DeviceState& state, uint8_t command, const sim::Version& version) {
    if (command == sim::cmd::kCncAppImage) {
      state.cncApp = version;
    } else if (command == sim::cmd::kFpgaImage) {
      state.fpgaVersions[{kSpiControl, kFpgaDevice, kFpgaVersionRegister}] = version;
    } else if (command == sim::cmd::kLutImage) {
      state.lutVersions[{kSpiControl, kFpgaDevice, kTable, kTableVersionAddress}] = version;
    }
  };
  for (const Component& component : kComponents) {
    give(device.state, component.command, component.held);
  }
  device.onImage = [&device, give](const sim::ImageRecord& image) {
    for (const Component& component : kComponents) {
      if (component.command == image.command) {
        give(device.state, image.command, component.sent);
      }
    }
  };
}

// The benchmark's catalogue and definition with the newer release's images.
QString MakeResources(const TempTree& tree) {
  std::filesystem::copy(SETWELL_BENCH_RESOURCES, tree.root(),
                        std::filesystem::copy_options::recursive);
  for (const Component& component : kComponents) {
    tree.write(component.file, bench::ImageBytes(component.size));
  }
  return QString::fromStdString(tree.root().string());
}

// Every image arrived whole, in the chain's order, and the converter saw
// nothing a real one would not expect: a fast chain that lost an image would
// be a meaningless figure.
bool ImagesLanded(sim::Converter& device) {
  const std::vector<sim::ImageRecord>& images = device.Images();
  if (images.size() != kComponentCount || !device.Violations().empty()) {
    return false;
  }
  for (size_t index = 0; index < kComponentCount; ++index) {
    const std::string bytes = bench::ImageBytes(kComponents[index].size);
    const sim::ImageRecord& image = images[index];
    if (image.command != kComponents[index].command || !image.completed ||
        image.bytes != sim::Bytes(bytes.begin(), bytes.end())) {
      return false;
    }
  }
  return true;
}

// --- what crossed the line ---

// Between an answer's last byte and the host's next request.
std::vector<FineDuration> Turnarounds(const std::vector<rig::Crossing>& crossings) {
  std::vector<FineDuration> turnarounds;
  for (size_t index = 1; index < crossings.size(); ++index) {
    turnarounds.push_back(crossings[index].arrived - crossings[index - 1].answered);
  }
  return turnarounds;
}

std::optional<FineDuration> Median(std::vector<FineDuration> values) {
  if (values.empty()) {
    return std::nullopt;
  }
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The exchanges whose requests arrived in [from, to).
struct Traffic {
  std::vector<rig::Crossing> crossings;
  uint64_t bytes = 0;

  FineDuration Wire() const { return WireTime(bytes); }
};

Traffic TrafficIn(const std::vector<rig::Crossing>& crossings, Instant from, Instant to) {
  Traffic traffic;
  for (const rig::Crossing& crossing : crossings) {
    if (crossing.arrived >= from && crossing.arrived < to) {
      traffic.crossings.push_back(crossing);
      traffic.bytes += crossing.sent + crossing.replied;
    }
  }
  return traffic;
}

// --- where an exchange's turnaround goes ---

// The test bed hands each read and write on a node that it emulates to a
// thread of its own and back, which a real port does not do; and any
// pseudo-terminal takes its time to pass a byte on and wake its reader. The
// same transfer through the port, on a node of the bed and on a plain
// pseudo-terminal, and a plain pseudo-terminal's own round trip tell the bed's
// share, the line's and the host's apart.
struct TurnaroundShares {
  FineDuration onBed;     // the median turnaround on a node of the bed
  FineDuration offBed;    // ... on a plain pseudo-terminal
  FineDuration roundTrip; // one byte each way over a plain pseudo-terminal

  FineDuration Bed() const { return onBed - offBed; }
  FineDuration Host() const { return offBed - roundTrip; }
};

constexpr int kRoundTrips = 200;
constexpr int kPassPatienceMs = 1000;

// Waits for one byte on `line` and reads it.
bool Take(int line) {
  pollfd ready = {line, POLLIN, 0};
  unsigned char byte = 0;
  return poll(&ready, 1, kPassPatienceMs) == 1 && read(line, &byte, 1) == 1;
}

bool Give(int line) {
  const unsigned char byte = 0x55;
  return write(line, &byte, 1) == 1;
}

// The median round trip over a line that nobody serves, its slave side opened
// by `path` as the host opens a port: a byte to the far end, where a thread
// that waits for it sends one back, as the converter answers a request.
std::optional<FineDuration> RoundTrip(const rig::PtyLine& line, const std::filesystem::path& path) {
  const int host = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (host < 0) {
    return std::nullopt;
  }
  std::thread echo([&line] {
    for (int trip = 0; trip < kRoundTrips && Take(line.Master()) && Give(line.Master()); ++trip) {
    }
  });
  std::vector<FineDuration> trips;
  for (int trip = 0; trip < kRoundTrips; ++trip) {
    const Instant start = Clock::now();
    if (!Give(host) || !Take(host)) {
      break;
    }
    trips.push_back(Clock::now() - start);
  }
  echo.join();
  close(host);
  return trips.size() == kRoundTrips ? Median(trips) : std::nullopt;
}

// The median turnaround of an application update through the port on `path`.
std::optional<FineDuration> TransferTurnaround(const QString& path, rig::LineTraffic& traffic) {
  MacSerialPort port;
  if (!port.OpenSerialPort(path)) {
    return std::nullopt;
  }
  bench::EngineRig rig(port);
  if (rig.engine.Connect(std::string()) != kEngineSuccess) {
    return std::nullopt;
  }
  const std::string image = bench::ImageBytes(bench::kApplicationImage.size);
  traffic.Clear();
  if (bench::UpdateImage(rig.engine, bench::kApplicationImage, image) != kEngineSuccess) {
    return std::nullopt;
  }
  return Median(Turnarounds(traffic.Crossings()));
}

std::optional<FineDuration> TurnaroundOnBed(rig::Testbed& bed) {
  rig::LineTraffic traffic;
  rig::PluggedConverter converter(bed, {}, bench::PacedLine(), &traffic);
  return TransferTurnaround(QString::fromStdString(converter.Node()), traffic);
}

// A plain pseudo-terminal is reached by a path outside /dev, which the bed
// leaves alone.
std::filesystem::path PlainPath(const TempTree& links, const rig::PtyLine& line, const char* name) {
  const std::filesystem::path path = links.root() / name;
  std::filesystem::create_symlink(line.SlavePath(), path);
  return path;
}

std::optional<FineDuration> TurnaroundOffBed(const TempTree& links) {
  rig::PtyLine line;
  rig::SharedConverter converter;
  rig::LineTraffic traffic;
  const rig::ConverterServer server(converter, line, bench::PacedLine(), &traffic);
  return TransferTurnaround(QString::fromStdString(PlainPath(links, line, "served-line").string()),
                            traffic);
}

std::optional<TurnaroundShares> MeasureTurnaroundShares(rig::Testbed& bed) {
  const TempTree links;
  const rig::PtyLine idle;
  const std::optional<FineDuration> roundTrip =
      RoundTrip(idle, PlainPath(links, idle, "idle-line"));
  const std::optional<FineDuration> onBed = TurnaroundOnBed(bed);
  const std::optional<FineDuration> offBed = TurnaroundOffBed(links);
  if (!roundTrip || !onBed || !offBed) {
    return std::nullopt;
  }
  return TurnaroundShares{*onBed, *offBed, *roundTrip};
}

// --- driving the window ---

// Answers the window's sheets as they open, in order, each with the button
// of the given title, at once.
class SheetAnswerer : public QObject {
public:
  explicit SheetAnswerer(std::vector<QString> buttons) : buttons_(std::move(buttons)) {
    qApp->installEventFilter(this);
  }
  ~SheetAnswerer() override { qApp->removeEventFilter(this); }
  SheetAnswerer(const SheetAnswerer&) = delete;
  SheetAnswerer& operator=(const SheetAnswerer&) = delete;

  const std::vector<QString>& Titles() const { return titles_; }
  size_t Answered() const { return titles_.size(); }
  bool Refused() const { return refused_; }

private:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* sheet = qobject_cast<QMessageBox*>(watched);
    if (sheet != nullptr && event->type() == QEvent::Show) {
      QTimer::singleShot(0, sheet, [this, sheet] { Answer(*sheet); });
    }
    return false;
  }

  void Answer(QMessageBox& sheet) {
    if (titles_.size() == buttons_.size()) {
      refused_ = true;
      return;
    }
    for (QAbstractButton* button : sheet.buttons()) {
      if (button->text() == buttons_[titles_.size()]) {
        titles_.push_back(sheet.text());
        button->click();
        return;
      }
    }
    refused_ = true;
  }

  std::vector<QString> buttons_;
  std::vector<QString> titles_;
  bool refused_ = false;
};

// Runs the main thread's event loop until `done`, for at most `patience`.
bool RunUntil(const std::function<bool()>& done, Clock::duration patience) {
  const Clock::time_point deadline = Clock::now() + patience;
  QEventLoop loop;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (done() || Clock::now() > deadline) {
      loop.quit();
    }
  });
  look.start(kLook);
  if (!done()) {
    loop.exec();
  }
  return done();
}

QAbstractButton* Button(MyController& controller, const char* name) {
  return controller.mainWindow()->findChild<QAbstractButton*>(QString::fromLatin1(name));
}

bool Connected(MyController& controller) {
  return Button(controller, "m_connectButton")->text().remove('&') == "Disconnect";
}

// --- the chain's steps ---

// A step of the chain: from the log line that starts it to the one that
// starts the next.
struct Step {
  std::string name;
  std::string mark; // empty for the first, which starts when the chain is queued
  // The fixed waits it holds: the one before the first attempt, or those
  // before the attempts after the first.
  enum class Waits { kNone, kFirst, kLater } waits = Waits::kNone;
};

std::string ComponentText(const char* pattern, size_t number) {
  std::string text = pattern;
  text.replace(text.find("%1"), 2, std::to_string(number));
  text.replace(text.find("%2"), 2, std::to_string(kComponentCount));
  return "Update status: " + text;
}

std::vector<Step> ChainSteps() {
  const auto named = [](size_t index) {
    return std::string(kComponents[index].name) + ", " + SizeText(kComponents[index].size);
  };
  return {
      {"start of task 1", ""},
      {named(0), ComponentText("Updating component %1 of %2 ...", 1)},
      {"end of task 1, start of task 2", ComponentText("Component %1 of %2 succeeded!!", 1)},
      {"reset", "Update status: Rebooting the module..."},
      {"disconnection", "Result = 0"},
      {"wait before the first attempt", "Engine OK", Step::Waits::kFirst},
      {"reconnection", kAttempt, Step::Waits::kLater},
      {"end of task 2, start of task 3", "Connected - Good"},
      {"module configuration", "Update status: Configuring the module..."},
      {"to the FPGA image", "Update status: Module configure succeeded"},
      {named(1), ComponentText("Updating component %1 of %2 ...", 2)},
      {"to the lookup table", ComponentText("Component %1 of %2 update succeeded", 2)},
      {named(2), ComponentText("Updating component %1 of %2 ...", 3)},
      {"end of task 3, cleanup", ComponentText("Component %1 of %2 update succeeded", 3)},
  };
}

// What a run of the chain left to look at.
struct Run {
  Instant queued;
  Instant ended;
  std::vector<LogCapture::Line> log;
  std::vector<rig::Crossing> crossings;
  std::vector<rig::Presence> presences;

  // The first line at or after `from` that reads `text`.
  std::optional<size_t> Find(const std::string& text, size_t from = 0) const {
    for (size_t index = from; index < log.size(); ++index) {
      if (log[index].text == text) {
        return index;
      }
    }
    return std::nullopt;
  }

  size_t Count(const std::string& text) const {
    return static_cast<size_t>(std::count_if(
        log.begin(), log.end(), [&](const LogCapture::Line& line) { return line.text == text; }));
  }

  // The line logged last before `at`.
  std::string LineBefore(Instant at) const {
    std::string text = "(none)";
    for (const LogCapture::Line& line : log) {
      if (line.at > at) {
        break;
      }
      text = line.text;
    }
    return text;
  }
};

// Where each step starts, and where the chain ends; empty when a step left
// no trace.
std::vector<Instant> StepStarts(const Run& run, const std::vector<Step>& steps) {
  std::vector<Instant> starts = {run.queued};
  size_t from = 0;
  for (size_t index = 1; index < steps.size(); ++index) {
    const std::optional<size_t> found = run.Find(steps[index].mark, from);
    if (!found) {
      std::printf("the log has no line \"%s\" where it was expected\n", steps[index].mark.c_str());
      return {};
    }
    starts.push_back(run.log[*found].at);
    from = *found + 1;
  }
  starts.push_back(run.ended);
  return starts;
}

FineDuration FixedWaits(const Step& step, size_t attempts) {
  if (step.waits == Step::Waits::kFirst) {
    return kReconnectWait;
  }
  if (step.waits == Step::Waits::kLater && attempts > 1) {
    return kReconnectWait * static_cast<int64_t>(attempts - 1);
  }
  return FineDuration::zero();
}

// The turnarounds within one step: the host's time between the converter's
// answer and its next request, with the line's own latency.
void PrintTurnarounds(const std::vector<rig::Crossing>& crossings) {
  const std::vector<FineDuration> turnarounds = Turnarounds(crossings);
  if (turnarounds.empty()) {
    std::printf("\n");
    return;
  }
  FineDuration sum{};
  for (FineDuration turnaround : turnarounds) {
    sum += turnaround;
  }
  std::printf(" %8.0f us %8.0f us %8.0f us\n", Us(sum / static_cast<int64_t>(turnarounds.size())),
              Us(*Median(turnarounds)),
              Us(*std::max_element(turnarounds.begin(), turnarounds.end())));
}

bool PrintSteps(const Run& run) {
  const std::vector<Step> steps = ChainSteps();
  const std::vector<Instant> starts = StepStarts(run, steps);
  if (starts.empty()) {
    return false;
  }
  const size_t attempts = run.Count(kAttempt);
  std::printf("%-31s %10s %10s %8s %9s %6s %11s %11s %11s\n", "step", "measured", "wire", "fixed",
              "rest", "exch.", "turn: mean", "median", "longest");
  for (size_t index = 0; index < steps.size(); ++index) {
    const Traffic traffic = TrafficIn(run.crossings, starts[index], starts[index + 1]);
    const FineDuration measured = starts[index + 1] - starts[index];
    const FineDuration fixed = FixedWaits(steps[index], attempts);
    std::printf("%-31s %8.1f ms %8.1f ms %5.0f ms %6.1f ms %6zu", steps[index].name.c_str(),
                Ms(measured), Ms(traffic.Wire()), Ms(fixed), Ms(measured - traffic.Wire() - fixed),
                traffic.crossings.size());
    PrintTurnarounds(traffic.crossings);
  }
  return true;
}

void PrintTotals(const Run& run, const std::optional<TurnaroundShares>& shares) {
  const Traffic traffic = TrafficIn(run.crossings, run.queued, run.ended);
  const size_t attempts = run.Count(kAttempt);
  const FineDuration whole = run.ended - run.queued;
  const FineDuration fixed = kReconnectWait * static_cast<int64_t>(attempts);
  const FineDuration rest = whole - traffic.Wire() - fixed;
  std::printf("\n%-31s %8.1f ms\n", "whole chain", Ms(whole));
  std::printf("%-31s %8.1f ms (%llu bytes both ways, %zu exchanges)\n", "wire time",
              Ms(traffic.Wire()), static_cast<unsigned long long>(traffic.bytes),
              traffic.crossings.size());
  std::printf("%-31s %8.1f ms (1 s before each of %zu reconnection attempts)\n", "fixed waits",
              Ms(fixed), attempts);
  std::printf("%-31s %8.1f ms\n", "rest", Ms(rest));
  std::printf("%-31s %8.4f (goal: above 0.98)\n", "(wire + fixed) / whole",
              Millis(traffic.Wire() + fixed) / Millis(whole));
  if (!shares) {
    std::printf("the shares of an exchange's turnaround could not be measured\n");
    return;
  }
  const FineDuration bed = shares->Bed() * static_cast<int64_t>(traffic.crossings.size());
  std::printf("\nan exchange's turnaround, in medians of the same 16 KiB transfer through the "
              "port:\n");
  std::printf("  %6.0f us on a node of the test bed, %.0f us on a plain pseudo-terminal: the bed's "
              "share is %.0f us\n    (it hands every read and write on its node to a thread of its "
              "own and back)\n",
              Us(shares->onBed), Us(shares->offBed), Us(shares->Bed()));
  std::printf("  %6.0f us a plain pseudo-terminal's round trip, a byte each way: the host's own "
              "share is %.0f us\n",
              Us(shares->roundTrip), Us(shares->Host()));
  std::printf("%-31s %8.1f ms (%zu exchanges)\n%-31s %8.1f ms\n%-31s %8.4f\n", "the bed's share",
              Ms(bed), traffic.crossings.size(), "rest without it", Ms(rest - bed),
              "(wire + fixed) / (whole - it)",
              Millis(traffic.Wire() + fixed) / Millis(whole - bed));
}

// Where the reconnection's time went: the converter's absence, the search
// for it and the connection's own exchanges.
void PrintReconnection(const Run& run) {
  const std::optional<size_t> reset = run.Find("Result = 0");
  const std::optional<size_t> attempt = run.Find(kAttempt);
  const std::optional<size_t> connected = run.Find("Connected - Good");
  const auto left = std::find_if(run.presences.begin(), run.presences.end(),
                                 [](const rig::Presence& presence) { return !presence.present; });
  const auto back = std::find_if(left, run.presences.end(),
                                 [](const rig::Presence& presence) { return presence.present; });
  if (!reset || !attempt || !connected || back == run.presences.end()) {
    std::printf("\nthe reconnection left no trace of the converter's restart\n");
    return;
  }
  const Instant attemptAt = run.log[*attempt].at;
  const Instant connectedAt = run.log[*connected].at;
  std::printf("\nthe restart: the converter left the bus %.1f ms after the reset's result, was "
              "away for %.1f ms\n  and was back %.1f ms before the first attempt\n",
              Ms(left->at - run.log[*reset].at), Ms(back->at - left->at), Ms(attemptAt - back->at));
  const Traffic connection = TrafficIn(run.crossings, attemptAt, connectedAt);
  if (connection.crossings.empty()) {
    std::printf("the reconnection exchanged nothing with the converter\n");
    return;
  }
  const Instant first = connection.crossings.front().arrived;
  const Instant last = connection.crossings.back().answered;
  std::printf("the reconnection: %.1f ms to its first request (the old node is gone, the ports "
              "are looked up\n  and opened), %.1f ms of %zu exchanges (%.1f ms on the wire), "
              "%.1f ms after the last answer\n",
              Ms(first - attemptAt), Ms(last - first), connection.crossings.size(),
              Ms(connection.Wire()), Ms(connectedAt - last));
}

void PrintStalls(const Run& run, const StallProbe& probe) {
  std::printf("\nlongest gaps between the 1 ms ticks on the main thread during the chain "
              "(goal: under 50 ms):\n");
  for (const StallProbe::Gap& gap : probe.Longest(run.queued, run.ended, 3)) {
    std::printf("  %6.1f ms at %7.3f s, after \"%s\"\n", Ms(gap.Length()),
                std::chrono::duration<double>(gap.from - run.queued).count(),
                run.LineBefore(gap.from).c_str());
  }
}

void PrintRun(const Run& run, const StallProbe& probe,
              const std::optional<TurnaroundShares>& shares) {
  std::printf("Release update through the window: %s application, reset and reconnection, %s "
              "FPGA image, %s lookup table;\n38400 baud, the converter's packets of %u bytes, "
              "%.0f s before each reconnection attempt\n\n",
              SizeText(kComponents[0].size).c_str(), SizeText(kComponents[1].size).c_str(),
              SizeText(kComponents[2].size).c_str(), sim::DeviceState{}.maxPacket,
              Ms(kReconnectWait) / 1000.0);
  if (!PrintSteps(run)) {
    return;
  }
  PrintTotals(run, shares);
  PrintReconnection(run);
  PrintStalls(run, probe);
}

int Fail(const char* what, const LogCapture& log) {
  std::printf("%s; the log's last lines:\n", what);
  const std::vector<LogCapture::Line> lines = log.Lines();
  for (size_t index = lines.size() > 30 ? lines.size() - 30 : 0; index < lines.size(); ++index) {
    std::printf("  %s\n", lines[index].text.c_str());
  }
  return 1;
}

int Bench(const LogCapture& log) {
  TempTree tree;
  const QString resources = MakeResources(tree);
  rig::Testbed bed;
  const std::optional<TurnaroundShares> shares = MeasureTurnaroundShares(bed);

  rig::LineTraffic traffic;
  rig::PluggedConverter converter(bed, {}, bench::PacedLine(), &traffic);
  converter.ReappearAfterReset(kAbsence);
  converter.Converter().With(HoldOlderRelease);
  sUserRunMode = kRunModeUser;
  SheetAnswerer sheets({"OK", "OK", "OK"});
  MyController controller(resources);
  controller.mainWindow()->show();
  const auto idle = [&] { return !controller.isBusy() && controller.isIdle(); };
  if (!RunUntil(idle, 30s)) {
    return Fail("the first search did not end", log);
  }
  Button(controller, "m_connectButton")->click();
  if (!RunUntil([&] { return idle() && sheets.Answered() == 1; }, 30s) || !Connected(controller)) {
    return Fail("no connection to the converter", log);
  }
  converter.Converter().With([](sim::Converter& device) {
    device.ClearFrames();
    device.ClearImages();
  });
  traffic.Clear();

  const StallProbe probe;
  Button(controller, "m_releaseUpdateButton")->click();
  Run run;
  run.queued = Clock::now();
  const bool ended = RunUntil(
      [&] { return log.Has(kChainEnd) && !controller.isUpdating() && sheets.Answered() == 3; },
      kPatience);
  run.log = log.Lines();
  run.crossings = traffic.Crossings();
  run.presences = traffic.Presences();
  const std::optional<size_t> end = run.Find(kChainEnd);
  if (!ended || !end || sheets.Refused()) {
    return Fail("the update did not run to its end", log);
  }
  run.ended = run.log[*end].at;
  if (sheets.Titles() != std::vector<QString>{kOutOfDate, kConfirm, kSucceeded}) {
    return Fail("the update did not succeed", log);
  }
  if (!converter.Converter().With(ImagesLanded)) {
    return Fail("the converter did not receive every image whole", log);
  }
  PrintRun(run, probe, shares);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  LogCapture log;
  if (!log.Start()) {
    std::printf("could not capture the program's log\n");
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  return Bench(log);
}
