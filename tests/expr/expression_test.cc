// The expression language and its function library, as tables of
// expression text -> type and value, or -> error message.
#include "expr/expression.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/errors.h"
#include "support/memory_table.h"
#include "text/codepage.h"

namespace vpdir::expr {
namespace {

using test_support::MemoryTable;

// "Type:value": Text and Memo as the text, numbers and dates by %.15g,
// Booleans as T or F; "!message" for an error.
std::string Render(const ExprValue& v) {
  // Every rendering starts with the type's name and a colon. Types without a case here, such as
  // Empty and Unknown, stop there, which is why "()" gives "Empty:".
  std::string out = ExprTypeName(v.type);
  out += ':';
  char buf[64];
  switch (v.type) {
    case ExprType::kText:
    case ExprType::kMemo:
      out += v.text;
      break;
    case ExprType::kNumber:
    case ExprType::kInteger:
    case ExprType::kDate:
    case ExprType::kDateTime:
      // With %.15g, whole numbers print without a decimal point and PI prints as 3.14159265358979.
      // Dates print as day numbers: {15.01.1980} gives 2444254.
      std::snprintf(buf, sizeof buf, "%.15g", v.number);
      out += buf;
      break;
    case ExprType::kBoolean:
      out += v.boolean ? 'T' : 'F';
      break;
    default:
      break;
  }
  return out;
}

// One row of a table-driven test. The default recno of 1 evaluates against the IVANOV record.
struct Case {
  const char* text;  // UTF-8; converted to Windows-1251
  const char* want;  // "Type:value" or "!message", UTF-8
  int recno = 1;
};

class ExpressionTest : public ::testing::Test {
 protected:
  // The fixture table has eight fields, one for each type letter the tests read. Its alias "INN"
  // is also the name of the second field, so INN.NAME and INN->AGE reach fields through the alias.
  ExpressionTest()
      : table_({{"NAME", 'C', 20, 0},
                {"INN", 'C', 12, 0},
                {"AGE", 'N', 5, 0},
                {"SUM", 'N', 10, 2},
                {"BORN", 'D', 8, 0},
                {"OK", 'L', 1, 0},
                {"NOTE", 'M', 10, 0},
                {"STAMP", 'T', 8, 0}},
               "INN") {
    // Record 1 fills every field. AGE gets the text "42" right-aligned in 5 columns, and STAMP's
    // text reads back as "Memo:ABCDEFGH".
    table_.Append({"IVANOV", "770100732259", "42", "12.50", "19800115", "T",
                   "memo text", "ABCDEFGH"});
    // In record 2 every field is spaces: numbers read 0, dates read 0, OK reads F and NOTE reads
    // empty.
    table_.Append({});  // blank record
    // Record 3 sets only NAME and carries the deleted mark, so DELETED() is true there.
    table_.Append({"PETROV"}, /*deleted=*/true);
  }

  // Run returns "!" plus the message on an ExpressionError. The try block also covers the
  // constructor, so compile errors and evaluation errors are reported the same way. Another link
  // can be passed in place of the table's own.
  std::string Run(std::string_view utf8, int recno = 1,
                  const TableLink* link = nullptr) {
    // Positioning before each run also re-points the current record after appends have grown the
    // table's buffer.
    table_.Go(recno);
    try {
      // Passing true as the second argument selects the other wildcard set (see the end of
      // CompileOptions). Here it is false, with an empty alias. The text is converted to
      // Windows-1251 before compiling, and the result is converted back to UTF-8.
      Expression e(link ? link : &table_.link(), false, {},
                   text::Utf8ToCp1251(utf8));
      ExprValue v;
      e.Evaluate(&v);
      return text::Cp1251ToUtf8(Render(v));
    } catch (const core::ExpressionError& e) {
      return std::string("!") + text::Cp1251ToUtf8(e.what());
    }
  }

  // Each case is positioned on its own recno. A failure message names the expression text.
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(Run(c.text, c.recno), c.want) << c.text;
    }
  }

  // Shared by the cases of one test. Any test that evaluates without Run must call Go itself.
  MemoryTable table_;
};

// Worked results: "2 * 3 ^ 2" is 18, so ^ binds tighter than *. "2^3^2" is 64, which is (2^3)^2,
// so ^ groups from the left. "2^2.9" is 4, so a fractional exponent acts as its integer part.
// "1--2" reads as 1 minus -2. Empty text is Unknown, while "()" is Empty.
TEST_F(ExpressionTest, PrecedenceAndGrouping) {
  Check({
      // A negation after the start covers everything to its right.
      {".F. .AND. .NOT. .T. .OR. .T.", "Boolean:F"},
      {".T. .AND. .NOT. .T. .OR. .T.", "Boolean:T"},
      {".NOT. .F. .AND. .F.", "Boolean:F"},
      {"!.T. .OR. .T.", "Boolean:T"},
      {"NOT .T. OR .T.", "Boolean:T"},
      {".NOT. 1 = 2", "Boolean:T"},
      {".T. .OR. .F. .AND. .F.", "Boolean:T"},
      {"1 + 2 * 3", "Number:7"},
      {"(1 + 2) * 3", "Number:9"},
      {"2 * 3 ^ 2", "Number:18"},
      {"10 - 2 - 3", "Number:5"},
      {"100 / 10 / 5", "Number:2"},
      {"2^3^2", "Number:64"},
      {"2**3", "Number:8"},
      {"2^2.9", "Number:4"},
      {"2^1", "Number:2"},
      {"2^0", "Number:1"},
      {"2^-2", "Number:0.25"},
      {"-2^3", "Number:-8"},
      {"1 +2", "Number:3"},
      {"1--2", "Number:3"},
      {"()", "Empty:"},
      {"", "Unknown:"},
  });
}

