/*
 * Binds a generic DataSet to one xBase table through a DbfObject handler that exists only while
 * the dataset is open. Each record buffer holds the record image, an end-of-file byte and a
 * nine-byte trailer with the record number, a flag and the bookmark. Handler calls that must read
 * or write a particular buffer go through BufferScope. Navigation is lazy: top_pending_ and
 * bottom_pending_ defer the move to the first or last record until GetRecord runs. Index files,
 * tags, filters, key ranges and master-detail ranges are installed on the handler; setters that
 * change them while open first require browse mode and then reposition the cursor.
 */
#include "tables/dbf_data_set.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "core/bytes.h"
#include "core/dbf_date.h"
#include "core/errors.h"
#include "core/variant.h"
#include "expr/expr_variable.h"
#include "index/index_file.h"
#include "index/index_tag.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "tables/alias_list.h"
#include "tables/dbf_blob_stream.h"
#include "text/codepage.h"

namespace vpdir::tables {

using core::DbfError;
using core::Format;
namespace msg = core::msg;

namespace {

// Offsets of the buffer's trailer behind the record image and its 0x1A.
constexpr size_t kRecnoOffset = 0;
constexpr size_t kFlagOffset = 4;
constexpr size_t kBookmarkOffset = 5;
// Nine bytes: recno (4), flag (1), bookmark (4). E.g. record_length_ 100 puts recno at 101 to 104,
// the flag at 105 and the bookmark at 106 to 109, in a 110-byte buffer.
constexpr size_t kTrailerSize = 9;

// Points the handler's record buffer at a dataset buffer for the scope.
class BufferScope {
 public:
  // The handler works on the pointed buffer until the destructor resets the pointer to nullptr, so
  // an inner scope would leave it null on exit.
  BufferScope(DbfObject& handler, const char* buffer) : handler_(handler) {
    handler_.PointRecordBuffer(const_cast<char*>(buffer));
  }
  ~BufferScope() { handler_.PointRecordBuffer(nullptr); }
  BufferScope(const BufferScope&) = delete;
  BufferScope& operator=(const BufferScope&) = delete;

 private:
  DbfObject& handler_;
};

// Drops every leading and trailing byte at or below the space, so tabs and control bytes go too.
std::string Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
    s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
    s.remove_suffix(1);
  return std::string(s);
}

// Splits on ';' and trims each piece; e.g. "A; ;B;" gives {"A","B"}. The <= bound makes the loop
// also take the last segment, even an empty one after a trailing ';'.
std::vector<std::string> SplitNames(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string name = Trim(list.substr(start, end - start));
    if (!name.empty()) out.push_back(std::move(name));
    start = end + 1;
  }
  return out;
}

// The text a key value is given to the range and seek operations in.
std::string KeyText(const core::Variant& v) {
  switch (v.kind()) {
    case core::VariantKind::kNumeric: {
      char buf[40];
      // %.15g keeps up to 15 significant digits without trailing zeros; e.g. 12.5 gives "12.5" and
      // 3.0 gives "3".
      std::snprintf(buf, sizeof buf, "%.15g", v.AsFloat());
      return buf;
    }
    case core::VariantKind::kDate:
      return core::DbfDate::Instance().DateToText(v.AsDate());
    case core::VariantKind::kLogical:
      return v.AsBoolean() ? "T" : "F";
    default:
      return std::string(v.text());
  }
}

// Splits an index file list: "," and ";" separate outside double quotes,
// blanks, "," and ";" after a separator (or at the start) are skipped,
// quotes are dropped, entries trimmed, empty ones dropped.
std::vector<std::string> SplitIndexList(std::string_view list) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  bool skipping = true;
  // E.g. "a,b.ndx", c gives the entries a,b.ndx and c: the quoted comma stays in the entry, and
  // the blank after the separator is skipped.
  for (char c : list) {
    if (skipping && (c == ' ' || c == ',' || c == ';')) continue;
    skipping = false;
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ',' || c == ';')) {
      std::string t = Trim(current);
      if (!t.empty()) out.push_back(std::move(t));
      current.clear();
      skipping = true;
    } else {
      current += c;
    }
  }
  std::string t = Trim(current);
  if (!t.empty()) out.push_back(std::move(t));
  return out;
}

}  // namespace

DbfDataSet::DbfDataSet() = default;

DbfDataSet::~DbfDataSet() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; Close() does.
  }
}

std::string DbfDataSet::About() {
  return "DbfDataSet 1.0 (vpdir xBase engine)";
}

// Operations that need an open table reach the handler through here, so a closed dataset fails
// with kDataSetClosed instead of dereferencing null.
DbfObject& DbfDataSet::Handler() const {
  if (!handler_) throw DbfError(msg::kDataSetClosed);
  return *handler_;
}

void DbfDataSet::CheckInactive() const {
  if (active()) throw DbfError(msg::kDataSetOpen);
}

// Throws while CreateTag, Pack or CopyTo have busy_ set; each resets it to kIdle before rethrowing
// its own error.
void DbfDataSet::CheckBusy() const {
  if (busy_ == kBuildingIndex) throw DbfError(msg::kBusyIndexing);
  if (busy_ == kCopying) throw DbfError(msg::kBusyCopying);
}

// --- Properties. ---

void DbfDataSet::SetDatabaseName(const std::string& name) {
  // An unchanged name is accepted even while open; any real change requires the dataset to be
  // closed.
  if (name == database_name_) return;
  CheckInactive();
  std::string value = name;
  // A non-default directory loses one trailing separator, and a non-empty one is registered
  // through AliasList::AddSelf before being stored.
  if (!IsDefaultDirectory(value)) {
    if (platform::EndsWithSeparator(value)) value.pop_back();
    if (!value.empty()) AliasList::Instance().AddSelf(value);
  }
  database_name_ = value;
}

void DbfDataSet::SetTableName(const std::string& name) {
  if (name == table_name_) return;
  CheckInactive();
  table_name_ = name;
}

