/*
 * Tests the process-wide current UI slot and the ScriptedUi double. ScopedUi installs a UI for one
 * scope and puts back the one before it. ScriptedUi records every call in order and hands out
 * queued answers. Any call that its script does not match both throws UnscriptedUiCall and is kept
 * in failures(). Modal windows are matched by WindowName and run their scripted callback, and
 * BusyCursor switches busy through CurrentUi.
 */
#include "core/ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scripted_ui.h"

namespace vpdir::core {
namespace {

// A minimal modal window whose name matches the scripts below; activations lets a test see that a
// script's callback actually ran on this window.
class FakeWindow : public ModalWindow {
 public:
  std::string_view WindowName() const override { return "TfmNewVP"; }
  int activations = 0;
};

TEST(UiTest, CurrentUiIsScopedAndNests) {
  // Clears any UI left installed, so the first CurrentUi call has nothing to return and must
  // throw.
  SetCurrentUi(nullptr);
  EXPECT_THROW(CurrentUi(), NoUiError);
  ScriptedUi outer, inner;
  {
    ScopedUi a(&outer);
    EXPECT_EQ(&CurrentUi(), &outer);
    {
      ScopedUi b(&inner);
      EXPECT_EQ(&CurrentUi(), &inner);
    }
    EXPECT_EQ(&CurrentUi(), &outer);
  }
  EXPECT_THROW(CurrentUi(), NoUiError);
}

TEST(UiTest, RecordsCallsAndAnswersInOrder) {
  ScriptedUi ui;
  // Questions and file dialogs share one answer queue: each Question or ChooseFile takes the next
  // answer, which must be of its own kind.
  ui.AnswerQuestion(true);
  ui.AnswerFile("/data/INN.DBF");
  ui.AnswerQuestion(false);
  ui.CancelFile();

  ui.Message(MsgKind::kInformation, "", "one");
  EXPECT_TRUE(ui.Question("q", "first?"));
  FileDialogRequest request;
  request.initial_dir = "/data/";
  EXPECT_EQ(ui.ChooseFile(request), "/data/INN.DBF");
  ui.Message(MsgKind::kError, "E", "two");
  EXPECT_FALSE(ui.Question("", "second?"));
  EXPECT_EQ(ui.ChooseFile(request), std::nullopt);
  ui.SetFocus("LB");
  ui.Repaint();

  // A file dialog is recorded with its initial_dir as the text, and a kError message is recorded
  // as kError rather than kMessage.
  const std::vector<UiCall> expected = {
      {UiCallKind::kMessage, "", "one"},
      {UiCallKind::kQuestion, "q", "first?"},
      {UiCallKind::kFileChoice, "", "/data/"},
      {UiCallKind::kError, "E", "two"},
      {UiCallKind::kQuestion, "", "second?"},
      {UiCallKind::kFileChoice, "", "/data/"},
      {UiCallKind::kFocus, "", "LB"},
      {UiCallKind::kRepaint, "", ""},
  };
  EXPECT_EQ(ui.calls(), expected);
  EXPECT_EQ(ui.Messages(), (std::vector<std::string>{"one", "two"}));
  // Zero pending answers shows that every scripted answer was taken.
  EXPECT_EQ(ui.pending_answers(), 0u);
  EXPECT_TRUE(ui.failures().empty());
}

TEST(UiTest, UnscriptedCallsFailClearly) {
  struct Case {
    const char* name;
    void (*script)(ScriptedUi&);
    void (*call)(ScriptedUi&);
    const char* failure;
  } cases[] = {
      {"question with nothing scripted", [](ScriptedUi&) {},
       [](ScriptedUi& ui) { ui.Question("", "Delete?"); },
       "unscripted question \"Delete?\": no answer left"},
      {"question where a file was scripted",
       [](ScriptedUi& ui) { ui.AnswerFile("/x"); },
       [](ScriptedUi& ui) { ui.Question("", "Pack?"); },
       "unscripted question \"Pack?\": the next scripted answer is a file "
       "choice"},
      {"file dialog where a question was scripted",
       [](ScriptedUi& ui) { ui.AnswerQuestion(true); },
       [](ScriptedUi& ui) { ui.ChooseFile(FileDialogRequest{}); },
       "unscripted file dialog in \"\": the next scripted answer is a Yes/No "
       "answer"},
      {"modal window of another name",
       [](ScriptedUi& ui) { ui.AnswerModal("TfmConf", nullptr); },
       [](ScriptedUi& ui) {
         FakeWindow window;
         ui.ShowModal(window);
       },
       "modal window TfmNewVP opened where TfmConf was scripted"},
  };
  // Each case gets a fresh ScriptedUi, so a failure recorded by one case cannot appear in the next
  // case's failures().
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUi ui;
    c.script(ui);
    try {
      c.call(ui);
      ADD_FAILURE() << "no failure";
    } catch (const UnscriptedUiCall& e) {
      EXPECT_EQ(std::string(e.what()), c.failure);
    }
    // The failure stays recorded even though the exception was caught, so a caller that swallows
    // the throw still leaves a trace.
    EXPECT_EQ(ui.failures(), std::vector<std::string>{c.failure});
  }
}

TEST(UiTest, ModalWindowRunsItsScript) {
  ScriptedUi ui;
  ui.AnswerModal("TfmNewVP", [](ModalWindow& w) {
    static_cast<FakeWindow&>(w).activations++;
    w.Close(ModalResult::kOk);
  });
  // Nobody closes it: the user closed it with the close box.
  ui.AnswerModal("TfmNewVP", [](ModalWindow&) {});
  FakeWindow window;
  // The first script closes the window with kOk; the second closes nothing, and that comes back as
  // kCancel.
  EXPECT_EQ(ui.ShowModal(window), ModalResult::kOk);
  EXPECT_EQ(window.activations, 1);
  // A window shown again starts open, whatever ended it the last time.
  EXPECT_EQ(ui.ShowModal(window), ModalResult::kCancel);
  EXPECT_EQ(ui.CallsOf(UiCallKind::kModal).size(), 2u);
}

TEST(UiTest, BusyCursorIsRestored) {
  ScriptedUi ui;
  ScopedUi scope(&ui);
  {
    BusyCursor busy;
    EXPECT_TRUE(ui.busy());
  }
  EXPECT_FALSE(ui.busy());
  // BusyCursor records "1" when built and "0" when destroyed, both through CurrentUi, so a UI must
  // be installed before it is made.
  const std::vector<UiCall> expected = {{UiCallKind::kBusy, "", "1"},
                                        {UiCallKind::kBusy, "", "0"}};
  EXPECT_EQ(ui.calls(), expected);
}

}  // namespace
}  // namespace vpdir::core
