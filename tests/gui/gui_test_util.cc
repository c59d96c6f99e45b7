/*
 * Implements the shared test helpers. WorkDir makes a fresh temporary directory the process's
 * working directory and fills it with the INN table and tarnel.ini, and W turns UTF-8 literals
 * into Windows-1251 bytes. TypeText sends a string as key events, and OnNextModal polls with a
 * timer for the next modal window and runs a test body inside that window's event loop. A WorkDir
 * must exist before MakeTable or WriteIni is used. OnNextModal must be called before the click
 * that opens the modal, because that click does not return until the modal closes.
 */
#include "gui_test_util.h"

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/import_sheet.h"
#include "app/list_line.h"
#include "tables/user_db.h"
#include "text/codepage.h"

namespace vpdir::gui::testing {

std::string W(const char* utf8) { return text::Utf8ToCp1251(utf8); }

// mkdtemp fills in the XXXXXX of the template in place, and the created path becomes dir_.
WorkDir::WorkDir() {
  char tmpl[] = "/tmp/vpdir_gui.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) qFatal("mkdtemp failed");
  dir_ = tmpl;
  char cwd[4096];
  // If getcwd fails, old_cwd_ stays empty and the destructor does not try to change back.
  if (getcwd(cwd, sizeof cwd) != nullptr) old_cwd_ = cwd;
  if (chdir(dir_.c_str()) != 0) qFatal("chdir failed");
}

WorkDir::~WorkDir() {
  // The old directory is restored before the removal, so the process is not left in a deleted
  // directory. Passing the error_code keeps remove_all from throwing in a destructor.
  if (!old_cwd_.empty() && chdir(old_cwd_.c_str()) != 0) qWarning("chdir back");
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string WorkDir::ReadBytes(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  // Reading in binary keeps the CRLF bytes exactly as written. A missing file gives an empty
  // string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WorkDir::Exists(const std::string& name) const {
  return std::filesystem::exists(File(name));
}

void WorkDir::MakeTable(const std::vector<Rec>& records) const {
  tables::UserDb maker;
  const std::string table = File(app::kInnTable);
  std::string schema = app::kInnSchema;
  if (!maker.TableService(tables::UserDb::kCreate, table, schema, app::kInnTag,
                          app::kInnKey, true, true)) {
    qFatal("cannot create INN.DBF");
  }
  maker.SelectArea(1);
  if (!maker.OpenTable(table, app::kInnTag)) qFatal("cannot open INN.DBF");
  for (const Rec& r : records) {
    std::vector<std::string> values;
    for (const app::ListField& f : app::kListFields) {
      const auto it = r.find(f.name);
      // Values follow the order of kListFields. A field missing from the record is stored blank,
      // and present values are converted to Windows-1251.
      values.push_back(it == r.end() ? std::string() : W(it->second.c_str()));
    }
    maker.AppendRecord(values, true);
  }
  maker.CloseTable();
  // The index tag is built once all records are appended and the table is closed.
  maker.BuildIndexTag(table, app::kInnTag, app::kInnKey, true);
}

void WorkDir::WriteIni(const std::string& bvu) const {
  // CRLF line ends throughout, with OVR=-1, an empty SOTR and an empty [EXIT] BR.
  std::ofstream(File("tarnel.ini"), std::ios::binary)
      << "[PATH]\r\nSP=" << dir_ << "\r\n[SAVE]\r\nBVU=" << bvu
      << "\r\nOVR=-1\r\nSOTR=\r\n[EXIT]\r\nBR=\r\n";
}

void TypeText(QWidget* w, const QString& text) {
  for (const QChar ch : text) {
    // The key code comes from the uppercased character, while the event text carries the character
    // itself, which is what a line edit inserts.
    QTest::sendKeyEvent(QTest::Click, w, Qt::Key(ch.toUpper().unicode()),
                        QString(ch), Qt::NoModifier);
  }
}

void OnNextModal(std::function<void(QWidget* modal)> body) {
  // The modal widget open now (when a box opens inside a dialog) is not
  // the one waited for.
  QPointer<QWidget> before = QApplication::activeModalWidget();
  // The timer and the try counter live on the heap because the lambda outlives this call. Both are
  // freed once the modal is found.
  auto* timer = new QTimer;
  auto* tries = new int(0);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, before, body] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != before.data() && modal->isVisible()) {
      timer->stop();
      timer->deleteLater();
      delete tries;
      // Focus moves (and so the exit handlers) need the active window.
      QTest::qWaitForWindowExposed(modal, 1000);
      QApplication::setActiveWindow(modal);
      QPointer<QWidget> guard = modal;
      body(modal);
      // A failed check returns early: close what is still open, so the
      // test fails instead of waiting.
      if (guard != nullptr && guard->isVisible()) {
        if (auto* dialog = qobject_cast<QDialog*>(guard.data())) {
          dialog->reject();
        } else {
          guard->close();
        }
      }
      return;
    }
    // At 10 ms per tick, 500 tries give about five seconds before the run is stopped.
    if (++*tries > 500) qFatal("no modal window opened");
  });
  timer->start();
}

}  // namespace vpdir::gui::testing