void DbfDataSet::set_exclusive(bool on) {
  // Same rule as the names: an equal value is accepted while open, and a different one needs an
  // inactive dataset.
  if (on == exclusive_) return;
  CheckInactive();
  exclusive_ = on;
}

void DbfDataSet::set_read_only(bool on) {
  if (on == read_only_) return;
  CheckInactive();
  read_only_ = on;
}

void DbfDataSet::set_large_integer_as(LargeIntMode m) {
  if (m == large_integer_as_) return;
  CheckInactive();
  large_integer_as_ = m;
}

void DbfDataSet::set_encryption_key(const std::string& key) {
  if (key == encryption_key_) return;
  CheckInactive();
  encryption_key_ = key;
}

void DbfDataSet::set_use_deleted(bool on) {
  if (on == use_deleted_) return;
  // Stored first, so a closed dataset keeps the value for the next open. An open one needs browse
  // mode and restarts at the first record.
  use_deleted_ = on;
  if (active()) {
    CheckBrowseMode();
    handler_->set_use_deleted(on);
    First();
  }
}

void DbfDataSet::set_auto_flush(bool on) {
  // Unlike the setters above, these three are allowed while open and are passed straight to a live
  // handler.
  auto_flush_ = on;
  if (handler_) handler_->set_auto_flush(on);
}

void DbfDataSet::set_lock_protocol(dbf::LockProtocol p) {
  lock_protocol_ = p;
  if (handler_) handler_->SetLockProtocol(p);
}

void DbfDataSet::set_user_id(int32_t id) {
  user_id_ = id;
  if (handler_) handler_->set_user_id(id);
}

std::string DbfDataSet::TablePath() const {
  std::string name = table_name_;
  // E.g. table "CUST" becomes "CUST.DBF", appended directly to the directory resolved from
  // database_name_.
  if (!platform::HasExtension(name)) name += ".DBF";
  return AliasList::Instance().Resolve(database_name_) + name;
}

// --- Opening and closing. ---

void DbfDataSet::InternalOpen() {
  if (table_name_.empty()) throw DbfError(msg::kTableNameMissing);
  // The default extension is written back into table_name_, so the name stays as it was opened.
  if (!platform::HasExtension(table_name_)) table_name_ += ".DBF";
  const std::string path = TablePath();
  if (!platform::FileExists(path))
    throw DbfError(Format(msg::kCannotFindFile, path.c_str()));
  if (!encryption_key_.empty())
    throw DbfError(Format(msg::kEncryptionKey, path.c_str()));
  // The handler is built from the path and the inverted read-only and exclusive flags, then given
  // the stored properties before any record is read.
  handler_ = std::make_unique<DbfObject>(path, !read_only_, !exclusive_);
  DbfObject& h = *handler_;
  // The handler calls back through this hook. AcceptRecord passes every record until the dataset
  // state leaves kInactive.
  h.set_accept_hook([this] { return AcceptRecord(); });
  h.set_progress(&status_relay_);
  h.set_auto_flush(auto_flush_);
  h.set_use_deleted(use_deleted_);
  h.SetLockProtocol(lock_protocol_);
  h.set_user_id(user_id_);
  // Cached because the buffer layout helpers size and index buffers by it.
  record_length_ = h.record_length();
  BuildFieldDefs();
  if (filtered_) InstallFilter();
  top_pending_ = true;
  bottom_pending_ = false;
  OpenIndexFiles(/*during_open=*/true);
  ApplyMasterRange();
  // The pending-top flags are set again after the index files and the master range are applied, so
  // the first fetch starts from the top of whatever order and range ended up active.
  top_pending_ = true;
  bottom_pending_ = false;
}

void DbfDataSet::InternalClose() {
  // Cursor and edit bookkeeping is reset even when no handler was ever created.
  top_pending_ = bottom_pending_ = false;
  copied_buffer_ = nullptr;
  edit_flag_ = false;
  busy_ = kIdle;
  if (!handler_) return;
  // Moving the handler out first leaves handler_ null even if Close throws.
  std::unique_ptr<DbfObject> h = std::move(handler_);
  h->Close();
}

void DbfDataSet::BuildFieldDefs() {
  DbfObject& h = Handler();
  FieldDefs& defs = mutable_field_defs();
  defs.Clear();
  // Fields are numbered from 1. field_no keeps the handler's number, so skipped fields leave gaps.
  for (int n = 1; n <= h.field_count(); ++n) {
    const char letter = text::UpperAnsi(h.FieldType(n));
    const int width = h.FieldLen(n);
    const int decimals = h.FieldDecimals(n);
    FieldDef def;
    def.name = h.FieldName(n);
    def.field_no = n;
    switch (letter) {
      case 'C':
        def.type = FieldType::kString;
        def.size = width;
        break;
      case 'D':
        def.type = FieldType::kDate;
        break;
      case 'N':
      case 'F':
        // Typed by decimals and width: e.g. N(4,0) gives kSmallInt, N(9,0) gives kInteger, N(12,0)
        // follows large_integer_as_, and any decimals give kFloat.
        if (decimals > 0) {
          def.type = FieldType::kFloat;
        } else if (width < 5) {
          def.type = FieldType::kSmallInt;
        } else if (width < 10) {
          def.type = FieldType::kInteger;
        } else {
          def.type = large_integer_as_ == LargeIntMode::kAsLargeInt
                         ? FieldType::kLargeInt
                     : large_integer_as_ == LargeIntMode::kAsFloat
                         ? FieldType::kFloat
                         : FieldType::kInteger;
        }
        break;
      case 'I':
        def.type = FieldType::kInteger;
        break;
      case 'L':
        def.type = FieldType::kBoolean;
        break;
      case 'M':
        def.type = FieldType::kMemo;
        break;
      case 'B':
        // Visual FoxPro keeps a double in B; elsewhere it is a binary memo.
        def.type = h.is_vfp() ? FieldType::kFloat : FieldType::kBlob;
        break;
      case 'G':
        def.type = FieldType::kBlob;
        break;
      case 'T':
        def.type = FieldType::kDateTime;
        break;
      case 'Y':
        def.type = FieldType::kCurrency;
        break;
      default:
        // An unknown type letter adds no definition, because continue skips the Add below.
        continue;
    }
    defs.Add(std::move(def));
  }
}

