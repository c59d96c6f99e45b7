/*
 * Builds the main directory window over a TfmMain model and keeps the two in step. Construction
 * creates the named controls, lays them out and connects each user signal to a model handler.
 * Every handler goes through Run, which runs it guarded, mirrors the whole model back with
 * SyncFromModel, and closes the window once the model reports closed. The list box is served by a
 * ListBoxModel, reloaded when a handler is marked as changing the list or when the row counts
 * differ. FormActivate runs once, after the first paint.
 */
#include "gui/main_window.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/control_sync.h"
#include "gui/list_box_model.h"
#include "gui/qt_text.h"
#include "gui/qt_ui.h"

namespace vpdir::gui {
namespace {

QLabel* NewLabel(const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  // Long field values are cut at the window's edge instead of widening it.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Plain text, so field values are shown as they are even when they look like markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QPushButton* NewButton(const char* name, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  return button;
}

QCheckBox* NewCheckBox(const char* name, QWidget* parent) {
  auto* box = new QCheckBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

QComboBox* NewComboBox(const char* name, QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  // Not editable, so a choice comes only from the list, through activated.
  box->setEditable(false);
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  box->setMinimumContentsLength(8);
  box->setMaxVisibleItems(16);
  return box;
}

void SetColour(QLabel* label, const QColor& colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

}  // namespace

MainWindow::MainWindow(app::TfmMain& model, QtUi& ui, QWidget* parent)
    : QWidget(parent), model_(model), ui_(ui) {
  setObjectName(QStringLiteral("TfmMain"));
  // Order matters: ConnectEvents needs every control and LB's selection model from CreateControls,
  // and the first SyncFromModel runs only after the window is pushed on the Ui's views.
  CreateControls();
  LayOutControls();
  ConnectEvents();
  ui_.PushView(this);
  SyncFromModel();
}

// Pops the view pushed in the constructor, keeping the Ui's push and pop balanced.
MainWindow::~MainWindow() { ui_.PopView(this); }

void MainWindow::CreateControls() {
  Label2_ = NewLabel("Label2", this);
  Label2_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  CBB_ = NewComboBox("CBB", this);
  Bbdel_ = NewButton("Bbdel", this);
  Label3_ = NewLabel("Label3", this);
  Label3_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  CBR_ = NewComboBox("CBR", this);
  Brdel_ = NewButton("Brdel", this);
  for (QPushButton* x : {Bbdel_, Brdel_}) x->setFixedWidth(26);
  CBRsort_ = NewCheckBox("CBRsort", this);

  Linn_ = NewLabel("Linn", this);
  Lokpo_ = NewLabel("Lokpo", this);
  Lokpf_ = NewLabel("Lokpf", this);
  Lokfs_ = NewLabel("Lokfs", this);
  Lokved_ = NewLabel("Lokved", this);
  Lokonx_ = NewLabel("Lokonx", this);
  Logrn_ = NewLabel("Logrn", this);
  Ltip_ = NewLabel("Ltip", this);
  Luadr_ = NewLabel("Luadr", this);
  Lfadr_ = NewLabel("Lfadr", this);
  Lpname_ = NewLabel("Lpname", this);
  QFont bold = Lpname_->font();
  bold.setBold(true);
  Lpname_->setFont(bold);
  Lpname_->setWordWrap(true);
  Lpname_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Two lines of the name plus 2 pixels: a long name wraps within a fixed height, and a short one
  // does not shift the controls below.
  Lpname_->setFixedHeight(2 * Lpname_->fontMetrics().lineSpacing() + 2);
  Lerr_ = NewLabel("Lerr", this);
  SetColour(Lerr_, Qt::red);

  LB_ = new QListView(this);
  LB_->setObjectName(QStringLiteral("LB"));
  QFont fixed(QStringLiteral("Courier New"));
  fixed.setStyleHint(QFont::Monospace);
  fixed.setFixedPitch(true);
  fixed.setPointSize(9);
  LB_->setFont(fixed);
  // With uniform sizes the view measures one row for all, so even a long list lays out at once.
  LB_->setUniformItemSizes(true);
  LB_->setSelectionMode(QAbstractItemView::SingleSelection);
  LB_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  LB_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The list model reads model_.LB by reference and is owned by the window as its Qt parent.
  list_model_ = new ListBoxModel(model_.LB, this);
  LB_->setModel(list_model_);
  // Routes LB's key presses through eventFilter, which handles Return.
  LB_->installEventFilter(this);

  EP_ = new QLineEdit(this);
  EP_->setObjectName(QStringLiteral("EP"));
  EP_->setFixedWidth(190);
  Bp_ = NewButton("Bp", this);
  Bpp_ = NewButton("Bpp", this);
  Linf_ = NewLabel("Linf", this);
  SetColour(Linf_, Qt::red);
  Linf_->setFont(bold);
  Linf_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  Linf_->setMinimumWidth(100);
  CBfil_ = NewCheckBox("CBfil", this);
  CBsort_ = NewCheckBox("CBsort", this);

  Bnew_ = NewButton("Bnew", this);
  Bcorr_ = NewButton("Bcorr", this);
  BitBtn1_ = NewButton("BitBtn1", this);
  Bconf_ = NewButton("Bconf", this);
  Bconf_->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  Bconf_->setFixedSize(28, 26);
  Bconf_->setToolTip(QString::fromUtf8("Настройка"));
  BitBtn2_ = NewButton("BitBtn2", this);
  Bexit_ = NewButton("Bexit", this);
}

void MainWindow::LayOutControls() {
  auto* filters = new QHBoxLayout;
  filters->addWidget(Label2_);
  filters->addWidget(CBB_, 1);
  filters->addWidget(Bbdel_);
  filters->addSpacing(12);
  filters->addWidget(Label3_);
  filters->addWidget(CBR_, 1);
  filters->addWidget(Brdel_);
  filters->addWidget(CBRsort_);

  auto* codes = new QGridLayout;
  codes->setHorizontalSpacing(16);
  codes->setVerticalSpacing(2);
  codes->addWidget(Linn_, 0, 0);
  codes->addWidget(Lokpo_, 0, 1);
  codes->addWidget(Lokpf_, 0, 2);
  codes->addWidget(Lokfs_, 0, 3);
  codes->addWidget(Lokved_, 1, 0);
  codes->addWidget(Lokonx_, 1, 1);
  codes->addWidget(Logrn_, 1, 2);
  codes->addWidget(Ltip_, 1, 3);

  auto* search = new QHBoxLayout;
  search->addWidget(EP_);
  search->addWidget(Bp_);
  search->addWidget(Bpp_);
  search->addWidget(Linf_, 1);
  search->addWidget(CBfil_);
  search->addWidget(CBsort_);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Bnew_);
  buttons->addWidget(Bcorr_);
  buttons->addWidget(BitBtn1_);
  buttons->addWidget(Bconf_);
  buttons->addStretch(1);
  buttons->addWidget(BitBtn2_);
  buttons->addWidget(Bexit_);

  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(8, 8, 8, 8);
  top->setSpacing(4);
  top->addLayout(filters);
  top->addLayout(codes);
  top->addWidget(Lpname_);
  top->addWidget(Luadr_);
  top->addWidget(Lfadr_);
  top->addWidget(Lerr_);
  top->addWidget(LB_, 1);
  top->addLayout(search);
  top->addLayout(buttons);

  QWidget* order[] = {CBB_,     CBR_,   Brdel_,   CBRsort_, LB_,   EP_,
                      Bp_,      Bpp_,   CBfil_,   CBsort_,  Bnew_, Bcorr_,
                      BitBtn1_, Bconf_, BitBtn2_, Bexit_};
  // CBB is linked to Bbdel and Bbdel to CBR here, so the loop starts at order[1], which is CBR,
  // and goes on to Bexit.
  setTabOrder(CBB_, Bbdel_);
  setTabOrder(Bbdel_, CBR_);
  for (size_t i = 1; i + 1 < std::size(order); ++i)
    setTabOrder(order[i], order[i + 1]);
}

void MainWindow::ConnectEvents() {
  using app::TfmMain;
  // Each row forwards one signal of a control to the model: the control's
  // new value (a combo box's chosen position, a check box's state) goes
  // into the model's copy of the control, then its handler runs. `list`
  // says that the handler may refill or reorder LB.
  const Event events[] = {
      {CBB_, Signal::kActivated, true,
       [](TfmMain& m, int i) {
         // The new position is stored before the handler runs, so the handler reads the new
         // choice.
         m.CBB.SetItemIndex(i);
         m.CBBChange();
       }},
      {CBR_, Signal::kActivated, true,
       [](TfmMain& m, int i) {
         m.CBR.SetItemIndex(i);
         m.CBRChange();
       }},
      {Bbdel_, Signal::kClicked, true,
       [](TfmMain& m, int) { m.BbdelClick("Bbdel"); }},
      {Brdel_, Signal::kClicked, true,
       [](TfmMain& m, int) { m.BbdelClick("Brdel"); }},
      {CBRsort_, Signal::kClicked, false,
       [](TfmMain& m, int on) {
         // `on` is the clicked signal's checked state as 1 or 0, stored in the model before the
         // handler runs.
         m.CBRsort.checked = on != 0;
         m.CBRsortClick();
       }},
      {CBsort_, Signal::kClicked, true,
       [](TfmMain& m, int on) {
         m.CBsort.checked = on != 0;
         m.CBsortClick();
       }},
      {CBfil_, Signal::kClicked, true,
       [](TfmMain& m, int on) {
         m.CBfil.checked = on != 0;
         m.CBfilClick();
       }},
      {LB_, Signal::kDoubleClicked, false,
       [](TfmMain& m, int) { m.BexitClick("LB"); }},
      {EP_, Signal::kReturnPressed, false,
       [](TfmMain& m, int) { m.EPKeyPress('\r'); }},
      {Bp_, Signal::kClicked, false, [](TfmMain& m, int) { m.BpClick(); }},
      {Bpp_, Signal::kClicked, false, [](TfmMain& m, int) { m.BppClick(); }},
      {Bnew_, Signal::kClicked, true, [](TfmMain& m, int) { m.BnewClick(); }},
      {Bcorr_, Signal::kClicked, true, [](TfmMain& m, int) { m.BcorrClick(); }},
      {BitBtn1_, Signal::kClicked, true,
       [](TfmMain& m, int) { m.BitBtn1Click(); }},
      {Bconf_, Signal::kClicked, true, [](TfmMain& m, int) { m.BconfClick(); }},
      {BitBtn2_, Signal::kClicked, false,
       [](TfmMain& m, int) { m.BexitClick("BitBtn2"); }},
      {Bexit_, Signal::kClicked, false,
       [](TfmMain& m, int) { m.BexitClick("Bexit"); }},
  };
  // Connect picks the Qt signal for each row from its Signal kind.
  for (const Event& e : events) Connect(e);

  // Not handlers: the chosen line and the search text are mirrored into
  // the model as they change.
  connect(LB_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // -1 when the view has no current row.
            OnCurrentRowChanged(current.isValid() ? current.row() : -1);
          });
  connect(EP_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.EP.text = FromQt(text); });
}

