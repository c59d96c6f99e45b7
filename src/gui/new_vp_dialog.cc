/*
 * Builds the Qt form for the TfmNewVP record editor and keeps form and model in step both ways.
 * NewEdit and NewList create each control, give it the model control's name and copy the person's
 * edits straight into that control's text or item index. The buttons and the CBtip and CBbvu lists
 * reach model handlers through Run. An event filter on five controls passes typed characters to
 * the model's key filter and runs exit handlers when focus leaves. SyncFromModel copies the model
 * back into every widget.
 */
#include "gui/new_vp_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/control_sync.h"
#include "gui/dialog_util.h"
#include "gui/qt_text.h"
#include "gui/qt_ui.h"

namespace vpdir::gui {
namespace {

// Keys that never reach a key filter: navigation and the window's own
// keys, which produce no typed character.
bool IsTypedCharacter(const QKeyEvent* key) {
  // Only a key whose text is exactly one character counts; keys with empty text, such as arrows,
  // never reach the model.
  if (key->text().size() != 1) return false;
  // Tab, Backtab, Delete and Escape can carry a control character as text, so they are excluded by
  // key code and keep their usual focus, delete and close behaviour.
  switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
    case Qt::Key_Escape:
      return false;
    default:
      return true;
  }
}

}  // namespace

