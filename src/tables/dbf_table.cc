/*
 * Wraps an owned DbfObject with a browse, edit and append state and a filter. The constructor
 * wires the object's acceptance hook to on_accept and its progress to the relay, then moves to the
 * top record. Every operation goes through object(), which throws once Close has released the
 * object.
 */
#include "tables/dbf_table.h"

#include "core/errors.h"
#include "tables/dbf_data_set.h"

namespace vpdir::tables {

using core::DbfError;
using core::Format;
namespace msg = core::msg;

DbfTable::DbfTable(const std::string& name, bool read_write, bool shared,
                   const std::string& key)
    : name_(name), read_write_(read_write), shared_(shared) {
  // The key is refused before the object is created, so the file is never opened.
  if (!key.empty()) throw DbfError(Format(msg::kEncryptionKey, name.c_str()));
  object_ = std::make_unique<DbfObject>(name, read_write, shared);
  // The lambda reads on_accept on each call, so assigning it later still takes effect; an empty
  // on_accept accepts every record.
  object_->set_accept_hook([this] { return !on_accept || on_accept(); });
  object_->set_progress(&status_relay_);
  state_ = State::kBrowse;
  object_->GetRec(core::kNavTop);
}

DbfTable::~DbfTable() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; Close() does.
  }
}

void DbfTable::Close() {
  if (!object_) return;
  // The object is moved out first, so object() fails from here on even if the handler's Close
  // throws, and a second Close returns at once.
  std::unique_ptr<DbfObject> o = std::move(object_);
  o->Close();
}

DbfObject& DbfTable::object() const {
  if (!object_) throw DbfError(msg::kTableNotAssigned);
  return *object_;
}

int DbfTable::FieldCount() const { return object().field_count(); }
std::string DbfTable::FieldName(int n) const { return object().FieldName(n); }
char DbfTable::FieldType(int n) const { return object().FieldType(n); }
int DbfTable::FieldLen(int n) const { return object().FieldLen(n); }
int DbfTable::FieldDecimals(int n) const { return object().FieldDecimals(n); }

void DbfTable::CheckBrowse() const {
  // Called only for its check: it throws when the table is closed.
  object();
  if (state_ != State::kBrowse) throw DbfError(msg::kNotBrowsing);
}

void DbfTable::ApplyFilter() {
  DbfObject& o = object();
  o.SetFilterActive(filter_active_);
  if (!filter_active_) return;
  o.SetFilter(filter_, (filter_options_ & kFilterCaseInsensitive) != 0,
              /*rebuild=*/false,
              (filter_options_ & kFilterNoPartialCompare) == 0);
  o.GetRec(core::kNavTop);
}

void DbfTable::SetFilterExpression(const std::string& expression) {
  CheckBrowse();
  filter_ = expression;
  if (filter_active_) ApplyFilter();
}

void DbfTable::SetFilterOptions(int options) {
  CheckBrowse();
  filter_options_ = options;
  if (filter_active_) ApplyFilter();
}

void DbfTable::SetFilterActive(bool on) {
  CheckBrowse();
  filter_active_ = on;
  ApplyFilter();
  // Switching the filter off returns from ApplyFilter before its repositioning, so the move to the
  // top happens here.
  if (!on) object().GetRec(core::kNavTop);
}

void DbfTable::SetState(State state) {
  DbfObject& o = object();
  if (state == state_) return;
  // The old state is finished first: a pending edit is written back and unlocked, and a pending
  // append is appended.
  if (state_ == State::kEdit) {
    o.PutRec(o.recno());
    o.Unlock();
  } else if (state_ == State::kAppend) {
    o.AppendRec();
  }
  // Browse is recorded before the lock is tried, so a refused lock leaves the table browsing, not
  // in its old state.
  state_ = State::kBrowse;
  if (state == State::kEdit) {
    if (!o.RecLock()) throw DbfError(msg::kRecordLocked);
    state_ = State::kEdit;
  } else if (state == State::kAppend) {
    o.BlankRecord();
    state_ = State::kAppend;
  }
}

}  // namespace vpdir::tables