// Each comparison has several spellings: symbols, letters with or without periods, and either
// case. For text, "-" moves the left operand's trailing spaces to the end: 'AB  ' - 'CD' gives
// "ABCD  ". "$" is case-sensitive.
TEST_F(ExpressionTest, OperatorsOnEveryType) {
  // Date minus date keeps the Date type as a day count: 15 January less 1 January gives Date:14.
  Check({
      {"1 = 1", "Boolean:T"},
      {"1 == 1", "Boolean:T"},
      {"1 <> 2", "Boolean:T"},
      {"1 != 2", "Boolean:T"},
      {"1 # 1", "Boolean:F"},
      {"2 > 1", "Boolean:T"},
      {"2 => 1", "Boolean:T"},
      {"1 =< 1", "Boolean:T"},
      {"1 EQ 1", "Boolean:T"},
      {"1 .NE. 2", "Boolean:T"},
      {"2 GT 1", "Boolean:T"},
      {"1 lt 2", "Boolean:T"},
      {"1 GE 1", "Boolean:T"},
      {"1 LE 0", "Boolean:F"},
      {".T. = .T.", "Boolean:T"},
      {".T. # .F.", "Boolean:T"},
      {"TRUE .AND. .NOT. FALSE", "Boolean:T"},
      {"PI", "Number:3.14159265358979"},
      {"'AB  ' - 'CD'", "Text:ABCD  "},
      {"'AB  ' + 'CD'", "Text:AB  CD"},
      {"'AB' $ 'XABY'", "Boolean:T"},
      {"'ab' $ 'XABY'", "Boolean:F"},
      // The result of + and - has the type of the right operand.
      {"BORN + 1", "Number:2444255"},
      {"1 + BORN", "Date:2444255"},
      {"BORN - {01.01.1980}", "Date:14"},
      {"BORN > {01.01.1980}", "Boolean:T"},
      {"NOTE + '!'", "Text:memo text!"},
      {"1 = 'A'", "!The two sides of an operation do not match"},
      {".T. + .T.", "!A number value is required but invalid"},
      {".T. > .F.", "!A assigned value is required but invalid"},
      {"'A' * 'B'", "!A assigned value is required but invalid"},
      {"!5", "!A assigned value is required but invalid"},
      {"1 $ 2", "!A assigned value is required but invalid"},
      {"1 .AND. 2", "!A assigned value is required but invalid"},
      {"1 +", "!Target value missing for + operation"},
      {"!", "!Target value missing for .NOT. operation"},
      {"1/0", "!Division by zero"},
      // AND and OR skip only operands that surely give a Boolean without
      // error: results and errors are those of evaluating both.
      {"NAME = 'X' .AND. 1/0 > 1", "!Division by zero"},
      {"1/0 > 1 .OR. NAME = 'IVANOV'", "!Division by zero"},
      {"NAME = 'X' .AND. 5", "!The two sides of an operation do not match"},
      {"5 .OR. NAME = 'IVANOV'", "!The two sides of an operation do not match"},
      {"NAME = 'IVANOV' .OR. ()",
       "!The two sides of an operation do not match"},
      {"UPPER(NAME) = 'IVAN*' .AND. SUBSTR(INN, 1, 2) = '77' .AND. !OK",
       "Boolean:F"},
      {"UPPER(NAME) = 'IVAN*' .AND. SUBSTR(INN, 1, 2) = '77'", "Boolean:T"},
      {"TRIM(NAME) = 'X' .OR. OK", "Boolean:T"},
  });
}

