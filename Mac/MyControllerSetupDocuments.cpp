// Setup documents: the settings that the connected model's pane shows,
// saved to a file and applied from one through the setting methods, and
// Revert, which chooses every setting's factory value.

#include "MyController.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>

#include "SetupPanes.h"
#include "cmd_engine.h"

// What the user saves the setup of: the converter the connection reached,
// and its model.
struct SavedConverter {
  ConnectionRecord connection;
  int model;

  bool operator==(const SavedConverter&) const = default;
};

namespace {

// The setup documents' file type; the open panel also takes "text".
const char* const kSaveFilter = "Setup documents (*.txt)";
const char* const kOpenFilter = "Setup documents (*.txt *.text);;All files (*)";
const char* const kDocumentSuffix = "txt";

// Why the setup of `before` cannot be saved now that `now` is attached;
// empty when it can.
QString ConverterChangeText(const std::optional<SavedConverter>& before,
                            const std::optional<SavedConverter>& now) {
  if (before == now) {
    return QString();
  }
  if (before && !now) {
    return QStringLiteral("the converter was disconnected");
  }
  return QStringLiteral("another converter is connected now");
}

} // namespace

// Under the main thread's claim.
std::optional<SavedConverter> MyController::savedConverter() const {
  if (!m_cmdEngine->IsConnected()) {
    return std::nullopt;
  }
  return SavedConverter{m_connection.value_or(ConnectionRecord{}), m_cmdEngine->GetModuleTypeID()};
}

SetupSettings MyController::getCurrentSettings() {
  SetupSettings settings;
  const EngineClaim claim(*this, &MyController::postAppStatusMessage);
  if (!claim) {
    return settings;
  }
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

// The panels run without a claim of the engine: a connection or a device
// notice may come meanwhile, and each claim looks at the converter anew.
void MyController::saveDocument() {
  QString offered;
  std::optional<SavedConverter> chosen;
  {
    const EngineClaim claim(*this, &MyController::postAppStatusMessage);
    if (!claim) {
      return;
    }
    offered = SetupDocumentName(m_cmdEngine->IsConnected(), m_cmdEngine->GetModuleTypeID());
    chosen = savedConverter();
  }
  const QString path = askForSetupPath(true, offered);
  if (path.isEmpty()) {
    return;
  }
  const EngineClaim claim(*this, &MyController::postAppStatusMessage);
  if (!claim) {
    return;
  }
  // The document is of the converter the user chose to save: one that went
  // away meanwhile, or was replaced, leaves nothing to save.
  if (const QString changed = ConverterChangeText(chosen, savedConverter()); !changed.isEmpty()) {
    postAppStatusMessage(
        QStringLiteral("Setup not saved: %1 (%2)").arg(QFileInfo(path).fileName(), changed));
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
  const EngineClaim claim(*this, &MyController::postAppStatusMessage);
  if (!claim) {
    return;
  }
  const SetupDocumentRead document = ReadSetupDocument(path);
  setHardwareWithPresets(document.presets);
  if (!document.presets && m_cmdEngine->IsConnected()) {
    postAppStatusMessage(document.failure);
  }
}

// The settings go out in row order; the first that the converter does not
// take stops the document, so that what the pane shows is what it holds.
void MyController::setHardwareWithPresets(const std::optional<SetupPresets>& presets) {
  const EngineClaim claim(*this, &MyController::postAppStatusMessage);
  if (!claim || !m_cmdEngine->IsConnected()) {
    return;
  }
  const SetupPane* pane = activeSetupPane();
  QStringList skipped;
  bool written = true;
  if (pane != nullptr && presets) {
    for (const SettingRow& row : pane->rows) {
      const auto preset = presets->find(row.documentKey);
      if (preset == presets->end()) {
        continue;
      }
      // A value that no choice carries would be stored and sent masked, and
      // then neither shown nor saved again; one that is no number has no
      // choice either.
      if (!preset->second || !choiceOf(row).HasChoice(row.field.shownAs(*preset->second))) {
        skipped.append(QString::fromLatin1(row.documentKey));
        continue;
      }
      written = writeSetting(
          *pane, row, *preset->second,
          QStringLiteral("Applying the setup document stopped: setting %1").arg(row.documentKey));
      if (!written) {
        break;
      }
    }
  }
  updateUI();
  if (written && !skipped.isEmpty()) {
    postAppStatusMessage(QStringLiteral("Setup document values without a choice not applied: %1")
                             .arg(skipped.join(", ")));
  }
}

void MyController::revertDocumentToSaved() {
  const EngineClaim claim(*this, &MyController::postAppStatusMessage);
  if (!claim || !m_cmdEngine->IsConnected()) {
    return;
  }
  const SetupPane* pane = activeSetupPane();
  if (pane == nullptr) {
    return;
  }
  for (const SettingRow& row : pane->rows) {
    if (!writeSetting(*pane, row, row.factoryTag,
                      QStringLiteral("Revert stopped: setting %1").arg(row.documentKey))) {
      return;
    }
  }
}
