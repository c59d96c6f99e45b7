/*
 * Holds a table entirely in memory as fixed-width record images, each `record_length_ + 1` bytes
 * with the deletion byte first. The constructor lays out the fields and registers each as an
 * expression variable that reads through `record_`. `record_` is a pointer that `Go`, `Replace`
 * and `UseOldImage` aim at `current_` or `old_`. `Append` and `Replace` write images into
 * `records_` and then pass the record number to every `IndexFile` in `indexes_` under that file's
 * lock. The `IndexTable` and `RecordSource` overrides let an index walk the records and evaluate
 * keys against either image. `TempDir` and the whole-file helpers serve tests that work on files
 * on disk.
 */
#include "memory_table.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/dbf_date.h"
#include "dbf/dbf_file.h"
#include "expr/field_variable.h"
#include "platform/codepage.h"

namespace vpdir::index::testing {

// Fields are placed in the given order after the deletion byte, because `record_length_` starts at
// 1. For example, widths 12 and 10 give offsets 1 and 13, a record length of 23 and images of 24
// bytes.
MemoryTable::MemoryTable(std::string file_name, std::vector<FieldSpec> fields)
    : file_name_(std::move(file_name)) {
  std::string base = std::filesystem::path(file_name_).stem().string();
  alias_ = platform::UpperAnsi(base);
  link_.RegisterTableFunctions(this);
  for (FieldSpec& spec : fields) {
    Field f{spec, record_length_};
    record_length_ += static_cast<size_t>(spec.width);
    expr::FieldVariable::Layout layout;
    layout.type = spec.type;
    layout.number = static_cast<int>(fields_.size()) + 1;
    layout.offset = f.offset;
    layout.width = static_cast<size_t>(spec.width);
    layout.decimals = spec.decimals;
    // The variable keeps `&record_` rather than the bytes, so each evaluation reads whichever
    // image `record_` points at at that moment. Field numbers are 1-based positions.
    link_.variables().Register(std::make_shared<expr::FieldVariable>(
        expr::FieldVariable::NamesFor(spec.name, alias_), layout, &record_,
        this));
    fields_.push_back(std::move(f));
  }
  // Before any `Go` the image is blank and not deleted, and `old_` matches it, so
  // `UseOldImage(true)` sees the same blank record.
  current_.assign(record_length_ + 1, ' ');
  old_ = current_;
  record_ = current_.data();
}

std::unique_ptr<MemoryTable> MemoryTable::FromDbf(const std::string& path) {
  dbf::DbfFile dbf(path, false, true);
  std::vector<FieldSpec> specs;
  for (const dbf::FieldDescriptor& d : dbf.fields()) {
    // Character fields get decimals 0 whatever the descriptor's decimal byte holds.
    specs.push_back({d.name, d.type, static_cast<int>(d.width),
                     d.type == 'C' ? 0 : d.decimals_byte});
  }
  auto table = std::make_unique<MemoryTable>(path, specs);
  for (uint32_t r = 1; r <= dbf.record_count(); ++r) {
    dbf.GetRec(static_cast<int32_t>(r));
    // Each image is the DBF record bytes plus one trailing blank, like the images `Append` builds.
    table->records_.emplace_back(dbf.record(), dbf.record_length());
    table->records_.back().push_back(' ');
  }
  table->production_ = (dbf.header().flags & dbf::kFlagProduction) != 0;
  // Leaves the table on no record with a blank image.
  table->Go(0);
  return table;
}

const MemoryTable::Field& MemoryTable::FieldNamed(
    const std::string& name) const {
  for (const Field& f : fields_) {
    // Matching is case-insensitive and the first match wins. An unknown name throws, and `Get` and
    // `Replace` pass that on.
    if (platform::CompareTextI(f.spec.name, name) == 0) return f;
  }
  throw std::invalid_argument("no field " + name);
}

void MemoryTable::Store(std::string* image, const Field& f,
                        const std::string& text) {
  const size_t w = static_cast<size_t>(f.spec.width);
  // Text longer than the width is cut. N and F cells are right-aligned and the rest left-aligned,
  // e.g. "3" in a width-10 N field becomes nine blanks then "3".
  std::string cell = text.substr(0, w);
  if (f.spec.type == 'N' || f.spec.type == 'F') {
    cell.insert(0, w - cell.size(), ' ');
  } else {
    cell.append(w - cell.size(), ' ');
  }
  image->replace(f.offset, w, cell);
}

int32_t MemoryTable::Append(const std::vector<std::string>& values) {
  std::string image(record_length_ + 1, ' ');
  for (size_t i = 0; i < fields_.size(); ++i) {
    // Missing values become blank fields; values past the field count are ignored.
    Store(&image, fields_[i], i < values.size() ? values[i] : std::string());
  }
  records_.push_back(image);
  const auto recno = static_cast<int32_t>(records_.size());
  // The table stands on the new record before the indexes update, so key expressions read it
  // through `record_`. `changed_` is true while they run.
  Go(recno);
  changed_ = true;
  UpdateIndexes(recno, true);
  return recno;
}

void MemoryTable::Replace(int32_t recno, const std::string& field,
                          const std::string& text) {
  // `recno` must name an existing record.
  Go(recno);
  // Keeps the pre-change image so an index can compute the old key via `UseOldImage(true)`.
  old_ = current_;
  Store(&current_, FieldNamed(field), text);
  records_[static_cast<size_t>(recno - 1)] = current_;
  record_ = current_.data();
  changed_ = true;
  UpdateIndexes(recno, false);
}

// Indexes update in list order. If one throws, its lock is released and the exception rethrown,
// leaving `changed_` true and later indexes untouched.
void MemoryTable::UpdateIndexes(int32_t recno, bool appending) {
  // As the record handler does: each write under the index-file lock.
  for (IndexFile* f : indexes_) {
    f->LockIndex();
    try {
      f->UpdateForRecord(recno, appending);
    } catch (...) {
      f->UnlockIndex();
      throw;
    }
    f->UnlockIndex();
  }
  changed_ = false;
}

void MemoryTable::Go(int32_t recno) {
  recno_ = recno;
  // Any out-of-range number, negative included, becomes 0 with a blank image, which `Eof` and
  // `BuildEof` report as the end.
  if (recno > 0 && static_cast<size_t>(recno) <= records_.size()) {
    current_ = records_[static_cast<size_t>(recno - 1)];
  } else {
    recno_ = 0;
    current_.assign(record_length_ + 1, ' ');
  }
  record_ = current_.data();
}

std::string MemoryTable::Get(const std::string& field) const {
  const Field& f = FieldNamed(field);
  // Returns the raw cell, padding included.
  return std::string(record_ + f.offset, static_cast<size_t>(f.spec.width));
}

void MemoryTable::UseOldImage(bool old) {
  // `old_` changes only in `Replace`, so after an `Append` it still holds an earlier image.
  record_ = old ? old_.data() : current_.data();
}

int MemoryTable::FieldNumberOf(std::string_view name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (platform::CompareTextI(fields_[i].spec.name, name) == 0)
      return static_cast<int>(i) + 1;
  }
  return 0;
}

