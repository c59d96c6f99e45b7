// DbfFile: the table file (".DBF"). Reads and validates the header and the
// field descriptors, keeps the record buffer, reads, writes and appends
// records by number, and places the table's byte-range locks.
//
// Table header (32 bytes at offset 0; integers little-endian):
//   offset  size  content
//   0       1     version byte: 0x03, 0x04, 0x30, 0x83, 0x8B or 0xF5
//   1       3     date of the last update: years since 1900, month,
//                 day (older writers put year % 100: see YearOfHeader)
//   4       4     record count (unsigned)
//   8       2     header length (offset of record 1)
//   10      2     record length, deletion byte included
//   12      3     reserved, written back as read
//   15      1     encryption byte (1: encrypted; such tables are refused)
//   16      4     time of the last update:
//                 ((hour * 64 + minute) * 64 + second) * 1024 + millisecond
//   20      4     user number of the last writer (signed)
//   24      4     reserved, written back as read
//   28      1     flags: 0x01 production index, 0x02 memo (read for 0x30
//                 only), 0x04 carried over as read
//   29      1     language byte, written back as read
//   30      2     reserved
//
// Field descriptor (32 bytes each, field i at 32 * i for i from 1):
//   offset  size  content
//   0       11    name, NUL-padded (at most 10 characters and a NUL)
//   11      1     type letter
//   12      4     0 on disk; in memory the field's offset in the record
//   16      1     width (C: low byte of the width)
//   17      1     decimals (C: high byte of the width)
//   18      8     reserved
//   26      2     0 on disk; in memory the 1-based field number
//   28      4     reserved
//
// After the last descriptor: 0x0D (header terminator). Visual FoxPro tables
// (0x30) follow it with a 263-byte area. Records start at the header length;
// byte 0 of a record is the deletion byte (blank: live, anything else:
// deleted). One 0x1A byte follows the last record.
//
// Read-ahead policy: GetRec with a navigation code (first, last, next,
// previous) reads many records at once into a read-ahead window and serves
// the following moves from it. A table held unshared serves every read from
// the window when it can (nobody else writes the file). A shared table reads
// an explicit record number and a re-read (-5) from the file every time, so
// a record read by number (as after a record lock) always shows the other
// programs' changes; a sequential scan of a shared table may show a record
// as it was when its window was read. Every write through WriteAt updates
// the window; Truncate and a successful table lock empty it.
//
// A record served from the window is not copied: the record buffer points
// at its place in the window (record_data, record_address) until the record
// is written to, asked for through record(), or the window changes; then it
// is copied into the table's own buffer first. The window of a table held
// unshared is not copied either where the file is mapped
// (platform::MappedFile::View): it is the records' place in the mapping,
// and a write over it copies the current and the saved record out before
// it is made.
//
// Appends to a table held unshared are gathered in memory and written in
// large pieces; the header is written (and the file flushed) by FlushFile
// and at the close. Appends to a shared table are written, the header
// updated and the file flushed one by one, under the header lock, as the
// other programs sharing the table rely on - or, for bulk work, in a batch
// (BeginAppendBatch): the header lock held for the whole batch, the
// records gathered as for an unshared table, and the batch written,
// counted and flushed once at its end.
#ifndef VPDIR_DBF_DBF_FILE_H_
#define VPDIR_DBF_DBF_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/navigation.h"
#include "dbf/disk_file.h"
#include "dbf/memo_file.h"

