// AliasList: the process-wide list of database aliases through which a
// dataset's DatabaseName is resolved to a directory. Its first line is
// "Default Directory" (the directory of the program file); then come the
// lines name=directory of the section [Alias] of dbalias.cfg in the Windows
// directory (platform::WindowsDirectory), in file order; then every
// DatabaseName a dataset was given that named no alias, as value=value.
#ifndef VPDIR_TABLES_ALIAS_LIST_H_
#define VPDIR_TABLES_ALIAS_LIST_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vpdir::tables {

class AliasList {
 public:
  static constexpr char kDefaultDirectory[] = "Default Directory";
  static constexpr char kFileName[] = "dbalias.cfg";
  static constexpr char kSection[] = "Alias";

  // The process's list, loaded from the Windows directory on first use.
  static AliasList& Instance();

  // Starts the list afresh from dbalias.cfg in directory (a missing file
  // leaves only the first line).
  void Load(const std::string& directory);
  const std::vector<std::string>& lines() const { return lines_; }
  // The value of the line whose name (the text before "=") is name, letter
  // case ignored.
  std::optional<std::string> Lookup(std::string_view name) const;
  // Adds name=name unless a line already has that name.
  void AddSelf(const std::string& name);
  // The directory of a DatabaseName, with a trailing separator unless it
  // is empty: the program's directory for "Default Directory", else the
  // value of the alias of that name, else the name itself.
  std::string Resolve(const std::string& database_name) const;
  // The directory of the running program, without a trailing separator.
  static std::string ProgramDirectory();

 private:
  AliasList();
  std::vector<std::string> lines_;
};

// True for "Default Directory" in any letter case.
bool IsDefaultDirectory(std::string_view name);

}  // namespace vpdir::tables

#endif  // VPDIR_TABLES_ALIAS_LIST_H_