// With patterns on, "*" and "?" in the right operand are wildcards. A padded 20-character NAME
// equals 'IVANOV' but not 'IVAN'. The ordering is not simple byte order: lower case sorts before
// upper case, Latin before Cyrillic, and Ё falls between Е and Ж. Comparison goes character by
// character, so '10' is less than '9'.
TEST_F(ExpressionTest, TextComparisonAndPatterns) {
  Check({
      {"NAME = 'IVAN*'", "Boolean:T"},
      {"NAME = 'IVANOV'", "Boolean:T"},
      {"NAME = 'IVAN'", "Boolean:F"},
      {"NAME = '*NOV'", "Boolean:T"},
      {"NAME = '*VAN*'", "Boolean:T"},
      {"NAME = 'I?AN*'", "Boolean:T"},
      {"NAME = '*I?AN'", "Boolean:F"},  // ? is literal after a leading *
      {"NAME = 'X*'", "Boolean:F"},
      {"NAME > 'IVAN*'", "Boolean:F"},  // a match is "equal"
      {"NAME < 'X*'", "Boolean:T"},     // no match is "less"
      {"'AB' = '*'", "Boolean:T"},
      {"'AB' = 'ABC*'", "Boolean:F"},  // text shorter than the pattern
      {"'' = ''", "Boolean:T"},
      {"'' < 'A'", "Boolean:T"},
      {"'A' > ''", "Boolean:T"},
      {"'  ' = ''", "Boolean:F"},
      {"'A' = 'A   '", "Boolean:T"},
      {"'a' < 'B'", "Boolean:T"},
      {"'a' < 'A'", "Boolean:T"},
      {"'Z' < 'Б'", "Boolean:T"},
      {"'Е' < 'Ё'", "Boolean:T"},
      {"'Ё' < 'Ж'", "Boolean:T"},
      {"'10' < '9'", "Boolean:T"},
      {"'ООО Ромашка' = 'ООО*'", "Boolean:T"},
  });
}

// Three quote forms exist, and each can hold the other quote characters. "{}" is date 0. "1.2.3"
// reads as 0. A trailing or leading period on a number is an error.
TEST_F(ExpressionTest, Literals) {
  // Beyond a double (309 digits), and a fraction below one.
  const std::string kHuge(309, '9');
  // Nine repeated 309 times exceeds a double's range, so the literal is refused with its full text
  // in the message.
  const std::string kHugeRefused =
      "!Numeric literal " + kHuge + " is too large";
  // A fraction with 400 zeros before its digit underflows and is expected to read as 0, not as an
  // error.
  const std::string kTiny = "0." + std::string(400, '0') + "1";
  Check({
      {"\"A'B\"", "Text:A'B"},
      {"'A\"B'", "Text:A\"B"},
      {"[A\"B']", "Text:A\"B'"},
      {"{15.01.1980}", "Date:2444254"},
      {"{19800115}", "Date:2444254"},
      {"{}", "Date:0"},
      {".t.", "Boolean:T"},
      {".F.", "Boolean:F"},
      {"-5", "Number:-5"},
      {"+5", "Number:5"},
      {"1.50", "Number:1.5"},
      {"1.2.3", "Number:0"},
      {kHuge.c_str(), kHugeRefused.c_str()},
      {kTiny.c_str(), "Number:0"},
      {"5.", "!Syntax Error in expression \"5.\""},
      {".5", "!Missing closing period"},
      {".X.", "!Expecting \".T.\" or \".F.\""},
      {"'abc", "!Missing closing \"'\" on literal"},
      {"[abc", "!Missing closing \"[\" on literal"},
      {"{1.1.2000", "!Missing closing \"{\" on literal"},
      {"{32.13.2000}", "!'32.13.2000' is not a valid date"},
      {"-NAME", "!Syntax Error in expression \"-NAME\""},
      {"1 *** 2", "!Syntax Error in expression \"1 *** 2\""},
      {"1 @ 2", "!Syntax Error in expression \"1 @ 2\""},
      {"1 AND", "!Syntax Error in expression \"1 AND\""},
      {"1 2", "!Syntax Error in expression \"1 2\""},
      {"(1 + 2", "!Missing closing parentheses"},
      {"UPPER('a'", "!Missing closing parentheses"},
      {"UPPER(')')", "Text:)"},
      {"(NAME = ')') .OR. ('(' $ '(')", "Boolean:T"},
      {"(NAME = 'x)", "!Missing closing parentheses"},
  });
}

// A space between a name and "(" breaks the call, so "UPPER (NAME)" reports no function. Names are
// case-insensitive, and unknown names are reported in upper case. A skipped argument shifts the
// rest: SUBSTR('ABCDE',,2) acts as SUBSTR('ABCDE', 2).
TEST_F(ExpressionTest, NamesAndCalls) {
  Check({
      {"UPPER (NAME)", "!There is no function for UPPER"},
      {"NOSUCH(1)", "!There is no function for NOSUCH"},
      {"nosuch + 1", "!There is no function for NOSUCH"},
      {"upper(name)", "Text:IVANOV              "},
      // An empty argument is skipped: the call gets the others only.
      {"SUBSTR('ABCDE',,2)", "Text:BCDE"},
      {"STR(5,,)", "Text:         5"},
      {"INN.NAME = 'IVANOV'", "Boolean:T"},
      {"INN->AGE + 1", "Number:43"},
      {"OK.AND.AGE > 1", "Boolean:T"},
      {"UPPER(5)", "!Text needed for Argument 1 of UPPER"},
      {"SUBSTR('A')", "!Number needed for Argument 2 of SUBSTR"},
  });
  // With a null link and no text, the later Recompile("NAME") has nowhere to find the field.
  Expression e(nullptr, false, {});
  EXPECT_THROW(
      {
        try {
          e.Recompile("NAME");
        } catch (const core::ExpressionError& err) {
          EXPECT_STREQ(err.what(), "Field/variable NAME is unknown");
          // The rethrow lets EXPECT_THROW see the exception type after the message has been
          // checked.
          throw;
        }
      },
      core::ExpressionError);
}

