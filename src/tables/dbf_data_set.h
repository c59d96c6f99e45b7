// DbfDataSet: a DBF table as a record cursor with named, typed fields. A
// thin adapter: every record operation is carried out by the table's record
// handler (a DbfObject, which exists exactly while the dataset is open),
// every index operation by the index engine behind it.
//
// Record buffer (one per buffered record):
//   offset      size  content
//   0           RL    the table's record image (RL: the record length)
//   RL          1     0x1A, as the handler keeps it after the image
//   RL + 1      4     record number (little-endian)
//   RL + 5      1     bookmark flag (BookmarkFlag)
//   RL + 6      4     bookmark: the physical record number
//
// Field types by table field: C string (the width); D date; N and F with
// decimals float, without decimals small integer below width 5, integer
// from 5 to 9, and from 10 on integer, large integer or float as
// large_integer_as() says; I integer; L boolean; M memo; B and G blob; T
// date-time; Y currency; any other letter no field.
//
// Text conversion: with translate_ascii() set (the default) the table holds
// its text in the OEM code page (866) and string and memo fields convert
// on every read and write.
#ifndef VPDIR_TABLES_DBF_DATA_SET_H_
#define VPDIR_TABLES_DBF_DATA_SET_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"
#include "dbf/disk_file.h"
#include "tables/data_set.h"
#include "tables/dbf_object.h"

namespace vpdir::tables {

class DbfBlobStream;

enum class LargeIntMode { kAsInteger, kAsLargeInt, kAsFloat };

enum class BlobStreamMode { kRead, kWrite, kReadWrite };

// FilterOptions bits.
inline constexpr int kFilterCaseInsensitive = 1;
inline constexpr int kFilterNoPartialCompare = 2;

// Locate options.
struct LocateOptions {
  bool case_insensitive = false;
  bool partial_key = false;
};

// A tag as the index definitions describe it.
struct IndexDef {
  std::string name;
  // The key's fields separated by ";", or the whole key expression when
  // expression is set.
  std::string fields;
  bool expression = false;
};

class DbfDataSet : public DataSet {
 public:
  // Busy codes.
  static constexpr int kIdle = 0;
  static constexpr int kBuildingIndex = 1;
  static constexpr int kCopying = 2;

  DbfDataSet();
  // Closes the dataset; close errors are swallowed (Close shows them).
  ~DbfDataSet() override;

  // --- Properties. ---
  const std::string& database_name() const { return database_name_; }
  // Nothing happens for the current value. Otherwise, unless it is
  // "Default Directory", one trailing separator is removed and the alias
  // list gains the line value=value when no line has that name. The
  // dataset must be closed.
  void SetDatabaseName(const std::string& name);
  const std::string& table_name() const { return table_name_; }
  void SetTableName(const std::string& name);
  const std::vector<std::string>& index_files() const { return index_files_; }
  // While open: the index files are closed and the new list opened.
  void SetIndexFiles(const std::vector<std::string>& files);
  const std::string& index_name() const { return index_name_; }
  // While open: the order becomes the tag (empty: natural order).
  void SetIndexName(const std::string& name);
  bool exclusive() const { return exclusive_; }
  void set_exclusive(bool on);
  bool read_only() const { return read_only_; }
  void set_read_only(bool on);
  bool use_deleted() const { return use_deleted_; }
  void set_use_deleted(bool on);
  bool translate_ascii() const { return translate_ascii_; }
  void set_translate_ascii(bool on) { translate_ascii_ = on; }
  bool auto_flush() const { return auto_flush_; }
  void set_auto_flush(bool on);
  dbf::LockProtocol lock_protocol() const { return lock_protocol_; }
  void set_lock_protocol(dbf::LockProtocol p);
  int32_t user_id() const { return user_id_; }
  void set_user_id(int32_t id);
  bool exact_count() const { return exact_count_; }
  void set_exact_count(bool on) { exact_count_ = on; }
  LargeIntMode large_integer_as() const { return large_integer_as_; }
  void set_large_integer_as(LargeIntMode m);
  const std::string& encryption_key() const { return encryption_key_; }
  void set_encryption_key(const std::string& key);
  const std::string& filter() const { return filter_; }
  void SetFilter(const std::string& expression);
  bool filtered() const { return filtered_; }
  void SetFiltered(bool on);
  int filter_options() const { return filter_options_; }
  void SetFilterOptions(int options);
  // The master whose records this dataset follows (null: none); not owned.
  void SetMasterSource(DataSet* master);
  const std::string& master_fields() const { return master_fields_; }
  void SetMasterFields(const std::string& fields);
  // The engine's version text.
  static std::string About();

