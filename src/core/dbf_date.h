// Dates as Julian day numbers (signed 32-bit; <= 0 is the empty date).
// Day number = days since 30 December 1899 + 2415019.
#ifndef VPDIR_CORE_DBF_DATE_H_
#define VPDIR_CORE_DBF_DATE_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vpdir::core {

class DbfDate {
 public:
  static constexpr int32_t kDayOffset = 2415019;  // day number of 30.12.1899
  // The calendar dates a "yyyymmdd" text can hold: 1 January 0001 ..
  // 31 December 9999 (proleptic Gregorian).
  static constexpr int32_t kFirstDay = 1721426;
  static constexpr int32_t kLastDay = 5373484;

  // The shared instance (created on first use).
  static DbfDate& Instance();

  // "yyyymmdd" (8 digits) -> day number; blanks or "00000000" -> 0; eight
  // digits that are no calendar date -> kDayOffset. Anything else is read
  // with the short date format; unreadable text throws DateConversionError.
  int32_t DateFromText(std::string_view text) const;
  // "yyyymmdd" for day > 0, else 8 blanks. Always 8 bytes: a day outside
  // kFirstDay..kLastDay gives "00000000" (which reads back as empty).
  std::string DateToText(int32_t day) const;
  // The display format (short date format, upper-cased, four-digit year
  // with the century switch on); blanks of the format's length for day <= 0.
  std::string DateDisplay(int32_t day) const;
  // The display format itself ("DD.MM.YYYY" with the century switch on).
  std::string DisplayFormat() const;
  // short_format upper-cased; with century on, "Y" is inserted at the first
  // "Y" until the format holds "YYYY" ("dd.MM.yy" -> "DD.MM.YYYY").
  static std::string DisplayFormatOf(std::string_view short_format,
                                     bool century);
  // Year, month, day of a day number; all 0 for a day outside
  // kFirstDay..kLastDay (the empty date included).
  void DateSplit(int32_t day, int* year, int* month, int* dd) const;
  int DayOfWeekOf(int32_t day) const;  // 1 Sunday .. 7 Saturday; 0 for <= 0
  int32_t Today() const;

  // Calendar arithmetic (proleptic Gregorian). REQUIRES: a valid date.
  static int32_t DayNumber(int year, int month, int day);
  // Years 1..9999 only.
  static bool IsValidDate(int year, int month, int day);

  bool century() const { return century_; }
  void set_century(bool on) { century_ = on; }

 private:
  bool century_ = true;
};

// The host's date conversion error: text that is not a date.
class DateConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vpdir::core

#endif  // VPDIR_CORE_DBF_DATE_H_
