/*
 * Supplies fixed host settings, the short date format "dd.MM.yyyy" and '.' as decimal separator,
 * and the text conversions built on them. FormatDate prints a date by runs of format letters,
 * ParseShortDate reads points-separated day, month and year with blanks allowed, and ParseFloat
 * checks the syntax itself before std::from_chars and tells underflow from overflow.
 */
#include "core/locale.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "platform/clock.h"

namespace vpdir::core {
namespace {

// Both separators in ParseShortDate must be this character, so "05/03/2024" fails.
constexpr char kDateSeparator = '.';

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30,
                                    31, 31, 30, 31, 30, 31};
  // REQUIRES month 1..12; ParseShortDate's checks stop before this call when the month is out of
  // range.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void SkipBlanks(std::string_view text, size_t* pos) {
  while (*pos < text.size() && text[*pos] == ' ') ++*pos;
}

// Reads up to `max_digits` digits at *pos (after blanks). Returns the
// number of digits read (0: none) and the value in *value.
int ReadNumber(std::string_view text, size_t* pos, int max_digits, int* value) {
  SkipBlanks(text, pos);
  int digits = 0;
  *value = 0;
  while (*pos < text.size() && IsDigit(text[*pos])) {
    // A run longer than max_digits returns 0, which fails the caller, so "123.03.2024" is rejected
    // instead of being cut to 12.
    if (++digits > max_digits) return 0;
    *value = *value * 10 + (text[*pos] - '0');
    ++*pos;
  }
  return digits;
}

void AppendNumber(std::string& out, int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  out += buf;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

}  // namespace

const std::string& ShortDateFormat() {
  static const std::string kFormat = "dd.MM.yyyy";
  return kFormat;
}

char DecimalSeparator() { return '.'; }

std::string FormatDate(std::string_view format, int year, int month, int day) {
  std::string out;
  size_t i = 0;
  while (i < format.size()) {
    // Letters compare case-insensitively, so "DD.MM.YYYY" prints like "dd.MM.yyyy".
    const char c = Lower(format[i]);
    size_t run = 1;
    while (i + run < format.size() && Lower(format[i + run]) == c) ++run;
    switch (c) {
      case 'd':
        AppendNumber(out, day, run >= 2 ? 2 : 1);
        break;
      case 'm':
        AppendNumber(out, month, run >= 2 ? 2 : 1);
        break;
      case 'y':
        // Three or more y give four digits; "yy" prints 2005 as 05 and a single "y" prints it as
        // 5.
        if (run >= 3) {
          AppendNumber(out, year, 4);
        } else {
          AppendNumber(out, year % 100, run);
        }
        break;
      // Any other run, such as ".", is copied as it stands.
      default:
        out.append(format.substr(i, run));
        break;
    }
    i += run;
  }
  return out;
}

std::optional<CalendarDate> ParseShortDate(std::string_view text) {
  size_t pos = 0;
  int day, month, year;
  if (ReadNumber(text, &pos, 2, &day) == 0) return std::nullopt;
  SkipBlanks(text, &pos);
  if (pos >= text.size() || text[pos++] != kDateSeparator) return std::nullopt;
  if (ReadNumber(text, &pos, 2, &month) == 0) return std::nullopt;
  SkipBlanks(text, &pos);
  if (pos >= text.size() || text[pos++] != kDateSeparator) return std::nullopt;
  const int year_digits = ReadNumber(text, &pos, 4, &year);
  if (year_digits == 0) return std::nullopt;
  SkipBlanks(text, &pos);
  if (pos != text.size()) return std::nullopt;
  // One or two year digits take the current century, so "05.03.24" is read as 2024 while the clock
  // is in the 2000s; three digits such as "024" stay year 24.
  if (year_digits <= 2) year += platform::Now().year / 100 * 100;
  if (year < 1 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  return CalendarDate{year, month, day};
}

std::optional<double> ParseFloat(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  std::string_view s = text.substr(begin, end - begin);
  bool negative = false;
  // The sign is taken off here because from_chars rejects a leading '+', and the syntax check
  // below expects digits first.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Syntax: digits [ '.' digits ] [ ('e'|'E') [sign] digits ], with at
  // least one digit before the exponent. Also the decimal magnitude, to
  // tell an underflow (a zero) from an overflow (not a number).
  size_t i = 0;
  // Counts from the first non-zero digit, so "0012.5" gives 2.
  int int_digits = 0;  // significant digits before the point
  int leading_frac_zeros = 0;
  bool any_digit = false;
  bool nonzero = false;
  while (i < s.size() && IsDigit(s[i])) {
    any_digit = true;
    if (s[i] != '0' || nonzero) {
      nonzero = true;
      ++int_digits;
    }
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) {
      any_digit = true;
      // Counts zeros after the point that come before any non-zero digit, so "0.003" gives 2.
      if (s[i] == '0' && !nonzero) ++leading_frac_zeros;
      if (s[i] != '0') nonzero = true;
      ++i;
    }
  }
  // Text with no digit, such as ".", "e5", "inf" or "nan", fails here, though from_chars would
  // read the last two.
  if (!any_digit) return std::nullopt;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    if (i >= s.size() || !IsDigit(s[i])) return std::nullopt;
    while (i < s.size() && IsDigit(s[i])) {
      // The cap keeps a long run of exponent digits from overflowing int64_t.
      if (exponent < 1000000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  // Trailing text, as in "1.5x", fails.
  if (i != s.size()) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // "1e400" gives 1 + 400 > 0 and fails, while "1e-400" gives 1 - 400 and "0.001e-400" gives
    // -400 - 2, so both read as zero.
    const int64_t magnitude =
        int_digits > 0 ? exponent + int_digits : exponent - leading_frac_zeros;
    if (magnitude > 0) return std::nullopt;  // beyond the largest double
    value = 0;
  } else if (ec != std::errc() || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace vpdir::core