  // The tags of the open index files, in tag order.
  std::vector<IndexDef> IndexDefs() const;
  // Busy code (kIdle, kBuildingIndex, kCopying).
  int busy() const { return busy_; }
  // The table file: the resolved directory and TableName.
  std::string TablePath() const;
  // The record handler; null while closed. Owned by the dataset.
  DbfObject* handler() const { return handler_.get(); }

  // --- Index operations. ---
  // The file list ("," or ";" between names, double quotes around a name
  // that holds them) replaces IndexFiles; then tag becomes the order.
  void OpenIndex(const std::string& list, const std::string& tag);
  // Removes the tag from whichever open index file holds it.
  void DeleteTag(const std::string& file, const std::string& tag);
  // Builds the tag (sort code: 0 ascending, 1 descending, 7 and 8 as 0 and
  // 1 marking the file object, anything else descending). Afterwards no
  // index file is open and the dataset stands on its first record.
  void CreateTag(const std::string& file, const std::string& tag,
                 const std::string& key, const std::string& for_expression,
                 bool duplicates_allowed, int sort_code);
  int TagCount() const;
  // n: 1-based over all open index files; empty / false when none.
  std::string TagName(int n) const;
  std::string TagExpression(int n) const;
  bool TagUnique(int n) const;

  // --- Seeking, ranges, locating. ---
  // Seeks key in the current tag. exact false: a key that begins with the
  // text counts as found; near: a miss stands on the next greater key.
  // Without a hit (and not near) the dataset goes to its last record with
  // eof() set.
  bool Find(const std::string& key, bool exact, bool near);
  // Keys are converted to the OEM code page; then the first record.
  void SetRange(const std::string& low, const std::string& high);
  void SetRange(const std::string& low, const std::string& high, bool partial,
                bool low_equal, bool high_equal);
  void CancelRange();
  // fields: names separated by ";". Moves to the first matching record.
  bool Locate(const std::string& fields,
              const std::vector<std::optional<std::string>>& values,
              LocateOptions options);
  // The result fields' texts of the first matching record, without moving.
  std::optional<std::vector<std::string>> Lookup(
      const std::string& key_fields,
      const std::vector<std::optional<std::string>>& values,
      const std::string& result_fields);
  // Set-key searching: SetKey(), write the key fields, then GotoKey (exact
  // seek, position kept on a miss) or GotoNearest (soft seek).
  void SetKey() { DataSet::SetKey(); }
  bool GotoKey();
  void GotoNearest();

  // --- Maintenance. ---
  void Pack();
  void Zap();
  // Writes the visible records into a new table file (name resolved like
  // TableName).
  void CopyTo(const std::string& file);
  // Clears the deletion mark of the current record.
  void Undelete();

  // --- Records. ---
  int32_t RecNo() const;
  void SetRecNo(int32_t recno);
  int64_t RecordCount() const;
  // A stream over the memo of field in the current record.
  std::unique_ptr<DbfBlobStream> CreateBlobStream(Field& field,
                                                  BlobStreamMode mode);

