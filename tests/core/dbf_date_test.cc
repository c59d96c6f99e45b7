/*
 * Checks DbfDate's day numbers, which are Julian day numbers (1970-01-01 is 2440588), for the
 * years 1 to 9999. The tests cover splitting a day number back into a date, the day of the week,
 * the eight-character stored text and the ten-character display, the empty day 0, and out-of-range
 * days. A walk over every calendar day compares DayNumber with an independent reference formula.
 * Today is checked against two readings of the platform clock.
 */
#include "core/dbf_date.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"

namespace vpdir::core {
namespace {

// Julian day number by the Fliegel-Van Flandern formula, independent of the
// arithmetic under test.
int64_t ReferenceJdn(int64_t y, int64_t m, int64_t d) {
  // Relies on C++ integer division truncating toward zero: (m - 14) / 12 is -1 for January and
  // February (-13 / 12) and 0 from March on (-11 / 12).
  return (1461 * (y + 4800 + (m - 14) / 12)) / 4 +
         (367 * (m - 2 - 12 * ((m - 14) / 12))) / 12 -
         (3 * ((y + 4900 + (m - 14) / 12) / 100)) / 4 + d - 32075;
}

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  // The Gregorian rule: 2000 is a leap year, 1900 is not.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // Adds one day to February only; m must be 1 to 12.
  return kDays[m - 1] + (m == 2 && leap);
}

TEST(DbfDateTest, KnownDayNumbers) {
  struct Case {
    int y, m, d;
    int32_t day;
    // For example, 2000-01-01 was a Saturday, 7, and 0001-01-01 in the proleptic Gregorian
    // calendar is a Monday, 2.
    int dow;  // 1 Sunday .. 7 Saturday
  } cases[] = {
      {1899, 12, 30, 2415019, 7},
      {1980, 1, 1, 2444240, 3},
      {1970, 1, 1, 2440588, 5},
      {2000, 1, 1, 2451545, 7},
      {2012, 2, 29, 2455987, 4},
      {1, 1, 1, DbfDate::kFirstDay, 2},
      {9999, 12, 31, DbfDate::kLastDay, 6},
  };
  const DbfDate& dates = DbfDate::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
    EXPECT_EQ(DbfDate::DayNumber(c.y, c.m, c.d), c.day);
    int y, m, d;
    dates.DateSplit(c.day, &y, &m, &d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
    EXPECT_EQ(dates.DayOfWeekOf(c.day), c.dow);
  }
}

// Walks every calendar day of years 1 to 9999 against the reference
// formula, and round-trips a sample of them through the stored text.
TEST(DbfDateTest, EveryDayMatchesReferenceAndRoundTrips) {
  const DbfDate& dates = DbfDate::Instance();
  // `expected` then rises by one for each day walked, so DayNumber must have no gaps or repeats
  // over the whole range.
  int64_t expected = ReferenceJdn(1, 1, 1);
  int dow = dates.DayOfWeekOf(static_cast<int32_t>(expected));
  int checked_text = 0;
  for (int y = 1; y <= 9999; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1, n = DaysInMonth(y, m); d <= n; ++d, ++expected) {
        const int32_t day = DbfDate::DayNumber(y, m, d);
        ASSERT_EQ(day, expected) << y << "-" << m << "-" << d;
        ASSERT_EQ(day, ReferenceJdn(y, m, d));
        int yy, mm, dd;
        dates.DateSplit(day, &yy, &mm, &dd);
        ASSERT_TRUE(yy == y && mm == m && dd == d) << day;
        ASSERT_EQ(dates.DayOfWeekOf(day), dow) << day;
        // Cycles 1..7: after Saturday, 7 % 7 + 1 gives Sunday, 1.
        dow = dow % 7 + 1;
        // Samples about one day in 97; of the 3652059 days walked that is some 37650 round trips,
        // above the 30000 checked below.
        if (day % 97 == 0) {
          const std::string text = dates.DateToText(day);
          ASSERT_EQ(text.size(), 8u);
          ASSERT_EQ(dates.DateFromText(text), day) << text;
          ++checked_text;
        }
      }
    }
  }
  // `expected` ends one past the last day walked, so 9999-12-31 must be kLastDay.
  EXPECT_EQ(expected - 1, DbfDate::kLastDay);
  EXPECT_GT(checked_text, 30000);
}

