/*
 * Builds the settings dialog over a TfmConf model. The constructor creates the named widgets, lays
 * them out, fixes the tab order and wires each user signal to the model. SyncFromModel copies the
 * model's control state back into the widgets. Clicks and the CBbvu choice go through Run, while
 * the CBovr choice and the Esotr text are written straight into the model. Leaving Edirsp or CBbvu
 * runs the model's exit handlers through the event filter.
 */
#include "gui/conf_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "gui/control_sync.h"
#include "gui/dialog_util.h"
#include "gui/qt_text.h"
#include "gui/qt_ui.h"

namespace vpdir::gui {
namespace {

template <typename W>
W* Named(W* w, const char* name) {
  // Object names match the model's control names, so findChild can locate a widget by that name.
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QPushButton* Button(const char* name, QWidget* parent) {
  auto* b = Named(new QPushButton(parent), name);
  // With autoDefault off, the button does not become the default when it takes the focus, so
  // Return does not press it.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

ConfDialog::ConfDialog(app::TfmConf& model, QtUi& ui, QWidget* parent)
    : ModalDialog(model, parent), model_(model) {
  setObjectName(QStringLiteral("TfmConf"));
  Edirsp_ = Named(new QLineEdit(this), "Edirsp");
  Edirsp_->setReadOnly(true);
  Bosn_ = Button("Bosn", this);
  Bosn_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  Bosn_->setFixedSize(28, 24);
  CBbvu_ = Named(new QComboBox(this), "CBbvu");
  CBovr_ = Named(new QComboBox(this), "CBovr");
  // Both lists show 16 rows when dropped down and are at least 30 characters wide, whatever their
  // items.
  for (QComboBox* box : {CBbvu_, CBovr_}) {
    box->setMaxVisibleItems(16);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(30);
  }
  Esotr_ = Named(new QLineEdit(this), "Esotr");
  Breind_ = Button("Breind", this);
  Lreind_ = Named(new QLabel(this), "Lreind");
  Bzap_ = Button("Bzap", this);
  Bexit_ = Button("Bexit", this);
  Btest_ = Button("Btest", this);
  Ltest_ = Named(new QLabel(this), "Ltest");

  auto* dir = new QHBoxLayout;
  dir->addWidget(Edirsp_, 1);
  dir->addWidget(Bosn_);
  auto* grid = new QGridLayout;
  grid->addWidget(CaptionLabel("Путь к справочникам:", Edirsp_, this), 0, 0);
  grid->addLayout(dir, 0, 1);
  grid->addWidget(CaptionLabel("БВУ:", CBbvu_, this), 1, 0);
  grid->addWidget(CBbvu_, 1, 1);
  grid->addWidget(CaptionLabel("ОВР:", CBovr_, this), 2, 0);
  grid->addWidget(CBovr_, 2, 1);
  grid->addWidget(CaptionLabel("Сотрудник:", Esotr_, this), 3, 0);
  grid->addWidget(Esotr_, 3, 1);
  auto* test = new QHBoxLayout;
  test->addWidget(Btest_);
  test->addWidget(Ltest_, 1);
  auto* reind = new QHBoxLayout;
  reind->addWidget(Breind_);
  reind->addWidget(Lreind_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Bzap_);
  buttons->addWidget(Bexit_);
  auto* top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addLayout(test);
  top->addLayout(reind);
  top->addLayout(buttons);

  QWidget* order[] = {Edirsp_, Bosn_,   CBbvu_, CBovr_, Esotr_,
                      Btest_,  Breind_, Bzap_,  Bexit_};
  // Chains each control to the next in the array, from the path edit to Bexit; the labels are not
  // in the chain.
  for (size_t i = 0; i + 1 < std::size(order); ++i)
    setTabOrder(order[i], order[i + 1]);

  // These filters let eventFilter see their focus-out events and turn them into the exit handlers.
  Edirsp_->installEventFilter(this);
  CBbvu_->installEventFilter(this);
  connect(CBbvu_, &QComboBox::activated, this, [this](int i) {
    Run([this, i] {
      // The chosen position is stored before CBbvuClick runs, so the handler reads the new choice.
      model_.CBbvu.SetItemIndex(i);
      model_.CBbvuClick();
    });
  });
  // Only the position is stored: no handler and no Run call follow, so the widgets are not
  // mirrored again for this choice.
  connect(CBovr_, &QComboBox::activated, this,
          [this](int i) { model_.CBovr.SetItemIndex(i); });
  // textEdited fires only on typing, not on SyncEdit's setText, so mirroring the model cannot feed
  // back into it.
  connect(Esotr_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.Esotr.text = FromQt(text); });
  connect(Bosn_, &QPushButton::clicked, this,
          [this] { Run([this] { model_.BosnClick(); }); });
  connect(Btest_, &QPushButton::clicked, this,
          [this] { Run([this] { model_.BtestClick(); }); });
  connect(Breind_, &QPushButton::clicked, this,
          [this] { Run([this] { model_.BreindClick(); }); });
  connect(Bzap_, &QPushButton::clicked, this,
          [this] { Run([this] { model_.BzapClick(); }); });
  connect(Bexit_, &QPushButton::clicked, this,
          [this] { Run([this] { model_.BexitClick(); }); });
  setMinimumWidth(560);
  SyncFromModel();
}

void ConfDialog::Activate() {
  Run([this] { model_.FormActivate(); });
}

bool ConfDialog::eventFilter(QObject* watched, QEvent* event) {
  if (IsControlExit(event)) {
    if (watched == Edirsp_) {
      Run([this] { model_.EdirspExit(); });
    } else if (watched == CBbvu_) {
      Run([this] { model_.CBbvuExit(); });
    }
  }
  // The base class still receives every event, including the focus-outs handled above.
  return ModalDialog::eventFilter(watched, event);
}

void ConfDialog::SyncFromModel() {
  const app::TfmConf& m = model_;
  const QString caption = ToQt(m.Caption);
  // Each step changes a widget only where it differs from the model, so mirroring after every
  // handler stays cheap.
  if (windowTitle() != caption) setWindowTitle(caption);
  SyncEdit(Edirsp_, m.Edirsp);
  SyncState(Bosn_, m.Bosn);
  // The shown vectors remember the items last put in, so each list is refilled only when the
  // model's items change.
  SyncComboBox(CBbvu_, m.CBbvu, &bvu_shown_);
  SyncComboBox(CBovr_, m.CBovr, &ovr_shown_);
  SyncEdit(Esotr_, m.Esotr);
  SyncButton(Breind_, m.Breind);
  SyncLabel(Lreind_, m.Lreind);
  SyncButton(Bzap_, m.Bzap);
  SyncButton(Bexit_, m.Bexit);
  SyncButton(Btest_, m.Btest);
  SyncLabel(Ltest_, m.Ltest);
}

}  // namespace vpdir::gui
