// The window as a screen reader meets it, through Qt's accessibility
// interfaces: what each control is called, and what the actions that a
// screen reader invokes do to the converter.

#include <QAbstractItemView>
#include <QAccessible>
#include <QButtonGroup>
#include <QGroupBox>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTest>

#include <map>
#include <utility>

#include "fault_builders.h"
#include "setup_pane_fixture.h"

namespace windowtest {
namespace {

QAccessibleInterface* AccessibleOf(QObject* object) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
  EXPECT_NE(accessible, nullptr);
  return accessible;
}

QString NameOf(QObject* object) {
  return AccessibleOf(object)->text(QAccessible::Name);
}

void Act(QAccessibleInterface* target, const QString& action) {
  ASSERT_NE(target, nullptr);
  ASSERT_NE(target->actionInterface(), nullptr);
  target->actionInterface()->doAction(action);
}

// Two names a listener cannot tell apart: case and a closing colon do not
// count.
QString Heard(const QString& name) {
  QString heard = name.trimmed().toCaseFolded();
  while (heard.endsWith(':')) {
    heard.chop(1);
  }
  return heard.trimmed();
}

// The controls a listener meets: whatever takes the focus itself, and the
// progress indicators. A pop-up's list is a window of its own, met through
// its pop-up.
bool IsControl(const QWidget& widget, const QWidget& window) {
  if (widget.window() != &window) {
    return false;
  }
  if (qobject_cast<const QProgressBar*>(&widget) != nullptr) {
    return true;
  }
  return widget.focusPolicy() != Qt::NoFocus && widget.focusProxy() == nullptr;
}

// The tab pane that a control sits on, shown or not; the converter box and
// the window's foot are the window's own.
const QWidget* PaneOf(const QWidget& control, const QTabWidget& tabs) {
  for (const QWidget* widget = &control; widget->parentWidget() != nullptr;
       widget = widget->parentWidget()) {
    const QWidget* parent = widget->parentWidget();
    if (qobject_cast<const QStackedWidget*>(parent) != nullptr && parent->parentWidget() == &tabs) {
      return widget;
    }
  }
  return control.window();
}

QString RowTitleOf(const QWidget& control) {
  const auto* row = qobject_cast<const QGroupBox*>(control.parentWidget());
  EXPECT_NE(row, nullptr) << control.objectName().toStdString();
  return row != nullptr ? row->title() : QString();
}

bool IsPopupRow(const RowCase& row) {
  return QString::fromLatin1(row.outlet).endsWith("Popup");
}

// How a choice is made: a screen reader's action on a cell, on an item of a
// closed list, or on an item of a list that it opened itself; and for
// comparison the pointer and the keys in an open list.
enum class Way { kToggleCell, kItemOfClosedList, kItemOfOpenList, kClickInOpenList, kEnterInList };

const char* WayName(Way way) {
  switch (way) {
  case Way::kToggleCell:
    return "ToggleCell";
  case Way::kItemOfClosedList:
    return "ItemOfClosedList";
  case Way::kItemOfOpenList:
    return "ItemOfOpenList";
  case Way::kClickInOpenList:
    return "ClickInOpenList";
  case Way::kEnterInList:
    return "EnterInList";
  }
  return "";
}

struct ActionCase {
  const RowCase* row;
  bool kemb;
  Way way;
};

void PrintTo(const ActionCase& c, std::ostream* os) {
  *os << c.row->outlet << " " << WayName(c.way);
}

std::vector<ActionCase> ActionCases() {
  std::vector<ActionCase> cases;
  for (const RowCase& row : kQivoRows) {
    cases.push_back({&row, false, Way::kToggleCell});
  }
  for (const RowCase& row : kKEMBRows) {
    if (!IsPopupRow(row)) {
      cases.push_back({&row, true, Way::kToggleCell});
      continue;
    }
    for (Way way :
         {Way::kItemOfClosedList, Way::kItemOfOpenList, Way::kClickInOpenList, Way::kEnterInList}) {
      cases.push_back({&row, true, way});
    }
  }
  return cases;
}

class AccessibilityTest : public SetupPaneTest {
protected:
  QAccessibleInterface* CellOf(const char* outlet, int tag) const {
    QAbstractButton* cell = Find<QButtonGroup>(outlet)->button(tag);
    EXPECT_NE(cell, nullptr) << outlet << " has no choice " << tag;
    return AccessibleOf(cell);
  }
  QComboBox* Popup(const char* outlet) const { return Find<QComboBox>(outlet); }
  // The item with `tag` in the list of the pop-up's accessible children.
  QAccessibleInterface* ItemOf(const char* outlet, int tag) const {
    QAccessibleInterface* list = AccessibleOf(Popup(outlet))->child(0);
    EXPECT_NE(list, nullptr) << outlet;
    return list != nullptr ? list->child(Popup(outlet)->findData(tag)) : nullptr;
  }
  QModelIndex ListIndexOf(const char* outlet, int tag) const {
    QComboBox* popup = Popup(outlet);
    return popup->view()->model()->index(popup->findData(tag), 0);
  }
  bool ListOpen(const char* outlet) const { return Popup(outlet)->view()->isVisible(); }
  void ChooseByItemAction(const char* outlet, int tag) {
    Act(ItemOf(outlet, tag), QAccessibleActionInterface::toggleAction());
  }
  // The tags of the items that the pop-up's list reports as selected.
  std::vector<int> ReportedSelection(const char* outlet) const {
    QAccessibleInterface* list = AccessibleOf(Popup(outlet))->child(0);
    EXPECT_NE(list, nullptr);
    std::vector<int> tags;
    if (list == nullptr || list->tableInterface() == nullptr) {
      return tags;
    }
    for (QAccessibleInterface* cell : list->tableInterface()->selectedCells()) {
      tags.push_back(Popup(outlet)->itemData(cell->tableCellInterface()->rowIndex()).toInt());
    }
    return tags;
  }

