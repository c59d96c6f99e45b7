// DbfBlobStream: a stream over the memo (or binary memo) of one field of
// the current record of a DbfDataSet. The whole memo is held in memory;
// writes go to the table when the stream is flushed (or destroyed) while
// the dataset is in edit or insert state.
#ifndef VPDIR_TABLES_DBF_BLOB_STREAM_H_
#define VPDIR_TABLES_DBF_BLOB_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "tables/dbf_data_set.h"
#include "tables/field.h"

namespace vpdir::tables {

class DbfBlobStream {
 public:
  // Seek origins.
  static constexpr int kFromBeginning = 0;
  static constexpr int kFromCurrent = 1;
  static constexpr int kFromEnd = 2;

  // field: a memo or blob field of an open DbfDataSet (not owned; both
  // outlive the stream). Writing modes need a writable field ("Field '%s'
  // cannot be modified") and a dataset in edit or insert state ("Dataset
  // not in edit or insert mode"). kWrite starts empty; the others load the
  // memo of the current record.
  DbfBlobStream(Field& field, BlobStreamMode mode);
  // Flush, with its errors swallowed (call Flush to see them).
  ~DbfBlobStream();
  DbfBlobStream(const DbfBlobStream&) = delete;
  DbfBlobStream& operator=(const DbfBlobStream&) = delete;

  // Copies at most count bytes from the position on; the bytes copied.
  size_t Read(void* buffer, size_t count);
  // The text becomes what lies before the position followed by the bytes
  // (whatever followed is dropped); the position moves behind them.
  size_t Write(const void* buffer, size_t count);
  // The new position (not checked; a position past the end reads nothing
  // and writes are placed at the end).
  int64_t Seek(int64_t offset, int origin);
  // Stores a modified text as the field's memo when the dataset is in edit
  // or insert state, and marks the field changed.
  void Flush();

  int64_t size() const { return static_cast<int64_t>(text_.size()); }
  int64_t position() const { return position_; }
  bool modified() const { return modified_; }
  const std::string& text() const { return text_; }

 private:
  Field& field_;
  DbfDataSet* dataset_;
  std::string text_;
  int64_t position_ = 0;
  bool modified_ = false;
};

}  // namespace vpdir::tables

#endif  // VPDIR_TABLES_DBF_BLOB_STREAM_H_
