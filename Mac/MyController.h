#pragma once

// The main controller: owns every long-lived object of the application, the
// main window among them, and keeps the window's state. Its methods are
// grouped by concern, each group in a source file of its own:
//   MyController.cpp            life cycle and the services every part uses
//   MyControllerConnection.cpp  converter search and connection
//   MyControllerSetupPanes.cpp  the models' setup panes and their settings
//   MyControllerSetupDocuments.cpp  setup documents and Revert
//   MyControllerUpdate.cpp      the release update chain and the update pane
//   MyControllerDevelopment.cpp the development panes and the module rename
//
// Threads: window actions, the timer and device notices run on the main
// thread; searches, connections and disconnections on working threads. A
// working thread reaches the window only through the operations below that
// say so, which run on the main thread while the caller waits, so that
// calls keep their order. The main thread never waits for a working thread.
// The release update runs as four tasks, one after another, on the operation
// queue's thread, which reaches the window the same way.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ChoiceControl.h"
#include "ControllerRules.h"
#include "MacApp.h"
#include "MacModuleTypes.h"
#include "MacSerialPort.h"
#include "MacSerialPorts.h"
#include "OperationQueue.h"
#include "SetupDocument.h"
#include "UpdateRules.h"
#include "WorkerThreads.h"
#include "assembly.h"
#include "cmd_engine.h"
#include "config_block_if.h"
#include "module_type.h"

class CConfigBlockIF;
class QAction;
class QDialog;
class QMainWindow;
class QMessageBox;
class QTimer;
class QWidget;
class TARVOConverter;
struct SavedConverter;
struct SettingRow;
struct SetupPane;
namespace Ui {
class MainWindow;
}

// A sheet on the main window: a title, up to three buttons and a message.
// The default button answers 1, the alternate 0, the other -1.
struct Sheet {
  QString title{};
  QString defaultButton{};
  QString alternateButton{};
  QString otherButton{};
  QString message{};
  enum class Kind { kWarning, kCritical, kGoodNews };
  Kind kind = Kind::kWarning;
  // The answer of Escape, or of a sheet closed without a button.
  int escapeAnswer = 1;
};

// The device notifier's callback; the context is the controller.
void DeviceNotifierCallback(unsigned long message, void* context);

class MyController : public QObject {
  Q_OBJECT

public:
  // Creates the owned objects, loads the main window and starts: the first
  // search runs and the timer ticks when this returns. Catalogues and images
  // are read from `resourcePath`. After a restart the update waits
  // `reconnectDelay` before each of its attempts to reach the converter.
  explicit MyController(QString resourcePath,
                        std::chrono::milliseconds reconnectDelay = std::chrono::seconds(1));
  // Waits until no working thread runs, then destroys the engine before what
  // it refers to.
  ~MyController() override;
  MyController(const MyController&) = delete;
  MyController& operator=(const MyController&) = delete;

  QMainWindow* mainWindow() const { return m_mainWindow; }

  // Life cycle and shared services.
  void updateUI();
  void updateTabPanes();
  void postAppStatusMessage(const QString& text);
  void postUpdateStatusMessage(const QString& text);
  void resetUpdateProgress(int mode);
  void setUpdateProgress(double percent);
  void incrementUpdateProgress(double percent);
  // Shows the sheet and waits for the user's answer, which it also keeps in
  // `m_alertReturnCode`. From a working thread only that thread waits.
  int runSheet(const Sheet& sheet);
  // Shows the sheet and goes on; its answer only lands in `m_alertReturnCode`.
  void showSheet(const Sheet& sheet);
  void TimerIRQ();

  // Converter search and connection.
  void DiscoverModules();
  void SelectModule(QObject* sender);
  void setPortIndex(int index);
  void ConnectModule();
  void deviceCallback(unsigned long message);

