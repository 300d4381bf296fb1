/*
 * Gives a combo box that is not editable its own accessible interface, which changes the name,
 * child, state and action answers and leaves the rest to QAccessibleWidget.
 * InstallAccessiblePopups registers ServePopup with Qt, which calls it with a class name and an
 * object when it needs an interface; a null answer lets other factories try. Nothing is cached
 * here: answers are read from the combo box at the time of the call.
 */
#include "AccessiblePopup.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QKeySequence>

namespace {

QString Joined(const QString& what, const QString& choice) {
  // With one part empty the other stands alone, without a stray space.
  if (what.isEmpty() || choice.isEmpty()) {
    return what + choice;
  }
  return what + ' ' + choice;
}

class AccessiblePopup : public QAccessibleWidget {
public:
  explicit AccessiblePopup(QComboBox* popup) : QAccessibleWidget(popup, QAccessible::ComboBox) {}

  // The one child is the list of choices.
  int childCount() const override { return 1; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(popup()->view()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // Without the null test, a null child would count as index 0 if the list had no interface.
    return child != nullptr && child == this->child(0) ? 0 : -1;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }

  QString text(QAccessible::Text kind) const override {
    switch (kind) {
    case QAccessible::Name:
      return Joined(QAccessibleWidget::text(kind), popup()->currentText());
    case QAccessible::Value:
      return popup()->currentText();
    case QAccessible::Accelerator:
      return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
    default:
      return QAccessibleWidget::text(kind);
    }
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = popup()->view()->isVisible();
    return state;
  }

  // Opening and closing the list; as with a button, a disabled pop-up offers
  // a listener nothing that the pointer cannot do.
  QStringList actionNames() const override {
    if (!popup()->isEnabled()) {
      return {};
    }
    return {showMenuAction(), pressAction()};
  }
  QString localizedActionDescription(const QString& action) const override {
    if (action == showMenuAction() || action == pressAction()) {
      return QComboBox::tr("Open the combo box selection popup");
    }
    return QAccessibleActionInterface::localizedActionDescription(action);
  }
  void doAction(const QString& action) override {
    // A disabled pop-up has an empty action list, so this one test turns away both unknown names
    // and actions on a disabled pop-up.
    if (!actionNames().contains(action)) {
      return;
    }
    // Both actions toggle: either one closes a list that is open.
    if (popup()->view()->isVisible()) {
      popup()->hidePopup();
    } else {
      popup()->showPopup();
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
  QComboBox* popup() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* ServePopup(const QString& className, QObject* object) {
  auto* popup = qobject_cast<QComboBox*>(object);
  // Qt asks again with each base class name, so a subclass of QComboBox is served when its turn
  // comes to "QComboBox", unless a factory has already answered for the subclass.
  if (className != QLatin1String("QComboBox") || popup == nullptr || popup->isEditable()) {
    return nullptr;
  }
  return new AccessiblePopup(popup);
}

} // namespace

void InstallAccessiblePopups() {
  QAccessible::installFactory(&ServePopup);
}
