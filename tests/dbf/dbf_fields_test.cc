/*
 * Tests DbfFields field access: raw get and put, typed number, logical, date and string
 * conversion, memo reads, name lookup, deletion and search-image building. The fixture makes one
 * table with one blank record and reads it back, so each test starts on record 1 with every field
 * blank. Numbers are formatted to the field's width and decimals. Conversion failures raise errors
 * that leave the field's bytes as they were. Further tests cover tables whose header language byte
 * selects a code page, and a Visual FoxPro table written byte by byte with binary I, T, Y, B and G
 * fields.
 */
#include "dbf/dbf_fields.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/dbf_date.h"
#include "core/errors.h"
#include "expr/expr_value.h"
#include "expr/expression.h"
#include "gtest/gtest.h"
#include "support/error_of.h"
#include "support/file_bytes.h"
#include "support/make_table.h"
#include "support/temp_dir.h"

namespace vpdir::dbf {
namespace {

using core::DbfError;
using core::Format;
using test_support::ErrorOf;
using test_support::TempDir;

// One table of every text kind of field, one blank record.
class FieldsTest : public testing::Test {
 protected:
  // Field numbers are 1-based and follow the MakeTable order, so kMemo is field 11. The field
  // list, by contrast, is indexed from 0.
  enum { kC5 = 1, kN62, kN50, kN82, kD, kL, kN102, kF, kI, kInn, kMemo };
  void SetUp() override {
    path_ = dir_.File("f.dbf");
    test_support::MakeTable(path_, {{"C5", 'C', 5, 0},
                                    {"N62", 'N', 6, 2},
                                    {"N50", 'N', 5, 0},
                                    {"N82", 'N', 8, 2},
                                    {"D", 'D', 8, 0},
                                    {"L", 'L', 1, 0},
                                    {"N102", 'N', 10, 2},
                                    {"F", 'F', 8, 3},
                                    {"I", 'I', 4, 0},
                                    {"INN", 'C', 12, 0},
                                    {"MEMO", 'M', 10, 0}});
    t_ = std::make_unique<DbfFields>(path_, true, false);
    t_->BlankRecord();
    t_->AppendRec();
    t_->GetRec(1);
  }
  // The field's stored bytes at full width, with no conversion or trimming.
  std::string Raw(int n) { return t_->FieldGetN(n); }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<DbfFields> t_;
};

// A failing put leaves the field's bytes unchanged. 2.675 becomes 2.68 though its binary value
// lies slightly below the tie. 123456 formats to the 9 characters "123456.00", too wide for
// N(6,2), and the message shows that text.
TEST_F(FieldsTest, NumberPut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int field;
    double value;
    std::string stored;  // when no error
    std::string error;
  } cases[] = {
      {kN62, 3.14159, "  3.14", ""},
      {kN62, -2.5, " -2.50", ""},
      {kN62, -0.001, "  0.00", ""},  // no minus sign on a zero
      // Ties round away from zero on the number as written.
      {kN62, 2.675, "  2.68", ""},
      {kN62, -0.125, " -0.13", ""},
      {kN50, 12.5, "   13", ""},
      {kN62, 123456.0, "", "numeric value too big in field N62 - 123456.00"},
      {kN62, nan, "", "Invalid Number value for field N62"},
      {kN50, -12.6, "  -13", ""},
      {kN50, 99999, "99999", ""},
      {kF, 1.5, "   1.500", ""},
      {kC5, 1, "", "Field C5 is the incorrect type"},
      {kI, 1, "", "Field I is the incorrect type"},  // text kinds: no I
      {kD, 1, "", "Field D is the incorrect type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "field " << c.field << " value " << c.value);
    const std::string before = Raw(c.field);
    std::string error = ErrorOf([&] { t_->NumberPut(c.field, c.value); });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Raw(c.field), c.error.empty() ? c.stored : before);
  }
  // Field numbers 0 and 99 are out of range: the put returns false rather than throwing.
  EXPECT_FALSE(t_->NumberPut(0, 1));
  EXPECT_FALSE(t_->NumberPut(99, 1));
}

// Blank text reads as 0, and a leading plus sign and an exponent are accepted. Letters, a lone
// minus, inner blanks and a decimal comma all raise the invalid-number error.
TEST_F(FieldsTest, NumberGet) {
  struct Case {
    std::string raw;
    double value;
    bool error;
  } cases[] = {
      {"   12.5", 12.5, false}, {"  -1e3", -1000, false}, {"      ", 0, false},
      {"  +.25", 0.25, false},  {"   abc", 0, true},      {"     -", 0, true},
      {" 1 2 3", 0, true},      {"  1,50", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    t_->FieldPutN(kF, c.raw);
    std::string error;
    double v = 0;
    error = ErrorOf([&] { v = t_->NumberGet(kF); });
    if (c.error) {
      // The stored text (right-aligned in F(8,3)) without trailing blanks.
      std::string stored = Raw(kF);
      // find_last_not_of gives npos on all-blank text, and npos + 1 wraps to 0, giving an empty
      // string.
      std::string trimmed = stored.substr(0, stored.find_last_not_of(' ') + 1);
      EXPECT_EQ(error, Format(core::msg::kInvalidNumeric,
                              ("f->F (" + trimmed + ")").c_str()));
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(v, c.value);
    }
  }
}

// FieldPutN does no type check. Text wider than the field is cut on the right, even in an N field.
// C and D text is left-aligned and blank-padded, N text is right-aligned, and an L field keeps the
// first character.
TEST_F(FieldsTest, FieldPutAlignsAndCuts) {
  struct Case {
    int field;
    std::string text, stored;
  } cases[] = {
      {kC5, "ABCDEFGHIJ", "ABCDE"}, {kN50, "ABCDEFGHIJ", "ABCDE"},
      {kC5, "ab", "ab   "},         {kN50, "12", "   12"},
      {kD, "2012", "2012    "},     {kL, "TRUE", "T"},
      {kC5, "", "     "},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(t_->FieldPutN(c.field, c.text));
    EXPECT_EQ(Raw(c.field), c.stored) << c.text;
  }
  EXPECT_TRUE(t_->FieldPut("c5", "xyz"));
  EXPECT_EQ(t_->FieldGet("C5"), "xyz  ");
  // Field 0 is refused with false, and an unknown field number reads as an empty string.
  EXPECT_FALSE(t_->FieldPutN(0, "x"));
  EXPECT_EQ(t_->FieldGetN(99), "");
}

// BlankRecord also clears the deletion byte, stores zero with its decimals in N fields, and marks
// every field changed. The changed flags are indexed by field number. GetRec clears them, and a
// put marks only its own field.
TEST_F(FieldsTest, BlankRecordAndChangedFlags) {
  t_->FieldPutN(kC5, "abc");
  t_->record()[0] = '*';
  t_->BlankRecord();
  EXPECT_EQ(t_->record()[0], ' ');
  EXPECT_EQ(Raw(kN82), "    0.00");
  EXPECT_EQ(Raw(kN50), "    0");
  EXPECT_EQ(Raw(kC5), "     ");
  EXPECT_EQ(Raw(kD), "        ");
  EXPECT_EQ(Raw(kL), " ");
  for (uint8_t flag : t_->changed_flags()) EXPECT_EQ(flag, 1);
  EXPECT_TRUE(t_->record_changed());

  t_->GetRec(1);
  for (uint8_t flag : t_->changed_flags()) EXPECT_EQ(flag, 0);
  t_->StringPut(kN50, "7");
  EXPECT_EQ(t_->changed_flags()[kN50], 1);
  EXPECT_EQ(t_->changed_flags()[kC5], 0);
  EXPECT_TRUE(t_->record_changed());
}

TEST_F(FieldsTest, Logicals) {
  // Only T, t, Y, y, J and j read as true. Blank, '?' and '1' read as false.
  for (char c : std::string("TtYyJjFfNn? 1")) {
    t_->FieldPutN(kL, std::string(1, c));
    EXPECT_EQ(t_->LogicGet(kL),
              std::string("TtYyJj").find(c) != std::string::npos)
        << c;
  }

  // StringPut on an L field takes words such as yes, no and j. The numeric text "2" and "-3" store
  // T and "0.5" stores F. Text it cannot read raises the error and leaves the '?' in place.
  struct Case {
    std::string text, stored, error;
  } cases[] = {
      {"N", "F", ""},
      {"no", "F", ""},
      {"2", "T", ""},
      {"0.5", "F", ""},
      {"-3", "T", ""},
      {"", "F", ""},
      {"yes", "T", ""},
      {"j", "T", ""},
      {"x", "", "Invalid Logical value for field L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    t_->FieldPutN(kL, "?");
    EXPECT_EQ(ErrorOf([&] { t_->StringPut(kL, c.text); }), c.error);
    EXPECT_EQ(Raw(kL), c.error.empty() ? c.stored : "?");
  }
  // LogicPut on a non-L field reports an invalid logical value, while LogicGetN on one reports the
  // incorrect type.
  EXPECT_EQ(ErrorOf([&] { t_->LogicPut(kC5, true); }),
            "Invalid Logical value for field C5");
  t_->LogicPutN("l", true);
  EXPECT_EQ(t_->StringGet(kL), "T");
  EXPECT_EQ(ErrorOf([&] { t_->LogicGetN("C5"); }),
            "Field C5 is the incorrect type");
}

// A date goes in as a day number and is stored as YYYYMMDD. StringGet shows it as DD.MM.YYYY. Day
// 0 is the empty date: all blanks, shown as "" and read back as 0.
TEST_F(FieldsTest, Dates) {
  const int32_t leap = core::DbfDate::DayNumber(2012, 2, 29);
  EXPECT_TRUE(t_->DatePut(kD, leap));
  EXPECT_EQ(Raw(kD), "20120229");
  EXPECT_EQ(t_->DateGet(kD), leap);
  EXPECT_EQ(t_->StringGet(kD), "29.02.2012");
  EXPECT_TRUE(t_->DatePut(kD, 0));
  EXPECT_EQ(Raw(kD), "        ");
  EXPECT_EQ(t_->StringGet(kD), "");
  EXPECT_EQ(t_->DateGet(kD), 0);

  // Not a D field: false, nothing changed.
  t_->FieldPutN(kC5, "keep");
  // On a non-D field DatePut returns false without throwing, whereas a negative day on the D field
  // throws.
  EXPECT_FALSE(t_->DatePut(kC5, leap));
  EXPECT_EQ(Raw(kC5), "keep ");
  EXPECT_EQ(ErrorOf([&] { t_->DatePut(kD, -1); }),
            "Invalid Date value for field D");
  EXPECT_EQ(ErrorOf([&] { t_->DateGetN("N50"); }),
            "Field N50 is the incorrect type");

  t_->FieldPutN(kD, "2012XX01");
  EXPECT_EQ(ErrorOf([&] { t_->DateGet(kD); }),
            "Invalid date in field f->D (2012XX01)");

  // StringPut takes both the DD.MM.YYYY and the YYYYMMDD form and stores YYYYMMDD.
  EXPECT_TRUE(t_->StringPut(kD, "01.03.2012"));
  EXPECT_EQ(Raw(kD), "20120301");
  EXPECT_TRUE(t_->StringPut(kD, "20121231"));
  EXPECT_EQ(Raw(kD), "20121231");
  EXPECT_TRUE(t_->StringPut(kD, ""));
  EXPECT_EQ(Raw(kD), "        ");
  // Text the date conversion cannot read raises that conversion's error.
  EXPECT_THROW(t_->StringPut(kD, "no date"), core::DateConversionError);
}

// A blank N(10,2) shows as "0.00", and putting empty text stores that zero right-aligned. Text
// that is not a number throws and keeps the stored zero.
TEST_F(FieldsTest, StringGetAndPut) {
  EXPECT_EQ(t_->StringGet(kN102), "0.00");  // blank (as N(10,2) blanks show)
  t_->FieldPutN(kN102, "");
  EXPECT_EQ(t_->StringGet(kN102), "0.00");
  EXPECT_TRUE(t_->StringPut(kN102, "12.50"));
  EXPECT_EQ(Raw(kN102), "     12.50");
  EXPECT_EQ(t_->StringGet(kN102), "12.50");
  EXPECT_TRUE(t_->StringPut(kN102, ""));
  EXPECT_EQ(Raw(kN102), "      0.00");
  EXPECT_EQ(ErrorOf([&] { t_->StringPut(kN102, "abc"); }),
            "Invalid Number value for field N102");
  EXPECT_EQ(Raw(kN102), "      0.00");

  // StringGet drops trailing blanks only, keeping the leading one.
  t_->FieldPutN(kC5, " a  ");
  EXPECT_EQ(t_->StringGet(kC5), " a");
  EXPECT_TRUE(t_->StringPut(kI, "5"));  // no special storage outside VFP
  EXPECT_EQ(Raw(kI), "   5");
  EXPECT_EQ(t_->StringGet(kI), "   5");
  EXPECT_EQ(t_->StringGet(0), "");

  EXPECT_TRUE(t_->StringPutN("memo", "a longer memo text"));
  EXPECT_EQ(t_->StringGetN("MEMO"), "a longer memo text");
  t_->PutRec(1);
  t_->GetRec(1);
  EXPECT_EQ(t_->StringGet(kMemo), "a longer memo text");
  EXPECT_EQ(t_->MemoSize(kMemo), 18u);
  // MemoRead copies at most *size bytes and sets *size to the count copied: 8 of the 18 here. On a
  // non-memo field it returns false with *size 0.
  char buf[8];
  size_t size = sizeof buf;
  EXPECT_TRUE(t_->MemoRead(kMemo, buf, &size));
  EXPECT_EQ(std::string(buf, size), "a longer");
  EXPECT_FALSE(t_->MemoRead(kC5, buf, &size));
  EXPECT_EQ(size, 0u);
}

// StringGetTo gives what StringGet gives, for every kind of field and
// content, into a reused buffer.
TEST_F(FieldsTest, StringGetToMatchesStringGet) {
  // Each entry is the list of field and text pairs put after BlankRecord. The empty first entry
  // checks the blank record itself.
  const std::vector<std::vector<std::pair<int, std::string>>> records = {
      {},  // the blank record
      {{kC5, "abcde"},
       {kN62, "-1.5"},
       {kN50, "7"},
       {kD, "20120229"},
       {kL, "Y"},
       {kF, "2.25"},
       {kInn, "7701234567  "},
       {kMemo, "memo"}},
      {{kC5, " a  "}, {kInn, "123456789012"}, {kD, ""}, {kMemo, ""}},
  };
  // Starting longer than any field, the buffer shows whether StringGetTo replaces its whole
  // content or only writes a prefix.
  std::string reused = "previous text that is longer than any field here";
  for (const auto& values : records) {
    t_->BlankRecord();
    for (const auto& [n, text] : values) ASSERT_TRUE(t_->StringPut(n, text));
    // The range includes 0 and field_count() + 1, so out-of-range numbers must also agree.
    for (int n = 0; n <= t_->field_count() + 1; ++n) {
      SCOPED_TRACE(n);
      t_->StringGetTo(n, &reused);
      EXPECT_EQ(reused, t_->StringGet(n));
    }
  }
  // A date the fast path cannot show goes through the general conversion.
  t_->FieldPutN(kD, "2012022x");
  EXPECT_EQ(ErrorOf([&] { t_->StringGetTo(kD, &reused); }),
            ErrorOf([&] { t_->StringGet(kD); }));
}

TEST_F(FieldsTest, LookupByName) {
  // Lookup ignores case and trailing blanks, and an unknown name gives 0.
  EXPECT_EQ(t_->FieldNo("inn "), kInn);
  EXPECT_EQ(t_->FieldNo("Inn"), kInn);
  EXPECT_EQ(t_->FieldNo("nope"), 0);
  // FieldPtr also makes the found field the current one.
  EXPECT_EQ(t_->FieldPtr("n50").number, kN50);
  EXPECT_EQ(t_->current_field(), kN50);
  // The unknown-name message joins the table path and the name with "->". Conversion errors
  // instead use the base name, as in "f->F".
  EXPECT_EQ(ErrorOf([&] { t_->StringGetN("nope"); }),
            Format(core::msg::kNoFieldName, (path_ + "->nope").c_str()));
  EXPECT_EQ(t_->FieldType(kN62), 'N');
  EXPECT_EQ(t_->FieldType(0), 0);
  EXPECT_EQ(t_->FieldLen(kN62), 6);
  EXPECT_EQ(t_->FieldDecimals(kN62), 2);
  // C5 occupies bytes 1-5 after the deletion byte, so N62 starts at 6.
  EXPECT_EQ(t_->FieldOffset(kN62), 6);
  EXPECT_EQ(t_->FieldName(kInn), "INN");
  EXPECT_EQ(t_->field_list().at(kInn - 1)->name(), "INN");
  EXPECT_EQ(t_->field_list().at(kInn - 1)->owner(), t_.get());
  t_->NumberPutN("N50", 4);
  EXPECT_EQ(t_->NumberGetN("n50"), 4);
  EXPECT_EQ(ErrorOf([&] { t_->NumberGetN("C5"); }),
            "Field C5 is the incorrect type");
}

// No PutRec is called, yet the reopened table sees the flag, so Delete and Undelete write the
// record themselves.
TEST_F(FieldsTest, DeleteAndUndeleteWriteTheRecord) {
  t_->Delete();
  EXPECT_TRUE(t_->IsDeleted());
  t_->Close();
  {
    DbfFields again(path_, true, false);
    again.GetRec(1);
    EXPECT_TRUE(again.IsDeleted());
    again.Undelete();
  }
  DbfFields again(path_, false, true);
  again.GetRec(1);
  EXPECT_FALSE(again.IsDeleted());
}

// The names are split at ';', trimmed and matched ignoring case, and the values go to them in
// order. A nullopt value or a missing value gives the field's blank form: blanks, or "    0" in
// N50. Only the given image is written.
TEST_F(FieldsTest, FieldsFromValuesBuildsASearchImage) {
  t_->FieldPutN(kC5, "own");
  std::vector<char> image(t_->record_length() + 1, 'x');
  t_->FieldsFromValues(image.data(), " c5 ; N50;INN",
                       {std::string("ab"), std::nullopt});
  EXPECT_EQ(std::string(image.data() + t_->FieldOffset(kC5), 5), "ab   ");
  EXPECT_EQ(std::string(image.data() + t_->FieldOffset(kN50), 5), "    0");
  EXPECT_EQ(std::string(image.data() + t_->FieldOffset(kInn), 12),
            std::string(12, ' '));
  EXPECT_EQ(Raw(kC5), "own  ");  // the table's own buffer is untouched

  // A single value goes to the first name, N50, leaving C5 blank.
  t_->FieldsFromValues(image.data(), "N50;C5", std::string("42"));
  EXPECT_EQ(std::string(image.data() + t_->FieldOffset(kN50), 5), "   42");
  EXPECT_EQ(std::string(image.data() + t_->FieldOffset(kC5), 5), "     ");
  // An unknown name throws, and neither this nor the earlier calls touched the table's record
  // buffer.
  EXPECT_THROW(t_->FieldsFromValues(image.data(), "nope", std::string("1")),
               DbfError);
  EXPECT_EQ(Raw(kC5), "own  ");
}

// A Visual FoxPro table (no memo file) with binary fields, written by hand.
std::string MakeVfpTable(const std::string& path) {
  struct F {
    const char* name;
    char type;
    uint8_t width, decimals;
  } fields[] = {{"I", 'I', 4, 0}, {"T", 'T', 8, 0}, {"Y", 'Y', 8, 4},
                {"B", 'B', 8, 2}, {"G", 'G', 4, 0}, {"N", 'N', 6, 1}};
  const size_t n = std::size(fields);
  const uint16_t hl = static_cast<uint16_t>(32 + 32 * n + 1 + 263);
  uint16_t rl = 1;
  for (const F& f : fields) rl += f.width;
  std::string bytes(hl, '\0');
  bytes[0] = '\x30';
  core::EncodeLE16(&bytes[8], hl);
  core::EncodeLE16(&bytes[10], rl);
  for (size_t i = 0; i < n; ++i) {
    // Descriptor i sits at 32 * (i + 1). The name is copied without a terminator, relying on the
    // string's zero fill, and the type, width and decimals go at bytes 11, 16 and 17.
    char* d = &bytes[32 * (i + 1)];
    std::memcpy(d, fields[i].name, std::strlen(fields[i].name));
    d[11] = fields[i].type;
    d[16] = static_cast<char>(fields[i].width);
    d[17] = static_cast<char>(fields[i].decimals);
  }
  bytes[32 * (n + 1)] = '\x0D';
  std::ofstream(path, std::ios::binary) << bytes << '\x1A';
  return path;
}

// On a table whose text is in code page 866 the case functions and the
// case-insensitive comparisons map letters by that code page: the keys of
// UPPER(NAME) are the CP866 capitals, as dBase makes them there.
TEST(CodePageTest, CaseFunctionsFollowTheTablesCodePage) {
  // The language byte at header offset 29 picks the code page. Value 0x00 expects the same bytes
  // as kLanguageCp1251, and both CP866 values expect the same as each other.
  struct Case {
    uint8_t language;
    std::string stored;  // "Ёлкин ж" in the table's code page
    std::string upper;   // "ЁЛКИН Ж"
    std::string lower;   // "ёлкин ж"
  } cases[] = {
      {0x00, "\xA8\xEB\xEA\xE8\xED \xE6", "\xA8\xCB\xCA\xC8\xCD \xC6",
       "\xB8\xEB\xEA\xE8\xED \xE6"},
      {kLanguageCp1251, "\xA8\xEB\xEA\xE8\xED \xE6",
       "\xA8\xCB\xCA\xC8\xCD \xC6", "\xB8\xEB\xEA\xE8\xED \xE6"},
      {kLanguageCp866, "\xF0\xAB\xAA\xA8\xAD \xA6", "\xF0\x8B\x8A\x88\x8D \x86",
       "\xF1\xAB\xAA\xA8\xAD \xA6"},
      {kLanguageFoxCp866, "\xF0\xAB\xAA\xA8\xAD \xA6",
       "\xF0\x8B\x8A\x88\x8D \x86", "\xF1\xAB\xAA\xA8\xAD \xA6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    test_support::MakeTable(path, {{"NAME", 'C', 10, 0}});
    test_support::Patch(path, 29,
                        std::string(1, static_cast<char>(c.language)));
    DbfFields t(path, true, false);
    t.BlankRecord();
    t.StringPut(1, c.stored);
    t.AppendRec();
    t.GetRec(1);
    // Compiles the text against the open table, as case-insensitive or not, and gives a boolean
    // result as "T" or "F" and any other result as its text.
    auto eval = [&](const std::string& text, bool case_insensitive) {
      expr::Expression e(t.link());
      e.set_case_insensitive(case_insensitive);
      e.Recompile(text);
      expr::ExprValue v;
      e.Evaluate(&v);
      return v.type == expr::ExprType::kBoolean
                 ? std::string(v.boolean ? "T" : "F")
                 : std::string(v.text);
    };
    EXPECT_EQ(eval("TRIM(UPPER(NAME))", false), c.upper);
    EXPECT_EQ(eval("TRIM(LOWER(NAME))", false), c.lower);
    // The lower-case text equals the upper-case one when case is ignored.
    EXPECT_EQ(eval("LOWER(NAME) = UPPER(NAME)", true), "T");
  }
}

TEST(VfpFieldsTest, BinaryFieldTooNarrowIsRefused) {
  TempDir dir;
  const std::string path = MakeVfpTable(dir.File("vfp.dbf"));
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  // Field I 2 bytes wide instead of 4, the record length following.
  f.seekp(32 + 16);
  f.put('\x02');
  f.seekg(10);
  char rl[2];
  f.read(rl, 2);
  core::EncodeLE16(rl, static_cast<uint16_t>(core::DecodeLE16(rl) - 2));
  f.seekp(10);
  f.write(rl, 2);
  f.close();
  EXPECT_EQ(ErrorOf([&] { DbfFields t(path, false, true); }),
            Format(core::msg::kHeaderInvalid, path.c_str()));
}

TEST(VfpFieldsTest, BinaryFields) {
  TempDir dir;
  DbfFields t(MakeVfpTable(dir.File("vfp.dbf")), true, false);
  enum { kI = 1, kT, kY, kB, kG, kN };
  // BlankRecord fills binary fields with zero bytes and gives the N field its formatted zero.
  t.BlankRecord();
  for (int f : {kI, kT, kY, kB, kG})
    EXPECT_EQ(t.FieldGetN(f), std::string(t.FieldLen(f), '\0')) << f;
  EXPECT_EQ(t.FieldGetN(kN), "   0.0");

  // Four blanks in an integer field read as 0.
  t.FieldPutN(kI, "    ");
  EXPECT_EQ(t.NumberGet(kI), 0);
  // -7.9 is stored as -7: the fraction is dropped toward zero.
  t.NumberPut(kI, -7.9);
  EXPECT_EQ(t.NumberGet(kI), -7);
  EXPECT_EQ(t.StringGet(kI), "-7");
  EXPECT_TRUE(t.StringPut(kI, "42"));
  // The value is stored as a 32-bit little-endian integer, not as text.
  EXPECT_EQ(core::DecodeLE32(t.record() + t.FieldOffset(kI)), 42u);
  EXPECT_FALSE(
      ErrorOf([&] { t.NumberPut(kI, 1e12); }).empty());  // beyond 32 bits

  // Date-time: day 1721425 + 1 and 1000 ms is 86 401 000 ms.
  char* tp = t.record() + t.FieldOffset(kT);
  core::EncodeLE32(tp, 1721425 + 1);
  core::EncodeLE32(tp + 4, 1000);
  // Milliseconds are counted from day 1721425: (1721426 - 1721425) * 86400000 + 1000 = 86401000.
  EXPECT_EQ(t.NumberGet(kT), 86401000);
  std::memset(tp, 0, 8);
  // NumberPut splits the milliseconds back into the day word and the milliseconds word.
  t.NumberPut(kT, 86401000);
  EXPECT_EQ(core::DecodeLE32(tp), 1721425u + 1);
  EXPECT_EQ(core::DecodeLE32(tp + 4), 1000u);
  EXPECT_TRUE(t.StringPut(kT, "20120229 12:34:56"));
  EXPECT_EQ(t.StringGet(kT), "20120229 12:34:56");
  EXPECT_EQ(static_cast<int32_t>(core::DecodeLE32(tp)),
            core::DbfDate::DayNumber(2012, 2, 29));
  // Zero clears the date-time, which then shows as empty text.
  t.NumberPut(kT, 0);
  EXPECT_EQ(t.StringGet(kT), "");

  // Currency: value x 10000 as a 64-bit integer.
  t.NumberPut(kY, 12.34567);
  // 12.34567 * 10000 = 123456.7, rounded to 123457, reads back as 12.3457 and shows with the
  // field's four decimals.
  EXPECT_EQ(core::DecodeLE64(t.record() + t.FieldOffset(kY)), 123457u);
  EXPECT_DOUBLE_EQ(t.NumberGet(kY), 12.3457);
  EXPECT_EQ(t.StringGet(kY), "12.3457");

  t.NumberPut(kB, 2.75);
  EXPECT_EQ(t.NumberGet(kB), 2.75);
  EXPECT_EQ(t.StringGet(kB), "2.75");
  // The all-zero G field shows "-general--" in lower case, and after a value is put it shows upper
  // case.
  EXPECT_EQ(t.StringGet(kG), "-general--");
  t.NumberPut(kG, 9);
  EXPECT_EQ(t.StringGet(kG), "-GENERAL--");
  EXPECT_EQ(t.MemoSize(kB), 0u);  // B is a number here, not a memo

  // The binary values survive a write and a re-read of the record.
  t.AppendRec();
  t.GetRec(1);
  EXPECT_EQ(t.StringGet(kI), "42");
  EXPECT_EQ(t.NumberGet(kB), 2.75);
}

}  // namespace
}  // namespace vpdir::dbf
