/*
 * Implements the dataset state machine over a subclass's cursor. Moves call the Internal* hooks,
 * then Fetch a record into the scratch buffer and swap it into the active one, tracking whether
 * the cursor still stands there. Edit and Append copy the active record into saved_ so Cancel can
 * swap it back. Changes of the active record end in NotifyScrolled, which tells detail datasets or
 * defers while controls are disabled.
 */
#include "tables/data_set.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/errors.h"
#include "text/codepage.h"

namespace vpdir::tables {

using core::DbfError;
using core::Format;
namespace msg = core::msg;

namespace {

// Whether two names are spelt alike. Field names are short: a loop over
// their bytes costs less than a call.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

DataSet::DataSet() = default;

// Unlinks in both directions, so neither the master's list nor any detail's master pointer refers
// to this object after it is gone.
DataSet::~DataSet() {
  // Subclasses close before this runs (Close calls their hooks).
  if (master_ != nullptr) {
    auto& d = master_->details_;
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
  }
  for (DataSet* detail : details_) detail->master_ = nullptr;
}

void DataSet::CheckActive() const {
  if (!active()) throw DbfError(msg::kDataSetClosed);
  CheckBusy();
}

void DataSet::CreateFields() {
  fields_.clear();
  find_hint_ = 0;
  // The views point into the field objects just built. The set compares exact spellings, so names
  // differing only in case still count as distinct.
  std::unordered_set<std::string_view> names;
  for (int i = 0; i < field_defs_.count(); ++i) {
    fields_.push_back(std::make_unique<Field>(this, field_defs_[i], i));
    names.insert(fields_.back()->name());
  }
  names_distinct_ = names.size() == fields_.size();
}

void DataSet::Open() {
  if (active()) return;
  field_defs_.Clear();
  try {
    InternalOpen();
    CreateFields();
    // All four buffers share one size, so Fetch and Cancel can swap them freely.
    const size_t size = RecordBufferSize();
    active_.assign(size, 0);
    scratch_.assign(size, 0);
    saved_.assign(size, 0);
    key_buffer_.assign(size, 0);
    state_ = DataSetState::kBrowse;
    record_exists_ = false;
    modified_ = false;
    InternalFirst();
    record_exists_ = Fetch(GetMode::kNext);
    bof_ = true;
    eof_ = !record_exists_;
  } catch (...) {
    state_ = DataSetState::kInactive;
    fields_.clear();
    field_defs_.Clear();
    record_exists_ = false;
    // The state is rolled back before the cursor closes, so a failed open leaves an inactive
    // dataset with no fields.
    try {
      InternalClose();
    } catch (...) {
      // The open's own failure is the one to report.
    }
    throw;
  }
  // This call sits outside the try, so a detail failing here does not undo the open.
  NotifyScrolled();
}

void DataSet::Close() {
  if (!active()) return;
  if (state_ == DataSetState::kEdit || state_ == DataSetState::kInsert) {
    try {
      InternalCancel(state_);
    } catch (...) {
      // Closing releases every lock anyway.
    }
  }
  // The dataset is marked inactive before InternalClose, so an exception from it still leaves the
  // dataset closed.
  state_ = DataSetState::kInactive;
  fields_.clear();
  field_defs_.Clear();
  record_exists_ = false;
  eof_ = bof_ = true;
  modified_ = false;
  InternalClose();
}

bool DataSet::Fetch(GetMode mode) {
  if (GetRecord(scratch_.data(), mode) == GetResult::kOk) {
    // The old active record becomes the next scratch buffer. On failure the active record stays,
    // but the cursor has moved past it.
    std::swap(active_, scratch_);
    cursor_at_active_ = true;
    return true;
  }
  cursor_at_active_ = false;
  return false;
}

void DataSet::UpdateCursorPos() {
  if (!cursor_at_active_ && record_exists_) {
    InternalSetToRecord(active_.data());
    cursor_at_active_ = true;
  }
}

void DataSet::ResyncOrFirst() {
  InternalFirst();
  record_exists_ = Fetch(GetMode::kNext);
  bof_ = true;
  eof_ = !record_exists_;
}

void DataSet::First() {
  CheckBrowseMode();
  ResyncOrFirst();
  NotifyScrolled();
}

void DataSet::Last() {
  CheckBrowseMode();
  InternalLast();
  record_exists_ = Fetch(GetMode::kPrior);
  eof_ = true;
  bof_ = !record_exists_;
  NotifyScrolled();
}

// Each step first returns the cursor to the active record. For example, with two records after the
// active one and n = 3, two fetches succeed and the third sets eof, so 2 is returned with the last
// record active.
int DataSet::MoveBy(int n) {
  CheckBrowseMode();
  int moved = 0;
  if (n > 0) {
    bof_ = false;
    while (moved < n && !eof_) {
      if (!record_exists_) {
        eof_ = true;
        break;
      }
      UpdateCursorPos();
      if (Fetch(GetMode::kNext))
        ++moved;
      else
        eof_ = true;
    }
  } else if (n < 0) {
    eof_ = false;
    while (moved < -n && !bof_) {
      if (!record_exists_) {
        bof_ = true;
        break;
      }
      UpdateCursorPos();
      if (Fetch(GetMode::kPrior))
        ++moved;
      else
        bof_ = true;
    }
    moved = -moved;
  }
  if (moved != 0) NotifyScrolled();
  return moved;
}

void DataSet::Next() {
  CheckBrowseMode();
  if (!eof_) MoveBy(1);
}

void DataSet::Prior() {
  CheckBrowseMode();
  if (!bof_) MoveBy(-1);
}

void DataSet::Resync() {
  CheckActive();
  bool ok = false;
  if (record_exists_) {
    InternalSetToRecord(active_.data());
    // This re-reads the same record. A failure means the record is gone, and the dataset goes to
    // the first record.
    ok = Fetch(GetMode::kCurrent);
  }
  if (ok) {
    eof_ = bof_ = false;
  } else {
    ResyncOrFirst();
  }
  NotifyScrolled();
}

void DataSet::CheckBrowseMode() {
  CheckActive();
  switch (state_) {
    case DataSetState::kEdit:
    case DataSetState::kInsert:
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case DataSetState::kSetKey:
      Post();
      break;
    default:
      break;
  }
}

void DataSet::Edit() {
  CheckActive();
  if (state_ == DataSetState::kEdit || state_ == DataSetState::kInsert) return;
  if (!record_exists_) {
    Append();
    return;
  }
  // This can only leave set-key state here, before the record is locked for editing.
  CheckBrowseMode();
  UpdateCursorPos();
  InternalEdit(active_.data());
  saved_ = active_;
  saved_exists_ = true;
  state_ = DataSetState::kEdit;
  modified_ = false;
}

void DataSet::Append() {
  CheckBrowseMode();
  saved_ = active_;
  saved_exists_ = record_exists_;
  InternalInsert();
  InternalInitRecord(active_.data());
  record_exists_ = true;
  // The new record exists only in the buffer; the cursor is not on it until Post.
  cursor_at_active_ = false;
  state_ = DataSetState::kInsert;
  modified_ = false;
  eof_ = bof_ = false;
}

void DataSet::Insert() { Append(); }

void DataSet::Post() {
  CheckActive();
  switch (state_) {
    case DataSetState::kSetKey:
      state_ = DataSetState::kBrowse;
      return;
    case DataSetState::kEdit:
    case DataSetState::kInsert:
      break;
    default:
      throw DbfError(msg::kNotEditing);
  }
  InternalPost(active_.data(), state_);
  state_ = DataSetState::kBrowse;
  modified_ = false;
  saved_exists_ = false;
  // After the write the record is read back from the cursor, so the active buffer holds what was
  // stored.
  InternalSetToRecord(active_.data());
  TakeCursorRecord();
}

void DataSet::Cancel() {
  CheckActive();
  switch (state_) {
    case DataSetState::kEdit:
    case DataSetState::kInsert:
      InternalCancel(state_);
      // Swaps back the record from before Edit or Append. A cancelled append on an empty dataset
      // leaves no record, with both flags set.
      std::swap(active_, saved_);
      record_exists_ = saved_exists_;
      saved_exists_ = false;
      cursor_at_active_ = false;
      if (!record_exists_) eof_ = bof_ = true;
      break;
    case DataSetState::kSetKey:
      break;
    default:
      return;
  }
  state_ = DataSetState::kBrowse;
  modified_ = false;
  NotifyScrolled();
}

void DataSet::Delete() {
  CheckActive();
  if (state_ == DataSetState::kInsert || state_ == DataSetState::kSetKey) {
    Cancel();
    return;
  }
  if (!record_exists_) throw DbfError(msg::kDataSetEmpty);
  // The pending changes are swapped out, so the buffer passed to InternalDelete is the record as
  // it was before Edit.
  if (state_ == DataSetState::kEdit) {
    // The pending changes are dropped with the record.
    InternalCancel(state_);
    std::swap(active_, saved_);
    saved_exists_ = false;
    state_ = DataSetState::kBrowse;
    modified_ = false;
  }
  UpdateCursorPos();
  InternalDelete(active_.data());
  // Makes the record the hook left the cursor on active, or the first record when there is none.
  TakeCursorRecord();
}

Field* DataSet::FindField(std::string_view name) const {
  const size_t count = fields_.size();
  // The guess is taken only when names are distinct; otherwise it could return a later field of
  // the same spelling. With fields A, B, C and B found last, the hint is 2, so asking for C hits
  // at once and the hint wraps to 0.
  if (names_distinct_ && find_hint_ < count &&
      SameName(fields_[find_hint_]->name(), name)) {
    Field* f = fields_[find_hint_].get();
    find_hint_ = find_hint_ + 1 < count ? find_hint_ + 1 : 0;
    return f;
  }
  // Names are mostly given as the table spells them: try that first.
  for (size_t i = 0; i < count; ++i) {
    if (SameName(fields_[i]->name(), name)) {
      find_hint_ = i + 1 < count ? i + 1 : 0;
      return fields_[i].get();
    }
  }
  for (const auto& f : fields_)
    if (text::CompareTextI(f->name(), name) == 0) return f.get();
  return nullptr;
}

Field& DataSet::FieldByName(std::string_view name) const {
  Field* f = FindField(name);
  if (f == nullptr)
    throw DbfError(Format(msg::kFieldNotFound, std::string(name).c_str()));
  return *f;
}

int32_t DataSet::GetBookmark() const {
  return record_exists_ && state_ != DataSetState::kInsert
             ? BookmarkOf(active_.data())
             : 0;
}

void DataSet::GotoBookmark(int32_t bookmark) {
  CheckBrowseMode();
  InternalGotoBookmark(bookmark);
  TakeCursorRecord();
}

int DataSet::CompareBookmarks(int32_t a, int32_t b) {
  if (a == b) return 0;
  // Any value at or below zero counts as missing. (0, 5) gives -1, (5, 0) gives 1, and (-1, 0)
  // gives -1.
  if (a <= 0) return -1;
  if (b <= 0) return 1;
  return a < b ? -1 : 1;
}

void DataSet::EnableControls() {
  if (disable_count_ == 0) return;
  // Any number of moves while disabled produce a single notification at the last enable.
  if (--disable_count_ == 0 && scroll_pending_) {
    scroll_pending_ = false;
    NotifyScrolled();
  }
}

void DataSet::SetMasterDataSet(DataSet* master) {
  if (master == master_) return;
  // Walks up from the new master; meeting this dataset means the link would close a cycle. Nothing
  // is changed before the throw.
  for (const DataSet* p = master; p != nullptr; p = p->master_)
    if (p == this) throw DbfError(msg::kCircularLinks);
  if (master_ != nullptr) {
    auto& d = master_->details_;
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
  }
  master_ = master;
  if (master_ != nullptr) master_->details_.push_back(this);
}

void DataSet::NotifyScrolled() {
  if (disable_count_ > 0) {
    scroll_pending_ = true;
    return;
  }
  if (details_.empty()) return;
  // A detail may detach itself while being told.
  const std::vector<DataSet*> details = details_;
  for (DataSet* d : details) d->MasterChanged();
}

void DataSet::TakeCursorRecord() {
  if (Fetch(GetMode::kCurrent)) {
    record_exists_ = true;
    eof_ = bof_ = false;
  } else {
    ResyncOrFirst();
  }
  NotifyScrolled();
}

void DataSet::SetKey() {
  CheckBrowseMode();
  // The key buffer starts blank. Fields written in this state go into it, not into the active
  // record.
  InternalInitRecord(key_buffer_.data());
  state_ = DataSetState::kSetKey;
  modified_ = false;
}

bool DataSet::RunFilterRecord() {
  if (!on_filter_record) return true;
  // The state is restored on return and on exception, so a throwing handler does not leave the
  // dataset in the filter state.
  const DataSetState saved = state_;
  state_ = DataSetState::kFilter;
  try {
    const bool accept = on_filter_record(*this);
    state_ = saved;
    return accept;
  } catch (...) {
    state_ = saved;
    throw;
  }
}

const char* DataSet::FieldBuffer() {
  switch (state_) {
    case DataSetState::kFilter:
      return FilterRecordBuffer();
    case DataSetState::kSetKey:
      return key_buffer_.data();
    default:
      return record_exists_ ? active_.data() : nullptr;
  }
}

FieldValue DataSet::GetFieldValue(const Field& field) {
  CheckActive();
  const char* buffer = FieldBuffer();
  if (buffer == nullptr) return std::monostate();
  return GetFieldData(field, buffer);
}

bool DataSet::GetStringText(const Field& field, std::string* text) {
  CheckActive();
  const char* buffer = FieldBuffer();
  if (buffer == nullptr) {
    text->clear();
    // With no record the result is empty text and true, so the caller does not fall back to
    // another path.
    return true;
  }
  return GetFieldText(field, buffer, text);
}

void DataSet::SetFieldValue(Field& field, const FieldValue& value) {
  CheckActive();
  if (state_ != DataSetState::kEdit && state_ != DataSetState::kInsert &&
      state_ != DataSetState::kSetKey)
    throw DbfError(msg::kNotEditing);
  if (state_ == DataSetState::kSetKey && !IsIndexField(field))
    throw DbfError(Format(msg::kFieldNotIndexed, field.name().c_str()));
  if (field.read_only())
    throw DbfError(Format(msg::kFieldReadOnly, field.name().c_str()));
  // Runs before the data is written, so a handler that throws leaves the buffer and modified()
  // unchanged.
  if (field.on_validate) field.on_validate(field, value);
  SetFieldData(
      field, value,
      state_ == DataSetState::kSetKey ? key_buffer_.data() : active_.data());
  modified_ = true;
}

}  // namespace vpdir::tables
