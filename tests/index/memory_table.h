// MemoryTable: a table held in memory for the index tests. It implements
// what an index needs of its table, with its fields registered as
// expression variables, records as fixed-width images (deletion byte
// first) and an old image for replaced records.
#ifndef VPDIR_TESTS_INDEX_MEMORY_TABLE_H_
#define VPDIR_TESTS_INDEX_MEMORY_TABLE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "expr/record_source.h"
#include "expr/table_link.h"
#include "index/index_file.h"
#include "index/index_table.h"

namespace vpdir::index::testing {

struct FieldSpec {
  std::string name;
  char type = 'C';
  int width = 10;
  int decimals = 0;
};

class MemoryTable : public IndexTable, public expr::RecordSource {
 public:
  // file_name: the table's full name (an index file goes beside it).
  MemoryTable(std::string file_name, std::vector<FieldSpec> fields);
  // A table with the fields and records of a DBF file.
  static std::unique_ptr<MemoryTable> FromDbf(const std::string& path);

  // Appends a record of the given field texts (missing ones blank); the
  // table stands on it. Keeps every index in indexes() current.
  int32_t Append(const std::vector<std::string>& values);
  // Replaces field `field` of record recno with text and updates the
  // indexes.
  void Replace(int32_t recno, const std::string& field,
               const std::string& text);
  // Stands on record recno (0: none).
  void Go(int32_t recno);
  // The text of field `field` of the current record.
  std::string Get(const std::string& field) const;

  std::vector<IndexFile*>& indexes() { return indexes_; }
  int progress_calls() const { return progress_calls_; }
  void set_exact(bool on) { exact_ = on; }
  bool production() const { return production_; }
  void set_production(bool on) { production_ = on; }

  // IndexTable.
  expr::TableLink* ExpressionLink() override { return &link_; }
  std::string Alias() const override { return alias_; }
  std::string TableFileName() const override { return file_name_; }
  bool HasRecordBuffer() const override { return true; }
  bool RecordChanged() const override { return changed_; }
  void UseOldImage(bool old) override;
  int32_t CurrentRecord() const override { return recno_; }
  uint32_t RecordCount() override {
    return static_cast<uint32_t>(records_.size());
  }
  void BuildTop() override { Go(records_.empty() ? 0 : 1); }
  void BuildSkip() override {
    Go(recno_ < static_cast<int32_t>(records_.size()) ? recno_ + 1 : 0);
  }
  bool BuildEof() const override { return recno_ == 0; }
  void Progress(int, int, int) override { ++progress_calls_; }
  bool ExactMatch() const override { return exact_; }
  bool ProductionIndex() const override { return production_; }
  void SetProductionIndex() override { production_ = true; }

  // RecordSource.
  int32_t RecNo() const override { return recno_; }
  bool Deleted() const override { return record_[0] != ' '; }
  bool Bof() const override { return false; }
  bool Eof() const override { return recno_ == 0; }
  int FieldNumberOf(std::string_view name) const override;
  char FieldTypeOf(int n) const override;
  int FieldLengthByteOf(int n) const override;
  double FieldNumber(int n) override;
  int32_t FieldDate(int n) override;
  void FieldMemo(int, std::string* out) override { out->clear(); }

 private:
  struct Field {
    FieldSpec spec;
    size_t offset = 0;
  };
  const Field& FieldNamed(const std::string& name) const;
  void Store(std::string* image, const Field& f, const std::string& text);
  void UpdateIndexes(int32_t recno, bool appending);

  std::string file_name_;
  std::string alias_;
  std::vector<Field> fields_;
  size_t record_length_ = 1;
  std::vector<std::string> records_;
  std::string current_;  // image of the current record
  std::string old_;      // image before the last replace
  const char* record_ = nullptr;
  int32_t recno_ = 0;
  bool changed_ = false;
  bool exact_ = false;
  bool production_ = false;
  int progress_calls_ = 0;
  expr::TableLink link_;
  std::vector<IndexFile*> indexes_;
};

// A fresh directory under /tmp, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers for byte surgery.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& b);

}  // namespace vpdir::index::testing

#endif  // VPDIR_TESTS_INDEX_MEMORY_TABLE_H_