NewVpDialog::NewVpDialog(app::TfmNewVP& model, QtUi& ui, QWidget* parent)
    : ModalDialog(model, parent), model_(model) {
  // The dialog, like each control, carries the model's name, so QtUi::SetFocus can find controls
  // by object name.
  setObjectName(QStringLiteral("TfmNewVP"));
  app::TfmNewVP& m = model_;
  Einn_ = NewEdit("Einn", &m.Einn);
  Ename_ = NewEdit("Ename", &m.Ename);
  Eokpo_ = NewEdit("Eokpo", &m.Eokpo);
  CBokpf_ = NewList("CBokpf", &m.CBokpf, true);
  CBokfs_ = NewList("CBokfs", &m.CBokfs, true);
  CBokved_ = NewList("CBokved", &m.CBokved, true);
  Eokonx_ = NewEdit("Eokonx", &m.Eokonx);
  Eogrn_ = NewEdit("Eogrn", &m.Eogrn);
  CBtip_ = NewList("CBtip", &m.CBtip, true);
  Euadr_ = NewEdit("Euadr", &m.Euadr);
  Efadr_ = NewEdit("Efadr", &m.Efadr);
  CBbvu_ = NewList("CBbvu", &m.CBbvu, false);
  CBovr_ = NewList("CBovr", &m.CBovr, false);
  Esotr_ = NewEdit("Esotr", &m.Esotr);
  PBdat_ = NewEdit("PBdat", &m.PBdat);
  // Two digits, separator, two digits, separator, four digits; blanks
  // where nothing is typed.
  PBdat_->setInputMask(QStringLiteral("99.99.9999; "));
  PBdat_->setMaximumWidth(100);
  Bzap_ = new QPushButton(this);
  Bzap_->setObjectName(QStringLiteral("Bzap"));
  Botm_ = new QPushButton(this);
  Botm_->setObjectName(QStringLiteral("Botm"));
  // With auto-default off, Enter in an edit clicks neither Bzap nor Botm; only pressing the button
  // itself runs its handler.
  for (QPushButton* b : {Bzap_, Botm_}) b->setAutoDefault(false);
  Linnerr_ = new QLabel(this);
  Linnerr_->setObjectName(QStringLiteral("Linnerr"));
  Lokpoerr_ = new QLabel(this);
  Lokpoerr_->setObjectName(QStringLiteral("Lokpoerr"));
  Logrnerr_ = new QLabel(this);
  Logrnerr_->setObjectName(QStringLiteral("Logrnerr"));
  for (QLabel* l : {Linnerr_, Lokpoerr_, Logrnerr_}) MakeRed(l);
  for (QLineEdit* e : {Einn_, Eokpo_, Eokonx_, Eogrn_}) e->setMaximumWidth(160);
  // CBokved is sized for 48 characters instead of NewList's 20, whatever items it holds.
  CBokved_->setMinimumContentsLength(48);
  CBtip_->setMaximumWidth(80);

  auto* grid = new QGridLayout;
  int row = 0;
  // Each row has its caption in column 0. A control with no error label spans columns 1 and 2; one
  // with a label takes column 1 and the label column 2, as Einn_ and Linnerr_ do on row 0.
  const auto add = [&](const char* caption, QWidget* w, QWidget* extra) {
    grid->addWidget(CaptionLabel(caption, w, this), row, 0);
    if (extra == nullptr) {
      grid->addWidget(w, row, 1, 1, 2);
    } else {
      grid->addWidget(w, row, 1);
      grid->addWidget(extra, row, 2);
    }
    ++row;
  };
  add("ИНН:", Einn_, Linnerr_);
  add("Наименование:", Ename_, nullptr);
  add("ОКПО:", Eokpo_, Lokpoerr_);
  add("ОКПФ:", CBokpf_, nullptr);
  add("ОКФС:", CBokfs_, nullptr);
  add("ОКВЭД:", CBokved_, nullptr);
  add("ОКОНХ:", Eokonx_, nullptr);
  add("ОГРН:", Eogrn_, Logrnerr_);
  add("Тип:", CBtip_, nullptr);
  add("Юридический адрес:", Euadr_, nullptr);
  add("Фактический адрес:", Efadr_, nullptr);
  add("БВУ:", CBbvu_, nullptr);
  add("ОВР:", CBovr_, nullptr);
  add("Сотрудник:", Esotr_, nullptr);
  add("Дата:", PBdat_, nullptr);
  // Only column 2 stretches, so extra width goes to the error labels and spanning controls, while
  // edits with a maximum width keep it.
  grid->setColumnStretch(2, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Bzap_);
  buttons->addWidget(Botm_);
  auto* top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addLayout(buttons);

  QWidget* order[] = {Einn_,   Ename_, Eokpo_, CBokpf_, CBokfs_, CBokved_,
                      Eokonx_, Eogrn_, CBtip_, Euadr_,  Efadr_,  CBbvu_,
                      CBovr_,  Esotr_, PBdat_, Bzap_,   Botm_};
  // Links 17 widgets with 16 setTabOrder calls, order[i] to order[i + 1]; the test i + 1 < size
  // stops before the last widget.
  for (size_t i = 0; i + 1 < std::size(order); ++i)
    setTabOrder(order[i], order[i + 1]);

  // Einn, Eokpo, Eokonx and Eogrn get the key filter, and all of them except Eokonx get an exit
  // handler; CBbvu gets only its exit handler.
  for (QWidget* w :
       {static_cast<QWidget*>(Einn_), static_cast<QWidget*>(Eokpo_),
        static_cast<QWidget*>(Eokonx_), static_cast<QWidget*>(Eogrn_),
        static_cast<QWidget*>(CBbvu_)}) {
    w->installEventFilter(this);
  }
  // NewList's textEdited slot was connected first, and Qt calls slots in connection order, so
  // CBtip's text is already copied when CBtipChange runs. textEdited fires only for the person's
  // edits, not for text set during a sync.
  connect(CBtip_->lineEdit(), &QLineEdit::textEdited, this,
          [this] { Run([this] { model_.CBtipChange(); }); });
  // NewList's activated slot likewise sets the item index before CBtipChange runs.
  connect(CBtip_, &QComboBox::activated, this,
          [this] { Run([this] { model_.CBtipChange(); }); });
  connect(CBbvu_, &QComboBox::activated, this,
          [this] { Run([this] { model_.CBbvuClick(); }); });
  connect(Bzap_, &QPushButton::clicked, this,
          [this] { Run([this] { model_.BzapClick(); }); });
  connect(Botm_, &QPushButton::clicked, this,
          [this] { Run([this] { model_.BotmClick(); }); });
  setMinimumWidth(640);
  // Fills every widget from the model before Activate and exec, so the dialog never shows blank
  // controls.
  SyncFromModel();
}

QLineEdit* NewVpDialog::NewEdit(const char* name, app::EditControl* control) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(QString::fromLatin1(name));
  // textEdited rather than textChanged: only typing is copied, so text set from the model is not
  // written back into it.
  connect(edit, &QLineEdit::textEdited, this,
          [edit, control] { control->text = EditText(edit); });
  return edit;
}

