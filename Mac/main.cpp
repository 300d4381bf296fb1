#include <QApplication>
#include <QMainWindow>

#include "ControllerRules.h"
#include "MacUtils.h"
#include "MyController.h"

int main(int argc, char** argv) {
  // Before the application object, which may take its own options out of
  // the arguments.
  sUserRunMode = RunModeFromArguments(argc, argv);
  QApplication application(argc, argv);
  QApplication::setApplicationName("Setwell");
  MyController controller(ResourcesPath());
  controller.mainWindow()->show();
  return QApplication::exec();
}