void MainWindow::Connect(const Event& e) {
  // Captures the Event by value, so the local table may go out of scope once ConnectEvents
  // returns.
  const auto run = [this, e](int value) {
    Run([this, e, value] { e.handler(model_, value); }, e.list);
  };
  switch (e.signal) {
    case Signal::kClicked:
      // Buttons and check boxes: the checked flag becomes 1 or 0 for the handler.
      connect(qobject_cast<QAbstractButton*>(e.control),
              &QAbstractButton::clicked, this,
              [run](bool checked) { run(checked ? 1 : 0); });
      break;
    case Signal::kActivated:
      connect(qobject_cast<QComboBox*>(e.control), &QComboBox::activated, this,
              run);
      break;
    case Signal::kDoubleClicked:
      connect(qobject_cast<QAbstractItemView*>(e.control),
              &QAbstractItemView::doubleClicked, this,
              [run](const QModelIndex& index) {
                // A double click away from any item gives an invalid index and runs nothing.
                if (index.isValid()) run(index.row());
              });
      break;
    case Signal::kReturnPressed:
      connect(qobject_cast<QLineEdit*>(e.control), &QLineEdit::returnPressed,
              this, [run] { run(0); });
      break;
  }
}

void MainWindow::ShowCentred() {
  resize(kWidth, kHeight);
  if (QScreen* s = screen()) {
    const QRect area = s->availableGeometry();
    // Centres on the screen's available area, which excludes taskbars; with no screen the position
    // is left to the system.
    move(area.center() - QPoint(kWidth / 2, kHeight / 2));
  }
  // The start-up sequence runs once the window has been painted, so the
  // person sees the window (and its hourglass) while the table loads.
  activate_on_paint_ = true;
  show();
}

void MainWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!activate_on_paint_) return;
  activate_on_paint_ = false;
  // The zero timer defers the start-up until this paint has finished. activate_on_paint_ is
  // cleared first, so later paints schedule nothing.
  QTimer::singleShot(0, this, [this] { Activate(); });
}

void MainWindow::Activate() {
  // activated_ makes the start-up handler run only once, whatever calls Activate.
  if (activated_) return;
  activated_ = true;
  Run([this] { model_.FormActivate(); }, true);
}

void MainWindow::Run(const std::function<void()>& handler, bool list) {
  // Only handlers marked `list` force a reload; any other change to LB is caught only when its row
  // count changes.
  if (list) list_dirty_ = true;
  RunGuarded(handler);
  SyncFromModel();
  list_dirty_ = false;
  // A handler that closed the model also closes the window. closeEvent then finds the model closed
  // and does not close it again.
  if (model_.closed() && isVisible()) close();
}

void MainWindow::OnCurrentRowChanged(int row) {
  // syncing_ skips the currentRowChanged that SyncList's own selection change emits. Reaching the
  // row the model already holds is not a click.
  if (syncing_ || row == model_.LB.item_index) return;
  Run([this, row] {
    model_.LB.SetItemIndex(row);
    model_.LBClick();
  });
}

