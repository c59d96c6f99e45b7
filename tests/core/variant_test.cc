/*
 * Tests Variant, a tagged value (empty, character, numeric, date, logical or binary) kept in one
 * byte buffer that it owns. It checks how each kind converts to boolean, date, float and text, and
 * how numbers print. It also checks how setters reuse and grow the buffer, and covers text edits,
 * appends, copies and moves. The three-way comparison is tested for its reported stop position,
 * its partial mode and its optional collation table. An eight-byte binary compares with a number
 * as a double, while CompareRaw compares a number with a binary or with text by bytes.
 */
#include "core/variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "core/dbf_date.h"
#include "core/errors.h"
#include "support/variants.h"

namespace vpdir::core {
namespace {

using test_support::Binary;
using test_support::Date;
using test_support::Logical;
using test_support::Number;
using test_support::Text;

// The bytes of a double in host order, used to build binary values that read back as that number.
std::string DoubleBytes(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);
  return s;
}

// The reverse: pads bytes with zeros to eight and reads them as a double, the reading that AsFloat
// must give for a short binary.
double PaddedDouble(std::string bytes) {
  bytes.resize(8, '\0');
  double d;
  std::memcpy(&d, bytes.data(), 8);
  return d;
}

// The day the text "20120229" must convert to, and the date whose text form is checked below.
const int32_t kFeb29 = DbfDate::DayNumber(2012, 2, 29);

// A number under one in size is false (0.9), while -3.5 is true. Text is true for "T" and "ja". A
// date taken from a number truncates it (2.75 gives 2) and gives 0 for a negative one. An empty
// date prints as ten spaces.
TEST(VariantTest, Conversions) {
  struct Case {
    const char* name;
    Variant value;
    bool as_boolean;
    int32_t as_date;
    double as_float;
    std::string as_text;
  } cases[] = {
      {"empty", Variant(8), false, 0, 0.0, ""},
      {"empty text", Text(""), false, 0, 0.0, ""},
      {"text T", Text("T"), true, 0, 0.0, "T"},
      {"text j", Text("ja"), true, 0, 0.0, "ja"},
      {"text date", Text("20120229"), false, kFeb29, 20120229.0, "20120229"},
      {"text number", Text(" 12.50"), false, 0, 12.5, " 12.50"},
      {"number", Number(2.75), true, 2, 2.75, "2.75"},
      {"number below one", Number(0.9), false, 0, 0.9, "0.9"},
      {"negative number", Number(-3.5), true, 0, -3.5, "-3.5"},
      {"whole number", Number(100), true, 100, 100.0, "100"},
      {"date", Date(kFeb29), false, kFeb29, static_cast<double>(kFeb29),
       "29.02.2012"},
      {"empty date", Date(0), false, 0, 0.0, std::string(10, ' ')},
      {"true", Logical(true), true, 0, 1.0, "T"},
      {"false", Logical(false), false, 0, 0.0, "F"},
      {"binary", Binary(DoubleBytes(1.5)), false, 0, 1.5, DoubleBytes(1.5)},
      // Too short for a double: read zero-padded, never beyond the value.
      {"binary int", Binary(std::string("\x07\x01\0\0", 4)), true, 263,
       PaddedDouble(std::string("\x07\x01\0\0", 4)),
       std::string("\x07\x01\0\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.AsBoolean(), c.as_boolean);
    // Text that is neither a date nor a number can throw on those conversions (see
    // BadTextConversionsThrow), so for a character value a zero expectation means the conversion
    // is not checked.
    if (c.value.kind() != VariantKind::kCharacter || c.as_date != 0) {
      EXPECT_EQ(c.value.AsDate(), c.as_date);
    }
    if (c.value.kind() != VariantKind::kCharacter || c.as_float != 0.0) {
      EXPECT_DOUBLE_EQ(c.value.AsFloat(), c.as_float);
    }
    EXPECT_EQ(c.value.AsText(), c.as_text);
  }
}

// Up to 15 significant digits are kept, trailing zeros are dropped, and -0 prints as 0. Plain
// notation is used from 1e-4 up to 15 integer digits. Outside that range the number prints as a
// mantissa and an E exponent, with no plus sign or exponent zeros. Rounding to 15 digits is what
// makes 0.1 + 0.2 print as "0.3".
TEST(VariantTest, NumberText) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e20, "1E20"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {-1.5e-7, "-1.5E-7"},
      {0.1 + 0.2, "0.3"},
      {12.5, "12.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Number(c.value).AsText(), c.text) << c.value;
  }
}

// A comma as the decimal separator is refused with a DbfError whose message quotes the text.
TEST(VariantTest, BadTextConversionsThrow) {
  try {
    Text("12,5").AsFloat();
    FAIL();
  } catch (const DbfError& e) {
    EXPECT_STREQ(e.what(), "'12,5' is not a valid floating point value");
  }
  EXPECT_THROW(Text("nonsense").AsDate(), DateConversionError);
}

// Copies at most size - 1 bytes and always ends them with a NUL, returning the count copied: 5 of
// "ABCDEFGH" into 6 bytes, and 0 for an empty variant.
TEST(VariantTest, AsTextIntoBuffer) {
  char buf[6];
  EXPECT_EQ(Text("ABCDEFGH").AsText(buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "ABCDE");
  EXPECT_EQ(Logical(true).AsText(buf, sizeof buf), 1u);
  EXPECT_STREQ(buf, "T");
  EXPECT_EQ(Variant().AsText(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
}

// While a value fits the capacity of 16, setters of every kind write into the same buffer, so
// data() keeps its address and the capacity stays 16.
TEST(VariantTest, SettersReuseTheBuffer) {
  Variant v(16);
  const char* buffer = v.data();
  v.SetString("0123456789");
  v.SetFloat(1.0);
  v.SetString("abc");
  v.SetDate(5);
  v.SetBinary("xyz", 3);
  EXPECT_EQ(v.data(), buffer);
  EXPECT_EQ(v.capacity(), 16u);

  v.SetString("a text longer than sixteen bytes");
  EXPECT_EQ(v.text(), "a text longer than sixteen bytes");
  EXPECT_EQ(v.kind(), VariantKind::kCharacter);

  // Growing keeps the contents.
  Variant w(2);
  w.SetString("ab");
  // Growing to 40 bytes keeps "ab", zero-fills at least the next byte, and leaves the kind
  // character.
  w.SetLength(40);
  EXPECT_EQ(w.length(), 40u);
  EXPECT_EQ(std::string(w.data(), 3), std::string("ab\0", 3));
  EXPECT_EQ(w.kind(), VariantKind::kCharacter);
}

TEST(VariantTest, TextEditing) {
  Variant v = Text("AB");
  v.PadText(5);
  EXPECT_EQ(v.text(), "AB   ");
  v.PadText(3);  // never shortens
  EXPECT_EQ(v.text(), "AB   ");
  v.TrimText();
  EXPECT_EQ(v.text(), "AB");

  // Padding and trimming do nothing to a numeric value: it keeps its kind and its 8-byte length.
  Variant n = Number(1.5);
  n.PadText(20);
  n.TrimText();
  EXPECT_EQ(n.kind(), VariantKind::kNumeric);
  EXPECT_EQ(n.length(), 8u);

  Variant cyr = Text("\xE0\xE1\xB8 abc");  // "абё abc" in Windows-1251
  cyr.UpperText();
  EXPECT_EQ(cyr.text(), "\xC0\xC1\xA8 ABC");
  // On a non-character value, UpperText first turns it into its text form and a character value. A
  // date becomes dd.mm.yyyy, which has no letters to raise.
  n.UpperText();
  EXPECT_EQ(n.kind(), VariantKind::kCharacter);
  EXPECT_EQ(n.text(), "1.5");
  Variant d = Date(kFeb29);
  d.UpperText();
  EXPECT_EQ(d.text(), "29.02.2012");
}

TEST(VariantTest, AppendBinaryAssignClear) {
  Variant v = Text("ab");
  v.AppendBinary("", 0);
  EXPECT_EQ(v.kind(), VariantKind::kCharacter);  // zero length: unchanged
  // Appending any bytes turns the value binary, with the earlier text kept in front.
  v.AppendBinary("cd", 2);
  EXPECT_EQ(v.kind(), VariantKind::kBinary);
  EXPECT_EQ(v.text(), "abcd");
  // Each pass appends the value to itself, reading from its own buffer while that buffer grows: 4
  // bytes double four times, to 8, 16, 32 and 64.
  for (int i = 0; i < 4; ++i) v.AppendBinary(v.data(), v.length());
  EXPECT_EQ(v.length(), 64u);
  EXPECT_EQ(v.text().substr(0, 12), "abcdabcdabcd");

  Variant copy;
  // Assign copies into a separate buffer and returns true. With nullptr it returns false and keeps
  // the old 64 bytes.
  EXPECT_TRUE(copy.Assign(&v));
  EXPECT_EQ(copy.text(), v.text());
  EXPECT_EQ(copy.kind(), VariantKind::kBinary);
  EXPECT_NE(copy.data(), v.data());
  EXPECT_FALSE(copy.Assign(nullptr));
  EXPECT_EQ(copy.length(), 64u);
  Variant copied(copy);
  EXPECT_EQ(copied.text(), v.text());

  // A moved-from value is reusable.
  Variant moved(std::move(copied));
  EXPECT_EQ(moved.text(), v.text());
  copied.SetString("again");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(copied.text(), "again");
  Variant target = Text("x");
  target = std::move(moved);
  moved.SetBinary("z", 1);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.text(), "z");
  EXPECT_EQ(target.length(), 64u);

  // Clear frees the buffer: the kind is empty, length and capacity are zero, and data() is null.
  copy.Clear();
  EXPECT_EQ(copy.kind(), VariantKind::kEmpty);
  EXPECT_EQ(copy.length(), 0u);
  EXPECT_EQ(copy.capacity(), 0u);
  EXPECT_EQ(copy.data(), nullptr);
}

// kRaw makes a case call CompareRaw instead of Compare.
enum class Mode { kCompare, kRaw };

// left and right are factories, so each case builds fresh values; expected is the result's sign,
// and position is the stop offset the comparison reports.
struct CompareCase {
  const char* name;
  std::function<Variant()> left;
  std::function<Variant()> right;  // nullptr: no right value
  int partial;
  int expected;
  size_t position;
  Mode mode = Mode::kCompare;
};

// For texts, a shorter right side is padded with blanks, so "AB\x01" against "AB" is -1 because
// \x01 is below a blank. A shorter left side counts as equal with partial 0 and as -1 with partial
// -1, except an empty left text, which is always -1 against a non-empty right. Bytes compare
// unsigned. The position counts the bytes consumed, the differing one included: ABD against ABC
// stops at 3.
TEST(VariantTest, Compare) {
  const std::string long_a = "0123456789abcdefXYZ";
  const std::string long_b = "0123456789abcdeFXYZ";
  // A binary against text compares as text, and an eight-byte binary against a number compares as
  // a double. An empty kind is below any non-empty text, equal to an empty text or to no right
  // value. A text is above no right value. Numbers report position 8, dates 4 and logicals 1.
  const CompareCase cases[] = {
      {"prefix equal", [] { return Text("AB"); }, [] { return Text("ABC"); }, 0,
       0, 2},
      {"prefix less", [] { return Text("AB"); }, [] { return Text("ABC"); }, -1,
       -1, 2},
      {"longer left vs blank", [] { return Text("ABC"); },
       [] { return Text("AB"); }, 0, 1, 3},
      {"right blanks: partial", [] { return Text("AB"); },
       [] { return Text("AB  "); }, -1, -1, 2},
      {"left blanks equal", [] { return Text("AB  "); },
       [] { return Text("AB"); }, -1, 0, 4},
      {"below blank", [] { return Text("AB\x01"); }, [] { return Text("AB"); },
       0, -1, 3},
      {"first difference", [] { return Text("ABD"); },
       [] { return Text("ABC"); }, 0, 1, 3},
      {"unsigned bytes", [] { return Text("\xC0"); }, [] { return Text("Z"); },
       0, 1, 1},
      {"long texts", [&] { return Text(long_a); }, [&] { return Text(long_b); },
       0, 1, 16},
      {"long texts reversed", [&] { return Text(long_b); },
       [&] { return Text(long_a); }, 0, -1, 16},
      {"equal", [] { return Text("same"); }, [] { return Text("same"); }, -1, 0,
       4},
      {"empty left kind", [] { return Variant(); }, [] { return Text("A"); }, 0,
       -1, 0},
      {"empty left kind, empty right", [] { return Variant(); },
       [] { return Text(""); }, 0, 0, 0},
      {"empty left kind, no right", [] { return Variant(); }, nullptr, 0, 0, 0},
      {"no right", [] { return Text("A"); }, nullptr, 0, 1, 0},
      {"empty text left", [] { return Text(""); }, [] { return Text("A"); }, 0,
       -1, 0},
      {"empty text right", [] { return Text("A"); }, [] { return Text(""); }, 0,
       1, 0},
      {"numbers", [] { return Number(1.5); }, [] { return Number(2); }, 0, -1,
       8},
      {"negative numbers", [] { return Number(-1); }, [] { return Number(-2); },
       0, 1, 8},
      {"dates", [] { return Date(10); }, [] { return Date(9); }, 0, 1, 4},
      {"logicals", [] { return Logical(false); }, [] { return Logical(true); },
       0, -1, 1},
      {"equal logicals", [] { return Logical(true); },
       [] { return Logical(true); }, 0, 0, 1},
      {"binary shorter", [] { return Binary("\x01\x02"); },
       [] { return Binary("\x01\x02\x03"); }, 0, -1, 2},
      {"binary difference", [] { return Binary("\x02"); },
       [] { return Binary("\x01\x09"); }, 0, 1, 1},
      {"binary left as text", [] { return Binary("AB"); },
       [] { return Text("ABC"); }, -1, -1, 2},
      {"binary right as text", [] { return Text("ABC"); },
       [] { return Binary("AB"); }, 0, 1, 3},
      {"binary left as number", [] { return Binary(DoubleBytes(3)); },
       [] { return Number(2); }, 0, 1, 8},
      {"number vs binary as numbers", [] { return Number(-1); },
       [] { return Binary(DoubleBytes(1)); }, 0, -1, 8},
      // The sign byte of -1.0 (0xBF) is above that of 1.0 (0x3F).
      {"raw number vs binary", [] { return Number(-1); },
       [] { return Binary(DoubleBytes(1)); }, 0, 1, 8, Mode::kRaw},
      {"raw number vs number", [] { return Number(-1); },
       [] { return Number(1); }, 0, -1, 8, Mode::kRaw},
      {"raw number vs text", [] { return Number(0); }, [] { return Text("A"); },
       0, -1, 1, Mode::kRaw},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Variant left = c.left();
    Variant right_value;
    const Variant* right = nullptr;
    if (c.right) {
      right_value = c.right();
      right = &right_value;
    }
    // No case expects 99, so a comparison that leaves the position unset fails the check.
    size_t position = 99;
    const int result =
        c.mode == Mode::kRaw
            ? left.CompareRaw(right, &position, nullptr, c.partial)
            : left.Compare(right, &position, nullptr, c.partial);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(position, c.position);
  }
}

// Character, numeric, date and logical values never compare with each other, even when they look
// alike, as text "1" and number 1 do.
TEST(VariantTest, CompareKindMismatchThrows) {
  const std::pair<Variant, Variant> cases[] = {
      {Text("1"), Number(1)},   {Number(1), Text("1")},
      {Date(1), Number(1)},     {Text("T"), Logical(true)},
      {Logical(true), Date(1)},
  };
  for (const auto& [left, right] : cases) {
    try {
      left.Compare(&right);
      ADD_FAILURE() << "no error for kinds " << int(left.kind()) << ", "
                    << int(right.kind());
    } catch (const DbfError& e) {
      EXPECT_STREQ(e.what(), "Variant types mismatch for compare");
    }
  }
}

TEST(VariantTest, CompareWithCollation) {
  // Maps 'a' to 'z' onto 'A' to 'Z' and every other byte onto itself; Compare reads both sides
  // through it.
  unsigned char fold[256];
  for (int i = 0; i < 256; ++i) {
    fold[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 32 : i);
  }
  struct Case {
    const char* left;
    const char* right;
    int with, without;
  } cases[] = {
      {"abc", "ABC", 0, 1},
      {"abd", "ABC", 1, 1},
      {"ABB", "abc", -1, -1},
      {"ab", "AB  ", -1, 1},  // partial result -1 with the table
  };
  for (const Case& c : cases) {
    const Variant l = Text(c.left), r = Text(c.right);
    // Without the table, 'a' (0x61) is already above 'A' (0x41), so "ab" against "AB  " is 1
    // before the blank padding is reached; with the table it becomes a plain shorter-left case.
    EXPECT_EQ(l.Compare(&r, nullptr, fold, -1), c.with) << c.left;
    EXPECT_EQ(l.Compare(&r, nullptr, nullptr, -1), c.without) << c.left;
  }
}

}  // namespace
}  // namespace vpdir::core