char MemoryTable::FieldTypeOf(int n) const {
  return n >= 1 && n <= static_cast<int>(fields_.size())
             ? fields_[static_cast<size_t>(n - 1)].spec.type
             : 0;
}

int MemoryTable::FieldLengthByteOf(int n) const {
  // Only the width's low byte is reported, e.g. 300 gives 44.
  return n >= 1 && n <= static_cast<int>(fields_.size())
             ? fields_[static_cast<size_t>(n - 1)].spec.width & 0xFF
             : 0;
}

double MemoryTable::FieldNumber(int n) {
  // No range check: `n` must be 1 to the field count, as `FieldNumberOf` returns. Reading goes
  // through `record_`, so it follows `UseOldImage`.
  const Field& f = fields_[static_cast<size_t>(n - 1)];
  double v = 0;
  expr::ParseFieldNumber(
      std::string_view(record_ + f.offset, static_cast<size_t>(f.spec.width)),
      &v);
  return v;
}

int32_t MemoryTable::FieldDate(int n) {
  const Field& f = fields_[static_cast<size_t>(n - 1)];
  return core::DbfDate::Instance().DateFromText(
      std::string_view(record_ + f.offset, static_cast<size_t>(f.spec.width)));
}

TempDir::TempDir() {
  // `mkdtemp` rewrites the `XXXXXX` in place, so the template must be a writable array.
  char tmpl[] = "/tmp/mdx_test_XXXXXX";
  const char* p = mkdtemp(tmpl);
  if (p == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = p;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The `error_code` overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()),
            static_cast<std::streamsize>(b.size()));
}

}  // namespace vpdir::index::testing
