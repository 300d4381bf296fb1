// Setup documents: the settings that the connected model's pane shows,
// saved to a file and applied from one through the setting methods, and
// Revert, which chooses every setting's factory value.

#include "MyController.h"

#include <QFileDialog>
#include <QMainWindow>

#include "SetupPanes.h"
#include "cmd_engine.h"

namespace {

// The setup documents' file type; the open panel also takes "text".
const char* const kSaveFilter = "Setup documents (*.txt)";
const char* const kOpenFilter = "Setup documents (*.txt *.text);;All files (*)";
const char* const kDocumentSuffix = "txt";

} // namespace

SetupSettings MyController::getCurrentSettings() {
  SetupSettings settings;
  const SetupPane* pane = nullptr;
  if (m_cmdEngine->IsConnected()) {
    for (const SetupPane* candidate : SetupPanes()) {
      if (candidate->model == m_cmdEngine->GetModuleTypeID()) {
        pane = candidate;
      }
    }
  }
  if (pane == nullptr) {
    return settings;
  }
  for (const SettingRow& row : pane->rows) {
    // A control with no choice has nothing to keep.
    const int tag = choiceOf(row).ChosenTag();
    if (tag >= 0) {
      settings.emplace_back(row.documentKey, tag);
    }
  }
  return settings;
}

QString MyController::askForSetupPath(bool saving, const QString& offeredName) {
  QFileDialog panel(m_mainWindow, saving ? "Save Setup" : "Open Setup");
  panel.setOption(QFileDialog::DontUseNativeDialog);
  panel.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  panel.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  panel.setNameFilter(saving ? kSaveFilter : kOpenFilter);
  if (saving) {
    panel.setDefaultSuffix(kDocumentSuffix);
    panel.selectFile(offeredName);
  }
  if (execModal(panel) != QDialog::Accepted || panel.selectedFiles().isEmpty()) {
    return QString();
  }
  return panel.selectedFiles().first();
}

void MyController::saveDocument() {
  const QString offered =
      SetupDocumentName(m_cmdEngine->IsConnected(), m_cmdEngine->GetModuleTypeID());
  const QString path = askForSetupPath(true, offered);
  if (path.isEmpty()) {
    return;
  }
  // A user who believes a setup was kept and finds it missing has lost it.
  const QString failure = WriteSetupDocument(path, getCurrentSettings());
  if (!failure.isEmpty()) {
    postAppStatusMessage(failure);
  }
}

void MyController::openDocument() {
  const QString path = askForSetupPath(false, QString());
  if (path.isEmpty()) {
    return;
  }
  // Only asked here: each setting the document holds claims the engine for
  // its own write.
  if (!claimEngine(&MyController::postAppStatusMessage)) {
    return;
  }
  releaseBusy();
  const SetupDocumentRead document = ReadSetupDocument(path);
  setHardwareWithPresets(document.presets);
  if (!document.presets && m_cmdEngine->IsConnected()) {
    postAppStatusMessage(document.failure);
  }
}

void MyController::setHardwareWithPresets(const std::optional<SetupPresets>& presets) {
  if (!m_cmdEngine->IsConnected()) {
    return;
  }
  const SetupPane* pane = activeSetupPane();
  if (pane != nullptr && presets) {
    for (const SettingRow& row : pane->rows) {
      const auto preset = presets->find(row.documentKey);
      if (preset != presets->end()) {
        (this->*row.method)(preset->second);
      }
    }
  }
  updateUI();
}

void MyController::revertDocumentToSaved() {
  if (!m_cmdEngine->IsConnected()) {
    return;
  }
  for (const SetupPane* pane : SetupPanes()) {
    if (pane->model != m_cmdEngine->GetModuleTypeID()) {
      continue;
    }
    for (const SettingRow& row : pane->rows) {
      (this->*row.method)(row.factoryTag);
    }
  }
}
