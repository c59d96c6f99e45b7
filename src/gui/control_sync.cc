/*
 * Each function compares one widget with its model control and writes only the properties that
 * differ. Edits and combo boxes block the widget's signals while writing. Each function ends with
 * SyncState, which applies enabled and visible.
 */
#include "gui/control_sync.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "gui/qt_text.h"

namespace vpdir::gui {

void SyncState(QWidget* w, const app::ControlState& state) {
  // isHidden is the widget's own hide flag, unlike isVisible, which also needs the window to be
  // shown. So isHidden equal to state.visible means the two disagree.
  if (w->isEnabled() != state.enabled) w->setEnabled(state.enabled);
  // A hidden control stays hidden; a visible one shows with its window.
  if (w->isHidden() == state.visible) w->setVisible(state.visible);
}

void SyncLabel(QLabel* w, const app::LabelControl& label) {
  const QString text = ToQt(label.caption);
  if (w->text() != text) w->setText(text);
  SyncState(w, label);
}

void SyncButton(QPushButton* w, const app::ButtonControl& button) {
  const QString text = ToQt(button.caption);
  if (w->text() != text) w->setText(text);
  SyncState(w, button);
}

void SyncCheckBox(QCheckBox* w, const app::CheckBoxControl& check) {
  const QString text = ToQt(check.caption);
  if (w->text() != text) w->setText(text);
  if (w->isChecked() != check.checked) w->setChecked(check.checked);
  SyncState(w, check);
}

std::string EditText(const QLineEdit* w) {
  // A masked edit's text() drops the mask's blanks, so its display text is what the model holds
  // and compares with.
  return FromQt(w->inputMask().isEmpty() ? w->text() : w->displayText());
}

void SyncEdit(QLineEdit* w, const app::EditControl& edit) {
  if (EditText(w) != edit.text) {
    const QSignalBlocker block(w);
    w->setText(ToQt(edit.text));
  }
  // A mask fixes the length itself, and a max_length of 0 leaves the widget's own limit.
  if (edit.max_length > 0 && w->inputMask().isEmpty() &&
      w->maxLength() != edit.max_length) {
    w->setMaxLength(edit.max_length);
  }
  if (w->isReadOnly() != edit.read_only) w->setReadOnly(edit.read_only);
  SyncState(w, edit);
}

void SyncComboBox(QComboBox* w, const app::ComboBoxControl& combo,
                  std::vector<std::string>* shown) {
  // Blocked for the whole function, because clear, addItems and setCurrentIndex emit index and
  // text signals.
  const QSignalBlocker block(w);
  if (*shown != combo.items) {
    QStringList items;
    items.reserve(combo.count());
    for (const std::string& item : combo.items) items << ToQt(item);
    w->clear();
    w->addItems(items);
    *shown = combo.items;
  }
  // An item_index of -1 leaves the box with no current item.
  if (w->currentIndex() != combo.item_index)
    w->setCurrentIndex(combo.item_index);
  if (w->isEditable()) {
    const QString text = ToQt(combo.text);
    if (w->currentText() != text) w->setEditText(text);
  }
  SyncState(w, combo);
}

}  // namespace vpdir::gui
