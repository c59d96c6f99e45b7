// Dates, choices and comparisons of the library, the library's shared
// helpers, and its registration.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/dbf_date.h"
#include "core/errors.h"
#include "expr/function_library.h"
#include "expr/library_function.h"
#include "expr/text_compare.h"

namespace vpdir::expr {

// Returns a view of the same text with the trailing characters that IsTrimmed accepts removed;
// empty or all-trimmed input gives an empty view.
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
  return s;
}

// Turns a numeric argument into a count: NaN gives 0, the value is truncated toward zero and held
// to ±(kMaxTextLength + 1) so the cast cannot overflow, e.g. 3.9 gives 3, -2.5 gives -2 and 1e300
// gives kMaxTextLength + 1.
long long ClampCount(double v) {
  constexpr double kLimit = static_cast<double>(kMaxTextLength) + 1;
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t > kLimit) return static_cast<long long>(kLimit);
  if (t < -kLimit) return -static_cast<long long>(kLimit);
  return static_cast<long long>(t);
}

// Values outside 1 to INT32_MAX, 0 and NaN included, become 0 before the cast, which could
// otherwise overflow.
int32_t DayOf(double v) {
  return v >= 1 && v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
}

// Always throws, so callers such as Acos go no further than the call.
void ArgumentRange(const char* function, const char* rule) {
  throw core::ExpressionError(
      core::Format(core::msg::kExprArgumentRange, function, rule));
}

// Text and memo give a view of the value's own text; numbers are written with 15 significant
// digits into *buf (2.5 as "2.5", 1e20 as "1e+20"), so that view lasts only while *buf is
// unchanged; other types give empty text.
std::string_view ValueText(const ExprValue& v, std::string* buf) {
  switch (v.type) {
    case ExprType::kText:
    case ExprType::kMemo:
      return v.text;
    case ExprType::kNumber:
    case ExprType::kInteger:
    case ExprType::kDateTime: {
      char text[64];
      const int n = std::snprintf(text, sizeof text, "%.15g", v.number);
      buf->assign(text, n > 0 ? static_cast<size_t>(n) : 0);
      return *buf;
    }
    case ExprType::kDate:
      *buf = core::DbfDate::Instance().DateDisplay(DayOf(v.number));
      return *buf;
    case ExprType::kBoolean:
      return v.boolean ? "T" : "F";
    default:
      return {};
  }
}

// The kind of comparison is chosen by a's type alone and b is read as the same kind; trailing
// blanks are ignored in text, so "AB " equals "AB"; false sorts before true; other types compare
// equal.
int CompareValues(const ExprValue& a, const ExprValue& b) {
  if (IsNumericType(a.type)) {
    return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
  }
  if (IsTextType(a.type)) {
    return CollateText(TrimTrailingBlanks(a.text), TrimTrailingBlanks(b.text));
  }
  if (a.type == ExprType::kBoolean) return int{a.boolean} - int{b.boolean};
  return 0;
}

