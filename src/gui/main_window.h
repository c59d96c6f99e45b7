// MainWindow: the directory's main window over the presentation model
// TfmMain. Every control carries the model's control name as its object
// name; every user event is forwarded to the model's handler, and the
// model's state is mirrored back after it. The list LB is a QListView over
// ListBoxModel with uniform row heights in "Courier New" (Liberation Mono).
#ifndef VPDIR_GUI_MAIN_WINDOW_H_
#define VPDIR_GUI_MAIN_WINDOW_H_

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/tfm_main.h"
#include "gui/view.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace vpdir::gui {

class ListBoxModel;
class QtUi;

class MainWindow : public QWidget, public View {
  Q_OBJECT

 public:
  static constexpr int kWidth = 735;
  static constexpr int kHeight = 574;

  // REQUIRES: `model` and `ui` outlive the window. The window registers
  // itself with `ui` as the bottom view while it lives.
  MainWindow(app::TfmMain& model, QtUi& ui, QWidget* parent = nullptr);
  ~MainWindow() override;

  QWidget* widget() override { return this; }
  void SyncFromModel() override;

  // Centres the window on its screen and shows it; the start-up sequence
  // (FormActivate) runs once the event loop has shown it.
  void ShowCentred();
  // The start-up sequence, at once (tests and the benchmark call it).
  void Activate();

  app::TfmMain& model() { return model_; }
  QListView* list() const { return LB_; }
  ListBoxModel* list_model() const { return list_model_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The window is built in three steps: the controls with their own
  // properties, their places and tab order, and the events forwarded to
  // the model's handlers.
  void CreateControls();
  void LayOutControls();
  void ConnectEvents();

  // One event forwarded to the model: `signal` of `control` runs `handler`
  // with the signal's value (a combo box's position, a check box's state,
  // the row of the line double-clicked, 0 for Enter) under Run.
  enum class Signal {
    kClicked,        // QAbstractButton::clicked
    kActivated,      // QComboBox::activated
    kDoubleClicked,  // QAbstractItemView::doubleClicked on a line
    kReturnPressed,  // QLineEdit::returnPressed
  };
  struct Event {
    QWidget* control;
    Signal signal;
    bool list;  // the handler may refill or reorder LB
    void (*handler)(app::TfmMain& model, int value);
  };
  void Connect(const Event& event);
  // Runs a model handler and mirrors the model afterwards; `list` says
  // that the handler may have refilled or reordered LB.
  void Run(const std::function<void()>& handler, bool list = false);
  void SyncList();
  void OnCurrentRowChanged(int row);

  app::TfmMain& model_;  // not owned
  QtUi& ui_;             // not owned
  bool activated_ = false;
  bool activate_on_paint_ = false;
  // Set while LB's items may differ from what the list view shows.
  bool list_dirty_ = true;
  bool syncing_ = false;
  std::vector<std::string> cbb_shown_, cbr_shown_;

  // Widgets, named as the model's controls (owned by Qt's parent chain).
  QLabel *Label2_, *Label3_;
  QComboBox *CBB_, *CBR_;
  QPushButton *Bbdel_, *Brdel_;
  QCheckBox* CBRsort_;
  QLabel *Linn_, *Lokpo_, *Lokpf_, *Lokfs_, *Lokved_, *Lokonx_, *Logrn_, *Ltip_;
  QLabel *Luadr_, *Lfadr_, *Lpname_, *Lerr_;
  QListView* LB_;
  ListBoxModel* list_model_;
  QLineEdit* EP_;
  QPushButton *Bp_, *Bpp_;
  QLabel* Linf_;
  QCheckBox *CBfil_, *CBsort_;
  QPushButton *Bnew_, *Bcorr_, *BitBtn1_, *Bconf_, *BitBtn2_, *Bexit_;
};

}  // namespace vpdir::gui

#endif  // VPDIR_GUI_MAIN_WINDOW_H_
