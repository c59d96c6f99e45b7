// The main window, the record editor and the settings window driven
// through their real widgets (offscreen): keys, clicks and double clicks
// reach the presentation models' handlers and their state comes back into
// the widgets. Message boxes and questions are answered by a ScriptedUi,
// except in the tests that go through a real QMessageBox.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <memory>

#include "app/settings.h"
#include "app/tfm_main.h"
#include "core/scripted_ui.h"
#include "gui/application.h"
#include "gui/list_box_model.h"
#include "gui/main_window.h"
#include "gui/qt_ui.h"
#include "gui_test_util.h"
#include "tables/user_db.h"
#include "text/codepage.h"

namespace vpdir::gui::testing {
namespace {

// Five water users; the list shows them in INN order:
// 1600000001, 2300000002, 5001007322, 500100732259, 7701234567.
const std::vector<Rec>& Records() {
  // Each field is mapped by name onto the table's list fields by MakeTable. Only the third record
  // carries ERR letters, so it is the one line later expected to start with '-'. The BVU codes
  // decide the filter tests: the twelfth administration keeps exactly the records with BVU 1203
  // and 1204, and the region beginning with 16 keeps only the INN that begins with 16.
  static const std::vector<Rec> records = {
      {{"INN", "7701234567"},
       {"NAME", "ООО \"Водоканал\""},
       {"TIP", "ЮЛ"},
       {"UADR", "г. Москва, ул. Тверская, д. 1"},
       {"BVU", "1203"}},
      {{"INN", "5001007322"},
       {"NAME", "МУП \"Чистая вода\""},
       {"TIP", "ЮЛ"},
       {"UADR", "Московская обл., г. Химки"},
       {"BVU", "1204"}},
      {{"INN", "500100732259"},
       {"NAME", "Сидоров Пётр Николаевич"},
       {"TIP", "ИП"},
       {"UADR", "Московская обл., д. Ивановка"},
       {"BVU", "1204"},
       {"ERR", "ИГ"}},
      {{"INN", "1600000001"},
       {"NAME", "АО \"Казаньводоканал\""},
       {"TIP", "ЮЛ"},
       {"UADR", "г. Казань"},
       {"BVU", "1406"}},
      {{"INN", "2300000002"},
       {"NAME", "ООО \"Кубань-Вода\""},
       {"TIP", "ЮЛ"},
       {"UADR", "г. Краснодар"},
       {"BVU", "1001"}},
  };
  return records;
}

// Builds widget-side text from the UTF-8 literals. W, by contrast, gives the Windows-1251 bytes
// the model fields and the hand-off files hold, so each comparison uses the one matching its side.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

// QtTest runs every private slot as a test, with init before and cleanup after each one. Each test
// builds its own model and window through Start.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once for the whole run. The translations make real message box buttons read &Да and &Нет,
  // as DeleteThroughARealQuestionBox checks.
  void initTestCase() { InstallRussianTranslations(*qApp); }

  // Every test gets a new directory holding the five-record table and a tarnel.ini with [SAVE]
  // BVU=-1. The model and window are left to Start, so a test can first rewrite tarnel.ini, as
  // ErrorEscapingAHandlerIsShownAndTheProgramGoesOn does.
  void init() {
    dir_ = std::make_unique<WorkDir>();
    dir_->MakeTable(Records());
    dir_->WriteIni("-1");
    db_ = std::make_unique<tables::UserDb>();
    state_ = std::make_unique<app::AppState>();
    scripted_ = std::make_unique<core::ScriptedUi>();
  }

  // Teardown runs in dependency order: the window was built on the model and the Qt ui, so it goes
  // first. The directory goes last, after the table is closed, because its destructor restores the
  // working directory and deletes the files.
  void cleanup() {
    window_.reset();
    model_.reset();
    scope_.reset();
    qt_ui_.reset();
    db_.reset();
    // Any scripted expectation that did not match fails the test here, and so does an
    // AnswerQuestion answer that was queued but never asked for.
    QCOMPARE(scripted_->failures(), std::vector<std::string>());
    QCOMPARE(scripted_->pending_answers(), size_t{0});
    scripted_.reset();
    state_.reset();
    dir_.reset();
  }