// Character fields keep their padding, so NAME is 20 characters. The M field reads as Text, and
// the T field STAMP reads as Memo. Record 2 gives zero values, and record 3 is the deleted one.
// TYPE() ignores case and trailing spaces in the name and gives "U" for an unknown one.
TEST_F(ExpressionTest, FieldVariablesAndTableFunctions) {
  Check({
      {"NAME", "Text:IVANOV              "},
      {"AGE", "Number:42"},
      {"SUM", "Number:12.5"},
      {"BORN", "Date:2444254"},
      {"OK", "Boolean:T"},
      {"NOTE", "Text:memo text"},
      {"STAMP", "Memo:ABCDEFGH"},
      {"AGE", "Number:0", 2},
      {"BORN", "Date:0", 2},
      {"OK", "Boolean:F", 2},
      {"NOTE", "Text:", 2},
      {"EMPTY(BORN)", "Boolean:T", 2},
      {"RECNO()", "Number:1"},
      {"RECNO()", "Number:3", 3},
      {"DELETED()", "Boolean:F"},
      {"DELETED()", "Boolean:T", 3},
      {"BOF() .OR. EOF()", "Boolean:F"},
      {"TYPE('age ')", "Text:N"},
      {"TYPE('nosuch')", "Text:U"},
      {"FIELDNO('Born')", "Number:5"},
      {"FIELDNO('x')", "Number:0"},
      {"LEN('NAME')", "Number:4"},  // the library's LEN comes first
      {"LEN(NAME)", "Number:20"},
  });
}

// Worked results: LEFT pads to the count, RIGHT does not. PADR repeats a multi-character fill, so
// 'AB' padded to 5 with '*-' is "AB*-*". PADC gives the extra space to the right: 3 spaces split
// as 1 left and 2 right. STRZERO turns leading spaces into zeros even before a minus, so "  -5"
// becomes "00-5". AT's third argument is the occurrence number, and occurrences may overlap.
// Literals have no exponent form, hence the syntax error on "1e9".
TEST_F(ExpressionTest, TextFunctions) {
  Check({
      {"ALLTRIM('  a b  ')", "Text:a b"},
      {"ALLTRIM('')", "Text:"},
      {"ALLTRIM(1)", "!Text needed for Argument 1 of ALLTRIM"},
      {"LTRIM('  a ')", "Text:a "},
      {"RTRIM('a  ')", "Text:a"},
      {"TRIM(NAME)", "Text:IVANOV"},
      {"ASC('A')", "Number:65"},
      {"ASC('')", "Number:0"},
      {"ASC('Я')", "Number:223"},
      {"AT('B', 'ABCB', 2)", "Number:4"},
      {"AT('B', 'ABCB')", "Number:2"},
      {"AT('B', 'ABCB', 3)", "Number:0"},
      {"AT('X', 'ABC')", "Number:0"},
      {"AT('AA', 'AAA', 2)", "Number:2"},
      {"ATC('b', 'ABC')", "Number:2"},
      {"ATC('b', 'ABC', 2)", "Number:0"},
      {"CHR(65)", "Text:A"},
      {"CHR(256)", "!A Byte value is required but invalid"},
      {"LEFT('AB', 4)", "Text:AB  "},
      {"LEFT('ABC', 2)", "Text:AB"},
      {"LEFT('ABC', 0)", "Text:"},
      {"LEFT(1, 2)", "!Text needed for Argument 1 of LEFT"},
      {"RIGHT('AB', 4)", "Text:AB"},
      {"RIGHT('ABC', 2)", "Text:BC"},
      {"RIGHT('ABC', 0)", "Text:"},
      {"RIGHT('ABC', -1)", "Text:"},
      {"LEN('ABC')", "Number:3"},
      {"LEN('')", "Number:0"},
      {"LOWER('AБЁ')", "Text:aбё"},
      {"UPPER('aбё')", "Text:AБЁ"},
      {"PADL('AB', 5)", "Text:   AB"},
      {"PADR('AB', 5, '*-')", "Text:AB*-*"},
      {"PADC('AB', 5)", "Text: AB  "},
      {"PADL('ABCDEF', 3)", "Text:ABCDEF"},
      {"PADL(5, 3)", "Text:  5"},
      {"PADR('AB', 5, 1)", "!A Char value is required but invalid"},
      {"PADR('AB', 5, '')", "!A Char value is required but invalid"},
      {"PADL((), 5)", "!Value needed for Argument 1 of Pad"},
      {"PROPER(\"иванов-петров o'neil\")", "Text:Иванов-Петров O'neil"},
      {"PROPER('ab1cd 9x яЯ')", "Text:Ab1cd 9x Яя"},
      {"SOUNDEX('ROBERT')", "Text:R163"},
      {"SOUNDEX('Tymczak')", "Text:T522"},
      {"SOUNDEX('ANNA')", "Text:A000"},
      {"SOUNDEX('A')", "Text:A000"},
      {"SOUNDEX('  ')", "Text:"},
      {"SPACE(3)", "Text:   "},
      {"SPACE(-1)", "Text:"},
      {"SPACE(1e9)", "!Syntax Error in expression \"1e9\""},
      {"SPACE(10000000)",
       "!Text result of SPACE is longer than 1048576 characters"},
      {"STR(3.14159, 6, 2)", "Text:  3.14"},
      {"STR(123456, 3)", "Text:***"},
      {"STR(5)", "Text:         5"},
      {"STR(AGE)", "Text:        42"},
      {"STR('a')", "!Number needed for Argument 1 of STR"},
      {"STRZERO(-5, 4)", "Text:00-5"},
      {"STRZERO(5, 3)", "Text:005"},
      {"STRTRAN('AXBXC', 'X', '-', 2)", "Text:AXB-C"},
      {"STRTRAN('AXBXC', 'X')", "Text:ABC"},
      {"STRTRAN('AXBXC', 'X', '-', 1, 1)", "Text:A-BXC"},
      {"STRTRAN('', 'X')", "Text:"},
      {"STRTRAN('ABC', '')", "Text:ABC"},
      {"STRTRAN('ABC', 1)", "!Text needed for Argument 2 of STRTRAN"},
      {"SUBSTR('ABCDE', 2, 10)", "Text:BCDE"},
      {"SUBSTR('ABC', 4)", "Text:"},
      {"SUBSTR('ABC', 0)", "Text:"},
      {"SUBSTR('ABCDE', 2, 0)", "Text:"},
      {"SUBSTR('ABC', 2)", "Text:BC"},
      {"VAL('12.5')", "Number:12.5"},
      {"VAL(' 7 ')", "Number:7"},
      {"VAL('')", "Number:0"},
      {"VAL('12abc')", "Number:0"},
      {"VAL(1)", "!Text needed for Argument 1 of VAL"},
  });
}

