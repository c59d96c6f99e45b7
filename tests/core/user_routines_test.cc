/*
 * Tests text helpers that work on Windows-1251 byte strings: padding and repetition, fixed-width
 * number formatting with blank modes for zero, upper-casing, picking a comma-separated field,
 * trimming, strict integer parsing, and printing and parsing dd.mm.yyyy dates. Date parsing and
 * the message and file-picker wrappers go through CurrentUi. Each of those cases installs its own
 * ScriptedUi and then checks exactly the calls it recorded.
 */
#include "core/user_routines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dbf_date.h"
#include "core/scripted_ui.h"
#include "text/codepage.h"

namespace vpdir::core {
namespace {

// Windows-1251 from the UTF-8 of the source.
std::string W(const std::string& utf8) { return text::Utf8ToCp1251(utf8); }

// Day numbers on the DbfDate scale, which TextToDate returns and DateToDmy and DateToKey take.
int32_t Day(int y, int m, int d) { return DbfDate::DayNumber(y, m, d); }

// The value TextToDate falls back to after a bad date: 1 January of today's year, computed at run
// time so the test holds in any year.
int32_t FirstOfThisYear() {
  int y, m, d;
  DbfDate::Instance().DateSplit(DbfDate::Instance().Today(), &y, &m, &d);
  return Day(y, 1, 1);
}

// A zero or negative count gives an empty string, and text longer than the width is cut from the
// right. PadCentre puts the odd extra space on the right: "abc" at width 6 gets one space before
// it and two after.
TEST(UserRoutinesTest, Padding) {
  struct Case {
    const char* fn;
    std::string text;
    int n;
    std::string want;
  } cases[] = {
      {"PadRight", "12345", 3, "123"},    {"PadRight", "12", 4, "12  "},
      {"PadRight", "x", 0, ""},           {"PadRight", "x", -1, ""},
      {"PadCentre", "ab", 6, "  ab  "},   {"PadCentre", "abc", 6, " abc  "},
      {"PadCentre", "abcdef", 4, "abcd"}, {"Replicate", "ab", 3, "ababab"},
      {"Replicate", "x", 0, ""},          {"Replicate", "x", -2, ""},
  };
  for (const Case& c : cases) {
    const std::string fn = c.fn;
    // Dispatching by name keeps the three routines in one table; any name other than the first two
    // falls through to Replicate.
    const std::string got = fn == "PadRight"    ? PadRight(c.text, c.n)
                            : fn == "PadCentre" ? PadCentre(c.text, c.n)
                                                : Replicate(c.text, c.n);
    EXPECT_EQ(got, c.want) << fn << "(\"" << c.text << "\", " << c.n << ")";
  }
}

// Numbers wider than the width are never cut. Blank mode 1 turns a zero into spaces, and mode 2
// turns it into a dash near the middle: "  -  " at width 5, "   -  " at width 6. A nonzero value
// prints normally in any mode.
TEST(UserRoutinesTest, Numbers) {
  struct Case {
    double number;
    int width, decimals, blank_mode;
    std::string want;
  } cases[] = {
      {7, 2, 0, 0, " 7"},          {12.5, 8, 2, 0, "   12.50"},
      {123456, 3, 0, 0, "123456"},  // wider than the width: not cut
      {-3.5, 6, 1, 0, "  -3.5"},   {0, 4, 0, 0, "   0"},
      {-0.0, 3, 1, 0, "0.0"},      {0, 5, 0, 1, "     "},
      {0, 5, 2, 2, "  -  "},       {0, 6, 0, 2, "   -  "},
      {1, 5, 0, 1, "    1"},  // blank modes touch only zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumToText(c.number, c.width, c.decimals, c.blank_mode), c.want)
        << c.number << " " << c.width << " " << c.decimals << " "
        << c.blank_mode;
  }
  // The zero padding fills the whole width, point and decimals included, so 1 at width 4 with one
  // decimal gives "01.0"; a wider number is not cut.
  EXPECT_EQ(NumToZeroText(7, 2, 0), "07");
  EXPECT_EQ(NumToZeroText(15, 2, 0), "15");
  EXPECT_EQ(NumToZeroText(1, 4, 1), "01.0");
  EXPECT_EQ(NumToZeroText(123, 2, 0), "123");
  EXPECT_EQ(Choose(true, "a", "b"), "a");
  EXPECT_EQ(Choose(false, "a", "b"), "b");
}

TEST(UserRoutinesTest, UpperRuChangesOnlyLatinAndSmallCyrillic) {
  EXPECT_EQ(UpperRu(W("ооо ёлка")), W("ООО ёЛКА"));
  EXPECT_EQ(UpperRu(W("Амурбву abc-XYZ")), W("АМУРБВУ ABC-XYZ"));
  // Checks the whole byte range: only 'a' to 'z' and bytes from 0xE0 up move down by 0x20. Every
  // other byte is left as it is, which is why the small ё in the first expectation stays small.
  for (int b = 0; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    const int want = (b >= 'a' && b <= 'z') || b >= 0xE0 ? b - 0x20 : b;
    EXPECT_EQ(static_cast<unsigned char>(UpperRu(in)[0]), want) << b;
  }
}

// Fields are counted from 1. Position 0, a position past the last field, and an empty field
// between two separators all give an empty string.
TEST(UserRoutinesTest, FieldOfAndTrim) {
  struct Case {
    std::string text;
    int k;
    std::string want;
  } cases[] = {
      {"2,5,0", 1, "2"}, {"2,5,0", 2, "5"}, {"2,5,0", 3, "0"}, {"2,5,0", 4, ""},
      {"a,,b", 2, ""},   {"a,,b", 3, "b"},  {"abc", 1, "abc"}, {"abc", 2, ""},
      {"abc", 0, ""},    {"", 1, ""},       {"1,", 2, ""},     {",x", 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FieldOf(c.text, c.k, ','), c.want) << c.text << " " << c.k;
  }
  // Trim drops spaces and control bytes (\t, \x01, \x1f, \r, \n) from both ends but keeps the
  // no-break space 0xA0.
  EXPECT_EQ(Trim("\t a b \x01\r\n"), "a b");
  EXPECT_EQ(Trim(" \xA0x\xA0 "), "\xA0x\xA0");  // no-break space stays
  EXPECT_EQ(Trim(" \x1f "), "");
}

TEST(UserRoutinesTest, StrToInt) {
  EXPECT_EQ(StrToInt("12"), 12);
  EXPECT_EQ(StrToInt(" 7"), 7);
  EXPECT_EQ(StrToInt("-1"), -1);
  EXPECT_EQ(StrToInt("+5"), 5);
  EXPECT_EQ(StrToInt("2147483647"), 2147483647);
  EXPECT_EQ(StrToInt("-2147483648"), -2147483647 - 1);
  // Only an optional leading blank and sign followed by digits are accepted. A trailing blank, a
  // decimal point, or a value outside the int32 range raises ConversionError instead of being cut
  // or wrapped.
  for (const char* bad : {"", " ", "-", "1a", "5 ", "1.0", "2147483648",
                          "99999999999999999999"}) {
    EXPECT_THROW(StrToInt(bad), ConversionError) << bad;
  }
  try {
    StrToInt("x1");
  } catch (const ConversionError& e) {
    // The message quotes the input exactly as it was given.
    EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
  }
}

// At most the first 10 characters are read. The text is split at '.', each part is trimmed, and
// the year is taken literally, so "12" is year 12. With no '.' the whole text is the year, and
// with one '.' the second part is the year. Missing parts count as 1, so an empty or blank mask
// gives 1 January of year 1. An impossible day, month or year reports one error and returns 1
// January of this year.
TEST(UserRoutinesTest, TextToDate) {
  struct Case {
    std::string text;
    int32_t want;  // 0: the error message and 1 January of this year
  } cases[] = {
      {"08.11.2012", Day(2012, 11, 8)},
      {"8.1.2012", Day(2012, 1, 8)},
      {"8 .11 .12", Day(12, 11, 8)},              // parts trimmed
      {" 08 . 11 . 2012", Day(1, 11, 8)},         // the year cut off at 10
      {"08.11.2012 and more", Day(2012, 11, 8)},  // 10 characters read
      {"29.02.2012", Day(2012, 2, 29)},
      {"2012", Day(2012, 1, 1)},     // no ".": all year
      {"31.12", Day(12, 1, 31)},     // the month part is the empty one
      {"  .  .    ", Day(1, 1, 1)},  // an empty date mask
      {"", Day(1, 1, 1)},
      {"1.2.3", Day(3, 2, 1)},
      {"31.02.2012", 0},
      {"29.02.2011", 0},
      {"00.01.2000", 0},
      {"15.13.2000", 0},
      {"ab.11.2012", 0},
      {"1.1.10000", 0},
      {"01.01.0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptedUi ui;
    ScopedUi scope(&ui);
    // A valid date must leave the UI untouched. An invalid one must record exactly one error: the
    // fixed prefix followed by the input as given.
    if (c.want != 0) {
      EXPECT_EQ(TextToDate(c.text), c.want);
      EXPECT_TRUE(ui.calls().empty());
    } else {
      EXPECT_EQ(TextToDate(c.text), FirstOfThisYear());
      const std::vector<UiCall> expected = {
          {UiCallKind::kError, "", W("Неверный формат даты ") + c.text}};
      EXPECT_EQ(ui.calls(), expected);
    }
  }
}

// DateToDmy zero-pads every part, so year 5 prints as 0005, and DateToKey gives yyyymmdd. Parsing
// the dd.mm.yyyy text back must return the same day number.
TEST(UserRoutinesTest, DateTexts) {
  struct Case {
    int32_t date;
    std::string dmy, key;
  } cases[] = {
      {Day(2012, 11, 8), "08.11.2012", "20121108"},
      {Day(5, 3, 4), "04.03.0005", "00050304"},
      {Day(9999, 12, 31), "31.12.9999", "99991231"},
      {Day(2000, 10, 10), "10.10.2000", "20001010"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateToDmy(c.date), c.dmy);
    EXPECT_EQ(DateToKey(c.date), c.key);
    ScriptedUi ui;
    ScopedUi scope(&ui);
    EXPECT_EQ(TextToDate(DateToDmy(c.date)), c.date);
  }
}

// ShowMsg trims its text before showing it as information, while ShowErrorMsg shows its text
// unchanged as an error.
TEST(UserRoutinesTest, ShowMsgTrimsAndInforms) {
  ScriptedUi ui;
  ScopedUi scope(&ui);
  ShowMsg(W("  Не найдено БВУ: \r\n"));
  ShowErrorMsg(" as is ");
  const std::vector<UiCall> expected = {
      {UiCallKind::kMessage, "", W("Не найдено БВУ:")},
      {UiCallKind::kError, "", " as is "}};
  EXPECT_EQ(ui.calls(), expected);
}

// The dialog opens in the directory part of current, up to and including its last '/' or '\', and
// the default name and filter index are passed through. A chosen file returns its directory, or
// its full path when a name other than "Default" was asked for. Cancel returns current unchanged.
TEST(UserRoutinesTest, PickFile) {
  struct Case {
    const char* name;
    std::string current, default_name;
    std::optional<std::string> chosen;  // nothing: Cancel
    std::string want, initial_dir;
  } cases[] = {
      {"directory of the chosen file", "/old/dir/", "Default",
       "/data/sp/inn.dbf", "/data/sp/", "/old/dir/"},
      {"cancel keeps the path", "/old/dir/", "Default", std::nullopt,
       "/old/dir/", "/old/dir/"},
      {"a file name asked for", "/old/dir/INN.DBF", "INN.DBF",
       "/data/sp/INN.DBF", "/data/sp/INN.DBF", "/old/dir/"},
      {"Windows-style path", "C:\\VP\\SP", "Default", "/mnt/vp/inn.dbf",
       "/mnt/vp/", "C:\\VP\\"},
      {"no directory part", "INN", "Default", std::nullopt, "INN", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUi ui;
    ScopedUi scope(&ui);
    if (c.chosen) {
      ui.AnswerFile(*c.chosen);
    } else {
      ui.CancelFile();
    }
    EXPECT_EQ(PickFile(c.current, 2, c.default_name), c.want);
    const FileDialogRequest& request = ui.last_file_request();
    EXPECT_EQ(request.initial_dir, c.initial_dir);
    EXPECT_EQ(request.file_name, c.default_name);
    EXPECT_EQ(request.filter_index, 2);
    std::vector<std::string> filters;
    for (const FileFilter& f : request.filters) {
      filters.push_back(f.name + "|" + f.mask);
    }
    std::vector<std::string> want_filters = {W("Выполняемые|*.EXE"),
                                             "Dbase|*.DBF;*.DBT;*.MDX",
                                             "TST|*.TST", "REZ|*.REZ"};
    // A default name other than "Default" adds a fifth filter that matches exactly that name.
    if (c.default_name != "Default") {
      want_filters.push_back("File|" + c.default_name);
    }
    EXPECT_EQ(filters, want_filters);
  }
}

}  // namespace
}  // namespace vpdir::core
