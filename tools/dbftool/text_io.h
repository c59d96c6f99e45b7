// Text conversion and tab-separated escaping for dbftool.
#ifndef VPDIR_TOOLS_DBFTOOL_TEXT_IO_H_
#define VPDIR_TOOLS_DBFTOOL_TEXT_IO_H_

#include <string>
#include <string_view>
#include <vector>

namespace vpdir::dbftool {

// How table text crosses the tool's boundary.
enum class TextMode {
  kAnsi,  // tables hold Windows-1251; the terminal speaks UTF-8
  kOem,   // tables hold CP866
  kRaw,   // bytes pass unchanged
};

// Table bytes -> output text.
std::string ToOutput(std::string_view table_text, TextMode mode);
// Input text -> table bytes.
std::string FromInput(std::string_view input, TextMode mode);

// Tab-separated fields: tab, newline and backslash written as \t, \n, \\.
std::string Escape(std::string_view s);
std::string Unescape(std::string_view s);
// Splits one input line at tabs and unescapes each part.
std::vector<std::string> SplitTsvLine(std::string_view line);

}  // namespace vpdir::dbftool

#endif  // VPDIR_TOOLS_DBFTOOL_TEXT_IO_H_