// ROUND goes half away from zero, even for 2.675 and 1.005, and negative places round to hundreds.
// MOD takes the dividend's sign and truncates fractions first: MOD(7.9, 3.9) is 7 mod 3, which is
// 1. FV(100, 0.1, 2) is 100 × (1.1² − 1) / 0.1 = 210, and payment-time 1 multiplies that by 1.1 to
// give 231. PV(100, 0.1, 2) is 100 × (1 − 1.1⁻²) / 0.1 ≈ 173.55. A zero rate gives payment ×
// periods, so 100 × 12 = 1200.
TEST_F(ExpressionTest, NumberFunctions) {
  Check({
      {"ABS(-3)", "Number:3"},
      {"ABS('a')", "!Number needed for Argument 1 of ABS"},
      {"ACOS(1)", "Number:0"},
      {"ACOS(2)", "!Argument for ACOS must be -1 to +1"},
      {"ASIN(-1.5)", "!Argument for ASIN must be -1 to +1"},
      {"ATAN(0)", "Number:0"},
      {"ATN2(0, -1)", "Number:3.14159265358979"},
      {"ATN2(1)", "!Number needed for Argument 2 of ATN2"},
      {"CEILING(1.2)", "Number:2"},
      {"CEILING(-1.2)", "Number:-1"},
      {"CEILING(12345678901.5)", "Number:12345678902"},
      {"FLOOR(-1.5)", "Number:-2"},
      {"FLOOR(770100732259.9)", "Number:770100732259"},
      {"COS(0)", "Number:1"},
      {"SIN(0)", "Number:0"},
      {"TAN(0)", "Number:0"},
      {"DTOR(180)", "Number:3.14159265358979"},
      {"RTOD(PI())", "Number:180"},
      {"PI()", "Number:3.14159265358979"},
      {"INT(-1.7)", "Number:-1"},
      {"LOG(1)", "Number:0"},
      {"LOG(0)", "!Argument for LOG must be > 0"},
      {"LOG10(100)", "Number:2"},
      {"LOG10(-1)", "!Argument for LOG10 must be > 0"},
      {"MOD(7, 3)", "Number:1"},
      {"MOD(-7, 3)", "Number:-1"},
      {"MOD(7.9, 3.9)", "Number:1"},
      {"MOD(1, 0)", "!Division by zero"},
      {"ROUND(2.675, 2)", "Number:2.68"},
      {"ROUND(1.005, 2)", "Number:1.01"},
      {"ROUND(2.5)", "Number:3"},
      {"ROUND(-2.5)", "Number:-3"},
      {"ROUND(2.4)", "Number:2"},
      {"ROUND(1234.5, -2)", "Number:1200"},
      {"ROUND(0.004, 2)", "Number:0"},
      {"ROUND('a')", "!Number needed for Argument 1 of ROUND"},
      {"FV(100, 0, 12)", "Number:1200"},
      {"FV(100, 0.1, 2)", "Number:210"},
      {"FV(100, 0.1, 2, 0, 1)", "Number:231"},
      {"FV(100, 0.1, 2, 0, 2)", "!Argument for FV PaymentTime must be 0 or 1"},
      {"FV(100, -1, 2)", "!Invalid argument to FV"},
      {"PV(100, 0, 12)", "Number:1200"},
      {"PV(100, 0.1, 2)", "Number:173.553719008265"},
      {"PV(100, 0.1)", "!Number needed for Argument 3 of PV"},
  });
}