size_t DbfDataSet::RecordBufferSize() const {
  // The record image, one end-of-file byte, then the trailer.
  return record_length_ + 1 + kTrailerSize;
}

void DbfDataSet::StoreBufferInfo(char* buffer, int32_t recno,
                                 BookmarkFlag flag) const {
  // The record number is written both as recno and as bookmark; BookmarkOf reads only the second.
  char* t = buffer + record_length_ + 1;
  core::EncodeLE32(t + kRecnoOffset, static_cast<uint32_t>(recno));
  t[kFlagOffset] = static_cast<char>(flag);
  core::EncodeLE32(t + kBookmarkOffset, static_cast<uint32_t>(recno));
}

int32_t DbfDataSet::BookmarkOf(const char* buffer) const {
  return static_cast<int32_t>(
      core::DecodeLE32(buffer + record_length_ + 1 + kBookmarkOffset));
}

// --- Fetching. ---

GetResult DbfDataSet::GetRecord(char* buffer, GetMode mode) {
  DbfObject& h = Handler();
  // Cleared first, so a failed or empty fetch never leaves GetFieldText trusting a stale buffer.
  copied_buffer_ = nullptr;
  try {
    switch (mode) {
      case GetMode::kNext:
        // A pending top turns the first next-fetch into a move to the top. A pending bottom means
        // the cursor sits past the end, so kEof is returned without a handler call.
        if (top_pending_) {
          top_pending_ = false;
          h.GetRec(core::kNavTop);
        } else if (bottom_pending_) {
          return GetResult::kEof;
        } else {
          h.GetRec(core::kNavNext);
        }
        break;
      case GetMode::kPrior:
        if (top_pending_) return GetResult::kBof;
        // The mirror image: a pending bottom turns the first prior-fetch into a move to the
        // bottom.
        if (bottom_pending_) {
          bottom_pending_ = false;
          h.GetRec(core::kNavBottom);
        } else {
          h.GetRec(core::kNavPrevious);
        }
        break;
      case GetMode::kCurrent:
        if (top_pending_) return GetResult::kBof;
        if (bottom_pending_) return GetResult::kEof;
        h.GetRec(core::kNavCurrent);
        break;
    }
  } catch (const DbfError&) {
    // The handler's own error stays reachable as the nested exception.
    std::throw_with_nested(DbfError(msg::kBeyondRange));
  }
  // eof and bof are checked after the move, so an empty table or range ends here and the buffer is
  // left as it was.
  if (h.eof()) return GetResult::kEof;
  if (h.bof()) return GetResult::kBof;
  // The bytes as the handler holds them: record() would first copy a
  // record held in place in the read-ahead window, and count the record as
  // about to be written (its texts then are measured no more).
  std::memcpy(buffer, h.record_bytes(), record_length_);
  buffer[record_length_] = dbf::kEndOfFile;
  // kBfCurrent marks a fetched record, as against kBfInserted from InternalInitRecord.
  StoreBufferInfo(buffer, h.recno(), kBfCurrent);
  copied_buffer_ = buffer;
  // The serial lets GetFieldText tell whether the handler still holds this same record unchanged.
  copied_serial_ = h.record_serial();
  return GetResult::kOk;
}

void DbfDataSet::InternalFirst() {
  // Only flags are set here; the move itself waits for the next GetRecord.
  top_pending_ = true;
  bottom_pending_ = false;
}

void DbfDataSet::InternalLast() {
  bottom_pending_ = true;
  top_pending_ = false;
}

void DbfDataSet::InternalSetToRecord(const char* buffer) {
  top_pending_ = bottom_pending_ = false;
  const int32_t recno = BookmarkOf(buffer);
  // A zero bookmark, as an unposted insert has, does not move the handler.
  if (recno > 0) Handler().GetRec(recno);
}

void DbfDataSet::InternalGotoBookmark(int32_t bookmark) {
  DbfObject& h = Handler();
  top_pending_ = bottom_pending_ = false;
  // A bookmark past the cached count first rereads the header, since the table may have grown.
  // E.g. bookmark 51 with a cached count of 50 rereads the header, then fails only if 51 is still
  // above the count.
  if (bookmark > 0 && static_cast<uint32_t>(bookmark) > h.record_count())
    h.HdrRead();
  if (bookmark <= 0 || static_cast<uint32_t>(bookmark) > h.record_count())
    throw DbfError(
        Format(msg::kRecordNotInTable, bookmark, h.full_name().c_str()));
  h.GetRec(bookmark);
}

// --- Editing. ---

void DbfDataSet::InternalEdit(char* buffer) {
  DbfObject& h = Handler();
  // The buffer's bookmark picks the record, and the lock is taken only after the handler is
  // positioned on it.
  const int32_t recno = BookmarkOf(buffer);
  h.GetRec(recno);
  if (!h.RecLock()) throw DbfError(msg::kRecordLocked);
  // Read again under the lock: another program may have written it.
  h.GetRec(recno);
  BufferWritten(buffer);
  // Copies the record image and the byte after it. The trailer is untouched, so the bookmark
  // stays.
  std::memcpy(buffer, h.record(), record_length_ + 1);
  edit_flag_ = true;
}

// Releases the handler's lock before a new record is built; an insert takes no record lock here.
void DbfDataSet::InternalInsert() { Handler().Unlock(); }

