#include <QApplication>
#include <QMainWindow>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ControllerRules.h"
#include "MacLog.h"
#include "MacUtils.h"
#include "MyController.h"

int main(int argc, char** argv) {
  if (!PrepareProcess()) {
    MacLog("Error: Setwell cannot start (%s)", std::strerror(errno));
    return EXIT_FAILURE;
  }
  // Before the application object, which may take its own options out of
  // the arguments.
  sUserRunMode = RunModeFromArguments(argc, argv);
  QApplication application(argc, argv);
  QApplication::setApplicationName("Setwell");
  MyController controller(ResourcesPath());
  controller.mainWindow()->show();
  return QApplication::exec();
}
