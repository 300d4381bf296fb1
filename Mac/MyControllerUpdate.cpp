// The release update: the Update button counts what must be written and asks
// the user, then four tasks run one after another on the operation queue:
// the application firmware, the restart and reconnection, the module
// configuration with the FPGA images and lookup tables, and the cleanup,
// which hands the outcome to the timer.

#include "MyController.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <thread>

#include "MacLog.h"
#include "MacUtils.h"
#include "SetupPanes.h"
#include "ui_MainWindow.h"

namespace {

// How often the converter is looked for after it restarted itself.
constexpr int kReconnectAttempts = 15;
// The reset's result when the converter has to be restarted by hand.
constexpr int kResetByHand = kEngineResetRefused;

const Sheet kConfirmSheet{.title = "Are you sure you want to update Converter firmware?",
                          .defaultButton = "OK",
                          .alternateButton = "Cancel",
                          .message = "This may take up to 4 minutes to complete. Do not unplug "
                                     "Converter during this operation.",
                          .escapeAnswer = 0};
const Sheet kUpToDateSheet{.title = "Your converter appears to be up to date. Update anyway?",
                           .defaultButton = "Cancel",
                           .alternateButton = "Force Update",
                           .message = kConfirmSheet.message,
                           .escapeAnswer = 1};
const char* const kSerialUnreadText =
    "Update not started: the converter's serial number could not be read";
const char* const kSafeBootModelUnknownText =
    "Update not started: the converter runs its safe-boot loader and its model is not known";
const char* const kNoSerialAtPlaceText =
    "A converter answered at its place on the bus but did not give its serial number, so it "
    "could not be proved to be the one that restarted; none was written.";
const char* const kTwinText =
    "Another converter on the bus shows its serial number, so only its place on the bus proves "
    "it, and it did not come back there; none was written.";
const char* const kOtherSerialAtPlaceText =
    "A converter at its place on the bus shows another serial number (%1); none was written.";
const char* const kNotComeBackText = "The converter did not come back after it restarted itself.";

const Sheet kRebootSheet{
    .title = "Your firmware was updated. You must reboot your module now to continue.",
    .defaultButton = "OK",
    .alternateButton = "Cancel",
    .message = "Press OK when this is done.",
    .escapeAnswer = 0};

} // namespace

void MyController::ReleaseUpdate() {
  // One chain at a time: a second would run on the same flags and counts.
  if (m_chainRunning) {
    postUpdateStatusMessage("An update is already running");
    return;
  }
  bool sameRelease = false;
  {
    const EngineClaim claim(*this, &MyController::postUpdateStatusMessage);
    if (!claim || !updateCanStart()) {
      return;
    }
    m_updateCompleted = false;
    getNumberOfCandidates(&m_numberOfComponents);
    sameRelease = showsUpToDate();
  }
  if (m_numberOfComponents != 0 || !sameRelease) {
    if (runSheet(kConfirmSheet) == 0) {
      return;
    }
  } else if (runSheet(kUpToDateSheet) != 0) {
    return;
  }
  // The converter may have gone, or the engine be in use, while the user
  // answered; the count is taken again of what is attached now.
  const EngineClaim claim(*this, &MyController::postUpdateStatusMessage);
  if (!claim || !updateCanStart()) {
    return;
  }
  const bool forced = m_numberOfComponents == 0;
  m_updateAllComponents = forced;
  getNumberOfCandidates(&m_numberOfComponents);
  if (m_numberOfComponents == 0) {
    // Nothing runs, so nothing else would put the flag back.
    m_updateAllComponents = false;
    m_updateCompleted = true;
    return;
  }
  m_updated = UpdatedConverter{.converter = m_connection.value_or(ConnectionRecord{}),
                               .model = m_moduleType->GetModuleTypeID(),
                               .board = m_pAssembly->GetBoardAssemblyNumber(),
                               .release = m_pAssembly->GetReleaseVersion()};
  m_chainRunning = true;
  m_applicationWriteStarted = false;
  m_failedSteps.clear();
  updateUI();
  m_operationQueue->Add([this] { UpdateCNCAppTask(); });
  m_operationQueue->Add([this] { ReconnectTask(); });
  m_operationQueue->Add([this] { UpdateFPGATask(); });
  m_operationQueue->Add([this] { UpdateCleanupTask(); });
}

