// A Ui for tests: records every call and answers from a queue of scripted
// answers, in order. A question, a file dialog or a modal window that meets
// no answer of its kind at the head of the queue throws UnscriptedUiCall
// (and is recorded in failures()), so a test never waits for a person and
// never goes on with an answer nobody chose. Messages, the busy cursor,
// focus and repaint need no answers.
#ifndef VPDIR_CORE_SCRIPTED_UI_H_
#define VPDIR_CORE_SCRIPTED_UI_H_

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/ui.h"

namespace vpdir::core {

enum class UiCallKind {
  kMessage,     // information box
  kError,       // error box
  kQuestion,    // Yes/No
  kFileChoice,  // text: the request's initial directory
  kModal,       // text: the window name
  kBusy,        // text: "1" on, "0" off
  kFocus,       // text: the control name
  kRepaint,
};

struct UiCall {
  UiCallKind kind;
  std::string caption;
  std::string text;
  bool operator==(const UiCall&) const = default;
};

// What a test script does in a modal window (sets controls, runs handlers);
// the window's result is what its handlers set, kCancel when none closed
// it (the user closed the window with its close box).
using ModalScript = std::function<void(ModalWindow&)>;

class UnscriptedUiCall : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class ScriptedUi : public Ui {
 public:
  ScriptedUi() = default;
  ScriptedUi(const ScriptedUi&) = delete;
  ScriptedUi& operator=(const ScriptedUi&) = delete;

  // Answers, consumed in the order they were added.
  void AnswerQuestion(bool yes);
  // The user picks this file (Windows-1251 full name) in the next dialog.
  void AnswerFile(std::string full_name);
  void CancelFile();
  // The next modal window must be `window_name`; `script` plays the user.
  void AnswerModal(std::string window_name, ModalScript script);

  void Message(MsgKind kind, const std::string& caption,
               const std::string& text) override;
  bool Question(const std::string& caption, const std::string& text) override;
  std::optional<std::string> ChooseFile(
      const FileDialogRequest& request) override;
  ModalResult ShowModal(ModalWindow& window) override;
  void SetBusy(bool busy) override;
  void SetFocus(std::string_view control) override;
  void Repaint() override;

  const std::vector<UiCall>& calls() const { return calls_; }
  // The texts of the message boxes (information and error), in order.
  std::vector<std::string> Messages() const;
  // The calls of one kind, in order.
  std::vector<UiCall> CallsOf(UiCallKind kind) const;
  // The request of the last file dialog (empty before the first).
  const FileDialogRequest& last_file_request() const {
    return last_file_request_;
  }
  // Descriptions (UTF-8) of the calls that met no answer.
  const std::vector<std::string>& failures() const { return failures_; }
  size_t pending_answers() const { return answers_.size(); }
  bool busy() const { return busy_; }
  void ClearCalls() { calls_.clear(); }

 private:
  enum class AnswerKind { kQuestion, kFile, kModal };
  struct Answer {
    AnswerKind kind = AnswerKind::kQuestion;
    bool yes = false;
    std::optional<std::string> file;
    std::string window_name;
    ModalScript script;
  };

  // The head answer when it is of `kind`; otherwise records and throws.
  Answer Take(AnswerKind kind, const std::string& what);

  std::deque<Answer> answers_;
  std::vector<UiCall> calls_;
  std::vector<std::string> failures_;
  FileDialogRequest last_file_request_;
  bool busy_ = false;
};

}  // namespace vpdir::core

#endif  // VPDIR_CORE_SCRIPTED_UI_H_