  // Setup panes: the dispatch of every control of a pane, the refreshers, and
  // a setting method a row, which writes the model's whole block at once.
  void changeModuleType();
  void QivoMatrixSelect(QObject* sender);
  void KEMBMatrixSelect(QObject* sender);
  void updateQivoSetupPane();
  void updateKEMBSetupPane();
  void qivoSelectVideoInFormat(int value);
  void qivoSelectVideoInBitDepth(int value);
  void qivoSelectVideoInColor(int value);
  void qivoSelectVideoInColorRange(int value);
  void qivoSelectVideoInColor3GMode(int value);
  void qivoSelectOutputFormat(int value);
  void qivoSelectOutputBitDepth(int value);
  void qivoSelectOutputColorRange(int value);
  void qivoSelectOutputHDMIDVI(int value);
  void qivoSelectOutputAnalogAudio(int value);
  void qivoSelectOutputHDMIAudio(int value);
  void qivoSelectOutput2xHD(int value);
  void qivoSelectOutputCenterCut(int value);
  void kembSelectVideoOutFormat(int value);
  void kembSelectVideoOutDeepColor(int value);
  void kembSelectVideoOutColorRange(int value);
  void kembSelectVideoOutStandard(int value);
  void kembSelectVideoOutHDMIDVI(int value);
  void kembSelectVideoOutFrameRate(int value);
  void kembSelectVideoOutScaling(int value);
  void kembSelectVideoOutSDFormat(int value);
  void kembSelectAudioOutHDMI(int value);
  void kembSelectAudioOutAnalog(int value);

  // Setup documents.
  void saveDocument();
  void openDocument();
  void revertDocumentToSaved();
  SetupSettings getCurrentSettings();
  void setHardwareWithPresets(const std::optional<SetupPresets>& presets);

  // The release update chain.
  void ReleaseUpdate();
  int getNumberOfCandidates(unsigned int* count);
  void setErrorMessage(const QString& text);
  // An update chain is queued or runs.
  bool isUpdating() const { return m_chainRunning; }

  // Development panes and the module rename.
  void PeekPoke(QObject* sender);
  void peek(int row);
  void poke(int row);
  void ModuleRename();
  void renameModule(const QString& name);

  // A search, connection or disconnection runs, or an update step uses the
  // engine.
  bool isBusy() const { return m_connecting; }
  // Nothing keeps the user's actions from the converter: no search,
  // connection, disconnection or update runs, and the window shows all that
  // the last one did. Main thread only.
  bool actionsFree() const { return !m_chainRunning && m_activeWorkers == 0; }
  // No working thread runs and no update: whatever a search, connection or
  // disconnection shows is shown.
  bool isIdle() const { return actionsFree(); }

  // What the engine's callbacks need.
  const QString& resourcePath() const { return m_resourcePath; }
  bool isDevelopmentMode() const;

private:
  // The converters answering on the ports of the last lookup, each asked
  // for its name, and what would let the user reach a port that did not
  // open; every port is closed afterwards.
  struct FoundPorts {
    std::vector<PortItem> items;
    QString refusal;
    // The serial number each listed converter gave, by port index, when
    // they were asked.
    QHash<int, std::string> serials;
  };

  // Life cycle and shared services.
  void init();
  void awakeFromNib();
  void buildUI();
  void connectActions();
  void addPane(int index);
  void removePane(int index);
  void applicationWillTerminate();
  void startTimerWithPeriod(double seconds);
  void stopTimer();
  void validateMenuItems();
  bool watchedPopupOpen() const;
  bool windowLoaded() const { return m_ui != nullptr; }
  // The update pane shows the same installed and desired release; main
  // thread only.
  bool showsUpToDate() const;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void workerEnded();
  QMessageBox* makeSheet(const Sheet& sheet);
  static int answerOf(const QMessageBox& box, const Sheet& sheet);
  Sheet StoppedUpdateSheet();
  void showUpdateProgress(double percent);
  void initUpdatePane();