  void Choose(Way way, const RowCase& row) {
    switch (way) {
    case Way::kToggleCell:
      Act(CellOf(row.outlet, row.tag), QAccessibleActionInterface::toggleAction());
      return;
    case Way::kItemOfClosedList:
      Act(ItemOf(row.outlet, row.tag), QAccessibleActionInterface::toggleAction());
      return;
    case Way::kItemOfOpenList:
      Act(AccessibleOf(Popup(row.outlet)), QAccessibleActionInterface::pressAction());
      ASSERT_TRUE(ListOpen(row.outlet));
      Act(ItemOf(row.outlet, row.tag), QAccessibleActionInterface::toggleAction());
      return;
    case Way::kClickInOpenList:
      ClickInList(row);
      return;
    case Way::kEnterInList:
      Popup(row.outlet)->showPopup();
      Popup(row.outlet)->view()->setCurrentIndex(ListIndexOf(row.outlet, row.tag));
      QTest::keyClick(Popup(row.outlet)->view(), Qt::Key_Return);
      return;
    }
  }

  // The pointer passes over the item, which the list highlights, and clicks.
  void ClickInList(const RowCase& row) {
    Popup(row.outlet)->showPopup();
    QAbstractItemView* list = Popup(row.outlet)->view();
    list->scrollTo(ListIndexOf(row.outlet, row.tag));
    const QPoint item = list->visualRect(ListIndexOf(row.outlet, row.tag))
                            .intersected(list->viewport()->rect())
                            .center();
    QTest::mouseMove(list->viewport(), item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item);
  }
};

TEST_F(AccessibilityTest, EveryControlHasANameOfItsOwnInItsPane) {
  ConnectKemb(kRunModeDevelopment);
  const QWidget& window = *controller->mainWindow();
  const QTabWidget& tabs = *Find<QTabWidget>("m_tabView");
  std::map<std::pair<const QWidget*, QString>, QString> named;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    if (!IsControl(*widget, window)) {
      continue;
    }
    const QString name = NameOf(widget);
    const QString object = widget->objectName();
    EXPECT_FALSE(Heard(name).isEmpty()) << object.toStdString();
    const auto [first, fresh] =
        named.emplace(std::pair(PaneOf(*widget, tabs), Heard(name)), object);
    EXPECT_TRUE(fresh) << "\"" << name.toStdString() << "\" names " << object.toStdString()
                       << " and " << first->second.toStdString();
  }
  EXPECT_GT(named.size(), 100u) << "the walk met the window's controls";
}

