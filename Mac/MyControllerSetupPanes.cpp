// The models' setup panes: every control of a pane goes through one dispatch
// to its row's setting method, which stores the choice in the model's block
// and so writes the whole block to the converter at once.

#include "MyController.h"

#include <QButtonGroup>

#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <algorithm>

#include "MacLog.h"
#include "SetupPanes.h"
#include "cmd_engine.h"
#include "config_block_if.h"
#include "config_mod_kemb.h"
#include "config_mod_qivo-3g.h"
#include "ui_MainWindow.h"

namespace {

// Compares meta-object pointers, so a null sender or an object of a Q_OBJECT subclass of Class
// gives false, where qobject_cast would accept the subclass. The static_casts in the two matrix
// selectors rely on this test.
template <typename Class> bool IsExactly(const QObject* sender) {
  return sender != nullptr && sender->metaObject() == &Class::staticMetaObject;
}

} // namespace

// Swaps in the configuration block that fits the engine's current model. For a model without a
// case here m_block stays empty and nothing is registered with the engine.
void MyController::changeModuleType() {
  if (!m_cmdEngine) {
    return;
  }
  // The engine has dropped its reference to the block already.
  m_block.reset();
  switch (m_cmdEngine->GetModuleTypeID()) {
  case kModuleTypeQIVO3G:
    m_block = std::make_unique<CConfigModQIVO_3G>(*m_cmdEngine, 0, 0);
    break;
  case kModuleTypeKEMB:
    m_block = std::make_unique<CConfigModKemb>(*m_cmdEngine, 0, 0);
    break;
  default:
    return;
  }
  // m_block keeps ownership while the engine works on the same object, so the block must not be
  // destroyed while the engine still refers to it.
  m_cmdEngine->AddConfigBlock(*m_block);
}

void MyController::initQivoSetupPane() {
  initSetupPane(QivoSetupPane(), &MyController::QivoMatrixSelect);
}

void MyController::initKEMBSetupPane() {
  initSetupPane(KEMBSetupPane(), &MyController::KEMBMatrixSelect);
}

// Has to run before choiceOf is used for the pane, because it fills m_choiceControls under each
// row's outlet name.
void MyController::initSetupPane(const SetupPane& pane, void (MyController::*dispatch)(QObject*)) {
  for (const SettingRow& row : pane.rows) {
    const QString outlet = QString::fromLatin1(row.outlet);
    const ChoiceControl control = ChoiceControl::Find(*m_mainWindow, outlet);
    m_choiceControls.insert(outlet, control);
    QObject* sender = control.Outlet();
    // The lambda copies dispatch and sender, so it stays usable after the loop's locals are gone.
    // The captured sender is the same pointer that dispatchSetting later compares with Outlet().
    control.OnUserChoice(*this, [this, dispatch, sender] { (this->*dispatch)(sender); });
  }
}

ChoiceControl& MyController::choiceOf(const SettingRow& row) {
  return m_choiceControls[QString::fromLatin1(row.outlet)];
}

// For a button group the value is the id of the checked button, which Qt reports as -1 when none
// is checked. Any other sender is still dispatched, with 0.
void MyController::QivoMatrixSelect(QObject* sender) {
  const int value =
      IsExactly<QButtonGroup>(sender) ? static_cast<QButtonGroup*>(sender)->checkedId() : 0;
  dispatchSetting(QivoSetupPane(), sender, value);
}

void MyController::KEMBMatrixSelect(QObject* sender) {
  int value = 0;
  if (IsExactly<QButtonGroup>(sender)) {
    value = static_cast<QButtonGroup*>(sender)->checkedId();
  } else if (IsExactly<QComboBox>(sender)) {
    // The item's data is the setting value, not its position: if the third item carries 7, then 7
    // is passed on, not 2. With no current item toInt gives 0.
    value = static_cast<QComboBox*>(sender)->currentData().toInt();
  }
  dispatchSetting(KEMBSetupPane(), sender, value);
}

// Finds the row by pointer identity and calls its setting method, which comes back through
// applySetting.
void MyController::dispatchSetting(const SetupPane& pane, QObject* sender, int value) {
  for (const SettingRow& row : pane.rows) {
    // Without the null test, a null sender would match a row whose control has no outlet.
    if (sender != nullptr && choiceOf(row).Outlet() == sender) {
      (this->*row.method)(value);
      return;
    }
  }
  MacLog("QivoMatrixSelect - Control not handled");
}

