// DbfTable: a lightweight table object without the record-cursor framework,
// for reading a table's field list and simple record work. It owns its
// DbfObject; construction opens the table and goes to the first record.
#ifndef VPDIR_TABLES_DBF_TABLE_H_
#define VPDIR_TABLES_DBF_TABLE_H_

#include <functional>
#include <memory>
#include <string>

#include "tables/dbf_object.h"

namespace vpdir::tables {

class DbfTable {
 public:
  enum class State { kBrowse, kEdit, kAppend };

  // Opens the table (any failure raises DbfError). A non-empty key is
  // refused: encrypted tables are not supported.
  DbfTable(const std::string& name, bool read_write, bool shared,
           const std::string& key = std::string());
  // Closes the table; errors are swallowed (call Close to see them).
  ~DbfTable();
  DbfTable(const DbfTable&) = delete;
  DbfTable& operator=(const DbfTable&) = delete;

  void Close();

  // The table's fields, 1-based.
  int FieldCount() const;
  std::string FieldName(int n) const;
  char FieldType(int n) const;
  int FieldLen(int n) const;
  int FieldDecimals(int n) const;

  // Filter setters: browse state only ("Dataset is not in browse mode");
  // while the filter is active the expression is installed in the handler
  // (options bit 0 case-insensitive, bit 1 no partial comparison) and the
  // table goes to its first record.
  void SetFilterExpression(const std::string& expression);
  void SetFilterOptions(int options);
  void SetFilterActive(bool on);

  State state() const { return state_; }
  // Leaving edit writes the record back and releases its lock; leaving
  // append appends the record; both return to browse. Entering edit locks
  // the current record ("Record is locked by another user"); entering
  // append blanks the record buffer.
  void SetState(State state);

  // The table's handler ("A table is not assigned to this object" once
  // closed).
  DbfObject& object() const;

  // Asked for each record the handler is about to present (every record is
  // accepted while an index is being built).
  std::function<bool()> on_accept;
  // Receives the progress of long operations; not owned, null: nobody.
  core::ProgressSink* on_status = nullptr;

 private:
  // Passes the object's progress on to on_status.
  core::ProgressRelay status_relay_{&on_status};
  void CheckBrowse() const;
  void ApplyFilter();

  std::string name_;
  bool read_write_;
  bool shared_;
  std::unique_ptr<DbfObject> object_;
  State state_ = State::kBrowse;
  std::string filter_;
  int filter_options_ = 0;
  bool filter_active_ = false;
};

}  // namespace vpdir::tables

#endif  // VPDIR_TABLES_DBF_TABLE_H_