void DbfDataSet::InternalInitRecord(char* buffer) {
  DbfObject& h = Handler();
  BufferWritten(buffer);
  {
    BufferScope scope(h, buffer);
    // BlankRecord writes into buffer through the scope, which ends before the end-of-file byte and
    // the trailer are set.
    h.BlankRecord();
  }
  buffer[record_length_] = dbf::kEndOfFile;
  // Record number 0 with kBfInserted marks a record not yet in the table.
  StoreBufferInfo(buffer, 0, kBfInserted);
}

void DbfDataSet::InternalPost(char* buffer, DataSetState state) {
  DbfObject& h = Handler();
  BufferWritten(buffer);
  // An edit writes the buffer over its bookmark's record with PutRec, then releases the lock taken
  // in InternalEdit.
  if (state == DataSetState::kEdit) {
    {
      BufferScope scope(h, buffer);
      h.PutRec(BookmarkOf(buffer));
    }
    h.Unlock();
  } else {
    // AppendRec returns the new record number, which becomes the buffer's bookmark so the cursor
    // can return to it.
    int32_t recno;
    {
      BufferScope scope(h, buffer);
      recno = h.AppendRec();
    }
    StoreBufferInfo(buffer, recno, kBfCurrent);
  }
  edit_flag_ = false;
  // The pending flags are cleared, so the next fetch is relative to the posted record.
  top_pending_ = bottom_pending_ = false;
}

void DbfDataSet::InternalCancel(DataSetState state) {
  // The caller puts the buffers back as they were before the edit.
  copied_buffer_ = nullptr;
  // Only an edit holds a lock from InternalEdit; an insert has none to release.
  if (state == DataSetState::kEdit && handler_) handler_->Unlock();
  edit_flag_ = false;
}

void DbfDataSet::InternalDelete(char* buffer) {
  DbfObject& h = Handler();
  // use_deleted is forced on so GetRec reaches the record even when deleted records are hidden;
  // the saved value is put back afterwards.
  const bool saved = h.use_deleted();
  h.set_use_deleted(true);
  try {
    h.GetRec(BookmarkOf(buffer));
    if (!h.RecLock()) throw DbfError(msg::kRecordLocked);
    // If Delete fails, the inner catch releases the lock before rethrowing.
    try {
      h.Delete();
    } catch (...) {
      h.Unlock();
      throw;
    }
    h.Unlock();
  } catch (const core::EngineError&) {
    h.set_use_deleted(saved);
    std::throw_with_nested(DbfError(msg::kCannotDelete));
  }
  h.set_use_deleted(saved);
  top_pending_ = bottom_pending_ = false;
  // The handler's current position is read again. If that lands at the end, it steps back but sets
  // eof again, so the next fetch still reports the end.
  h.GetRec(core::kNavCurrent);
  if (h.eof()) {
    h.GetRec(core::kNavPrevious);
    h.set_eof(true);
  }
}

void DbfDataSet::Undelete() {
  CheckBrowseMode();
  if (!record_exists()) throw DbfError(msg::kDataSetEmpty);
  DbfObject& h = Handler();
  try {
    // Positions the handler on the active buffer's record before recalling it; Resync then
    // refreshes the buffers.
    h.GetRec(BookmarkOf(active_buffer()));
    h.Undelete();
  } catch (const core::EngineError&) {
    std::throw_with_nested(DbfError(msg::kCannotRecall));
  }
  Resync();
}

// --- Fields. ---

FieldValue DbfDataSet::GetFieldData(const Field& field, const char* buffer) {
  DbfObject& h = Handler();
  const int n = field.field_no();
  // The scope makes the typed getters decode this buffer instead of the handler's own record.
  BufferScope scope(h, buffer);
  switch (field.type()) {
    case FieldType::kString: {
      std::string s = h.StringGet(n);
      // An empty string is reported as null.
      if (s.empty()) return std::monostate();
      return s;
    }
    case FieldType::kSmallInt:
    case FieldType::kInteger:
    case FieldType::kLargeInt: {
      const double v = h.NumberGet(n);
      // The negated test also sends NaN to null. Magnitudes of 9.2e18 or more go to null because
      // they would not fit int64 once rounded; e.g. 12.6 gives 13.
      if (!(std::fabs(v) < 9.2e18)) return std::monostate();
      return static_cast<int64_t>(std::llround(v));
    }
    case FieldType::kFloat:
    case FieldType::kCurrency:
      return h.NumberGet(n);
    case FieldType::kBoolean:
      return h.LogicGet(n);
    case FieldType::kDate: {
      std::string raw = h.FieldGetN(n);
      while (!raw.empty() && raw.back() == ' ') raw.pop_back();
      // Date bytes have their trailing blanks removed. They must then be exactly eight digits, not
      // all zero, split as year 4, month 2 and day 2, and pass IsValidDate; anything else is null.
      if (raw.size() != 8 || raw == "00000000" ||
          raw.find_first_not_of("0123456789") != std::string::npos)
        return std::monostate();
      const int y = std::stoi(raw.substr(0, 4));
      const int m = std::stoi(raw.substr(4, 2));
      const int d = std::stoi(raw.substr(6, 2));
      if (!core::DbfDate::IsValidDate(y, m, d)) return std::monostate();
      return DateValue{core::DbfDate::DayNumber(y, m, d)};
    }
    case FieldType::kDateTime: {
      const double v = h.NumberGet(n);
      // Zero is treated as no timestamp and reported as null.
      if (v == 0) return std::monostate();
      return v;
    }
    case FieldType::kMemo:
    case FieldType::kBlob:
      // A memo field whose numeric value is zero has no memo and is reported as null.
      if (h.NumberGet(n) == 0) return std::monostate();
      return ReadMemo(field, buffer);
    default:
      return std::monostate();
  }
}