// Under the main thread's claim.
bool MyController::updateCanStart() {
  if (!m_cmdEngine->IsConnected()) {
    postUpdateStatusMessage("Not Connected");
    m_updateCompleted = true;
    return false;
  }
  // Its own model's release, or none: the catalogue held now may be that of
  // the converter connected before.
  if (m_pAssembly == nullptr && !m_cmdEngine->GetModuleType().IsCNCAppRunning()) {
    postUpdateStatusMessage(kSafeBootModelUnknownText);
    m_updateCompleted = true;
    return false;
  }
  if (m_pAssembly == nullptr) {
    setErrorMessage("A Release Version must be selected!");
    postUpdateStatusMessage("A Release Version must be selected!");
    m_updateCompleted = true;
    return false;
  }
  if (!serialKnownForUpdate()) {
    postUpdateStatusMessage(kSerialUnreadText);
    m_updateCompleted = true;
    return false;
  }
  return true;
}

// Under the main thread's claim. Without the number, a converter at the
// place on the bus could not be told from another plugged in there while
// it restarts.
bool MyController::serialKnownForUpdate() {
  if (!m_connection || m_connection->serialKnown != SerialKnown::kUnread) {
    return true;
  }
  std::string serial;
  if (m_cmdEngine->GetSerialNumber(serial) != kEngineSuccess) {
    MacLog("The serial number could not be read again");
    return false;
  }
  m_connection->serialKnown = SerialKnown::kRead;
  m_connection->serial = serial;
  // The window shows what the converter holds.
  m_cmdEngine->GetModuleType().SetSerial(serial);
  updateModuleBox();
  return true;
}

int MyController::getNumberOfCandidates(unsigned int* count) {
  *count = 0;
  if (!m_cmdEngine->IsConnected()) {
    return kEngineNotConnected;
  }
  if (m_pAssembly == nullptr) {
    setErrorMessage("A Release Version must be selected!");
    return -40;
  }
  const CandidateCount counted =
      CountCandidates(m_cmdEngine->GetModuleType(), *m_pAssembly, m_updateAllComponents);
  for (UByte fpgaID : counted.undefinedFPGAs) {
    setErrorMessage(
        QStringLiteral("The definition for FPGA id=%1 does not exist; Udpate failed.").arg(fpgaID));
  }
  *count = counted.count;
  return counted.result;
}

void MyController::setErrorMessage(const QString& text) {
  const std::lock_guard<std::mutex> hold(m_errorMsgLock);
  m_errorMsg = text;
}

QString MyController::componentText(const char* pattern) const {
  return QString::fromLatin1(pattern).arg(m_componentBeingUpdated).arg(m_numberOfComponents);
}

QString MyController::componentName(const QString& what) const {
  return QStringLiteral("%1 (component %2 of %3)")
      .arg(what)
      .arg(m_componentBeingUpdated)
      .arg(m_numberOfComponents);
}

// A user who quits while the update runs has it end after the component
// being written: a write cut short can leave a converter that only its
// safe-boot loader can bring back.
bool MyController::quitting() {
  if (!m_quitWhenUpdateEnds) {
    return false;
  }
  stopChain("The update was stopped because Setwell was quit.");
  return true;
}

void MyController::stopChain(const QString& step) {
  m_updateCompleted = true;
  m_failedSteps.append(step);
}

// The image goes to the engine only when it is a readable file with bytes,
// and only while no other operation uses the engine.
int MyController::writeComponent(
    const std::wstring& fileName,
    const std::function<CmdEngineError(std::istream&, unsigned int)>& write) {
  std::optional<ImageFile> image = OpenImageFile(m_resourcePath, fileName);
  postUpdateStatusMessage(componentText("Updating component %1 of %2 ..."));
  if (!image) {
    return kEngineImageStreamFailed;
  }
  if (!claimBusy()) {
    return kEngineAborted;
  }
  const int result = write(image->stream, image->size);
  releaseBusy();
  return result;
}

namespace {

QString FailureOf(const QString& what, const std::wstring& fileName, int result) {
  if (result == kEngineImageStreamFailed) {
    return QStringLiteral("%1: its image file %2 is missing, empty or not a file.")
        .arg(what, GetNSString(fileName));
  }
  if (result == kEngineAborted) {
    return QStringLiteral("%1: the converter was busy with another operation.").arg(what);
  }
  return QStringLiteral("%1: the converter did not take it (error %2).").arg(what).arg(result);
}

} // namespace

