/*
 * Runs the handlers of models for the Qt windows: an exception escaping a handler goes to the
 * error box, and a modal dialog mirrors its model after each handler and ends once the model
 * closed.
 */
#include "gui/view.h"

#include <exception>

#include "core/user_routines.h"

namespace vpdir::gui {

void ShowEscapedError(const char* what) {
  try {
    core::ShowErrorMsg(what);
  } catch (const std::exception&) {
    // No Ui to show it on: the program goes on all the same.
  }
}

void RunGuarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowEscapedError(e.what());
  }
}

ModalDialog::ModalDialog(core::ModalWindow& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setModal(true);
}

void ModalDialog::reject() {
  // A model already closed keeps the result it closed with.
  if (!model_.closed()) model_.Close(core::ModalResult::kCancel);
  QDialog::reject();
}

void ModalDialog::Run(const std::function<void()>& handler) {
  RunGuarded(handler);
  SyncFromModel();
  if (model_.closed()) {
    if (model_.modal_result() == core::ModalResult::kOk) {
      QDialog::accept();
    } else {
      QDialog::reject();
    }
  }
}

}  // namespace vpdir::gui
