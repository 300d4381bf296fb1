#include "MyController.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <thread>

#include "AccessiblePopup.h"
#include "DeviceNotifier.h"
#include "MacLog.h"
#include "MacUtils.h"
#include "cmd_engine.h"
#include "config_block_if.h"
#include "ui_MainWindow.h"

namespace {

// The update bar counts hundredths of a percent, so that the timer's creep
// of 0.04 a tick shows.
constexpr double kBarStepsPerPercent = 100.0;

// Which answer a sheet's button gives.
const char* const kAnswerProperty = "sheetAnswer";

} // namespace

// The context is the controller that init gave to the TARVOConverter; the cast relies on that
// being the type passed.
void DeviceNotifierCallback(unsigned long message, void* context) {
  if (context == nullptr) {
    MacLog("DeviceNotifierCallback - NULL refcon\n");
    return;
  }
  static_cast<MyController*>(context)->deviceCallback(message);
}

MacApp::MacApp(MyController& controller) : _controller(controller) {}

MacError::MacError(MyController& controller) : _controller(controller) {}

void MacError::PostUserMessage(std::wstring) {}

MyController::MyController(QString resourcePath, std::chrono::milliseconds reconnectDelay)
    : m_resourcePath(std::move(resourcePath)), m_reconnectDelay(reconnectDelay) {
  init();
  // Before the window's pop-ups exist: a screen reader may ask for them while
  // they are made, and what it is given then stays.
  InstallAccessiblePopups();
  m_window = std::make_unique<QMainWindow>();
  auto ui = std::make_unique<Ui::MainWindow>();
  ui->setupUi(m_window.get());
  m_ui = std::move(ui);
  m_mainWindow = m_window.get();
  m_mainWindow->installEventFilter(this);
  awakeFromNib();
}

MyController::~MyController() {
  // A working thread or an update task may be waiting for the main thread;
  // it is served until every one has ended.
  while (m_workers.AnyRunning() || !m_operationQueue->Idle()) {
    // Serving events lets onMainThread calls that workers are blocked in finish; a plain wait here
    // would deadlock with them.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stopTimer();
  // No notice may reach a controller that is going away.
  m_deviceNotifier.reset();
  m_operationQueue.reset();
  // The engine refers to the block, the port and the callbacks.
  m_cmdEngine.reset();
  m_block.reset();
  // The Ui object holds pointers to widgets that the window owns, so it can go first. m_mainWindow
  // is cleared before the window it points to is deleted.
  m_ui.reset();
  m_mainWindow = nullptr;
  m_window.reset();
}

void MyController::init() {
  m_deviceNotifier = std::make_unique<TARVOConverter>(DeviceNotifierCallback, this);
  // Converters already plugged in are reported at once, before the window
  // exists, so their notice shows nothing; the first search finds them.
  m_deviceNotifier->Install(nullptr);
  m_operationQueue = std::make_unique<OperationQueue>();
  m_port = std::make_unique<MacSerialPort>();
  m_app = std::make_unique<MacApp>(*this);
  m_errorReporter = std::make_unique<MacError>(*this);
  m_moduleType = std::make_unique<CModuleType>();
  m_assemblies = std::make_unique<CAssemblies>();
  m_moduleTypes = std::make_unique<MacModuleTypes>(GetWideChar(m_resourcePath + "/types/"));
  // Stands for no arrangement yet: updateTabPanes rebuilds the tabs when the engine's type differs
  // from this value.
  m_uiModuleID = -1;
  // Last: its construction calls back into the controller, which has no
  // engine until it returns.
  m_cmdEngine = std::make_unique<CCmdEngine>(*m_port, *m_errorReporter, *m_app, *m_moduleTypes,
                                             kModuleTypeUnknown);
}

void MyController::awakeFromNib() {
  buildUI();
  connectActions();
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                   [this] { applicationWillTerminate(); });
  changeReleaseAssembly();
  updateTabPanes();
  updateUI();
  DiscoverModules();
  startTimerWithPeriod(0.25);
}

