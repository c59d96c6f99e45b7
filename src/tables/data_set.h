// DataSet: the record-cursor framework a table dataset plugs into. It keeps
// one buffered current record (the active buffer), the state machine
// (inactive, browse, edit, insert, set-key, filter), navigation with
// beginning and end flags, record editing with post and cancel, the field
// objects built from the field definitions, bookmarks, detail datasets that
// follow this one's scrolling, and the events OnFilterRecord and OnStatus.
// A subclass supplies the cursor through the protected Internal* hooks and
// the field data through GetFieldData / SetFieldData.
//
// Navigation contract: First() leaves bof() set, Last() leaves eof() set;
// Next() past the last record sets eof() and keeps the last record active
// (Prior() likewise with bof()); an empty dataset has both flags set and no
// active record. The cursor below may stand elsewhere than the active
// record (after a failed fetch); every move first puts it back on the
// active record (InternalSetToRecord).
#ifndef VPDIR_TABLES_DATA_SET_H_
#define VPDIR_TABLES_DATA_SET_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"
#include "tables/field.h"
#include "tables/field_defs.h"

namespace vpdir::tables {

enum class DataSetState {
  kInactive,
  kBrowse,
  kEdit,
  kInsert,
  kSetKey,
  kFilter,
};

// Which record a fetch asks for, relative to the cursor.
enum class GetMode { kNext, kPrior, kCurrent };
enum class GetResult { kOk, kBof, kEof, kError };

class DataSet {
 public:
  DataSet();
  virtual ~DataSet();
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  // --- Opening and closing. ---
  void Open();
  // Cancels a pending edit, detaches the fields and closes the cursor.
  void Close();
  bool active() const { return state_ != DataSetState::kInactive; }
  DataSetState state() const { return state_; }

  // --- Navigation (each first posts a pending edit, see CheckBrowseMode). -
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves up to n records (negative: backwards); the number moved.
  int MoveBy(int n);
  bool eof() const { return eof_; }
  bool bof() const { return bof_; }
  // True when there is no active record.
  bool IsEmpty() const { return !record_exists_; }
  // Reads the active record again from the cursor (after the cursor
  // changed the record set); goes to the first record when it is gone.
  void Resync();

  // --- Editing. ---
  // Edit of an empty dataset appends.
  void Edit();
  void Append();
  // Tables have no physical insert: same as Append.
  void Insert();
  void Post();
  void Cancel();
  void Delete();
  // Posts a modified record being edited or inserted, cancels an unmodified
  // one; raises on a closed dataset.
  void CheckBrowseMode();
  // Whether a field was written since Edit / Append / SetKey.
  bool modified() const { return modified_; }

  // --- Fields. ---
  const FieldDefs& field_defs() const { return field_defs_; }
  int field_count() const { return static_cast<int>(fields_.size()); }
  // REQUIRES: 0 <= i < field_count().
  Field* field(int i) const { return fields_[i].get(); }
  // Letter case ignored; null when none. (A name spelt as the table spells
  // it is looked for first at the field after the one found last: readers
  // of whole records ask for the fields in the same order record after
  // record.)
  Field* FindField(std::string_view name) const;
  // "Field '%s' not found" when none.
  Field& FieldByName(std::string_view name) const;

  // --- Bookmarks. A bookmark is a positive number; 0 is no bookmark. ---
  int32_t GetBookmark() const;
  void GotoBookmark(int32_t bookmark);
  // -1, 0, 1; a missing (0) bookmark is less than any other.
  static int CompareBookmarks(int32_t a, int32_t b);

  // --- Detail datasets that follow this one's record. ---
  // Controls disabled: moves do not notify details until EnableControls.
  void DisableControls() { ++disable_count_; }
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }
  // Makes this dataset a detail of master (null: none). A chain leading
  // back to this dataset: "Circular datalinks are not allowed".
  void SetMasterDataSet(DataSet* master);
  DataSet* master_data_set() const { return master_; }

  // --- Events. ---
  // Asked for each candidate record while filtering is on; false hides the
  // record. Runs in the filter state, with the fields reading the
  // candidate.
  std::function<bool(DataSet&)> on_filter_record;
  // Receives the progress of long operations (index builds, pack); not
  // owned, null: nobody.
  core::ProgressSink* on_status = nullptr;

  // Code-page conversion of text passing through string fields (to_oem:
  // towards the stored form). Unchanged here.
  virtual void TranslateText(std::string* text, bool to_oem) const {}

  // For Field: the field's data in the buffer of the current state (the
  // active record, the key buffer in set-key state, the candidate record in
  // the filter state); null when there is no record.
  FieldValue GetFieldValue(const Field& field);
  // For Field::AsString of a string field: its text in the buffer of the
  // current state, converted as Field::Value converts it ("" when there is
  // no record), when the subclass reads it without a FieldValue
  // (GetFieldText); false when it does not.
  bool GetStringText(const Field& field, std::string* text);
  // The checks of a write (state, index field, read-only, validation),
  // then SetFieldData; the record counts as modified afterwards.
  void SetFieldValue(Field& field, const FieldValue& value);

