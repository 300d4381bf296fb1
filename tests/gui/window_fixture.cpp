/*
 * Drives a main window from inside its own process and answers the dialogs it raises.
 * WindowTest::Start builds and shows the controller, and the helpers that click, type or read need
 * it to have run. Waiting is done by pumping the Qt event loop, so timers keep firing meanwhile.
 * SheetAnswers and PanelAnswers rely on that: each polls on a timer, finds the open dialog and
 * moves an index through its prepared answers. An answer that cannot be given becomes a test
 * failure and is used up, so that later dialogs still get theirs.
 */
#include "window_fixture.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFileSystemModel>
#include <QTest>
#include <QThread>

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace windowtest {

// The condition is tested before the clock, so one that already holds succeeds even with zero
// patience, and one met during the last round of events still counts.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// An empty frame adds 0, since the && stops before frame[0] is read.
int FramesOf(rig::PluggedConverter& converter, uint8_t command) {
  return converter.Converter().With([command](sim::Converter& device) {
    int count = 0;
    for (const sim::Bytes& frame : device.Frames()) {
      count += !frame.empty() && frame[0] == command;
    }
    return count;
  });
}

sim::Bytes ConfigBytes(rig::PluggedConverter& converter) {
  return converter.Converter().With(
      [](sim::Converter& device) { return device.state.configBlocks[sim::BlockKey(0, 0)]; });
}

// Lines are cut at each newline, so "a\n\nb" gives "a" and "": empty lines are kept and an
// unfinished last line is dropped. GoogleTest allows one stderr capture at a time, so `action`
// must not start another.
std::vector<std::string> LogLinesOf(const std::function<void()>& action) {
  testing::internal::CaptureStderr();
  action();
  const std::string log = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (std::string::size_type end = log.find('\n'); end != std::string::npos;
       start = end + 1, end = log.find('\n', start)) {
    lines.push_back(log.substr(start, end - start));
  }
  return lines;
}

// Compares the link behind each of this process's descriptors with the terminal's path. Three
// matches give 2; -1 means the path could not be found. A link that cannot be read yields an empty
// path and so doesn't count.
int HostOpenCount(rig::Testbed& bed, const std::string& node) {
  char slave[PATH_MAX];
  if (ptsname_r(bed.MasterOf(node), slave, sizeof slave) != 0) {
    ADD_FAILURE() << "no terminal behind " << node;
    return -1;
  }
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == slave) {
      ++count;
    }
  }
  return count - 1;
}

SheetAnswers::SheetAnswers(MyController& controller, std::vector<QString> buttons)
    : controller_(controller), buttons_(std::move(buttons)), timer_(new QTimer) {
  QObject::connect(timer_, &QTimer::timeout, [this] { AnswerOpenSheet(); });
  timer_->start(10);
}

SheetAnswers::~SheetAnswers() {
  // Deleting the timer also drops its connection, whose lambda holds `this`.
  delete timer_;
}

// Handles at most one sheet per tick. The button's text must equal the prepared title exactly, any
// '&' mnemonic included, unlike in WindowTest::Text.
void SheetAnswers::AnswerOpenSheet() {
  if (Done()) {
    return;
  }
  for (QMessageBox* sheet : controller_.mainWindow()->findChildren<QMessageBox*>()) {
    if (!sheet->isVisible()) {
      continue;
    }
    for (QAbstractButton* button : sheet->buttons()) {
      if (button->text() == buttons_[next_]) {
        titles_.push_back(sheet->text());
        messages_.push_back(sheet->informativeText());
        // Moves on before the click, because the click can bring up the next sheet before it
        // returns, and a tick during that time must look for the next title.
        ++next_;
        if (beforeAnswering_) {
          beforeAnswering_(sheet->text());
        }
        button->click();
        return;
      }
    }
    // The sheet stays open here, so the next tick tries the following title on it.
    ADD_FAILURE() << "sheet \"" << sheet->text().toStdString() << "\" has no button \""
                  << buttons_[next_].toStdString() << "\"";
    ++next_;
    return;
  }
}

PanelAnswers::PanelAnswers(MyController& controller, std::vector<QString> paths)
    : controller_(controller), paths_(std::move(paths)) {
  // The panel starts listing its first folder before it is shown, and hands
  // the listing over through the event loop, which runs only once it is up:
  // watched from its showing on, it announces every folder it lists.
  QCoreApplication::instance()->installEventFilter(this);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { AnswerOpenPanel(); });
  timer_.start(5);
}

bool PanelAnswers::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    auto* panel = qobject_cast<QFileDialog*>(watched);
    if (panel != nullptr && panel->parentWidget() == controller_.mainWindow()) {
      Watch(panel);
    }
  }
  // False lets the event go on to its receiver; the filter just observes.
  return false;
}

