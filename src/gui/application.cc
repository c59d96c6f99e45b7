/*
 * Starts the Qt side of the program. RunProgram creates the table-layer singletons and an
 * Application with Russian locale and translations, then installs a QtUi for the run. It builds
 * the main window over a TfmMain model and runs the event loop. CheckInstallation builds the
 * record editor the same way without showing it, to count its activity list's entries. Application
 * routes exceptions escaping event handlers to the error box.
 */
#include "gui/application.h"

#include <QComboBox>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/code_lists.h"
#include "app/settings.h"
#include "app/tfm_main.h"
#include "app/tfm_new_vp.h"
#include "core/user_routines.h"
#include "gui/main_window.h"
#include "gui/new_vp_dialog.h"
#include "gui/qt_ui.h"
#include "gui/view.h"
#include "tables/alias_list.h"
#include "tables/user_db.h"
#include "text/codepage.h"

namespace vpdir::gui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("vpdir"));
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    // Any exception leaving a handler is caught here instead of passing on through Qt's event
    // loop; it is shown, and the event is reported as not handled.
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowEscapedError(e.what());
  } catch (...) {
    ShowEscapedError("Unknown error");
  }
  return false;
}

bool InstallRussianTranslations(QCoreApplication& app) {
  // Parented to the application, which owns and deletes it once it is installed.
  auto* translator = new QTranslator(&app);
  if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia),
                        QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // Not installed, so nothing else would delete it.
    delete translator;
    return false;
  }
  app.installTranslator(translator);
  return true;
}

std::string NoDisplayHint() {
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return v != nullptr && v[0] != '\0';
  };
  if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM"))
    return {};
  return "No display: start it under a virtual X server, for example "
         "xvfb-run -a vpdir [NEW|N]";
}

int RunProgram(int argc, char** argv) {
  // The table layer and the alias list come into being before any window.
  tables::AliasList::Instance();
  tables::UserDb& db = tables::UserDb::Instance();

  Application app(argc, argv);
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  InstallRussianTranslations(app);

  QtUi ui;
  ui.RegisterProgramWindows();
  // The QtUi is the process's Ui only while this scope lasts, which covers the model, the window
  // and the event loop below.
  core::ScopedUi scope(&ui);

  // Only the first argument counts; the command line is UTF-8 here.
  const std::string argument =
      argc > 1 ? text::Utf8ToCp1251(argv[1]) : std::string();
  app::TfmMain model(db, app::State(), argument);
  ui.set_title(model.Caption);
  MainWindow window(model, ui);
  window.ShowCentred();
  app.exec();
  // A window closed by the system still closes its table.
  if (!model.closed()) model.Close();
  // The program sets no exit code of its own.
  return 0;
}

int CheckInstallation(int argc, char** argv) {
  tables::AliasList::Instance();
  tables::UserDb& db = tables::UserDb::Instance();
  Application app(argc, argv);
  QtUi ui;
  core::ScopedUi scope(&ui);
  try {
    const std::string file = app::OkvedFileName();
    app::TfmNewVP model(db, app::State(), app::NewVpHost{});
    NewVpDialog dialog(model, ui);
    dialog.SyncFromModel();
    const auto* list = dialog.findChild<QComboBox*>(QStringLiteral("CBokved"));
    const int entries = list != nullptr ? list->count() : 0;
    std::printf("okved: %s\nokved entries: %d\n", file.c_str(), entries);
    // Exit code 0 needs more than one entry in the list. A missing combo box counts as 0 entries
    // and gives 1.
    return entries > 1 ? 0 : 1;
  } catch (const app::CodeListError& e) {
    // The message is converted from code page 1251 to UTF-8 for the terminal; no other exception
    // type is caught here.
    std::fprintf(stderr, "%s\n", text::Cp1251ToUtf8(e.what()).c_str());
    return 1;
  }
}

}  // namespace vpdir::gui