namespace vpdir::dbf {

inline constexpr size_t kTableHeaderSize = 32;
inline constexpr size_t kFieldDescriptorSize = 32;
inline constexpr size_t kVfpBacklinkSize = 263;
inline constexpr char kHeaderTerminator = 0x0D;
inline constexpr char kEndOfFile = 0x1A;
// Language bytes of the DOS code page 866: dBase's, and FoxPro's "Russian
// MS-DOS".
inline constexpr uint8_t kLanguageCp866 = 0x26;
inline constexpr uint8_t kLanguageFoxCp866 = 0x65;
// Windows-1251 as dBase and FoxPro mark it.
inline constexpr uint8_t kLanguageCp1251 = 0xC9;

inline constexpr char kLiveMark = ' ';
inline constexpr char kDeletedMark = '*';

inline constexpr uint8_t kVersionDb3 = 0x03;
inline constexpr uint8_t kVersionDb4NoMemo = 0x04;
inline constexpr uint8_t kVersionVfp = 0x30;
inline constexpr uint8_t kVersionDb3Memo = 0x83;
inline constexpr uint8_t kVersionDb4Memo = 0x8B;
inline constexpr uint8_t kVersionFoxMemo = 0xF5;

inline constexpr uint8_t kFlagProduction = 0x01;
inline constexpr uint8_t kFlagMemo = 0x02;
inline constexpr uint8_t kFlag04 = 0x04;

// The 32-byte table header, decoded.
struct TableHeader {
  uint8_t version = 0;
  uint8_t year = 0;  // years since 1900 (HeaderYear)
  uint8_t month = 0;
  uint8_t day = 0;
  uint32_t record_count = 0;
  uint16_t header_length = 0;
  uint16_t record_length = 0;
  std::array<uint8_t, 3> reserved12{};
  uint8_t encrypted = 0;
  uint32_t time_stamp = 0;
  int32_t user_id = 0;
  std::array<uint8_t, 4> reserved24{};
  uint8_t flags = 0;
  uint8_t language = 0;
  std::array<uint8_t, 2> reserved30{};

  // REQUIRES: p holds kTableHeaderSize bytes.
  static TableHeader Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
};

// The header's year byte for a calendar year: years since 1900, as dBase
// writes it (2026 is 126), within what the byte holds.
constexpr uint8_t HeaderYear(int year) {
  return static_cast<uint8_t>(year < 1900   ? 0
                              : year > 2155 ? 255
                                            : year - 1900);
}
// The calendar year of a header's year byte. Some writers put year % 100:
// a byte below 80 is read as 2000 onwards, as those tables were written
// this century.
constexpr int YearOfHeader(uint8_t b) { return b < 80 ? 2000 + b : 1900 + b; }

// A field descriptor, decoded.
struct FieldDescriptorImage {
  std::string name;  // up to the first NUL (at most 11 bytes)
  char type = 0;
  uint8_t width = 0;     // byte 16
  uint8_t decimals = 0;  // byte 17
  uint32_t offset = 0;   // bytes 12..15 (in-memory copy only)
  uint16_t number = 0;   // bytes 26..27 (in-memory copy only)

  // REQUIRES: p holds kFieldDescriptorSize bytes.
  static FieldDescriptorImage Decode(const uint8_t* p);
  // Writes all 32 bytes (reserved bytes zero).
  void Encode(uint8_t* p) const;
  // C fields: byte 16 + 256 * byte 17; the others byte 16.
  uint32_t FullWidth() const;
};

// A field as the table knows it after the open.
struct FieldDescriptor {
  std::string name;  // as stored (case as stored)
  char type = 0;     // as stored
  uint8_t width_byte = 0;
  uint8_t decimals_byte = 0;
  uint32_t width = 0;   // FullWidth of the descriptor
  uint32_t offset = 0;  // in the record; 1 for the first field
  int number = 0;       // 1-based
};

// Bytes of a field of this type that a Visual FoxPro table (0x30) stores
// in binary (integers, currency, date-times, memo block numbers), 0 for a
// field stored as text.
constexpr uint32_t VfpBinaryWidth(char type) {
  switch (type) {
    case 'B':
    case 'T':
    case 'Y':
      return 8;
    case 'G':
    case 'I':
    case 'M':
      return 4;
    default:
      return 0;
  }
}

enum class TableState { kNormal, kBuildingIndex, kReencrypting };

// Record events reported through StatusUpdate.
enum RecordEvent : int {
  kEventBlanked = 0,
  kEventOpened = 2,
  kEventBeforeRead = 4,
  kEventBeforeWrite = 5,
  kEventAfterRead = 6,
  kEventAfterWrite = 7,
  kEventAfterFlush = 8,
};

class DbfFile : public DiskFile {
 public:
  // Lock numbers of the protocols.
  static constexpr uint64_t kDefaultBase = 0x40000000;
  static constexpr uint64_t kDefaultHeaderByte = 0x7FFFFFFE;
  static constexpr uint64_t kDefaultTableLength = 0x3FFFFFFF;
  static constexpr uint64_t kDb4HeaderByte = 0xEFFFFFFF;
  static constexpr uint64_t kDb4TableLength = 0xB0000000;
  static constexpr uint64_t kClipNumber = 1000000000;

