/*
 * Serves a list box's items to Qt views by reading the control on demand. The row count stays
 * fixed from construction or the last Reload.
 */
#include "gui/list_box_model.h"

#include "gui/qt_text.h"

namespace vpdir::gui {

ListBoxModel::ListBoxModel(const app::ListBoxControl& control, QObject* parent)
    : QAbstractListModel(parent), control_(control), rows_(control.count()) {}

int ListBoxModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has rows.
  return parent.isValid() ? 0 : rows_;
}

QVariant ListBoxModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  const int row = index.row();
  // A row past the control's current count, left over until the next Reload, reads as an empty
  // string.
  if (row < 0 || row >= control_.count()) return QString();
  return ToQt(control_.items[static_cast<size_t>(row)]);
}

void ListBoxModel::Reload() {
  beginResetModel();
  rows_ = control_.count();
  endResetModel();
}

}  // namespace vpdir::gui
