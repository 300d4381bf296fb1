#include <gtest/gtest.h>

#include <QApplication>

// The window's tests need an application object for their whole run, and
// no display: the window is drawn off screen unless a platform is named.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