// CTOD('') is a blank date held as 1e+100. It sorts after real dates, has DOW 0, and shows as 10
// spaces in DTOC and 8 in DTOS. A blank field reads as 0 instead, and DESCEND leaves both 0 and
// 1e+100 unchanged. DESCEND maps each text byte to 256 minus its value: 0x41 becomes 0xBF and 0x42
// becomes 0xBE. IIF evaluates only the chosen branch, so the 1/0 in the other is never raised.
TEST_F(ExpressionTest, DateAndOtherFunctions) {
  Check({
      {"CTOD('15.01.1980')", "Date:2444254"},
      {"CTOD('19800115')", "Date:2444254"},
      {"CTOD('')", "Date:1e+100"},
      {"CTOD('xx')", "!'xx' is not a valid date"},
      {"CTOD('') = CTOD('')", "Boolean:T"},
      {"CTOD('') > {01.01.2000}", "Boolean:T"},
      {"DOW({15.01.1980})", "Number:3"},
      {"DOW(CTOD(''))", "Number:0"},
      {"DTOC({15.01.1980})", "Text:15.01.1980"},
      {"DTOC({15.01.1980}, 1)", "Text:19800115"},
      {"DTOC(CTOD(''))", "Text:          "},
      {"DTOS(BORN)", "Text:19800115"},
      {"DTOS(CTOD(''))", "Text:        "},
      {"DTOS(BORN)", "Text:        ", 2},
      {"DTOS('x')", "!Date needed for Argument 1 of DTOS"},
      {"DESCEND('AB')", "Text:їѕ"},  // bytes BF BE
      {"DESCEND(CTOD(''))", "Date:1e+100"},
      {"DESCEND(BORN)", "Date:0", 2},
      {"DESCEND({01.01.2000})", "Date:2780263"},
      {"DESCEND(0)", "Number:0"},
      {"DESCEND(5)", "Number:-5"},
      {"DESCEND(.T.)", "Boolean:F"},
      {"EMPTY(CTOD(''))", "Boolean:T"},
      {"EMPTY(0)", "Boolean:T"},
      {"EMPTY('   ')", "Boolean:T"},
      {"EMPTY(.F.)", "Boolean:T"},
      {"EMPTY('a')", "Boolean:F"},
      {"IIF(.T., 'a', 1)", "Text:a"},
      {"IIF(.F., 'a', 1)", "Number:1"},
      {"IIF(.T., 'a', 1/0)", "Text:a"},
      {"IIF(1, 2, 3)", "!Boolean needed for Argument 1 of IIF"},
      {"INLIST('A  ', 'B', 'A')", "Boolean:T"},
      {"INLIST(1, 2, 3)", "Boolean:F"},
      {"INLIST()", "Boolean:F"},
      {"BETWEEN(5, 1, 10)", "Boolean:T"},
      {"BETWEEN('B', 'A', 'C')", "Boolean:T"},
      {"BETWEEN(11, 1, 10)", "Boolean:F"},
      {"BETWEEN(5, 'A', 'Z')", "!Number needed for Argument 2 of BETWEEN"},
      {"MAX(1, 3, 2)", "Number:3"},
      {"MAX('A', 'C', 'B')", "Text:C"},
      {"MIN(3, 1, 2)", "Number:1"},
      {"MAX(1, 'A')", "!All arguments for Max() must be of the same type"},
      {"MAX()", "!A value is required for Max()"},
      {"MIN()", "!A value is required for Min()"},
  });
  // DATE() is the current day, so only relations that hold on any run are checked.
  EXPECT_EQ(Run("DATE() = DATE() .AND. DATE() > {01.01.2020}"), "Boolean:T");
}

// Case-insensitivity covers both plain comparison and patterns. With patterns off, "*" is literal,
// so only the identical text 'IVAN*' matches.
TEST_F(ExpressionTest, CompileOptions) {
  // The evaluations below call Evaluate directly, not through Run, so the record is positioned
  // here once.
  table_.Go(1);
  struct {
    bool case_insensitive, pattern;
    const char* text;
    bool want;
  } cases[] = {
      {false, true, "NAME = 'ivanov'", false},
      {true, true, "NAME = 'ivanov'", true},
      {true, true, "NAME = 'iv*'", true},
      {false, false, "NAME = 'IVAN*'", false},
      {false, false, "'IVAN*' = 'IVAN*'", true},
  };
  for (const auto& c : cases) {
    // Built from the link alone. Both options are set before Recompile compiles the text.
    Expression e(&table_.link());
    e.set_case_insensitive(c.case_insensitive);
    e.set_pattern(c.pattern);
    e.Recompile(c.text);
    ExprValue v;
    ASSERT_EQ(e.Evaluate(&v), ExprType::kBoolean) << c.text;
    EXPECT_EQ(v.boolean, c.want) << c.text;
  }
  // The second wildcard set.
  Expression sql(&table_.link(), true, {}, "NAME = 'I_AN%'");
  ExprValue v;
  sql.Evaluate(&v);
  EXPECT_TRUE(v.boolean);
}