  // Opens and validates an existing table (".DBF" is added to a name
  // without extension). Throws DbfError on every failure.
  DbfFile(const std::string& name, bool read_write, bool shared);
  // Closes (see Close); errors at this point are swallowed.
  ~DbfFile() override;

  // --- Records: reading and moving. ---
  // code > 0: that record; a core::NavigationCode (kNavTop, kNavBottom,
  // kNavNext, kNavPrevious, kNavCurrent); 0 nothing. An empty table sets bof()
  // and eof(); a move before record 1 sets bof(), one past the last record
  // eof(), and neither reads anything or changes recno(). A number beyond the
  // last record + 1, or a code below -5: "Record number %d is not in table %s".
  // Moving past the known last record of a shared table re-reads the
  // header first, so that records appended by others are found.
  virtual void GetRec(int32_t code);

  // --- Records: writing. ---
  // Writes the record buffer as a new last record; returns its number. On
  // a shared table under the header lock, re-reading the count first and
  // flushing after; on an unshared one buffered (see the top of the file).
  virtual int32_t AppendRec();
  // Writes the record buffer over record recno.
  virtual void PutRec(int32_t recno);

  // --- Batched appends of a shared table. ---
  // Takes the header lock (as AppendRec does, "Can not Lock file %s" after
  // the lock timeout) and keeps it until EndAppendBatch; the appends
  // between are gathered in memory. Nothing for an unshared or read-only
  // table. Invariant while a batch is open: nobody else appends, so the
  // record count is not re-read.
  virtual void BeginAppendBatch();
  // Writes the batch's records, then the header with their count, flushes
  // the file (the batch is durable when it returns) and releases the
  // header lock; other programs may append before the next batch. The
  // lock is released on failure too. Nothing when no batch is open.
  virtual void EndAppendBatch();
  bool in_append_batch() const { return batch_; }

  // --- Events. ---
  // The record event hook (events in RecordEvent). Clears the
  // record-changed flag on events 6 and 7.
  virtual void StatusUpdate(int event, int32_t value);

  // --- Locks (by the table's lock protocol). ---
  virtual void SetLockProtocol(LockProtocol protocol);
  // The header lock of an append: true, or "Can not Lock file %s" after the
  // lock timeout.
  virtual bool HdrLock();
  virtual void HdrUnlock();
  // The table lock (appends and writes of others excluded), one attempt.
  virtual bool FileLockTable();
  // The table lock and every record lock, one attempt.
  virtual bool FileLockAll();
  // Releases the table lock.
  virtual void FileUnlock();
  // Locks the current record (one attempt); false when refused.
  virtual bool RecLock();
  // Whether an index file is open for the placement of record locks (the
  // record handler overrides it; the plain table has none).
  virtual bool IndexOpenForLock() const { return false; }

  // Disk-file slots overridden: pending appends are written before any
  // other access to the file, and the read-ahead window kept current.
  void CloseFile() override;
  int64_t FileSize() override;
  // Writes pending appends and (unshared) the header, flushes the table and
  // the memo file, then reports event 8.
  void FlushFile() override;
  int64_t ReadAt(void* buf, size_t length, uint64_t offset) override;
  // Renames the memo file too.
  void RenameFile(const std::string& new_name) override;
  void Truncate(uint64_t size) override;
  void WriteAt(const void* buf, size_t length, uint64_t offset) override;

