#pragma once

// The real main window against simulated converters plugged into a test
// bed: the controller is built as the program builds it, on the fixture
// resources, and the tests act on its widgets as a user would.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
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

// Answers the file panels that the window runs, in order, each with a path
// (an empty one cancels), as a user does: the panel goes to the file's
// folder, and once it has listed that folder and its name field has the
// focus, the file's name is typed in there and Save or Open is clicked when
// the panel takes the name for that path. A panel lists its folders on a
// thread of its own, and the rows through which it chooses a typed name (a
// chosen row wins over the text) come in as they are listed. A name typed
// while the focus is elsewhere does not take the place of a row chosen before
// (the offered file's, when the folder holds one); and selectFile() leaves a
// name field that has the focus as it was, which is how a panel answered
// through it saved under its offered name.
class PanelAnswers : public QObject {
public:
  PanelAnswers(MyController& controller, std::vector<QString> paths);

  // Called just before a panel is answered: what the user's window does
  // while the panel is up. Panels wait for it.
  void BeforeAnswering(std::function<void()> act) { beforeAnswering_ = std::move(act); }

  // The path that each panel offered when it came up, in order.
  const std::vector<QString>& Offered() const { return offered_; }
  bool Done() const { return next_ == paths_.size(); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void Watch(QFileDialog* panel);
  void AnswerOpenPanel();
  // Whether the panel would now come back with `path`, or with `path` and the
  // file type that it adds to a name without one.
  bool Chooses(const QString& path) const;
  // Clicks the panel's button of `role` as this panel's answer.
  void Answer(QDialogButtonBox::ButtonRole role);
  // Closes the panel without an answer.
  void Close();
  QAbstractButton* ButtonOf(QDialogButtonBox::ButtonRole role) const;
  void GiveUp(const char* waitingFor);

  MyController& controller_;
  std::vector<QString> paths_;
  size_t next_ = 0;
  std::vector<QString> offered_;
  QPointer<QFileDialog> panel_;
  QStringList listed_;
  std::chrono::steady_clock::time_point shownAt_;
  QTimer timer_;
  std::function<void()> beforeAnswering_;
  bool acting_ = false;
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