void MyController::UpdateCNCAppTask() {
  MacLog("UpdateCNCAppTask Start");
  if (m_updateCompleted) {
    MacLog("UpdateCNCAppTask Aborted");
    return;
  }
  resetUpdateProgress(static_cast<int>(ProgressModes::kFollowEngine));
  m_cncAppWasUpdated = false;
  m_componentBeingUpdated = 1;
  if (m_cmdEngine->GetModuleType().GetCNCAppVersion() == m_pAssembly->GetCNCAppVersion() &&
      !m_updateAllComponents) {
    setUpdateProgress(100.0);
    MacLog("UpdateCNCAppTask Ended - result=%d", kEngineAborted);
    return;
  }
  const std::wstring fileName = m_pAssembly->GetCNCAppFilename();
  const int result = writeComponent(fileName, [this](std::istream& image, unsigned int size) {
    m_applicationWriteStarted = true;
    return m_cmdEngine->CNCAppFirmwareUpdate(image, size);
  });
  if (result != kEngineSuccess) {
    postUpdateStatusMessage(componentText("Component %1 of %2 FAILED!"));
    stopChain(FailureOf(componentName("The application firmware"), fileName, result));
  } else {
    postUpdateStatusMessage(componentText("Component %1 of %2 succeeded!!"));
    ++m_componentBeingUpdated;
    m_cncAppWasUpdated = true;
  }
  setUpdateProgress(100.0);
  MacLog("UpdateCNCAppTask Ended - result=%d", result);
}

void MyController::ReconnectTask() {
  MacLog("ReconnectTask Start");
  if (m_updateCompleted || !m_cncAppWasUpdated) {
    MacLog("ReconnectTask Aborted");
    return;
  }
  int result = kEngineSuccess;
  if (!claimBusy()) {
    postUpdateStatusMessage("Connection in progress - Module reconnect FAILED!!");
    result = kEngineExchangeBroken;
    stopChain("The converter could not be restarted: another connection was in progress.");
  } else {
    postUpdateStatusMessage("Rebooting the module...");
    // The converter to come back is the one this connection reached,
    // whatever node it comes back on.
    const ConnectionRecord converter = m_connection.value_or(ConnectionRecord{});
    bool portBack = true;
    const bool twinSeen = SerialIdentifies(converter) && twinOnTheBus(converter, portBack);
    if (!portBack) {
      disconnect();
      result = kEngineNotConnected;
      stopChain("The converter could not be restarted: its port could not be opened again.");
    } else {
      const int reset = m_cmdEngine->ResetModule();
      MacLog("Result = %d", reset);
      disconnect();
      result = reset;
      reconnectAfterReset(reset, converter, twinSeen);
    }
    releaseBusy();
  }
  if (!m_updateCompleted) {
    postUpdateStatusMessage("Reconnected to the module.");
    postAppStatusMessage("Connected to the module.");
    result = kEngineSuccess;
  }
  reflectConnection();
  MacLog("ReconnectTask End - result=%d", result);
}

// A converter that shows the number elsewhere after the restart may be the
// restarted one, moved; one that showed it before is another.
bool MyController::twinOnTheBus(const ConnectionRecord& converter, bool& portBack) {
  SerialDeviceIterator devices;
  if (FindSerialDevices(devices) != 0) {
    return false;
  }
  // The lookup leaves the port list, and the paths that Connect uses, as
  // they are.
  QStringList paths;
  ::getSerialPortPaths(devices, paths);
  paths.removeAll(converter.node);
  if (paths.isEmpty()) {
    return false;
  }
  m_port->CloseSerialPort();
  bool twin = false;
  for (const QString& path : paths) {
    if (!m_port->OpenSerialPort(path) || !m_port->IsOpen()) {
      continue;
    }
    std::string serial;
    twin = m_cmdEngine->CheckModule() != kEngineNoProtocolAnswer &&
           m_cmdEngine->GetSerialNumber(serial) == kEngineSuccess && serial == converter.serial;
    m_port->CloseSerialPort();
    if (twin) {
      MacLog("Reconnect: %s shows serial %s too", path.toUtf8().constData(),
             converter.serial.c_str());
      break;
    }
  }
  portBack = m_port->OpenSerialPort(converter.node) && m_port->IsOpen() && connectionStillThere();
  return twin;
}

