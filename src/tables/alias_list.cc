/*
 * Builds and queries the alias list. The singleton loads dbalias.cfg once, on first use. Lookup
 * scans the lines for a name before '=', ignoring letter case; AddSelf extends the lines; Resolve
 * turns a database name into a directory ending in '/'.
 */
#include "tables/alias_list.h"

#include <filesystem>
#include <system_error>

#include "platform/ini_file.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::tables {

bool IsDefaultDirectory(std::string_view name) {
  return text::CompareTextI(name, AliasList::kDefaultDirectory) == 0;
}

AliasList::AliasList() { Load(platform::WindowsDirectory()); }

AliasList& AliasList::Instance() {
  static AliasList list;
  return list;
}

void AliasList::Load(const std::string& directory) {
  // The first line has no '=', so Lookup never matches it; Resolve reaches it through
  // IsDefaultDirectory instead.
  lines_.assign(1, kDefaultDirectory);
  std::string name = directory;
  if (!platform::EndsWithSeparator(name)) name += '/';
  name += kFileName;
  const platform::IniFile ini(name);
  for (const std::string& line : ini.ReadSectionValues(kSection))
    lines_.push_back(line);
}

std::optional<std::string> AliasList::Lookup(std::string_view name) const {
  for (const std::string& line : lines_) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The first matching line wins, so an earlier line of the file hides a later one of the same
    // name.
    if (text::CompareTextI(std::string_view(line).substr(0, eq), name) == 0)
      return line.substr(eq + 1);
  }
  return std::nullopt;
}

void AliasList::AddSelf(const std::string& name) {
  // A second AddSelf of the same name, in any letter case, adds nothing.
  if (!Lookup(name)) lines_.push_back(name + "=" + name);
}

std::string AliasList::Resolve(const std::string& database_name) const {
  std::string dir;
  if (IsDefaultDirectory(database_name)) {
    dir = ProgramDirectory();
  } else if (auto value = Lookup(database_name)) {
    dir = *value;
  } else {
    dir = database_name;
  }
  // An empty result, such as a failed ProgramDirectory, stays empty rather than becoming "/".
  if (!dir.empty() && !platform::EndsWithSeparator(dir)) dir += '/';
  return dir;
}

std::string AliasList::ProgramDirectory() {
  // The kernel names the running program's file here.
  std::error_code ec;
  const std::filesystem::path exe =
      std::filesystem::read_symlink("/proc/self/exe", ec);
  // A failed read of the link yields an empty directory.
  if (ec) return std::string();
  return text::Utf8ToCp1251(exe.parent_path().string());
}

}  // namespace vpdir::tables
