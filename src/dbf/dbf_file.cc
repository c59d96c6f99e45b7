#include "dbf/dbf_file.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/scope_exit.h"
#include "dbf/memo_file.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::dbf {

using core::DbfError;
using core::Format;
namespace msg = core::msg;

namespace {

// Sequential navigation reads this many bytes of records at once: a table
// held unshared reads in large pieces (fewer system calls), a shared one in
// smaller ones (a scan shows records at most this far ahead as they were
// when they were read).
constexpr size_t kReadAheadBytes = 512 * 1024;
// How many records ahead a scan of a window read in place asks for.
constexpr int64_t kPrefetchRecords = 4;
constexpr size_t kSharedReadAheadBytes = 128 * 1024;
// Appends of an unshared table are written once this many bytes gathered.
constexpr size_t kAppendChunkBytes = 1024 * 1024;

constexpr uint32_t kMinHeaderLength = kTableHeaderSize + 1;
constexpr uint32_t kMinVfpHeaderLength =
    kTableHeaderSize + 1 + kVfpBacklinkSize;
// dBase 7: a 68-byte header, then 48-byte descriptors.
constexpr uint32_t kDb7HeaderSize = 68;
constexpr uint32_t kDb7DescriptorSize = 48;

bool IsAcceptedVersion(uint8_t v) {
  return v == kVersionDb3 || v == kVersionDb4NoMemo || v == kVersionVfp ||
         v == kVersionDb3Memo || v == kVersionDb4Memo || v == kVersionFoxMemo;
}

std::string WithDbfExtension(const std::string& name) {
  if (!platform::HasExtension(name)) return name + ".DBF";
  return name;
}

uint32_t TimeStamp(const platform::LocalTime& t) {
  return static_cast<uint32_t>(
      ((t.hour * 64 + t.minute) * 64 + t.second) * 1024 + t.ms);
}

}  // namespace

// ---------------------------------------------------------------------------
// Encode/decode of the on-disk structures.

TableHeader TableHeader::Decode(const uint8_t* p) {
  TableHeader h;
  h.version = p[0];
  h.year = p[1];
  h.month = p[2];
  h.day = p[3];
  h.record_count = core::DecodeLE32(p + 4);
  h.header_length = core::DecodeLE16(p + 8);
  h.record_length = core::DecodeLE16(p + 10);
  std::memcpy(h.reserved12.data(), p + 12, 3);
  h.encrypted = p[15];
  h.time_stamp = core::DecodeLE32(p + 16);
  h.user_id = static_cast<int32_t>(core::DecodeLE32(p + 20));
  std::memcpy(h.reserved24.data(), p + 24, 4);
  h.flags = p[28];
  h.language = p[29];
  std::memcpy(h.reserved30.data(), p + 30, 2);
  return h;
}

void TableHeader::Encode(uint8_t* p) const {
  p[0] = version;
  p[1] = year;
  p[2] = month;
  p[3] = day;
  core::EncodeLE32(p + 4, record_count);
  core::EncodeLE16(p + 8, header_length);
  core::EncodeLE16(p + 10, record_length);
  std::memcpy(p + 12, reserved12.data(), 3);
  p[15] = encrypted;
  core::EncodeLE32(p + 16, time_stamp);
  core::EncodeLE32(p + 20, static_cast<uint32_t>(user_id));
  std::memcpy(p + 24, reserved24.data(), 4);
  p[28] = flags;
  p[29] = language;
  std::memcpy(p + 30, reserved30.data(), 2);
}

FieldDescriptorImage FieldDescriptorImage::Decode(const uint8_t* p) {
  FieldDescriptorImage d;
  size_t len = 0;
  while (len < 11 && p[len] != 0) ++len;
  d.name.assign(reinterpret_cast<const char*>(p), len);
  d.type = static_cast<char>(p[11]);
  d.offset = core::DecodeLE32(p + 12);
  d.width = p[16];
  d.decimals = p[17];
  d.number = core::DecodeLE16(p + 26);
  return d;
}

void FieldDescriptorImage::Encode(uint8_t* p) const {
  std::memset(p, 0, kFieldDescriptorSize);
  std::memcpy(p, name.data(), std::min<size_t>(name.size(), 10));
  p[11] = static_cast<uint8_t>(type);
  core::EncodeLE32(p + 12, offset);
  p[16] = width;
  p[17] = decimals;
  core::EncodeLE16(p + 26, number);
}

uint32_t FieldDescriptorImage::FullWidth() const {
  if (type == 'C') return width + 256u * decimals;
  return width;
}

// ---------------------------------------------------------------------------
// Open and close.

DbfFile::DbfFile(const std::string& name, bool read_write, bool shared)
    : DiskFile(WithDbfExtension(name), read_write, shared) {
  Open();
}

