#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/file.h"
#include "platform/sys.h"
#include "text/codepage.h"

namespace vpdir::platform {
namespace {

std::string_view Trim(std::string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && (s[begin] == ' ' || s[begin] == '\t')) ++begin;
  while (end > begin && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
  return s.substr(begin, end - begin);
}

// Settings files are a few hundred bytes; anything past this is not one.
constexpr int64_t kMaxIniSize = 16 << 20;

// The file's lines and the line end it uses.
struct IniText {
  std::vector<std::string> lines;
  std::string eol = "\r\n";  // new files get the Windows line end
};

// Reads the file; a missing file reads as empty. *ok is false when the
// file exists but cannot be read: writing then would lose its contents.
IniText Load(const std::string& name, bool* ok) {
  IniText text;
  *ok = false;
  File file;
  const int rc = file.Open(name, Access::kReadOnly, Share::kShared);
  if (rc == ENOENT) *ok = true;
  if (rc != 0) return text;
  const int64_t size = file.Size();
  if (size < 0 || size > kMaxIniSize) return text;
  std::string content(static_cast<size_t>(size), '\0');
  const int64_t got = file.ReadAt(content.data(), content.size(), 0);
  if (got < 0) return text;
  *ok = true;
  content.resize(static_cast<size_t>(got));
  const size_t first_lf = content.find('\n');
  if (first_lf != std::string::npos &&
      (first_lf == 0 || content[first_lf - 1] != '\r')) {
    text.eol = "\n";
  }
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    size_t line_end = end;
    if (line_end > start && content[line_end - 1] == '\r') --line_end;
    text.lines.push_back(content.substr(start, line_end - start));
    start = end + 1;
  }
  return text;
}

// The section name of a header line "[NAME]", or nullopt-like false.
bool SectionName(std::string_view line, std::string_view* name) {
  line = Trim(line);
  if (line.empty() || line[0] != '[') return false;
  line.remove_prefix(1);
  const size_t close = line.find(']');
  *name = Trim(close == std::string_view::npos ? line : line.substr(0, close));
  return true;
}

// Splits a "KEY=VALUE" line. Comment lines (';') are no key lines.
bool KeyLine(std::string_view line, std::string_view* key,
             std::string_view* value) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed[0] == ';') return false;
  const size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(trimmed.substr(0, eq));
  *value = Trim(trimmed.substr(eq + 1));
  return true;
}

// A value in matching quotes reads without them, as the Windows call
// gives it.
std::string Unquote(std::string_view value) {
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
      value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

// Lines [*begin, *end) of the first section named `section` (after its
// header). Returns false when there is none.
bool FindSection(const std::vector<std::string>& lines,
                 const std::string& section, size_t* begin, size_t* end) {
  std::string_view name;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!SectionName(lines[i], &name) ||
        text::CompareTextI(name, Trim(section)) != 0) {
      continue;
    }
    size_t j = i + 1;
    while (j < lines.size() && !SectionName(lines[j], &name)) ++j;
    *begin = i + 1;
    *end = j;
    return true;
  }
  return false;
}

// Index of the first line of [begin, end) that sets `key`, or end.
size_t FindKey(const std::vector<std::string>& lines, size_t begin, size_t end,
               const std::string& key) {
  std::string_view k, v;
  for (size_t i = begin; i < end; ++i) {
    if (KeyLine(lines[i], &k, &v) && text::CompareTextI(k, Trim(key)) == 0) {
      return i;
    }
  }
  return end;
}

// Replaces the file's contents atomically (see ReplaceFileContents): a
// crash or a full disk leaves either the old or the new file.
bool Save(const std::string& name, const IniText& text) {
  std::string content;
  for (const std::string& line : text.lines) content += line + text.eol;
  return ReplaceFileContents(name, content) == 0;
}

bool HasLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

IniFile::IniFile(std::string name) : name_(std::move(name)) {}

std::string IniFile::ReadString(const std::string& section,
                                const std::string& key,
                                const std::string& default_value) const {
  bool ok;
  const IniText text = Load(name_, &ok);
  size_t begin, end;
  if (!FindSection(text.lines, section, &begin, &end)) return default_value;
  const size_t i = FindKey(text.lines, begin, end, key);
  if (i == end) return default_value;
  std::string_view k, v;
  KeyLine(text.lines[i], &k, &v);
  return Unquote(v);
}

bool IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  // A line break would split the entry and plant a line of its own in the
  // file; '=' in a key or ']' in a section name would not read back.
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
      key.find('=') != std::string::npos ||
      section.find(']') != std::string::npos || Trim(key).empty()) {
    return false;
  }
  bool ok;
  IniText text = Load(name_, &ok);
  if (!ok) return false;
  const std::string entry = std::string(Trim(key)) + "=" + value;
  size_t begin, end;
  if (!FindSection(text.lines, section, &begin, &end)) {
    text.lines.push_back("[" + std::string(Trim(section)) + "]");
    text.lines.push_back(entry);
  } else {
    const size_t i = FindKey(text.lines, begin, end, key);
    if (i != end) {
      // Keep the key as the file spells it.
      std::string_view k, v;
      KeyLine(text.lines[i], &k, &v);
      text.lines[i] = std::string(k) + "=" + value;
    } else {
      // After the section's last non-blank line, so the blank line that
      // separates it from the next section stays in place.
      size_t at = end;
      while (at > begin && Trim(text.lines[at - 1]).empty()) --at;
      text.lines.insert(text.lines.begin() + at, entry);
    }
  }
  return Save(name_, text);
}

std::vector<std::string> IniFile::ReadSectionValues(
    const std::string& section) const {
  bool ok;
  const IniText text = Load(name_, &ok);
  std::vector<std::string> values;
  size_t begin, end;
  if (!FindSection(text.lines, section, &begin, &end)) return values;
  for (size_t i = begin; i < end; ++i) {
    std::string_view k, v;
    if (KeyLine(text.lines[i], &k, &v)) {
      values.push_back(std::string(k) + "=" + Unquote(v));
    } else {
      const std::string_view line = Trim(text.lines[i]);
      if (!line.empty() && line[0] != ';') values.emplace_back(line);
    }
  }
  return values;
}

std::string WindowsDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return text::Utf8ToCp1251(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    std::string dir = home;
    if (dir.back() != '/') dir += '/';
    return text::Utf8ToCp1251(dir + ".config");
  }
  // No home directory: the system-wide configuration directory.
  return "/etc/xdg";
}

}  // namespace vpdir::platform