void MyController::reconnectAfterReset(int reset, const ConnectionRecord& converter,
                                       bool twinSeen) {
  if (reset == kResetByHand) {
    if (runSheet(kRebootSheet) == 1) {
      postUpdateStatusMessage("Reconnecting to the module...");
      QString refusal;
      if (!m_cmdEngine->IsConnected()) {
        refusal = reconnect(converter, twinSeen);
      }
      if (!m_cmdEngine->IsConnected()) {
        stopChain(refusal.isEmpty() ? QStringLiteral("The converter did not answer after it was "
                                                     "restarted.")
                                    : refusal);
      }
    } else {
      stopChain("The restart of the converter was cancelled.");
    }
    if (m_updateCompleted) {
      postUpdateStatusMessage("Module reconnect FAILED!!");
    }
    return;
  }
  if (reset == kEngineSuccess) {
    MacLog("Engine OK");
    // What an attempt found, when it found a reason, stands for the sheet
    // until a later attempt finds another.
    QString refusal;
    for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
      std::this_thread::sleep_for(m_reconnectDelay);
      MacLog("Connecting");
      const QString found = reconnect(converter, twinSeen);
      if (m_cmdEngine->IsConnected()) {
        MacLog("Connected - Good");
        break;
      }
      refusal = found.isEmpty() ? refusal : found;
      MacLog("Not connected");
    }
    if (!m_cmdEngine->IsConnected()) {
      stopChain(refusal.isEmpty() ? QString::fromLatin1(kNotComeBackText) : refusal);
      postUpdateStatusMessage("Module reboot FAILED!!");
    }
    return;
  }
  postUpdateStatusMessage("Module update FAILED!");
  stopChain(QStringLiteral("The converter could not be restarted (error %1).").arg(reset));
}

QString MyController::reconnect(const ConnectionRecord& converter, bool twinSeen) {
  // One lookup of the places an attempt: a node that appears after it is
  // at no known place until the next attempt.
  const QHash<QString, QString> places = UsbLocationsOfPorts().value_or(QHash<QString, QString>());
  QString placeRefusal;
  const bool oldNodeTried = OldNodeMayBeTaken(converter, places.value(converter.node));
  if (oldNodeTried && reconnectOn(converter.node, converter, true, placeRefusal)) {
    showConnectedPort();
    return QString();
  }
  // What was found at the place tells more than what was not found
  // elsewhere.
  const auto why = [&](const QString& elsewhere) {
    if (!placeRefusal.isEmpty()) {
      return placeRefusal;
    }
    return twinSeen ? QString::fromLatin1(kTwinText) : elsewhere;
  };
  // The old node may be gone, or another device's now. Where the converter
  // can prove who it is, or where its place on the bus is known, the ports
  // are looked up again, as a search does, and asked for it.
  const bool bySerial = SerialIdentifies(converter) && !twinSeen;
  if (!bySerial && converter.usbLocation.isEmpty()) {
    return why(QString());
  }
  SerialDeviceIterator devices;
  if (FindSerialDevices(devices) != 0) {
    return why(QString());
  }
  getSerialPortPaths(devices);
  const FoundPorts found = probePorts(bySerial);
  QString refusal;
  std::optional<int> attached = reconnectAtPlace(converter, places, placeRefusal);
  if (!attached && bySerial) {
    attached = reconnectBySerial(converter, found, oldNodeTried, refusal);
  }
  showPortList(found.items, attached);
  return attached ? QString() : why(refusal);
}

// A converter at the place on the bus where the restarted one was, on
// another node: a blank one or one in its safe-boot loader is taken too,
// as it cannot say who it is, but never one that shows another number.
std::optional<int> MyController::reconnectAtPlace(const ConnectionRecord& converter,
                                                  const QHash<QString, QString>& places,
                                                  QString& refusal) {
  for (int index = 0; index < m_portNameArray.size(); ++index) {
    const QString& path = m_portNameArray[index];
    if (path != converter.node && AtRecordedPlace(converter, places.value(path)) &&
        reconnectOn(path, converter, true, refusal)) {
      return index;
    }
  }
  return std::nullopt;
}