  void StartsWithEveryControlAndTheList() {
    Start("");
    QCOMPARE(window_->windowTitle(),
             Q("Справочник физических и юридических лиц"));
    QCOMPARE(window_->size(), QSize(MainWindow::kWidth, MainWindow::kHeight));
    QCOMPARE(Find<QComboBox>("CBB")->count(), 15);
    QCOMPARE(Find<QComboBox>("CBR")->count(), 90);
    QCOMPARE(Find<QPushButton>("Bpp")->isEnabled(), false);
    QCOMPARE(Find<QCheckBox>("CBsort")->isChecked(), true);
    QCOMPARE(Find<QCheckBox>("CBRsort")->isChecked(), true);
    QCOMPARE(Find<QCheckBox>("CBfil")->isChecked(), false);
    QCOMPARE(Find<QPushButton>("Bconf")->toolTip(), Q("Настройка"));
    QCOMPARE(Find<QPushButton>("Bexit")->text(), Q("Выход"));
    QCOMPARE(Find<QPushButton>("Bnew")->text(), Q("Новый "));
    QCOMPARE(list()->font().family(), Q("Courier New"));
    QVERIFY(QFontInfo(list()->font()).fixedPitch());
    QVERIFY(list()->uniformItemSizes());
    // Each line is a one-character mark followed by the INN padded to 14 characters. For example,
    // " 1600000001    " is a blank mark, 10 digits and 4 blanks.
    QCOMPARE(Rows(), 5);
    QVERIFY(Row(0).startsWith(Q(" 1600000001    АО \"Казаньводоканал\"")));
    // Every line has the same width. Together with the fixed-pitch font checked above, this keeps
    // the columns lined up.
    QCOMPARE(Row(0).size(), 101);
    // The line with error letters is marked.
    QVERIFY(Row(3).startsWith(Q("-500100732259")));
    QCOMPARE(list()->currentIndex().row(), 0);
    QCOMPARE(Find<QLabel>("Linn")->text(), Q("ИНН: 1600000001    "));
    QCOMPARE(Find<QLabel>("Linf")->text(), QString());
    // Moving in the list shows the chosen line's details.
    list()->setFocus();
    // Three Downs from row 0 reach row 3, the marked 500100732259 line. The model's LB.item_index
    // follows the view's current row.
    QTest::keyClick(list(), Qt::Key_Down);
    QTest::keyClick(list(), Qt::Key_Down);
    QTest::keyClick(list(), Qt::Key_Down);
    QCOMPARE(model_->LB.item_index, 3);
    // The record's ERR value ИГ is shown spelled out as the two field names.
    QCOMPARE(Find<QLabel>("Lerr")->text(), Q("Ошибки: ИНН, ОГРН"));
    QVERIFY(Find<QLabel>("Lpname")->text().startsWith(
        Q("Сидоров Пётр Николаевич")));
  }

  void AdministrationAndRegionFilters() {
    Start("");
    // "Московско-Окское БВУ" is the twelfth administration.
    QComboBox* cbb = Find<QComboBox>("CBB");
    cbb->setFocus();
    QTest::keyClick(cbb, Qt::Key_Home);
    // Home puts the combo at index 0, and eleven Downs reach index 11, the twelfth item.
    for (int i = 0; i < 11; ++i) QTest::keyClick(cbb, Qt::Key_Down);
    QCOMPARE(cbb->currentText(), Q("Московско-Окское БВУ"));
    QCOMPARE(Inns(), (QStringList{"5001007322", "500100732259", "7701234567"}));
    // A region clears the administration: "16 Республика Татарстан".
    QComboBox* cbr = Find<QComboBox>("CBR");
    cbr->setFocus();
    QTest::keyClick(cbr, Qt::Key_Home);
    // Fifteen Downs from index 0 reach index 15, whose text begins with 16.
    for (int i = 0; i < 15; ++i) QTest::keyClick(cbr, Qt::Key_Down);
    QVERIFY(cbr->currentText().startsWith(Q("16 ")));
    // Choosing a region leaves no administration selected, which is index -1.
    QCOMPARE(cbb->currentIndex(), -1);
    QCOMPARE(Inns(), QStringList{"1600000001"});
    // "X" beside the regions clears the filter.
    QTest::mouseClick(Find<QPushButton>("Brdel"), Qt::LeftButton);
    QCOMPARE(cbr->currentIndex(), -1);
    QCOMPARE(Rows(), 5);
  }