 protected:
  // --- Hooks of the cursor. ---
  // Opens the cursor and fills field_defs().
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  // Bytes of a record buffer.
  virtual size_t RecordBufferSize() const = 0;
  // Fetches a record relative to the cursor into buffer.
  virtual GetResult GetRecord(char* buffer, GetMode mode) = 0;
  // Places the cursor before the first / after the last record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Puts the cursor on the record held in buffer.
  virtual void InternalSetToRecord(const char* buffer) = 0;
  // Prepares buffer (the active one) for editing: re-reads, locks.
  virtual void InternalEdit(char* buffer) = 0;
  // A new record is being started (Append, Insert).
  virtual void InternalInsert() {}
  // A blank new record into buffer (a new record or the key buffer).
  virtual void InternalInitRecord(char* buffer) = 0;
  // Writes buffer: over its record in edit state, as a new record in
  // insert state.
  virtual void InternalPost(char* buffer, DataSetState state) = 0;
  virtual void InternalCancel(DataSetState state) {}
  // Deletes the record in buffer; the cursor is left on the record that
  // follows (or the last one).
  virtual void InternalDelete(char* buffer) = 0;
  virtual void InternalGotoBookmark(int32_t bookmark) = 0;
  virtual int32_t BookmarkOf(const char* buffer) const = 0;
  // Field data of buffer.
  virtual FieldValue GetFieldData(const Field& field, const char* buffer) = 0;
  // The text of string field in buffer, converted by TranslateText, into
  // *text: what GetFieldData and TranslateText give, without the
  // FieldValue. False (nothing done) when the subclass has no such path.
  virtual bool GetFieldText(const Field& field, const char* buffer,
                            std::string* text) {
    return false;
  }
  virtual void SetFieldData(const Field& field, const FieldValue& value,
                            char* buffer) = 0;
  // Whether a field may be written in set-key state.
  virtual bool IsIndexField(const Field& field) const { return false; }
  // Raises when the dataset may not be used now (busy); called by every
  // operation on an open dataset.
  virtual void CheckBusy() const {}
  // The record the filter state reads (the cursor's candidate).
  virtual const char* FilterRecordBuffer() { return nullptr; }
  // The master scrolled (this dataset is its detail).
  virtual void MasterChanged() {}

  // "Cannot perform this operation on a closed dataset", then CheckBusy.
  void CheckActive() const;
  // For InternalOpen.
  FieldDefs& mutable_field_defs() { return field_defs_; }
  // Set-key state: the key buffer (a blank record), written by the fields.
  void SetKey();
  // Makes the record the cursor stands on the active one (after a seek or
  // locate moved the cursor); the first record when the cursor stands on
  // none.
  void TakeCursorRecord();
  char* key_buffer() { return key_buffer_.data(); }
  char* active_buffer() { return active_.data(); }
  const char* active_buffer() const { return active_.data(); }
  bool record_exists() const { return record_exists_; }
  // Calls on_filter_record in the filter state.
  bool RunFilterRecord();
  // Tells the details that the active record changed.
  void NotifyScrolled();
  void SetState(DataSetState s) { state_ = s; }
  // The cursor stands on the active record.
  void set_cursor_at_active(bool on) { cursor_at_active_ = on; }
  const std::vector<DataSet*>& details() const { return details_; }

 private:
  void CreateFields();
  // Cursor back onto the active record when a fetch left it elsewhere.
  void UpdateCursorPos();
  // Fetches into the scratch buffer; on success it becomes active.
  bool Fetch(GetMode mode);
  void ResyncOrFirst();
  void CheckEditing() const;
  // The buffer the fields read in the current state; null when there is no
  // record.
  const char* FieldBuffer();

  DataSetState state_ = DataSetState::kInactive;
  FieldDefs field_defs_;
  std::vector<std::unique_ptr<Field>> fields_;
  // FindField's first guess: the field after the one it found last.
  mutable size_t find_hint_ = 0;
  // No two fields have the same name spelt alike (the guess may only be
  // taken then: the first field of a name is the one found).
  bool names_distinct_ = true;
  std::vector<char> active_;
  std::vector<char> scratch_;
  // The active record before Edit / Append / SetKey, for Cancel.
  std::vector<char> saved_;
  bool saved_exists_ = false;
  std::vector<char> key_buffer_;
  DataSetState key_saved_state_ = DataSetState::kBrowse;
  bool record_exists_ = false;
  bool cursor_at_active_ = false;
  bool eof_ = true;
  bool bof_ = true;
  bool modified_ = false;
  int disable_count_ = 0;
  bool scroll_pending_ = false;
  // Not owned: a master outlives the link (SetMasterDataSet(null) or the
  // destruction of either side removes it).
  DataSet* master_ = nullptr;
  std::vector<DataSet*> details_;
};

}  // namespace vpdir::tables

#endif  // VPDIR_TABLES_DATA_SET_H_
