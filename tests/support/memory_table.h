// MemoryTable: a table held in memory for the expression and index tests,
// the expression benchmark and its fuzz target. Records are fixed-width
// images (deletion byte first) in one buffer; the fields are registered as
// variables in the table's TableLink the way a table on disk registers
// them. What a field variable cannot read from the record comes here, as
// from a table on disk: short-date text is read as a date, a damaged number
// or date raises the table's error, and M fields hold their memo texts.
#ifndef VPDIR_TESTS_SUPPORT_MEMORY_TABLE_H_
#define VPDIR_TESTS_SUPPORT_MEMORY_TABLE_H_

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dbf_date.h"
#include "core/errors.h"
#include "expr/field_variable.h"
#include "expr/record_source.h"
#include "expr/table_link.h"
#include "support/table_field.h"
#include "text/codepage.h"

namespace vpdir::test_support {

class MemoryTable : public expr::RecordSource {
 public:
  // alias: the name the field variables are registered under besides
  // their own (ALIAS->FIELD).
  MemoryTable(std::vector<FieldSpec> fields, std::string alias)
      : fields_(std::move(fields)), alias_(std::move(alias)) {
    link_.RegisterTableFunctions(this);
    size_t offset = 1;
    for (size_t i = 0; i < fields_.size(); ++i) {
      expr::FieldVariable::Layout layout;
      layout.type = fields_[i].type;
      layout.number = static_cast<int>(i + 1);
      layout.offset = offset;
      layout.width = static_cast<size_t>(fields_[i].width);
      layout.decimals = fields_[i].decimals;
      offsets_.push_back(offset);
      offset += layout.width;
      link_.variables().Register(std::make_shared<expr::FieldVariable>(
          expr::FieldVariable::NamesFor(fields_[i].name, alias_), layout,
          &record_, this));
    }
    record_length_ = offset;
    blank_.assign(record_length_, ' ');
    old_ = blank_;
    record_ = blank_.data();
  }
  ~MemoryTable() override = default;
  // The field variables point at this object and at record_.
  MemoryTable(const MemoryTable&) = delete;
  MemoryTable& operator=(const MemoryTable&) = delete;

  // Appends a record from one text per field (missing ones blank), each as
  // Replace stores it, and stands on it. Returns its number.
  int32_t Append(const std::vector<std::string>& values, bool deleted = false) {
    std::string image = blank_;
    if (deleted) image[0] = '*';
    const auto recno = static_cast<int32_t>(count_ + 1);
    for (size_t i = 0; i < fields_.size() && i < values.size(); ++i)
      Store(&image, recno, i, values[i]);
    AppendImage(image);
    RecordWritten(recno, true);
    return recno;
  }

  // Appends a record image as it is (cut or padded to record_length()) and
  // stands on it.
  void AppendImage(std::string_view image) {
    image = image.substr(0, record_length_);
    data_.append(image);
    data_.append(record_length_ - image.size(), ' ');
    ++count_;
    Go(static_cast<int32_t>(count_));
  }

  // Stores text in field `field` of record recno and stands on the record;
  // until the next Replace, ShowOldImage(true) shows the record as it was.
  // C, D, L and M texts are left-aligned, the others right-aligned, each cut
  // to the field's width; an M text becomes the field's memo.
  void Replace(int32_t recno, const std::string& field,
               const std::string& text) {
    Go(recno);
    if (recno_ == 0) throw std::out_of_range("no record " + field);
    old_.assign(record_, record_length_);
    std::string image = old_;
    Store(&image, recno, FieldIndex(field), text);
    data_.replace(static_cast<size_t>(recno - 1) * record_length_,
                  record_length_, image);
    RecordWritten(recno, false);
  }

  // Room for n records (a large table is appended without regrowing).
  void Reserve(size_t n) { data_.reserve(n * record_length_); }

  // Stands on record n (1-based); any other number stands on no record
  // (RecNo 0, a blank record).
  void Go(int32_t n) {
    if (n >= 1 && static_cast<size_t>(n) <= count_) {
      recno_ = n;
      record_ = data_.data() + static_cast<size_t>(n - 1) * record_length_;
    } else {
      recno_ = 0;
      record_ = blank_.data();
    }
  }

  // Shows the record as it was before the last Replace (true), or the
  // current record again (false).
  void ShowOldImage(bool old) {
    if (old) {
      record_ = old_.data();
    } else {
      Go(recno_);
    }
  }