TEST_F(AccessibilityTest, AChoiceIsNamedByItsRowAndWhatItChooses) {
  ConnectKemb();
  for (QButtonGroup* matrix : controller->mainWindow()->findChildren<QButtonGroup*>()) {
    for (QAbstractButton* cell : matrix->buttons()) {
      const QString row = RowTitleOf(*cell);
      const QString name = NameOf(cell);
      EXPECT_TRUE(name.startsWith(row + ' ') && name.size() > row.size() + 1)
          << cell->objectName().toStdString() << ": " << name.toStdString();
    }
  }
  // A pop-up is named by its row and its current choice, and its name follows
  // the choice.
  for (const RowCase& row : kKEMBRows) {
    if (!IsPopupRow(row)) {
      continue;
    }
    const QString title = RowTitleOf(*Popup(row.outlet));
    EXPECT_EQ(NameOf(Popup(row.outlet)), title + " 0");
    EXPECT_EQ(AccessibleOf(Popup(row.outlet))->text(QAccessible::Value), "0");
    ChooseAsUser(row.outlet, row.tag);
    EXPECT_EQ(NameOf(Popup(row.outlet)), title + ' ' + QString::number(row.tag));
  }
}

class ChoiceByAction : public AccessibilityTest, public testing::WithParamInterface<ActionCase> {};

TEST_P(ChoiceByAction, WritesTheBlockOnceAsAClickDoes) {
  const ActionCase& c = GetParam();
  if (c.kemb) {
    ConnectKemb();
  } else {
    ConnectQivo();
  }
  CheckOneWrite(*c.row, [&] { Choose(c.way, *c.row); });
  if (IsPopupRow(*c.row)) {
    EXPECT_FALSE(ListOpen(c.row->outlet)) << "the list closes on a choice";
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, ChoiceByAction, testing::ValuesIn(ActionCases()),
                         [](const auto& info) {
                           return std::string(info.param.row->outlet).substr(2) +
                                  WayName(info.param.way);
                         });

TEST_F(AccessibilityTest, ChoosingTheShownChoiceAgainLeavesTheScreenOnTheConverter) {
  ConnectKemb();
  const char* const matrix = "m_KEMBVideoOutFormatMatrix";
  const char* const popup = "m_KEMBVideoOutStandardPopup";
  const std::function<void()> again[] = {
      [&] { Act(CellOf(matrix, 0), QAccessibleActionInterface::toggleAction()); },
      [&] { Act(ItemOf(popup, 0), QAccessibleActionInterface::toggleAction()); },
      [&] {
        Act(AccessibleOf(Popup(popup)), QAccessibleActionInterface::pressAction());
        Act(ItemOf(popup, 0), QAccessibleActionInterface::toggleAction());
        Popup(popup)->hidePopup();
      },
  };
  for (const std::function<void()>& choose : again) {
    converter->Converter().With([](sim::Converter& device) { device.ClearFrames(); });
    choose();
    EXPECT_LE(FramesOf(*converter, kConfigWrite), 1);
    EXPECT_EQ(ConfigBytes(*converter), kZeroBytes);
    EXPECT_EQ(ShownTag(matrix), 0);
    EXPECT_EQ(ShownTag(popup), 0);
  }
}

TEST_F(AccessibilityTest, ADisabledPaneTakesNoActionOfAScreenReader) {
  // Out of date in user mode: the pane is shown disabled.
  converter->Converter().With([](sim::Converter& device) {
    GiveCurrentKemb(device);
    fixtures::GiveKembFpgaVersion(device.state, {4, 6});
    GiveZeroBlock(device);
  });
  StartAndConnect(kRunModeUser);
  const char* const popup = "m_KEMBVideoOutFrameRatePopup";
  ASSERT_FALSE(Popup(popup)->isEnabled());
  Act(CellOf("m_KEMBVideoOutScalingMatrix", 2), QAccessibleActionInterface::toggleAction());
  Act(ItemOf(popup, 4), QAccessibleActionInterface::toggleAction());
  Act(AccessibleOf(Popup(popup)), QAccessibleActionInterface::pressAction());
  EXPECT_FALSE(ListOpen(popup));
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 0);
  EXPECT_EQ(ShownTag("m_KEMBVideoOutScalingMatrix"), 0);
  EXPECT_EQ(ShownTag(popup), 0);
}