  // Runs `work` on the main thread; a working thread waits until it is done.
  void onMainThread(const std::function<void()>& work);
  // The busy flag: claimed in one atomic step, false when it was held.
  bool claimBusy() { return !m_connecting.exchange(true); }
  void releaseBusy() { m_connecting = false; }

  // The engine, and what a connection builds (the block, the catalogue, the
  // desired assembly), held by an action of the main thread for as long as
  // the claim lives. When it cannot be had the action must do nothing else;
  // `tell` (one of the status-text operations) has said why. An action that
  // another one calls shares its claim.
  class EngineClaim {
  public:
    EngineClaim(MyController& controller, void (MyController::*tell)(const QString&));
    ~EngineClaim();
    EngineClaim(const EngineClaim&) = delete;
    EngineClaim& operator=(const EngineClaim&) = delete;
    explicit operator bool() const { return _held; }

  private:
    MyController& _controller;
    bool _held;
  };
  bool claimEngine(void (MyController::*tell)(const QString&));
  void releaseEngine();
  void startWorker(void (MyController::*body)());

  // Setup panes.
  void initQivoSetupPane();
  void initKEMBSetupPane();
  void initSetupPane(const SetupPane& pane, void (MyController::*dispatch)(QObject*));
  void dispatchSetting(const SetupPane& pane, QObject* sender, int value);
  void applySetting(const SetupPane& pane, void (MyController::*method)(int), int value);
  // Stores the value in the block, which writes it, under the caller's
  // claim. A write the converter did not take leaves the block as the
  // converter holds it and says so, `failing` telling what was being done;
  // false then.
  bool writeSetting(const SetupPane& pane, const SettingRow& row, int value,
                    const QString& failing);
  enum class WriteOutcome { kTaken, kRefused, kUnknown };
  WriteOutcome settleFailedWrite(const SetupPane& pane, const CConfigBytes& held);
  bool setupPanesEnabled() const;
  void refreshSetupPane(const SetupPane& pane);
  void setPaneEnable(const SetupPane& pane, bool enable);
  // A converter of the pane's model is attached and the controller holds
  // that model's block.
  bool setupPaneActive(const SetupPane& pane) const;
  const SetupPane* activeSetupPane() const;
  ChoiceControl& choiceOf(const SettingRow& row);

  // Setup documents.
  std::optional<SavedConverter> savedConverter() const;
  QString askForSetupPath(bool saving, const QString& offeredName);
  // Runs a modal panel or dialog; the timer waits meanwhile.
  int execModal(QDialog& dialog);

  // The release update chain.
  // A converter is attached and the catalogue has a release for it; says
  // why not otherwise.
  bool updateCanStart();
  void UpdateCNCAppTask();
  void ReconnectTask();
  void UpdateFPGATask();
  void UpdateCleanupTask();
  // The serial number that the reconnection proves the converter by is
  // known: one that the connection could not read is asked for again.
  bool serialKnownForUpdate();
  // The catalogue, release and definition of the update this window ran on
  // the connected converter, which runs its safe-boot loader; none when it
  // ran none on it.
  void chooseSafeBootRelease();
  // Before the restart: whether another converter on the bus shows the
  // connected one's serial number. The port is lent to the lookup and
  // opened on the converter again; false in `portBack` when that failed.
  bool twinOnTheBus(const ConnectionRecord& converter, bool& portBack);
  void reconnectAfterReset(int reset, const ConnectionRecord& converter, bool twinSeen);
  // One try at the restarted converter: on the node it had while that node
  // is still at its place, then at its place on another node, then, unless
  // another converter showed its serial number before the restart
  // (`twinSeen`), where that number tells it from any other, on the port it
  // answers on now. The port list then shows what this try found.
  // Why it was not found, when a reason is known.
  QString reconnect(const ConnectionRecord& converter, bool twinSeen);
  std::optional<int> reconnectAtPlace(const ConnectionRecord& converter,
                                      const QHash<QString, QString>& places, QString& refusal);
  std::optional<int> reconnectBySerial(const ConnectionRecord& converter, const FoundPorts& found,
                                       bool oldNodeTried, QString& refusal);
  // `refusal` tells why a converter that answered at the place was not
  // taken.
  bool reconnectOn(const QString& path, const ConnectionRecord& converter, bool atPlace,
                   QString& refusal);
  // Lets go of a converter that a reconnection reached but did not take.
  void dropReconnection();
  int writeComponent(const std::wstring& fileName,
                     const std::function<CmdEngineError(std::istream&, unsigned int)>& write);
  bool updateFPGA(UByte fpgaID, int& result);
  bool updateLookupTables(UByte fpgaID, CFPGAInfo& fpga, bool need, int& result);
  QString componentText(const char* pattern) const;
  QString componentName(const QString& what) const;
  bool quitting();
  // Sets the stop flag and keeps what stopped the chain, for its report.
  void stopChain(const QString& step);
  // The controls that reach the converter, and the setup panes, are enabled
  // only while nothing else uses it.
  void showActionControls();
  void reflectConnection();
  void FirmwareBrowse();
  bool askToQuitDuringUpdate();

