// DbfObject: the record handler as the table objects above it drive it. It
// adds two hooks to DbfHandler: a record-acceptance hook asked for every
// record the handler is about to present (a record it accepts must still
// pass the handler's own visibility test: deleted records, filter
// expression, range), and a status hook that receives the handler's
// progress reports (without one, the handler's own handling runs).
#ifndef VPDIR_TABLES_DBF_OBJECT_H_
#define VPDIR_TABLES_DBF_OBJECT_H_

#include <cstdint>
#include <functional>
#include <string>

#include "cursor/dbf_handler.h"

namespace vpdir::tables {

class DbfObject : public cursor::DbfHandler {
 public:
  using AcceptHook = std::function<bool()>;

  // Opens the table (DbfHandler); throws DbfError on every failure.
  DbfObject(const std::string& name, bool read_write, bool shared);

  // The hooks are called on this object's thread while it is in use; the
  // owner that installs them outlives the object or clears them.
  void set_accept_hook(AcceptHook hook) { accept_hook_ = std::move(hook); }
  // progress: where long work reports (null: nowhere); not owned.
  void set_progress(core::ProgressSink* progress) { progress_ = progress; }

  // Every record is accepted while an index is being built.
  bool FilterAccepts() override;
  core::ProgressSink& Progress() override;

  // Points the record buffer at buf (record_length() + 1 bytes) or, with
  // null, back at the handler's own buffer.
  void PointRecordBuffer(char* buf) { SetRecordBuffer(buf); }

  // The current record's bytes (record_length()) as the handler holds them,
  // without the copy record() makes of a record served in place; valid
  // until the next read, write or move of the record buffer.
  const char* record_bytes() const { return record_data(); }
  // Not 0 while the handler holds its current record as read, in its own
  // buffer or in place in the read-ahead window, and the same number for
  // as long as those bytes stay as read: a copy of the record taken under
  // one number is still the handler's record while the number holds (no
  // two reads get the same number).
  uint64_t record_serial() const { return window_record_serial(); }

 private:
  AcceptHook accept_hook_;
  core::ProgressSink* progress_ = nullptr;
};

}  // namespace vpdir::tables

#endif  // VPDIR_TABLES_DBF_OBJECT_H_
