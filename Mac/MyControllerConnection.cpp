// Converter search and connection: the port list, connecting and
// disconnecting on working threads, the converter box and the release texts,
// and the device notices.

#include "MyController.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

#include "DeviceNotifier.h"
#include "MacLog.h"
#include "MacModuleTypeXML.h"
#include "MacSerialPorts.h"
#include "MacUtils.h"
#include "cmd_engine.h"
#include "ui_MainWindow.h"

namespace {

// The engine's texts are C strings: they end at the first zero byte.
QString FromConverter(const std::string& text) {
  return QString::fromUtf8(text.c_str());
}

// With no hint the text stands alone, so the status line never ends in a dangling dash; "No
// Device" with the hint "port busy" becomes "No Device - port busy".
QString WithHint(const QString& text, const QString& hint) {
  return hint.isEmpty() ? text : text + " - " + hint;
}

} // namespace

// Runs the search on a working thread. The busy flag is claimed last in the test, so a call
// refused for a connection or an update leaves the flag as it was. Once claimed, the flag belongs
// to DiscoverThread, which releases it at its end.
void MyController::DiscoverModules() {
  if (m_cmdEngine->IsConnected() || m_chainRunning || !claimBusy()) {
    postAppStatusMessage("Cannot discover while currently connected!");
    return;
  }
  startWorker(&MyController::DiscoverThread);
}

int MyController::FindSerialDevices(SerialDeviceIterator& found) {
  return ::FindSerialDevices(found);
}

void MyController::getSerialPortPaths(SerialDeviceIterator& found) {
  ::getSerialPortPaths(found, m_portNameArray);
}

void MyController::DiscoverThread() {
  postAppStatusMessage("Looking for modules");
  onMainThread([this] { m_ui->m_connectButton->setEnabled(false); });
  setSpinner(true);
  m_currentPortIndex = 0;
  FoundPorts found;
  SerialDeviceIterator devices;
  if (FindSerialDevices(devices) == 0) {
    getSerialPortPaths(devices);
    found = probePorts();
    showPortList(found.items, std::nullopt);
  } else {
    // The list keeps the converters of the last search.
    onMainThread([this] { selectFirstPort(); });
  }
  const bool any = !found.items.empty();
  setPortListEnabled(any);
  postAppStatusMessage(
      any ? QString()
          : WithHint(QStringLiteral("No TARVO Converter Devices found"), found.refusal));
  setSpinner(false);
  onMainThread([this] { m_ui->m_connectButton->setEnabled(true); });
  releaseBusy();
}

MyController::FoundPorts MyController::probePorts(bool withSerials) {
  FoundPorts found;
  for (int index = 0; index < m_portNameArray.size(); ++index) {
    if (!m_port->OpenSerialPort(m_portNameArray[index]) || !m_port->IsOpen()) {
      if (found.refusal.isEmpty()) {
        found.refusal = OpenFailureHint(m_port->OpenError());
      }
      continue;
    }
    std::string name;
    if (m_cmdEngine->IsModule() && m_cmdEngine->GetModuleName(name) == kEngineSuccess) {
      found.items.push_back({index, PortItemTitle(index, name)});
      std::string serial;
      // A converter running its safe-boot loader answers none.
      if (withSerials && m_cmdEngine->GetSerialNumber(serial) == kEngineSuccess) {
        found.serials.insert(index, serial);
      }
    }
    m_port->CloseSerialPort();
  }
  return found;
}

// The list and the port that Connect uses come from one lookup, with the
// converter `chosen` when there is one, else the first one found.
void MyController::showPortList(const std::vector<PortItem>& items, std::optional<int> chosen) {
  std::vector<PortItem> listed = items;
  if (chosen && std::none_of(listed.begin(), listed.end(),
                             [&](const PortItem& item) { return item.tag == *chosen; })) {
    listed.push_back(
        {*chosen, PortItemTitle(*chosen, m_cmdEngine->GetModuleType().GetModuleName())});
  }
  onMainThread([this, &listed, chosen] {
    QComboBox* list = m_ui->m_modulePopup;
    list->clear();
    for (const PortItem& item : listed) {
      list->addItem(item.title, item.tag);
    }
    if (chosen) {
      list->setCurrentIndex(list->findData(*chosen));
      setPortIndex(*chosen);
    } else {
      setPortIndex(0);
      selectFirstPort();
    }
  });
}

