// ConfDialog: the settings window TfmConf as a modal Qt dialog. Edirsp is
// read-only and changes only through Bosn (the file dialog); leaving it
// runs EdirspExit, and leaving CBbvu refills the departments.
#ifndef VPDIR_GUI_CONF_DIALOG_H_
#define VPDIR_GUI_CONF_DIALOG_H_

#include <string>
#include <vector>

#include "app/tfm_conf.h"
#include "gui/view.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vpdir::gui {

class QtUi;

class ConfDialog : public ModalDialog {
  Q_OBJECT

 public:
  // REQUIRES: `model` and `ui` outlive the dialog.
  ConfDialog(app::TfmConf& model, QtUi& ui, QWidget* parent = nullptr);

  void Activate() override;
  void SyncFromModel() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  app::TfmConf& model_;  // not owned

  QLineEdit *Edirsp_, *Esotr_;
  QPushButton *Bosn_, *Breind_, *Bzap_, *Bexit_, *Btest_;
  QComboBox *CBbvu_, *CBovr_;
  QLabel *Lreind_, *Ltest_;
  std::vector<std::string> bvu_shown_, ovr_shown_;
};

}  // namespace vpdir::gui

#endif  // VPDIR_GUI_CONF_DIALOG_H_
