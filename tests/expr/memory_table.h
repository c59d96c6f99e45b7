// MemoryTable: a table held in memory for the expression tests, the
// benchmark and the fuzz target: fixed-width records in one buffer, field
// variables registered in its TableLink the way a table on disk does.
#ifndef VPDIR_TESTS_EXPR_MEMORY_TABLE_H_
#define VPDIR_TESTS_EXPR_MEMORY_TABLE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "expr/field_variable.h"
#include "expr/record_source.h"
#include "expr/table_link.h"
#include "platform/codepage.h"

namespace vpdir::expr::testing {

// Serves as both the RecordSource behind the link's table functions and the memory that its
// FieldVariables read.
class MemoryTable : public RecordSource {
 public:
  struct Field {
    std::string name;
    char type;
    int width;
    int decimals;
  };

  // Byte 0 of each record is the deletion mark, so field offsets start at 1. For the test
  // fixture's widths, 20+12+5+10+8+1+10+8 plus 1 gives a record length of 75.
  MemoryTable(std::vector<Field> fields, std::string_view alias)
      : fields_(std::move(fields)) {
    link_.RegisterTableFunctions(this);
    size_t offset = 1;
    for (size_t i = 0; i < fields_.size(); ++i) {
      FieldVariable::Layout layout;
      layout.type = fields_[i].type;
      layout.number = static_cast<int>(i + 1);
      layout.offset = offset;
      layout.width = static_cast<size_t>(fields_[i].width);
      layout.decimals = fields_[i].decimals;
      offsets_.push_back(offset);
      offset += layout.width;
      // Each variable gets the address of record_, not a record. Go re-points record_, and every
      // field then reads the new record without re-registering.
      link_.variables().Register(std::make_shared<FieldVariable>(
          FieldVariable::NamesFor(fields_[i].name, alias), layout, &record_,
          this));
    }
    record_length_ = offset;
    blank_.assign(record_length_, ' ');
    // Before any Go, and whenever Go gets an out-of-range number, fields read this all-space
    // record.
    record_ = blank_.data();
  }

  // Appends a record from one text per field (C, D, L, M left-aligned, the
  // rest right-aligned; M texts become the field's memo). Returns its
  // number.
  int32_t Append(const std::vector<std::string>& values, bool deleted = false) {
    std::string rec(record_length_, ' ');
    if (deleted) rec[0] = '*';
    const int32_t recno = static_cast<int32_t>(count_ + 1);
    for (size_t i = 0; i < fields_.size() && i < values.size(); ++i) {
      std::string v = values[i];
      const size_t w = static_cast<size_t>(fields_[i].width);
      // A non-empty memo text is stored under (record, field number), and the field holds the
      // record number instead. An empty one leaves the field blank.
      if (fields_[i].type == 'M') {
        if (!v.empty()) {
          memos_[{recno, static_cast<int>(i + 1)}] = v;
          v = std::to_string(recno);
        }
      }
      // Too long a value is cut to the width before alignment.
      if (v.size() > w) v.resize(w);
      const bool left = std::string_view("CDLM").find(fields_[i].type) !=
                        std::string_view::npos;
      // A right-aligned value starts at offset + width − length: "42" in AGE's 5 columns starts 3
      // bytes in.
      rec.replace(offsets_[i] + (left ? 0 : w - v.size()), v.size(), v);
    }
    // Appending can move data_, leaving record_ stale until the next Go.
    data_ += rec;
    ++count_;
    return recno;
  }

  // Room for n records (a large table is appended without regrowing).
  void Reserve(size_t n) { data_.reserve(n * record_length_); }

  // Makes record n (1-based) current; 0 for none (a blank record).
  void Go(int32_t n) {
    // The number is kept even when out of range, so RecNo() reports it while the fields read
    // blanks.
    recno_ = n;
    record_ = n >= 1 && static_cast<size_t>(n) <= count_
                  ? data_.data() + (n - 1) * record_length_
                  : blank_.data();
  }

  TableLink& link() { return link_; }
  size_t count() const { return count_; }
  size_t record_length() const { return record_length_; }
  const char* record() const { return record_; }
  size_t offset(int field_no) const { return offsets_[field_no - 1]; }

  bool bof = false;
  bool eof = false;

  int32_t RecNo() const override { return recno_; }
  // The blank record starts with a space, so it never counts as deleted.
  bool Deleted() const override { return record_[0] == '*'; }
  bool Bof() const override { return bof; }
  bool Eof() const override { return eof; }
  int FieldNumberOf(std::string_view name) const override {
    for (size_t i = 0; i < fields_.size(); ++i) {
      // Only the field name is upper-cased, so a lower-case name passed in never matches.
      if (platform::UpperAnsi(fields_[i].name) == name) {
        return static_cast<int>(i + 1);
      }
    }
    return 0;
  }
  char FieldTypeOf(int n) const override {
    return n >= 1 && n <= static_cast<int>(fields_.size()) ? fields_[n - 1].type
                                                           : 0;
  }
  // Only the low byte of the width is reported: a width of 300 gives 44.
  int FieldLengthByteOf(int n) const override {
    return n >= 1 && n <= static_cast<int>(fields_.size())
               ? fields_[n - 1].width & 0xFF
               : 0;
  }
  // Throws for any field number, with a message naming that field, so n must be in range.
  double FieldNumber(int n) override {
    throw core::DbfError("Invalid numeric value in field " +
                         fields_[n - 1].name);
  }
  int32_t FieldDate(int n) override {
    throw core::DbfError("Invalid date in field " + fields_[n - 1].name);
  }
  void FieldMemo(int n, std::string* out) override {
    // Keyed by the current record number, so a record without a stored memo yields empty text.
    auto it = memos_.find({recno_, n});
    if (it == memos_.end()) {
      out->clear();
    } else {
      *out = it->second;
    }
  }

 private:
  std::vector<Field> fields_;
  std::vector<size_t> offsets_;
  size_t record_length_ = 1;
  size_t count_ = 0;
  std::string data_;
  std::string blank_;
  const char* record_ = nullptr;
  int32_t recno_ = 0;
  // Memo texts keyed by (record number, 1-based field number).
  std::map<std::pair<int32_t, int>, std::string> memos_;
  TableLink link_;
};

}  // namespace vpdir::expr::testing

#endif  // VPDIR_TESTS_EXPR_MEMORY_TABLE_H_
