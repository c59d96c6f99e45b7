// Shared pieces of the Qt tests: a fresh working directory with a real
// INN.DBF/inn.mdx, typing Cyrillic into a widget, and running code inside
// the modal window or box that a click is about to open.
#ifndef VPDIR_TESTS_GUI_GUI_TEST_UTIL_H_
#define VPDIR_TESTS_GUI_GUI_TEST_UTIL_H_

#include <QString>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QWidget;

namespace vpdir::gui::testing {

std::string W(const char* utf8);  // UTF-8 -> Windows-1251

// A water user as field -> value (UTF-8); missing fields are blank.
using Rec = std::map<std::string, std::string>;

// A directory under /tmp that is the process's working directory while
// the object lives; removed afterwards.
class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  const std::string& path() const { return dir_; }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  std::string ReadBytes(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // INN.DBF and inn.mdx as the import makes them (OEM text, tag IND on
  // INN, rebuilt with duplicates allowed).
  void MakeTable(const std::vector<Rec>& records) const;
  // tarnel.ini with SP = this directory and the given [SAVE] BVU.
  void WriteIni(const std::string& bvu) const;

 private:
  std::string dir_;
  std::string old_cwd_;
};

// Types the text into the widget one character at a time, as key events
// that carry the character (Cyrillic included).
void TypeText(QWidget* w, const QString& text);

// Runs `body` on the modal widget that opens next (a dialog or a message
// box), from inside its event loop; `body` must close it. Waits at most
// a few seconds for it to appear.
void OnNextModal(std::function<void(QWidget* modal)> body);

}  // namespace vpdir::gui::testing

#endif  // VPDIR_TESTS_GUI_GUI_TEST_UTIL_H_
