// Field: one field of an open dataset, readable and writable as text
// (AsString) or as a typed value. A field holds no value itself: every read
// asks the dataset for the field's data in the current record buffer, every
// write hands the data to the dataset, which checks its state first.
//
// Text forms by type: integers in decimal; floats and currency in the
// shortest form that reads back exactly; booleans "True" / "False" (any
// prefix of either, in any letter case, reads back); dates in the short
// date format dd.mm.yyyy (a yyyymmdd text reads too); date-times as the
// date and hh:mm:ss; memos their text; an empty text is null.
#ifndef VPDIR_TABLES_FIELD_H_
#define VPDIR_TABLES_FIELD_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "tables/field_defs.h"

namespace vpdir::tables {

class DataSet;

// A Julian day number (0: no date).
struct DateValue {
  int32_t day = 0;
  bool operator==(const DateValue&) const = default;
};

// Field data as it passes between a field and its dataset: null, text
// (string fields, memos), a whole number, a double (floats, currency,
// date-times in milliseconds since 1 January 0001), a boolean or a date.
using FieldValue =
    std::variant<std::monostate, std::string, int64_t, double, bool, DateValue>;

class Field {
 public:
  // dataset: the owner (it owns the field; the pointer never outlives it).
  // index: the field's 0-based position among the dataset's fields.
  Field(DataSet* dataset, const FieldDef& def, int index);
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  const std::string& name() const { return name_; }
  FieldType type() const { return type_; }
  int size() const { return size_; }
  int field_no() const { return field_no_; }
  int index() const { return index_; }
  DataSet* dataset() const { return dataset_; }
  bool read_only() const { return read_only_; }
  void set_read_only(bool on) { read_only_ = on; }
  // String and memo fields pass their text through the dataset's code-page
  // conversion (DataSet::TranslateText).
  bool transliterate() const {
    return type_ == FieldType::kString || type_ == FieldType::kMemo;
  }
  bool IsBlob() const {
    return type_ == FieldType::kMemo || type_ == FieldType::kBlob;
  }

  bool IsNull() const;
  std::string AsString() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  // The Julian day number; 0 for null.
  int32_t AsDate() const;
  FieldValue Value() const;

  // Setters go through DataSet::SetFieldValue (state, read-only and
  // validation checks). An empty text sets null.
  void SetAsString(std::string_view text);
  void SetAsInteger(int64_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  void SetAsDate(int32_t day);
  void Clear();

  // Runs before every write with the value to be written; it may throw to
  // refuse the value.
  std::function<void(Field&, const FieldValue&)> on_validate;

 private:
  // The data without code-page conversion.
  FieldValue RawValue() const;
  // AsString through Value().
  std::string ValueText() const;
  void Store(FieldValue value);
  [[noreturn]] void ThrowConversion(const char* to) const;

  DataSet* dataset_;
  std::string name_;
  FieldType type_;
  int size_;
  int field_no_;
  int index_;
  bool read_only_ = false;
};

}  // namespace vpdir::tables

#endif  // VPDIR_TABLES_FIELD_H_