  // Re-reads the header image of a shared table (nothing for an unshared
  // one, or while header changes of a table lock are not yet written).
  void HdrRead();
  void HdrWrite(bool force);
  void HdrStamp();
  // Writes the deferred appends of an unshared table and then the header
  // with their count, so that the file on disk holds every record it
  // counts. Called before anything that names the new records (an index
  // block) is written.
  void WriteAppendsAndCount();
  // The memo file, opened on first use; null when the table has none.
  Db3Memo* MemoFile();
  // Only the mark '*' deletes: dBase reads a record with any other byte
  // there as live.
  bool IsDeleted() const { return record_[0] == kDeletedMark; }
  // Writes what is pending, the header and flushes; closes the memo file
  // and the table. Throws on failure (the file is closed all the same).
  // Owners of an unshared table call it to learn of a failed deferred
  // write; the destructor can only swallow it.
  void Close();

  void set_user_id(int32_t id) { user_id_ = id; }
  int32_t user_id() const { return user_id_; }

  uint8_t version() const { return header_.version; }
  const TableHeader& header() const { return header_; }
  uint32_t record_count() const { return record_count_; }
  uint32_t header_length() const { return header_length_; }
  uint32_t record_length() const { return record_length_; }
  int field_count() const { return static_cast<int>(fields_.size()); }
  const std::vector<FieldDescriptor>& fields() const { return fields_; }
  // The descriptor area as read, patched with offsets and field numbers.
  const std::vector<uint8_t>& descriptor_area() const {
    return descriptor_area_;
  }
  bool is_vfp() const { return header_.version == kVersionVfp; }
  const std::string& alias() const { return alias_; }
  // File name without path and extension, case as on disk.
  std::string BaseName() const;

  // The record buffer: record_length() bytes and one 0x1A byte. (A record
  // served from the read-ahead window is copied into the table's own
  // buffer here, on first use; see record_data.)
  char* record() {
    if (record_ == window_record_) UnshareRecord();
    if (saved_in_ == SavedIn::kOwnBuffer) MaterializeSaved();
    // The caller may write: the bytes no longer are the record as read.
    in_place_serial_ = 0;
    return record_;
  }
  const char* record() const {
    if (record_ == window_record_) UnshareRecord();
    return record_;
  }
  // Where the record buffer pointer is kept (it moves with SetRecordBuffer,
  // and with each record read), for readers that follow the buffer: the
  // expression engine's field variables. They read the fields only (not the
  // byte after the record) and never write.
  const char* const* record_address() const { return &record_; }
  // The record as last read or written, and its number (0: none).
  const char* saved_record() const {
    MaterializeSaved();
    return saved_record_.data();
  }
  int32_t saved_recno() const { return saved_recno_; }
  int32_t recno() const { return current_recno_; }
  bool bof() const { return bof_; }
  bool eof() const { return eof_; }
  void set_bof(bool v) { bof_ = v; }
  void set_eof(bool v) { eof_ = v; }

  bool header_dirty() const { return header_dirty_; }
  void set_header_dirty(bool v) { header_dirty_ = v; }
  bool record_changed() const { return record_changed_; }
  void set_record_changed(bool v) { record_changed_ = v; }
  bool production_index() const { return production_index_; }
  void set_production_index(bool v) { production_index_ = v; }
  bool memo_flag() const { return memo_flag_; }
  bool memo_present() const { return memo_present_; }
  bool table_locked() const { return table_locked_; }
  LockProtocol lock_protocol() const { return protocol_; }
  uint64_t lock_base() const { return lock_base_; }
  uint64_t lock_header_byte() const { return lock_header_byte_; }
  uint64_t lock_table_length() const { return lock_table_length_; }
  bool index_lock() const { return index_lock_; }
  // The byte RecLock locks for record r under the current protocol (no
  // value for protocols from 4 upward).
  bool RecordLockOffset(int64_t r, uint64_t* offset) const;

