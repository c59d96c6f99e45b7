// Mirroring of the presentation models' control state into Qt widgets.
// Each function changes only what differs, so a mirror after every handler
// neither flickers nor moves a cursor the person is typing with. None of
// them emits the user-only signals the views listen to (clicked,
// activated, textEdited).
#ifndef VPDIR_GUI_CONTROL_SYNC_H_
#define VPDIR_GUI_CONTROL_SYNC_H_

#include <string>
#include <vector>

#include "app/form_controls.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace vpdir::gui {

void SyncState(QWidget* w, const app::ControlState& state);
void SyncLabel(QLabel* w, const app::LabelControl& label);
void SyncButton(QPushButton* w, const app::ButtonControl& button);
void SyncCheckBox(QCheckBox* w, const app::CheckBoxControl& check);
// A masked edit compares its display text (with the mask's blanks).
void SyncEdit(QLineEdit* w, const app::EditControl& edit);
// `shown` keeps the items the widget holds (Windows-1251), so the items are
// put in again only when the model's list changed.
void SyncComboBox(QComboBox* w, const app::ComboBoxControl& combo,
                  std::vector<std::string>* shown);

// The text a line edit holds as the model reads it: the display text of a
// masked edit ("  .  .    " when empty), the text of any other.
std::string EditText(const QLineEdit* w);

}  // namespace vpdir::gui

#endif  // VPDIR_GUI_CONTROL_SYNC_H_