// Canonical text upper-cases names and drops spaces outside literals. It writes literals in double
// quotes, or keeps brackets when the literal holds a double quote. It spells "!" as .NOT. and
// wraps a negation after the start in parentheses that show its reach. The alias is removed as
// text, even inside literals.
TEST_F(ExpressionTest, AliasRemovalAndCanonicalText) {
  struct {
    const char* alias;
    const char* text;
    const char* canonical;
  } cases[] = {
      {"INN", "INN->NAME = 'IVANOV'", "NAME=\"IVANOV\""},
      {"INN", "inn.NAME = 'IVANOV'", "NAME=\"IVANOV\""},
      {"INN", "'INN.X'", "\"X\""},  // textual, inside literals too
      {"", "name = 'x' .and. age > 1", "NAME=\"x\".AND.AGE>1"},
      {"", "'AB' $ NOTE", "\"AB\"$NOTE"},
      {"", ".NOT. OK", ".NOT.OK"},
      {"", "upper( name ) + \"a'b\" + [a\"b']", "UPPER(NAME)+\"a'b\"+[a\"b']"},
      {"", "( 1+2 )*3", "(1+2)*3"},
      {"", "OK .AND. !NAME = ')'", "OK.AND.(.NOT.NAME=\")\")"},
      {"", "{15.01.1980}", "{15.01.1980}"},
      {"", "A .AND. !B", ""},  // unknown names: not compiled
  };
  for (const auto& c : cases) {
    // An empty canonical marks a text that does not compile against this table, so it is skipped.
    if (!*c.canonical) continue;
    Expression e(&table_.link(), false, c.alias, c.text);
    EXPECT_EQ(e.Text(), c.canonical) << c.text;
    // The canonical text compiles back to itself.
    Expression again(&table_.link(), false, {}, e.Text());
    EXPECT_EQ(again.Text(), c.canonical) << c.text;
  }
  // Both alias forms are stripped repeatedly, so "INN.INN->X" becomes "X".
  EXPECT_EQ(RemoveAlias("INN.INN->X", "INN"), "X");
}

// Items lists names in order of appearance, each followed by ";". For this text operand_count is
// 4. max_width is 20, NAME's width, and max_decimals is 2.
TEST_F(ExpressionTest, ItemsAndOperandStatistics) {
  Expression e(&table_.link(), false, {}, "NAME + STR(AGE) + STR(SUM, 12.25)");
  EXPECT_EQ(e.Items(kCategoryField), "NAME;AGE;SUM;");
  EXPECT_EQ(e.Items(kCategoryVariable), "");
  EXPECT_EQ(e.operand_count(), 4);
  EXPECT_EQ(e.max_width(), 20);
  EXPECT_EQ(e.max_decimals(), 2);
  // TRUE counts as a variable, not a field. INN.OK is listed by its bare field name.
  Expression t(&table_.link(), false, {}, "TRUE .AND. INN.OK");
  EXPECT_EQ(t.Items(kCategoryVariable), "TRUE;");
  EXPECT_EQ(t.Items(kCategoryField), "OK;");
}

// AGE / 4 is 42 / 4 = 10.5. A Memo result, like Empty, gives an Empty variant and reports the
// Unknown type.
TEST_F(ExpressionTest, EvaluateToVariant) {
  table_.Go(1);
  struct {
    const char* text;
    core::VariantKind kind;
    ExprType type;
    std::string as_text;
  } cases[] = {
      {"TRIM(NAME)", core::VariantKind::kCharacter, ExprType::kText, "IVANOV"},
      {"AGE / 4", core::VariantKind::kNumeric, ExprType::kNumber, "10.5"},
      {"BORN", core::VariantKind::kDate, ExprType::kDate, ""},
      {"OK", core::VariantKind::kLogical, ExprType::kBoolean, "T"},
      {"STAMP", core::VariantKind::kEmpty, ExprType::kUnknown, ""},
      {"()", core::VariantKind::kEmpty, ExprType::kUnknown, ""},
  };
  for (const auto& c : cases) {
    Expression e(&table_.link(), false, {}, c.text);
    core::Variant v;
    EXPECT_EQ(e.Evaluate(&v), c.type) << c.text;
    EXPECT_EQ(e.ResultType(), c.type) << c.text;
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    if (c.kind == core::VariantKind::kDate) {
      EXPECT_EQ(v.AsDate(), 2444254);
    } else if (!c.as_text.empty()) {
      EXPECT_EQ(v.AsText(), c.as_text) << c.text;
    }
  }
  // In a variant the blank date from CTOD('') becomes 0, whereas Render shows it as 1e+100.
  Expression blank(&table_.link(), false, {}, "CTOD('')");
  core::Variant v;
  EXPECT_EQ(blank.Evaluate(&v), ExprType::kDate);
  EXPECT_EQ(v.AsDate(), 0);
}

