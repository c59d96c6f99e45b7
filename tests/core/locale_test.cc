/*
 * Tests the locale helpers: the fixed short date format and decimal point, how FormatDate expands
 * a date pattern, strict day.month.year parsing in ParseShortDate, and which number texts
 * ParseFloat accepts. Two-digit years are resolved under a fixed clock.
 */
#include "core/locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "platform/sys.h"
#include "support/fixed_clock.h"

namespace vpdir::core {
namespace {

using platform::ScopedSysCalls;
using test_support::FixedTimeTest;

TEST(Locale, FixedFormats) {
  EXPECT_EQ(ShortDateFormat(), "dd.MM.yyyy");
  // '.' is the only decimal separator, which is why ParseFloat refuses "12,50".
  EXPECT_EQ(DecimalSeparator(), '.');
}

// Pattern letters are matched in any case, and other characters such as brackets pass through. A
// single "y" gives the year's last digit, and "yyyy" pads year 12 to "0012".
TEST(Locale, FormatDate) {
  struct Case {
    const char* format;
    const char* text;
  };
  const Case cases[] = {
      {"dd.MM.yyyy", "05.03.2007"},
      {"d.M.yy", "5.3.07"},
      {"DD/mm/YYYY", "05/03/2007"},
      {"yyyyMMdd", "20070305"},
      {"y", "7"},
      {"[dd]", "[05]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDate(c.format, 2007, 3, 5), c.text) << c.format;
  }
  EXPECT_EQ(FormatDate(ShortDateFormat(), 12, 12, 31), "31.12.0012");
}

TEST_F(FixedTimeTest, ParseShortDate) {
  // Installs the fixture's fixed system calls for this scope, so "01.02.03" and "01.02.3" both
  // give year 2003.
  ScopedSysCalls scoped(calls_);  // two-digit years fall in the 2000s
  struct Case {
    const char* text;
    std::optional<CalendarDate> date;
  };
  // Blanks around fields are allowed, and the only separator is '.'. The day must exist (1900 is
  // not a leap year), year 0 is refused, and fields with extra digits or trailing characters fail.
  const Case cases[] = {
      {"05.03.2007", CalendarDate{2007, 3, 5}},
      {"5.3.2007", CalendarDate{2007, 3, 5}},
      {" 5. 3.2007 ", CalendarDate{2007, 3, 5}},
      {"01.02.03", CalendarDate{2003, 2, 1}},
      {"01.02.3", CalendarDate{2003, 2, 1}},
      {"29.02.2024", CalendarDate{2024, 2, 29}},
      {"31.12.9999", CalendarDate{9999, 12, 31}},
      {"29.02.2023", std::nullopt},
      {"29.02.1900", std::nullopt},
      {"31.04.2007", std::nullopt},
      {"00.01.2007", std::nullopt},
      {"01.13.2007", std::nullopt},
      {"01.01.0000", std::nullopt},
      {"  .  .    ", std::nullopt},  // an empty masked edit
      {"", std::nullopt},
      {"01.02", std::nullopt},
      {"01/02/2007", std::nullopt},
      {"001.02.2007", std::nullopt},
      {"01.02.20071", std::nullopt},
      {"01.02.2007x", std::nullopt},
      {"-1.02.2007", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<CalendarDate> got = ParseShortDate(c.text);
    ASSERT_EQ(got.has_value(), c.date.has_value());
    if (got) {
      EXPECT_EQ(got->year, c.date->year);
      EXPECT_EQ(got->month, c.date->month);
      EXPECT_EQ(got->day, c.date->day);
    }
  }
}

// Signs, a bare leading or trailing dot and exponents are accepted, with blanks around the number.
// Underflow gives zero, while overflow, hex, inf, nan and inner blanks give nullopt.
TEST(Locale, ParseFloat) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"12.50", 12.5},
      {"  -3 ", -3.0},
      {"+0.25", 0.25},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"1.5E-2", 0.015},
      {"007", 7.0},
      {"1e-400", 0.0},
      {"12,50", std::nullopt},
      {"1e400", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"12 3", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1.2.3", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> got = ParseFloat(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.value);
    }
  }
  // EXPECT_EQ cannot tell -0.0 from 0.0, so the sign is checked directly: a negative underflow
  // keeps it.
  EXPECT_TRUE(std::signbit(*ParseFloat("-1e-400")));
}

}  // namespace
}  // namespace vpdir::core