  // Development panes and the module rename.
  void initPeekPokePane();
  void initLUTPane();
  void BrowsePeekFirmware();
  void LUTBrowseFile();
  QString askForAnyFile();

  // Converter search and connection.
  int FindSerialDevices(SerialDeviceIterator& found);
  void getSerialPortPaths(SerialDeviceIterator& found);
  void DiscoverThread();
  void ConnectDeviceThread();
  void DisconnectDeviceThread();
  // After a removal notice, of a converter whose node is still at its place:
  // it is let go when it no longer answers.
  void CheckConnectionThread();
  // Connects on the chosen port, telling how it went in the status line.
  void connect();
  // Opens `path` and connects, with a serial number only to the converter
  // that has it; the port stays open only while a converter is attached,
  // and the connection is recorded. None when the port does not open.
  std::optional<CmdEngineError> connectOn(const QString& path, const std::string& serial);
  void disconnect();
  // The recorded converter's node is still there, at its place; also when
  // the devices cannot be looked up, which proves nothing.
  bool connectionStillThere() const;
  // Disconnects from a converter that is no longer there, and has the
  // converters looked for again once no work runs.
  void letGoIfGone();
  // The list shows the recorded converter chosen, and Connect uses it.
  void showConnectedPort();
  // Puts the list back on the port that Connect uses.
  void showChosenPort();
  void setPortListEnabled(bool enabled);
  // A removal notice's reaction: the attached converter is let go, or the
  // converters are looked for again.
  void converterRemoved();
  // A removal noticed while work ran, once no work runs: the window lets
  // go of a converter that is gone and searches again.
  void handlePendingRemoval();
  void chainEnded();
  void changeReleaseAssembly();
  void initializeFileLists();
  void updateModuleBox();
  void updateUpdatePane();
  QString openFailureText(int error) const;
  void setSearchControls(bool enabled);
  void setSpinner(bool running);
  FoundPorts probePorts(bool withSerials = false);
  void showPortList(const std::vector<PortItem>& items, std::optional<int> chosen);
  void selectFirstPort();