void MainWindow::SyncFromModel() {
  // Saved and restored rather than cleared, so a nested mirror does not end the outer mirror's
  // guard early.
  const bool was_syncing = syncing_;
  syncing_ = true;
  const app::TfmMain& m = model_;
  const QString caption = ToQt(m.Caption);
  if (windowTitle() != caption) setWindowTitle(caption);
  SyncLabel(Label2_, m.Label2);
  SyncLabel(Label3_, m.Label3);
  SyncComboBox(CBB_, m.CBB, &cbb_shown_);
  SyncButton(Bbdel_, m.Bbdel);
  SyncComboBox(CBR_, m.CBR, &cbr_shown_);
  SyncButton(Brdel_, m.Brdel);
  SyncCheckBox(CBRsort_, m.CBRsort);
  SyncLabel(Linn_, m.Linn);
  SyncLabel(Lokpo_, m.Lokpo);
  SyncLabel(Lokpf_, m.Lokpf);
  SyncLabel(Lokfs_, m.Lokfs);
  SyncLabel(Lokved_, m.Lokved);
  SyncLabel(Lokonx_, m.Lokonx);
  SyncLabel(Logrn_, m.Logrn);
  SyncLabel(Ltip_, m.Ltip);
  SyncLabel(Luadr_, m.Luadr);
  SyncLabel(Lfadr_, m.Lfadr);
  SyncLabel(Lpname_, m.Lpname);
  SyncLabel(Lerr_, m.Lerr);
  SyncList();
  SyncEdit(EP_, m.EP);
  SyncButton(Bp_, m.Bp);
  SyncButton(Bpp_, m.Bpp);
  SyncLabel(Linf_, m.Linf);
  SyncCheckBox(CBfil_, m.CBfil);
  SyncCheckBox(CBsort_, m.CBsort);
  SyncButton(Bnew_, m.Bnew);
  SyncButton(Bcorr_, m.Bcorr);
  SyncButton(BitBtn1_, m.BitBtn1);
  // Bconf shows its picture only; its hint is "Настройка".
  SyncState(Bconf_, m.Bconf);
  SyncButton(BitBtn2_, m.BitBtn2);
  SyncButton(Bexit_, m.Bexit);
  syncing_ = was_syncing;
}

void MainWindow::SyncList() {
  // Worked: a handler that reorders LB keeps its row count, so only list_dirty_ triggers the
  // reload here; a changed count triggers it on its own.
  if (list_dirty_ || list_model_->rowCount() != model_.LB.count()) {
    list_model_->Reload();
  }
  const int row = model_.LB.item_index;
  QItemSelectionModel* selection = LB_->selectionModel();
  if (row >= 0 && row < list_model_->rowCount()) {
    const QModelIndex index = list_model_->index(row);
    // A row that is already current and selected is left alone and not scrolled to again.
    if (selection->currentIndex() != index || !selection->isSelected(index)) {
      // This emits currentRowChanged, which OnCurrentRowChanged ignores because syncing_ is set.
      selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
      LB_->scrollTo(index);
    }
  } else if (selection->currentIndex().isValid() || selection->hasSelection()) {
    // A model index outside the list, such as -1, leaves no row current or selected.
    selection->clear();
  }
  SyncState(LB_, model_.LB);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == LB_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Returning true consumes the key, so the view does not also act on it.
      Run([this] { model_.LBKeyPress('\r'); });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The table is closed even when the system closes the window, and the close is always accepted.
  if (!model_.closed()) RunGuarded([this] { model_.Close(); });
  event->accept();
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  // Taken, so that the release over the window's surface comes here too.
  event->accept();
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  // Only the window's own surface: a release over a control is the
  // control's.
  if (childAt(event->position().toPoint()) != nullptr) {
    // childAt found a child control under the pointer, so the release belongs to that control and
    // goes to the base class.
    QWidget::mouseReleaseEvent(event);
    return;
  }
  app::MouseButton button;
  switch (event->button()) {
    case Qt::RightButton:
      button = app::MouseButton::kRight;
      break;
    case Qt::MiddleButton:
      button = app::MouseButton::kMiddle;
      break;
    // Any other button counts as the left one.
    default:
      button = app::MouseButton::kLeft;
      break;
  }
  Run([this, button] { model_.FormMouseDown(button); });
}

}  // namespace vpdir::gui
