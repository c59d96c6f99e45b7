#include "text_io.h"

#include "text/codepage.h"

namespace vpdir::dbftool {

std::string ToOutput(std::string_view table_text, TextMode mode) {
  switch (mode) {
    case TextMode::kAnsi:
      return text::Cp1251ToUtf8(table_text);
    case TextMode::kOem:
      return text::Cp866ToUtf8(table_text);
    case TextMode::kRaw:
      break;
  }
  return std::string(table_text);
}

std::string FromInput(std::string_view input, TextMode mode) {
  switch (mode) {
    case TextMode::kAnsi:
      return text::Utf8ToCp1251(input);
    case TextMode::kOem:
      return text::Utf8ToCp866(input);
    case TextMode::kRaw:
      break;
  }
  return std::string(input);
}

std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[i + 1];
      if (n == 't' || n == 'n' || n == '\\') {
        out += n == 't' ? '\t' : n == 'n' ? '\n' : '\\';
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::vector<std::string> SplitTsvLine(std::string_view line) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      parts.push_back(Unescape(line.substr(start)));
      break;
    }
    parts.push_back(Unescape(line.substr(start, tab - start)));
    start = tab + 1;
  }
  return parts;
}

}  // namespace vpdir::dbftool