// Elsewhere on the bus the serial number must tell the converter from every
// other: it is taken only when no other converter shows the same. The old
// node is one more port once it has left the place where it was tried.
std::optional<int> MyController::reconnectBySerial(const ConnectionRecord& converter,
                                                   const FoundPorts& found, bool oldNodeTried,
                                                   QString& refusal) {
  std::vector<int> showing;
  for (auto each = found.serials.constBegin(); each != found.serials.constEnd(); ++each) {
    if (each.value() == converter.serial) {
      showing.push_back(each.key());
    }
  }
  if (showing.size() > 1) {
    MacLog("Reconnect: %d converters show serial %s - result=%d", static_cast<int>(showing.size()),
           converter.serial.c_str(), kEngineSerialMismatch);
    refusal = QStringLiteral("%1 converters on the bus show its serial number %2, and none of "
                             "them is where it was; none was written.")
                  .arg(showing.size())
                  .arg(QString::fromStdString(converter.serial));
    return std::nullopt;
  }
  if (showing.empty()) {
    return std::nullopt;
  }
  const QString path = m_portNameArray.value(showing.front());
  QString unused;
  if ((oldNodeTried && path == converter.node) || !reconnectOn(path, converter, false, unused)) {
    return std::nullopt;
  }
  return showing.front();
}

// At its place a converter must not show another serial number than the
// recorded one; away from it, it must show the recorded one, running its
// application firmware (one running its safe-boot loader shows none).
bool MyController::reconnectOn(const QString& path, const ConnectionRecord& converter, bool atPlace,
                               QString& refusal) {
  // A blank number is compared at the place below; the engine stops early
  // only at a written one.
  std::optional<CmdEngineError> result =
      connectOn(path, SerialIdentifies(converter) ? converter.serial : std::string());
  if (!result) {
    return false;
  }
  const CModuleType& module = m_cmdEngine->GetModuleType();
  const bool answered = m_cmdEngine->IsConnected() || *result == kEngineSerialMismatch;
  if (answered && atPlace) {
    const PlaceProof proof =
        ProofAtPlace(converter, SerialKnownOf(*m_cmdEngine), module.GetSerial());
    if (proof == PlaceProof::kNoSerialGiven) {
      refusal = QString::fromLatin1(kNoSerialAtPlaceText);
    } else if (proof == PlaceProof::kOtherSerial && SerialIdentifies(module.GetSerial())) {
      refusal = QString::fromLatin1(kOtherSerialAtPlaceText)
                    .arg(QString::fromStdString(module.GetSerial()));
    }
    if (proof != PlaceProof::kProved) {
      dropReconnection();
      result = kEngineSerialMismatch;
    }
  }
  if (m_cmdEngine->IsConnected() && !atPlace && !module.IsCNCAppRunning()) {
    dropReconnection();
    result = kEngineSerialMismatch;
  }
  MacLog("Reconnect %s - result=%d", path.toUtf8().constData(), *result);
  return m_cmdEngine->IsConnected();
}

void MyController::dropReconnection() {
  if (m_cmdEngine->IsConnected()) {
    m_cmdEngine->Disconnect();
  }
  m_port->CloseSerialPort();
  m_connection.reset();
}

void MyController::UpdateFPGATask() {
  MacLog("UpdateFPGATask Start");
  if (m_updateCompleted) {
    MacLog("UpdateFPGATask Aborted");
    return;
  }
  int result = kEngineAborted;
  // Configuring from a definition that was not read would write the wrong
  // module type, or none, to the converter.
  if (!m_desiredDefinitionLoaded) {
    postUpdateStatusMessage("Module configure FAILED!");
    stopChain("The module-type definition of the newest release could not be read.");
    setUpdateProgress(100.0);
    MacLog("UpdateFPGATask Ended - result=%d", result);
    return;
  }
  if (NeedsConfiguration(m_cmdEngine->GetModuleType(), m_moduleType->GetModuleTypeID(),
                         *m_pAssembly, m_cncAppWasUpdated, m_cmdEngine->IsConfigHeaderValid())) {
    // Configuring writes factory settings and the new release number: after
    // a quit it would leave a converter that claims a release it lacks.
    if (quitting()) {
      setUpdateProgress(100.0);
      MacLog("UpdateFPGATask Ended - result=%d", result);
      return;
    }
    postUpdateStatusMessage("Configuring the module...");
    int configured = kEngineAborted;
    if (claimBusy()) {
      configured = m_cmdEngine->SetModuleType(m_moduleType->GetModuleTypeID(),
                                              m_pAssembly->GetReleaseVersion());
      releaseBusy();
    }
    result = configured;
    if (configured == kEngineSuccess) {
      postUpdateStatusMessage("Module configure succeeded");
    } else {
      postUpdateStatusMessage("Module configure FAILED!");
      stopChain(QStringLiteral("The module configuration failed (error %1).").arg(configured));
    }
  }
  std::vector<UByte> fpgaIDs;
  m_pAssembly->GetFPGAIDList(fpgaIDs);
  for (UByte fpgaID : fpgaIDs) {
    CFPGAInfo* fpga = m_cmdEngine->GetModuleType().GetFPGAInfo(fpgaID);
    if (fpga == nullptr) {
      const QString missing =
          QStringLiteral("The definition for FPGA id=%1 does not exist; Udpate failed.")
              .arg(fpgaID);
      setErrorMessage(missing);
      stopChain(missing);
      break;
    }
    const bool need = ComponentNeeded(m_updateAllComponents, fpga->GetVersion(),
                                      m_pAssembly->GetFPGAVersion(fpgaID));
    if (need && !updateFPGA(fpgaID, result)) {
      break;
    }
    if (!updateLookupTables(fpgaID, *fpga, need, result)) {
      break;
    }
  }
  setUpdateProgress(100.0);
  MacLog("UpdateFPGATask Ended - result=%d", result);
}