void MyController::buildUI() {
  // Remembers the panes and titles while the tab view still holds them in their first order.
  // Removing a tab does not delete its page, so updateTabPanes can take panes out and put them
  // back by these indexes.
  for (int index = 0; index < kTabPaneCount; ++index) {
    m_tabPaneArray[index] = m_ui->m_tabView->widget(index);
    m_tabPaneTitles[index] = m_ui->m_tabView->tabText(index);
  }
  m_ui->m_modulePopup->clear();
  m_ui->m_appProgressIndicator->setVisible(false);
  m_ui->m_appStatusTextField->clear();
  updateModuleBox();
  initUpdatePane();
  initPeekPokePane();
  initLUTPane();
  initQivoSetupPane();
  initKEMBSetupPane();
}

void MyController::connectActions() {
  QObject::connect(m_ui->m_discoverButton, &QPushButton::clicked, this,
                   [this] { DiscoverModules(); });
  QObject::connect(m_ui->m_connectButton, &QPushButton::clicked, this, [this] { ConnectModule(); });
  QObject::connect(m_ui->m_modulePopup, &QComboBox::activated, this,
                   [this] { SelectModule(m_ui->m_modulePopup); });
  // Quit closes the window instead of ending the program directly, so that eventFilter can still
  // ask the user or put it off.
  QObject::connect(m_ui->actionQuit, &QAction::triggered, m_mainWindow, &QMainWindow::close);
  QObject::connect(m_ui->actionSaveSetup, &QAction::triggered, this, [this] { saveDocument(); });
  QObject::connect(m_ui->actionOpenSetup, &QAction::triggered, this, [this] { openDocument(); });
  QObject::connect(m_ui->actionRevertSetup, &QAction::triggered, this,
                   [this] { revertDocumentToSaved(); });
  QObject::connect(m_ui->actionReleaseUpdate, &QAction::triggered, this,
                   [this] { ReleaseUpdate(); });
  QObject::connect(m_ui->m_releaseUpdateButton, &QPushButton::clicked, this,
                   [this] { ReleaseUpdate(); });
  QObject::connect(m_ui->m_moduleIDSetButton, &QPushButton::clicked, this,
                   [this] { ModuleRename(); });
  QObject::connect(m_ui->m_firmwareBrowseButton, &QPushButton::clicked, this,
                   [this] { FirmwareBrowse(); });
  QObject::connect(m_ui->m_peekBrowseButton, &QPushButton::clicked, this,
                   [this] { BrowsePeekFirmware(); });
  QObject::connect(m_ui->m_LUTBrowseButton, &QPushButton::clicked, this,
                   [this] { LUTBrowseFile(); });
  for (QPushButton* row :
       {m_ui->m_peekButton1, m_ui->m_peekButton2, m_ui->m_peekButton3, m_ui->m_peekButton4,
        m_ui->m_pokeButton1, m_ui->m_pokeButton2, m_ui->m_pokeButton3, m_ui->m_pokeButton4}) {
    QObject::connect(row, &QPushButton::clicked, this, [this, row] { PeekPoke(row); });
  }
  for (QMenu* menu : m_ui->menubar->findChildren<QMenu*>()) {
    QObject::connect(menu, &QMenu::aboutToShow, this, [this] { validateMenuItems(); });
  }
}

bool MyController::isDevelopmentMode() const {
  return m_app->IsDevelopmentMode();
}

