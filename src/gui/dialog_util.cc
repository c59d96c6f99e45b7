/*
 * Helpers for caption labels, red labels and deciding when a focus-out counts as leaving a
 * control.
 */
#include "gui/dialog_util.h"

#include <QFocusEvent>
#include <QLabel>
#include <QPalette>

namespace vpdir::gui {

QLabel* CaptionLabel(const char* utf8, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(utf8), parent);
  label->setBuddy(buddy);
  return label;
}

void MakeRed(QLabel* label) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, Qt::red);
  label->setPalette(p);
}

bool IsControlExit(QEvent* event) {
  if (event->type() != QEvent::FocusOut) return false;
  // The cast holds because every FocusOut event is a QFocusEvent. Window deactivation and opening
  // a popup are the two reasons excluded.
  const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
  return reason != Qt::ActiveWindowFocusReason &&
         reason != Qt::PopupFocusReason;
}

}  // namespace vpdir::gui
