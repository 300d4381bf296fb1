#pragma once

// The real main window against simulated converters plugged into a test
// bed: the controller is built as the program builds it, on the fixture
// resources, and the tests act on its widgets as a user would.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ControllerRules.h"
#include "MyController.h"
#include "fixture_converters.h"
#include "plugged_converter.h"
#include "testbed.h"

namespace windowtest {

using namespace std::chrono_literals;

inline const QString kResources = QStringLiteral(SETWELL_TEST_RESOURCES);

using fixtures::GiveCurrentKemb;
using fixtures::GiveQivoRelease;
using fixtures::kQivoRelease10;
using fixtures::kQivoRelease11;

// Polls `condition` with the event loop running, up to `patience`.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience = 10s);

// The frames of one command that the converter has received.
int FramesOf(rig::PluggedConverter& converter, uint8_t command);
// The converter's configuration bytes of FPGA 0, block 0.
sim::Bytes ConfigBytes(rig::PluggedConverter& converter);

// The system log's lines written while `action` ran.
std::vector<std::string> LogLinesOf(const std::function<void()>& action);

// How many descriptors of this process are open on the terminal behind
// `node`, besides the one the test bed keeps.
int HostOpenCount(rig::Testbed& bed, const std::string& node);

// Answers the waited-for sheets that the window shows, in order, each with
// the button of the given title, for as long as it lives.
class SheetAnswers {
public:
  SheetAnswers(MyController& controller, std::vector<QString> buttons);
  ~SheetAnswers();
  SheetAnswers(const SheetAnswers&) = delete;
  SheetAnswers& operator=(const SheetAnswers&) = delete;

  // Called with a sheet's title just before it is answered: what the user
  // does while the sheet is up.
  void BeforeAnswering(std::function<void(const QString& title)> act) {
    beforeAnswering_ = std::move(act);
  }

  // The titles and messages of the sheets answered so far.
  const std::vector<QString>& Titles() const { return titles_; }
  const std::vector<QString>& Messages() const { return messages_; }
  bool Done() const { return next_ == buttons_.size(); }

private:
  void AnswerOpenSheet();

  MyController& controller_;
  std::vector<QString> buttons_;
  size_t next_ = 0;
  std::vector<QString> titles_;
  std::vector<QString> messages_;
  std::function<void(const QString& title)> beforeAnswering_;
  QTimer* timer_;
};

class WindowTest : public testing::Test {
protected:
  ~WindowTest() override;

  // The window as the program starts it in `mode`; it runs its first search.
  // An update waits `reconnectDelay` before each attempt to reach a converter
  // that restarted.
  void Start(RunMode mode = kRunModeUser, const QString& resources = kResources,
             std::chrono::milliseconds reconnectDelay = 150ms);
  // Waits until no search, connection or disconnection runs.
  void AwaitIdle();
  void Click(const char* button);
  // Connects to the chosen converter and waits until that is done.
  void ConnectChosen();
  // Gives `converter` the catalogue's newest QIVO-3G release, starts the
  // window in development mode and connects to it; the frames of the
  // connection are then forgotten.
  void ConnectInDevelopmentMode(rig::PluggedConverter& converter);
  void Type(const char* field, const QString& text) { Find<QLineEdit>(field)->setText(text); }

  template <typename T = QWidget> T* Find(const char* name) const {
    T* widget = controller->mainWindow()->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  // A field's or label's text; a button's title without its mnemonic mark.
  QString Text(const char* name) const;
  QString Status() const { return Text("m_appStatusTextField"); }
  std::vector<QString> PortItems() const;
  // The tab titles in their order in the window, and the selected one.
  std::vector<QString> Tabs() const;
  QString SelectedTab() const;
  // The sheets on the window that are open now.
  std::vector<QMessageBox*> OpenSheets() const;
  // Makes the choice with `tag` in a setup pane's control as a user does:
  // a click on a matrix's cell, a key press on a pop-up.
  void ChooseAsUser(const char* outlet, int tag);
  // The tag a setup pane's control shows; -1 for none.
  int ShownTag(const char* outlet) const;

  rig::Testbed bed;
  std::unique_ptr<MyController> controller;
};

} // namespace windowtest