// After a search the first converter found is the one a connection uses.
void MyController::selectFirstPort() {
  QComboBox* list = m_ui->m_modulePopup;
  if (list->count() == 0) {
    return;
  }
  const int tag = list->itemData(0).toInt();
  list->setCurrentIndex(list->findData(tag));
  // Set directly, so the chosen port does not depend on a signal from the popup. If the first item
  // has tag 2, the index becomes 2 although the popup's row is 0.
  setPortIndex(tag);
}

void MyController::SelectModule(QObject* sender) {
  // A choice that reaches the list while work runs (from the keyboard, or
  // a screen reader's action) changes nothing: the work acts on the
  // converter it started with.
  if (!actionsFree()) {
    showChosenPort();
    return;
  }
  int value = 0;
  if (const auto* item = qobject_cast<const QAction*>(sender)) {
    value = item->property(kTagProperty).toInt();
  } else if (const auto* popup = qobject_cast<const QComboBox*>(sender)) {
    value = popup->currentData().toInt();
  }
  setPortIndex(value);
}

void MyController::setPortIndex(int index) {
  // Stored unchecked; connect() tests the range before it uses the index.
  m_currentPortIndex = index;
}

void MyController::showChosenPort() {
  QComboBox* list = m_ui->m_modulePopup;
  const int item = list->findData(m_currentPortIndex.load());
  if (item >= 0) {
    list->setCurrentIndex(item);
  }
}

// From the thread that holds the busy flag, while a converter is attached.
// The connection's node is in the last lookup, or is added to it.
void MyController::showConnectedPort() {
  const QString node = m_connection ? m_connection->node : QString();
  int index = static_cast<int>(m_portNameArray.indexOf(node));
  if (index < 0) {
    m_portNameArray.append(node);
    index = static_cast<int>(m_portNameArray.size()) - 1;
  }
  std::vector<PortItem> listed;
  onMainThread([this, &listed] {
    QComboBox* list = m_ui->m_modulePopup;
    for (int item = 0; item < list->count(); ++item) {
      listed.push_back({list->itemData(item).toInt(), list->itemText(item)});
    }
  });
  showPortList(listed, index);
}

void MyController::ConnectModule() {
  // An update connects and disconnects by itself.
  if (m_chainRunning || !claimBusy()) {
    return;
  }
  // One command serves both directions. The connection state is read after the claim, when no
  // other working thread can still be changing it. The started body releases the flag.
  startWorker(m_cmdEngine->IsConnected() ? &MyController::DisconnectDeviceThread
                                         : &MyController::ConnectDeviceThread);
}

void MyController::ConnectDeviceThread() {
  postAppStatusMessage(QString());
  setSpinner(true);
  connect();
  // Pulled out while it was read: nothing of it may stay offered.
  letGoIfGone();
  if (m_cmdEngine->IsConnected()) {
    reflectConnection();
    showConnectedPort();
    changeReleaseAssembly();
    updateTabPanes();
  }
  updateUI();
  setSpinner(false);
  releaseBusy();
  bool upToDate = true;
  onMainThread([this, &upToDate] { upToDate = showsUpToDate(); });
  if (!upToDate) {
    showSheet({.title = "Warning: The firmware on your converter is out of date.",
               .defaultButton = "OK",
               .message = "You will not be able to make changes to the converter until you "
                          "update your firmware.",
               .kind = Sheet::Kind::kCritical});
  }
}

void MyController::connect() {
  postAppStatusMessage("Connecting to module");
  const int index = m_currentPortIndex;
  if (m_portNameArray.isEmpty() || index < 0 || index >= m_portNameArray.size()) {
    postAppStatusMessage("No Device Selected");
    return;
  }
  const std::optional<CmdEngineError> result = connectOn(m_portNameArray[index], std::string());
  postAppStatusMessage(result ? ConnectionStatusText(*result)
                              : WithHint("No Device", OpenFailureHint(m_port->OpenError())));
}

