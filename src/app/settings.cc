/*
 * Keeps the settings file on top of IniFile and runs the start-up steps that derive StartDir and
 * PathSp from it. OpenSettings is the entry point: it fixes StartDir, makes sure tarnel.ini exists
 * before a Settings object opens it, and then reads PathSp, ExitBr and the saved administration.
 * All of these go into the single AppState that State() hands to every window.
 */
#include "app/settings.h"

#include "core/user_routines.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::app {

Settings::Settings(std::string file_name) : ini_(std::move(file_name)) {}

std::string Settings::FileNameIn(std::string_view start_dir) {
  return std::string(start_dir) + platform::kPathSeparator + kFileName;
}

bool Settings::CreateIfMissing(const std::string& file_name,
                               std::string_view start_dir) {
  if (platform::FileExists(file_name)) return true;
  // The writes are chained with &&, so the first one that fails stops the rest and the result is
  // false.
  platform::IniFile ini(file_name);
  // One write per key, each on disk at once, in the order of the file.
  return ini.WriteString(kSectionPath, kKeySp, std::string(start_dir)) &&
         ini.WriteString(kSectionSave, kKeyBvu, "-1") &&
         ini.WriteString(kSectionSave, kKeyOvr, "-1") &&
         ini.WriteString(kSectionSave, kKeySotr, "") &&
         ini.WriteString(kSectionExit, kKeyBr, "");
}

std::string Settings::ReadString(const std::string& section,
                                 const std::string& key,
                                 const std::string& default_value) const {
  return ini_.ReadString(section, key, default_value);
}

bool Settings::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  return ini_.WriteString(section, key, value);
}

void ShowSettingsNotWritten(const Settings& settings) {
  core::ShowMsg(text::Utf8ToCp1251("Не удалось записать настройки в файл ") +
                settings.file_name() + " !!!");
}

std::string StartDirOf(std::string_view working_dir) {
  // Only one trailing separator is removed: "C:\" becomes "C:", "/" becomes "", and "dir//"
  // becomes "dir/".
  if (!working_dir.empty() && platform::IsPathSeparator(working_dir.back())) {
    working_dir.remove_suffix(1);
  }
  return std::string(working_dir);
}

std::string CurrentStartDir() { return StartDirOf(platform::FullPath(".")); }

std::string WithTrailingSeparator(std::string dir) {
  if (!dir.empty() && !platform::IsPathSeparator(dir.back())) {
    dir += platform::kPathSeparator;
  }
  return dir;
}

AppState& State() {
  // The state is created on the first call and never deleted, so it is not destroyed at program
  // exit and stays usable by code that runs during static destruction.
  static AppState* const state = new AppState;
  return *state;
}

std::string OpenSettings(AppState& state, std::string_view start_dir) {
  state.start_dir = StartDirOf(start_dir);
  const std::string file_name = Settings::FileNameIn(state.start_dir);
  Settings::CreateIfMissing(file_name, state.start_dir);
  state.settings = std::make_unique<Settings>(file_name);
  // Example: with [PATH] SP missing and StartDir "C:\work", PathSp becomes "C:\work\"; an SP that
  // already ends with a separator is kept as it is.
  state.path_sp = WithTrailingSeparator(
      state.settings->ReadString(kSectionPath, kKeySp, state.start_dir));
  const std::string bvu =
      state.settings->ReadString(kSectionSave, kKeyBvu, "-1");
  state.exit_br = state.settings->ReadString(kSectionExit, kKeyBr, "");
  // Clearing the lists lets a repeated call, the one made when the settings window saves, start
  // from empty lists.
  state.lines.clear();
  state.sel_lines.clear();
  state.sort_work.clear();
  return bvu;
}

}  // namespace vpdir::app