bool MyController::updateFPGA(UByte fpgaID, int& result) {
  if (quitting()) {
    return false;
  }
  resetUpdateProgress(static_cast<int>(ProgressModes::kFollowEngine));
  const std::wstring fileName = m_pAssembly->GetFPGAFilename(fpgaID);
  result = writeComponent(fileName, [this, fpgaID](std::istream& image, unsigned int size) {
    return m_cmdEngine->FPGAFirmwareUpdate(fpgaID, image, size);
  });
  if (result != kEngineSuccess) {
    postUpdateStatusMessage(componentText("Component %1 of %2 update FAILED!"));
    stopChain(
        FailureOf(componentName(QStringLiteral("FPGA image %1").arg(fpgaID)), fileName, result));
    return false;
  }
  postUpdateStatusMessage(componentText("Component %1 of %2 update succeeded"));
  ++m_componentBeingUpdated;
  return true;
}

// The converter's tables of the FPGA, each written when the FPGA is or when
// its version differs from the catalogue's (a table the catalogue lacks
// differs, and has no file). False once one failed.
bool MyController::updateLookupTables(UByte fpgaID, CFPGAInfo& fpga, bool need, int& result) {
  std::vector<UByte> lutIDs;
  fpga.GetLUTIDList(lutIDs);
  for (UByte lutID : lutIDs) {
    CLookupTableData& table = *fpga.GetLUT(lutID);
    const CVersion listed = m_pAssembly->GetLUTVersion(fpgaID, lutID);
    if (!ComponentNeeded(need, table.GetVersion(), listed)) {
      continue;
    }
    if (quitting()) {
      return false;
    }
    resetUpdateProgress(static_cast<int>(ProgressModes::kFollowEngine));
    const std::wstring fileName = m_pAssembly->GetLUTFilename(fpgaID, lutID);
    result =
        writeComponent(fileName, [this, fpgaID, lutID](std::istream& image, unsigned int size) {
          return m_cmdEngine->LookupTableUpdate(fpgaID, lutID, image, size);
        });
    if (result != kEngineSuccess) {
      postUpdateStatusMessage(componentText("Component %1 of %2 update FAILED!"));
      stopChain(FailureOf(
          componentName(QStringLiteral("Lookup table %1 of FPGA %2").arg(lutID).arg(fpgaID)),
          fileName, result));
      return false;
    }
    table.GetVersion() = listed;
    postUpdateStatusMessage(componentText("Component %1 of %2 update succeeded"));
    ++m_componentBeingUpdated;
  }
  return true;
}