// The width set on the link decides STR's default width at evaluation, not at compile. Width 1 is
// too narrow for 42, so it gives "*", but "7" fits. Width -1 takes the field's width (5), or a
// literal's text length ("123.4" is 5 characters, printed with no decimals). A computed value
// falls back to 10.
TEST_F(ExpressionTest, StrFollowsTheLinksNumberWidth) {
  table_.Go(1);
  struct {
    int width;
    const char* text;
    const char* want;
  } cases[] = {
      {10, "STR(AGE)", "        42"},
      {1, "STR(AGE)", "*"},
      {1, "STR(7)", "7"},
      {-1, "STR(AGE)", "   42"},    // the field's width
      {-1, "STR(123.4)", "  123"},  // the literal's length
      {-1, "STR(AGE + 1)", "        43"},
  };
  for (const auto& c : cases) {
    Expression e(&table_.link(), false, {}, c.text);
    // The width in force at evaluation counts.
    table_.link().set_number_width(c.width);
    ExprValue v;
    e.Evaluate(&v);
    EXPECT_EQ(v.text, c.want) << c.width << " " << c.text;
  }
  // Puts back the default width for whatever runs after this loop.
  table_.link().set_number_width(TableLink::kDefaultNumberWidth);
}

// No text makes compilation or evaluation recurse without bound.
TEST_F(ExpressionTest, DeepAndLongTexts) {
  const std::string too_deep =
      "Expression is nested too deeply (more than 400 levels)";
  // Builds the repeated texts: 10000 parentheses, 100000 additions and so on.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct {
    std::string text;
    std::string want;
  } cases[] = {
      {repeat("(", 10000) + "1" + repeat(")", 10000), "!" + too_deep},
      {repeat("(", 300) + "1" + repeat(")", 300), "Number:1"},
      {repeat("(", 10000), "!Missing closing parentheses"},
      {repeat("UPPER(", 10000) + "'a'" + repeat(")", 10000), "!" + too_deep},
      {repeat("!", 10000) + ".T.", "!" + too_deep},
      {".T." + repeat(" .AND. !.T.", 5000), "!" + too_deep},
      {"1" + repeat("+1", 100000), "!" + too_deep},
      {"1" + repeat("+1", 300), "Number:301"},
      {"1" + repeat("*1", 200) + repeat("+1", 150), "Number:151"},
      {"'" + std::string(200000, 'A') + "' = 'A*'", "Boolean:T"},
      {repeat("SPACE(1000000)+", 3) + "''",
       "!Text result of + is longer than 1048576 characters"},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters go into a failure message, since some texts are hundreds of
    // thousands of characters long.
    EXPECT_EQ(Run(c.text), c.want) << c.text.substr(0, 40);
  }
}

// A variable registers under every ";"-separated name and is found case-insensitively by any of
// them. If any name is taken, the whole registration is refused. The registry holds one reference
// per name: use_count is 3 (the local plus two names), and removing "name" drops it to 2 while
// INN.NAME still finds it.
TEST(RegistryTest, NamesAndDuplicates) {
  VariableRegistry vars;
  auto v = std::make_shared<ExprVariable>("name;inn.name", 10);
  EXPECT_TRUE(vars.Register(v));
  EXPECT_EQ(vars.Find("INN.NAME"), v);
  EXPECT_EQ(vars.Find("Name"), v);
  EXPECT_FALSE(vars.Register(std::make_shared<ExprVariable>("X;NAME")));
  EXPECT_EQ(vars.Find("X"), nullptr);  // a refused registration adds nothing
  EXPECT_EQ(v.use_count(), 3);
  EXPECT_TRUE(vars.Remove("name"));
  EXPECT_EQ(vars.Find("INN.NAME"), v);
  EXPECT_EQ(v.use_count(), 2);

  FunctionRegistry functions;
  // A second default-constructed function counts as a duplicate, so the size stays 1.
  EXPECT_TRUE(functions.Register(std::make_unique<ExprFunction>()));
  EXPECT_FALSE(functions.Register(std::make_unique<ExprFunction>()));
  EXPECT_EQ(functions.size(), 1u);

  // Through a table's link a name counts by its first 10 characters.
  TableLink link;
  auto field = std::make_shared<ExprVariable>("ADDRESS123;T.ADDRESS123");
  ASSERT_TRUE(link.variables().Register(field));
  EXPECT_EQ(link.FindVariable("ADDRESS12345"), field);
  EXPECT_EQ(link.FindVariable("T.ADDRESS1234"), field);
  EXPECT_EQ(link.FindVariable("ADDRESS12"), nullptr);

  // ExprTypeName also takes a plain int, and 11 is out of range.
  EXPECT_STREQ(ExprTypeName(ExprType::kDateTime), "DateTime");
  EXPECT_STREQ(ExprTypeName(11), "Invalid Value");
}

}  // namespace
}  // namespace vpdir::expr
