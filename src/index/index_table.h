// IndexTable: what an index needs of its table. The record handler
// implements it; tests use a small table of their own.
#ifndef VPDIR_INDEX_INDEX_TABLE_H_
#define VPDIR_INDEX_INDEX_TABLE_H_

#include <cstdint>
#include <string>

#include "core/progress.h"
#include "expr/table_link.h"

namespace vpdir::index {

class IndexTable {
 public:
  virtual ~IndexTable() = default;

  // The link key and FOR expressions are compiled against (it must outlive
  // the index files of the table), and the alias removed from their text.
  virtual expr::TableLink* ExpressionLink() = 0;
  virtual std::string Alias() const = 0;
  // The table file's full name: an index file named without a directory
  // goes into its directory, and an MDX file with its base name is the
  // table's production index.
  virtual std::string TableFileName() const = 0;

  // The record image the expressions read. False when the table has no
  // record buffer (nothing can be evaluated).
  virtual bool HasRecordBuffer() const = 0;
  // True when the record in the buffer was changed since it was read.
  virtual bool RecordChanged() const = 0;
  // Points the expressions' record image at the record's image as it was
  // before the write being indexed (true), or back at the new one (false).
  virtual void UseOldImage(bool old) = 0;
  // Number of the record in the buffer; 0 when none.
  virtual int32_t CurrentRecord() const = 0;
  virtual uint32_t RecordCount() = 0;

  // Navigation for builds, in physical order over every record (deleted
  // ones included, no filter): the handler's indexing state.
  virtual void BuildTop() = 0;
  virtual void BuildSkip() = 0;
  virtual bool BuildEof() const = 0;

  // Where a build reports its progress (reading the records, then writing
  // the sorted keys).
  virtual core::ProgressSink& BuildProgress() = 0;

  // The table's exact-match switch (seeks compare whole keys when on).
  virtual bool ExactMatch() const = 0;

  // The table header's production-index flag; SetProductionIndex sets it
  // and writes the table header.
  virtual bool ProductionIndex() const = 0;
  virtual void SetProductionIndex() = 0;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_INDEX_TABLE_H_
