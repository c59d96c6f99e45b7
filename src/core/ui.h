// The one interface through which any layer asks a person something or
// shows something modal: message boxes, the Yes/No question, the file-open
// dialog, the program's modal windows, the hourglass cursor, focus and
// repaint. The Qt layer implements it with real dialogs; tests use
// ScriptedUi. All text is Windows-1251.
//
// There is one current instance for the whole process (CurrentUi); the
// program installs its implementation before the first window opens.
#ifndef VPDIR_CORE_UI_H_
#define VPDIR_CORE_UI_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"

namespace vpdir::core {

// The two message boxes with a single OK button.
enum class MsgKind { kInformation, kError };

// How a modal window ended. kNone while it is open.
enum class ModalResult { kNone, kOk, kCancel };

// One entry of a file dialog's filter list: "Dbase" and "*.DBF;*.DBT;*.MDX".
struct FileFilter {
  std::string name;
  std::string mask;  // masks separated by ';'
};

struct FileDialogRequest {
  std::vector<FileFilter> filters;
  int filter_index = 1;     // 1-based: the entry shown first
  std::string initial_dir;  // may be empty (the current directory)
  std::string file_name;    // the initial file name
};

// A window the program shows modally (the record editor, the settings
// window). The window's own handlers end it with Close; Ui::ShowModal
// returns once they have.
class ModalWindow {
 public:
  virtual ~ModalWindow() = default;
  // The window's class name ("TfmNewVP", "TfmConf"): how an implementation
  // of Ui finds the view that shows it.
  virtual std::string_view WindowName() const = 0;

  void Close(ModalResult result = ModalResult::kCancel) {
    modal_result_ =
        result == ModalResult::kNone ? ModalResult::kCancel : result;
  }
  ModalResult modal_result() const { return modal_result_; }
  bool closed() const { return modal_result_ != ModalResult::kNone; }
  // Called by ShowModal before the window is shown.
  void ResetModalResult() { modal_result_ = ModalResult::kNone; }

 private:
  ModalResult modal_result_ = ModalResult::kNone;
};

// As a ProgressSink it shows the progress of long work; the default shows
// nothing.
class Ui : public ProgressSink {
 public:
  virtual ~Ui() = default;

  // A modal message box with a single OK button; returns when the user
  // closes it. An empty caption stands for the program's own title.
  virtual void Message(MsgKind kind, const std::string& caption,
                       const std::string& text) = 0;
  // A confirmation box with the buttons Yes and No; true for Yes.
  virtual bool Question(const std::string& caption,
                        const std::string& text) = 0;
  // The file-open dialog: the chosen file's full name, or nothing when the
  // user cancelled.
  virtual std::optional<std::string> ChooseFile(
      const FileDialogRequest& request) = 0;
  // Shows the window modally and returns how it ended. REQUIRES: the window
  // outlives the call.
  virtual ModalResult ShowModal(ModalWindow& window) = 0;
  // The hourglass cursor on (true) or back to the normal cursor (false).
  virtual void SetBusy(bool busy) = 0;
  // Gives the input focus to the named control of the active window.
  virtual void SetFocus(std::string_view control) = 0;
  // Lets the screen catch up with changed window state before a long step.
  virtual void Repaint() = 0;
};

// The process's current Ui. Throws NoUiError when none is installed.
Ui& CurrentUi();
// Installs `ui` (nullptr: none) and returns the one installed before.
// REQUIRES: `ui` outlives its time as the current instance.
Ui* SetCurrentUi(Ui* ui);

// The progress of long work (an index build, a pack, a copy), shown by the
// current Ui (its ProgressSink side); nothing when no Ui is installed. For
// the datasets' status events.
ProgressSink& UiProgress();

class NoUiError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Installs a Ui for the lifetime of the object, then restores the previous
// one. Objects nest and are destroyed in reverse order of creation.
class ScopedUi {
 public:
  explicit ScopedUi(Ui* ui) : previous_(SetCurrentUi(ui)) {}
  ~ScopedUi() { SetCurrentUi(previous_); }
  ScopedUi(const ScopedUi&) = delete;
  ScopedUi& operator=(const ScopedUi&) = delete;

 private:
  Ui* previous_;
};

// The hourglass cursor for the lifetime of the object, on the current Ui.
class BusyCursor {
 public:
  BusyCursor() { CurrentUi().SetBusy(true); }
  ~BusyCursor() { CurrentUi().SetBusy(false); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace vpdir::core

#endif  // VPDIR_CORE_UI_H_
