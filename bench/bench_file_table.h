// What an index needs of its table, over the table file itself (the
// record handler's part in the program): physical order, every record, the
// record buffer as it was read. For the index benchmarks.
#ifndef VPDIR_BENCH_BENCH_FILE_TABLE_H_
#define VPDIR_BENCH_BENCH_FILE_TABLE_H_

#include <cstdint>
#include <string>

#include "dbf/dbf_fields.h"
#include "index/index_table.h"

namespace vpdir::bench {

class FileTable : public index::IndexTable {
 public:
  // table is not owned; exact: the table's exact-match setting.
  FileTable(dbf::DbfFields* table, bool exact) : table_(table), exact_(exact) {}

  expr::TableLink* ExpressionLink() override { return table_->link(); }
  std::string Alias() const override { return table_->alias(); }
  std::string TableFileName() const override { return table_->full_name(); }
  bool HasRecordBuffer() const override { return true; }
  bool RecordChanged() const override { return false; }
  void UseOldImage(bool) override {}
  int32_t CurrentRecord() const override { return table_->recno(); }
  uint32_t RecordCount() override { return table_->record_count(); }
  void BuildTop() override { table_->GetRec(core::kNavTop); }
  void BuildSkip() override { table_->GetRec(core::kNavNext); }
  bool BuildEof() const override { return table_->eof(); }
  // The key-writing step reports the keys written so far for every key.
  core::ProgressSink& BuildProgress() override { return progress_; }
  bool ExactMatch() const override { return exact_; }
  bool ProductionIndex() const override { return true; }
  void SetProductionIndex() override {}

  // The keys the last build reported as written.
  int64_t keys() const { return progress_.keys; }

 private:
  dbf::DbfFields* table_;
  bool exact_;
  struct KeyCount : core::ProgressSink {
    void Step(core::ProgressOperation op, int64_t value) override {
      if (op == core::ProgressOperation::kIndexWrite) keys = value;
    }
    int64_t keys = 0;
  } progress_;
};

}  // namespace vpdir::bench

#endif  // VPDIR_BENCH_BENCH_FILE_TABLE_H_