void MyController::UpdateCleanupTask() {
  MacLog("UpdateCleanupTask Start");
  // A converter pulled out during the update is not offered to try again.
  if (claimBusy()) {
    letGoIfGone();
    releaseBusy();
  }
  updateUpdatePane();
  // Every write may have been taken and the converter still not show the
  // newest release; only what it shows counts as success.
  if (!m_updateCompleted) {
    const QString notShown = NewestReleaseNotShown(
        *m_assemblies, m_cmdEngine->IsConnected() ? &m_cmdEngine->GetModuleType() : nullptr,
        m_pAssembly);
    if (!notShown.isEmpty()) {
      stopChain(notShown);
    }
  }
  {
    QString report;
    if (m_updateCompleted) {
      report = m_failedSteps.join('\n');
    }
    const std::lock_guard<std::mutex> hold(m_stopReportLock);
    m_stopReport = report;
  }
  m_mainLoopMessage = m_updateCompleted ? 2 : 1;
  resetUpdateProgress(static_cast<int>(ProgressModes::kStill));
  setErrorMessage(QString());
  m_updateCompleted = false;
  m_updateAllComponents = false;
  m_cncAppWasUpdated = false;
  m_numberOfComponents = 0;
  m_componentBeingUpdated = 0;
  updateUI();
  MacLog("UpdateCleanupTask End");
  QMetaObject::invokeMethod(
      this, [this] { chainEnded(); }, Qt::QueuedConnection);
}

// The update counts as running until the window shows how it ended, and no
// action can come in between.
void MyController::chainEnded() {
  m_chainRunning = false;
  if (m_quitWhenUpdateEnds) {
    m_mainWindow->close();
    return;
  }
  reflectConnection();
  showActionControls();
  handlePendingRemoval();
}

// The Connect button, the search and the port list follow whether a
// converter is attached: after a connection, a disconnection, and an update
// whose converter came back or not.
void MyController::reflectConnection() {
  const bool attached = m_cmdEngine->IsConnected();
  onMainThread(
      [this, attached] { m_ui->m_connectButton->setText(attached ? "&Disconnect" : "&Connect"); });
  setSearchControls(!attached);
}

// While a search, connection, disconnection or update runs nothing else may
// reach the converter or read what they build, nothing may start a second
// update, and no file panel may hold the timer that reports the update.
void MyController::showActionControls() {
  onMainThread([this] {
    if (!windowLoaded()) {
      return;
    }
    const bool free = actionsFree();
    for (QPushButton* control :
         {m_ui->m_releaseUpdateButton, m_ui->m_moduleIDSetButton, m_ui->m_peekButton1,
          m_ui->m_peekButton2, m_ui->m_peekButton3, m_ui->m_peekButton4, m_ui->m_peekBrowseButton,
          m_ui->m_LUTBrowseButton, m_ui->m_firmwareBrowseButton}) {
      control->setEnabled(free);
    }
    // Connect and Search guard themselves against a search or connection.
    m_ui->m_connectButton->setEnabled(!m_chainRunning);
    if (m_chainRunning) {
      m_ui->m_discoverButton->setEnabled(false);
    }
    m_ui->m_modulePopup->setEnabled(m_portListEnabled && free);
    for (const SetupPane* pane : SetupPanes()) {
      setPaneEnable(*pane, setupPanesEnabled());
    }
    validateMenuItems();
  });
}

void MyController::initUpdatePane() {
  if (isDevelopmentMode()) {
    m_ui->m_HardwareBox->setVisible(true);
    m_ui->m_TypeBox->setVisible(true);
    m_ui->m_firmwareBox->setVisible(true);
  }
  m_ui->m_releaseStatusTextField->clear();
  m_ui->m_releaseInstalledTextField->clear();
  m_ui->m_releaseDesiredTextField->clear();
  m_ui->m_moduleIDTextField->clear();
}

void MyController::FirmwareBrowse() {
  const QString path = askForAnyFile();
  if (!path.isEmpty()) {
    m_ui->m_firmwarePathTextField->setText(path);
  }
}

// Asked on the main thread when the window is to close during an update.
// True when the window may close now.
bool MyController::askToQuitDuringUpdate() {
  if (m_quitWhenUpdateEnds) {
    return false;
  }
  const Sheet sheet{.title = "An update of the converter is running.",
                    .defaultButton = "Keep Updating",
                    .alternateButton = "Quit After This Step",
                    .message = "Quitting in the middle of a firmware write can leave a converter "
                               "that only its safe-boot loader can bring back. Setwell can quit "
                               "once the component being written is done; the rest of the "
                               "update will then not be written.",
                    .escapeAnswer = 1};
  if (runSheet(sheet) != 0) {
    return false;
  }
  if (!m_chainRunning) {
    return true;
  }
  m_quitWhenUpdateEnds = true;
  postUpdateStatusMessage("Setwell quits when the component being written is done");
  return false;
}
