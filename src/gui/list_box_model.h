// ListBoxModel: the items of a presentation model's list box (LB) as a Qt
// list model. It reads the items where the model keeps them and converts a
// row only when a view asks for it, so a list of a million lines costs
// nothing until it is painted, and a view with uniform row heights lays it
// out at once.
#ifndef VPDIR_GUI_LIST_BOX_MODEL_H_
#define VPDIR_GUI_LIST_BOX_MODEL_H_

#include <QAbstractListModel>

#include "app/form_controls.h"

namespace vpdir::gui {

class ListBoxModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // REQUIRES: `control` outlives the model.
  explicit ListBoxModel(const app::ListBoxControl& control,
                        QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index,
                int role = Qt::DisplayRole) const override;

  // Takes over the control's items after they changed (a reset).
  void Reload();

 private:
  const app::ListBoxControl& control_;  // not owned
  // The row count the views were last told about. Invariant: the views see
  // exactly this many rows; a row the control no longer has reads empty
  // until the next Reload.
  int rows_ = 0;
};

}  // namespace vpdir::gui

#endif  // VPDIR_GUI_LIST_BOX_MODEL_H_