bool DbfDataSet::GetFieldText(const Field& field, const char* buffer,
                              std::string* text) {
  DbfObject& h = Handler();
  const int n = field.field_no();
  // The fast path needs three matches: the buffer GetRecord last filled, a non-zero serial, and
  // the handler still at that serial.
  if (buffer == copied_buffer_ && copied_serial_ != 0 &&
      h.record_serial() == copied_serial_) {
    // The buffer holds the handler's record as read: the handler measures
    // the texts of such a record once for all its fields.
    const std::string_view view = h.StringGetView(n);
    text->assign(view.data(), view.size());
  } else {
    BufferScope scope(h, buffer);
    const std::string_view view = h.StringGetView(n);
    text->assign(view.data(), view.size());
  }
  // When translate_ascii_ is set, the text is converted from OEM for display. This method always
  // returns true.
  TranslateText(text, /*to_oem=*/false);
  return true;
}

std::string DbfDataSet::ReadMemo(const Field& field, const char* buffer) {
  DbfObject& h = Handler();
  BufferScope scope(h, buffer);
  // One read of the whole text: a size and a read made apart could each
  // see another version of a memo replaced between them.
  std::string text;
  h.MemoReadAll(field.field_no(), &text);
  if (field.type() == FieldType::kMemo) TranslateText(&text, false);
  return text;
}

void DbfDataSet::WriteMemo(const Field& field, std::string text, char* buffer) {
  DbfObject& h = Handler();
  // Only text memos are translated; binary blobs are written byte for byte.
  if (field.type() == FieldType::kMemo) TranslateText(&text, true);
  BufferScope scope(h, buffer);
  h.MemoWrite(field.field_no(), text.data(), text.size());
}

void DbfDataSet::SetFieldData(const Field& field, const FieldValue& value,
                              char* buffer) {
  DbfObject& h = Handler();
  BufferWritten(buffer);
  const int n = field.field_no();
  if (field.IsBlob()) {
    // A non-string value writes an empty memo.
    const std::string* s = std::get_if<std::string>(&value);
    WriteMemo(field, s != nullptr ? *s : std::string(), buffer);
    return;
  }
  BufferScope scope(h, buffer);
  switch (field.type()) {
    case FieldType::kString: {
      const std::string* s = std::get_if<std::string>(&value);
      // A non-string value stores an empty string view.
      h.StringPut(n, s != nullptr ? std::string_view(*s) : std::string_view());
      break;
    }
    case FieldType::kSmallInt:
    case FieldType::kInteger:
    case FieldType::kLargeInt:
    case FieldType::kFloat:
    case FieldType::kCurrency:
    case FieldType::kDateTime: {
      // int64 and double values are stored as numbers; any other value stores 0.
      double v = 0;
      if (auto* i = std::get_if<int64_t>(&value)) v = static_cast<double>(*i);
      if (auto* d = std::get_if<double>(&value)) v = *d;
      h.NumberPut(n, v);
      break;
    }
    case FieldType::kBoolean:
      // A non-boolean value writes a single blank.
      if (auto* b = std::get_if<bool>(&value))
        h.LogicPut(n, *b);
      else
        h.FieldPutN(n, " ");
      break;
    case FieldType::kDate: {
      const DateValue* d = std::get_if<DateValue>(&value);
      // A positive day number is written as date text; otherwise eight blanks are written.
      h.FieldPutN(n, d != nullptr && d->day > 0
                         ? core::DbfDate::Instance().DateToText(d->day)
                         : std::string(8, ' '));
      break;
    }
    default:
      break;
  }
}

size_t DbfDataSet::Translate(const char* source, char* dest, size_t length,
                             bool to_oem) const {
  // memmove tolerates overlapping source and destination. The length returns unchanged because the
  // conversion is done in place over the same bytes.
  if (dest != source) std::memmove(dest, source, length);
  if (translate_ascii_) {
    if (to_oem)
      text::AnsiToOem(dest, length);
    else
      text::OemToAnsi(dest, length);
  }
  return length;
}

void DbfDataSet::TranslateText(std::string* text, bool to_oem) const {
  // An empty text, or a disabled translation, is returned untouched.
  if (!translate_ascii_ || text->empty()) return;
  if (to_oem)
    text::AnsiToOem(text->data(), text->size());
  else
    text::OemToAnsi(text->data(), text->size());
}

std::vector<std::string> DbfDataSet::KeyFieldNames() const {
  std::vector<std::string> out;
  // No controlling order, or no key expression, gives an empty list.
  if (!handler_ || handler_->order() == nullptr ||
      handler_->order()->key_expr() == nullptr)
    return out;
  for (std::string name :
       SplitNames(handler_->order()->key_expr()->Items(expr::kCategoryField))) {
    // rfind keeps only the part after the last arrow; e.g. "CUST->NAME" becomes "NAME".
    const size_t arrow = name.rfind("->");
    if (arrow != std::string::npos) name = name.substr(arrow + 2);
    out.push_back(text::UpperAnsi(name));
  }
  return out;
}

bool DbfDataSet::IsIndexField(const Field& field) const {
  // Both sides are uppercased, so the match ignores case.
  const std::string upper = text::UpperAnsi(field.name());
  for (const std::string& name : KeyFieldNames())
    if (name == upper) return true;
  return false;
}

const char* DbfDataSet::FilterRecordBuffer() {
  // The handler's current record, or null when the dataset is closed.
  return handler_ ? handler_->record() : nullptr;
}

bool DbfDataSet::AcceptRecord() {
  // Fields exist only once the open is complete.
  if (!filtered_ || !on_filter_record || state() == DataSetState::kInactive)
    return true;
  return RunFilterRecord();
}

// --- Filters. ---

void DbfDataSet::InstallFilter() {
  DbfObject& h = Handler();
  // The filter's activity is always set, so clearing filtered_ disables the handler's filter. The
  // expression goes along only when filtering is on: the kFilterCaseInsensitive bit selects
  // case-insensitive matching, and a clear kFilterNoPartialCompare bit allows partial comparison.
  h.SetFilterActive(filtered_);
  if (filtered_)
    h.SetFilter(filter_, (filter_options_ & kFilterCaseInsensitive) != 0,
                /*rebuild=*/false,
                (filter_options_ & kFilterNoPartialCompare) == 0);
}