  void CyrillicFilterSearchAndSort() {
    Start("");
    QLineEdit* ep = Find<QLineEdit>("EP");
    ep->setFocus();
    // The characters are typed into EP one by one, and the model's EP.text receives them as
    // Windows-1251 bytes.
    TypeText(ep, Q("водоканал"));
    QCOMPARE(model_->EP.text, W("водоканал"));
    // The search finds the first line that holds the text in capitals.
    QTest::keyClick(ep, Qt::Key_Return);
    QCOMPARE(model_->LB.item_index, 0);
    QCOMPARE(list()->currentIndex().row(), 0);
    QVERIFY(Find<QPushButton>("Bpp")->isEnabled());
    // Bpp continues the search past the current row. The first press moves to row 4; the second
    // finds nothing more, reports the end of the list and disables the button.
    QTest::mouseClick(Find<QPushButton>("Bpp"), Qt::LeftButton);
    QCOMPARE(list()->currentIndex().row(), 4);
    QTest::mouseClick(Find<QPushButton>("Bpp"), Qt::LeftButton);
    QCOMPARE(Find<QLabel>("Linf")->text(), Q("Достигнут конец списка!"));
    QVERIFY(!Find<QPushButton>("Bpp")->isEnabled());
    // The filter keeps the two water utilities.
    QTest::mouseClick(Find<QCheckBox>("CBfil"), Qt::LeftButton);
    QCOMPARE(Inns(), (QStringList{"1600000001", "7701234567"}));
    QTest::mouseClick(Find<QCheckBox>("CBfil"), Qt::LeftButton);
    QCOMPARE(Rows(), 5);
    // By name: АО, МУП, ООО "Водоканал", ООО "Кубань-Вода", Сидоров.
    QTest::mouseClick(Find<QCheckBox>("CBsort"), Qt::LeftButton);
    QCOMPARE(Inns(), (QStringList{"1600000001", "5001007322", "7701234567",
                                  "2300000002", "500100732259"}));
    QTest::mouseClick(Find<QCheckBox>("CBsort"), Qt::LeftButton);
    QCOMPARE(Inns(), (QStringList{"1600000001", "2300000002", "5001007322",
                                  "500100732259", "7701234567"}));
  }

  void EnterInTheListSelects() {
    Start("");
    list()->setFocus();
    // End makes the last row, 7701234567, current before Return selects it.
    QTest::keyClick(list(), Qt::Key_End);
    QTest::keyClick(list(), Qt::Key_Return);
    QVERIFY(model_->closed());
    QVERIFY(!window_->isVisible());
    // The hand-off holds four CRLF-ended lines in Windows-1251: INN, name, type and address of the
    // chosen record.
    QCOMPARE(dir_->ReadBytes("Sel_VP.prm"),
             W("7701234567\r\nООО \"Водоканал\"\r\nЮЛ\r\n"
               "г. Москва, ул. Тверская, д. 1\r\n"));
    // The default "?" would come back if the key were missing. The empty result shows BR is
    // present with an empty value.
    QCOMPARE(
        app::Settings(dir_->File("tarnel.ini")).ReadString("EXIT", "BR", "?"),
        std::string());
  }

  void DoubleClickSelectsTheLine() {
    Start("");
    const QModelIndex index = list()->model()->index(2, 0);
    const QPoint at = list()->visualRect(index).center();
    // The single click makes row 2 (5001007322) current first, so the double click acts on that
    // row.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(model_->LB.item_index, 2);
    QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(model_->closed());
    QCOMPARE(dir_->ReadBytes("Sel_VP.prm"),
             W("5001007322\r\nМУП \"Чистая вода\"\r\nЮЛ\r\n"
               "Московская обл., г. Химки\r\n"));
  }

  void ExitWritesFourEmptyLines() {
    Start("");
    QTest::mouseClick(Find<QPushButton>("Bexit"), Qt::LeftButton);
    QVERIFY(model_->closed());
    // Leaving through Bexit writes four empty CRLF lines to Sel_vp.prm.
    QCOMPARE(dir_->ReadBytes("Sel_vp.prm"), std::string("\r\n\r\n\r\n\r\n"));
  }

