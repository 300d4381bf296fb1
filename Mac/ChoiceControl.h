#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QButtonGroup;
class QComboBox;

// One choice control of a setup pane: a radio matrix (a button group whose
// ids are the cells' tags) or a pop-up (whose items carry their tags as data).
// Choosing from code never reports a choice, so a refresh never writes.
class ChoiceControl {
public:
  // The control named `outlet` in `window`; a matrix gets its cells' tags
  // from their "tag" property, a pop-up its items' tags from their position.
  // A cell that the window does not name is named for a listener by its row
  // and its own choice ("Video in format 2"). A pop-up's list that closes
  // without a choice selects the shown item again.
  static ChoiceControl Find(QObject& window, const QString& outlet);

  QObject* Outlet() const;
  // The tag of the chosen cell or item; -1 when none is chosen.
  int ChosenTag() const;
  // Some cell or item carries `tag`.
  bool HasChoice(int tag) const;
  // Chooses the cell or item with `tag`, or none when no choice has it; a
  // pop-up's list selects that item too, as a screen reader reads the list.
  void Choose(int tag);
  // Shows again what was last chosen from code: a user's choice that was
  // not taken does not stay on screen.
  void UndoUserChoice();
  void SetEnabled(bool enabled);
  // Calls `chosen` once for each choice the user makes, by mouse, by key or
  // through a screen reader's action on a cell or an item, and only then.
  void OnUserChoice(QObject& context, const std::function<void()>& chosen) const;

private:
  QButtonGroup* _matrix = nullptr;
  QComboBox* _popup = nullptr;
  int _chosenByCode = -1;
};