void DbfDataSet::SetFilter(const std::string& expression) {
  filter_ = expression;
  // While inactive or unfiltered, only the expression is stored; InternalOpen installs it once
  // filtered_ is set.
  if (active() && filtered_) {
    CheckBrowseMode();
    InstallFilter();
    First();
  }
}

void DbfDataSet::SetFiltered(bool on) {
  if (on == filtered_) return;
  filtered_ = on;
  if (active()) {
    CheckBrowseMode();
    InstallFilter();
    First();
  }
}

void DbfDataSet::SetFilterOptions(int options) {
  if (options == filter_options_) return;
  filter_options_ = options;
  if (active() && filtered_) {
    CheckBrowseMode();
    InstallFilter();
    First();
  }
}

// --- Index files and tags. ---

void DbfDataSet::OpenIndexFiles(bool during_open) {
  DbfObject& h = Handler();
  // Every index file is closed first, so the list replaces the open files rather than adding to
  // them.
  h.IndexCloseAll();
  if (index_files_.empty()) {
    // An empty list also forgets the tag name.
    index_name_.clear();
    return;
  }
  const std::string dir = AliasList::Instance().Resolve(database_name_);
  for (const std::string& entry : index_files_) {
    std::string name = entry;
    // E.g. "CUSTNO" becomes "CUSTNO.NDX" in the database directory; a name that carries its own
    // directory keeps it.
    if (!platform::HasExtension(name)) name += ".NDX";
    if (!platform::HasDirectory(name)) name = dir + name;
    if (!platform::FileExists(name))
      throw DbfError(Format(msg::kCannotFindFile, name.c_str()));
    int slot;
    try {
      slot = h.IndexFileOpen(name);
    } catch (const core::EngineError&) {
      std::throw_with_nested(
          DbfError(Format(msg::kErrorGetting, name.c_str())));
    }
    // A slot of -1 is reported as a read error during open, and as an index already open
    // afterwards.
    if (slot == -1)
      throw DbfError(
          Format(during_open ? msg::kErrorGetting : msg::kIndexAlreadyOpen,
                 name.c_str()));
  }
  h.SetOrder(index_name_, /*keep_position=*/true);
}

void DbfDataSet::Reposition() {
  DbfObject& h = Handler();
  // The master range is reapplied under the new order before the cursor's place is decided.
  ApplyMasterRange();
  top_pending_ = bottom_pending_ = false;
  // An empty dataset, or a handler off either end or off the order, restarts at the top; otherwise
  // the handler's record becomes the cursor.
  if (!record_exists() || h.eof() || h.bof() || h.off_order()) {
    First();
  } else {
    TakeCursorRecord();
  }
}

void DbfDataSet::SetIndexFiles(const std::vector<std::string>& files) {
  if (!active()) {
    index_files_ = files;
    return;
  }
  CheckBrowseMode();
  index_files_ = files;
  DbfObject& h = Handler();
  // Positioning the handler on the active record first lets keep_position carry the cursor into
  // the new order.
  if (record_exists()) h.GetRec(BookmarkOf(active_buffer()));
  OpenIndexFiles(/*during_open=*/false);
  Reposition();
}

void DbfDataSet::SetIndexName(const std::string& name) {
  if (!active()) {
    index_name_ = name;
    return;
  }
  CheckBrowseMode();
  DbfObject& h = Handler();
  if (record_exists()) h.GetRec(BookmarkOf(active_buffer()));
  h.SetOrder(name, /*keep_position=*/true);
  index_name_ = name;
  Reposition();
}

void DbfDataSet::OpenIndex(const std::string& list, const std::string& tag) {
  const std::vector<std::string> files = SplitIndexList(list);
  if (!active()) {
    index_files_ = files;
    index_name_ = tag;
    return;
  }
  CheckBrowseMode();
  // The tag is selected once the files are open.
  index_name_.clear();
  SetIndexFiles(files);
  SetIndexName(tag);
}

void DbfDataSet::DeleteTag(const std::string& file, const std::string& tag) {
  CheckActive();
  DbfObject& h = Handler();
  // Whether the deleted tag is the controlling one is decided before TagDelete. If it was, the
  // cursor is repositioned with no tag name.
  const bool current =
      h.order() != nullptr && text::CompareTextI(h.order_name(), tag) == 0;
  h.TagDelete(file, tag);
  if (current) {
    index_name_.clear();
    Reposition();
  }
}

void DbfDataSet::CreateTag(const std::string& file, const std::string& tag,
                           const std::string& key,
                           const std::string& for_expression,
                           bool duplicates_allowed, int sort_code) {
  CheckBrowseMode();
  DbfObject& h = Handler();
  using cursor::SortCode;
  // Codes other than the four listed fall back to kSortDescending.
  const int sort = sort_code == SortCode::kSortAscending ||
                           sort_code == SortCode::kSortDescending ||
                           sort_code == SortCode::kSortAscendingMarked ||
                           sort_code == SortCode::kSortDescendingMarked
                       ? sort_code
                       : SortCode::kSortDescending;
  // busy_ makes CheckBusy refuse other work during the build. A failure is captured so that busy_,
  // the controls and the position are restored before it is rethrown.
  busy_ = kBuildingIndex;
  DisableControls();
  std::exception_ptr failure;
  try {
    h.IndexOn(file, tag, sort,
              duplicates_allowed ? cursor::kDuplicateKeys : cursor::kUniqueKeys,
              for_expression, key);
  } catch (...) {
    failure = std::current_exception();
  }
  // The build leaves no index file open.
  index_files_.clear();
  index_name_.clear();
  busy_ = kIdle;
  EnableControls();
  First();
  if (failure) std::rethrow_exception(failure);
}