void PanelAnswers::Watch(QFileDialog* panel) {
  auto* model = panel->findChild<QFileSystemModel*>();
  if (model == nullptr) {
    ADD_FAILURE() << "the panel shows no folder of its own";
    return;
  }
  panel_ = panel;
  // A folder listed by an earlier panel must not pass for one that this panel has listed.
  listed_.clear();
  shownAt_ = std::chrono::steady_clock::now();
  QObject::connect(model, &QFileSystemModel::directoryLoaded, this,
                   [this](const QString& folder) { listed_.append(QDir::cleanPath(folder)); });
  // value(0) gives an empty string when nothing is selected, so each watched panel still adds one
  // entry.
  offered_.push_back(panel->selectedFiles().value(0));
}

// Takes one step per tick and checks everything again on the next. For "/d/a.bin" it moves the
// panel to "/d", waits for the listing and the focus, types "a.bin", and accepts on a later tick
// once Chooses agrees. The order matters: a name typed before the listing or the focus could lose
// to a chosen row.
void PanelAnswers::AnswerOpenPanel() {
  if (acting_ || panel_ == nullptr || !panel_->isVisible()) {
    return;
  }
  if (Done()) {
    ADD_FAILURE() << "a panel beyond the " << paths_.size() << " answered";
    Close();
    return;
  }
  const QString& path = paths_[next_];
  if (path.isEmpty()) {
    Answer(QDialogButtonBox::RejectRole);
    return;
  }
  const QFileInfo file(path);
  const QString folder = QDir::cleanPath(file.absolutePath());
  auto* name = panel_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (name == nullptr) {
    GiveUp("a name field");
  } else if (QDir::cleanPath(panel_->directory().absolutePath()) != folder) {
    panel_->setDirectory(folder);
  } else if (!listed_.contains(folder)) {
    GiveUp("the folder's listing");
  } else if (!name->hasFocus()) {
    GiveUp("the name field's focus");
  } else if (name->text() != file.fileName()) {
    name->setText(file.fileName());
  } else if (!Chooses(path)) {
    GiveUp("the typed name to be chosen");
  } else {
    Answer(QDialogButtonBox::AcceptRole);
  }
}

// With the default suffix "bin", the path "/d/a" matches both "/d/a" and "/d/a.bin".
bool PanelAnswers::Chooses(const QString& path) const {
  const QStringList chosen = panel_->selectedFiles();
  const QString suffix = panel_->defaultSuffix();
  return chosen.size() == 1 &&
         (chosen.front() == path || (!suffix.isEmpty() && chosen.front() == path + '.' + suffix));
}

void PanelAnswers::Answer(QDialogButtonBox::ButtonRole role) {
  QAbstractButton* button = ButtonOf(role);
  if (button == nullptr) {
    GiveUp("an enabled button to click");
    return;
  }
  if (beforeAnswering_) {
    // The panel is still up and its path not yet used, so a tick during the callback would answer
    // it a second time.
    acting_ = true;
    beforeAnswering_();
    acting_ = false;
  }
  ++next_;
  // Cleared before the click, since the click may lead to another panel, which Watch then stores
  // here; clearing afterwards would lose it.
  panel_ = nullptr;
  button->click();
}

void PanelAnswers::Close() {
  QFileDialog* panel = panel_;
  panel_ = nullptr;
  panel->reject();
}

QAbstractButton* PanelAnswers::ButtonOf(QDialogButtonBox::ButtonRole role) const {
  const auto* box = panel_->findChild<QDialogButtonBox*>();
  if (box == nullptr) {
    return nullptr;
  }
  for (QAbstractButton* button : box->buttons()) {
    if (box->buttonRole(button) == role && button->isEnabled()) {
      return button;
    }
  }
  return nullptr;
}

// A panel that never takes its answer fails the test rather than holding it.
void PanelAnswers::GiveUp(const char* waitingFor) {
  // The 20 seconds run from the panel's showing and are shared by all steps: 12 spent on the
  // listing leave 8 for the rest. Until then this returns quietly and the next tick tries again.
  if (std::chrono::steady_clock::now() - shownAt_ < 20s) {
    return;
  }
  ADD_FAILURE() << "the panel was not answered with \"" << paths_[next_].toStdString()
                << "\": still waiting for " << waitingFor << " in "
                << panel_->directory().absolutePath().toStdString() << ", choosing \""
                << panel_->selectedFiles().join(", ").toStdString() << "\"";
  ++next_;
  Close();
}