// Returns after the work is done, on whichever thread it is called, so the work may capture the
// caller's locals by reference. On the main thread it runs directly, because a blocking queued
// call to one's own thread would deadlock. A caller on another thread must hold no lock that the
// main thread may need meanwhile.
void MyController::onMainThread(const std::function<void()>& work) {
  if (QThread::currentThread() == thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
}

MyController::EngineClaim::EngineClaim(MyController& controller,
                                       void (MyController::*tell)(const QString&))
    : _controller(controller), _held(controller.claimEngine(tell)) {}

MyController::EngineClaim::~EngineClaim() {
  if (_held) {
    _controller.releaseEngine();
  }
}

// Main thread only. The engine serves one operation at a time, nothing but
// the update reaches the converter while it writes, and a working thread
// rebuilds what a connection builds until it has ended.
bool MyController::claimEngine(void (MyController::*tell)(const QString&)) {
  if (m_mainThreadClaims > 0) {
    ++m_mainThreadClaims;
    return true;
  }
  if (m_chainRunning) {
    (this->*tell)(kConverterUpdatingText);
    return false;
  }
  if (m_activeWorkers > 0 || !claimBusy()) {
    (this->*tell)(kConverterBusyText);
    return false;
  }
  m_mainThreadClaims = 1;
  return true;
}

void MyController::releaseEngine() {
  if (--m_mainThreadClaims == 0) {
    releaseBusy();
  }
}

void MyController::startWorker(void (MyController::*body)()) {
  m_workers.Start([this, body] { (this->*body)(); },
                  [this] {
                    QMetaObject::invokeMethod(
                        this, [this] { workerEnded(); }, Qt::QueuedConnection);
                  });
  ++m_activeWorkers;
  showActionControls();
}

void MyController::workerEnded() {
  m_workers.JoinFinished();
  --m_activeWorkers;
  showActionControls();
  if (m_closeWhenIdle && !m_workers.AnyRunning()) {
    m_mainWindow->close();
    return;
  }
  handlePendingRemoval();
}

bool MyController::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_mainWindow || event->type() != QEvent::Close) {
    return QObject::eventFilter(watched, event);
  }
  // Closing quits the program: an update ends its component first, if the
  // user agrees, and a working thread that still uses the engine and the
  // window finishes.
  if (m_chainRunning && !askToQuitDuringUpdate()) {
    // The ignored event leaves the window open, and returning true keeps it from the window's own
    // handler.
    event->ignore();
    return true;
  }
  if (m_workers.AnyRunning()) {
    m_closeWhenIdle = true;
    event->ignore();
    return true;
  }
  return false;
}

void MyController::updateUI() {
  onMainThread([this] {
    updateModuleBox();
    updateUpdatePane();
    updateQivoSetupPane();
    updateKEMBSetupPane();
    showActionControls();
  });
}

void MyController::updateTabPanes() {
  onMainThread([this] {
    if (!windowLoaded()) {
      return;
    }
    const int type = m_cmdEngine ? m_cmdEngine->GetModuleTypeID() : kModuleTypeUnknown;
    // With the type unchanged the tabs stay as they are, so a refresh does not throw the user off
    // the tab in view.
    if (type == m_uiModuleID) {
      return;
    }
    m_uiModuleID = type;
    // The panes that depend on the type go out first; otherwise one that stays would be added
    // again at the end. removePane passes over those not shown.
    for (int pane : {kQivoSetupPane, kKEMBSetupPane, kPeekPokePane, kLUTPane}) {
      removePane(pane);
    }
    const PaneArrangement arrangement = ArrangeTabPanes(type, isDevelopmentMode());
    for (TabPane pane : arrangement.added) {
      addPane(pane);
    }
    // Set last, because the index counts the tabs as they stand after the panes are added.
    m_ui->m_tabView->setCurrentIndex(arrangement.selected);
  });
}

void MyController::addPane(int index) {
  if (index < 0 || index >= kTabPaneCount || m_tabPaneArray[index] == nullptr) {
    return;
  }
  // Appends at the end, so the order of arrangement.added becomes the order of the tabs.
  m_ui->m_tabView->addTab(m_tabPaneArray[index], m_tabPaneTitles[index]);
}

