/*
 * Implements Field's typed reads and writes on top of the FieldValue variant that the dataset
 * hands out and takes back. A read fetches the value through DataSet::GetFieldValue, and Value
 * lets the dataset convert string-field text. Each variant alternative is then mapped to the
 * requested type, or a conversion error is raised. A write parses or converts its argument into
 * the alternative that suits the field's type, and Store passes it to DataSet::SetFieldValue.
 * Date-times are doubles of milliseconds, turned to and from Julian day numbers with a fixed base.
 * Their text forms use DbfDate's display and parsing.
 */
#include "tables/field.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/dbf_date.h"
#include "core/errors.h"
#include "core/locale.h"
#include "tables/data_set.h"
#include "text/codepage.h"

namespace vpdir::tables {

using core::DbfError;
using core::Format;
namespace msg = core::msg;

namespace {

// 24 * 60 * 60 * 1000 milliseconds per day.
constexpr double kMsPerDay = 86400000.0;
// Day number of the day before 1 January 0001: date-times count
// milliseconds from there.
constexpr int32_t kDateTimeDayBase = 1721425;

constexpr char kTrueText[] = "True";
constexpr char kFalseText[] = "False";

// Strips blanks and control bytes (anything up to 0x20) from both ends. It only narrows the view,
// with no copy.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
    s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
    s.remove_suffix(1);
  return s;
}

// The shortest decimal form of value that reads back exactly.
std::string FloatText(double value) {
  char buf[40];
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  return buf;
}

// The trimmed text must be consumed completely by strtoll in base 10. "+7" and " 42 " pass, "4.2"
// and "12abc" fail. An overflow sets errno (ERANGE) and fails too.
bool ParseInteger(std::string_view text, int64_t* out) {
  const std::string s(Trim(text));
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || end != s.c_str() + s.size()) return false;
  *out = v;
  return true;
}

// The range of the whole-number types.
void IntegerRange(FieldType type, int64_t* low, int64_t* high) {
  switch (type) {
    case FieldType::kSmallInt:
      *low = std::numeric_limits<int16_t>::min();
      *high = std::numeric_limits<int16_t>::max();
      break;
    case FieldType::kInteger:
      *low = std::numeric_limits<int32_t>::min();
      *high = std::numeric_limits<int32_t>::max();
      break;
    default:
      *low = std::numeric_limits<int64_t>::min();
      *high = std::numeric_limits<int64_t>::max();
  }
}

bool IsWholeNumberType(FieldType t) {
  return t == FieldType::kSmallInt || t == FieldType::kInteger ||
         t == FieldType::kLargeInt;
}

bool IsFloatType(FieldType t) {
  return t == FieldType::kFloat || t == FieldType::kCurrency;
}

// A boolean text: any non-empty prefix of "True" or "False", letter case
// ignored.
bool ParseBoolean(std::string_view text, bool* out) {
  const std::string upper = text::UpperAnsi(text);
  auto prefix_of = [&](std::string_view word) {
    return !upper.empty() && upper.size() <= word.size() &&
           text::UpperAnsi(word.substr(0, upper.size())) == upper;
  };
  if (prefix_of(kFalseText)) {
    *out = false;
    return true;
  }
  if (prefix_of(kTrueText)) {
    *out = true;
    return true;
  }
  return false;
}

// floor keeps times before the base day on the previous day. 1.5 days (129600000 ms) gives floor
// 1, that is day 1721426. -1 ms gives day 1721424.
int32_t DayOfDateTime(double ms) {
  return static_cast<int32_t>(std::floor(ms / kMsPerDay)) + kDateTimeDayBase;
}

// The inverse of DayOfDateTime at midnight: day 1721426 gives 86400000 ms.
double DateTimeOfDay(int32_t day) {
  return static_cast<double>(day - kDateTimeDayBase) * kMsPerDay;
}

// The whole seconds since midnight are split into h:m:s. 45296000 ms past midnight gives 45296 s,
// shown as " 12:34:56".
std::string DateTimeText(double ms) {
  const int32_t day = DayOfDateTime(ms);
  std::string text = core::DbfDate::Instance().DateDisplay(day);
  int64_t rest = static_cast<int64_t>(ms - DateTimeOfDay(day)) / 1000;
  char buf[16];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d",
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return text + buf;
}

