/*
 * Gives a button group and a combo box one interface based on integer tags. `Find` looks up both
 * kinds under one name and must run first, because it assigns the tags by which the other methods
 * read and select. Each method then acts on whichever widget was found, and does nothing or
 * answers -1 when neither was.
 */
#include "ChoiceControl.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QSignalBlocker>

#include "ControllerRules.h"

ChoiceControl ChoiceControl::Find(QObject& window, const QString& outlet) {
  ChoiceControl control;
  control._matrix = window.findChild<QButtonGroup*>(outlet);
  control._popup = window.findChild<QComboBox*>(outlet);
  if (control._matrix != nullptr) {
    for (QAbstractButton* cell : control._matrix->buttons()) {
      // The group's ids become the tags, so `checkedId` and `button` work with tags directly.
      control._matrix->setId(cell, cell->property(kTagProperty).toInt());
    }
  }
  if (control._popup != nullptr) {
    for (int index = 0; index < control._popup->count(); ++index) {
      control._popup->setItemData(index, index);
    }
  }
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

void ChoiceControl::Choose(int tag) {
  if (_matrix != nullptr) {
    const QSignalBlocker quiet(_matrix);
    if (QAbstractButton* cell = _matrix->button(tag)) {
      cell->setChecked(true);
      return;
    }
    // An exclusive group keeps one cell checked; none fits this tag.
    _matrix->setExclusive(false);
    // Unchecking works only while the group is not exclusive.
    for (QAbstractButton* cell : _matrix->buttons()) {
      cell->setChecked(false);
    }
    _matrix->setExclusive(true);
  }
  if (_popup != nullptr) {
    const QSignalBlocker quiet(_popup);
    // `findData` answers -1 for an unknown tag, and index -1 clears the selection.
    _popup->setCurrentIndex(_popup->findData(tag));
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
    // `context` bounds the connection: once it is destroyed, `chosen` is not called again.
    QObject::connect(_matrix, &QButtonGroup::idClicked, &context, [chosen](int) { chosen(); });
  }
  if (_popup != nullptr) {
    QObject::connect(_popup, &QComboBox::activated, &context, [chosen](int) { chosen(); });
  }
}