// The tests run in order, so the engine is asked nothing when it is null or disconnected. The
// block is checked besides the model because the row's field accessors work directly on *m_block.
bool MyController::setupPaneActive(const SetupPane& pane) const {
  return m_cmdEngine && m_cmdEngine->IsConnected() &&
         m_cmdEngine->GetModuleTypeID() == pane.model && pane.holdsBlock(m_block.get());
}

const SetupPane* MyController::activeSetupPane() const {
  for (const SetupPane* pane : SetupPanes()) {
    if (setupPaneActive(*pane)) {
      return pane;
    }
  }
  return nullptr;
}

void MyController::applySetting(const SetupPane& pane, void (MyController::*method)(int),
                                int value) {
  const auto row = std::find_if(pane.rows.begin(), pane.rows.end(),
                                [method](const SettingRow& each) { return each.method == method; });
  if (row == pane.rows.end()) {
    return;
  }
  const EngineClaim claim(*this, &MyController::postAppStatusMessage);
  if (!claim) {
    // The converter never got it: the clicked choice does not stay shown.
    choiceOf(*row).UndoUserChoice();
    return;
  }
  if (setupPaneActive(pane)) {
    writeSetting(pane, *row, value, QStringLiteral("Setting %1").arg(row->documentKey));
  }
}

bool MyController::writeSetting(const SetupPane& pane, const SettingRow& row, int value,
                                const QString& failing) {
  const CConfigBytes held = pane.bytesOf(*m_block);
  // The block's setter has the engine write all four configuration bytes.
  row.field.set(*m_block, value);
  const CmdEngineError written = m_cmdEngine->GetLastConfigWrite();
  const WriteOutcome outcome =
      written == kEngineSuccess ? WriteOutcome::kTaken : settleFailedWrite(pane, held);
  refreshSetupPane(pane);
  MacLog("%s %d", row.methodName, value);
  if (outcome == WriteOutcome::kTaken) {
    return true;
  }
  QString text = WriteFailureText(failing, written);
  if (outcome == WriteOutcome::kUnknown) {
    text += QStringLiteral("; the converter's setting is unknown");
  }
  postAppStatusMessage(text);
  return false;
}

// A value the converter did not take is not shown as if it had, nor written
// again with the next setting. A write that failed once its bytes had gone
// out may have been taken: the converter is asked what it holds. Where that
// fails too, the block keeps what was last known of the converter.
MyController::WriteOutcome MyController::settleFailedWrite(const SetupPane& pane,
                                                           const CConfigBytes& held) {
  const CConfigBytes sent = pane.bytesOf(*m_block);
  if (!m_cmdEngine->LastConfigWriteUncertain()) {
    pane.restore(*m_block, held);
    return WriteOutcome::kRefused;
  }
  if (m_cmdEngine->ReadConfigBlock(m_block->GetFPGAID(), m_block->GetBlockID()) != kEngineSuccess) {
    pane.restore(*m_block, held);
    return WriteOutcome::kUnknown;
  }
  return pane.bytesOf(*m_block) == sent ? WriteOutcome::kTaken : WriteOutcome::kRefused;
}

void MyController::updateQivoSetupPane() {
  refreshSetupPane(QivoSetupPane());
}

void MyController::updateKEMBSetupPane() {
  refreshSetupPane(KEMBSetupPane());
}

void MyController::refreshSetupPane(const SetupPane& pane) {
  onMainThread([this, &pane] {
    if (!windowLoaded()) {
      return;
    }
    setPaneEnable(pane, setupPanesEnabled());
    if (!setupPaneActive(pane)) {
      return;
    }
    for (const SettingRow& row : pane.rows) {
      choiceOf(row).Choose(row.field.get(*m_block));
    }
  });
}

// Main thread only.
bool MyController::setupPanesEnabled() const {
  return actionsFree() && SetupPaneEnabled(m_ui->m_releaseInstalledTextField->text(),
                                           m_ui->m_releaseDesiredTextField->text(), sUserRunMode);
}

void MyController::setPaneEnable(const SetupPane& pane, bool enable) {
  for (const SettingRow& row : pane.rows) {
    choiceOf(row).SetEnabled(enable);
  }
}