void MyController::removePane(int index) {
  if (index < 0 || index >= kTabPaneCount || m_tabPaneArray[index] == nullptr) {
    return;
  }
  const int position = m_ui->m_tabView->indexOf(m_tabPaneArray[index]);
  if (position >= 0) {
    m_ui->m_tabView->removeTab(position);
  }
}

void MyController::startTimerWithPeriod(double seconds) {
  stopTimer();
  m_timer = new QTimer(this);
  QObject::connect(m_timer, &QTimer::timeout, this, [this] { TimerIRQ(); });
  // A period of 0.25 seconds becomes 250 milliseconds.
  m_timer->start(static_cast<int>(std::lround(seconds * 1000.0)));
}

// No setting of the program's own is kept, so there is nothing to save.
void MyController::applicationWillTerminate() {
  stopTimer();
}

void MyController::stopTimer() {
  // Deleting a timer also stops it, and deleting null does nothing, so this may be called twice,
  // as at quitting and then in the destructor.
  delete m_timer;
  m_timer = nullptr;
}

// Each tick first moves the progress bar, then shows an outcome that is waiting. A sheet shown
// from here runs its own event loop, in which ticks go on arriving; the count that execModal
// raises makes them return at once, so no second sheet opens over the first.
void MyController::TimerIRQ() {
  // A modal wait holds the timer, as the user's answer is awaited.
  if (m_modalWaits > 0) {
    return;
  }
  const int mode = m_progressMode;
  if (mode != static_cast<int>(ProgressModes::kStill)) {
    if (mode == static_cast<int>(ProgressModes::kFollowEngine) && m_cmdEngine &&
        m_cmdEngine->IsConnected()) {
      // Scales the engine's fraction to the bar's percent: 0.25 becomes 25.
      m_progressValue = static_cast<double>(m_cmdEngine->GetProgress()) * 100.0;
    }
    const ProgressStep step = TimerProgressStep(mode, m_progressBarValue, m_progressValue);
    if (step.action == ProgressStep::Action::kSet) {
      setUpdateProgress(step.amount);
    } else if (step.action == ProgressStep::Action::kIncrement) {
      incrementUpdateProgress(step.amount);
    }
  }
  // A program that is quitting shows no more outcomes.
  if (m_quitWhenUpdateEnds) {
    return;
  }
  int succeeded = 1;
  // Tests for the code and clears it in one atomic step, so one outcome is told once even if
  // another thread stores a new one meanwhile. A failed exchange overwrites its expected value
  // with the one found, which is why the test for 2 has a variable of its own.
  if (m_mainLoopMessage.compare_exchange_strong(succeeded, 0)) {
    runSheet({.title = "Your firmware update succeeded.",
              .defaultButton = "OK",
              .message = "Press OK to continue.",
              .kind = Sheet::Kind::kGoodNews});
    postUpdateStatusMessage("Update complete");
  }
  // A stopped update is told too: the status line alone would leave the
  // user guessing whether the converter is updated.
  int stopped = 2;
  if (m_mainLoopMessage.compare_exchange_strong(stopped, 0)) {
    runSheet(StoppedUpdateSheet());
  }
}

Sheet MyController::StoppedUpdateSheet() {
  QString report;
  {
    const std::lock_guard<std::mutex> hold(m_stopReportLock);
    report = m_stopReport;
  }
  const bool attached = m_cmdEngine->IsConnected();
  // A fresh start of Setwell cannot tell which release a converter that
  // only runs its safe-boot loader needs; this window still can.
  const QString keepOpen =
      m_applicationWriteStarted
          ? QStringLiteral("Keep Setwell open: a converter whose application update was cut "
                           "short comes back running only its safe-boot loader, and only this "
                           "window still knows the release to write to it. ")
          : QString();
  return {.title = "Your firmware update did not complete.",
          .defaultButton = "OK",
          .message = report + "\n\nThe converter keeps what was written before this. " + keepOpen +
                     (attached ? "Press Update to try again."
                               : "Connect to the converter again, then press Update to try "
                                 "again."),
          .kind = Sheet::Kind::kCritical};
}