int DbfDataSet::TagCount() const {
  if (!handler_) return 0;
  int count = 0;
  // Slots run from 1 to kIndexSlots; an empty slot returns null and adds nothing.
  for (int i = 1; i <= cursor::DbfHandler::kIndexSlots; ++i)
    if (index::IndexFile* f = handler_->slot(i)) count += f->tag_count();
  return count;
}

std::string DbfDataSet::TagName(int n) const {
  // n is a tag's position across all open files, counted as in TagCount. An unknown position gives
  // an empty string here, as in TagExpression, and false in TagUnique.
  index::IndexTag* t = handler_ ? handler_->TagByPosition(n) : nullptr;
  return t != nullptr ? t->name() : std::string();
}

std::string DbfDataSet::TagExpression(int n) const {
  index::IndexTag* t = handler_ ? handler_->TagByPosition(n) : nullptr;
  return t != nullptr ? t->key_expression() : std::string();
}

bool DbfDataSet::TagUnique(int n) const {
  index::IndexTag* t = handler_ ? handler_->TagByPosition(n) : nullptr;
  return t != nullptr && t->unique();
}

std::vector<IndexDef> DbfDataSet::IndexDefs() const {
  std::vector<IndexDef> defs;
  const int count = TagCount();
  for (int n = 1; n <= count; ++n) {
    IndexDef def;
    def.name = TagName(n);
    const std::string key = TagExpression(n);
    // A key containing '(' is kept whole as an expression. Otherwise blanks are dropped and '+' or
    // '-' become ';'; e.g. "LAST + FIRST" gives "LAST;FIRST".
    if (key.find('(') != std::string::npos) {
      def.fields = key;
      def.expression = true;
    } else {
      for (char c : key) {
        if (c == ' ') continue;
        def.fields += (c == '+' || c == '-') ? ';' : c;
      }
    }
    defs.push_back(std::move(def));
  }
  return defs;
}

// --- Seeking. ---

// Runs seek with the handler's exact-match and soft-seek switches set as
// given, restoring them afterwards; a failed seek also leaves the cursor off
// the active record.
template <typename Seek>
bool DbfDataSet::SeekWith(bool exact, bool soft, Seek seek) {
  DbfObject& h = Handler();
  const bool saved_exact = h.exact_match();
  const bool saved_soft = h.soft_seek();
  h.set_exact_match(exact);
  h.set_soft_seek(soft);
  bool found;
  try {
    found = seek();
  } catch (...) {
    h.set_exact_match(saved_exact);
    h.set_soft_seek(saved_soft);
    set_cursor_at_active(false);
    throw;
  }
  h.set_exact_match(saved_exact);
  h.set_soft_seek(saved_soft);
  // The pending flags are cleared because the handler now sits where the seek left it.
  top_pending_ = bottom_pending_ = false;
  return found;
}

// The key of the controlling tag computed from the set-key buffer.
core::Variant DbfDataSet::SetKeyValue() {
  DbfObject& h = Handler();
  if (h.order() == nullptr || h.order()->key_expr() == nullptr)
    throw DbfError(msg::kNoIndexForFind);
  core::Variant key;
  // The key expression is evaluated against the set-key buffer rather than any table record.
  BufferScope scope(h, key_buffer());
  h.order()->key_expr()->Evaluate(&key);
  return key;
}

bool DbfDataSet::Find(const std::string& key, bool exact, bool near) {
  CheckBrowseMode();
  DbfObject& h = Handler();
  if (h.order() == nullptr) throw DbfError(msg::kNoIndexForFind);
  // With nothing to search, returns false without moving.
  if (IsEmpty() || h.record_count() == 0) return false;
  std::string k = key;
  // The key is converted to OEM like stored text, so it compares with the index keys.
  TranslateText(&k, true);
  const bool found = SeekWith(exact, near, [&] { return h.Find(k); });
  // A near search that stopped before the end takes that record. A miss, or a near search that ran
  // off the end, goes to the last record.
  if (found || (near && !h.eof())) {
    TakeCursorRecord();
  } else {
    Last();
  }
  return found;
}

bool DbfDataSet::GotoKey() {
  CheckBrowseMode();
  const core::Variant key = SetKeyValue();
  DbfObject& h = Handler();
  // Exact match without soft seek: a miss marks the cursor off the active record.
  const bool found = SeekWith(true, false, [&] { return h.FindKey(key); });
  if (found)
    TakeCursorRecord();
  else
    set_cursor_at_active(false);
  return found;
}

void DbfDataSet::GotoNearest() {
  CheckBrowseMode();
  const core::Variant key = SetKeyValue();
  DbfObject& h = Handler();
  SeekWith(false, true, [&] { return h.FindKey(key); });
  // The record the soft seek reached, or the last record when it ran past the end.
  if (!h.eof())
    TakeCursorRecord();
  else
    Last();
}

void DbfDataSet::SetRange(const std::string& low, const std::string& high) {
  // Inclusive at both ends, with no partial matching.
  SetRange(low, high, /*partial=*/false, /*low_equal=*/true,
           /*high_equal=*/true);
}

void DbfDataSet::SetRange(const std::string& low, const std::string& high,
                          bool partial, bool low_equal, bool high_equal) {
  CheckBrowseMode();
  std::string lo = low, hi = high;
  TranslateText(&lo, true);
  TranslateText(&hi, true);
  Handler().SetKeyRange(lo, hi, partial, high_equal, low_equal);
  First();
}

void DbfDataSet::CancelRange() {
  CheckBrowseMode();
  Handler().ClearRange();
  First();
}

bool DbfDataSet::Locate(const std::string& fields,
                        const std::vector<std::optional<std::string>>& values,
                        LocateOptions options) {
  CheckBrowseMode();
  DbfObject& h = Handler();
  // The values are translated on a copy; nullopt entries pass through unchanged.
  std::vector<std::optional<std::string>> stored = values;
  for (auto& v : stored)
    if (v) TranslateText(&*v, true);
  top_pending_ = bottom_pending_ = false;
  const bool found = h.Locate(fields, stored, 0, options.partial_key,
                              options.case_insensitive);
  if (found)
    TakeCursorRecord();
  else
    set_cursor_at_active(false);
  return found;
}