// Passes its own address, as the other setting methods do. Besides the controls, opening a setup
// document and Revert call these through row.method, so a change here affects all three.
void MyController::qivoSelectVideoInFormat(int value) {
  applySetting(QivoSetupPane(), &MyController::qivoSelectVideoInFormat, value);
}

void MyController::qivoSelectVideoInBitDepth(int value) {
  applySetting(QivoSetupPane(), &MyController::qivoSelectVideoInBitDepth, value);
}

void MyController::qivoSelectVideoInColor(int value) {
  applySetting(QivoSetupPane(), &MyController::qivoSelectVideoInColor, value);
}

void MyController::qivoSelectVideoInColorRange(int value) {
  applySetting(QivoSetupPane(), &MyController::qivoSelectVideoInColorRange, value);
}

void MyController::qivoSelectVideoInColor3GMode(int value) {
  applySetting(QivoSetupPane(), &MyController::qivoSelectVideoInColor3GMode, value);
}

void MyController::qivoSelectOutputFormat(int value) {
  applySetting(QivoSetupPane(), &MyController::qivoSelectOutputFormat, value);
}

void MyController::qivoSelectOutputBitDepth(int value) {
  applySetting(QivoSetupPane(), &MyController::qivoSelectOutputBitDepth, value);
}

void MyController::qivoSelectOutputColorRange(int value) {
  applySetting(QivoSetupPane(), &MyController::qivoSelectOutputColorRange, value);
}

void MyController::qivoSelectOutputHDMIDVI(int value) {
  applySetting(QivoSetupPane(), &MyController::qivoSelectOutputHDMIDVI, value);
}

void MyController::qivoSelectOutputAnalogAudio(int value) {
  applySetting(QivoSetupPane(), &MyController::qivoSelectOutputAnalogAudio, value);
}

void MyController::qivoSelectOutputHDMIAudio(int value) {
  applySetting(QivoSetupPane(), &MyController::qivoSelectOutputHDMIAudio, value);
}

void MyController::qivoSelectOutput2xHD(int value) {
  applySetting(QivoSetupPane(), &MyController::qivoSelectOutput2xHD, value);
}

void MyController::qivoSelectOutputCenterCut(int value) {
  applySetting(QivoSetupPane(), &MyController::qivoSelectOutputCenterCut, value);
}

// The KEMB methods name their own pane, so a call while another model is connected ends at the
// active test and writes nothing.
void MyController::kembSelectVideoOutFormat(int value) {
  applySetting(KEMBSetupPane(), &MyController::kembSelectVideoOutFormat, value);
}

void MyController::kembSelectVideoOutDeepColor(int value) {
  applySetting(KEMBSetupPane(), &MyController::kembSelectVideoOutDeepColor, value);
}

void MyController::kembSelectVideoOutColorRange(int value) {
  applySetting(KEMBSetupPane(), &MyController::kembSelectVideoOutColorRange, value);
}

void MyController::kembSelectVideoOutStandard(int value) {
  applySetting(KEMBSetupPane(), &MyController::kembSelectVideoOutStandard, value);
}

void MyController::kembSelectVideoOutHDMIDVI(int value) {
  applySetting(KEMBSetupPane(), &MyController::kembSelectVideoOutHDMIDVI, value);
}

void MyController::kembSelectVideoOutFrameRate(int value) {
  applySetting(KEMBSetupPane(), &MyController::kembSelectVideoOutFrameRate, value);
}

void MyController::kembSelectVideoOutScaling(int value) {
  applySetting(KEMBSetupPane(), &MyController::kembSelectVideoOutScaling, value);
}

void MyController::kembSelectVideoOutSDFormat(int value) {
  applySetting(KEMBSetupPane(), &MyController::kembSelectVideoOutSDFormat, value);
}

void MyController::kembSelectAudioOutHDMI(int value) {
  applySetting(KEMBSetupPane(), &MyController::kembSelectAudioOutHDMI, value);
}

// A new setting needs both a method like this and a pane row holding its address; without the row
// applySetting returns silently.
void MyController::kembSelectAudioOutAnalog(int value) {
  applySetting(KEMBSetupPane(), &MyController::kembSelectAudioOutAnalog, value);
}
