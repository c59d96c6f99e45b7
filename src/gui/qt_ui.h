// QtUi: the Ui seam with real Qt dialogs. Information and error boxes with
// an OK button and the Yes/No question are QMessageBoxes (their standard
// buttons in Russian once the application loaded qtbase_ru.qm); the file
// dialog is a QFileDialog with the request's filter list; the program's
// modal windows are the dialogs registered under their window names; the
// hourglass is the application's override cursor; a long operation's status
// reports show in a progress dialog.
//
// The views register themselves while they are shown (PushView/PopView):
// the top one parents the boxes, receives SetFocus and Repaint, and every
// one is mirrored from its model before a box or window opens.
//
// For tests the boxes and the file dialog may be handed to another Ui
// (a ScriptedUi): the program's own windows stay real Qt windows.
#ifndef VPDIR_GUI_QT_UI_H_
#define VPDIR_GUI_QT_UI_H_

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ui.h"
#include "gui/view.h"

namespace vpdir::gui {

class QtUi : public core::Ui {
 public:
  // Makes the dialog for a model with a given window name.
  using DialogFactory = std::function<std::unique_ptr<ModalDialog>(
      core::ModalWindow& model, QWidget* parent)>;

  // `boxes`: when not null, messages, questions and the file dialog go to
  // it instead of real dialogs. REQUIRES: it outlives this object.
  explicit QtUi(core::Ui* boxes = nullptr);
  ~QtUi() override;
  QtUi(const QtUi&) = delete;
  QtUi& operator=(const QtUi&) = delete;

  // Registers the record editor and the settings window.
  void RegisterProgramWindows();
  void RegisterDialog(std::string window_name, DialogFactory factory);

  // REQUIRES: a pushed view stays alive until it is popped.
  void PushView(View* view);
  void PopView(View* view);
  View* top_view() const { return views_.empty() ? nullptr : views_.back(); }
  // Mirrors every shown view from its model.
  void SyncAll();

  // The title of a box whose caption is empty.
  void set_title(std::string title_cp1251) { title_ = std::move(title_cp1251); }

  void Message(core::MsgKind kind, const std::string& caption,
               const std::string& text) override;
  bool Question(const std::string& caption, const std::string& text) override;
  std::optional<std::string> ChooseFile(
      const core::FileDialogRequest& request) override;
  core::ModalResult ShowModal(core::ModalWindow& window) override;
  void SetBusy(bool busy) override;
  void SetFocus(std::string_view control) override;
  void Repaint() override;
  void Begin(core::ProgressOperation op, int64_t total) override;
  void Step(core::ProgressOperation op, int64_t value) override;
  void End() override;

  // The progress dialog while a long operation runs (tests look at it).
  QProgressDialog* progress_dialog() const { return progress_; }

 private:
  QWidget* Parent() const;
  QString Title(const std::string& caption) const;

  core::Ui* boxes_;  // not owned; may be null
  std::map<std::string, DialogFactory, std::less<>> dialogs_;
  std::vector<View*> views_;  // not owned
  std::string title_;
  int busy_depth_ = 0;
  QPointer<QProgressDialog> progress_;
  QElapsedTimer progress_clock_;
  int progress_total_ = 0;
};

}  // namespace vpdir::gui

#endif  // VPDIR_GUI_QT_UI_H_