std::optional<std::vector<std::string>> DbfDataSet::Lookup(
    const std::string& key_fields,
    const std::vector<std::optional<std::string>>& values,
    const std::string& result_fields) {
  CheckBrowseMode();
  // The bookmark is saved so Lookup leaves the cursor where it was; a bookmark of 0 or less falls
  // back to First.
  const int32_t bookmark = GetBookmark();
  DisableControls();
  std::optional<std::vector<std::string>> result;
  std::exception_ptr failure;
  try {
    if (Locate(key_fields, values, LocateOptions())) {
      std::vector<std::string> texts;
      for (const std::string& name : SplitNames(result_fields))
        texts.push_back(FieldByName(name).AsString());
      result = std::move(texts);
    }
    if (bookmark > 0)
      GotoBookmark(bookmark);
    else
      First();
  } catch (...) {
    // Any failure is held until the controls are enabled again.
    failure = std::current_exception();
  }
  EnableControls();
  if (failure) std::rethrow_exception(failure);
  return result;
}

// --- Master-detail. ---

void DbfDataSet::SetMasterSource(DataSet* master) {
  SetMasterDataSet(master);
  // First runs only when a master range was actually installed.
  if (active() && ApplyMasterRange()) First();
}

void DbfDataSet::SetMasterFields(const std::string& fields) {
  master_fields_ = fields;
  if (active() && ApplyMasterRange()) First();
}

void DbfDataSet::MasterChanged() {
  if (active() && ApplyMasterRange()) First();
}

bool DbfDataSet::ApplyMasterRange() {
  DataSet* master = master_data_set();
  // No range is installed without an open handler, or without an active, non-empty master that is
  // not inserting.
  if (master == nullptr || !handler_ || !master->active() ||
      master->IsEmpty() || master->state() == DataSetState::kInsert)
    return false;
  const std::vector<std::string> names = SplitNames(master_fields_);
  // An empty field list also installs nothing.
  if (names.empty()) return false;
  DbfObject& h = *handler_;
  if (h.order() == nullptr || h.order()->key_expr() == nullptr)
    throw DbfError(Format(msg::kMasterNoIndex, table_name_.c_str()));
  // The controlling key must have at least as many fields as master fields are named.
  if (KeyFieldNames().size() < names.size())
    throw DbfError(Format(msg::kMasterFieldMismatch, table_name_.c_str()));
  std::vector<std::optional<std::string>> values;
  std::string joined;
  for (const std::string& name : names) {
    std::string v = master->FieldByName(name).AsString();
    TranslateText(&v, true);
    values.emplace_back(std::move(v));
    joined += name + ";";
  }
  // A blank image of record_length_+1 spaces receives the master values under the same field
  // names, and the index key is evaluated on it. E.g. master field CUST holding "A1" gives
  // whatever key the detail's expression makes from CUST = "A1".
  std::vector<char> image(record_length_ + 1, ' ');
  core::Variant key;
  h.FieldsFromValues(image.data(), joined, values);
  {
    BufferScope scope(h, image.data());
    h.order()->key_expr()->Evaluate(&key);
  }
  const std::string text = KeyText(key);
  // Low and high are the same key text passed as a partial range, so keys beginning with it fall
  // inside.
  h.SetKeyRange(text, text, /*prefix=*/true, /*high_equal=*/true,
                /*low_equal=*/true);
  return true;
}

// --- Maintenance. ---

void DbfDataSet::Pack() {
  CheckBrowseMode();
  DbfObject& h = Handler();
  // The order and the filter are switched off for the pack and restored afterwards. A failure
  // while restoring is kept only when the pack itself succeeded.
  const std::string tag = h.order_name();
  const bool filter_on = h.filter_active();
  h.SetOrder("", false);
  h.SetFilterActive(false);
  busy_ = kCopying;
  std::exception_ptr failure;
  try {
    h.Pack();
  } catch (...) {
    failure = std::current_exception();
  }
  busy_ = kIdle;
  try {
    h.SetFilterActive(filter_on);
    if (!tag.empty()) h.SetOrder(tag, false);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // First runs even after a failure, so the cursor is placed again.
  First();
  if (failure) std::rethrow_exception(failure);
}

void DbfDataSet::Zap() {
  CheckBrowseMode();
  Handler().Zap();
  First();
}

void DbfDataSet::CopyTo(const std::string& file) {
  CheckBrowseMode();
  DbfObject& h = Handler();
  std::string name = file;
  // A bare file name is placed in the database directory.
  if (!platform::HasDirectory(name))
    name = AliasList::Instance().Resolve(database_name_) + name;
  busy_ = kCopying;
  std::exception_ptr failure;
  try {
    h.CopyTo(name);
  } catch (...) {
    failure = std::current_exception();
  }
  busy_ = kIdle;
  // Afterwards the cursor is marked off the active record, whether the copy failed or not.
  set_cursor_at_active(false);
  if (failure) std::rethrow_exception(failure);
}

// --- Records. ---

int32_t DbfDataSet::RecNo() const {
  CheckActive();
  return GetBookmark();
}

void DbfDataSet::SetRecNo(int32_t recno) { GotoBookmark(recno); }

int64_t DbfDataSet::RecordCount() const {
  CheckActive();
  // exact_count_ is passed on to the handler's count.
  return handler_->RecordCount(exact_count_);
}

std::unique_ptr<DbfBlobStream> DbfDataSet::CreateBlobStream(
    Field& field, BlobStreamMode mode) {
  // The stream's constructor does the field, mode and state checks.
  return std::make_unique<DbfBlobStream>(field, mode);
}

}  // namespace vpdir::tables
