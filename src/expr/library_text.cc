// The text functions of the library.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/errors.h"
#include "core/locale.h"
#include "expr/library_function.h"
#include "expr/table_link.h"
#include "text/codepage.h"

namespace vpdir::expr {
namespace {

using core::ExpressionError;
using core::Format;
namespace msg = core::msg;

// Changes only the ASCII letters a to z, by 32; every other byte passes through, unlike UPPER,
// which uses the code page's table.
char UpperLatin(char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// The code page of the table the call was compiled against.
text::CodePage PageOf(const ExprFunctionCall& c) {
  return c.link() != nullptr ? c.link()->code_page() : text::CodePage::kAnsi;
}

void Upper(ExprFunctionCall& c, ExprValue* out) {
  const std::string_view t = c.TextArg(0);
  // Each byte indexes the code page's table as unsigned char, so bytes of 128 and up do not index
  // below the table; the output keeps the input's length.
  const unsigned char* up = text::UpperTable(PageOf(c));
  std::string& s = c.scratch();
  s.resize(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    s[i] = static_cast<char>(up[static_cast<unsigned char>(t[i])]);
  }
  out->SetText(s);
}

void Lower(ExprFunctionCall& c, ExprValue* out) {
  const std::string_view t = c.TextArg(0);
  const unsigned char* low = text::LowerTable(PageOf(c));
  std::string& s = c.scratch();
  s.resize(t.size());
  for (size_t i = 0; i < t.size(); ++i)
    s[i] = static_cast<char>(low[static_cast<unsigned char>(t[i])]);
  out->SetText(s);
}

void Trim(ExprFunctionCall& c, ExprValue* out) {
  out->SetText(TrimRight(c.TextArg(0)));
}
void LTrim(ExprFunctionCall& c, ExprValue* out) {
  out->SetText(TrimLeft(c.TextArg(0)));
}
void AllTrim(ExprFunctionCall& c, ExprValue* out) {
  out->SetText(TrimLeft(TrimRight(c.TextArg(0))));
}

void Len(ExprFunctionCall& c, ExprValue* out) {
  out->SetNumber(static_cast<double>(c.TextArg(0).size()));
}

void Asc(ExprFunctionCall& c, ExprValue* out) {
  const std::string_view t = c.TextArg(0);
  out->SetNumber(t.empty() ? 0 : static_cast<unsigned char>(t[0]));
}

void Chr(ExprFunctionCall& c, ExprValue* out) {
  const double n = std::trunc(c.NumberArg(0));
  // The negated test also rejects NaN; CHR(65.9) truncates to 65, while CHR(256) and CHR(-1) raise
  // the error.
  if (!(n >= 0 && n <= 255)) {
    throw ExpressionError(Format(msg::kExprValueInvalid, "Byte"));
  }
  c.scratch().assign(1, static_cast<char>(static_cast<int>(n)));
  out->SetText(c.scratch());
}

void Space(ExprFunctionCall& c, ExprValue* out) {
  // Negative and NaN counts give empty text, and the length check comes before the text is built.
  const long long n = ClampCount(c.NumberArg(0));
  CheckTextLength(n > 0 ? static_cast<size_t>(n) : 0, "SPACE");
  c.scratch().assign(n > 0 ? static_cast<size_t>(n) : 0, ' ');
  out->SetText(c.scratch());
}

void Left(ExprFunctionCall& c, ExprValue* out) {
  const std::string_view t = c.TextArg(0);
  const double n = c.NumberArg(1);
  // Negative counts stop here, before the cast to size_t below would turn them into huge values;
  // LEFT("abc", -1) is empty.
  if (n <= 0.01) return out->SetText({});
  const long long count = ClampCount(n);
  // A count within the text gives its leading part; a longer count is checked and padded with
  // blanks, so LEFT("ab", 4) is "ab  ".
  if (static_cast<size_t>(count) <= t.size()) {
    return out->SetText(t.substr(0, static_cast<size_t>(count)));
  }
  CheckTextLength(static_cast<size_t>(count), "LEFT");
  std::string& s = c.scratch();
  s.assign(t);
  s.resize(static_cast<size_t>(count), ' ');
  out->SetText(s);
}

void Right(ExprFunctionCall& c, ExprValue* out) {
  const std::string_view t = c.TextArg(0);
  const long long n = ClampCount(c.NumberArg(1));
  // A count of 0 or less gives the empty text.
  if (n <= 0) return out->SetText({});
  // A count of the text's length or more gives the whole text: RIGHT("abc", 5) is "abc",
  // RIGHT("abc", 2) is "bc".
  if (static_cast<size_t>(n) >= t.size()) return out->SetText(t);
  out->SetText(t.substr(t.size() - static_cast<size_t>(n)));
}

void SubStr(ExprFunctionCall& c, ExprValue* out) {
  const std::string_view t = c.TextArg(0);
  const long long from = ClampCount(c.NumberArg(1));
  double count_arg;
  const bool has_count = c.OptionalNumber(2, &count_arg);
  // from is 1-based: SUBSTR("hello", 2, 3) starts at index 1, takes min(4, 3) bytes and gives
  // "ell"; a from of 0 or past the end gives empty text.
  if (from < 1 || static_cast<size_t>(from) > t.size()) {
    return out->SetText({});
  }
  const size_t start = static_cast<size_t>(from) - 1;
  size_t len = t.size() - start;
  if (has_count) {
    const long long count = ClampCount(count_arg);
    if (count <= 0) return out->SetText({});
    len = std::min(len, static_cast<size_t>(count));
  }
  out->SetText(t.substr(start, len));
}

// The 1-based position of the n-th (overlapping) occurrence of needle in
// haystack; 0 when there are fewer than n.
size_t Occurrence(std::string_view needle, std::string_view haystack,
                  long long n) {
  // An empty needle or n below 1 gives 0; each search restarts one byte past the last hit, so "aa"
  // in "aaaa" is found at 1, 2 and 3, and n = 2 gives 2.
  if (needle.empty() || n < 1) return 0;
  size_t from = 0;
  for (long long k = 1;; ++k) {
    const size_t at = haystack.find(needle, from);
    if (at == std::string_view::npos) return 0;
    if (k == n) return at + 1;
    from = at + 1;
  }
}

long long OccurrenceArg(ExprFunctionCall& c) {
  double n;
  return c.OptionalNumber(2, &n) ? ClampCount(n) : 1;
}

void At(ExprFunctionCall& c, ExprValue* out) {
  const std::string_view needle = c.TextArg(0);
  const std::string_view haystack = c.TextArg(1);
  out->SetNumber(
      static_cast<double>(Occurrence(needle, haystack, OccurrenceArg(c))));
}

// Both texts are copied into two separate scratch strings before upper-casing, leaving the
// arguments untouched; only ASCII letters fold, through UpperLatin.
void Atc(ExprFunctionCall& c, ExprValue* out) {
  const std::string_view needle = c.TextArg(0);
  const std::string_view haystack = c.TextArg(1);
  std::string& n = c.scratch();
  std::string& h = c.scratch2();
  n.assign(needle);
  h.assign(haystack);
  std::transform(n.begin(), n.end(), n.begin(), UpperLatin);
  std::transform(h.begin(), h.end(), h.begin(), UpperLatin);
  out->SetNumber(static_cast<double>(Occurrence(n, h, OccurrenceArg(c))));
}

// STR's text of x: D decimals, right-aligned in L characters; L asterisks
// when longer.
void WriteNumber(ExprFunctionCall& c, ExprValue* out, const char* name) {
  // length comes from the second argument, else the link's number width, else the first argument's
  // own width; decimals are read only when a length is given, and default to 0.
  const double x = c.NumberArg(0);
  double arg;
  long long length;
  long long decimals = 0;
  if (c.OptionalNumber(1, &arg)) {
    length = ClampCount(arg);
    if (c.OptionalNumber(2, &arg)) decimals = ClampCount(arg);
  } else {
    length =
        c.link() ? c.link()->number_width() : TableLink::kDefaultNumberWidth;
    if (length == -1) {
      // The width of the first argument: a field's width, a numeric
      // literal's length; 10 when it has none.
      const int width = c.ArgNode(0)->width();
      length = width > 0 ? width : TableLink::kDefaultNumberWidth;
    }
  }
  // A negative length becomes 0, and then any number prints as empty text, since its text is
  // longer than 0.
  if (length < 0) length = 0;
  CheckTextLength(static_cast<size_t>(length), name);
  decimals = std::clamp<long long>(decimals, 0, 100);
  char buf[512];  // 309 integer digits, sign, point and 100 decimals fit
  int n = std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(decimals), x);
  if (n < 0) n = 0;
  std::string& s = c.scratch();
  // STR(3.14159, 6, 2) prints "3.14" (4 characters) and pads it to "  3.14"; STR(12345, 3) gives
  // "***".
  if (n > length) {
    s.assign(static_cast<size_t>(length), '*');
  } else {
    s.assign(static_cast<size_t>(length - n), ' ');
    s.append(buf, static_cast<size_t>(n));
  }
  out->SetText(s);
}

void Str(ExprFunctionCall& c, ExprValue* out) { WriteNumber(c, out, "STR"); }

void StrZero(ExprFunctionCall& c, ExprValue* out) {
  // Turns the leading blanks of WriteNumber's result, kept in c.scratch(), into zeros, stopping at
  // the first other character: STRZERO(42, 5) is "00042".
  WriteNumber(c, out, "STRZERO");
  std::string& s = c.scratch();
  for (char& ch : s) {
    if (ch != ' ') break;
    ch = '0';
  }
}

void StrTran(ExprFunctionCall& c, ExprValue* out) {
  const std::string_view source = c.TextArg(0);
  const std::string_view find = c.TextArg(1);
  ExprValue repl_value;
  c.Arg(2, ExprType::kAny, &repl_value);
  const std::string_view repl =
      repl_value.type == ExprType::kText ? repl_value.text : std::string_view();
  double arg;
  long long start = c.OptionalNumber(3, &arg) ? ClampCount(arg) : 1;
  // -1: no limit.
  long long count =
      c.OptionalNumber(4, &arg) ? std::max(0LL, ClampCount(arg)) : -1;
  // An empty find returns the source unchanged; without this test find would match at the same
  // position forever, since from would not advance.
  if (source.empty()) return out->SetText({});
  if (find.empty()) return out->SetText(source);
  std::string& s = c.scratch();
  s.clear();
  size_t from = 0;
  long long seen = 0;
  long long replaced = 0;
  // start names the first occurrence to replace and count caps replacements; matches do not
  // overlap. STRTRAN("a-b-c-d", "-", "+", 2, 1) keeps the first "-", replaces the second, ends the
  // loop and appends the rest, giving "a-b+c-d".
  while (count < 0 || replaced < count) {
    const size_t at = source.find(find, from);
    if (at == std::string_view::npos) break;
    ++seen;
    s.append(source.substr(from, at - from));
    if (seen >= start) {
      s.append(repl);
      ++replaced;
    } else {
      s.append(find);
    }
    CheckTextLength(s.size(), "STRTRAN");
    from = at + find.size();
  }
  s.append(source.substr(from));
  CheckTextLength(s.size(), "STRTRAN");
  out->SetText(s);
}

// A byte is upper-cased at the start or after one of kStarters, else lower-cased: "jean-luc smith"
// becomes "Jean-Luc Smith"; an apostrophe is no starter, so "o'neil" becomes "O'neil".
void Proper(ExprFunctionCall& c, ExprValue* out) {
  static constexpr std::string_view kStarters =
      " !\"#$%&()*+,-./:;<=>?@[\\]^_{|}~\x7f";
  const std::string_view t = c.TextArg(0);
  const unsigned char* up = text::UpperTable(PageOf(c));
  const unsigned char* low = text::LowerTable(PageOf(c));
  std::string& s = c.scratch();
  s.resize(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    const bool start = i == 0 || kStarters.find(s[i - 1]) != std::string::npos;
    const auto b = static_cast<unsigned char>(t[i]);
    s[i] = static_cast<char>(start ? up[b] : low[b]);
  }
  out->SetText(s);
}

char SoundexDigit(char c) {
  switch (c) {
    case 'B':
    case 'F':
    case 'P':
    case 'V':
      return '1';
    case 'C':
    case 'G':
    case 'J':
    case 'K':
    case 'Q':
    case 'S':
    case 'X':
    case 'Z':
      return '2';
    case 'D':
    case 'T':
      return '3';
    case 'L':
      return '4';
    case 'M':
    case 'N':
      return '5';
    case 'R':
      return '6';
    default:
      // Other letters, vowels among them, give '0', which breaks a run of equal digits;
      // non-letters give 0 and are skipped.
      return c >= 'A' && c <= 'Z' ? '0' : 0;
  }
}

void Soundex(ExprFunctionCall& c, ExprValue* out) {
  std::string& t = c.scratch2();
  // The text is trimmed and ASCII-upper-cased in scratch2 while the code is built in scratch.
  t.assign(TrimLeft(TrimRight(c.TextArg(0))));
  std::transform(t.begin(), t.end(), t.begin(), UpperLatin);
  std::string& s = c.scratch();
  s.clear();
  if (t.empty()) return out->SetText(s);
  // A single character skips the digits, so "A" becomes "A000".
  if (t.size() > 1) {
    char previous = 0;
    // For "Robert", R, B, R and T give 6, 1, 6 and 3 (O and E give '0' and add nothing), so s is
    // "6163"; after the padding the first character becomes R and the cut leaves "R163".
    for (char ch : t) {
      const char d = SoundexDigit(ch);
      if (!d) continue;
      if (d != previous && d != '0') s += d;
      previous = d;
    }
  }
  s += "0000";
  if (t[0] >= 'A' && t[0] <= 'Z') {
    s[0] = t[0];
  } else {
    s.insert(s.begin(), t[0]);
  }
  s.resize(4);
  out->SetText(s);
}

void Val(ExprFunctionCall& c, ExprValue* out) {
  const std::string_view t = c.TextArg(0);
  // Empty text, and text that ParseFloat does not accept, give 0.
  if (t.empty()) return out->SetNumber(0);
  const auto v = core::ParseFloat(t);
  out->SetNumber(v ? *v : 0);
}

// The padding functions: the value as text without trailing blanks (S),
// the width (W), the fill repeated to W characters (F).
enum class Pad { kLeft, kRight, kCentre };

void Padding(ExprFunctionCall& c, ExprValue* out, Pad how) {
  ExprValue value;
  c.Arg(0, ExprType::kAny, &value);
  if (value.type == ExprType::kEmpty) {
    throw ExpressionError(Format(msg::kExprArgumentType, "Value", 1, "Pad"));
  }
  // The value's text goes into scratch2 because text may point into it while the result is built
  // in scratch.
  std::string_view text = ValueText(value, &c.scratch2());
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const long long w = ClampCount(c.NumberArg(1));
  // A width of 0 or less, or text already as wide, returns the text without cutting it; the fill
  // argument is not requested then.
  if (w <= 0 || text.size() >= static_cast<size_t>(w)) {
    return out->SetText(text);
  }
  const size_t width = static_cast<size_t>(w);
  CheckTextLength(width, "Pad");
  std::string_view fill = " ";
  ExprValue fill_value;
  c.Arg(2, ExprType::kAny, &fill_value);
  if (fill_value.type != ExprType::kEmpty) {
    // A fill that is empty or not text raises an error; an empty fill would otherwise divide by
    // zero in i % fill.size().
    if (fill_value.type != ExprType::kText || fill_value.text.empty()) {
      throw ExpressionError(Format(msg::kExprValueInvalid, "Char"));
    }
    fill = fill_value.text;
  }
  const size_t surplus = width - text.size();
  const size_t before = how == Pad::kLeft     ? surplus
                        : how == Pad::kCentre ? surplus / 2
                                              : 0;
  std::string& s = c.scratch();
  s.clear();
  // The fill repeated and cut to W, with S inserted after `before` of its
  // characters, cut to W.
  for (size_t i = 0; i < before; ++i) s += fill[i % fill.size()];
  s.append(text);
  // The fill index continues from before, so the pattern runs on across the text: PADC("ab", 7,
  // "xy") has surplus 5 and before 2, and gives "xyabxyx".
  for (size_t i = before; s.size() < width; ++i) s += fill[i % fill.size()];
  out->SetText(s);
}

void PadL(ExprFunctionCall& c, ExprValue* out) { Padding(c, out, Pad::kLeft); }
void PadR(ExprFunctionCall& c, ExprValue* out) { Padding(c, out, Pad::kRight); }
void PadC(ExprFunctionCall& c, ExprValue* out) {
  Padding(c, out, Pad::kCentre);
}

// Sure types: functions that cannot fail once their arguments surely have
// the required types.
bool SureArg(const ExprFunctionCall& c, int i, ExprType type) {
  const ExprNode* a = c.ArgNode(i);
  return a && a->sure_type() == type;
}
ExprType TextOfText(const ExprFunctionCall& c) {
  // Gives a sure text result only for exactly one argument surely of text type; otherwise
  // kUnknown.
  return c.ArgCount() == 1 && SureArg(c, 0, ExprType::kText)
             ? ExprType::kText
             : ExprType::kUnknown;
}
ExprType NumberOfText(const ExprFunctionCall& c) {
  return c.ArgCount() == 1 && SureArg(c, 0, ExprType::kText)
             ? ExprType::kNumber
             : ExprType::kUnknown;
}
ExprType SureSubStr(const ExprFunctionCall& c) {
  const int n = c.ArgCount();
  return (n == 2 || n == 3) && SureArg(c, 0, ExprType::kText) &&
                 SureArg(c, 1, ExprType::kNumber) &&
                 (n == 2 || SureArg(c, 2, ExprType::kNumber))
             ? ExprType::kText
             : ExprType::kUnknown;
}

}  // namespace

// RTRIM and TRIM share one body; the table ends at the null entry.
const LibraryEntry kTextFunctions[] = {
    {"ALLTRIM", AllTrim, TextOfText},
    {"ASC", Asc, NumberOfText},
    {"AT", At},
    {"ATC", Atc},
    {"CHR", Chr},
    {"LEFT", Left},
    {"LEN", Len, NumberOfText},
    {"LOWER", Lower, TextOfText},
    {"LTRIM", LTrim, TextOfText},
    {"PADC", PadC},
    {"PADL", PadL},
    {"PADR", PadR},
    {"PROPER", Proper, TextOfText},
    {"RIGHT", Right},
    {"RTRIM", Trim, TextOfText},
    {"SOUNDEX", Soundex, TextOfText},
    {"SPACE", Space},
    {"STR", Str},
    {"STRTRAN", StrTran},
    {"STRZERO", StrZero},
    {"SUBSTR", SubStr, SureSubStr},
    {"TRIM", Trim, TextOfText},
    {"UPPER", Upper, TextOfText},
    {"VAL", Val},
    {nullptr, nullptr},
};

}  // namespace vpdir::expr
