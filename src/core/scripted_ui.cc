/*
 * A test double for Ui. Each call is first appended to calls_. Questions, file dialogs and modal
 * windows then draw the head of answers_ through Take, which records the failure text in failures_
 * and throws UnscriptedUiCall when the head is missing or of another kind. Scripting methods only
 * push answers. A cancelled file dialog is a file answer with no name. For a modal window the
 * scripted name must also match, and the script drives the window before its result is read.
 */
#include "core/scripted_ui.h"

#include <utility>

#include "text/codepage.h"

namespace vpdir::core {
namespace {

const char* KindName(int kind) {
  static const char* const kNames[] = {"a Yes/No answer", "a file choice",
                                       "a modal window"};
  // Indexed by the AnswerKind value, so the names follow the order kQuestion, kFile, kModal.
  return kNames[kind];
}

}  // namespace

void ScriptedUi::AnswerQuestion(bool yes) {
  Answer answer;
  answer.kind = AnswerKind::kQuestion;
  answer.yes = yes;
  answers_.push_back(std::move(answer));
}

void ScriptedUi::AnswerFile(std::string full_name) {
  Answer answer;
  answer.kind = AnswerKind::kFile;
  answer.file = std::move(full_name);
  answers_.push_back(std::move(answer));
}

void ScriptedUi::CancelFile() {
  Answer answer;
  answer.kind = AnswerKind::kFile;
  // The file stays empty, so ChooseFile returns nothing, as for a user who cancelled.
  answers_.push_back(std::move(answer));
}

void ScriptedUi::AnswerModal(std::string window_name, ModalScript script) {
  Answer answer;
  answer.kind = AnswerKind::kModal;
  answer.window_name = std::move(window_name);
  answer.script = std::move(script);
  answers_.push_back(std::move(answer));
}

ScriptedUi::Answer ScriptedUi::Take(AnswerKind kind, const std::string& what) {
  std::string failure;
  if (answers_.empty()) {
    failure = "unscripted " + what + ": no answer left";
  } else if (answers_.front().kind != kind) {
    failure = "unscripted " + what + ": the next scripted answer is " +
              KindName(static_cast<int>(answers_.front().kind));
  } else {
    // Only a matching head answer is consumed; on a wrong kind or an empty queue the queue is left
    // as it was.
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }
  // Kept before throwing, so the failure stays visible even if the exception is caught inside the
  // code under test.
  failures_.push_back(failure);
  throw UnscriptedUiCall(failure);
}

void ScriptedUi::Message(MsgKind kind, const std::string& caption,
                         const std::string& text) {
  calls_.push_back(
      {kind == MsgKind::kError ? UiCallKind::kError : UiCallKind::kMessage,
       caption, text});
}

bool ScriptedUi::Question(const std::string& caption, const std::string& text) {
  calls_.push_back({UiCallKind::kQuestion, caption, text});
  // The question text is converted from Windows-1251 because failure descriptions are UTF-8.
  return Take(AnswerKind::kQuestion,
              "question \"" + text::Cp1251ToUtf8(text) + "\"")
      .yes;
}

std::optional<std::string> ScriptedUi::ChooseFile(
    const FileDialogRequest& request) {
  // The call is recorded and the request kept before Take, so both are visible even when Take
  // throws.
  calls_.push_back({UiCallKind::kFileChoice, "", request.initial_dir});
  last_file_request_ = request;
  return Take(AnswerKind::kFile, "file dialog in \"" +
                                     text::Cp1251ToUtf8(request.initial_dir) +
                                     "\"")
      .file;
}

ModalResult ScriptedUi::ShowModal(ModalWindow& window) {
  const std::string name(window.WindowName());
  calls_.push_back({UiCallKind::kModal, "", name});
  Answer answer = Take(AnswerKind::kModal, "modal window " + name);
  // Take has already consumed the answer here, so a name mismatch leaves the queue one answer
  // shorter, unlike a kind mismatch.
  if (answer.window_name != name) {
    std::string failure = "modal window " + name + " opened where " +
                          answer.window_name + " was scripted";
    failures_.push_back(failure);
    throw UnscriptedUiCall(failure);
  }
  // Reset first, so a result left from an earlier showing does not count as closed.
  window.ResetModalResult();
  if (answer.script) answer.script(window);
  // A script that leaves the window open acts as the user's close box: the result is kCancel.
  if (!window.closed()) window.Close(ModalResult::kCancel);
  return window.modal_result();
}

void ScriptedUi::SetBusy(bool busy) {
  busy_ = busy;
  calls_.push_back({UiCallKind::kBusy, "", busy ? "1" : "0"});
}

void ScriptedUi::SetFocus(std::string_view control) {
  calls_.push_back({UiCallKind::kFocus, "", std::string(control)});
}

void ScriptedUi::Repaint() { calls_.push_back({UiCallKind::kRepaint, "", ""}); }

std::vector<std::string> ScriptedUi::Messages() const {
  std::vector<std::string> texts;
  for (const UiCall& call : calls_) {
    // Question boxes are excluded; only information and error boxes count as messages.
    if (call.kind == UiCallKind::kMessage || call.kind == UiCallKind::kError) {
      texts.push_back(call.text);
    }
  }
  return texts;
}

std::vector<UiCall> ScriptedUi::CallsOf(UiCallKind kind) const {
  std::vector<UiCall> result;
  for (const UiCall& call : calls_) {
    if (call.kind == kind) result.push_back(call);
  }
  return result;
}

}  // namespace vpdir::core
