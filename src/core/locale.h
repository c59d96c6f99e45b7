// The engine's one fixed locale, the same on every machine: short date
// format dd.MM.yyyy, decimal separator '.', case rules of text/codepage.h.
#ifndef VPDIR_CORE_LOCALE_H_
#define VPDIR_CORE_LOCALE_H_

#include <optional>
#include <string>
#include <string_view>

namespace vpdir::core {

// The short date format in the host's notation ("dd.MM.yyyy").
const std::string& ShortDateFormat();
char DecimalSeparator();

// Formats a calendar date with a format of the host's notation (d, dd, M,
// MM, yy, yyyy, any letter case; other characters literal).
std::string FormatDate(std::string_view format, int year, int month, int day);

struct CalendarDate {
  int year, month, day;
};
// Reads a date in the short date format, tolerant as the host is: day,
// month and year as numbers separated by the format's separator; a one- or
// two-digit year is taken in the window of the current century. Returns
// nothing for text that is not a valid date.
std::optional<CalendarDate> ParseShortDate(std::string_view text);

// Reads a floating-point number as the host does (leading and trailing
// blanks allowed, decimal separator '.', optional exponent). Returns nothing
// for anything else.
std::optional<double> ParseFloat(std::string_view text);

}  // namespace vpdir::core

#endif  // VPDIR_CORE_LOCALE_H_