TEST_F(AccessibilityTest, ARefreshThatMovesTheChoicesWritesNothing) {
  ConnectKemb();
  // The choices move while a screen reader has a list open.
  Act(AccessibleOf(Popup("m_KEMBVideoOutStandardPopup")),
      QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(ListOpen("m_KEMBVideoOutStandardPopup"));
  ConnectChosen();
  converter->Converter().With([](sim::Converter& device) {
    device.state.configBlocks[sim::BlockKey(0, 0)] = {0xFF, 0xFF, 0xFF, 0xFF};
  });
  ConnectChosen();
  ASSERT_EQ(Text("m_connectButton"), "Disconnect");
  controller->updateUI();
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 0);
  EXPECT_EQ(ShownTag("m_KEMBVideoOutFormatMatrix"), 3);
  EXPECT_EQ(ShownTag("m_KEMBVideoOutStandardPopup"), 15);
  EXPECT_EQ(ShownTag("m_KEMBVideoOutFrameRatePopup"), 15);
}

// What sets a pop-up from code after a listener chose one of its items: the
// pop-up then shows another choice, and the item chosen before is chosen
// again through its action.
enum class Refresh { kRevert, kDocument, kReconnection, kRefusedWrite };

const char* RefreshName(Refresh refresh) {
  switch (refresh) {
  case Refresh::kRevert:
    return "Revert";
  case Refresh::kDocument:
    return "Document";
  case Refresh::kReconnection:
    return "Reconnection";
  case Refresh::kRefusedWrite:
    return "RefusedWrite";
  }
  return "";
}

// A pop-up of the KEMB pane: its field is byte 3 moved left by `shift`.
struct PopupCase {
  const char* outlet;
  const char* documentKey;
  int shift;
};

const PopupCase kKEMBPopups[] = {
    {"m_KEMBVideoOutStandardPopup", "KEMB-VideoOutStandard", 4},
    {"m_KEMBVideoOutFrameRatePopup", "KEMB-VideoOutFrameRate", 0},
};

sim::Bytes BytesOf(const PopupCase& popup, int tag) {
  return {0, 0, 0, static_cast<uint8_t>(tag << popup.shift)};
}

struct RefreshCase {
  const PopupCase* popup;
  Refresh refresh;
};

void PrintTo(const RefreshCase& c, std::ostream* os) {
  *os << c.popup->outlet << " " << RefreshName(c.refresh);
}

std::vector<RefreshCase> RefreshCases() {
  std::vector<RefreshCase> cases;
  for (const PopupCase& popup : kKEMBPopups) {
    for (Refresh refresh :
         {Refresh::kRevert, Refresh::kDocument, Refresh::kReconnection, Refresh::kRefusedWrite}) {
      cases.push_back({&popup, refresh});
    }
  }
  return cases;
}

class PopupRefresh : public AccessibilityTest, public testing::WithParamInterface<RefreshCase> {
protected:
  static constexpr int kChosen = 5;

  // A refused write is put back as the listener makes it; every other
  // refresh comes after the choice was written.
  void BeforeChoice() {
    if (GetParam().refresh == Refresh::kRefusedWrite) {
      converter->Converter().With(
          [](sim::Converter& device) { device.SetFault(kConfigWrite, sim::Refused()); });
    }
  }
  void RefreshAfterChoice() {
    const PopupCase& popup = *GetParam().popup;
    switch (GetParam().refresh) {
    case Refresh::kRevert:
      controller->revertDocumentToSaved();
      break;
    case Refresh::kDocument:
      controller->setHardwareWithPresets(SetupPresets{{popup.documentKey, 2}});
      break;
    case Refresh::kReconnection:
      converter->Converter().With([&](sim::Converter& device) {
        device.state.configBlocks[sim::BlockKey(0, 0)] = BytesOf(popup, 3);
      });
      ConnectChosen();
      ConnectChosen();
      ASSERT_EQ(Text("m_connectButton"), "Disconnect");
      break;
    case Refresh::kRefusedWrite:
      converter->Converter().With([](sim::Converter& device) { device.ClearFaults(); });
      break;
    }
    converter->Converter().With([](sim::Converter& device) { device.ClearFrames(); });
  }

  const char* Outlet() const { return GetParam().popup->outlet; }
};

TEST_P(PopupRefresh, TheListFollowsThePopUpAndItsItemIsChosenAgain) {
  ConnectKemb();
  BeforeChoice();
  ChooseByItemAction(Outlet(), kChosen);
  ASSERT_NO_FATAL_FAILURE(RefreshAfterChoice());
  const int shown = ShownTag(Outlet());
  ASSERT_NE(shown, kChosen) << "the refresh shows another choice";
  EXPECT_EQ(ReportedSelection(Outlet()), std::vector<int>{shown});
  ChooseByItemAction(Outlet(), kChosen);
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 1);
  EXPECT_EQ(ConfigBytes(*converter), BytesOf(*GetParam().popup, kChosen));
  EXPECT_EQ(ShownTag(Outlet()), kChosen);
}

