#include "core/ui.h"

namespace vpdir::core {
namespace {

Ui* current_ui = nullptr;

}  // namespace

Ui& CurrentUi() {
  if (current_ui == nullptr) {
    throw NoUiError("No user interface is installed (SetCurrentUi)");
  }
  return *current_ui;
}

void ReportProgress(int a, int b, int c) {
  if (current_ui != nullptr) current_ui->Progress(a, b, c);
}

Ui* SetCurrentUi(Ui* ui) {
  Ui* previous = current_ui;
  current_ui = ui;
  return previous;
}

}  // namespace vpdir::core