  // The text of field `field` of the record shown.
  std::string Get(const std::string& field) const {
    const size_t i = FieldIndex(field);
    return std::string(record_ + offsets_[i],
                       static_cast<size_t>(fields_[i].width));
  }

  expr::TableLink& link() { return link_; }
  const std::string& alias() const { return alias_; }
  size_t count() const { return count_; }
  size_t record_length() const { return record_length_; }
  const char* record() const { return record_; }
  size_t offset(int field_no) const { return offsets_[field_no - 1]; }

  // RecordSource.
  int32_t RecNo() const override { return recno_; }
  bool Deleted() const override { return record_[0] != ' '; }
  bool Bof() const override { return false; }
  bool Eof() const override { return recno_ == 0; }
  int FieldNumberOf(std::string_view name) const override {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (text::CompareTextI(fields_[i].name, name) == 0)
        return static_cast<int>(i + 1);
    }
    return 0;
  }
  char FieldTypeOf(int n) const override {
    return InRange(n) ? fields_[n - 1].type : 0;
  }
  int FieldLengthByteOf(int n) const override {
    return InRange(n) ? fields_[n - 1].width & 0xFF : 0;
  }
  double FieldNumber(int n) override {
    double v = 0;
    // Visual FoxPro's binary integer and currency fields.
    const std::string_view raw = FieldText(n);
    if (fields_[n - 1].type == 'I' && raw.size() == 4) {
      int32_t i;
      std::memcpy(&i, raw.data(), 4);
      return i;
    }
    if (fields_[n - 1].type == 'Y' && raw.size() == 8) {
      int64_t i;
      std::memcpy(&i, raw.data(), 8);
      return static_cast<double>(i) / 10000;
    }
    if (!expr::ParseFieldNumber(raw, &v)) {
      throw core::DbfError("Invalid numeric value in field " +
                           fields_[n - 1].name);
    }
    return v;
  }
  int32_t FieldDate(int n) override {
    try {
      return core::DbfDate::Instance().DateFromText(FieldText(n));
    } catch (const core::DateConversionError&) {
      throw core::DbfError("Invalid date in field " + fields_[n - 1].name);
    }
  }
  void FieldMemo(int n, std::string* out) override {
    auto it = memos_.find({recno_, n});
    if (it == memos_.end()) {
      out->clear();
    } else {
      *out = it->second;
    }
  }

 protected:
  // Called after record recno was appended or replaced.
  virtual void RecordWritten(int32_t /*recno*/, bool /*appended*/) {}

 private:
  bool InRange(int n) const {
    return n >= 1 && n <= static_cast<int>(fields_.size());
  }
  size_t FieldIndex(const std::string& name) const {
    const int n = FieldNumberOf(name);
    if (n == 0) throw std::invalid_argument("no field " + name);
    return static_cast<size_t>(n - 1);
  }
  std::string_view FieldText(int n) const {
    return std::string_view(record_ + offsets_[n - 1],
                            static_cast<size_t>(fields_[n - 1].width));
  }
  void Store(std::string* image, int32_t recno, size_t i, std::string v) {
    const FieldSpec& f = fields_[i];
    const size_t w = static_cast<size_t>(f.width);
    if (f.type == 'M') {
      memos_.erase({recno, static_cast<int>(i + 1)});
      if (!v.empty()) {
        memos_[{recno, static_cast<int>(i + 1)}] = v;
        v = std::to_string(recno);
      }
    }
    if (v.size() > w) v.resize(w);
    const bool left =
        std::string_view("CDLM").find(f.type) != std::string_view::npos;
    image->replace(offsets_[i], w, w, ' ');
    image->replace(offsets_[i] + (left ? 0 : w - v.size()), v.size(), v);
  }

  std::vector<FieldSpec> fields_;
  std::string alias_;
  std::vector<size_t> offsets_;  // of each field in the record
  size_t record_length_ = 1;     // deletion byte included
  size_t count_ = 0;
  std::string data_;   // the records' images, one after the other
  std::string blank_;  // the image of no record
  std::string old_;    // the image before the last Replace
  // Invariant: points at the shown image (in data_, blank_ or old_).
  const char* record_ = nullptr;
  int32_t recno_ = 0;
  std::map<std::pair<int32_t, int>, std::string> memos_;
  expr::TableLink link_;
};

}  // namespace vpdir::test_support

#endif  // VPDIR_TESTS_SUPPORT_MEMORY_TABLE_H_