  TableState table_state() const { return table_state_; }
  void set_table_state(TableState s) { table_state_ = s; }
  bool use_deleted() const { return use_deleted_; }
  void set_use_deleted(bool v) { use_deleted_ = v; }
  bool exact_match() const { return exact_match_; }
  void set_exact_match(bool v) { exact_match_ = v; }
  bool auto_flush() const { return auto_flush_; }
  void set_auto_flush(bool v) { auto_flush_ = v; }

  // Field-changed flags: index 0 the deletion byte, i field i.
  std::vector<uint8_t>& changed_flags() { return changed_flags_; }
  const std::vector<uint8_t>& changed_flags() const { return changed_flags_; }

 protected:
  // Points the record buffer at buf (record_length() + 1 bytes), or back at
  // the table's own buffer when buf is null.
  void SetRecordBuffer(char* buf);
  // Bytes after the table's own record buffer and after the read-ahead
  // window that may be read (never written), so that field scans can read
  // whole 16- and 32-byte pieces.
  static constexpr size_t kRecordSlack = 32;
  // The record buffer for reading its record_length() bytes, without the
  // copy record() makes of a record served from the read-ahead window (the
  // byte after them is not the 0x1A byte then). Valid until the next read,
  // write or move of the record buffer.
  const char* record_data() const { return record_; }
  // Identifies the record as read: not 0 while the record buffer is the
  // record's place in the read-ahead window or the table's own buffer just
  // filled by a read, and the same number for as long as the bytes there
  // stay as read (0 from the first record() that may write them).
  uint64_t window_record_serial() const { return in_place_serial_; }
  // True when the record buffer is the table's own (its buffer or its place
  // in the read-ahead window), readable for kRecordSlack bytes past the
  // record.
  bool record_in_own_buffer() const { return record_ == own_record_; }
  // For the record handler, whose pack and zap change the number of
  // records under the open table: writes pending appends, empties the
  // read-ahead window and sets the record count (the current record becomes
  // 0 when it lies beyond it). The header is not written.
  void SetRecordCount(uint32_t count);
  // A hint that record r will be read soon (a walk in index order knows
  // its next records): where reads are mapped its bytes start loading into
  // the processor's cache. Nothing else happens; r beyond the records
  // known is ignored.
  void PrefetchRecord(int64_t r) const {
    if (r >= 1 && r <= record_count_) Prefetch(RecordOffset(r), record_length_);
  }
  // A lighter hint for a record further ahead: only its first bytes, which
  // makes the processor find the record's page early.
  void TouchRecord(int64_t r) const {
    if (r >= 1 && r <= record_count_) Prefetch(RecordOffset(r), 1);
  }

 private:
  void Open();
  void ValidateHeader(int64_t file_size);
  // Reads record b into the record buffer, through the read-ahead window
  // when the code allows it.
  // Returns true when the record came from the read-ahead window.
  bool ReadRecord(int32_t code, int64_t b);
  // Copies the saved record out of the window when it is still only there.
  void MaterializeSaved() const;
  // Makes record b of the window the current record: the table's own
  // record then is its place in the window (no copy); a buffer set by
  // SetRecordBuffer receives a copy.
  void ServeFromWindow(int64_t b);
  // Copies a record served from the window into the table's own buffer and
  // points there whatever pointed at its place in the window.
  void UnshareRecord() const;
  // Reads records first .. first + count - 1 into the window, for the
  // sake of record needed among them.
  void FillWindow(int64_t first, int64_t count, int64_t needed);
  // FillWindow for an unshared table: the window becomes the records'
  // place in the file's mapping (no copy), possibly fewer of them but
  // always needed. False when that cannot be.
  bool InPlaceWindow(int64_t first, int64_t count, int64_t needed);
  void DropWindow();
  // Where a write of length bytes at offset falls into the window.
  bool WindowOverlap(size_t length, uint64_t offset, char** at,
                     size_t* span) const;
  // Before bytes of the window at [at, at + span) change: the saved record
  // and the current record, where they are the window's, are copied out.
  void KeepReadRecordsOutOf(const char* at, size_t span);
  // The same before a write of length bytes at offset (an in-place window
  // shows the write the moment it is made).
  void PrepareWindowForWrite(size_t length, uint64_t offset);
  // After a write: a copied window takes the bytes written.
  void PatchWindow(const void* buf, size_t length, uint64_t offset);
  void WritePendingAppends();
  int32_t AppendBuffered();
  bool RegionLock(uint64_t offset, uint64_t length);
  [[noreturn]] void ThrowRead() const;
  uint64_t RecordOffset(int64_t r) const {
    return header_length_ + static_cast<uint64_t>(r - 1) * record_length_;
  }