std::optional<CmdEngineError> MyController::connectOn(const QString& path,
                                                      const std::string& serial) {
  if (!m_port->OpenSerialPort(path) || !m_port->IsOpen()) {
    return std::nullopt;
  }
  const CmdEngineError result = m_cmdEngine->Connect(serial);
  // A converter the engine does not count as attached is of no use to any
  // later step, and an open port keeps every other program out of it.
  if (!m_cmdEngine->IsConnected()) {
    m_port->CloseSerialPort();
    m_connection.reset();
    return result;
  }
  const CModuleType& module = m_cmdEngine->GetModuleType();
  // A converter running its safe-boot loader tells no serial number; the
  // engine still holds that of the converter connected before.
  const SerialKnown known = SerialKnownOf(*m_cmdEngine);
  m_connection = ConnectionRecord{
      .sequence = ++m_connectionsMade,
      .node = path,
      .usbLocation = UsbLocationsOfPorts().value_or(QHash<QString, QString>()).value(path),
      .serialKnown = known,
      .serial = known == SerialKnown::kRead ? module.GetSerial() : std::string(),
      .safeBoot = module.GetSafeBootVersion()};
  return result;
}

// From the thread that holds the busy flag. The removal may have gone
// unnoticed: only one converter's is told.
void MyController::letGoIfGone() {
  if (!m_cmdEngine->IsConnected() || connectionStillThere()) {
    return;
  }
  disconnect();
  onMainThread([this] { m_removalPending = true; });
}

bool MyController::connectionStillThere() const {
  if (!m_connection) {
    return false;
  }
  const std::optional<QHash<QString, QString>> places = UsbLocationsOfPorts();
  if (!places) {
    return true;
  }
  const auto present = places->constFind(m_connection->node);
  return present != places->constEnd() && *present == m_connection->usbLocation;
}

void MyController::CheckConnectionThread() {
  if (m_cmdEngine->IsConnected() && m_cmdEngine->CheckModule() == kEngineNoProtocolAnswer) {
    disconnect();
    reflectConnection();
    updateUI();
    // The search follows once this has ended.
    onMainThread([this] { m_removalPending = true; });
  }
  releaseBusy();
}

void MyController::DisconnectDeviceThread() {
  postAppStatusMessage(QString());
  setSpinner(true);
  disconnect();
  reflectConnection();
  updateUI();
  setSpinner(false);
  releaseBusy();
}

void MyController::disconnect() {
  postAppStatusMessage("Disconnecting from module");
  m_cmdEngine->Disconnect();
  m_port->CloseSerialPort();
  m_connection.reset();
  postAppStatusMessage("Disconnected from module");
}

void MyController::setSearchControls(bool enabled) {
  onMainThread([this, enabled] { m_ui->m_discoverButton->setEnabled(enabled && !m_chainRunning); });
  setPortListEnabled(enabled);
}

void MyController::setPortListEnabled(bool enabled) {
  onMainThread([this, enabled] {
    m_portListEnabled = enabled;
    m_ui->m_modulePopup->setEnabled(enabled && actionsFree());
  });
}

void MyController::setSpinner(bool running) {
  onMainThread([this, running] { m_ui->m_appProgressIndicator->setVisible(running); });
}

void MyController::changeReleaseAssembly() {
  if (m_cmdEngine->IsConnected() && !m_cmdEngine->GetModuleType().IsCNCAppRunning()) {
    chooseSafeBootRelease();
    return;
  }
  m_cmdEngine->LoadAssemblyDefinitions(m_cmdEngine->GetModuleTypeID(), *m_assemblies);
  const std::string board = m_cmdEngine->GetModuleType().GetBoardAssembly();
  m_pAssembly = m_assemblies->GetAssembly(CVersion::GetNullVersion(), board.c_str());
  initializeFileLists();
}

void MyController::chooseSafeBootRelease() {
  m_pAssembly = nullptr;
  if (!m_updated || !m_connection || m_updated->model == kModuleTypeUnknown ||
      !SameSafeBootConverter(m_updated->converter, *m_connection)) {
    return;
  }
  m_cmdEngine->LoadAssemblyDefinitions(m_updated->model, *m_assemblies);
  m_pAssembly = m_assemblies->GetAssembly(m_updated->release, m_updated->board);
  initializeFileLists();
}