  // The window's close box leaves without a choice: the table is closed,
  // no hand-off file is written and [EXIT] BR keeps its old value,
  // whatever filter was chosen.
  void CloseBoxWritesNoHandOff() {
    Start("");
    // The ini bytes are taken before any choice, so the final comparison shows the close changed
    // nothing in them.
    const std::string ini = dir_->ReadBytes("tarnel.ini");
    QComboBox* cbb = Find<QComboBox>("CBB");
    cbb->setFocus();
    // Home selects administration index 0, so a filter choice is pending when the window closes.
    QTest::keyClick(cbb, Qt::Key_Home);
    QCOMPARE(model_->CBB.item_index, 0);
    // Table area 1 is open while the window runs; after the close it must be gone.
    QVERIFY(db_->area(1) != nullptr);
    QVERIFY(window_->close());  // what the window system's close box does
    QVERIFY(model_->closed());
    QVERIFY(!window_->isVisible());
    QCOMPARE(db_->area(1), nullptr);
    QVERIFY(!dir_->Exists("Sel_VP.prm"));
    QVERIFY(!dir_->Exists("Sel_vp.prm"));
    QCOMPARE(dir_->ReadBytes("tarnel.ini"), ini);
    QCOMPARE(scripted_->Messages(), std::vector<std::string>());
  }

  void DeleteAsksAndObeysTheAnswer() {
    Start("");
    // The answer is queued before the click because the question is asked inside the click's
    // handler. With "no", all five rows stay.
    scripted_->AnswerQuestion(false);
    QTest::mouseClick(Find<QPushButton>("BitBtn1"), Qt::LeftButton);
    QCOMPARE(Rows(), 5);
    list()->setFocus();
    // Down makes row 1, 2300000002, current, so the second question names that INN and "yes"
    // removes it.
    QTest::keyClick(list(), Qt::Key_Down);
    scripted_->AnswerQuestion(true);
    QTest::mouseClick(Find<QPushButton>("BitBtn1"), Qt::LeftButton);
    QCOMPARE(Inns(), (QStringList{"1600000001", "5001007322", "500100732259",
                                  "7701234567"}));
    const auto questions = scripted_->CallsOf(core::UiCallKind::kQuestion);
    QCOMPARE(questions.size(), size_t{2});
    QCOMPARE(questions[1].text, W("Удалить физ-юр лицо с ИНН 2300000002 ?"));
  }

  // This test goes through the real QMessageBox; each answer is given by clicking a button of the
  // box.
  void DeleteThroughARealQuestionBox() {
    StartWithRealBoxes();
    QStringList buttons;
    // OnNextModal is registered before the click, since the click blocks in the box until a button
    // closes it. The body runs from inside that wait.
    OnNextModal([&buttons](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box != nullptr);
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      box->button(QMessageBox::No)->click();
    });
    QTest::mouseClick(Find<QPushButton>("BitBtn1"), Qt::LeftButton);
    // The button texts are sorted, so the comparison does not depend on the order the box lists
    // them in.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{Q("&Да"), Q("&Нет")}));
    QCOMPARE(Rows(), 5);
    OnNextModal([](QWidget* modal) {
      qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
    });
    QTest::mouseClick(Find<QPushButton>("BitBtn1"), Qt::LeftButton);
    QCOMPARE(Rows(), 4);
  }