  TableHeader header_;
  uint32_t record_count_ = 0;
  uint32_t header_length_ = 0;
  uint32_t record_length_ = 0;
  std::vector<uint8_t> descriptor_area_;
  std::vector<FieldDescriptor> fields_;

  // The table's own buffer: record_length() + 1 + kRecordSlack bytes, the
  // 0x1A byte after the record.
  mutable std::vector<char> record_buffer_;
  // The current record buffer: own_record_, or a buffer set by
  // SetRecordBuffer.
  mutable char* record_ = nullptr;
  // The table's own record: record_buffer_, or (window_record_) the
  // record's place in the read-ahead window while it is read and not
  // written. Invariant: while window_record_ is set, it lies in the window
  // and own_record_ == window_record_; the record is copied out (by
  // UnshareRecord) before anything writes it or the window changes.
  mutable char* own_record_ = nullptr;
  mutable char* window_record_ = nullptr;
  uint64_t window_serial_ = 0;  // counts the records served in place
  // window_serial_ of the record while record_ == window_record_ or while
  // the own buffer holds a record as read (see window_record_serial), else
  // 0.
  mutable uint64_t in_place_serial_ = 0;
  // Where the saved record lives: in saved_record_, or still only in the
  // read-ahead window, in the pending appends as record saved_recno_, or
  // in the table's own buffer as it was read there. Invariant: it is
  // copied into saved_record_ before the window, the pending appends or
  // the own buffer change.
  enum class SavedIn : uint8_t { kOwnCopy, kWindow, kPending, kOwnBuffer };
  mutable std::vector<char> saved_record_;
  mutable SavedIn saved_in_ = SavedIn::kOwnCopy;
  std::vector<char> work_buffer_;
  std::vector<uint8_t> changed_flags_;

  int32_t current_recno_ = 0;
  int32_t saved_recno_ = 0;
  bool bof_ = true;
  bool eof_ = false;

  bool header_dirty_ = false;
  bool record_changed_ = false;
  bool production_index_ = false;
  bool memo_flag_ = false;
  bool flag04_ = false;
  bool memo_present_ = false;
  bool encrypted_ = false;

  bool table_locked_ = false;
  bool header_byte_locked_ = false;
  bool batch_ = false;  // a shared append batch is open
  LockProtocol protocol_ = LockProtocol::kDefault;
  uint64_t lock_base_ = kDefaultBase;
  uint64_t lock_header_byte_ = kDefaultHeaderByte;
  uint64_t lock_table_length_ = kDefaultTableLength;
  bool index_lock_ = false;

  TableState table_state_ = TableState::kNormal;
  bool use_deleted_ = true;
  bool exact_match_ = false;
  bool auto_flush_ = false;
  int32_t user_id_ = 0;

  std::string alias_;
  std::unique_ptr<Db3Memo> memo_;

  // Read-ahead window: records window_first_ .. window_first_ +
  // window_count_ - 1, back to back.
  std::vector<char> window_;
  // The window's bytes: window_.data(), or (window_in_place_) the records'
  // place in the mapping of an unshared file, which shows every write
  // made to the file and is never written through.
  char* window_data_ = nullptr;
  bool window_in_place_ = false;
  int64_t window_first_ = 0;
  int64_t window_count_ = 0;

  // Appends of an unshared table not yet written: records
  // pending_first_ .. record_count_, back to back.
  std::vector<char> pending_;
  int64_t pending_first_ = 0;
};

}  // namespace vpdir::dbf

#endif  // VPDIR_DBF_DBF_FILE_H_
