// The settings file tarnel.ini of the working directory, and the state the
// program's windows share.
//
// tarnel.ini is Windows-1251 text in [SECTION] and KEY=VALUE lines:
//   [PATH] SP    directory of INN.DBF and inn.mdx
//   [SAVE] BVU   0-based position of the chosen administration, -1 none
//   [SAVE] OVR   0-based position of the chosen department
//   [SAVE] SOTR  the employee who enters records
//   [EXIT] BR    the main window's filter at the last selection or exit
// Every write reaches the file at once, so the next read in any window sees
// it.
#ifndef VPDIR_APP_SETTINGS_H_
#define VPDIR_APP_SETTINGS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"

namespace vpdir::app {

inline constexpr char kSectionPath[] = "PATH";
inline constexpr char kSectionSave[] = "SAVE";
inline constexpr char kSectionExit[] = "EXIT";
inline constexpr char kKeySp[] = "SP";
inline constexpr char kKeyBvu[] = "BVU";
inline constexpr char kKeyOvr[] = "OVR";
inline constexpr char kKeySotr[] = "SOTR";
inline constexpr char kKeyBr[] = "BR";

class Settings {
 public:
  static constexpr char kFileName[] = "tarnel.ini";

  // `file_name` is Windows-1251; the file need not exist.
  explicit Settings(std::string file_name);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // start_dir, a separator and "tarnel.ini".
  static std::string FileNameIn(std::string_view start_dir);
  // When the file does not exist, creates it with its five keys in this
  // order: [PATH] SP = start_dir, [SAVE] BVU = -1, OVR = -1, SOTR empty,
  // [EXIT] BR empty. Returns false when it is missing and cannot be
  // written.
  static bool CreateIfMissing(const std::string& file_name,
                              std::string_view start_dir);

  // The value, or `default_value` when the key is missing.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& default_value) const;
  // Replaces one key's value in the file at once. False when the file
  // cannot be written.
  bool WriteString(const std::string& section, const std::string& key,
                   const std::string& value);

  const std::string& file_name() const { return ini_.name(); }

 private:
  platform::IniFile ini_;
};

// Shown (UTF-8 here) when the table of PathSp is missing: at start-up, and
// again by the controls that need the table while none is open.
inline constexpr char kNoTableMessage[] =
    "Укажите в настройке путь к справочникам !!!";

// Tells the user that changes meant for the settings file did not reach it
// (a read-only working directory, a full disk): "Не удалось записать
// настройки в файл " and the file's name, then " !!!". The program goes on
// with the values it has.
void ShowSettingsNotWritten(const Settings& settings);

// The working directory as the program names it (StartDir): without one
// trailing separator, so that the root "/" becomes "" as C:\ becomes C:.
std::string StartDirOf(std::string_view working_dir);
// StartDirOf the process's current directory.
std::string CurrentStartDir();
// A directory name as the program keeps PathSp: a separator appended when
// it is not empty and does not end with '/' or '\'.
std::string WithTrailingSeparator(std::string dir);

inline constexpr char kEditModeNew[] = "NEW";
inline constexpr char kEditModeCorr[] = "CORR";

// The state of the whole program (one instance, State()); every window
// reads and writes it directly.
struct AppState {
  std::string start_dir;  // StartDir: the working directory
  std::string path_sp;    // PathSp: ends with a separator when not empty
  std::string exit_br;    // ExitBr: [EXIT] BR as read at start-up
  std::string edit_mode;  // EditMode: kEditModeNew or kEditModeCorr
  std::unique_ptr<Settings> settings;  // Settings: open from start-up on
  // The main window's working lists (Lines, SelLines, SortWork).
  std::vector<std::string> lines;
  std::vector<std::string> sel_lines;
  std::vector<std::string> sort_work;
};

AppState& State();

// The settings part of the start-up sequence on `state`: StartDir :=
// `start_dir` (without a trailing separator); tarnel.ini created there when
// missing and opened; PathSp := [PATH] SP (default StartDir) with a
// trailing separator; ExitBr := [EXIT] BR (default empty); the working
// lists emptied. Returns [SAVE] BVU (default "-1").
std::string OpenSettings(AppState& state, std::string_view start_dir);

}  // namespace vpdir::app

#endif  // VPDIR_APP_SETTINGS_H_