// "date[ hh:mm[:ss]]" into milliseconds.
bool ParseDateTime(std::string_view text, double* out) {
  text = Trim(text);
  const size_t blank = text.find(' ');
  const std::string_view date_part = text.substr(0, blank);
  int32_t day;
  try {
    day = core::DbfDate::Instance().DateFromText(date_part);
  } catch (const core::DateConversionError&) {
    return false;
  }
  if (day <= 0) return false;
  double ms = DateTimeOfDay(day);
  if (blank != std::string_view::npos) {
    int h = 0, m = 0, s = 0;
    const std::string time(Trim(text.substr(blank)));
    char extra;
    const int n = std::sscanf(time.c_str(), "%d:%d:%d%c", &h, &m, &s, &extra);
    if (n < 2 || n > 3 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
      return false;
    ms += ((h * 60.0 + m) * 60.0 + s) * 1000.0;
  }
  *out = ms;
  return true;
}

// A date as text: yyyymmdd or the short date format; "00000000" is no
// date (0). Anything that is no calendar date raises.
int32_t ParseDate(std::string_view text) {
  const std::string s(text);
  if (s.size() == 8 && s.find_first_not_of("0123456789") == std::string::npos &&
      s != "00000000") {
    const int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(4, 2)),
              d = std::stoi(s.substr(6, 2));
    if (!core::DbfDate::IsValidDate(y, m, d))
      throw DbfError(Format(msg::kNotValidDate, s.c_str()));
  }
  try {
    return core::DbfDate::Instance().DateFromText(text);
  } catch (const core::DateConversionError&) {
    throw DbfError(Format(msg::kNotValidDate, s.c_str()));
  }
}

}  // namespace

// kUnknown, and any value outside the enumerators, gives "Unknown".
const char* FieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::kString:
      return "String";
    case FieldType::kSmallInt:
      return "SmallInt";
    case FieldType::kInteger:
      return "Integer";
    case FieldType::kLargeInt:
      return "LargeInt";
    case FieldType::kFloat:
      return "Float";
    case FieldType::kCurrency:
      return "Currency";
    case FieldType::kBoolean:
      return "Boolean";
    case FieldType::kDate:
      return "Date";
    case FieldType::kDateTime:
      return "DateTime";
    case FieldType::kMemo:
      return "Memo";
    case FieldType::kBlob:
      return "Blob";
    default:
      return "Unknown";
  }
}

// A linear search where the first match wins. The pointer points into the vector, so Add or Clear
// may invalidate it.
const FieldDef* FieldDefs::Find(std::string_view name) const {
  for (const FieldDef& d : defs_)
    if (text::CompareTextI(d.name, name) == 0) return &d;
  return nullptr;
}

// The definition's values are copied, so the field does not depend on the FieldDefs entry staying
// alive.
Field::Field(DataSet* dataset, const FieldDef& def, int index)
    : dataset_(dataset),
      name_(def.name),
      type_(def.type),
      size_(def.size),
      field_no_(def.field_no),
      index_(index) {}

FieldValue Field::RawValue() const { return dataset_->GetFieldValue(*this); }

// Only the string alternative of a kString field is converted, by the dataset with to_oem false;
// SetAsString converts the other way. Every other type and alternative is returned as the dataset
// gave it.
FieldValue Field::Value() const {
  FieldValue v = RawValue();
  if (type_ == FieldType::kString) {
    if (auto* s = std::get_if<std::string>(&v))
      dataset_->TranslateText(s, /*to_oem=*/false);
  }
  return v;
}

// Uses RawValue, which skips the code-page conversion that a null test does not need.
bool Field::IsNull() const {
  return std::holds_alternative<std::monostate>(RawValue());
}

void Field::ThrowConversion(const char* to) const {
  throw DbfError(Format(msg::kFieldConversion, name_.c_str(), to));
}

// For a string field, the dataset's GetStringText gets the first chance to supply the text. When
// it returns false, or for any other type, ValueText formats the value.
std::string Field::AsString() const {
  // One string returned on every path: it is built in the caller's place.
  std::string text;
  if (type_ != FieldType::kString || !dataset_->GetStringText(*this, &text))
    text = ValueText();
  return text;
}