QComboBox* NewVpDialog::NewList(const char* name, app::ComboBoxControl* control,
                                bool editable) {
  auto* box = new QComboBox(this);
  box->setObjectName(QString::fromLatin1(name));
  box->setEditable(editable);
  box->setMaxVisibleItems(16);
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  box->setMinimumContentsLength(20);
  if (editable) {
    // NoInsert keeps Enter from adding the typed text to the items; the text lives only in
    // control->text.
    box->setInsertPolicy(QComboBox::NoInsert);
    connect(box->lineEdit(), &QLineEdit::textEdited, this,
            [control](const QString& text) { control->text = FromQt(text); });
  }
  // The chosen item, before any handler of the list runs.
  connect(box, &QComboBox::activated, this,
          [control](int i) { control->SetItemIndex(i); });
  return box;
}

void NewVpDialog::Activate() {
  Run([this] { model_.FormActivate(); });
}

bool NewVpDialog::eventFilter(QObject* watched, QEvent* event) {
  // Key presses on CBbvu skip the key filter and fall to the exit check, as do all other events of
  // the watched controls.
  if (event->type() == QEvent::KeyPress && watched != CBbvu_) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (IsTypedCharacter(key)) {
      const QChar ch = key->text().at(0);
      // ASCII characters are their own byte; any other character goes through the code-page table,
      // which gives '\0' when Windows-1251 has no byte for it.
      char c = ch.unicode() < 0x80 ? static_cast<char>(ch.unicode())
                                   : CharFromQt(ch);
      // A mapped character from any of the four edits goes to EinnKeyPress and then on to the base
      // filter; one without a byte is consumed and never reaches the edit.
      if (c != '\0') model_.EinnKeyPress(c);
      if (c == '\0') return true;  // dropped
    }
  } else if (IsControlExit(event)) {
    if (watched == Einn_) {
      Run([this] { model_.EinnExit(); });
    } else if (watched == Eokpo_) {
      Run([this] { model_.EokpoExit(); });
    } else if (watched == Eogrn_) {
      Run([this] { model_.EogrnExit(); });
    } else if (watched == CBbvu_) {
      Run([this] { model_.CBbvuExit(); });
    }
  }
  // Events not dropped above still pass through the base class filter.
  return ModalDialog::eventFilter(watched, event);
}

void NewVpDialog::SyncFromModel() {
  const app::TfmNewVP& m = model_;
  const QString caption = ToQt(m.Caption);
  // The title is set only when it differs, so a sync leaves an unchanged title alone.
  if (windowTitle() != caption) setWindowTitle(caption);
  SyncEdit(Einn_, m.Einn);
  SyncEdit(Ename_, m.Ename);
  SyncEdit(Eokpo_, m.Eokpo);
  // Each list has its own member vector, passed to SyncComboBox and kept between syncs.
  SyncComboBox(CBokpf_, m.CBokpf, &okpf_shown_);
  SyncComboBox(CBokfs_, m.CBokfs, &okfs_shown_);
  SyncComboBox(CBokved_, m.CBokved, &okved_shown_);
  SyncEdit(Eokonx_, m.Eokonx);
  SyncEdit(Eogrn_, m.Eogrn);
  SyncComboBox(CBtip_, m.CBtip, &tip_shown_);
  SyncEdit(Euadr_, m.Euadr);
  SyncEdit(Efadr_, m.Efadr);
  SyncComboBox(CBbvu_, m.CBbvu, &bvu_shown_);
  SyncComboBox(CBovr_, m.CBovr, &ovr_shown_);
  SyncEdit(Esotr_, m.Esotr);
  SyncEdit(PBdat_, m.PBdat);
  SyncButton(Bzap_, m.Bzap);
  SyncButton(Botm_, m.Botm);
  SyncLabel(Linnerr_, m.Linnerr);
  SyncLabel(Lokpoerr_, m.Lokpoerr);
  SyncLabel(Logrnerr_, m.Logrnerr);
}

}  // namespace vpdir::gui
