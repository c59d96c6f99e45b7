/*
 * Carries out the program's user-interface services over Qt: message and question boxes, file
 * choice, modal dialogs, the busy cursor, focus, repaint and a progress dialog. When boxes_ is
 * non-null, messages, questions and file choice go to it instead. Open windows form a stack of
 * views: each box first mirrors every view from its model and is parented to the top view, and
 * ShowModal pushes each dialog while it runs. Modal dialogs come from factories registered by
 * window name, so RegisterProgramWindows must run before TfmNewVP or TfmConf is shown.
 */
#include "gui/qt_ui.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "app/tfm_conf.h"
#include "app/tfm_new_vp.h"
#include "gui/conf_dialog.h"
#include "gui/new_vp_dialog.h"
#include "gui/qt_text.h"
#include "text/codepage.h"

namespace vpdir::gui {
namespace {

// How often a long operation lets the screen catch up, in milliseconds.
constexpr int kProgressRepaintMs = 100;
// Operations shorter than this show no progress dialog at all.
constexpr int kProgressShowAfterMs = 400;

// The index build's two phases and the copy of a pack.
QString ProgressLabel(core::ProgressOperation op) {
  switch (op) {
    case core::ProgressOperation::kIndexRead:
      return QString::fromUtf8("Чтение записей для индекса...");
    case core::ProgressOperation::kIndexWrite:
      return QString::fromUtf8("Построение индекса...");
    case core::ProgressOperation::kCopy:
      return QString::fromUtf8("Копирование записей...");
  }
  return QString::fromUtf8("Обработка записей...");
}

// A filter of the program's list ("Dbase", "*.DBF;*.DBT;*.MDX") as Qt
// writes it: "Dbase (*.DBF *.DBT *.MDX)". The dialog matches masks without
// regard to letter case, so *.DBF finds inn.dbf.
QString QtFilter(const core::FileFilter& filter) {
  QStringList masks =
      ToQt(filter.mask).split(QLatin1Char(';'), Qt::SkipEmptyParts);
  return ToQt(filter.name) + QStringLiteral(" (") +
         masks.join(QLatin1Char(' ')) + QStringLiteral(")");
}

// A Windows-1251 path as the file system names it, and back.
QString NativePath(const std::string& cp1251) {
  return QString::fromStdString(text::Cp1251ToUtf8(cp1251));
}
std::string ProgramPath(const QString& native) {
  return text::Utf8ToCp1251(native.toStdString());
}

}  // namespace

QtUi::QtUi(core::Ui* boxes) : boxes_(boxes) {}

QtUi::~QtUi() {
  // Deletes a progress dialog left open by a Begin with no End; after End the pointer is null and
  // nothing is deleted.
  delete progress_.data();
  while (busy_depth_ > 0) SetBusy(false);
}

void QtUi::RegisterProgramWindows() {
  RegisterDialog("TfmNewVP", [this](core::ModalWindow& model, QWidget* parent) {
    // The reference dynamic_cast throws std::bad_cast if the window registered under this name is
    // not a TfmNewVP.
    return std::make_unique<NewVpDialog>(dynamic_cast<app::TfmNewVP&>(model),
                                         *this, parent);
  });
  RegisterDialog("TfmConf", [this](core::ModalWindow& model, QWidget* parent) {
    return std::make_unique<ConfDialog>(dynamic_cast<app::TfmConf&>(model),
                                        *this, parent);
  });
}

void QtUi::RegisterDialog(std::string window_name, DialogFactory factory) {
  // A second registration under the same name replaces the first factory.
  dialogs_[std::move(window_name)] = std::move(factory);
}

void QtUi::PushView(View* view) { views_.push_back(view); }

void QtUi::PopView(View* view) {
  // Searches from the back so the newest entry is removed; std::next(it).base() turns the reverse
  // iterator into the forward one for the same element. An unknown view is ignored.
  const auto it = std::find(views_.rbegin(), views_.rend(), view);
  if (it != views_.rend()) views_.erase(std::next(it).base());
}

void QtUi::SyncAll() {
  // Views are synced from the bottom up, so every window under a box shows current model state.
  for (View* view : views_) view->SyncFromModel();
}

QWidget* QtUi::Parent() const {
  // With no views, Qt's active window is the parent, which may be null.
  if (View* view = top_view()) return view->widget();
  return QApplication::activeWindow();
}

QString QtUi::Title(const std::string& caption) const {
  // The box's own caption comes first, then title_, then the application's name.
  if (!caption.empty()) return ToQt(caption);
  if (!title_.empty()) return ToQt(title_);
  return QCoreApplication::applicationName();
}

void QtUi::Message(core::MsgKind kind, const std::string& caption,
                   const std::string& text) {
  if (boxes_ != nullptr) return boxes_->Message(kind, caption, text);
  SyncAll();
  QMessageBox box(kind == core::MsgKind::kError ? QMessageBox::Critical
                                                : QMessageBox::Information,
                  Title(caption), ToQt(text), QMessageBox::Ok, Parent());
  // The hourglass of a handler that is still running is not the box's.
  QApplication::setOverrideCursor(Qt::ArrowCursor);
  box.exec();
  // Restoring pops only the arrow pushed here, bringing back any wait cursor beneath it.
  QApplication::restoreOverrideCursor();
}

bool QtUi::Question(const std::string& caption, const std::string& text) {
  if (boxes_ != nullptr) return boxes_->Question(caption, text);
  SyncAll();
  QMessageBox box(QMessageBox::Question, Title(caption), ToQt(text),
                  QMessageBox::Yes | QMessageBox::No, Parent());
  // Yes is the default button, so Enter answers Yes; any other way of closing the box returns
  // false.
  box.setDefaultButton(QMessageBox::Yes);
  QApplication::setOverrideCursor(Qt::ArrowCursor);
  const int answer = box.exec();
  QApplication::restoreOverrideCursor();
  return answer == QMessageBox::Yes;
}

std::optional<std::string> QtUi::ChooseFile(
    const core::FileDialogRequest& request) {
  if (boxes_ != nullptr) return boxes_->ChooseFile(request);
  SyncAll();
  QStringList filters;
  for (const core::FileFilter& f : request.filters) filters << QtFilter(f);
  QFileDialog dialog(Parent());
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters(filters);
  // filter_index counts from 1: with three filters, 2 selects the second; 0 or an index past the
  // end leaves Qt's default choice.
  if (request.filter_index >= 1 && request.filter_index <= filters.size())
    dialog.selectNameFilter(filters.at(request.filter_index - 1));
  const QString dir = NativePath(request.initial_dir);
  // The initial directory is used only if it exists as a directory.
  if (!dir.isEmpty() && QFileInfo(dir).isDir()) dialog.setDirectory(dir);
  if (!request.file_name.empty())
    dialog.selectFile(NativePath(request.file_name));
  QApplication::setOverrideCursor(Qt::ArrowCursor);
  const bool ok = dialog.exec() == QDialog::Accepted;
  QApplication::restoreOverrideCursor();
  // Cancelling, or accepting with nothing selected, gives nullopt.
  if (!ok || dialog.selectedFiles().isEmpty()) return std::nullopt;
  // The first chosen path, with the platform's separators, converted to Windows-1251.
  return ProgramPath(
      QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
}

core::ModalResult QtUi::ShowModal(core::ModalWindow& window) {
  const auto it = dialogs_.find(window.WindowName());
  if (it == dialogs_.end()) {
    throw std::logic_error("No dialog is registered for the window " +
                           std::string(window.WindowName()));
  }
  SyncAll();
  window.ResetModalResult();
  // Parent() is read before PushView, so the dialog's parent is the view below it.
  std::unique_ptr<ModalDialog> dialog = it->second(window, Parent());
  PushView(dialog.get());
  // Pop is declared after dialog and so is destroyed first. It removes the dialog from the view
  // stack on every exit, including an exception from Activate or exec.
  struct Pop {
    QtUi* ui;
    View* view;
    ~Pop() { ui->PopView(view); }
  } pop{this, dialog.get()};
  dialog->Activate();
  // FormActivate may already have closed the window, and then exec is skipped.
  if (!window.closed()) dialog->exec();
  // A dialog dismissed without the model closing its window counts as Cancel.
  if (!window.closed()) window.Close(core::ModalResult::kCancel);
  return window.modal_result();
}

void QtUi::SetBusy(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++busy_depth_;
  } else if (busy_depth_ > 0) {
    QApplication::restoreOverrideCursor();
    --busy_depth_;
  }
}

void QtUi::SetFocus(std::string_view control) {
  View* view = top_view();
  if (view == nullptr) return;
  // Looks the control up by object name among the top view's descendants; an unknown name leaves
  // focus where it is.
  QWidget* w = view->widget()->findChild<QWidget*>(QString::fromUtf8(
      control.data(), static_cast<qsizetype>(control.size())));
  if (w != nullptr) w->setFocus(Qt::OtherFocusReason);
}

void QtUi::Repaint() {
  View* view = top_view();
  if (view == nullptr) return;
  view->SyncFromModel();
  // repaint() paints at once, without the event loop, so a running handler's changes appear before
  // it returns.
  view->widget()->repaint();
}

void QtUi::Begin(core::ProgressOperation op, int64_t total) {
  // Created on the first Begin and reused until End. It has no cancel button, and autoClose and
  // autoReset are off, so reaching the maximum neither hides nor resets it.
  if (progress_ == nullptr) {
    progress_ = new QProgressDialog(Parent());
    progress_->setCancelButton(nullptr);
    progress_->setWindowModality(Qt::NonModal);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setWindowTitle(Title(""));
  }
  // The dialog's range is int, so total is clamped: 3,000,000,000 becomes 2,147,483,647, and a
  // negative total becomes 0.
  progress_total_ = static_cast<int>(
      std::clamp<int64_t>(total, 0, std::numeric_limits<int>::max()));
  progress_->setLabelText(ProgressLabel(op));
  progress_->setRange(0, progress_total_);
  progress_->setValue(0);
  progress_->setMinimumDuration(kProgressShowAfterMs);
  // This clock throttles Step from Begin on.
  progress_clock_.start();
}

void QtUi::End() {
  if (progress_ == nullptr) return;
  progress_->hide();
  // deleteLater leaves the deletion to the event loop. The null pointer makes Step and End do
  // nothing until the next Begin builds a fresh dialog.
  progress_->deleteLater();
  progress_ = nullptr;
}

void QtUi::Step(core::ProgressOperation, int64_t value) {
  if (progress_ == nullptr) return;
  // At most one update per kProgressRepaintMs: with a Step every 10 ms, about one call in ten
  // moves the bar.
  if (progress_clock_.elapsed() < kProgressRepaintMs) return;
  progress_clock_.restart();
  // The value is clamped to the range set in Begin.
  progress_->setValue(
      static_cast<int>(std::clamp<int64_t>(value, 0, progress_total_)));
  // Paint only: no input reaches the windows while the operation runs.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace vpdir::gui
