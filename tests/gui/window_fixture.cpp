#include "window_fixture.h"

#include <QCoreApplication>
#include <QThread>

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace windowtest {

namespace {

// The fixture definition's FPGA 0 answers on SPI Control, device 1; its
// version stands at 0x4 and its lookup table's one past the table's start,
// 0x1000 (the definition's addresses are hexadecimal).
constexpr uint8_t kSpiControl = 1;
constexpr uint8_t kVideoFpgaDevice = 1;
constexpr uint16_t kFpgaVersionRegister = 0x4;
constexpr uint32_t kLookupTableVersionAddress = 0x1001;

} // namespace

void GiveQivoRelease(sim::Converter& device, const QivoRelease& release) {
  device.state.moduleType = 1;
  device.state.moduleName = sim::MakeField<sim::kModuleNameWidth>("Studio A");
  device.state.serial = sim::MakeField<sim::kSerialWidth>("SER00042");
  device.state.release = release.release;
  device.state.cncApp = release.cncApp;
  device.state.fpgaVersions[{kSpiControl, kVideoFpgaDevice, kFpgaVersionRegister}] = release.fpga;
  device.state.lutVersions[{kSpiControl, kVideoFpgaDevice, 0, kLookupTableVersionAddress}] =
      release.lookupTable;
}

void GiveCurrentKemb(sim::Converter& device) {
  device.state.moduleType = 2;
  device.state.moduleName = sim::MakeField<sim::kModuleNameWidth>("Stage B");
}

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

WindowTest::~WindowTest() {
  if (controller) {
    AwaitIdle();
  }
  controller.reset();
}

void WindowTest::Start(RunMode mode) {
  sUserRunMode = mode;
  controller = std::make_unique<MyController>(kResources);
  controller->mainWindow()->show();
  AwaitIdle();
}

void WindowTest::AwaitIdle() {
  ASSERT_TRUE(WaitUntil([this] { return !controller->isBusy(); }))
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

std::vector<QMessageBox*> WindowTest::OpenSheets() const {
  std::vector<QMessageBox*> open;
  for (QMessageBox* sheet : controller->mainWindow()->findChildren<QMessageBox*>()) {
    if (sheet->isVisible()) {
      open.push_back(sheet);
    }
  }
  return open;
}

} // namespace windowtest
