// Initialization files (tarnel.ini, dbalias.cfg): Windows-1251 text,
// [SECTION] and KEY=VALUE lines. Section and key names compare without
// regard to case and surrounding blanks; the first of several equal
// sections or keys counts; lines starting with ';' are comments. Every
// write goes to disk at once (atomically: a new file renamed over the old
// one); lines the program does not know are kept as they are, and so is
// the file's line end (CR LF for a new file). A missing file reads as
// empty. The name is resolved as File::Open resolves it.
#ifndef VPDIR_PLATFORM_INI_FILE_H_
#define VPDIR_PLATFORM_INI_FILE_H_

#include <string>
#include <vector>

namespace vpdir::platform {

class IniFile {
 public:
  explicit IniFile(std::string name);  // Windows-1251 name

  // The value without surrounding blanks, and without the quotes when it
  // is enclosed in a matching pair of ' or ". `default_value` when the key
  // is missing.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& default_value) const;
  // Sets KEY=VALUE in place, or adds it at the end of its section, or adds
  // the section at the end of the file. Returns false when the file cannot
  // be written, and refuses (false, nothing written) a line break in any
  // argument, '=' in the key or ']' in the section name, which would not
  // read back.
  bool WriteString(const std::string& section, const std::string& key,
                   const std::string& value);
  // The lines of one section (without the header) in file order: entries
  // as KEY=VALUE with the value as ReadString gives it, other lines
  // trimmed; blank lines and comments are left out.
  std::vector<std::string> ReadSectionValues(const std::string& section) const;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The directory where Windows keeps its own settings: $XDG_CONFIG_HOME (when
// absolute), or $HOME/.config, or /etc/xdg without a home directory. In
// Windows-1251, without a trailing separator.
std::string WindowsDirectory();

}  // namespace vpdir::platform

#endif  // VPDIR_PLATFORM_INI_FILE_H_