void MyController::postAppStatusMessage(const QString& text) {
  onMainThread([this, &text] {
    if (!windowLoaded()) {
      return;
    }
    // Taken inside the work, on the main thread. A worker that held this lock while waiting in
    // onMainThread would deadlock with the main thread posting a message of its own.
    const std::lock_guard<std::mutex> hold(m_appStatusMessageLock);
    m_ui->m_appStatusTextField->setText(text);
  });
}

void MyController::postUpdateStatusMessage(const QString& text) {
  // What the update pane told the user, for whoever has to find out later
  // how an update went.
  if (!text.isEmpty()) {
    MacLog("Update status: %s", text.toUtf8().constData());
  }
  onMainThread([this, &text] {
    if (!windowLoaded()) {
      return;
    }
    const std::lock_guard<std::mutex> hold(m_updateStatusMessageLock);
    m_ui->m_releaseStatusTextField->setText(text);
  });
}

void MyController::resetUpdateProgress(int mode) {
  onMainThread([this, mode] {
    if (!windowLoaded()) {
      return;
    }
    // Mode and values change together on the main thread, where the timer also runs, so no tick
    // sees a new mode with the old bar value.
    const std::lock_guard<std::mutex> hold(m_progressIndicatorLock);
    m_progressMode = mode;
    m_progressValue = 0.0;
    m_progressBarValue = 0.0;
    m_ui->m_releaseProgressIndicator->setValue(0);
    m_ui->m_releaseProgressTextField->setText(ProgressResetText());
  });
}

void MyController::setUpdateProgress(double percent) {
  onMainThread([this, percent] {
    if (!windowLoaded()) {
      return;
    }
    const std::lock_guard<std::mutex> hold(m_progressIndicatorLock);
    showUpdateProgress(percent);
  });
}

void MyController::incrementUpdateProgress(double percent) {
  onMainThread([this, percent] {
    if (!windowLoaded()) {
      return;
    }
    const std::lock_guard<std::mutex> hold(m_progressIndicatorLock);
    // Adds to the exact value kept here and not to the widget's rounded one, so small steps do not
    // lose their fractions.
    showUpdateProgress(m_progressBarValue + percent);
  });
}

// Under the progress lock, on the main thread. The bar keeps its value within
// its range, as a progress indicator does.
void MyController::showUpdateProgress(double percent) {
  // At 99.98 percent a step of 0.04 stops at 100. In bar steps 50 percent is 5000, and 0.04
  // percent is 4.
  m_progressBarValue = std::clamp(percent, 0.0, 100.0);
  m_ui->m_releaseProgressIndicator->setValue(
      static_cast<int>(std::lround(m_progressBarValue * kBarStepsPerPercent)));
  m_ui->m_releaseProgressTextField->setText(ProgressText(m_progressBarValue));
}

