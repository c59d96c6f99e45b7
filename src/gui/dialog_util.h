// Small helpers the two dialogs share.
#ifndef VPDIR_GUI_DIALOG_UTIL_H_
#define VPDIR_GUI_DIALOG_UTIL_H_

#include <QEvent>

class QLabel;
class QWidget;

namespace vpdir::gui {

// A caption label ("ИНН:") bound to its control.
QLabel* CaptionLabel(const char* utf8, QWidget* buddy, QWidget* parent);
// A label in red (the error labels).
void MakeRed(QLabel* label);
// Whether a focus-out event means that the focus moved to another control
// of the same window, which is when a control's exit handler runs (not
// when the window loses the focus or a drop-down opens).
bool IsControlExit(QEvent* event);

}  // namespace vpdir::gui

#endif  // VPDIR_GUI_DIALOG_UTIL_H_