  // The controller's state.
  QStringList m_portNameArray;
  QWidget* m_tabPaneArray[kTabPaneCount] = {};
  QString m_tabPaneTitles[kTabPaneCount];
  QString m_resourcePath;
  std::atomic<int> m_currentPortIndex{0};
  // The converter the engine is attached to, from the moment the connection
  // stands until it is let go. Written by the thread that holds the busy
  // flag, read by the main thread under its claim of the engine.
  std::optional<ConnectionRecord> m_connection;
  // How many connections have stood, under the same rule.
  std::uint64_t m_connectionsMade = 0;
  // The port list takes choices (before the rule that nothing is chosen
  // while work runs): after a search that found converters, and after a
  // disconnection.
  bool m_portListEnabled = false;
  // A removal notice came while work ran. Main thread only.
  bool m_removalPending = false;
  QTimer* m_timer = nullptr;
  std::unique_ptr<TARVOConverter> m_deviceNotifier;
  std::unique_ptr<MacSerialPort> m_port;
  std::unique_ptr<MacApp> m_app;
  std::unique_ptr<MacError> m_errorReporter;
  std::unique_ptr<CModuleType> m_moduleType;
  std::unique_ptr<CAssemblies> m_assemblies;
  std::unique_ptr<MacModuleTypes> m_moduleTypes;
  std::unique_ptr<CCmdEngine> m_cmdEngine;
  int m_uiModuleID = -1;
  std::atomic<bool> m_connecting{false};
  std::unique_ptr<CConfigBlockIF> m_block;
  std::atomic<int> m_alertReturnCode{0};
  std::mutex m_progressIndicatorLock;
  std::mutex m_appStatusMessageLock;
  // How many actions of the main thread share its claim of the engine.
  int m_mainThreadClaims = 0;
  std::mutex m_updateStatusMessageLock;
  std::atomic<int> m_mainLoopMessage{0};
  std::atomic<int> m_progressMode{0};
  std::atomic<double> m_progressValue{0.0};
  // The update bar's value in percent; the bar shows it to a hundredth.
  double m_progressBarValue = 0.0;
  const CAssembly* m_pAssembly = nullptr;
  // The desired module-type definition was read; the update configures the
  // converter from nothing less.
  bool m_desiredDefinitionLoaded = false;

  // The release update chain; its flags and counts are written by one task
  // and read by the next, which the queue orders.
  std::unique_ptr<OperationQueue> m_operationQueue;
  std::atomic<bool> m_updateCompleted{false};
  bool m_updateAllComponents = false;
  bool m_cncAppWasUpdated = false;
  unsigned int m_numberOfComponents = 0;
  unsigned int m_componentBeingUpdated = 0;
  std::atomic<bool> m_chainRunning{false};
  // The application firmware of this run went to the converter, in part or
  // whole: what the converter runs now is only known once it is back.
  std::atomic<bool> m_applicationWriteStarted{false};
  std::mutex m_errorMsgLock;
  QString m_errorMsg;
  // What stopped the chain, in the order it happened; the report of the
  // last stopped run, for the timer's sheet.
  QStringList m_failedSteps;
  std::mutex m_stopReportLock;
  QString m_stopReport;
  const std::chrono::milliseconds m_reconnectDelay;
  // The last update this window ran: on which converter, and the model,
  // board assembly and release it wrote. A converter in its safe-boot
  // loader tells none of them, and gets only this release, and only when
  // it is that converter.
  struct UpdatedConverter {
    ConnectionRecord converter;
    ModuleTypeID model = kModuleTypeUnknown;
    std::string board;
    CVersion release;
  };
  std::optional<UpdatedConverter> m_updated;
  // The window was asked to close while an update ran.
  std::atomic<bool> m_quitWhenUpdateEnds{false};

  // The window, loaded after the owned objects exist.
  std::unique_ptr<QMainWindow> m_window;
  std::unique_ptr<Ui::MainWindow> m_ui;
  QMainWindow* m_mainWindow = nullptr;
  // Waited-for sheets and panels that are open; the timer does not tick
  // meanwhile.
  int m_modalWaits = 0;
  // The setup panes' controls, by outlet name.
  QHash<QString, ChoiceControl> m_choiceControls;
  // The window was asked to close while a working thread ran.
  bool m_closeWhenIdle = false;
  WorkerThreads m_workers;
  // Working threads started whose end the main thread has not yet seen.
  int m_activeWorkers = 0;
};
