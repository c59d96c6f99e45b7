#include "core/ui.h"

namespace vpdir::core {
namespace {

Ui* current_ui = nullptr;
// The current Ui as the progress sink (the relay reads current_ui at each
// call).
ProgressSink* current_sink = nullptr;

}  // namespace

Ui& CurrentUi() {
  if (current_ui == nullptr) {
    throw NoUiError("No user interface is installed (SetCurrentUi)");
  }
  return *current_ui;
}

ProgressSink& UiProgress() {
  static ProgressRelay relay(&current_sink);
  return relay;
}

Ui* SetCurrentUi(Ui* ui) {
  Ui* previous = current_ui;
  current_ui = ui;
  current_sink = ui;
  return previous;
}

}  // namespace vpdir::core