  // Text conversion over length bytes of source into dest (may be the
  // same): ANSI to OEM (to_oem) or back when translate_ascii(), else a
  // copy. Returns length.
  size_t Translate(const char* source, char* dest, size_t length,
                   bool to_oem) const;
  void TranslateText(std::string* text, bool to_oem) const override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  size_t RecordBufferSize() const override;
  GetResult GetRecord(char* buffer, GetMode mode) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(const char* buffer) override;
  void InternalEdit(char* buffer) override;
  void InternalInsert() override;
  void InternalInitRecord(char* buffer) override;
  void InternalPost(char* buffer, DataSetState state) override;
  void InternalCancel(DataSetState state) override;
  void InternalDelete(char* buffer) override;
  void InternalGotoBookmark(int32_t bookmark) override;
  int32_t BookmarkOf(const char* buffer) const override;
  FieldValue GetFieldData(const Field& field, const char* buffer) override;
  bool GetFieldText(const Field& field, const char* buffer,
                    std::string* text) override;
  void SetFieldData(const Field& field, const FieldValue& value,
                    char* buffer) override;
  bool IsIndexField(const Field& field) const override;
  void CheckBusy() const override;
  const char* FilterRecordBuffer() override;
  void MasterChanged() override;

 private:
  // Passes the handler's progress on to on_status.
  core::ProgressRelay status_relay_{&on_status};
  // Bookmark flags of a buffer.
  enum BookmarkFlag : uint8_t { kBfCurrent = 0, kBfBof, kBfEof, kBfInserted };
  friend class DbfBlobStream;

  DbfObject& Handler() const;
  void CheckInactive() const;
  template <typename Seek>
  bool SeekWith(bool exact, bool soft, Seek seek);
  core::Variant SetKeyValue();
  void BuildFieldDefs();
  // Opens the index files of index_files() and selects index_name().
  void OpenIndexFiles(bool during_open);
  // After the order changed: stays on the record when the new order
  // reaches it, else goes to the first record.
  void Reposition();
  void InstallFilter();
  bool AcceptRecord();
  // Sets the range of the master's current key; false when there is no
  // usable master record.
  bool ApplyMasterRange();
  void StoreBufferInfo(char* buffer, int32_t recno, BookmarkFlag flag) const;
  // The field names of the current tag's key, upper-cased.
  std::vector<std::string> KeyFieldNames() const;
  std::string ReadMemo(const Field& field, const char* buffer);
  void WriteMemo(const Field& field, std::string text, char* buffer);
  // Something is written into buffer: a copy of the handler's record there
  // no longer counts as one.
  void BufferWritten(const char* buffer) {
    if (buffer == copied_buffer_) copied_buffer_ = nullptr;
  }

  std::string database_name_;
  std::string table_name_;
  std::vector<std::string> index_files_;
  std::string index_name_;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool use_deleted_ = false;
  bool translate_ascii_ = true;
  bool auto_flush_ = false;
  dbf::LockProtocol lock_protocol_ = dbf::LockProtocol::kDefault;
  int32_t user_id_ = 0;
  bool exact_count_ = false;
  LargeIntMode large_integer_as_ = LargeIntMode::kAsInteger;
  std::string encryption_key_;
  std::string filter_;
  bool filtered_ = false;
  int filter_options_ = 0;
  std::string master_fields_;

  std::unique_ptr<DbfObject> handler_;
  uint32_t record_length_ = 0;
  bool top_pending_ = false;
  bool bottom_pending_ = false;
  int busy_ = kIdle;
  bool edit_flag_ = false;
  // The buffer the last successful GetRecord filled, while it is left as
  // filled (null: none), and the handler's record serial then: while the
  // handler still has that serial, the buffer holds the record the handler
  // holds as read, and its texts can be read from the handler's record.
  const char* copied_buffer_ = nullptr;
  uint64_t copied_serial_ = 0;
};

}  // namespace vpdir::tables

#endif  // VPDIR_TABLES_DBF_DATA_SET_H_
