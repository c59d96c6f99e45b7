// NewVpDialog: the record editor TfmNewVP as a modal Qt dialog. The edits
// keep the model's text current as the person types; Einn, Eokpo, Eokonx
// and Eogrn pass every typed character through the model's key filter;
// leaving Einn, Eokpo, Eogrn or CBbvu runs its exit handler; PBdat is a
// masked date edit ("  .  .    " when empty).
#ifndef VPDIR_GUI_NEW_VP_DIALOG_H_
#define VPDIR_GUI_NEW_VP_DIALOG_H_

#include <string>
#include <vector>

#include "app/tfm_new_vp.h"
#include "gui/view.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vpdir::gui {

class QtUi;

class NewVpDialog : public ModalDialog {
  Q_OBJECT

 public:
  // REQUIRES: `model` and `ui` outlive the dialog.
  NewVpDialog(app::TfmNewVP& model, QtUi& ui, QWidget* parent = nullptr);

  void Activate() override;
  void SyncFromModel() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* NewEdit(const char* name, app::EditControl* control);
  QComboBox* NewList(const char* name, app::ComboBoxControl* control,
                     bool editable);

  app::TfmNewVP& model_;  // not owned

  QLineEdit *Einn_, *Ename_, *Eokpo_, *Eokonx_, *Eogrn_, *Euadr_, *Efadr_,
      *Esotr_, *PBdat_;
  QComboBox *CBokpf_, *CBokfs_, *CBokved_, *CBtip_, *CBbvu_, *CBovr_;
  QPushButton *Bzap_, *Botm_;
  QLabel *Linnerr_, *Lokpoerr_, *Logrnerr_;
  std::vector<std::string> okpf_shown_, okfs_shown_, okved_shown_, tip_shown_,
      bvu_shown_, ovr_shown_;
};

}  // namespace vpdir::gui

#endif  // VPDIR_GUI_NEW_VP_DIALOG_H_
