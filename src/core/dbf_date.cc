/*
 * Converts between calendar dates, the signed day numbers stored for dates, and their "yyyymmdd"
 * and display texts. DaysFromCivil and CivilFromDays count days from 1 January 1970, and DayNumber
 * and DateSplit shift those counts by kDayCountZero and kDayOffset. Texts follow the host
 * settings: DateFromText falls back to ParseShortDate, and DateDisplay uses ShortDateFormat and
 * FormatDate.
 */
#include "core/dbf_date.h"

#include <cstdio>

#include "core/errors.h"
#include "core/locale.h"
#include "platform/clock.h"
#include "text/codepage.h"

namespace vpdir::core {
namespace {

// Days from 1 January 1970 to a proleptic Gregorian date (any year).
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts years from March, so January and February belong to the previous year and the leap day
  // falls at the end of it.
  y -= m <= 2;
  // Floor division into 400-year eras of 146097 days, also for negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;  // [0, 399]
  const int64_t doy =
      (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;         // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // [0, 146096]
  // Trace for 1 January 1970: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080
  // - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil.
void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (m <= 2));
  *month = m;
  *day = d;
}

// The host's day count 0 (30 December 1899) in DaysFromCivil terms.
constexpr int64_t kDayCountZero = DaysFromCivil(1899, 12, 30);

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int Digits(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

DbfDate& DbfDate::Instance() {
  static DbfDate instance;
  return instance;
}

bool DbfDate::IsValidDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) {
    return false;
  }
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February gets 29 days only in leap years: 1900 is not one (divisible by 100 but not by 400),
  // while 2000 is.
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

int32_t DbfDate::DayNumber(int year, int month, int day) {
  // kDayCountZero is -25569, so 1 January 1970 gives 0 + 25569 + 2415019 = 2440588.
  return static_cast<int32_t>(DaysFromCivil(year, month, day) - kDayCountZero +
                              kDayOffset);
}

int32_t DbfDate::DateFromText(std::string_view text) const {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Only trailing blanks are trimmed, so text of blanks alone ends up empty and reads as the empty
  // date.
  if (text.empty() || text == "00000000") return 0;
  if (text.size() == 8) {
    bool all_digits = true;
    for (char c : text) all_digits = all_digits && IsDigit(c);
    if (all_digits) {
      const int year = Digits(text.substr(0, 4));
      const int month = Digits(text.substr(4, 2));
      const int day = Digits(text.substr(6, 2));
      // Eight digits that are no calendar date read as day count 0; stored
      // files hold such values and must stay readable.
      if (!IsValidDate(year, month, day)) return kDayOffset;
      return DayNumber(year, month, day);
    }
  }
  // Any other text, such as "05.03.2024", goes through the short date format, and the error quotes
  // the text after trimming.
  const auto date = ParseShortDate(text);
  if (!date || !IsValidDate(date->year, date->month, date->day)) {
    throw DateConversionError(
        Format(msg::kNotValidDate, std::string(text).c_str()));
  }
  return DayNumber(date->year, date->month, date->day);
}

std::string DbfDate::DateToText(int32_t day) const {
  if (day <= 0) return std::string(8, ' ');
  int y, m, d;
  DateSplit(day, &y, &m, &d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return std::string(buf, 8);
}

std::string DbfDate::DisplayFormatOf(std::string_view short_format,
                                     bool century) {
  std::string format = text::UpperAnsi(short_format);
  if (century) {
    const size_t first_y = format.find('Y');
    // Without a Y the loop is skipped, since inserting at npos would throw std::out_of_range.
    if (first_y != std::string::npos) {
      while (format.find("YYYY") == std::string::npos) {
        // Each insertion lengthens the Y run that starts at first_y, so the loop ends once that
        // run is four long.
        format.insert(first_y, 1, 'Y');
      }
    }
  }
  return format;
}

std::string DbfDate::DisplayFormat() const {
  return DisplayFormatOf(ShortDateFormat(), century_);
}

std::string DbfDate::DateDisplay(int32_t day) const {
  const std::string format = DisplayFormat();
  if (day <= 0) return std::string(format.size(), ' ');
  int y, m, d;
  DateSplit(day, &y, &m, &d);
  return FormatDate(format, y, m, d);
}

void DbfDate::DateSplit(int32_t day, int* year, int* month, int* dd) const {
  // Keeps CivilFromDays within years 1..9999, so its int results fit and print in four digits.
  if (day < kFirstDay || day > kLastDay) {
    *year = *month = *dd = 0;
    return;
  }
  CivilFromDays(int64_t{day} - kDayOffset + kDayCountZero, year, month, dd);
}

int DbfDate::DayOfWeekOf(int32_t day) const {
  // Day 2415019 (30 December 1899) gives 2415020 % 7 + 1 = 7, a Saturday.
  if (day <= 0) return 0;
  // Julian day 0 was a Monday, so day + 1 is 0 on a Sunday.
  return static_cast<int>((int64_t{day} + 1) % 7) + 1;
}

int32_t DbfDate::Today() const {
  const platform::LocalTime now = platform::Now();
  return DayNumber(now.year, now.month, now.day);
}

}  // namespace vpdir::core