namespace {

using core::DbfDate;
using core::ExpressionError;
using core::Format;
namespace msg = core::msg;

// Day 0 (a blank date field) and kBlankDate (a date made from empty text).
bool IsBlankDay(double v) { return v == kBlankDate || v == 0; }

// Requests argument i converted to a date and returns its day number.
double DateArg(ExprFunctionCall& c, int i) {
  ExprValue v;
  c.Arg(i, ExprType::kDate, &v);
  return v.number;
}

void Ctod(ExprFunctionCall& c, ExprValue* out) {
  const std::string_view t = c.TextArg(0);
  // Empty text gives the blank-date marker rather than a conversion error; conversion failures are
  // rethrown as expression errors.
  if (t.empty()) return out->SetNumber(kBlankDate, ExprType::kDate);
  try {
    out->SetNumber(DbfDate::Instance().DateFromText(t), ExprType::kDate);
  } catch (const core::DateConversionError& e) {
    throw ExpressionError(e.what());
  }
}

void Date(ExprFunctionCall& c, ExprValue* out) {
  out->SetNumber(DbfDate::Instance().Today(), ExprType::kDate);
}

void Dow(ExprFunctionCall& c, ExprValue* out) {
  out->SetNumber(DbfDate::Instance().DayOfWeekOf(DayOf(DateArg(c, 0))));
}

void Dtoc(ExprFunctionCall& c, ExprValue* out) {
  const int32_t day = DayOf(DateArg(c, 0));
  double mode;
  // Only a second argument of exactly 1 selects DateToText; any other value, or none, selects
  // DateDisplay, and mode is read only when OptionalNumber returns true.
  if (c.OptionalNumber(1, &mode) && mode == 1) {
    c.scratch() = DbfDate::Instance().DateToText(day);
  } else {
    c.scratch() = DbfDate::Instance().DateDisplay(day);
  }
  out->SetText(c.scratch());
}

void Dtos(ExprFunctionCall& c, ExprValue* out) {
  c.scratch() = DbfDate::Instance().DateToText(DayOf(DateArg(c, 0)));
  out->SetText(c.scratch());
}

// Dates and numbers are reversed and booleans flipped, with blank dates kept blank and zero
// returned as 0 rather than -0.0; each text byte b becomes 256 - b, so 1 becomes 255 and 255
// becomes 1, while 0 wraps back to 0 in the cast.
void Descend(ExprFunctionCall& c, ExprValue* out) {
  ExprValue v;
  c.Arg(0, ExprType::kAny, &v);
  switch (v.type) {
    case ExprType::kDate:
    case ExprType::kDateTime:
      return out->SetNumber(
          IsBlankDay(v.number) ? v.number : 5231808 - v.number, v.type);
    case ExprType::kNumber:
    case ExprType::kInteger:
      return out->SetNumber(v.number == 0 ? 0 : -v.number, v.type);
    case ExprType::kText: {
      std::string& s = c.scratch();
      s.resize(v.text.size());
      for (size_t i = 0; i < v.text.size(); ++i) {
        s[i] = static_cast<char>(256 - static_cast<unsigned char>(v.text[i]));
      }
      return out->SetText(s);
    }
    case ExprType::kBoolean:
      return out->SetBoolean(!v.boolean);
    default:
      return out->SetBoolean(false);
  }
}

// Text is empty when it holds only blanks, "" included; zero numbers, blank dates and false are
// empty too, and every other type gives false.
void Empty(ExprFunctionCall& c, ExprValue* out) {
  ExprValue v;
  c.Arg(0, ExprType::kAny, &v);
  bool empty = false;
  switch (v.type) {
    case ExprType::kDate:
    case ExprType::kDateTime:
      empty = IsBlankDay(v.number);
      break;
    case ExprType::kNumber:
    case ExprType::kInteger:
      empty = v.number == 0;
      break;
    case ExprType::kText:
      empty = v.text.find_first_not_of(' ') == std::string_view::npos;
      break;
    case ExprType::kBoolean:
      empty = !v.boolean;
      break;
    default:
      break;
  }
  out->SetBoolean(empty);
}

void Iif(ExprFunctionCall& c, ExprValue* out) {
  ExprValue condition;
  c.Arg(0, ExprType::kBoolean, &condition);
  // Only the argument of the chosen branch is requested, straight into out.
  c.Arg(condition.boolean ? 1 : 2, ExprType::kAny, out);
}

// An empty first argument matches nothing; later arguments whose types do not agree with it are
// skipped without error, and the search stops at the first match.
void Inlist(ExprFunctionCall& c, ExprValue* out) {
  ExprValue x;
  c.Arg(0, ExprType::kAny, &x);
  if (x.type == ExprType::kEmpty) return out->SetBoolean(false);
  if (IsTextType(x.type)) x.text = TrimTrailingBlanks(x.text);
  for (int i = 1; i < c.ArgCount(); ++i) {
    ExprValue v;
    c.Arg(i, ExprType::kAny, &v);
    if (!TypesAgree(x.type, v.type)) continue;
    const bool equal = IsTextType(x.type) ? TrimTrailingBlanks(v.text) == x.text
                                          : (x.type == ExprType::kBoolean
                                                 ? x.boolean == v.boolean
                                                 : x.number == v.number);
    if (equal) return out->SetBoolean(true);
  }
  out->SetBoolean(false);
}

void Between(ExprFunctionCall& c, ExprValue* out) {
  ExprValue x, lo, hi;
  c.Arg(0, ExprType::kAny, &x);
  if (x.type == ExprType::kEmpty) return out->SetBoolean(false);
  // lo and hi are requested as x's type because CompareValues decides by its first argument's
  // type; both ends are inclusive, so BETWEEN(5, 1, 5) is true.
  c.Arg(1, x.type, &lo);
  c.Arg(2, x.type, &hi);
  out->SetBoolean(CompareValues(lo, x) <= 0 && CompareValues(x, hi) <= 0);
}

// sign is 1 for MAX and -1 for MIN; out is replaced only when strictly beyond, so ties keep the
// earliest argument, and every argument must have exactly the first one's type.
void Extreme(ExprFunctionCall& c, ExprValue* out, int sign, const char* name) {
  if (c.ArgCount() == 0) {
    throw ExpressionError(Format(msg::kExprValueRequired, name));
  }
  c.Arg(0, ExprType::kAny, out);
  for (int i = 1; i < c.ArgCount(); ++i) {
    ExprValue v;
    c.Arg(i, ExprType::kAny, &v);
    if (v.type != out->type) {
      throw ExpressionError(Format(msg::kExprSameType, name));
    }
    if (CompareValues(v, *out) * sign > 0) *out = v;
  }
}

void Max(ExprFunctionCall& c, ExprValue* out) { Extreme(c, out, 1, "Max()"); }
void Min(ExprFunctionCall& c, ExprValue* out) { Extreme(c, out, -1, "Min()"); }

}  // namespace

const LibraryEntry kOtherFunctions[] = {
    {"BETWEEN", Between}, {"CTOD", Ctod},   {"DATE", Date},
    {"DESCEND", Descend}, {"DOW", Dow},     {"DTOC", Dtoc},
    {"DTOS", Dtos},       {"EMPTY", Empty}, {"IIF", Iif},
    {"INLIST", Inlist},   {"MAX", Max},     {"MIN", Min},
    {nullptr, nullptr},
};

// Registers the text, number and other tables in that order, each up to its null entry, passing
// each entry's sure-type function along.
void RegisterLibraryFunctions(FunctionRegistry* registry) {
  for (const LibraryEntry* part :
       {kTextFunctions, kNumberFunctions, kOtherFunctions}) {
    for (const LibraryEntry* e = part; e->name; ++e) {
      registry->Register(
          std::make_unique<LibraryFunction>(e->name, e->body, e->sure));
    }
  }
}

}  // namespace vpdir::expr