// A test that didn't call Start has no controller to wait for. Otherwise running work ends first,
// and the controller goes while `bed` still exists.
WindowTest::~WindowTest() {
  if (controller) {
    AwaitIdle();
  }
  controller.reset();
}

void WindowTest::Start(RunMode mode, const QString& resources,
                       std::chrono::milliseconds reconnectDelay) {
  // Set ahead of the construction, so that whatever reads the mode from there on sees this one.
  sUserRunMode = mode;
  controller = std::make_unique<MyController>(resources, reconnectDelay);
  controller->mainWindow()->show();
  AwaitIdle();
}

// A failed assertion leaves just this function; the caller carries on.
void WindowTest::AwaitIdle() {
  ASSERT_TRUE(WaitUntil([this] { return !controller->isBusy() && controller->isIdle(); }))
      << "still busy; status: " << Status().toStdString();
}

void WindowTest::Click(const char* button) {
  QAbstractButton* target = Find<QAbstractButton>(button);
  ASSERT_NE(target, nullptr);
  target->click();
}

void WindowTest::ConnectChosen() {
  Click("m_connectButton");
  AwaitIdle();
}

// The release must be in place before Start, which already runs a search. Clearing the frames last
// lets FramesOf count from zero.
void WindowTest::ConnectInDevelopmentMode(rig::PluggedConverter& converter) {
  converter.Converter().With(
      [](sim::Converter& device) { GiveQivoRelease(device, kQivoRelease11); });
  Start(kRunModeDevelopment);
  ConnectChosen();
  ASSERT_EQ(Text("m_connectButton"), "Disconnect");
  converter.Converter().With([](sim::Converter& device) { device.ClearFrames(); });
}

QString WindowTest::Text(const char* name) const {
  QWidget* widget = Find(name);
  if (const auto* field = qobject_cast<QLineEdit*>(widget)) {
    return field->text();
  }
  if (const auto* label = qobject_cast<QLabel*>(widget)) {
    return label->text();
  }
  if (const auto* button = qobject_cast<QAbstractButton*>(widget)) {
    return button->text().remove('&');
  }
  ADD_FAILURE() << name << " shows no text";
  return {};
}

std::vector<QString> WindowTest::PortItems() const {
  std::vector<QString> items;
  const auto* list = Find<QComboBox>("m_modulePopup");
  for (int index = 0; index < list->count(); ++index) {
    items.push_back(list->itemText(index));
  }
  return items;
}

std::vector<QString> WindowTest::Tabs() const {
  std::vector<QString> titles;
  const auto* tabs = Find<QTabWidget>("m_tabView");
  for (int index = 0; index < tabs->count(); ++index) {
    titles.push_back(tabs->tabText(index));
  }
  return titles;
}

QString WindowTest::SelectedTab() const {
  const auto* tabs = Find<QTabWidget>("m_tabView");
  return tabs->tabText(tabs->currentIndex());
}

// Closed sheets can remain as children of the window, hence the check for visibility.
std::vector<QMessageBox*> WindowTest::OpenSheets() const {
  std::vector<QMessageBox*> open;
  for (QMessageBox* sheet : controller->mainWindow()->findChildren<QMessageBox*>()) {
    if (sheet->isVisible()) {
      open.push_back(sheet);
    }
  }
  return open;
}

void WindowTest::ChooseAsUser(const char* outlet, int tag) {
  const QString name = QString::fromLatin1(outlet);
  if (auto* matrix = controller->mainWindow()->findChild<QButtonGroup*>(name)) {
    QAbstractButton* cell = matrix->button(tag);
    ASSERT_NE(cell, nullptr) << outlet << " has no choice " << tag;
    cell->click();
    return;
  }
  auto* popup = controller->mainWindow()->findChild<QComboBox*>(name);
  ASSERT_NE(popup, nullptr) << outlet;
  ASSERT_GE(tag, 1) << "a key press moves to the next item";
  // Selects the item before the wanted one, so that the key press makes the final move as user
  // input. For tag 3 it selects the item with data 2 and steps down, which relies on the items
  // standing in tag order. If no item has tag - 1, findData gives -1 and the key goes to the first
  // item.
  popup->setCurrentIndex(popup->findData(tag - 1));
  QTest::keyClick(popup, Qt::Key_Down);
}

// A missing control also gives -1, without failing the test.
int WindowTest::ShownTag(const char* outlet) const {
  const QString name = QString::fromLatin1(outlet);
  if (const auto* matrix = controller->mainWindow()->findChild<QButtonGroup*>(name)) {
    return matrix->checkedId();
  }
  const auto* popup = controller->mainWindow()->findChild<QComboBox*>(name);
  return popup != nullptr && popup->currentIndex() >= 0 ? popup->currentData().toInt() : -1;
}

} // namespace windowtest
