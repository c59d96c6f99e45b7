// The Qt side of the Ui seam and the list model: real message boxes, the
// file dialog with the program's filter list, the busy cursor, progress of
// status reports, the text boundary, and the list model under Qt's model
// checker.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <stdexcept>

#include "app/form_controls.h"
#include "core/scripted_ui.h"
#include "core/user_routines.h"
#include "gui/application.h"
#include "gui/list_box_model.h"
#include "gui/qt_text.h"
#include "gui/qt_ui.h"
#include "gui/view.h"
#include "gui_test_util.h"

namespace vpdir::gui::testing {
namespace {
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }
}  // namespace

class QtUiTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(InstallRussianTranslations(*qApp)); }

  void TextRoundTripsEveryByte() {
    std::string all;
    for (int b = 1; b < 256; ++b) {
      if (b != 0x98) all.push_back(static_cast<char>(b));  // 0x98: no char
    }
    const QString text = ToQt(all);
    QCOMPARE(text.size(), static_cast<qsizetype>(all.size()));
    QCOMPARE(FromQt(text), all);
    QCOMPARE(ToQt(W("Ёё №")), Q("Ёё №"));
    // Characters Windows-1251 lacks become '?'.
    QCOMPARE(FromQt(Q("a\u4e2db")), std::string("a?b"));
  }

  void ListModelFollowsTheControl() {
    app::ListBoxControl lb;
    for (int i = 0; i < 1000; ++i)
      lb.items.push_back(W("строка ") + std::to_string(i));
    ListBoxModel model(lb);
    QAbstractItemModelTester tester(
        &model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 1000);
    QCOMPARE(model.index(999).data().toString(), Q("строка 999"));
    // Until Reload, rows the control has dropped read empty, never beyond.
    lb.items.resize(10);
    QCOMPARE(model.rowCount(), 1000);
    QCOMPARE(model.index(500).data().toString(), QString());
    model.Reload();
    QCOMPARE(model.rowCount(), 10);
    QVERIFY(!model.index(0).data(Qt::DecorationRole).isValid());
  }

  void InformationAndErrorBoxes() {
    QtUi ui;
    core::ScopedUi scope(&ui);
    ui.set_title(W("Справочник"));
    QString title, text, button;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    OnNextModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box != nullptr);
      title = box->windowTitle();
      text = box->text();
      icon = box->icon();
      QCOMPARE(box->buttons().size(), 1);
      button = box->buttons().first()->text();
      box->buttons().first()->click();
    });
    core::ShowMsg(W("  Строка не найдена!  "));
    QCOMPARE(title, Q("Справочник"));
    QCOMPARE(text, Q("Строка не найдена!"));
    QCOMPARE(icon, QMessageBox::Information);
    OnNextModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      icon = box->icon();
      text = box->text();
      box->buttons().first()->click();
    });
    // An error escaping a handler reaches the error box.
    RunGuarded(
        [] { throw std::runtime_error("Record is locked by another user"); });
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(text, Q("Record is locked by another user"));
  }

  void FileDialogWithTheProgramsFilters() {
    WorkDir dir;
    std::ofstream(dir.File("inn.dbf")) << "x";
    QtUi ui;
    core::ScopedUi scope(&ui);
    QStringList filters;
    QString selected_filter;
    OnNextModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      QVERIFY(dialog != nullptr);
      filters = dialog->nameFilters();
      selected_filter = dialog->selectedNameFilter();
      dialog->selectFile(QString::fromStdString(dir.File("inn.dbf")));
      // Accepted as the OK button would, without waiting for the
      // directory listing that its check of the typed name reads.
      QMetaObject::invokeMethod(dialog, "done", Q_ARG(int, QDialog::Accepted));
    });
    // The settings window's directory choice: the chosen file's directory.
    const std::string chosen = core::PickFile(dir.path() + "/", 2, "Default");
    QCOMPARE(filters, (QStringList{Q("Выполняемые (*.EXE)"),
                                   Q("Dbase (*.DBF *.DBT *.MDX)"),
                                   Q("TST (*.TST)"), Q("REZ (*.REZ)")}));
    QCOMPARE(selected_filter, Q("Dbase (*.DBF *.DBT *.MDX)"));
    QCOMPARE(chosen, dir.path() + "/");
    // Cancel gives the current path back.
    OnNextModal(
        [](QWidget* modal) { qobject_cast<QFileDialog*>(modal)->reject(); });
    QCOMPARE(core::PickFile("/nowhere/", 2, "Default"),
             std::string("/nowhere/"));
  }

  void BusyCursorNests() {
    QtUi ui;
    ui.SetBusy(true);
    ui.SetBusy(true);
    QVERIFY(QApplication::overrideCursor() != nullptr);
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    ui.SetBusy(false);
    QVERIFY(QApplication::overrideCursor() != nullptr);
    ui.SetBusy(false);
    QVERIFY(QApplication::overrideCursor() == nullptr);
    ui.SetBusy(false);  // one too many restores nothing
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  void ProgressOfStatusReports() {
    QtUi ui;
    core::ScopedUi scope(&ui);
    using core::ProgressOperation;
    core::ProgressSink& progress = core::UiProgress();
    progress.Begin(ProgressOperation::kIndexRead, 1000);
    QVERIFY(ui.progress_dialog() != nullptr);
    QCOMPARE(ui.progress_dialog()->maximum(), 1000);
    for (int i = 1; i <= 1000; ++i)
      progress.Step(ProgressOperation::kIndexRead, i);
    QTest::qWait(150);
    progress.Step(ProgressOperation::kIndexRead, 1000);
    QCOMPARE(ui.progress_dialog()->value(), 1000);
    progress.End();
    QVERIFY(ui.progress_dialog() == nullptr);
    // Reports without a start show nothing.
    progress.Step(ProgressOperation::kIndexWrite, 5);
    QVERIFY(ui.progress_dialog() == nullptr);
  }
};

}  // namespace vpdir::gui::testing

QTEST_MAIN(vpdir::gui::testing::QtUiTest)
#include "gui_qt_ui_test.moc"
