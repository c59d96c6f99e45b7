// The boundary between the program's Windows-1251 text and Qt's QString.
// Both directions go through fixed 256-entry tables built once from the
// engine's code-page conversion (text/codepage.h), so a list of a million lines
// converts row by row as it is painted without a per-call decoder.
#ifndef VPDIR_GUI_QT_TEXT_H_
#define VPDIR_GUI_QT_TEXT_H_

#include <QString>
#include <string>
#include <string_view>

namespace vpdir::gui {

// Windows-1251 bytes as a QString.
QString ToQt(std::string_view cp1251);
// A QString as Windows-1251 bytes; a character with no Windows-1251
// counterpart becomes '?'.
std::string FromQt(const QString& text);
// One character (a typed key) as its Windows-1251 byte; '\0' when it has
// none.
char CharFromQt(QChar c);

}  // namespace vpdir::gui

#endif  // VPDIR_GUI_QT_TEXT_H_