// A null gives "". A double is the only alternative left after the earlier checks. A date-time
// field shows it as date and time; a float or currency field uses the shortest exact text.
std::string Field::ValueText() const {
  FieldValue v = Value();
  if (std::holds_alternative<std::monostate>(v)) return std::string();
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* b = std::get_if<bool>(&v)) return *b ? kTrueText : kFalseText;
  if (auto* d = std::get_if<DateValue>(&v))
    return core::DbfDate::Instance().DateDisplay(d->day);
  const double x = std::get<double>(v);
  if (type_ == FieldType::kDateTime) return DateTimeText(x);
  return FloatText(x);
}

// The bound 9.2e18 lies just under the int64 maximum, so llround cannot overflow. NaN fails the
// comparison and raises. A double is rounded half away from zero: 2.5 gives 3. Text goes through
// ParseInteger, and booleans and dates raise.
int64_t Field::AsInteger() const {
  const FieldValue v = Value();
  if (std::holds_alternative<std::monostate>(v)) return 0;
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* x = std::get_if<double>(&v)) {
    if (!(std::fabs(*x) < 9.2e18)) ThrowConversion("Integer");
    return std::llround(*x);
  }
  if (auto* s = std::get_if<std::string>(&v)) {
    int64_t out;
    if (!ParseInteger(*s, &out))
      throw DbfError(Format(msg::kNotValidInteger, s->c_str()));
    return out;
  }
  ThrowConversion("Integer");
}

// A date becomes the milliseconds at midnight of its day, the same value SetAsDate stores in a
// date-time field. Text goes through core::ParseFloat, and a boolean raises.
double Field::AsFloat() const {
  const FieldValue v = Value();
  if (std::holds_alternative<std::monostate>(v)) return 0;
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (auto* x = std::get_if<double>(&v)) return *x;
  if (auto* d = std::get_if<DateValue>(&v)) return DateTimeOfDay(d->day);
  if (auto* s = std::get_if<std::string>(&v)) {
    const auto x = core::ParseFloat(*s);
    if (!x) throw DbfError(Format(msg::kNotValidFloat, s->c_str()));
    return *x;
  }
  ThrowConversion("Float");
}

// A null reads as false, and text goes through ParseBoolean untrimmed. Whole numbers, doubles and
// dates raise a conversion error.
bool Field::AsBoolean() const {
  const FieldValue v = Value();
  if (std::holds_alternative<std::monostate>(v)) return false;
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* s = std::get_if<std::string>(&v)) {
    bool out;
    if (!ParseBoolean(*s, &out))
      throw DbfError(Format(msg::kNotValidBoolean, s->c_str(), name_.c_str()));
    return out;
  }
  ThrowConversion("Boolean");
}

// A date-time field gives the day its milliseconds fall on, discarding the time. Text is trimmed
// and parsed as a date. Any other alternative raises.
int32_t Field::AsDate() const {
  const FieldValue v = Value();
  if (std::holds_alternative<std::monostate>(v)) return 0;
  if (auto* d = std::get_if<DateValue>(&v)) return d->day;
  if (type_ == FieldType::kDateTime) return DayOfDateTime(std::get<double>(v));
  if (auto* s = std::get_if<std::string>(&v)) return ParseDate(Trim(*s));
  ThrowConversion("Date");
}

// Every setter ends here, so the dataset's state, read-only and on_validate checks apply to all
// writes.
void Field::Store(FieldValue value) { dataset_->SetFieldValue(*this, value); }

