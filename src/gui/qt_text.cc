/*
 * Converts between Windows-1251 bytes and QString through two tables filled once on first use: a
 * 256-slot array from byte to UTF-16 unit and a hash map back. ToQt indexes the array byte by
 * byte, and CharFromQt and FromQt look each character up in the map.
 */
#include "gui/qt_text.h"

#include <array>
#include <unordered_map>

#include "text/codepage.h"

namespace vpdir::gui {
namespace {

struct Tables {
  std::array<char16_t, 256> to_unicode{};
  std::unordered_map<char16_t, char> from_unicode;

  Tables() {
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const QString s = QString::fromStdString(
          text::Cp1251ToUtf8(std::string_view(&byte, 1)));
      // A byte without a character of its own (0x98) shows as U+FFFD.
      const char16_t u = s.size() == 1 ? s.at(0).unicode() : u'\xFFFD';
      to_unicode[b] = u;
      // emplace keeps the first byte when two bytes decode to the same character; U+FFFD gets no
      // entry and so maps back to nothing.
      if (u != u'\xFFFD') from_unicode.emplace(u, byte);
    }
  }
};

const Tables& Table() {
  static const Tables tables;
  return tables;
}

}  // namespace

QString ToQt(std::string_view cp1251) {
  const Tables& t = Table();
  QString out(static_cast<qsizetype>(cp1251.size()), Qt::Uninitialized);
  QChar* d = out.data();
  for (size_t i = 0; i < cp1251.size(); ++i)
    d[i] = QChar(t.to_unicode[static_cast<unsigned char>(cp1251[i])]);
  return out;
}

char CharFromQt(QChar c) {
  const Tables& t = Table();
  const auto it = t.from_unicode.find(c.unicode());
  return it == t.from_unicode.end() ? '\0' : it->second;
}

std::string FromQt(const QString& text) {
  std::string out;
  out.reserve(static_cast<size_t>(text.size()));
  for (QChar c : text) {
    const char b = CharFromQt(c);
    // '\0' from the lookup means no mapping, except for U+0000 itself, which stays '\0' instead of
    // becoming '?'.
    out.push_back(b == '\0' && c.unicode() != 0 ? '?' : b);
  }
  return out;
}

}  // namespace vpdir::gui
