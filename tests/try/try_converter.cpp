// Setwell against a simulated converter, for trying the program without
// hardware: a test bed with one converter plugged in, and the real program
// started in it on the fixture resources. Run it under umockdev-wrapper (see
// scripts/try.sh); it ends when the program does.
//
//   setwell_try [-u|-e|-m|-d] [--model qivo|kemb] [--out-of-date]

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fixture_converters.h"
#include "plugged_converter.h"
#include "testbed.h"

namespace {

namespace fs = std::filesystem;

struct Choice {
  std::string runMode; // handed to Setwell as its first argument when given
  std::string model = "qivo";
  bool outOfDate = false;
};

constexpr const char* kUsage =
    "usage: setwell_try [-u|-e|-m|-d] [--model qivo|kemb] [--out-of-date]";

std::optional<Choice> ChoiceFromArguments(const std::vector<std::string_view>& arguments) {
  Choice choice;
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::string_view argument = arguments[index];
    if (argument == "-u" || argument == "-e" || argument == "-m" || argument == "-d") {
      choice.runMode = argument;
    } else if (argument == "--model" && index + 1 < arguments.size()) {
      choice.model = arguments[++index];
    } else if (argument == "--out-of-date") {
      choice.outOfDate = true;
    } else {
      return std::nullopt;
    }
  }
  if (choice.model != "qivo" && choice.model != "kemb") {
    return std::nullopt;
  }
  // The KEMB's catalogue has one release only.
  if (choice.outOfDate && choice.model == "kemb") {
    return std::nullopt;
  }
  return choice;
}

// Says what the converter is, for the console.
std::string GiveIdentity(sim::Converter& device, const Choice& choice) {
  if (choice.model == "kemb") {
    fixtures::GiveCurrentKemb(device);
    return "a KEMB named \"Stage B\" holding release " +
           fixtures::VersionText(fixtures::kKembRelease32.release);
  }
  const fixtures::Release& release =
      choice.outOfDate ? fixtures::kQivoRelease10 : fixtures::kQivoRelease11;
  fixtures::GiveQivoRelease(device, release);
  return "a QIVO-3G named \"Studio A\" holding release " + fixtures::VersionText(release.release);
}

// A folder laid out as an installation, whose program finds the fixture
// resources where an installed one finds the maker's. The program is a copy:
// it takes its folder from the resolved link to its executable, so a link
// would lead back to the build tree.
class TryTree {
public:
  TryTree() {
    GError* failure = nullptr;
    gchar* made = g_dir_make_tmp("setwell-try-XXXXXX", &failure);
    if (made == nullptr) {
      const std::string why = failure->message;
      g_error_free(failure);
      throw std::runtime_error("no temporary folder: " + why);
    }
    root_ = made;
    g_free(made);
    try {
      fs::create_directories(root_ / "bin");
      fs::copy_file(SETWELL_PROGRAM, Program());
      fs::create_directories(root_ / "share/setwell");
      fs::create_directory_symlink(SETWELL_TRY_RESOURCES, root_ / "share/setwell/resources");
    } catch (...) {
      Remove();
      throw;
    }
  }
  ~TryTree() { Remove(); }
  TryTree(const TryTree&) = delete;
  TryTree& operator=(const TryTree&) = delete;

  fs::path Program() const { return root_ / "bin/setwell"; }

private:
  void Remove() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
};

struct Run {
  GMainLoop* loop = nullptr;
  GPid program = 0;
  int exitStatus = EXIT_FAILURE;
};

gboolean PassSignal(gpointer data, int signal) {
  kill(static_cast<Run*>(data)->program, signal);
  return G_SOURCE_CONTINUE;
}

// The signal handlers need the number they were installed for.
template <int kSignal> gboolean PassSignalOn(gpointer data) {
  return PassSignal(data, kSignal);
}

void ProgramEnded(GPid program, gint status, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  GError* failure = nullptr;
  run.exitStatus = g_spawn_check_wait_status(status, &failure) ? EXIT_SUCCESS : EXIT_FAILURE;
  g_clear_error(&failure);
  g_spawn_close_pid(program);
  g_main_loop_quit(run.loop);
}

// Runs the program until it ends; the signals that would end this one go to
// the program, whose end ends this one in turn.
int RunProgram(const TryTree& tree, const Choice& choice) {
  const std::string program = tree.Program().string();
  std::vector<gchar*> argv = {const_cast<gchar*>(program.c_str())};
  if (!choice.runMode.empty()) {
    argv.push_back(const_cast<gchar*>(choice.runMode.c_str()));
  }
  argv.push_back(nullptr);
  Run run;
  GError* failure = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                     &run.program, &failure)) {
    std::cerr << "setwell_try: cannot start " << program << ": " << failure->message << "\n";
    g_error_free(failure);
    return EXIT_FAILURE;
  }
  run.loop = g_main_loop_new(nullptr, FALSE);
  g_child_watch_add(run.program, ProgramEnded, &run);
  const guint sources[] = {g_unix_signal_add(SIGINT, PassSignalOn<SIGINT>, &run),
                           g_unix_signal_add(SIGTERM, PassSignalOn<SIGTERM>, &run),
                           g_unix_signal_add(SIGHUP, PassSignalOn<SIGHUP>, &run)};
  g_main_loop_run(run.loop);
  for (const guint source : sources) {
    g_source_remove(source);
  }
  g_main_loop_unref(run.loop);
  return run.exitStatus;
}

} // namespace

int main(int argc, char** argv) {
  const std::optional<Choice> choice =
      ChoiceFromArguments(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!choice) {
    std::cerr << kUsage << "\n";
    return 2;
  }
  try {
    rig::Testbed bed;
    rig::PluggedConverter converter(bed);
    const std::string identity = converter.Converter().With([&](sim::Converter& device) {
      // Like a real converter it runs the images it is sent, so that an
      // update leaves it showing the newest release.
      fixtures::RunWhatIsSent(device, SETWELL_TRY_RESOURCES);
      return GiveIdentity(device, *choice);
    });
    const TryTree tree;
    std::cout << "Setwell" << (choice->runMode.empty() ? "" : " " + choice->runMode)
              << " against a simulated converter: " << identity << ", on " << converter.Node()
              << ". Close the window to end.\n"
              << std::flush;
    return RunProgram(tree, *choice);
  } catch (const std::exception& failure) {
    std::cerr << "setwell_try: " << failure.what() << "\n";
    return EXIT_FAILURE;
  }
}