// A string field takes the text as it is after code-page conversion: untrimmed, with an empty text
// stored as "" and not as null. Memo and blob text is stored without conversion. Both cases come
// before the blank test. For every other type, a blank text means null, and anything else is
// parsed by the field's type.
void Field::SetAsString(std::string_view text) {
  if (type_ == FieldType::kString) {
    std::string s(text);
    dataset_->TranslateText(&s, /*to_oem=*/true);
    Store(std::move(s));
    return;
  }
  if (IsBlob()) {
    Store(std::string(text));
    return;
  }
  if (Trim(text).empty()) {
    Store(std::monostate());
    return;
  }
  const std::string s(text);
  if (IsWholeNumberType(type_)) {
    int64_t v;
    if (!ParseInteger(text, &v))
      throw DbfError(Format(msg::kNotValidInteger, s.c_str()));
    // Goes through SetAsInteger so that the type's range is checked.
    SetAsInteger(v);
  } else if (IsFloatType(type_)) {
    const auto v = core::ParseFloat(text);
    if (!v) throw DbfError(Format(msg::kNotValidFloat, s.c_str()));
    Store(*v);
  } else if (type_ == FieldType::kBoolean) {
    bool v;
    if (!ParseBoolean(Trim(text), &v))
      throw DbfError(Format(msg::kNotValidBoolean, s.c_str(), name_.c_str()));
    Store(v);
  } else if (type_ == FieldType::kDate) {
    const int32_t day = ParseDate(Trim(text));
    // The no-date text "00000000" gives day 0 and is stored as null.
    Store(day > 0 ? FieldValue(DateValue{day}) : FieldValue());
  } else if (type_ == FieldType::kDateTime) {
    double ms;
    if (!ParseDateTime(text, &ms))
      throw DbfError(Format(msg::kNotValidDate, s.c_str()));
    Store(ms);
  } else {
    ThrowConversion("String");
  }
}

// The value must fit the field's own type: 40000 in a kSmallInt raises a range error naming -32768
// and 32767. Floats, currency and date-times store it as a double, so a date-time takes it as
// milliseconds. A boolean stores value != 0. Text fields get its decimal form, and date fields
// raise.
void Field::SetAsInteger(int64_t value) {
  if (IsWholeNumberType(type_)) {
    int64_t low, high;
    IntegerRange(type_, &low, &high);
    if (value < low || value > high)
      throw DbfError(Format(msg::kFieldRange, std::to_string(value).c_str(),
                            name_.c_str(), static_cast<long long>(low),
                            static_cast<long long>(high)));
    Store(value);
  } else if (IsFloatType(type_) || type_ == FieldType::kDateTime) {
    Store(static_cast<double>(value));
  } else if (type_ == FieldType::kBoolean) {
    Store(value != 0);
  } else if (type_ == FieldType::kString || IsBlob()) {
    SetAsString(std::to_string(value));
  } else {
    ThrowConversion("Integer");
  }
}

// A whole-number field rounds the value half away from zero, then SetAsInteger checks the type's
// range. A value beyond the int64 bound (or NaN) raises with 0 and 0 as limits. Text fields get
// the shortest exact form, and booleans and dates raise.
void Field::SetAsFloat(double value) {
  if (IsFloatType(type_) || type_ == FieldType::kDateTime) {
    Store(value);
  } else if (IsWholeNumberType(type_)) {
    if (!(std::fabs(value) < 9.2e18))
      throw DbfError(Format(msg::kFieldRange, FloatText(value).c_str(),
                            name_.c_str(), 0LL, 0LL));
    SetAsInteger(std::llround(value));
  } else if (type_ == FieldType::kString || IsBlob()) {
    SetAsString(FloatText(value));
  } else {
    ThrowConversion("Float");
  }
}

// A whole-number field stores 1 or 0, a kString field stores "True" or "False", and memo, blob,
// float and date fields raise.
void Field::SetAsBoolean(bool value) {
  if (type_ == FieldType::kBoolean) {
    Store(value);
  } else if (IsWholeNumberType(type_)) {
    Store(int64_t{value ? 1 : 0});
  } else if (type_ == FieldType::kString) {
    SetAsString(value ? kTrueText : kFalseText);
  } else {
    ThrowConversion("Boolean");
  }
}

// A day of 0 or less clears a date or date-time field. A date-time field stores midnight of the
// day, and a kString field gets the day's display text.
void Field::SetAsDate(int32_t day) {
  if (type_ == FieldType::kDate) {
    Store(day > 0 ? FieldValue(DateValue{day}) : FieldValue());
  } else if (type_ == FieldType::kDateTime) {
    Store(day > 0 ? FieldValue(DateTimeOfDay(day)) : FieldValue());
  } else if (type_ == FieldType::kString) {
    SetAsString(core::DbfDate::Instance().DateDisplay(day));
  } else {
    ThrowConversion("Date");
  }
}

void Field::Clear() { Store(std::monostate()); }

}  // namespace vpdir::tables