DbfFile::~DbfFile() {
  try {
    Close();
  } catch (const std::exception&) {
    // A destructor cannot report; Close has closed the file regardless.
  }
}

std::string DbfFile::BaseName() const { return platform::StemOf(full_name_); }

void DbfFile::Open() {
  if (!exists_) throw DbfError(Format(msg::kFileNotFound, full_name_.c_str()));
  alias_ = text::UpperAnsi(BaseName());
  SetLockProtocol(LockProtocol::kDefault);
  OpenFile();

  uint8_t raw[kTableHeaderSize];
  if (DiskFile::ReadAt(raw, sizeof raw, 0) <
      static_cast<int64_t>(kTableHeaderSize))
    ThrowRead();
  header_ = TableHeader::Decode(raw);
  ValidateHeader(DiskFile::FileSize());

  record_count_ = header_.record_count;
  production_index_ = (header_.flags & kFlagProduction) != 0;
  memo_flag_ = (header_.flags & kFlagMemo) != 0;
  flag04_ = (header_.flags & kFlag04) != 0;
  encrypted_ = false;  // encrypted tables are refused by ValidateHeader
  switch (header_.version) {
    case kVersionDb3Memo:
    case kVersionDb4Memo:
    case kVersionFoxMemo:
      memo_present_ = true;
      break;
    case kVersionVfp: {
      // Some writers leave the memo flag clear on tables with memo fields;
      // their memo file is used when it is there.
      bool memo_fields = false;
      for (const FieldDescriptor& f : fields_)
        memo_fields = memo_fields || f.type == 'M' || f.type == 'G';
      memo_present_ =
          memo_flag_ ||
          (memo_fields && platform::FileExists(MemoFileName(full_name_, true)));
      break;
    }
    default:
      memo_present_ = false;
  }

  record_buffer_.assign(record_length_ + 1 + kRecordSlack, kLiveMark);
  record_buffer_[record_length_] = kEndOfFile;
  record_ = own_record_ = record_buffer_.data();
  window_record_ = nullptr;
  in_place_serial_ = 0;
  saved_record_.assign(record_length_ + 1, kLiveMark);
  work_buffer_.assign(record_length_ + 1, kLiveMark);
  changed_flags_.assign(fields_.size() + 1, 0);

  header_dirty_ = false;
  table_state_ = TableState::kNormal;
  use_deleted_ = true;
  exact_match_ = false;
  auto_flush_ = false;
  table_locked_ = false;
  user_id_ = 0;

  HdrRead();
  StatusUpdate(kEventOpened, 0);
}

