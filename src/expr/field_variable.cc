/*
 * Reads table fields for expressions. ParseFieldNumber turns a numeric field's text into a double.
 * The constructor picks once, from the descriptor type letter, how the field is read, and Evaluate
 * reads the bytes at the layout's offset in the current record image on every call. Dates and
 * numbers in their common forms are decoded in place, and only other forms go to the RecordSource,
 * which also supplies binary numbers and memo contents.
 */
#include "expr/field_variable.h"

#include <charconv>

#include "core/dbf_date.h"

namespace vpdir::expr {

bool ParseFieldNumber(std::string_view text, double* value) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  if (b == e) {
    *value = 0;
    return true;
  }
  bool negative = false;
  // The sign is removed here so the check below sees the first digit: " -1.5 " trims to "-1.5",
  // sets negative, from_chars reads 1.5, and the result is -1.5.
  if (text[b] == '+' || text[b] == '-') {
    negative = text[b] == '-';
    ++b;
  }
  // from_chars would also take "inf" and "nan".
  if (b == e || !((text[b] >= '0' && text[b] <= '9') || text[b] == '.')) {
    return false;
  }
  double v = 0;
  const char* first = text.data() + b;
  const char* last = text.data() + e;
  const auto [end, ec] = std::from_chars(first, last, v);
  // Trailing characters make the whole text unreadable: "12AB" fails rather than reading 12.
  if (end != last) return false;
  // A value out of range still counts as read; any other error fails.
  if (ec != std::errc() && ec != std::errc::result_out_of_range) return false;
  *value = negative ? -v : v;
  return true;
}

FieldVariable::FieldVariable(std::string_view names, const Layout& layout,
                             const char* const* record, RecordSource* source)
    : ExprVariable(names, static_cast<int>(layout.width), layout.decimals),
      layout_(layout),
      record_(record),
      source_(source) {
  switch (layout.type) {
    case 'C':
      read_ = Read::kText;
      break;
    case 'D':
      read_ = Read::kDate;
      break;
    case 'N':
    case 'F':
      read_ = Read::kNumber;
      break;
    case 'I':
    case 'Y':
      read_ = layout.binary ? Read::kSourceNumber : Read::kNumber;
      break;
    case 'L':
      read_ = Read::kLogical;
      break;
    case 'M':
      read_ = Read::kMemo;
      break;
    default:
      read_ = Read::kOther;
      break;
  }
}

std::string FieldVariable::NamesFor(std::string_view field,
                                    std::string_view alias) {
  std::string names(field);
  if (!alias.empty()) {
    names += ';';
    names += alias;
    names += '.';
    names += field;
  }
  return names;
}

ExprType FieldVariable::SureType() const {
  switch (read_) {
    case Read::kText:
      return ExprType::kText;
    case Read::kLogical:
      return ExprType::kBoolean;
    case Read::kOther:
      return ExprType::kMemo;
    default:
      return ExprType::kUnknown;
  }
}

void FieldVariable::Evaluate(ExprValue* out, std::string* scratch) {
  // *record_ is read on every call, so moving the table to another record needs no rebinding.
  const std::string_view bytes(*record_ + layout_.offset, layout_.width);
  switch (read_) {
    case Read::kText:
      out->SetText(bytes);
      return;
    case Read::kDate: {
      // The common forms are read here; the rest (short-date text, damaged
      // values) go to the table, which raises its error.
      bool blank = true;
      // Only exactly eight digits are decoded here, split 4 + 2 + 2 into year, month and day.
      bool digits = bytes.size() == 8;
      for (char c : bytes) {
        blank = blank && c == ' ';
        digits = digits && c >= '0' && c <= '9';
      }
      double day;
      if (blank) {
        day = 0;
      } else if (digits) {
        auto num = [&bytes](size_t from, size_t n) {
          int v = 0;
          for (size_t i = from; i < from + n; ++i)
            v = v * 10 + (bytes[i] - '0');
          return v;
        };
        const int y = num(0, 4), m = num(4, 2), d = num(6, 2);
        // All-zero digits count as blank (day 0), like an all-blank field.
        if (y == 0 && m == 0 && d == 0) {
          day = 0;
        } else if (core::DbfDate::IsValidDate(y, m, d)) {
          day = core::DbfDate::DayNumber(y, m, d);
        } else {
          // Eight digits that form no valid date, such as month 13, give kDayOffset instead of
          // raising.
          day = core::DbfDate::kDayOffset;
        }
      } else {
        day = source_->FieldDate(layout_.number);
      }
      out->SetNumber(day, ExprType::kDate);
      return;
    }
    case Read::kNumber: {
      double v;
      // Text that does not parse, such as "1,5", is read by the source instead.
      if (!ParseFieldNumber(bytes, &v))
        v = source_->FieldNumber(layout_.number);
      out->SetNumber(v);
      return;
    }
    case Read::kSourceNumber:
      out->SetNumber(source_->FieldNumber(layout_.number));
      return;
    case Read::kLogical: {
      // A zero-width field reads as blank, so it is false; only T, Y and J in either case are
      // true.
      const char c = bytes.empty() ? ' ' : bytes[0];
      out->SetBoolean(c == 'T' || c == 't' || c == 'Y' || c == 'y' ||
                      c == 'J' || c == 'j');
      return;
    }
    case Read::kMemo:
      // The memo is built in the caller's scratch, so out's text stays valid only until scratch is
      // reused.
      source_->FieldMemo(layout_.number, scratch);
      out->SetText(*scratch);
      return;
    case Read::kOther:
      out->SetText(bytes, ExprType::kMemo);
      return;
  }
}

}  // namespace vpdir::expr
