#include "ChoiceControl.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QSignalBlocker>

#include "ControllerRules.h"

namespace {

// A cell's own label is only its choice; its row is the box around the
// matrix. Cells whose labels do not say what they choose are named in the
// window itself.
void NameForListeners(QAbstractButton& cell) {
  const auto* row = qobject_cast<const QGroupBox*>(cell.parentWidget());
  if (row == nullptr || !cell.accessibleName().isEmpty()) {
    return;
  }
  cell.setAccessibleName(row->title() + ' ' + cell.text());
}

// A screen reader's action on an item of the pop-up's list selects that item
// and leaves the list's current item alone, while a pointer or a key moving
// over the list makes the item current as it selects it, and so does a
// choice from code. So an item selected without being current is the
// listener's choice. The item the open list highlights is selected already,
// and Qt leaves its action without effect; Enter chooses it. The action also
// reaches a disabled pop-up's list, whose choice is not the user's to make.
void OnItemAction(QComboBox& popup, QObject& context, const std::function<void()>& chosen) {
  QItemSelectionModel* list = popup.view()->selectionModel();
  QObject::connect(list, &QItemSelectionModel::selectionChanged, &context,
                   [&popup, list, chosen](const QItemSelection& selected) {
                     if (selected.isEmpty() || !popup.isEnabled()) {
                       return;
                     }
                     const QModelIndex item = selected.indexes().constFirst();
                     if (item == list->currentIndex()) {
                       return;
                     }
                     // As a click in the list: the item becomes the choice
                     // and the list closes.
                     list->setCurrentIndex(item, QItemSelectionModel::NoUpdate);
                     popup.setCurrentIndex(item.row());
                     popup.hidePopup();
                     chosen();
                   });
}

// Qt's pop-up leaves its list's selection where the list last had it, but a
// screen reader hears the selected item as the choice, and its action on a
// selected item does nothing: a choice from code that left an earlier item
// selected would be misreported and could not be made again. The item is made
// current before it is selected, so as not to be taken for a listener's.
void SelectInList(QComboBox& popup) {
  QItemSelectionModel* list = popup.view()->selectionModel();
  const QModelIndex shown = popup.model()->index(popup.currentIndex(), popup.modelColumn());
  list->setCurrentIndex(shown, QItemSelectionModel::NoUpdate);
  list->select(shown, QItemSelectionModel::ClearAndSelect);
}

// The keys and the pointer in an open list select the item they pass over,
// and a list that closes without a choice (Escape, a click outside) would keep
// that item selected under another shown choice. Qt hides the list before it
// takes the list's current item as the choice of an Enter or a click, so the
// shown item is selected again only after the hide has been handled.
class ListCloseWatch : public QObject {
public:
  explicit ListCloseWatch(QComboBox& popup) : QObject(&popup), _popup(popup) {
    popup.view()->installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide) {
      QMetaObject::invokeMethod(
          this, [this] { SelectInList(_popup); }, Qt::QueuedConnection);
    }
    return false;
  }

private:
  QComboBox& _popup;
};

} // namespace

ChoiceControl ChoiceControl::Find(QObject& window, const QString& outlet) {
  ChoiceControl control;
  control._matrix = window.findChild<QButtonGroup*>(outlet);
  control._popup = window.findChild<QComboBox*>(outlet);
  if (control._matrix != nullptr) {
    for (QAbstractButton* cell : control._matrix->buttons()) {
      control._matrix->setId(cell, cell->property(kTagProperty).toInt());
      NameForListeners(*cell);
    }
  }
  if (control._popup != nullptr) {
    for (int index = 0; index < control._popup->count(); ++index) {
      control._popup->setItemData(index, index);
    }
    new ListCloseWatch(*control._popup);
  }
  control._chosenByCode = control.ChosenTag();
  return control;
}

QObject* ChoiceControl::Outlet() const {
  return _matrix != nullptr ? static_cast<QObject*>(_matrix) : _popup;
}

int ChoiceControl::ChosenTag() const {
  if (_matrix != nullptr) {
    return _matrix->checkedId();
  }
  return _popup != nullptr && _popup->currentIndex() >= 0 ? _popup->currentData().toInt() : -1;
}

bool ChoiceControl::HasChoice(int tag) const {
  if (_matrix != nullptr) {
    return _matrix->button(tag) != nullptr;
  }
  return _popup != nullptr && _popup->findData(tag) >= 0;
}

void ChoiceControl::UndoUserChoice() {
  Choose(_chosenByCode);
}

void ChoiceControl::Choose(int tag) {
  _chosenByCode = tag;
  if (_matrix != nullptr) {
    const QSignalBlocker quiet(_matrix);
    if (QAbstractButton* cell = _matrix->button(tag)) {
      cell->setChecked(true);
      return;
    }
    // An exclusive group keeps one cell checked; none fits this tag.
    _matrix->setExclusive(false);
    for (QAbstractButton* cell : _matrix->buttons()) {
      cell->setChecked(false);
    }
    _matrix->setExclusive(true);
  }
  if (_popup != nullptr) {
    const QSignalBlocker quiet(_popup);
    _popup->setCurrentIndex(_popup->findData(tag));
    SelectInList(*_popup);
  }
}

void ChoiceControl::SetEnabled(bool enabled) {
  if (_matrix != nullptr) {
    for (QAbstractButton* cell : _matrix->buttons()) {
      cell->setEnabled(enabled);
    }
  }
  if (_popup != nullptr) {
    _popup->setEnabled(enabled);
  }
}

void ChoiceControl::OnUserChoice(QObject& context, const std::function<void()>& chosen) const {
  if (_matrix != nullptr) {
    // A click and a key check the cell they choose, and so does a screen
    // reader's Toggle, which clicks nothing; a cell already checked stays so.
    QObject::connect(_matrix, &QButtonGroup::idToggled, &context, [chosen](int, bool checked) {
      if (checked) {
        chosen();
      }
    });
  }
  if (_popup != nullptr) {
    QObject::connect(_popup, &QComboBox::activated, &context, [chosen](int) { chosen(); });
    OnItemAction(*_popup, context, chosen);
  }
}