// Eight-digit text and dd.MM.yyyy text are both read. Trailing blanks are ignored, and blank or
// all-zero text is the empty day 0.
TEST(DbfDateTest, DateFromText) {
  const int32_t feb29 = DbfDate::DayNumber(2012, 2, 29);
  struct Case {
    const char* text;
    int32_t day;
  } cases[] = {
      {"20120229", feb29},
      {"20120229   ", feb29},             // trailing blanks
      {"20130229", DbfDate::kDayOffset},  // no such day: day count 0
      {"20121301", DbfDate::kDayOffset},
      {"00000101", DbfDate::kDayOffset},  // there is no year 0
      {"00000000", 0},
      {"", 0},
      {"        ", 0},
      {"29.02.2012", feb29},  // short date format
      {"29.02.2012  ", feb29},
      {"01.01.1980", 2444240},
  };
  const DbfDate& dates = DbfDate::Instance();
  for (const Case& c : cases) {
    EXPECT_EQ(dates.DateFromText(c.text), c.day) << '"' << c.text << '"';
  }
}

// Text that is neither form, has the wrong length or names an impossible dotted date throws
// DateConversionError. The message quotes the input.
TEST(DbfDateTest, UnreadableTextThrows) {
  const DbfDate& dates = DbfDate::Instance();
  for (const char* text :
       {"garbage", "2012022", "29.02.2013", "32.01.2012", "0000000x"}) {
    EXPECT_THROW(dates.DateFromText(text), DateConversionError) << text;
  }
  try {
    dates.DateFromText("x1");
    FAIL();
  } catch (const DateConversionError& e) {
    EXPECT_STREQ(e.what(), "'x1' is not a valid date");
  }
}

// Day 0 and negative days are empty: eight blanks as text, ten for display, and day of the week 0.
TEST(DbfDateTest, TextAndDisplayOfEmptyAndOutOfRangeDays) {
  const DbfDate& dates = DbfDate::Instance();
  EXPECT_EQ(dates.DateToText(0), "        ");
  EXPECT_EQ(dates.DateToText(-5), "        ");
  EXPECT_EQ(dates.DateDisplay(0), std::string(10, ' '));
  EXPECT_EQ(dates.DateDisplay(-1), std::string(10, ' '));
  EXPECT_EQ(dates.DayOfWeekOf(0), 0);
  EXPECT_EQ(dates.DateToText(DbfDate::DayNumber(2012, 2, 29)), "20120229");
  EXPECT_EQ(dates.DateDisplay(DbfDate::DayNumber(2012, 3, 5)), "05.03.2012");
  // Beyond what eight digits hold: still eight bytes, read back as empty.
  for (int32_t day :
       {1, DbfDate::kFirstDay - 1, DbfDate::kLastDay + 1, INT32_MAX}) {
    EXPECT_EQ(dates.DateToText(day), "00000000") << day;
    EXPECT_EQ(dates.DateFromText(dates.DateToText(day)), 0);
    int y, m, d;
    dates.DateSplit(day, &y, &m, &d);
    EXPECT_EQ(y + m + d, 0);
  }
}

// In the display format the letters are upper-case and the day and month counts are kept. With the
// century on, any year field becomes four Y; with it off, "yy" stays two.
TEST(DbfDateTest, DisplayFormatCenturySwitch) {
  struct Case {
    const char* short_format;
    bool century;
    const char* display;
  } cases[] = {
      {"dd.MM.yyyy", true, "DD.MM.YYYY"}, {"dd.MM.yy", true, "DD.MM.YYYY"},
      {"dd.MM.yy", false, "DD.MM.YY"},    {"d/M/y", true, "D/M/YYYY"},
      {"yy-MM-dd", true, "YYYY-MM-DD"},   {"dd.MM", true, "DD.MM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DbfDate::DisplayFormatOf(c.short_format, c.century), c.display)
        << c.short_format;
  }
  // The instance takes its format from the locale's fixed "dd.MM.yyyy".
  EXPECT_EQ(DbfDate::Instance().DisplayFormat(), "DD.MM.YYYY");
}

// Today is bracketed by two clock readings, and must match the date and day of the week of either
// one.
TEST(DbfDateTest, TodayIsTheClocksDate) {
  platform::LocalTime before = platform::Now();
  const int32_t today = DbfDate::Instance().Today();
  platform::LocalTime after = platform::Now();
  // Midnight may pass between the calls.
  EXPECT_TRUE(today ==
                  DbfDate::DayNumber(before.year, before.month, before.day) ||
              today == DbfDate::DayNumber(after.year, after.month, after.day));
  const int dow = DbfDate::Instance().DayOfWeekOf(today);
  EXPECT_TRUE(dow == before.day_of_week || dow == after.day_of_week);
}

}  // namespace
}  // namespace vpdir::core