// Builds the box without showing it. The window is its parent, but the callers end it sooner:
// runSheet deletes it after the answer, and showSheet has it delete itself on closing.
QMessageBox* MyController::makeSheet(const Sheet& sheet) {
  auto* box = new QMessageBox(m_mainWindow);
  static constexpr std::pair<Sheet::Kind, QMessageBox::Icon> kIcons[] = {
      {Sheet::Kind::kWarning, QMessageBox::Warning},
      {Sheet::Kind::kCritical, QMessageBox::Critical},
      {Sheet::Kind::kGoodNews, QMessageBox::Information},
  };
  for (const auto& [kind, icon] : kIcons) {
    if (kind == sheet.kind) {
      box->setIcon(icon);
    }
  }
  box->setTextFormat(Qt::PlainText);
  box->setText(sheet.title);
  box->setInformativeText(sheet.message);
  // File names and converter texts in a message are shown as they are.
  if (auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel")) {
    informative->setTextFormat(Qt::PlainText);
  }
  box->setWindowModality(Qt::WindowModal);
  // The default button answers 1, the alternate 0 and the other -1. A button with an empty text is
  // left out, so a sheet with just "OK" can give 1 or its escape answer.
  const std::pair<const QString*, int> buttons[] = {
      {&sheet.defaultButton, 1}, {&sheet.alternateButton, 0}, {&sheet.otherButton, -1}};
  for (const auto& [text, answer] : buttons) {
    if (text->isEmpty()) {
      continue;
    }
    QPushButton* button = box->addButton(*text, QMessageBox::ActionRole);
    // The answer travels with the button, because the result of exec does not give these numbers
    // for custom buttons.
    button->setProperty(kAnswerProperty, answer);
    if (answer == 1) {
      box->setDefaultButton(button);
    }
    if (answer == sheet.escapeAnswer) {
      box->setEscapeButton(button);
    }
  }
  return box;
}

int MyController::answerOf(const QMessageBox& box, const Sheet& sheet) {
  const QAbstractButton* clicked = box.clickedButton();
  // Without a clicked button, as when the box is closed some other way, the escape answer counts.
  return clicked != nullptr ? clicked->property(kAnswerProperty).toInt() : sheet.escapeAnswer;
}

// Holds the calling thread, a worker's too, until the user has answered. Without a loaded window
// nothing is shown and the escape answer is returned.
int MyController::runSheet(const Sheet& sheet) {
  int answer = sheet.escapeAnswer;
  onMainThread([this, &sheet, &answer] {
    if (!windowLoaded()) {
      return;
    }
    const std::unique_ptr<QMessageBox> box(makeSheet(sheet));
    execModal(*box);
    answer = answerOf(*box, sheet);
  });
  m_alertReturnCode = answer;
  return answer;
}

int MyController::execModal(QDialog& dialog) {
  // A count and not a flag: when one modal wait ends inside another, the timer stays held for the
  // outer one.
  ++m_modalWaits;
  const int result = dialog.exec();
  --m_modalWaits;
  return result;
}

// Returns once the sheet is open; the answer reaches m_alertReturnCode later. The timer is not
// held meanwhile, since this does not go through execModal.
void MyController::showSheet(const Sheet& sheet) {
  onMainThread([this, &sheet] {
    if (!windowLoaded()) {
      return;
    }
    QMessageBox* box = makeSheet(sheet);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, this,
                     [this, box, sheet] { m_alertReturnCode = answerOf(*box, sheet); });
    box->open();
  });
}

bool MyController::showsUpToDate() const {
  // Compares the texts as the update pane shows them, so those fields must be filled before this
  // is asked.
  return IsUpToDate(m_ui->m_releaseInstalledTextField->text(),
                    m_ui->m_releaseDesiredTextField->text());
}

bool MyController::watchedPopupOpen() const {
  for (const QComboBox* popup : {m_ui->m_KEMBVideoOutStandardPopup,
                                 m_ui->m_KEMBVideoOutFrameRatePopup, m_ui->m_modulePopup}) {
    // A combo box's list is visible just while it is dropped down.
    if (popup->view()->isVisible()) {
      return true;
    }
  }
  return false;
}

// Menu items that act on the converter carry a tag, as the window's interface
// file gives it.
void MyController::validateMenuItems() {
  if (!windowLoaded()) {
    return;
  }
  // Nothing acts on the converter while something else uses it.
  const bool attached = m_cmdEngine && m_cmdEngine->IsConnected() && actionsFree();
  const bool popupOpen = watchedPopupOpen();
  for (QAction* action : m_mainWindow->findChildren<QAction*>()) {
    const QVariant tag = action->property(kTagProperty);
    if (tag.isValid()) {
      action->setEnabled(MenuItemEnabled(tag.toInt(), attached, popupOpen));
    }
  }
}