  void RightButtonOverTheSurfaceShowsTheVersion() {
    StartWithRealBoxes();
    QString text;
    OnNextModal([&text](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box != nullptr);
      // The box's text is copied out before Ok closes it and is compared once the click has
      // returned.
      text = box->text();
      box->button(QMessageBox::Ok)->click();
    });
    // The window's margin is its own surface, not a control.
    QTest::mouseClick(window_.get(), Qt::RightButton, {}, QPoint(3, 3));
    QCOMPARE(text, Q("Версия программы 1.02 от 08.11.2012"));
  }

  // The editor dialog runs inside the Bnew click. Every field is typed from the body, and Bzap
  // saves the record and closes the dialog.
  void EditorTypesAndSaves() {
    Start("");
    OnNextModal([](QWidget* modal) {
      QCOMPARE(modal->windowTitle(), Q("Ввод нового водопользователя"));
      auto* einn = modal->findChild<QLineEdit*>("Einn");
      auto* pbdat = modal->findChild<QLineEdit*>("PBdat");
      QVERIFY(pbdat->displayText().contains('.'));
      einn->setFocus();
      // The key filter drops letters and blanks.
      TypeText(einn, Q("77 0я9876543"));
      // The typed letter я and the blanks are dropped, and the ten digits remain.
      QCOMPARE(einn->text(), Q("7709876543"));
      auto* ename = modal->findChild<QLineEdit*>("Ename");
      ename->setFocus();  // leaving Einn checks the number
      QCOMPARE(modal->findChild<QLabel*>("Linnerr")->text(), Q("Неверный ИНН"));
      TypeText(ename, Q("ЗАО \"Новая вода\""));
      auto* tip = modal->findChild<QComboBox*>("CBtip");
      tip->setFocus();
      TypeText(tip->lineEdit(), Q("ЮЛ"));
      pbdat->setFocus();
      // Selecting all first makes the typed digits replace the date already shown. The field
      // inserts the dots itself, so 01022013 displays as 01.02.2013.
      pbdat->selectAll();
      TypeText(pbdat, Q("01022013"));
      QCOMPARE(pbdat->displayText(), Q("01.02.2013"));
      QTest::mouseClick(modal->findChild<QPushButton*>("Bzap"), Qt::LeftButton);
    });
    QTest::mouseClick(Find<QPushButton>("Bnew"), Qt::LeftButton);
    QVERIFY(!model_->closed());
    QCOMPARE(Rows(), 6);
    // The new INN 7709876543 sorts after 7701234567, so in INN order it becomes the sixth line,
    // index 5, and is made current.
    QCOMPARE(model_->LB.item_index, 5);
    QCOMPARE(list()->currentIndex().row(), 5);
    QCOMPARE(Find<QLabel>("Linn")->text(), Q("ИНН: 7709876543    "));
    QCOMPARE(Find<QLabel>("Lerr")->text(), Q("Ошибки: ИНН"));
    // The record is in the table with the typed date.
    tables::UserDb reader;
    reader.SelectArea(1);
    QVERIFY(reader.OpenTable(dir_->File("INN.DBF"), "IND"));
    QVERIFY(reader.FindKey("7709876543", true, false));
    // The date typed as day.month.year is stored in DAT as eight digits in year, month, day order,
    // without dots.
    QCOMPARE(reader.GetFieldText("DAT"), std::string("20130201"));
    QCOMPARE(reader.GetFieldText("TIP"), W("ЮЛ"));
    reader.CloseTable();
  }

  void EditorCancelWritesNothing() {
    Start("");
    OnNextModal([](QWidget* modal) {
      QTest::mouseClick(modal->findChild<QPushButton*>("Botm"), Qt::LeftButton);
    });
    // Bcorr opens the editor for the current record, and Botm leaves it without saving. The list
    // keeps its five rows and no modal stays open.
    QTest::mouseClick(Find<QPushButton>("Bcorr"), Qt::LeftButton);
    QCOMPARE(Rows(), 5);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  void SettingsSaveAndReindex() {
    Start("");
    // The settings window runs inside the Bconf click. Its connection test and reindex are run
    // first, and then the choice of administration and the employee name are saved with Bzap.
    OnNextModal([this](QWidget* modal) {
      QCOMPARE(modal->windowTitle(), Q("Настройка"));
      auto* lreind = modal->findChild<QLabel*>("Lreind");
      QVERIFY(lreind->isHidden());
      QTest::mouseClick(modal->findChild<QPushButton*>("Btest"),
                        Qt::LeftButton);
      QCOMPARE(modal->findChild<QLabel*>("Ltest")->text(),
               Q("Соединение установлено."));
      QTest::mouseClick(modal->findChild<QPushButton*>("Breind"),
                        Qt::LeftButton);
      QVERIFY(!lreind->isHidden());
      QCOMPARE(lreind->text(), Q("Переиндексация завершена"));
      auto* cbbvu = modal->findChild<QComboBox*>("CBbvu");
      cbbvu->setFocus();
      QTest::keyClick(cbbvu, Qt::Key_Home);
      // Home then Down leaves CBbvu at index 1, which is saved as [SAVE] BVU=1.
      QTest::keyClick(cbbvu, Qt::Key_Down);  // Байкалводресурсы: no departments
      QCOMPARE(modal->findChild<QComboBox*>("CBovr")->count(), 0);
      auto* esotr = modal->findChild<QLineEdit*>("Esotr");
      esotr->setFocus();
      // Select all so the typed name replaces the existing SOTR value.
      esotr->selectAll();
      TypeText(esotr, Q("Петрова А.С."));
      QTest::mouseClick(modal->findChild<QPushButton*>("Bzap"), Qt::LeftButton);
      (void)this;
    });
    QTest::mouseClick(Find<QPushButton>("Bconf"), Qt::LeftButton);
    const app::Settings ini(dir_->File("tarnel.ini"));
    // SOTR is written as Windows-1251 bytes, hence the W in the comparison.
    QCOMPARE(ini.ReadString("SAVE", "SOTR", "?"), W("Петрова А.С."));
    QCOMPARE(ini.ReadString("SAVE", "BVU", "?"), std::string("1"));
    QCOMPARE(ini.ReadString("SAVE", "OVR", "?"), std::string("-1"));
    // Saving re-ran the start-up: the saved administration filters the list.
    QCOMPARE(Find<QComboBox>("CBB")->currentIndex(), 1);
    // The saved administration 1 matches none of the five records, so the list is empty.
    QCOMPARE(Rows(), 0);
  }

  void ErrorEscapingAHandlerIsShownAndTheProgramGoesOn() {
    // A non-numeric [EXIT] BR field makes the start-up fail at the
    // conversion; the error box shows it and the window stays usable.
    std::ofstream(dir_->File("tarnel.ini"), std::ios::binary)
        << "[PATH]\r\nSP=" << dir_->path()
        << "\r\n[SAVE]\r\nBVU=-1\r\n[EXIT]\r\nBR=1,x\r\n";
    // The failing start-up is recorded as exactly one error call on the ScriptedUi and leaves the
    // list empty.
    Start("");
    QCOMPARE(scripted_->CallsOf(core::UiCallKind::kError).size(), size_t{1});
    QCOMPARE(Rows(), 0);
    // Bbdel then fills the list with all five rows, which shows the window still handles clicks
    // after the failed start-up.
    QTest::mouseClick(Find<QPushButton>("Bbdel"), Qt::LeftButton);
    QCOMPARE(Rows(), 5);
  }

 private:
  // Builds the program's objects in dependency order. The QtUi comes first, ScopedUi makes it the
  // ui that core routines such as ShowMsg use, and then the model and the window built on it
  // follow.
  void Start(const std::string& argument, bool real_boxes = false) {
    // Without a ScriptedUi, the QtUi opens real message boxes, which the tests then answer through
    // OnNextModal.
    qt_ui_ = std::make_unique<QtUi>(real_boxes ? nullptr : scripted_.get());
    qt_ui_->RegisterProgramWindows();
    scope_ = std::make_unique<core::ScopedUi>(qt_ui_.get());
    model_ = std::make_unique<app::TfmMain>(*db_, *state_, argument);
    window_ = std::make_unique<MainWindow>(*model_, *qt_ui_);
    window_->resize(MainWindow::kWidth, MainWindow::kHeight);
    window_->show();
    // The waits for exposure and activation let focus changes and key clicks reach the widgets. A
    // failed wait is reported by QVERIFY.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    // Activate is called only once the window is visible and active.
    window_->Activate();
  }
  void StartWithRealBoxes() { Start("", true); }

  // A missing control name stops the whole run with qFatal, instead of crashing later on a null
  // pointer.
  template <typename T>
  T* Find(const char* name) const {
    T* w = window_->findChild<T*>(QString::fromLatin1(name));
    if (w == nullptr) qFatal("no control %s", name);
    return w;
  }
  QListView* list() const { return window_->list(); }
  // Counts the rows the view's model reports, which is what the list actually shows.
  int Rows() const { return list()->model()->rowCount(); }
  QString Row(int i) const {
    return list()->model()->index(i, 0).data().toString();
  }
  QStringList Inns() const {
    QStringList out;
    // mid(1, 14) skips the mark column and takes the 14-character INN field. After trimming, "
    // 1600000001    " gives 1600000001, and a 12-digit INN fits as well.
    for (int i = 0; i < Rows(); ++i) out << Row(i).mid(1, 14).trimmed();
    return out;
  }

  // init and Start rebuild these for each test, and cleanup resets them explicitly in its own
  // order rather than in reverse declaration order.
  std::unique_ptr<WorkDir> dir_;
  std::unique_ptr<tables::UserDb> db_;
  std::unique_ptr<app::AppState> state_;
  std::unique_ptr<core::ScriptedUi> scripted_;
  std::unique_ptr<QtUi> qt_ui_;
  std::unique_ptr<core::ScopedUi> scope_;
  std::unique_ptr<app::TfmMain> model_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace vpdir::gui::testing

// QTEST_MAIN creates the QApplication and runs the slots. The moc include below is needed because
// the Q_OBJECT class is declared in this .cc file.
QTEST_MAIN(vpdir::gui::testing::MainWindowTest)
#include "gui_main_window_test.moc"
