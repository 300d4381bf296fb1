// The development panes (register peek and poke, lookup tables) and the
// module rename of the update pane.

#include "MyController.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include "MacLog.h"
#include "MacUtils.h"
#include "text_scanner.h"
#include "ui_MainWindow.h"

namespace {

// Peeks go over SPI Control; the interface choice of the pane is not used.
constexpr InterfaceDefinition kPeekInterface = kInterfaceSPIControl;
// Addresses keep their low 24 bits: 12345678 typed in the field becomes 345678.
constexpr unsigned int kAddressMask = 0xFFFFFF;
constexpr int kPeekRows = 4;

// A hexadecimal field as a "%x" scan reads it; text that does not parse is 0.
unsigned int HexValue(const QString& text) {
  const std::wstring wide = GetWideChar(text);
  CTextScanner scanner(wide);
  const std::optional<CTextScanner::Number> number = scanner.ReadHex();
  // Empty text gives 0 and "1F" gives 31. A caller cannot tell a typed zero from text that did not
  // parse.
  return number ? number->low32 : 0;
}

} // namespace

void MyController::initPeekPokePane() {
  m_ui->m_peekFirmwareUpdatePath->clear();
}

void MyController::initLUTPane() {
  m_ui->m_LUTFilePath->clear();
}

// Finds the row by comparing the sender with the buttons. Array positions start at 0 but peek and
// poke count rows from 1, so the third peek button calls peek(3).
void MyController::PeekPoke(QObject* sender) {
  const QPushButton* peeks[kPeekRows] = {m_ui->m_peekButton1, m_ui->m_peekButton2,
                                         m_ui->m_peekButton3, m_ui->m_peekButton4};
  const QPushButton* pokes[kPeekRows] = {m_ui->m_pokeButton1, m_ui->m_pokeButton2,
                                         m_ui->m_pokeButton3, m_ui->m_pokeButton4};
  for (int row = 0; row < kPeekRows; ++row) {
    if (sender == peeks[row]) {
      peek(row + 1);
      return;
    }
  }
  for (int row = 0; row < kPeekRows; ++row) {
    if (sender == pokes[row]) {
      poke(row + 1);
      return;
    }
  }
  MacLog("QivoMatrixSelect - Control not handled");
}

void MyController::peek(int row) {
  MacLog("peek %d\n", row);
  QLineEdit* const addresses[kPeekRows] = {m_ui->m_address1, m_ui->m_address2, m_ui->m_address3,
                                           m_ui->m_address4};
  QLineEdit* const values[kPeekRows] = {m_ui->m_peekVal1, m_ui->m_peekVal2, m_ui->m_peekVal3,
                                        m_ui->m_peekVal4};
  const bool known = row >= 1 && row <= kPeekRows;
  const unsigned int address =
      HexValue(known ? addresses[row - 1]->text() : QStringLiteral("00000000")) & kAddressMask;
  const auto device = static_cast<UByte>(HexValue(m_ui->m_deviceVal->text()));
  const EngineClaim claim(*this, &MyController::postAppStatusMessage);
  if (!claim) {
    return;
  }
  if (!m_cmdEngine->IsConnected()) {
    postAppStatusMessage("Not connected to a module");
    return;
  }
  if (m_cmdEngine->isUpdateInProcess()) {
    postAppStatusMessage("Update is in-process. Peek cancelled");
    return;
  }
  UByte value = 0;
  const int result = m_cmdEngine->PeekData(kPeekInterface, device, address, value);
  if (result != kEngineSuccess) {
    postAppStatusMessage(PeekFailureText(result));
    return;
  }
  if (known) {
    values[row - 1]->setText(QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper());
  }
}

void MyController::poke(int row) {
  MacLog("poke %d\n", row);
}

// Goes through execModal so that the timer waits while the panel is open. A cancelled panel gives
// an empty string, on which both callers keep the path they show.
QString MyController::askForAnyFile() {
  QFileDialog panel(m_mainWindow);
  panel.setOption(QFileDialog::DontUseNativeDialog);
  panel.setFileMode(QFileDialog::ExistingFile);
  if (execModal(panel) != QDialog::Accepted || panel.selectedFiles().isEmpty()) {
    return QString();
  }
  return panel.selectedFiles().first();
}

void MyController::BrowsePeekFirmware() {
  const QString path = askForAnyFile();
  if (!path.isEmpty()) {
    m_ui->m_peekFirmwareUpdatePath->setText(path);
  }
}

void MyController::LUTBrowseFile() {
  const QString path = askForAnyFile();
  if (!path.isEmpty()) {
    m_ui->m_LUTFilePath->setText(path);
  }
}

void MyController::ModuleRename() {
  // The refresh reads what a connection builds: nothing of it while one runs.
  const EngineClaim claim(*this, &MyController::postUpdateStatusMessage);
  if (!claim) {
    return;
  }
  if (!m_cmdEngine->IsConnected()) {
    postUpdateStatusMessage("Not connected to a module.");
    return;
  }
  postUpdateStatusMessage(QString());
  renameModule(m_ui->m_moduleIDTextField->text());
  updateUI();
}

void MyController::renameModule(const QString& name) {
  const EngineClaim claim(*this, &MyController::postUpdateStatusMessage);
  if (!claim || !m_cmdEngine->IsConnected()) {
    return;
  }
  // The converter keeps the name's first bytes; the name sent is what it
  // keeps, so the window shows what the converter holds. A name it did not
  // take is not shown as its own.
  CModuleType& module = m_cmdEngine->GetModuleType();
  const std::string held = module.GetModuleName();
  const CmdEngineError written = m_cmdEngine->SetModuleName(ModuleNameBytes(name));
  if (written != kEngineSuccess) {
    module.SetModuleName(held);
    postUpdateStatusMessage(WriteFailureText(QStringLiteral("Renaming the module"), written));
  }
}
