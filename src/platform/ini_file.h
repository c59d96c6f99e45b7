// Initialization files (tarnel.ini, dbalias.cfg): Windows-1251 text,
// [SECTION] and KEY=VALUE lines. Section and key names compare without
// regard to case. Every write goes to disk at once; lines the program does
// not know are kept as they are.
#ifndef VPDIR_PLATFORM_INI_FILE_H_
#define VPDIR_PLATFORM_INI_FILE_H_

#include <string>
#include <vector>

namespace vpdir::platform {

class IniFile {
 public:
  explicit IniFile(std::string name);  // Windows-1251 name

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& default_value) const;
  // Returns false when the file cannot be written.
  bool WriteString(const std::string& section, const std::string& key,
                   const std::string& value);
  // The lines of one section (without the header), as they stand.
  std::vector<std::string> ReadSectionValues(const std::string& section) const;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The directory where Windows keeps its own settings: $XDG_CONFIG_HOME, or
// ~/.config.
std::string WindowsDirectory();

}  // namespace vpdir::platform

#endif  // VPDIR_PLATFORM_INI_FILE_H_