INSTANTIATE_TEST_SUITE_P(Refreshes, PopupRefresh, testing::ValuesIn(RefreshCases()),
                         [](const auto& info) {
                           return std::string(info.param.popup->outlet).substr(2) +
                                  RefreshName(info.param.refresh);
                         });

// How a listener's open list closes after the keys moved to an item: without
// a choice, by Escape or by a click outside the list, or by Enter on the next
// item.
enum class Close { kEscape, kClickOutside, kEnterOnNext };

const char* CloseName(Close close) {
  switch (close) {
  case Close::kEscape:
    return "Escape";
  case Close::kClickOutside:
    return "ClickOutside";
  case Close::kEnterOnNext:
    return "EnterOnNext";
  }
  return "";
}

struct CloseCase {
  const PopupCase* popup;
  Close close;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.popup->outlet << " " << CloseName(c.close);
}

std::vector<CloseCase> CloseCases() {
  std::vector<CloseCase> cases;
  for (const PopupCase& popup : kKEMBPopups) {
    for (Close close : {Close::kEscape, Close::kClickOutside, Close::kEnterOnNext}) {
      cases.push_back({&popup, close});
    }
  }
  return cases;
}

class PopupClose : public AccessibilityTest, public testing::WithParamInterface<CloseCase> {
protected:
  // The item the keys move to from the shown item 0.
  static constexpr int kPassed = 3;

  QAbstractItemView* List() const { return Popup(Outlet())->view(); }
  void Arrow(int steps) {
    for (int step = 0; step < steps; ++step) {
      QTest::keyClick(List(), Qt::Key_Down);
    }
  }

  void CloseList() {
    switch (GetParam().close) {
    case Close::kEscape:
      QTest::keyClick(List(), Qt::Key_Escape);
      return;
    case Close::kClickOutside:
      ClickOutsideList();
      return;
    case Close::kEnterOnNext:
      Arrow(1);
      QTest::keyClick(List(), Qt::Key_Return);
      return;
    }
  }
  int ChosenOnClose() const { return GetParam().close == Close::kEnterOnNext ? kPassed + 1 : 0; }

  // A click on the window's foot, sent through the window system as the
  // pointer's are: while the list is open, Qt hands it every click.
  void ClickOutsideList() {
    QWidget* window = controller->mainWindow();
    const QPoint foot = window->rect().bottomLeft() + QPoint(4, -4);
    ASSERT_FALSE(List()->window()->frameGeometry().contains(window->mapToGlobal(foot)));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, foot);
  }

  const char* Outlet() const { return GetParam().popup->outlet; }
};

TEST_P(PopupClose, TheListSelectsTheShownItemAndThePassedItemIsChosenByItsAction) {
  ConnectKemb();
  Act(AccessibleOf(Popup(Outlet())), QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(ListOpen(Outlet()));
  Arrow(kPassed);
  ASSERT_EQ(ReportedSelection(Outlet()), std::vector<int>{kPassed});
  ASSERT_NO_FATAL_FAILURE(CloseList());
  // A screen reader asks only once the close has been handled.
  ASSERT_TRUE(WaitUntil([&] { return !ListOpen(Outlet()); }));
  QCoreApplication::processEvents();
  const PopupCase& popup = *GetParam().popup;
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), ChosenOnClose() != 0 ? 1 : 0);
  EXPECT_EQ(ConfigBytes(*converter), BytesOf(popup, ChosenOnClose()));
  EXPECT_EQ(ShownTag(Outlet()), ChosenOnClose());
  EXPECT_EQ(ReportedSelection(Outlet()), std::vector<int>{ChosenOnClose()});
  converter->Converter().With([](sim::Converter& device) { device.ClearFrames(); });
  ChooseByItemAction(Outlet(), kPassed);
  EXPECT_EQ(FramesOf(*converter, kConfigWrite), 1);
  EXPECT_EQ(ConfigBytes(*converter), BytesOf(popup, kPassed));
  EXPECT_EQ(ShownTag(Outlet()), kPassed);
}

INSTANTIATE_TEST_SUITE_P(Closes, PopupClose, testing::ValuesIn(CloseCases()), [](const auto& info) {
  return std::string(info.param.popup->outlet).substr(2) + CloseName(info.param.close);
});

} // namespace
} // namespace windowtest
