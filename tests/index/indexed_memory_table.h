// IndexedMemoryTable: the tests' in-memory table (support/memory_table.h)
// as the table of index files: it implements what an index needs of its
// table and keeps the index files in indexes() current on every append
// and replace, as the record handler does.
#ifndef VPDIR_TESTS_INDEX_INDEXED_MEMORY_TABLE_H_
#define VPDIR_TESTS_INDEX_INDEXED_MEMORY_TABLE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "index/index_file.h"
#include "index/index_table.h"
#include "support/memory_table.h"
#include "support/table_field.h"

namespace vpdir::index::testing {

using test_support::FieldSpec;

class IndexedMemoryTable : public test_support::MemoryTable, public IndexTable {
 public:
  // file_name: the table's full name (an index file goes beside it); the
  // alias is its base name in upper case.
  IndexedMemoryTable(std::string file_name, std::vector<FieldSpec> fields);
  // A table with the fields and records of a DBF file.
  static std::unique_ptr<IndexedMemoryTable> FromDbf(const std::string& path);

  std::vector<IndexFile*>& indexes() { return indexes_; }
  int progress_calls() const { return progress_.calls; }
  void set_exact(bool on) { exact_ = on; }
  bool production() const { return production_; }
  void set_production(bool on) { production_ = on; }

  // IndexTable.
  expr::TableLink* ExpressionLink() override { return &link(); }
  std::string Alias() const override { return alias(); }
  std::string TableFileName() const override { return file_name_; }
  bool HasRecordBuffer() const override { return true; }
  bool RecordChanged() const override { return changed_; }
  void UseOldImage(bool old) override { ShowOldImage(old); }
  int32_t CurrentRecord() const override { return RecNo(); }
  uint32_t RecordCount() override { return static_cast<uint32_t>(count()); }
  void BuildTop() override { Go(1); }
  void BuildSkip() override { Go(RecNo() + 1); }
  bool BuildEof() const override { return RecNo() == 0; }
  core::ProgressSink& BuildProgress() override { return progress_; }
  bool ExactMatch() const override { return exact_; }
  bool ProductionIndex() const override { return production_; }
  void SetProductionIndex() override { production_ = true; }

 protected:
  void RecordWritten(int32_t recno, bool appended) override;

 private:
  std::string file_name_;
  bool changed_ = false;
  bool exact_ = false;
  bool production_ = false;
  struct CountingProgress : core::ProgressSink {
    void Begin(core::ProgressOperation, int64_t) override { ++calls; }
    void Step(core::ProgressOperation, int64_t) override { ++calls; }
    void End() override { ++calls; }
    int calls = 0;
  } progress_;
  std::vector<IndexFile*> indexes_;
};

// The table the index fuzz targets work over: its fields, and records rows
// of keys that repeat, blank dates and both values of the FOR field.
std::vector<FieldSpec> FuzzTableFields();
void AppendFuzzRows(IndexedMemoryTable* table, int records);

}  // namespace vpdir::index::testing

#endif  // VPDIR_TESTS_INDEX_INDEXED_MEMORY_TABLE_H_