void DbfFile::ValidateHeader(int64_t file_size) {
  const char* name = full_name_.c_str();
  const uint8_t v = header_.version;
  // An index file's first byte may pass for a table version (an MDX file
  // starts with 0x02, the dBase II one); its extension says what it is.
  std::string ext = platform::ExtensionOf(full_name_);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const char* index_ext : {".mdx", ".cdx", ".idx", ".ndx", ".ntx"}) {
    if (ext == index_ext) throw DbfError(Format(msg::kIndexNotTable, name));
  }
  if (v == 0x02)
    throw DbfError(Format(msg::kTableKindUnsupported, name, "dBase II"));
  // Visual FoxPro 8 and 9 mark tables with field kinds the engine lacks.
  if (v == 0x31) {
    throw DbfError(Format(msg::kTableKindUnsupported, name,
                          "Visual FoxPro 8 (autoincrement fields)"));
  }
  if (v == 0x32) {
    throw DbfError(Format(msg::kTableKindUnsupported, name,
                          "Visual FoxPro 9 (varchar or varbinary fields)"));
  }
  const uint32_t hl = header_.header_length;
  // dBase 7 (0x8C with memo, 0x04 without) has 48-byte descriptors after a
  // 68-byte header: its header length never fits 32-byte descriptors.
  const uint32_t area32 = hl >= kMinHeaderLength ? hl - kMinHeaderLength : 0;
  const bool db7_layout =
      hl > kDb7HeaderSize && area32 % kFieldDescriptorSize > 1;
  if (v == 0x8C && db7_layout)
    throw DbfError(Format(msg::kTableKindUnsupported, name, "dBase 7"));
  if (!IsAcceptedVersion(v)) throw DbfError(Format(msg::kHeaderInvalid, name));
  if (header_.encrypted == 1)
    throw DbfError(Format(msg::kTableEncrypted, name));

  const uint32_t rl = header_.record_length;
  const uint32_t overhead =
      v == kVersionVfp ? kMinVfpHeaderLength : kMinHeaderLength;
  if (hl < overhead || rl < 1)
    throw DbfError(Format(msg::kHeaderInvalid, name));
  const uint32_t area = hl - overhead;
  size_t count = area / kFieldDescriptorSize;
  // The rest of the header (at most 64 KiB, the header length being 16-bit).
  std::vector<uint8_t> rest(hl - kTableHeaderSize);
  if (DiskFile::ReadAt(rest.data(), rest.size(), kTableHeaderSize) <
      static_cast<int64_t>(rest.size()))
    ThrowRead();
  auto is_terminator = [&](size_t at) {
    return at < rest.size() && rest[at] == static_cast<uint8_t>(0x0D);
  };
  if (area % kFieldDescriptorSize <= 1) {
    // Whole descriptors (and the extra byte of Clipper headers). A
    // terminator in place of a descriptor ends the list early.
    for (size_t i = 0; i < count; ++i) {
      if (is_terminator(i * kFieldDescriptorSize)) {
        count = i;
        break;
      }
    }
  } else {
    // dBase 7 without memo: 48-byte descriptors, terminator last.
    if (v == kVersionDb4NoMemo && hl > kDb7HeaderSize &&
        (hl - kDb7HeaderSize - 1) % kDb7DescriptorSize == 0 &&
        is_terminator(hl - 1 - kTableHeaderSize))
      throw DbfError(Format(msg::kTableKindUnsupported, name, "dBase 7"));
    // A header padded after its terminator (some writers give FoxPro 2
    // tables the 263-byte area of Visual FoxPro) is accepted when the
    // terminator follows whole descriptors.
    size_t i = 0;
    while (i <= count && !is_terminator(i * kFieldDescriptorSize)) ++i;
    if (i > count) throw DbfError(Format(msg::kHeaderInvalid, name));
    count = i;
  }

  fields_.clear();
  fields_.reserve(count);
  uint64_t offset = 1;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = rest.data() + i * kFieldDescriptorSize;
    FieldDescriptorImage img = FieldDescriptorImage::Decode(p);
    FieldDescriptor f;
    f.name = img.name;
    f.type = img.type;
    f.width_byte = img.width;
    f.decimals_byte = img.decimals;
    f.width = img.FullWidth();
    f.offset = static_cast<uint32_t>(offset);
    f.number = static_cast<int>(i + 1);
    if (v == kVersionVfp && f.width < VfpBinaryWidth(f.type))
      throw DbfError(Format(msg::kHeaderInvalid, name));
    offset += f.width;
    if (offset > rl) throw DbfError(Format(msg::kHeaderInvalid, name));
    // The in-memory copy carries the offset and the field number.
    core::EncodeLE32(p + 12, f.offset);
    core::EncodeLE16(p + 26, static_cast<uint16_t>(f.number));
    fields_.push_back(std::move(f));
  }
  if (offset != rl) throw DbfError(Format(msg::kHeaderInvalid, name));

  // Every counted record must lie in the file (the end-of-file byte after
  // them may be missing).
  const uint64_t needed = hl + static_cast<uint64_t>(header_.record_count) * rl;
  if (needed > static_cast<uint64_t>(file_size))
    throw DbfError(Format(msg::kHeaderInvalid, name));

  descriptor_area_.assign(rest.begin(),
                          rest.begin() + count * kFieldDescriptorSize);
  header_length_ = hl;
  record_length_ = rl;
}

