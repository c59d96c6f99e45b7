// The directory program's Qt application: the Russian texts of Qt's
// standard dialogs, the Qt Ui installed as the process's Ui, the main
// window over TfmMain, and the message loop until the main window closes.
#ifndef VPDIR_GUI_APPLICATION_H_
#define VPDIR_GUI_APPLICATION_H_

#include <QApplication>
#include <string>

namespace vpdir::gui {

// A QApplication that shows an error escaping any event handler in the
// error box and goes on, as the program's default error handling does.
class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Loads qtbase_ru.qm (the Russian texts of the standard buttons and
// dialogs) into the application. False when the file is not installed.
bool InstallRussianTranslations(QCoreApplication& app);

// The one line that says how to start the program where there is no
// display; empty when a display (or a Qt platform) is there.
std::string NoDisplayHint();

// The program: initialises the table layer, shows the main window in the
// process's working directory with the first command-line argument (UTF-8
// on the command line, "NEW" or an administration number), and runs the
// message loop until it closes. Returns the process's exit code.
int RunProgram(int argc, char** argv);

// `vpdir --check`: whether an installed program finds its data. Builds the
// record editor's window for a new record (not shown; a platform is
// needed all the same, e.g. QT_QPA_PLATFORM=offscreen) and prints on
// standard output "okved: FILE" and "okved entries: N", the classifier's
// file and the entries the editor's activity list holds. When the
// classifier cannot be loaded, prints the editor's message on standard
// error and returns 1.
int CheckInstallation(int argc, char** argv);

}  // namespace vpdir::gui

#endif  // VPDIR_GUI_APPLICATION_H_