void MyController::initializeFileLists() {
  if (m_pAssembly == nullptr) {
    return;
  }
  MacModuleTypeXML reader(m_resourcePath);
  // A definition that does not load leaves no FPGA and, so that it can be
  // told from one that did, no module type.
  m_moduleType->SetModuleTypeID(kModuleTypeUnknown);
  m_moduleType->LoadModuleTypeDefinition(reader, m_pAssembly->GetModuleTypeFilename());
  std::vector<UByte> fpgaIDs;
  m_moduleType->GetFPGAIDList(fpgaIDs);
  // The load is judged by what it left behind, and both marks are needed: a known module type with
  // an empty FPGA list still counts as not loaded.
  m_desiredDefinitionLoaded =
      m_moduleType->GetModuleTypeID() != kModuleTypeUnknown && !fpgaIDs.empty();
}

void MyController::updateModuleBox() {
  onMainThread([this] {
    if (!windowLoaded()) {
      return;
    }
    const bool attached = m_cmdEngine && m_cmdEngine->IsConnected();
    const CModuleType* module = attached ? &m_cmdEngine->GetModuleType() : nullptr;
    // `read` is called only with a module present, so without a connection the four fields are
    // emptied and no null pointer is followed.
    const auto show = [module](QLineEdit* field, auto read) {
      field->setText(module != nullptr ? read(*module) : QString());
    };
    show(m_ui->m_moduleTypeTextField, [](const CModuleType& type) {
      return FromConverter(CModuleType::GetModuleTypeIDName(type.GetModuleTypeID()));
    });
    show(m_ui->m_moduleNameTextField,
         [](const CModuleType& type) { return FromConverter(type.GetModuleName()); });
    show(m_ui->m_moduleAssemblyTextField,
         [](const CModuleType& type) { return FromConverter(type.GetBoardAssembly()); });
    show(m_ui->m_moduleSerialTextField,
         [](const CModuleType& type) { return FromConverter(type.GetSerial()); });
  });
}

void MyController::updateUpdatePane() {
  onMainThread([this] {
    if (!windowLoaded()) {
      return;
    }
    if (!m_cmdEngine || !m_cmdEngine->IsConnected()) {
      m_ui->m_releaseInstalledTextField->clear();
      m_ui->m_releaseDesiredTextField->clear();
      m_ui->m_moduleIDTextField->clear();
      return;
    }
    m_ui->m_releaseDesiredTextField->setText(DesiredReleaseText(m_pAssembly));
    const CModuleType& module = m_cmdEngine->GetModuleType();
    m_ui->m_releaseInstalledTextField->setText(InstalledReleaseText(*m_assemblies, module));
    m_ui->m_moduleIDTextField->setText(FromConverter(module.GetModuleName()));
  });
}

void MyController::deviceCallback(unsigned long message) {
  switch (message) {
  case kIOMessageServiceIsTerminated:
    if (!m_cmdEngine) {
      break;
    }
    // A search, connection or update would refuse what the notice asks
    // for; it is kept until they have ended.
    if (!actionsFree()) {
      m_removalPending = true;
      break;
    }
    converterRemoved();
    break;
  case kIOMessageServiceIsAttemptingOpen:
    postAppStatusMessage("New TARVO Converter device found");
    break;
  default:
    MacLog("deviceCallback - message = %d\n", static_cast<int>(message));
    break;
  }
}

void MyController::converterRemoved() {
  if (m_cmdEngine->IsConnected()) {
    ConnectModule();
  } else {
    DiscoverModules();
  }
}

// The notice may be of the restart that an update expects, after which the
// update found the converter again, or of a converter plugged in after the
// connected one (only the last one's is told), or the connected converter
// may have gone and left its node behind: a converter still at its place
// is asked whether it still answers.
void MyController::handlePendingRemoval() {
  if (!m_removalPending || !actionsFree()) {
    return;
  }
  if (m_cmdEngine->IsConnected()) {
    if (connectionStillThere()) {
      if (claimBusy()) {
        m_removalPending = false;
        startWorker(&MyController::CheckConnectionThread);
      }
      return;
    }
    // The search follows once the disconnection has ended.
    ConnectModule();
    return;
  }
  m_removalPending = false;
  DiscoverModules();
}