void DbfFile::CloseFile() {
  if (closed_) return;
  std::exception_ptr error;
  try {
    WritePendingAppends();
    // Header changes not yet written (deferred by an unshared table or by a
    // table lock still held) must reach the file before it goes.
    if (header_dirty_) HdrWrite(true);
    if (memo_ && !memo_->closed()) memo_->FlushFile();
  } catch (...) {
    error = std::current_exception();
  }
  pending_.clear();
  DropWindow();
  try {
    DiskFile::CloseFile();  // flushes what was written, releases locks
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  table_locked_ = false;
  header_byte_locked_ = false;
  batch_ = false;
  if (error) std::rethrow_exception(error);
}

void DbfFile::Close() {
  std::exception_ptr error;
  try {
    CloseFile();
  } catch (...) {
    error = std::current_exception();
  }
  try {
    memo_.reset();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}

[[noreturn]] void DbfFile::ThrowRead() const {
  throw DbfError(Format(msg::kErrorOnRead, full_name_.c_str()));
}

// ---------------------------------------------------------------------------
// Disk-file slots.

int64_t DbfFile::FileSize() {
  WritePendingAppends();
  return DiskFile::FileSize();
}

int64_t DbfFile::ReadAt(void* buf, size_t length, uint64_t offset) {
  WritePendingAppends();
  return DiskFile::ReadAt(buf, length, offset);
}

void DbfFile::WriteAt(const void* buf, size_t length, uint64_t offset) {
  WritePendingAppends();
  // A window read in place shows the write the moment it is made: what
  // must stay as it was read leaves the window before.
  if (window_in_place_) PrepareWindowForWrite(length, offset);
  DiskFile::WriteAt(buf, length, offset);
  PatchWindow(buf, length, offset);
}

void DbfFile::Truncate(uint64_t size) {
  WritePendingAppends();
  DropWindow();
  DiskFile::Truncate(size);
}

void DbfFile::FlushFile() {
  if (closed_) return;
  WritePendingAppends();
  if (!shared_) HdrWrite(true);
  DiskFile::FlushFile();
  if (memo_) memo_->FlushFile();
  StatusUpdate(kEventAfterFlush, current_recno_);
}

void DbfFile::RenameFile(const std::string& new_name) {
  // The memo file is opened first, so that a missing memo file stops the
  // rename before anything is renamed.
  Db3Memo* memo = memo_present_ ? MemoFile() : nullptr;
  DiskFile::RenameFile(new_name);
  if (memo != nullptr) memo->RenameMemo(full_name_);
}

// ---------------------------------------------------------------------------
// The read-ahead window and pending appends.

void DbfFile::DropWindow() {
  MaterializeSaved();
  if (window_record_ != nullptr) UnshareRecord();
  window_first_ = 0;
  window_count_ = 0;
  window_data_ = nullptr;
  window_in_place_ = false;
}

void DbfFile::FillWindow(int64_t first, int64_t count, int64_t needed) {
  DropWindow();
  if (!shared_ && InPlaceWindow(first, count, needed)) return;
  const uint64_t bytes = static_cast<uint64_t>(count) * record_length_;
  window_.resize(bytes + kRecordSlack);
  window_[bytes] = kEndOfFile;
  window_data_ = window_.data();
  int64_t got = ReadAt(window_.data(), bytes, RecordOffset(first));
  int64_t whole = got < 0 ? 0 : got / record_length_;
  window_first_ = first;
  window_count_ = whole;
}

bool DbfFile::InPlaceWindow(int64_t first, int64_t count, int64_t needed) {
  // Nobody else writes an unshared file, so its records can be read where
  // the mapping shows them instead of being copied. The slack behind the
  // last record must lie inside the file too: near the end of the file the
  // window stops short of it, and the last records come by copy.
  WritePendingAppends();
  const int64_t slack_records = static_cast<int64_t>(
      (kRecordSlack + record_length_ - 1) / record_length_);
  for (int attempt = 0; attempt < 2 && first + count > needed; ++attempt) {
    const uint64_t bytes = static_cast<uint64_t>(count) * record_length_;
    const char* view = View(RecordOffset(first), bytes + kRecordSlack);
    if (view != nullptr) {
      window_data_ = const_cast<char*>(view);
      window_in_place_ = true;
      window_first_ = first;
      window_count_ = count;
      return true;
    }
    if (!mapped()) return false;
    count -= slack_records;
  }
  return false;
}

bool DbfFile::WindowOverlap(size_t length, uint64_t offset, char** at,
                            size_t* span) const {
  if (window_count_ == 0) return false;
  const uint64_t begin = RecordOffset(window_first_);
  const uint64_t end =
      begin + static_cast<uint64_t>(window_count_) * record_length_;
  const uint64_t lo = std::max<uint64_t>(begin, offset);
  const uint64_t hi = std::min<uint64_t>(end, offset + length);
  if (lo >= hi) return false;
  *at = window_data_ + (lo - begin);
  *span = static_cast<size_t>(hi - lo);
  return true;
}

void DbfFile::KeepReadRecordsOutOf(const char* at, size_t span) {
  MaterializeSaved();
  // The current record keeps what it was read as: a write over its place
  // in the window copies it out first.
  if (window_record_ != nullptr && window_record_ < at + span &&
      at < window_record_ + record_length_)
    UnshareRecord();
}

void DbfFile::PrepareWindowForWrite(size_t length, uint64_t offset) {
  char* at;
  size_t span;
  if (WindowOverlap(length, offset, &at, &span)) KeepReadRecordsOutOf(at, span);
}

void DbfFile::PatchWindow(const void* buf, size_t length, uint64_t offset) {
  char* at;
  size_t span;
  if (window_in_place_ || !WindowOverlap(length, offset, &at, &span)) return;
  KeepReadRecordsOutOf(at, span);
  // (buf may be the window itself: a record written as it was served.)
  const uint64_t from = RecordOffset(window_first_) +
                        static_cast<uint64_t>(at - window_data_) - offset;
  std::memmove(at, static_cast<const char*>(buf) + from, span);
}

void DbfFile::WritePendingAppends() {
  if (pending_.empty()) return;
  MaterializeSaved();
  pending_.push_back(kEndOfFile);
  try {
    DiskFile::WriteAt(pending_.data(), pending_.size(),
                      RecordOffset(pending_first_));
  } catch (...) {
    pending_.pop_back();
    throw;
  }
  pending_.clear();
}

void DbfFile::WriteAppendsAndCount() {
  if ((shared_ && !batch_) || closed_ || !read_write_) return;
  WritePendingAppends();
  if (header_dirty_) HdrWrite(true);
}

// ---------------------------------------------------------------------------
// Header.

void DbfFile::HdrRead() {
  // An unshared file is never changed by anyone else. While a table lock is
  // held nobody else can append either (the header byte lies in the locked
  // region), and a re-read would lose the count of appends whose header
  // write the lock defers.
  // Nor while an append batch holds the header lock: the count then
  // includes the batch's records not yet written.
  if (!shared_ || batch_ || (table_locked_ && header_dirty_)) return;
  uint8_t raw[kTableHeaderSize];
  if (ReadAt(raw, sizeof raw, 0) < static_cast<int64_t>(kTableHeaderSize))
    ThrowRead();
  header_ = TableHeader::Decode(raw);
  record_count_ = header_.record_count;
}

void DbfFile::HdrWrite(bool force) {
  if (closed_ || !read_write_ || !header_dirty_) return;
  if (!force && table_locked_) return;
  platform::LocalTime now = platform::Now();
  header_.year = HeaderYear(now.year);
  header_.month = static_cast<uint8_t>(now.month);
  header_.day = static_cast<uint8_t>(now.day);
  header_.record_count = record_count_;
  header_.flags = static_cast<uint8_t>(
      (production_index_ ? kFlagProduction : 0) | (memo_flag_ ? kFlagMemo : 0) |
      (flag04_ ? kFlag04 : 0));
  header_.time_stamp = TimeStamp(now);
  header_.encrypted = encrypted_ ? 1 : 0;
  header_.user_id = user_id_;
  uint8_t raw[kTableHeaderSize];
  header_.Encode(raw);
  WriteAt(raw, sizeof raw, 0);
  header_dirty_ = false;
}

void DbfFile::HdrStamp() {
  if (closed_ || !read_write_ || !header_dirty_ || table_locked_) return;
  // An unshared table keeps the header dirty: the whole header is written
  // once, by the flush or the close; so does an append batch, at its end.
  if (!shared_ || batch_) return;
  platform::LocalTime now = platform::Now();
  header_.time_stamp = TimeStamp(now);
  header_.user_id = user_id_;
  uint8_t stamp[8];
  core::EncodeLE32(stamp, header_.time_stamp);
  core::EncodeLE32(stamp + 4, static_cast<uint32_t>(user_id_));
  WriteAt(stamp, sizeof stamp, 16);
  const auto year = HeaderYear(now.year);
  const auto month = static_cast<uint8_t>(now.month);
  const auto day = static_cast<uint8_t>(now.day);
  if (year != header_.year || month != header_.month || day != header_.day) {
    header_.year = year;
    header_.month = month;
    header_.day = day;
    uint8_t first[4] = {header_.version, year, month, day};
    WriteAt(first, sizeof first, 0);
  }
  header_dirty_ = false;
}

Db3Memo* DbfFile::MemoFile() {
  if (!memo_present_) return nullptr;
  if (!memo_)
    memo_ = OpenMemoFile(full_name_, header_.version, read_write_, shared_,
                         protocol_);
  return memo_.get();
}

void DbfFile::SetRecordBuffer(char* buf) {
  record_ = buf != nullptr ? buf : own_record_;
  in_place_serial_ = record_ == window_record_ ? window_serial_ : 0;
}

void DbfFile::SetRecordCount(uint32_t count) {
  WritePendingAppends();
  DropWindow();
  record_count_ = count;
  if (current_recno_ < 0 || static_cast<uint32_t>(current_recno_) > count)
    current_recno_ = 0;
  if (saved_recno_ < 0 || static_cast<uint32_t>(saved_recno_) > count)
    saved_recno_ = 0;
}

// ---------------------------------------------------------------------------
// Records.

void DbfFile::StatusUpdate(int event, int32_t value) {
  if (event == kEventAfterRead || event == kEventAfterWrite)
    record_changed_ = false;
}

void DbfFile::GetRec(int32_t code) {
  // The step of a sequential scan, to a record in the window while the
  // record buffer is the table's own: what the general path below does in
  // that case, without its tests.
  if (code == core::kNavNext && record_ == own_record_ &&
      current_recno_ + int64_t{1} >= window_first_ &&
      current_recno_ + int64_t{1} < window_first_ + window_count_ &&
      current_recno_ + int64_t{1} <= record_count_) {
    bof_ = false;
    eof_ = false;
    StatusUpdate(kEventBeforeRead, code);
    ServeFromWindow(current_recno_ + int64_t{1});
    ++current_recno_;
    StatusUpdate(kEventAfterRead, current_recno_);
    saved_recno_ = current_recno_;
    saved_in_ = SavedIn::kWindow;
    return;
  }
  if (code == 0) return;
  if (record_count_ == 0) HdrRead();
  if (record_count_ == 0) {
    bof_ = true;
    eof_ = true;
    return;
  }
  bof_ = false;
  eof_ = false;
  int64_t b;
  switch (code) {
    case -5:
      b = current_recno_;
      break;
    case -4:
      b = record_count_;
      break;
    case -3:
      b = 1;
      break;
    case -2:
      b = static_cast<int64_t>(current_recno_) - 1;
      break;
    case -1:
      b = static_cast<int64_t>(current_recno_) + 1;
      break;
    default:
      if (code < -5)
        throw DbfError(
            Format(msg::kRecordNotInTable, code, full_name_.c_str()));
      b = code;
  }
  // Moving back from record 1 (or from no record at all) stops at the
  // beginning; so does re-reading while no record has been read.
  if (b < 1) {
    bof_ = true;
    return;
  }
  if (b > record_count_) {
    HdrRead();
    if (b > record_count_) {
      if (b > static_cast<int64_t>(record_count_) + 1)
        throw DbfError(Format(msg::kRecordNotInTable, static_cast<int>(b),
                              full_name_.c_str()));
      eof_ = true;
      return;
    }
  }
  StatusUpdate(kEventBeforeRead, code);
  // (The saved record is replaced below; whatever changes the window on the
  // way copies it out first, so that it stays right if the read fails.)
  const bool from_window = ReadRecord(code, b);
  current_recno_ = static_cast<int32_t>(b);
  StatusUpdate(kEventAfterRead, current_recno_);
  // A record served from the window stays there as the saved record until
  // it is needed (a sequential scan copies each record once, not twice).
  saved_recno_ = current_recno_;
  if (from_window)
    saved_in_ = SavedIn::kWindow;
  else if (record_ == record_buffer_.data())
    saved_in_ = SavedIn::kOwnBuffer;  // copied out before the buffer changes
  else
    std::memcpy(saved_record_.data(), record_, record_length_);
}

void DbfFile::MaterializeSaved() const {
  if (saved_in_ == SavedIn::kOwnCopy) return;
  const SavedIn where = saved_in_;
  saved_in_ = SavedIn::kOwnCopy;
  const int64_t b = saved_recno_;
  if (where == SavedIn::kOwnBuffer) {
    std::memcpy(saved_record_.data(), record_buffer_.data(), record_length_);
  } else if (where == SavedIn::kWindow) {
    if (b >= window_first_ && b < window_first_ + window_count_) {
      std::memcpy(saved_record_.data(),
                  window_data_ +
                      static_cast<size_t>(b - window_first_) * record_length_,
                  record_length_);
    }
  } else if (b >= pending_first_ &&
             static_cast<uint64_t>(b - pending_first_ + 1) * record_length_ <=
                 pending_.size()) {
    std::memcpy(saved_record_.data(),
                pending_.data() +
                    static_cast<size_t>(b - pending_first_) * record_length_,
                record_length_);
  }
}

void DbfFile::ServeFromWindow(int64_t b) {
  char* slot =
      window_data_ + static_cast<size_t>(b - window_first_) * record_length_;
  // The mapping is read where it lies: the lines a few records on start
  // loading now (the processor's own prefetcher stops at page bounds).
  if (window_in_place_) PrefetchRecord(b + kPrefetchRecords);
  if (record_ == own_record_) {
    record_ = own_record_ = window_record_ = slot;
    in_place_serial_ = ++window_serial_;
  } else {
    std::memcpy(record_, slot, record_length_);
  }
}

void DbfFile::UnshareRecord() const {
  // (Callers go on to write the own buffer: the saved record leaves it.)
  if (saved_in_ == SavedIn::kOwnBuffer) MaterializeSaved();
  if (window_record_ == nullptr) return;
  char* own = record_buffer_.data();
  std::memcpy(own, window_record_, record_length_);
  if (record_ == window_record_) record_ = own;
  own_record_ = own;
  window_record_ = nullptr;
  in_place_serial_ = 0;
}

bool DbfFile::ReadRecord(int32_t code, int64_t b) {
  const bool navigation = core::IsMove(code);
  const bool in_window =
      b >= window_first_ && b < window_first_ + window_count_;
  // A shared table serves only navigation from the window: a record asked
  // for by number (or re-read) comes from the file.
  if (in_window && (navigation || !shared_)) {
    ServeFromWindow(b);
    return true;
  }
  if (navigation) {
    const int64_t span = std::max<int64_t>(
        1,
        (shared_ ? kSharedReadAheadBytes : kReadAheadBytes) / record_length_);
    int64_t first;
    int64_t last;
    if (code == core::kNavNext || code == core::kNavTop) {
      first = b;
      last = std::min<int64_t>(record_count_, b + span - 1);
    } else {
      last = b;
      first = std::max<int64_t>(1, b - span + 1);
    }
    FillWindow(first, last - first + 1, b);
    if (b >= window_first_ + window_count_) ThrowRead();
    ServeFromWindow(b);
    return true;
  }
  // Read from the file into the table's own buffer (never into the window).
  if (record_ == own_record_) {
    record_ = own_record_ = record_buffer_.data();
    window_record_ = nullptr;
  }
  in_place_serial_ = 0;
  if (saved_in_ == SavedIn::kOwnBuffer && record_ == record_buffer_.data()) {
    // The saved record is about to be read over: should the read fail,
    // there is none (an old image is then read from the file when needed).
    saved_in_ = SavedIn::kOwnCopy;
    saved_recno_ = 0;
  }
  if (ReadAt(record_, record_length_, RecordOffset(b)) <
      static_cast<int64_t>(record_length_))
    ThrowRead();
  PatchWindow(record_, record_length_, RecordOffset(b));
  // The own buffer holds the record as read: field scans may measure it
  // once for all its fields, as a record served from the window.
  if (record_ == own_record_) in_place_serial_ = ++window_serial_;
  return false;
}

void DbfFile::PutRec(int32_t recno) {
  if (recno <= 0 || static_cast<uint32_t>(recno) > record_count_)
    throw DbfError(Format(msg::kRecordNotInTable, recno, full_name_.c_str()));
  StatusUpdate(kEventBeforeWrite, recno);
  UnshareRecord();
  MaterializeSaved();
  if (saved_recno_ != recno) {
    // The record's old image, for whoever compares old and new (indexes).
    const int64_t b = recno;
    if (!shared_ && b >= window_first_ && b < window_first_ + window_count_) {
      std::memcpy(saved_record_.data(),
                  window_data_ +
                      static_cast<size_t>(b - window_first_) * record_length_,
                  record_length_);
    } else if (ReadAt(saved_record_.data(), record_length_, RecordOffset(b)) <
               static_cast<int64_t>(record_length_)) {
      ThrowRead();
    }
    saved_recno_ = recno;
  }
  header_dirty_ = true;
  // The record written becomes the saved record even when the event hooks
  // (index maintenance pointing the buffer at the old image and back) leave
  // the record buffer pointing elsewhere.
  const char* written = record_;
  WriteAt(written, record_length_, RecordOffset(recno));
  current_recno_ = recno;
  HdrStamp();
  StatusUpdate(kEventAfterWrite, recno);
  if (auto_flush_) FlushFile();
  saved_in_ = SavedIn::kOwnCopy;
  std::memcpy(saved_record_.data(), written, record_length_);
  saved_recno_ = recno;
}

int32_t DbfFile::AppendBuffered() {
  StatusUpdate(kEventBeforeWrite, 0);
  UnshareRecord();
  record_changed_ = true;
  header_dirty_ = true;
  record_[0] = kLiveMark;
  if (pending_.empty()) {
    pending_first_ = static_cast<int64_t>(record_count_) + 1;
    pending_.reserve(kAppendChunkBytes + record_length_ + 1);
  }
  pending_.insert(pending_.end(), record_, record_ + record_length_);
  ++record_count_;
  current_recno_ = static_cast<int32_t>(record_count_);
  // The appended record is the saved record; it is copied out of the
  // pending appends only when it is asked for or before they are written.
  saved_recno_ = current_recno_;
  saved_in_ = SavedIn::kPending;
  // Each chunk of appends is a checkpoint: the records, then the count
  // that takes them in, so that a process killed at any moment loses at
  // most the chunk in memory.
  if (pending_.size() >= kAppendChunkBytes) WriteAppendsAndCount();
  StatusUpdate(kEventAfterWrite, 0);
  bof_ = false;
  eof_ = false;
  return current_recno_;
}

int32_t DbfFile::AppendRec() {
  // (A read-only table takes the direct path, whose write reports the
  // refusal at once instead of at the close.)
  if ((!shared_ || batch_) && read_write_) return AppendBuffered();
  const char* written = nullptr;
  HdrLock();
  try {
    StatusUpdate(kEventBeforeWrite, 0);
    UnshareRecord();
    record_changed_ = true;
    header_dirty_ = true;
    HdrRead();  // picks up the records other programs appended
    record_[0] = kLiveMark;
    record_[record_length_] = kEndOfFile;
    written = record_;
    const uint32_t recno = record_count_ + 1;
    // The record and the end-of-file byte behind it, in one write.
    WriteAt(written, record_length_ + 1, RecordOffset(recno));
    record_count_ = recno;
    current_recno_ = static_cast<int32_t>(recno);
    HdrWrite(false);
    StatusUpdate(kEventAfterWrite, 0);
    FlushFile();
  } catch (...) {
    HdrUnlock();
    throw;
  }
  HdrUnlock();
  bof_ = false;
  eof_ = false;
  saved_in_ = SavedIn::kOwnCopy;
  std::memcpy(saved_record_.data(), written, record_length_);
  saved_recno_ = current_recno_;
  return current_recno_;
}

void DbfFile::BeginAppendBatch() {
  if (!shared_ || !read_write_ || closed_ || batch_) return;
  HdrLock();
  try {
    HdrRead();  // picks up the records other programs appended
  } catch (...) {
    HdrUnlock();
    throw;
  }
  batch_ = true;
}

void DbfFile::EndAppendBatch() {
  if (!batch_) return;
  // The records, then the count that takes them in, then one flush.
  core::ScopeExit end([this] {
    batch_ = false;
    HdrUnlock();
  });
  WritePendingAppends();
  header_dirty_ = true;
  HdrWrite(true);
  FlushFile();
}

// ---------------------------------------------------------------------------
// Locks.

void DbfFile::SetLockProtocol(LockProtocol protocol) {
  switch (protocol) {
    case LockProtocol::kDefault:
    case LockProtocol::kFoxLock:
      lock_base_ = kDefaultBase;
      lock_header_byte_ = kDefaultHeaderByte;
      lock_table_length_ = kDefaultTableLength;
      index_lock_ = false;
      break;
    case LockProtocol::kDB4Lock:
      lock_base_ = kDefaultBase;
      lock_header_byte_ = kDb4HeaderByte;
      lock_table_length_ = kDb4TableLength;
      index_lock_ = false;
      break;
    case LockProtocol::kClipLock:
      lock_base_ = kClipNumber;
      lock_header_byte_ = kClipNumber;
      lock_table_length_ = kClipNumber;
      index_lock_ = true;
      break;
    default:
      break;  // values from 4 upward keep the numbers in force
  }
  protocol_ = protocol;
  if (memo_) memo_->SetLockProtocol(protocol);
}

bool DbfFile::RecordLockOffset(int64_t r, uint64_t* offset) const {
  switch (protocol_) {
    case LockProtocol::kDefault:
    case LockProtocol::kFoxLock:
      if (IndexOpenForLock())
        *offset = kDefaultHeaderByte - static_cast<uint64_t>(r);
      else
        *offset = static_cast<uint64_t>(
            static_cast<int64_t>(kDefaultBase) + header_length_ +
            (r - 1) * static_cast<int64_t>(record_length_));
      return true;
    case LockProtocol::kDB4Lock:
      *offset = kDb4HeaderByte - static_cast<uint64_t>(r) - 1;
      return true;
    case LockProtocol::kClipLock:
      *offset = kClipNumber + static_cast<uint64_t>(r);
      return true;
    default:
      return false;
  }
}

bool DbfFile::RegionLock(uint64_t offset, uint64_t length) {
  if (table_locked_) {
    AddLockCount();
    return true;
  }
  return LockRegion(offset, length);
}

bool DbfFile::HdrLock() {
  if (!shared_ || table_locked_) return true;
  const uint32_t interval = retry_interval_ms_;
  if (interval == 0) {
    if (OsLock(lock_header_byte_, 1)) {
      header_byte_locked_ = true;
      return true;
    }
    throw DbfError(Format(msg::kCanNotLock, full_name_.c_str()));
  }
  // Bulk writers hold the header byte briefly and come back for it at
  // once: waiters take it in turn.
  if (LockInTurn(lock_header_byte_,
                 [this] { return OsLock(lock_header_byte_, 1); })) {
    header_byte_locked_ = true;
    return true;
  }
  throw DbfError(Format(msg::kCanNotLock, full_name_.c_str()));
}

void DbfFile::HdrUnlock() {
  // Only a header byte this object locked itself is released: under a table
  // lock the byte lies inside the locked region, and releasing it would cut
  // a hole into that lock.
  if (shared_ && header_byte_locked_) OsUnlock(lock_header_byte_, 1);
  header_byte_locked_ = false;
}

bool DbfFile::FileLockTable() {
  if (table_locked_) return RegionLock(lock_base_, lock_table_length_);
  table_locked_ = LockRegion(lock_base_, lock_table_length_);
  if (table_locked_) {
    DropWindow();
    HdrRead();
  }
  return table_locked_;
}

bool DbfFile::FileLockAll() {
  if (table_locked_) return RegionLock(0, kWholeFileLength);
  table_locked_ = LockRegion(0, kWholeFileLength);
  if (table_locked_) {
    DropWindow();
    HdrRead();
  }
  return table_locked_;
}

void DbfFile::FileUnlock() {
  if (table_locked_ && lock_count_ == 1) HdrWrite(true);
  Unlock();
  table_locked_ = table_locked_ && lock_count_ > 0;
}

bool DbfFile::RecLock() {
  uint64_t offset;
  if (!RecordLockOffset(current_recno_, &offset)) return false;
  return RegionLock(offset, 1);
}

}  // namespace vpdir::dbf
