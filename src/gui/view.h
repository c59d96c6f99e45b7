// What the Qt layer's windows share: each shows one presentation model and
// mirrors its state into the widgets; the modal ones are QDialogs that the
// Qt Ui opens by the model's window name.
#ifndef VPDIR_GUI_VIEW_H_
#define VPDIR_GUI_VIEW_H_

#include <QDialog>
#include <functional>

#include "core/ui.h"

class QWidget;

namespace vpdir::gui {

class View {
 public:
  virtual ~View() = default;
  virtual QWidget* widget() = 0;
  // Mirrors the model's controls into the widgets. Runs after every
  // handler, and before a message box or another window opens in the middle
  // of one, so the screen shows the state the person answers about.
  virtual void SyncFromModel() = 0;
};

// Runs a handler of a model; an error that escapes it is shown in the error
// box and the program goes on.
void RunGuarded(const std::function<void()>& handler);
// Shows an escaped error's message (Windows-1251) in the error box.
void ShowEscapedError(const char* what);

// A modal window over a core::ModalWindow (the record editor, the settings
// window). The Qt Ui creates it, calls Activate, and runs its event loop
// unless the model closed during activation.
class ModalDialog : public QDialog, public View {
 public:
  explicit ModalDialog(core::ModalWindow& model, QWidget* parent);

  QWidget* widget() override { return this; }
  // Runs the model's activation handler and mirrors the result.
  virtual void Activate() = 0;

  // The close box and Escape close the window without saving, as its
  // cancel button does.
  void reject() override;

 protected:
  // Runs a model handler, mirrors the model, and ends the dialog once the
  // model closed.
  void Run(const std::function<void()>& handler);

 private:
  core::ModalWindow& model_;  // not owned; outlives the dialog
};

}  // namespace vpdir::gui

#endif  // VPDIR_GUI_VIEW_H_
