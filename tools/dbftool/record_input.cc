/*
 * Turns one text value per field into a record in the table's buffer, and turns stored fields back
 * into the text dump prints, so that the text read back gives the same bytes. SetField checks each
 * value by field type and throws InputError on the first one it refuses. Character and memo text
 * pass through Convert and StrictFromInput, and memo texts are kept aside. Prepare blanks the
 * record and sets every field before Store writes anything.
 */
#include "record_input.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/dbf_date.h"
#include "core/errors.h"
#include "text/codepage.h"

namespace vpdir::dbftool {
namespace {

// Milliseconds per day and the day number date-time values count from
// (the Visual FoxPro T field).
constexpr double kMsPerDay = 86400000.0;
constexpr int32_t kDateTimeEpochDay = 1721425;
// What dump prints for an absent binary memo (the field access's marks).
constexpr std::string_view kNoBinaryMemo = "--binary--";
constexpr std::string_view kNoGeneralMemo = "-general--";
// A logical field holds one of these (? is dBase's "not yet known").
constexpr std::string_view kLogicalLetters = "TtFfYyNnJj?";

// Strips spaces only, not tabs. An empty or all-blank value gives an empty string.
std::string TrimBlanks(std::string_view s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return std::string();
  const size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

// The shortest text that reads back as the same double.
std::string ExactNumber(double v) {
  // Tries 15, 16 and 17 significant digits and keeps the first that strtod reads back equal. For
  // 0.1 the 15-digit "0.1" already matches; 1.0/3 needs 16 digits, 0.3333333333333333.
  char buf[64];
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

// A stored zero is the blank date-time and prints empty. floor keeps ms_of_day non-negative.
// Example: 90061001 ms gives days 1 and ms_of_day 3661001, so the text is day 1's date plus "
// 01:01:01.001".
std::string DateTimeText(double ms_since_epoch) {
  if (ms_since_epoch == 0) return "";
  const double days = std::floor(ms_since_epoch / kMsPerDay);
  const int64_t ms_of_day =
      static_cast<int64_t>(ms_since_epoch - days * kMsPerDay);
  const int32_t day = static_cast<int32_t>(days) + kDateTimeEpochDay;
  const std::string date = core::DbfDate::Instance().DateToText(day);
  const int64_t seconds = ms_of_day / 1000;
  char buf[32];
  std::snprintf(
      buf, sizeof buf, " %02d:%02d:%02d", static_cast<int>(seconds / 3600),
      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  std::string out = date + buf;
  // Milliseconds only where there are some, so the text reads back exactly.
  if (ms_of_day % 1000 != 0) {
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(ms_of_day % 1000));
    out += buf;
  }
  return out;
}

// A decimal number as text: an optional sign, digits with an optional
// fraction, an optional exponent. *fraction_digits is -1 for a text
// without a point (or with an exponent).
bool ParseNumber(std::string_view s, double* value, int* fraction_digits) {
  // The digit count covers both sides of the point, so "5." and ".5" pass but "." does not. "1.50"
  // gives fraction_digits 2, "1.5e3" gives -1. inf and hex never reach strtod.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  *fraction_digits = -1;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int f = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++f;
    digits += static_cast<size_t>(f);
    *fraction_digits = f;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t e = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++e;
    if (e == 0) return false;
    *fraction_digits = -1;
  }
  if (i != s.size()) return false;
  const std::string text(s);
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(*value);
}

// "YYYYMMDD hh:mm:ss[.mmm]" -> milliseconds since the date-time epoch.
bool ParseDateTime(std::string_view s, double* ms) {
  // A 21-character text with a point after the seconds carries three digits of milliseconds. They
  // are read, then cut off to leave the 17-character form.
  int millis = 0;
  if (s.size() == 21 && s[17] == '.') {
    for (size_t i = 18; i < 21; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      millis = millis * 10 + (s[i] - '0');
    }
    s = s.substr(0, 17);
  }
  if (s.size() != 17 || s[8] != ' ' || s[11] != ':' || s[14] != ':')
    return false;
  int32_t day;
  try {
    day = core::DbfDate::Instance().DateFromText(s.substr(0, 8));
  } catch (const std::exception&) {
    return false;
  }
  // A day number at or below zero is refused, and kDayOffset is accepted only for exactly this
  // text; any other text that DateFromText maps to that day is refused.
  if (day <= 0 ||
      (day == core::DbfDate::kDayOffset && s.substr(0, 8) != "18991230"))
    return false;
  const auto two = [&](size_t at, int max, int* v) {
    if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9')
      return false;
    *v = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return *v <= max;
  };
  int h, m, sec;
  // Hours run 0..23, minutes and seconds 0..59. For example, 13:45:30.250 adds
  // ((13*60+45)*60+30)*1000+250 = 49530250 ms.
  if (!two(9, 23, &h) || !two(12, 59, &m) || !two(15, 59, &sec)) return false;
  *ms = (static_cast<double>(day) - kDateTimeEpochDay) * kMsPerDay +
        ((h * 60 + m) * 60 + sec) * 1000.0 + millis;
  return true;
}

}  // namespace

InputError::InputError(const std::string& field, std::string_view value,
                       const std::string& why)
    : std::runtime_error("field " + field + ", value \"" + std::string(value) +
                         "\": " + why) {}

// The fast ConvertInputExactly handles most inputs. Only when it refuses is the value converted
// and converted back, which finds the first byte where the round trip differs.
std::string StrictFromInput(std::string_view input, TextMode mode) {
  std::string fast;
  if (ConvertInputExactly(input, mode, &fast)) return fast;
  // What is wrong, found the long way.
  const std::string bytes = FromInput(input, mode);
  if (mode == TextMode::kRaw) return bytes;
  const std::string back = ToOutput(bytes, mode);
  if (back == input) return bytes;
  // The failing character runs from at to the next byte that is not a UTF-8 continuation byte
  // (10xxxxxx). A multi-byte one, or a single byte that survives Windows-1251 both ways, is
  // reported as missing from the code page; anything else is reported as not UTF-8.
  size_t at = 0;
  while (at < back.size() && at < input.size() && back[at] == input[at]) ++at;
  // The character that does not survive, whole (up to its next lead byte).
  size_t end = at + 1;
  while (end < input.size() && (input[end] & 0xC0) == 0x80) ++end;
  const std::string what(input.substr(at, end - at));
  const bool utf8 =
      text::Cp1251ToUtf8(text::Utf8ToCp1251(what)) == what || what.size() > 1;
  throw std::invalid_argument(utf8 ? "the character \"" + what +
                                         "\" is not in the table's code page"
                                   : "the text is not UTF-8");
}

// Visual FoxPro I, Y, B and T fields are binary and print through ExactNumber or DateTimeText. In
// the second switch B is a non-Visual FoxPro binary memo. Character and other remaining kinds lose
// only trailing blanks.
std::string FieldText(dbf::DbfFields& t, int n) {
  const char type = t.FieldType(n);
  if (t.is_vfp()) {
    switch (type) {
      case 'I':
      case 'Y':
      case 'B':
        return ExactNumber(t.NumberGet(n));
      case 'T':
        return DateTimeText(t.NumberGet(n));
      default:
        break;
    }
  }
  switch (type) {
    case 'M':
      return t.StringGet(n);  // the text exactly as stored
    case 'G':
    case 'B':
      return TrimBlanks(t.StringGet(n));
    case 'N':
    case 'F':
    case 'L':
    case 'D':
      return TrimBlanks(t.FieldGetN(n));
    default: {
      std::string s = t.FieldGetN(n);
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    }
  }
}

// memos_ is cleared so that the previous line's memo texts are not stored with this record. Value
// i goes to field i+1.
void RecordInput::Prepare(const std::vector<std::string_view>& values,
                          bool deleted) {
  memos_.clear();
  deleted_ = deleted;
  t_->BlankRecord();
  for (size_t i = 0; i < values.size(); ++i)
    SetField(static_cast<int>(i) + 1, values[i]);
}

std::string_view RecordInput::Convert(int n, std::string_view value) {
  if (bytes_.size() < value.size()) bytes_.resize(value.size() * 2);
  // A null end means the value cannot be converted exactly. StrictFromInput then runs only for its
  // reason; if it throws none, the generic message is used.
  const char* end = ConvertInputExactlyTo(value, mode_, bytes_.data());
  if (end != nullptr)
    return std::string_view(bytes_.data(),
                            static_cast<size_t>(end - bytes_.data()));
  try {
    StrictFromInput(value, mode_);
  } catch (const std::invalid_argument& e) {
    throw InputError(t_->FieldName(n), value, e.what());
  }
  throw InputError(t_->FieldName(n), value, "cannot be converted");
}

// The checks run in order: empty value, memo, binary memo, Visual FoxPro binary kinds, N/F, L, D,
// then text. Memo text goes to memos_ and everything else into the record buffer.
void RecordInput::SetField(int n, std::string_view value) {
  const auto refuse = [&](const std::string& why) {
    throw InputError(t_->FieldName(n), value, why);
  };
  const char type = t_->FieldType(n);
  const int width = t_->FieldLen(n);
  const bool vfp = t_->is_vfp();
  const bool vfp_binary =
      vfp && std::string_view("BGIMTY").find(type) != std::string_view::npos;
  // An empty value stores a blank field (binary Visual FoxPro fields keep
  // the zero of the blank record).
  if (value.empty()) {
    if (!vfp_binary) t_->FieldPutN(n, "");
    return;
  }
  if (type == 'M') {
    memos_.emplace_back(n, std::string(Convert(n, value)));
    return;
  }
  // Binary memos accept only the marks dump prints for them, so a dumped line reads back. Outside
  // Visual FoxPro the field is blanked; in Visual FoxPro it keeps the blank record's zero.
  if (type == 'G' || (type == 'B' && !vfp)) {
    if (value == kNoBinaryMemo || value == kNoGeneralMemo) {
      if (!vfp) t_->FieldPutN(n, "");
      return;
    }
    refuse("a binary memo cannot be given as text");
  }
  if (vfp_binary) {
    double v;
    int fraction;
    if (type == 'T') {
      if (!ParseDateTime(value, &v))
        refuse("not a date and time YYYYMMDD hh:mm:ss");
    } else if (!ParseNumber(value, &v, &fraction)) {
      refuse("not a number");
    }
    if (type == 'I' && (v != std::trunc(v) || v < INT32_MIN || v > INT32_MAX))
      refuse("not a 32-bit whole number");
    t_->NumberPut(n, v);
    return;
  }
  switch (type) {
    case 'N':
    case 'F': {
      const std::string s = TrimBlanks(value);
      double v;
      int fraction;
      if (!ParseNumber(s, &v, &fraction)) refuse("not a number");
      const int decimals = t_->FieldDecimals(n);
      // The text itself when it has the field's own form (as many decimals
      // as the field), so that a value written by another program comes
      // back byte for byte; otherwise the number as the field formats it.
      const bool own_form =
          decimals == 0 ? fraction == -1 : fraction == decimals;
      // For N(8,2), "12.50" has 2 decimals and 5 characters, so it is stored as given. "12.5" goes
      // through NumberPut, and a DbfError from that call becomes a too-large refusal.
      if (own_form && static_cast<int>(s.size()) <= width) {
        t_->FieldPutN(n, s);
        return;
      }
      try {
        t_->NumberPut(n, v);
      } catch (const core::DbfError&) {
        refuse("too large for the field's " + std::to_string(width) +
               " characters");
      }
      return;
    }
    case 'L':
      if (value.size() != 1 ||
          kLogicalLetters.find(value[0]) == std::string_view::npos)
        refuse("not a logical value (T, F, Y, N or ?)");
      t_->FieldPutN(n, value);
      return;
    // A failure from DateFromText is a refusal, and all-zero digits are stored unchanged. Any
    // other accepted text is stored in DateToText's form, so a dotted date is stored as DateToText
    // formats it.
    case 'D': {
      int32_t day = 0;
      try {
        day = core::DbfDate::Instance().DateFromText(value);
      } catch (const std::exception&) {
        refuse("not a date (YYYYMMDD)");
      }
      const bool digits =
          value.size() == 8 &&
          value.find_first_not_of("0123456789") == std::string::npos;
      if (digits && value == "00000000") {
        t_->FieldPutN(n, value);
        return;
      }
      if (day <= 0 || (day == core::DbfDate::kDayOffset &&
                       value != "18991230" && value != "30.12.1899"))
        refuse("not a date (YYYYMMDD)");
      t_->FieldPutN(n, core::DbfDate::Instance().DateToText(day));
      return;
    }
    default:
      break;
  }
  // Character fields, and kinds stored as text.
  const std::string_view bytes = Convert(n, value);
  if (bytes.size() > static_cast<size_t>(width))
    refuse("longer than the field's " + std::to_string(width) + " characters");
  t_->FieldPutN(n, bytes);
}

// Memos are written first so the record buffer holds their block pointers when AppendRec stores
// it. The deletion mark is then set on the appended record.
int32_t RecordInput::Store() {
  for (const auto& [n, text] : memos_)
    t_->MemoWrite(n, text.data(), text.size());
  const int32_t recno = t_->AppendRec();
  if (deleted_) t_->Delete();
  return recno;
}

}  // namespace vpdir::dbftool
