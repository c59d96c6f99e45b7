#include "cursor/dbf_handler.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "core/errors.h"
#include "dbf/memo_file.h"
#include "expr/expr_value.h"
#include "index/index_entry.h"
#include "index/mdx_file.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/sys.h"
#include "text/codepage.h"

namespace vpdir::cursor {
namespace {

using core::DbfError;
using core::Format;
namespace msg = core::msg;

// The pack journal (see the top of the header): one name per line.
//   line 1  the temporary table file
//   line 2  the temporary memo file
//   line 3  the table's memo file
//   line 4  where the old memo file is kept until the swap is complete
constexpr int kJournalLines = 4;
constexpr char kJournalSuffix[] = ".pack";
constexpr int64_t kMaxJournalBytes = 16384;

size_t LastSeparator(const std::string& path) {
  return path.find_last_of("/\\");
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = LastSeparator(path);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FilePart(const std::string& path) {
  const size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension with its dot ("" when none).
std::string ExtensionOf(const std::string& path) {
  const std::string file = FilePart(path);
  const size_t dot = file.rfind('.');
  return dot == std::string::npos ? std::string() : file.substr(dot);
}

std::string WithoutExtension(const std::string& path) {
  const std::string ext = ExtensionOf(path);
  return path.substr(0, path.size() - ext.size());
}

std::string Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

bool IsUpperAscii(const std::string& s) {
  for (char c : s)
    if (c >= 'a' && c <= 'z') return false;
  return true;
}

// Renames from to to, replacing an existing to in one step (the swap of a
// pack or copy must never leave the name without a file). 0 or errno.
int ReplaceFile(const std::string& from, const std::string& to) {
  if (platform::Sys().rename(platform::NativeName(from).c_str(),
                             platform::NativeName(to).c_str()) == 0)
    return 0;
  return errno != 0 ? errno : EIO;
}

void RemoveIfExists(const std::string& name) {
  if (!name.empty() && platform::FileExists(name)) platform::RemoveFile(name);
}

// The table's full name as DbfFile forms it from name.
std::string TableFullName(const std::string& name) {
  std::string n = Trim(name);
  if (ExtensionOf(n).empty()) n += ".DBF";
  return dbf::DiskFile::ExpandName(n);
}

std::vector<std::string> ReadJournal(const std::string& journal) {
  platform::File f;
  if (f.Open(journal, platform::Access::kReadOnly, platform::Share::kShared) !=
      0)
    return {};
  const int64_t size = f.Size();
  if (size <= 0 || size > kMaxJournalBytes) return {};
  std::string text(static_cast<size_t>(size), '\0');
  if (f.ReadAt(text.data(), text.size(), 0) != size) return {};
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) return {};  // a journal ends with a newline
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (lines.size() != kJournalLines || lines[0].empty()) return {};
  return lines;
}

void WriteJournal(const std::string& journal,
                  const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  const std::string temp = journal + "~";
  platform::File f;
  if (f.Create(temp, platform::Share::kExclusive) != 0)
    throw DbfError(Format(msg::kCouldNotCreate, temp.c_str()));
  if (f.WriteAt(text.data(), text.size(), 0) !=
          static_cast<int64_t>(text.size()) ||
      f.Flush() != 0) {
    f.Close();
    platform::RemoveFile(temp);
    throw DbfError(
        Format(msg::kErrorInWrite, platform::LastError(), temp.c_str(), 0));
  }
  f.Close();
  if (ReplaceFile(temp, journal) != 0) {
    platform::RemoveFile(temp);
    throw DbfError(Format(msg::kErrorOnRename, temp.c_str()));
  }
}

// Completes a pack swap that a crash interrupted: the journal is written
// only once both new files are complete, so the swap can always be carried
// forward. Nothing is done while anyone holds the table open (a pack in
// progress holds it).
std::string CompleteInterruptedPack(const std::string& name) {
  const std::string table = TableFullName(name);
  const std::string journal = DbfHandler::PackJournalName(table);
  if (!platform::FileExists(journal)) return name;
  platform::File guard;
  if (guard.Open(table, platform::Access::kReadWrite,
                 platform::Share::kExclusive) != 0)
    return name;
  const std::vector<std::string> j = ReadJournal(journal);
  if (j.empty()) {
    // Only a complete journal is ever renamed into place; anything else is
    // not ours to act on.
    return name;
  }
  const std::string& temp_table = j[0];
  const std::string& temp_memo = j[1];
  const std::string& memo = j[2];
  const std::string& backup = j[3];
  if (!temp_memo.empty() && platform::FileExists(temp_memo))
    if (ReplaceFile(temp_memo, memo) != 0) return name;
  if (platform::FileExists(temp_table))
    if (ReplaceFile(temp_table, table) != 0) return name;
  RemoveIfExists(backup);
  platform::RemoveFile(journal);
  return name;
}

// The journal of an in-place rebuild of a shared index file, as an earlier
// version wrote it before cutting the file back (a rebuild now keeps the
// file whole throughout): the tag definitions, one tag a line, fields
// separated by kDefSeparator:
//   name, key expression, FOR expression, "u" or "d", "a" or "d"
constexpr char kReindexSuffix[] = ".reindex";
constexpr char kDefSeparator = '\x01';

struct TagDef {
  std::string name, key, condition;
  bool unique = false;
  bool ascending = true;
};

std::vector<TagDef> TagDefsOf(const index::IndexFile& f) {
  std::vector<TagDef> defs;
  for (const auto& t : f.tags()) {
    defs.push_back({t->name(), t->key_expression(), t->for_expression(),
                    t->unique(), t->ascending()});
  }
  return defs;
}

// False when the text is not a complete journal.
bool DecodeDefs(const std::string& text, std::vector<TagDef>* defs) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) return false;
    std::vector<std::string> parts;
    size_t b = start;
    for (;;) {
      const size_t e = text.find(kDefSeparator, b);
      if (e == std::string::npos || e > nl) {
        parts.push_back(text.substr(b, nl - b));
        break;
      }
      parts.push_back(text.substr(b, e - b));
      b = e + 1;
    }
    if (parts.size() != 5 || parts[0].empty()) return false;
    defs->push_back(
        {parts[0], parts[1], parts[2], parts[3] == "u", parts[4] == "a"});
    start = nl + 1;
  }
  return !defs->empty();
}

std::string ReadSmallFile(const std::string& name) {
  platform::File f;
  if (f.Open(name, platform::Access::kReadOnly, platform::Share::kShared) != 0)
    return {};
  const int64_t size = f.Size();
  if (size <= 0 || size > kMaxJournalBytes * 16) return {};
  std::string text(static_cast<size_t>(size), '\0');
  if (f.ReadAt(text.data(), text.size(), 0) != size) return {};
  return text;
}

// Closes an index file, reporting what its close writes.
void CloseIndexFile(std::unique_ptr<index::IndexFile> f) {
  if (auto* mdx = dynamic_cast<index::MdxFile*>(f.get())) mdx->Close();
  f.reset();
}

}  // namespace

// Locks every open index file for its lifetime (nothing when none is open).
class DbfHandler::IndexLockScope {
 public:
  explicit IndexLockScope(DbfHandler* h, bool active = true)
      : h_(active && h->index_file_count() > 0 ? h : nullptr) {
    if (h_ != nullptr) h_->LockIndexes();
  }
  ~IndexLockScope() {
    if (h_ != nullptr) {
      try {
        h_->UnlockIndexes();
      } catch (const std::exception&) {
        // Closing the files releases them in the end.
      }
    }
  }
  IndexLockScope(const IndexLockScope&) = delete;
  IndexLockScope& operator=(const IndexLockScope&) = delete;

 private:
  DbfHandler* h_;
};

// Puts the table into a state and switches the cache on for the lifetime;
// restores both also on failure.
class DbfHandler::StateScope {
 public:
  StateScope(DbfHandler* h, dbf::TableState state)
      : h_(h), state_(h->table_state()), cache_(h->cache_on_) {
    h_->set_table_state(state);
    h_->SetBuffering(true);
  }
  ~StateScope() {
    h_->set_table_state(state_);
    if (!cache_) h_->cache_on_ = false;
  }
  StateScope(const StateScope&) = delete;
  StateScope& operator=(const StateScope&) = delete;

 private:
  DbfHandler* h_;
  dbf::TableState state_;
  bool cache_;
};

// ---------------------------------------------------------------------------
// Construction.

DbfHandler::DbfHandler(const std::string& name, bool read_write, bool shared)
    : DbfFields(CompleteInterruptedPack(name), read_write, shared) {
  SetBuffering(true);
}

DbfHandler::~DbfHandler() {
  try {
    IndexCloseAll();
  } catch (const std::exception&) {
    // A destructor cannot report; Close() does.
  }
  filter_expr_.reset();
}

void DbfHandler::Close() {
  std::exception_ptr error;
  try {
    IndexCloseAll();
  } catch (...) {
    error = std::current_exception();
  }
  try {
    dbf::DbfFields::Close();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}

std::string DbfHandler::ReindexJournalName(const std::string& index_full_name) {
  return index_full_name + kReindexSuffix;
}

std::string DbfHandler::PackJournalName(const std::string& table_full_name) {
  return table_full_name + kJournalSuffix;
}

expr::TableLink* DbfHandler::ExpressionLink() { return link(); }

// ---------------------------------------------------------------------------
// Read cache.

void DbfHandler::ResetCache() {
  cache_first_ = -1;
  cache_end_ = 0;
}

void DbfHandler::SetBuffering(bool on) {
  if (on && cache_allowed_) {
    const size_t records = std::max<size_t>(
        1, kCacheBytes / std::max<uint32_t>(record_length(), 1));
    cache_.resize(records * record_length());
    ResetCache();
    cache_on_ = true;
  } else {
    cache_on_ = false;
    std::vector<char>().swap(cache_);
    ResetCache();
  }
}

void DbfHandler::AllowBuffering(bool allow) {
  cache_allowed_ = allow;
  if (!allow) SetBuffering(false);
}

int64_t DbfHandler::ReadAt(void* buf, size_t length, uint64_t offset) {
  // Only single records of a table nobody else writes come from the cache.
  if (!cache_on_ || cache_.empty() || shared() || length != record_length() ||
      offset < header_length())
    return dbf::DbfFields::ReadAt(buf, length, offset);
  const int64_t off = static_cast<int64_t>(offset);
  const int64_t len = static_cast<int64_t>(length);
  if (cache_first_ < 0 || off < cache_first_ || off + len > cache_end_) {
    ResetCache();
    int64_t got = dbf::DbfFields::ReadAt(cache_.data(), cache_.size(), offset);
    cache_first_ = off;
    cache_end_ = off + std::max<int64_t>(got, 0);
  }
  if (off >= cache_end_) return 0;
  const int64_t n = std::min(len, cache_end_ - off);
  std::memcpy(buf, cache_.data() + (off - cache_first_),
              static_cast<size_t>(n));
  return n;
}

void DbfHandler::WriteAt(const void* buf, size_t length, uint64_t offset) {
  dbf::DbfFields::WriteAt(buf, length, offset);
  if (cache_first_ < 0) return;
  const int64_t lo = std::max<int64_t>(cache_first_, offset);
  const int64_t hi =
      std::min<int64_t>(cache_end_, static_cast<int64_t>(offset + length));
  if (lo < hi) {
    std::memcpy(cache_.data() + (lo - cache_first_),
                static_cast<const char*>(buf) + (lo - offset),
                static_cast<size_t>(hi - lo));
  }
}

void DbfHandler::Truncate(uint64_t size) {
  ResetCache();
  dbf::DbfFields::Truncate(size);
}

// ---------------------------------------------------------------------------
// Locks.

bool DbfHandler::LockIndexes() {
  for (int i = 0; i < kIndexSlots; ++i) {
    if (!slots_[i]) continue;
    try {
      slots_[i]->LockIndex();
    } catch (...) {
      for (int k = 0; k < i; ++k) {
        if (!slots_[k]) continue;
        try {
          slots_[k]->UnlockIndex();
        } catch (const std::exception&) {
        }
      }
      throw;
    }
  }
  return true;
}

void DbfHandler::UnlockIndexes() {
  std::exception_ptr error;
  for (auto& f : slots_) {
    if (!f) continue;
    try {
      f->UnlockIndex();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

void DbfHandler::SetLockProtocol(dbf::LockProtocol protocol) {
  dbf::DbfFields::SetLockProtocol(protocol);
  for (auto& f : slots_)
    if (f) f->SetLockProtocol(protocol);
}

// ---------------------------------------------------------------------------
// Writes.

int32_t DbfHandler::AppendRec() {
  IndexLockScope lock(this);
  return dbf::DbfFields::AppendRec();
}

void DbfHandler::PutRec(int32_t recno) {
  off_order_ = false;
  IndexLockScope lock(this);
  dbf::DbfFields::PutRec(recno);
}

void DbfHandler::UseOldImage(bool old) {
  // Back to the buffer the write came from (a dataset's own record buffer,
  // say), not to the table's: the next tag and the order's re-find after
  // the write evaluate their keys on the new image.
  if (old) {
    if (new_image_ == nullptr)
      new_image_ = const_cast<char*>(*record_address());
    SetRecordBuffer(const_cast<char*>(saved_record()));
  } else if (new_image_ != nullptr) {
    SetRecordBuffer(new_image_);
    new_image_ = nullptr;
  }
}

void DbfHandler::StatusUpdate(int event, int32_t value) {
  if (event == dbf::kEventAfterWrite) {
    const int32_t rec = value == 0 ? recno() : value;
    if (filter_expr_ && bits_) {
      if (EvaluateFilter())
        bits_->Include(rec);
      else
        bits_->Exclude(rec);
    }
    for (auto& f : slots_)
      if (f) f->UpdateForRecord(rec, value == 0);
    // BOF and EOF follow the order: the record written stays where the
    // order puts it, wherever it lies in the file.
    RecomputeOffOrder();
  } else if (event == dbf::kEventAfterFlush) {
    if (order_) order_->DiscardTree();
    for (auto& f : slots_)
      if (f) f->FlushFile();
    if (order_) {
      order_->ReloadRoot(1);
      RecomputeOffOrder();
    }
  }
  dbf::DbfFields::StatusUpdate(event, value);
}

void DbfHandler::RecomputeOffOrder() {
  off_order_ = false;
  if (!order_ || recno() <= 0) return;
  off_order_ = order_->SyncToRecord(recno()) != recno();
  set_bof(order_->bof());
  set_eof(order_->eof());
}

void DbfHandler::SetProductionIndex() {
  set_production_index(true);
  if (!read_write() || closed()) return;
  // The flag goes into the header under the header lock, with the record
  // count as it is now: another program may have appended meanwhile.
  HdrLock();
  try {
    HdrRead();
    set_header_dirty(true);
    HdrWrite(true);
  } catch (...) {
    HdrUnlock();
    throw;
  }
  HdrUnlock();
}

void DbfHandler::RenameFile(const std::string& new_name) {
  const std::string old_base = BaseName();
  dbf::DbfFields::RenameFile(new_name);
  for (auto& f : slots_) {
    if (!f) continue;
    if (text::CompareTextI(WithoutExtension(f->file_name()), old_base) == 0)
      f->Rename(full_name());
  }
}

// ---------------------------------------------------------------------------
// Navigation.

bool DbfHandler::Visible() {
  return FilterAccepts() && (use_deleted() || !IsDeleted());
}

bool DbfHandler::FilterAccepts() {
  return !bits_in_force_ || !bits_ || bits_->Test(recno());
}

void DbfHandler::BuildTop() { ReadPhysical(core::kNavTop); }
void DbfHandler::BuildSkip() { ReadPhysical(core::kNavNext); }

void DbfHandler::GetRec(int32_t code) {
  if (code == 0) {
    BlankRecord();
    set_eof(true);
    return;
  }
  off_order_ = false;
  IndexLockScope lock(this, lock_protocol() == dbf::LockProtocol::kClipLock);
  GetRecLocked(code);
}

void DbfHandler::GetRecLocked(int32_t code) {
  if (table_state() != dbf::TableState::kNormal) {
    ReadPhysical(code);
    return;
  }
  valid_record_ = false;
  const bool saved_cache = cache_on_;
  set_bof(false);
  set_eof(false);
  // The step that follows a refused first record: onwards from the top or
  // the current record, backwards from the bottom.
  const int32_t follow = (code == core::kNavTop || code == core::kNavCurrent)
                             ? core::kNavNext
                         : code == core::kNavBottom ? core::kNavPrevious
                                                    : code;
  int32_t c = code;
  int32_t reported = 0;
  try {
    for (;;) {
      if (order_ && follow < 0) {
        cache_on_ = false;
        for (;;) {
          const int32_t r = order_->Position(c);
          HintUpcoming(c);
          set_bof(order_->bof());
          set_eof(order_->eof());
          if (bof() || eof()) break;
          if (bits_in_force_ && bits_ && !bits_->Test(r)) {
            c = follow;
            continue;
          }
          c = r;
          break;
        }
        reported = c;
      } else if (bits_in_force_ && bits_ && c < 0 && c != core::kNavCurrent) {
        const int64_t top = bits_->highest();
        if (top < 1) {
          set_bof(true);
          set_eof(true);
        } else {
          const bool up = c == core::kNavTop || c == core::kNavNext;
          int64_t k = c == core::kNavTop      ? 1
                      : c == core::kNavBottom ? top
                                              : recno() + (up ? 1 : -1);
          if (up) {
            while (k <= top && !bits_->Test(k)) ++k;
            if (k > top)
              set_eof(true);
            else
              c = static_cast<int32_t>(k);
          } else {
            k = std::min(k, top);
            while (k >= 1 && !bits_->Test(k)) --k;
            if (k < 1)
              set_bof(true);
            else
              c = static_cast<int32_t>(k);
          }
        }
      }
      if (bof() || eof()) break;
      if (c > 0 && static_cast<uint32_t>(c) > record_count()) {
        HdrRead();
        if (static_cast<uint32_t>(c) > record_count()) {
          BlankRecord();
          set_eof(true);
          break;
        }
      }
      ReadPhysical(c);
      if (follow < 0 && !bof() && !eof() && !Visible()) {
        c = follow;
        continue;
      }
      break;
    }
  } catch (...) {
    cache_on_ = saved_cache;
    throw;
  }
  cache_on_ = saved_cache;
  valid_record_ = !(bof() || eof());
  if (order_ && valid_record_ && recno() != reported)
    off_order_ = order_->SyncToRecord(recno()) != recno();
}

void DbfHandler::HintUpcoming(int32_t code) {
  // Two kinds of hint. The record kAhead steps ahead is loaded whole: far
  // enough for its bytes to arrive from memory while the records between
  // are read. Records further ahead (kTouch .. kTouch + kTouchBatch - 1
  // steps) only have their first byte asked for, a batch at a time: in a
  // table much larger than the processor's address cache each record of a
  // walk in index order lies on a page not seen recently, and finding a
  // page costs about as much as loading the record. One hint per record
  // would find the pages one after the other; a batch finds them side by
  // side, so that the whole hint of a record later finds its page at once.
  constexpr int kAhead = 8;
  constexpr int kTouch = 16;
  constexpr int kTouchBatch = 8;
  if (code != core::kNavNext && code != core::kNavPrevious) return;
  int32_t records[kTouch + kTouchBatch];
  if (order_->stepped_in_leaf()) {
    if (++steps_since_touch_ < kTouchBatch) {
      if (order_->UpcomingRecords(code, kAhead, kAhead, records) == 1)
        PrefetchRecord(records[0]);
      return;
    }
    steps_since_touch_ = 0;
    // records[0]: kAhead steps on; then kTouch .. kTouch + kTouchBatch - 1.
    const int n = order_->UpcomingRecords(code, kAhead,
                                          kTouch + kTouchBatch - 1, records);
    if (n > 0) PrefetchRecord(records[0]);
    for (int i = kTouch - kAhead; i < n; ++i) TouchRecord(records[i]);
    return;
  }
  // A new leaf (or the start of the walk): everything up to the next batch.
  const int n =
      order_->UpcomingRecords(code, 1, kTouch + kTouchBatch - 1, records);
  for (int i = 0; i < n; ++i) {
    if (i < kAhead)
      PrefetchRecord(records[i]);
    else
      TouchRecord(records[i]);
  }
  steps_since_touch_ = 0;
}

void DbfHandler::Skip(int32_t n) {
  if (n == 0) {
    GetRec(core::kNavCurrent);
    return;
  }
  const int64_t steps = n > 0 ? int64_t{n} : -int64_t{n};
  if (filter_on_ || !use_deleted()) {
    for (int64_t i = 0; i < steps; ++i) {
      GetRec(n > 0 ? -1 : -2);
      if (eof() || bof()) break;
    }
    return;
  }
  if (order_) {
    IndexLockScope lock(this, lock_protocol() == dbf::LockProtocol::kClipLock);
    if (recno() > 0 && order_->RecNo() != recno())
      order_->SyncToRecord(recno());
    int32_t r = order_->RecNo();
    bool stopped = false;
    for (int64_t i = 0; i < steps; ++i) {
      const int32_t p = order_->Position(n > 0 ? -1 : -2);
      if (p == 0) {
        order_->Position(n > 0 ? -4 : -3);
        stopped = true;
        break;
      }
      r = p;
    }
    if (r > 0) ReadPhysical(r);
    set_bof(false);
    set_eof(false);
    if (stopped) {
      if (n > 0)
        set_eof(true);
      else
        set_bof(true);
    }
    valid_record_ = r > 0;
    off_order_ = false;
    return;
  }
  if (record_count() == 0) HdrRead();
  const int64_t count = record_count();
  if (count == 0) {
    GetRec(core::kNavTop);
    return;
  }
  int64_t target = static_cast<int64_t>(recno()) + n;
  const bool below = target < 1;
  const bool beyond = target > count;
  target = std::clamp<int64_t>(target, 1, count);
  GetRec(static_cast<int32_t>(target));
  if (beyond) set_eof(true);
  if (below) set_bof(true);
}

int64_t DbfHandler::RecordCount(bool exact) {
  if (!exact) return record_count();
  const int32_t saved = recno();
  int64_t count = 0;
  try {
    GetRec(core::kNavTop);
    while (!eof() && !bof()) {
      ++count;
      GetRec(core::kNavNext);
    }
  } catch (...) {
    if (saved > 0) GetRec(saved);
    throw;
  }
  if (saved > 0) GetRec(saved);
  return count;
}

// ---------------------------------------------------------------------------
// Seeks.

bool DbfHandler::Find(const std::string& key) {
  core::Variant v;
  v.SetString(key);
  return FindKey(v);
}

bool DbfHandler::FindKey(const core::Variant& key) {
  found_ = false;
  if (record_count() == 0) HdrRead();
  if (record_count() == 0) {
    GetRec(core::kNavTop);
    return false;
  }
  IndexLockScope lock(this, lock_protocol() == dbf::LockProtocol::kClipLock);
  if (!order_) {
    GetRecLocked(core::kNavBottom);
    set_eof(true);
    return false;
  }
  index::IndexEntry entry;
  static_cast<core::Variant&>(entry) = key;
  order_->NormalizeKey(&entry, false);
  const core::Variant search = entry;
  entry.SetRecord(index::IndexTag::kAnyRecord);
  const int32_t r = order_->SeekKey(&entry);
  if (r <= 0) {
    if (order_->eof() || !soft_seek_) {
      GetRecLocked(core::kNavBottom);
      set_eof(true);
    } else {
      GetRecLocked(core::kNavCurrent);
      if (eof()) {
        GetRecLocked(core::kNavBottom);
        set_eof(true);
      }
    }
    return false;
  }
  GetRecLocked(r);
  while (!Visible() && !eof()) Skip(1);
  if (!eof()) {
    const core::Variant& k = order_->current();
    if (search.kind() == core::VariantKind::kCharacter &&
        k.kind() == core::VariantKind::kCharacter) {
      // The key seen as blank-padded: equal over the whole search text, or
      // (exact match off) the search text a prefix of the key.
      const std::string_view s = search.text();
      const std::string_view t = k.text();
      bool prefix = true;
      for (size_t i = 0; i < s.size() && prefix; ++i)
        prefix = s[i] == (i < t.size() ? t[i] : ' ');
      bool rest_blank = true;
      for (size_t i = s.size(); i < t.size() && rest_blank; ++i)
        rest_blank = t[i] == ' ';
      found_ = prefix && (rest_blank || !exact_match());
    } else {
      found_ = search.Compare(&k, nullptr, nullptr, -1) == 0;
    }
  }
  if (!found_ && !soft_seek_) {
    GetRecLocked(core::kNavBottom);
    set_eof(true);
  }
  return found_;
}

int32_t DbfHandler::FindInTag(const std::string& tag_name,
                              const std::string& key) {
  IndexLockScope lock(this, lock_protocol() == dbf::LockProtocol::kClipLock);
  index::IndexTag* tag = FindTag(tag_name, nullptr);
  if (tag == nullptr) return -1;
  index::IndexEntry entry;
  entry.SetString(key);
  entry.SetRecord(index::IndexTag::kAnyRecord);
  return tag->SeekTagExact(&entry);
}

// ---------------------------------------------------------------------------
// Filter.

bool DbfHandler::EvaluateFilter() {
  ++filter_evaluations_;
  expr::ExprValue v;
  return filter_expr_->Evaluate(&v) == expr::ExprType::kBoolean && v.boolean;
}

void DbfHandler::SetFilter(const std::string& expression, bool case_insensitive,
                           bool rebuild, bool partial) {
  bits_in_force_ = false;
  if (Trim(expression).empty()) {
    filter_expr_.reset();
    filter_text_.clear();
    bits_.reset();
    filter_build_ms_ = 0;
    SetFilterActive(filter_on_);
    return;
  }
  try {
    if (!filter_expr_ || expression != filter_text_ ||
        case_insensitive != filter_case_insensitive_ ||
        partial != filter_partial_ || !bits_) {
      filter_text_ = expression;
      filter_case_insensitive_ = case_insensitive;
      filter_partial_ = partial;
      filter_expr_ =
          std::make_unique<expr::Expression>(ExpressionLink(), false, alias());
      filter_expr_->set_case_insensitive(case_insensitive);
      filter_expr_->set_pattern(partial);
      filter_expr_->Recompile(expression);
      expr::ExprValue v;
      if (filter_expr_->Evaluate(&v) != expr::ExprType::kBoolean)
        throw DbfError(msg::kFilterNotBoolean);
      rebuild = true;
    }
    filter_build_ms_ = 0;
    if (rebuild) BuildBitSet();
  } catch (...) {
    filter_expr_.reset();
    filter_text_.clear();
    bits_.reset();
    SetFilterActive(filter_on_);
    throw;
  }
  SetFilterActive(filter_on_);
}

template <typename Scan>
void DbfHandler::InScanOrder(Scan&& scan) {
  index::IndexTag* saved_order = order_;
  const bool saved_cache = cache_on_;
  if (order_ && !order_->has_range()) order_ = nullptr;
  if (!order_) SetBuffering(true);
  auto restore = [&] {
    order_ = saved_order;
    if (!saved_cache) cache_on_ = false;
  };
  try {
    scan();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void DbfHandler::BuildBitSet() {
  const uint64_t start = platform::TickMs();
  bits_in_force_ = false;
  bits_.reset();
  auto bits = std::make_unique<core::RecordBitSet>();
  const int32_t saved = recno();
  InScanOrder([&] {
    GetRec(core::kNavTop);
    while (!eof() && !bof()) {
      if (EvaluateFilter()) bits->Include(recno());
      GetRec(core::kNavNext);
    }
  });
  bits_ = std::move(bits);
  if (saved > 0 && static_cast<uint32_t>(saved) <= record_count())
    GetRec(saved);
  else
    GetRec(core::kNavTop);
  filter_build_ms_ = platform::TickMs() - start;
}

void DbfHandler::SetFilterActive(bool on) {
  filter_on_ = on;
  bits_in_force_ = on && filter_expr_ != nullptr && bits_ != nullptr;
}

void DbfHandler::RefreshFilter() {
  if (!bits_in_force_) return;
  BuildBitSet();
  SetFilterActive(filter_on_);
}

// ---------------------------------------------------------------------------
// Ranges and orders.

bool DbfHandler::SetKeyRange(const std::string& low, const std::string& high,
                             bool prefix, bool high_equal, bool low_equal) {
  if (!order_) return false;
  core::Variant lo;
  core::Variant hi;
  if (!low.empty()) lo.SetString(low);
  if (!high.empty()) hi.SetString(high);
  bool ok;
  {
    IndexLockScope lock(this, lock_protocol() == dbf::LockProtocol::kClipLock);
    ok = order_->SetRange(low.empty() ? nullptr : &lo,
                          high.empty() ? nullptr : &hi, prefix, high_equal,
                          low_equal);
  }
  if (ok) {
    GetRec(core::kNavTop);
    if (bof()) BlankRecord();
  }
  return ok;
}

void DbfHandler::ClearRange() {
  if (!order_) return;
  IndexLockScope lock(this, lock_protocol() == dbf::LockProtocol::kClipLock);
  order_->SetRange(nullptr, nullptr, false, false, false);
}

void DbfHandler::ClearOrder(bool keep_cache) {
  if (order_) {
    if (order_->has_range())
      order_->SetRange(nullptr, nullptr, false, false, false);
    order_->DiscardTree();
  }
  order_ = nullptr;
  order_name_.clear();
  if (!keep_cache) SetBuffering(true);
}

int DbfHandler::SetOrder(const std::string& tag_name, bool keep_position) {
  const std::string name = Trim(tag_name);
  if (name.empty()) {
    {
      IndexLockScope lock(this,
                          lock_protocol() == dbf::LockProtocol::kClipLock);
      ClearOrder(false);
    }
    if (!keep_position) GetRec(core::kNavTop);
    return 0;
  }
  int slot = 0;
  index::IndexTag* tag = FindTag(name, &slot);
  if (tag == nullptr)
    throw DbfError(Format(msg::kCannotFindTag, tag_name.c_str()));
  {
    IndexLockScope lock(this, lock_protocol() == dbf::LockProtocol::kClipLock);
    ClearOrder(true);
    SetBuffering(false);
    order_ = tag;
    order_name_ = text::UpperAnsi(name).substr(0, kMaxOrderName);
    order_->ReloadRoot(1);
  }
  if (keep_position && recno() > 0 &&
      static_cast<uint32_t>(recno()) <= record_count()) {
    GetRec(recno());
    if (!off_order_) return slot;
  }
  GetRec(core::kNavTop);
  return slot;
}

index::IndexTag* DbfHandler::FindTag(const std::string& name, int* slot) const {
  const std::string upper = text::UpperAnsi(Trim(name));
  for (int i = 0; i < kIndexSlots; ++i) {
    if (!slots_[i]) continue;
    if (index::IndexTag* t = slots_[i]->FindTag(upper)) {
      if (slot != nullptr) *slot = i + 1;
      return t;
    }
  }
  return nullptr;
}

index::IndexTag* DbfHandler::TagByPosition(int n) const {
  if (n < 1) return nullptr;
  for (const auto& f : slots_) {
    if (!f) continue;
    if (n <= f->tag_count()) return f->tags()[n - 1].get();
    n -= f->tag_count();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Index files.

int DbfHandler::index_file_count() const {
  int n = 0;
  for (const auto& f : slots_)
    if (f) ++n;
  return n;
}

int DbfHandler::FirstFreeSlot() const {
  for (int i = 0; i < kIndexSlots; ++i)
    if (!slots_[i]) return i;
  return -1;
}

std::string DbfHandler::ResolveIndexName(const std::string& name) const {
  std::string n = Trim(name);
  if (LastSeparator(n) == std::string::npos) n = DirectoryOf(full_name()) + n;
  if (ExtensionOf(n).empty()) n += ".ndx";
  return dbf::DiskFile::ExpandName(n);
}

std::unique_ptr<index::IndexFile> DbfHandler::MakeIndexFile(
    const std::string& full, bool create) {
  const std::string ext = text::UpperAnsi(ExtensionOf(full));
  if (ext == ".MDX") {
    return std::make_unique<index::MdxFile>(this, full, create,
                                            /*overwrite=*/false, read_write(),
                                            shared());
  }
  throw DbfError(Format(msg::kIndexKindUnsupported, full.c_str()));
}

int DbfHandler::IndexFileOpen(const std::string& name) {
  const std::string full = ResolveIndexName(name);
  for (const auto& f : slots_) {
    if (f && text::CompareTextI(f->full_name(), full) == 0) return -1;
  }
  const int slot = FirstFreeSlot();
  if (slot < 0) {
    throw DbfError(
        Format(msg::kTooManyIndexFiles, full_name().c_str(), kIndexSlots));
  }
  const std::string journal = ReindexJournalName(full);
  if (platform::FileExists(journal)) {
    // A rebuild of this file was interrupted: its tags are made afresh
    // from the definitions the rebuild recorded.
    std::vector<TagDef> defs;
    if (!read_write() || !DecodeDefs(ReadSmallFile(journal), &defs))
      throw DbfError(Format(msg::kIndexRebuildInterrupted, full.c_str()));
    StateScope building(this, dbf::TableState::kBuildingIndex);
    auto fresh = std::make_unique<index::MdxFile>(
        this, full, /*create=*/true, /*overwrite=*/true, true, shared());
    fresh->LockIndex();
    try {
      for (const TagDef& d : defs)
        fresh->AddTag(d.name, d.key, d.condition, d.unique, d.ascending);
    } catch (...) {
      fresh->UnlockIndex();
      throw;
    }
    fresh->UnlockIndex();
    CloseIndexFile(std::move(fresh));
    platform::RemoveFile(journal);
  }
  std::unique_ptr<index::IndexFile> f = MakeIndexFile(full, false);
  f->SetLockProtocol(lock_protocol());
  f->set_lock_timeout_ms(lock_timeout_ms());
  f->set_retry_interval_ms(retry_interval_ms());
  slots_[slot] = std::move(f);
  return slot + 1;
}

void DbfHandler::IndexOpen(const std::string& list,
                           const std::string& tag_name) {
  IndexCloseAll();
  std::string l = list;
  while (!l.empty() && (l.back() == ' ' || l.back() == ',' || l.back() == ';'))
    l.pop_back();
  std::vector<std::string> names;
  std::string cur;
  bool quoted = false;
  for (char ch : l) {
    if (ch == '"') {
      quoted = !quoted;
    } else if (!quoted && (ch == ',' || ch == ';')) {
      names.push_back(Trim(cur));
      cur.clear();
    } else {
      cur += ch;
    }
  }
  names.push_back(Trim(cur));
  for (const std::string& n : names) {
    if (n.empty()) continue;
    IndexFileOpen(n);
  }
  SetOrder(tag_name, true);
}

bool DbfHandler::IndexClose(const std::string& file_name) {
  const std::string full = ResolveIndexName(file_name);
  for (auto& f : slots_) {
    if (!f) continue;
    if (text::CompareTextI(f->full_name(), full) != 0 &&
        text::CompareTextI(f->file_name(), Trim(file_name)) != 0)
      continue;
    if (order_ && order_->file() == f.get()) ClearOrder(false);
    CloseIndexFile(std::move(f));
    return true;
  }
  return false;
}

void DbfHandler::IndexCloseAll() {
  if (order_) {
    order_->DiscardTree();
    order_ = nullptr;
    order_name_.clear();
  }
  std::exception_ptr error;
  for (auto& f : slots_) {
    if (!f) continue;
    try {
      CloseIndexFile(std::move(f));
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

int DbfHandler::TagDelete(const std::string& file_name,
                          const std::string& tag_name) {
  if (Trim(tag_name).empty()) return 1;
  const std::string upper = text::UpperAnsi(Trim(tag_name));
  for (auto& f : slots_) {
    if (!f) continue;
    if (!Trim(file_name).empty() &&
        text::CompareTextI(f->full_name(), ResolveIndexName(file_name)) != 0 &&
        text::CompareTextI(f->file_name(), Trim(file_name)) != 0)
      continue;
    index::IndexTag* tag = f->FindTag(upper);
    if (tag == nullptr) continue;
    if (order_ == tag) ClearOrder(false);
    bool ok;
    {
      IndexLockScope lock(this);
      ok = f->DeleteTag(upper);
    }
    if (!ok) return -1;
    if (f->tag_count() == 0) CloseIndexFile(std::move(f));
    return 0;
  }
  return -1;
}

void DbfHandler::IndexOn(const std::string& file_name,
                         const std::string& tag_name, int sort, int duplicates,
                         const std::string& for_expression,
                         const std::string& key_expression) {
  IndexCloseAll();
  StateScope building(this, dbf::TableState::kBuildingIndex);
  const std::string full = ResolveIndexName(file_name);
  const std::string ext = text::UpperAnsi(ExtensionOf(full));
  std::string tag = Trim(tag_name);
  if (ext == ".CDX" || ext == ".MDX") {
    if (tag.empty()) throw DbfError(Format(msg::kCannotFindTag, ""));
  } else {
    tag = FilePart(WithoutExtension(full));
  }
  std::unique_ptr<index::IndexFile> f = MakeIndexFile(full, true);
  f->SetLockProtocol(lock_protocol());
  f->set_sort_flag(sort == kSortAscendingMarked ||
                   sort == kSortDescendingMarked);
  {
    f->LockIndex();
    try {
      f->AddTag(text::UpperAnsi(tag), key_expression, for_expression,
                duplicates == kUniqueKeys,
                sort == kSortAscending || sort == kSortAscendingMarked);
    } catch (...) {
      f->UnlockIndex();
      throw;
    }
    f->UnlockIndex();
  }
  CloseIndexFile(std::move(f));
}

void DbfHandler::RebuildIndexFile(int i) {
  index::IndexFile* f = slots_[i].get();
  if (!f->shared() && f->read_write() &&
      dynamic_cast<index::MdxFile*>(f) != nullptr) {
    // Nobody else has the file open: the tags are built into a new file
    // beside it, which then replaces it in one rename. A process killed
    // meanwhile leaves the old file whole (stale at worst, never without
    // its tag definitions).
    const std::vector<TagDef> defs = TagDefsOf(*f);
    const std::string full = f->full_name();
    const std::string temp = full + "~";
    const bool sort_flag = f->sort_flag();
    try {
      auto fresh = std::make_unique<index::MdxFile>(
          this, temp, /*create=*/true, /*overwrite=*/true, true, false);
      fresh->set_sort_flag(sort_flag);
      for (const TagDef& d : defs)
        fresh->AddTag(d.name, d.key, d.condition, d.unique, d.ascending);
      fresh->Close();
      fresh.reset();
      CloseIndexFile(std::move(slots_[i]));
      if (ReplaceFile(temp, full) != 0)
        throw DbfError(Format(msg::kErrorOnRename, temp.c_str()));
    } catch (...) {
      RemoveIfExists(temp);
      if (!slots_[i]) {
        // The old file is still there under its name.
        slots_[i] = MakeIndexFile(full, false);
        slots_[i]->SetLockProtocol(lock_protocol());
      }
      throw;
    }
    slots_[i] = MakeIndexFile(full, false);
    slots_[i]->SetLockProtocol(lock_protocol());
    slots_[i]->set_sort_flag(sort_flag);
    slots_[i]->set_lock_timeout_ms(lock_timeout_ms());
    slots_[i]->set_retry_interval_ms(retry_interval_ms());
    return;
  }
  if (!f->shared()) {
    f->LockIndex();
    try {
      f->RebuildAll();
    } catch (...) {
      f->UnlockIndex();
      throw;
    }
    f->UnlockIndex();
    return;
  }
  // A shared index file is cut back and rewritten in place (the others
  // keep it open): that needs the whole-file lock, which also keeps out
  // every writer, whose index lock lies inside it.
  const uint32_t interval = std::max<uint32_t>(f->retry_interval_ms(), 1);
  const uint32_t attempts =
      std::max<uint32_t>(f->lock_timeout_ms() / interval, 1);
  bool locked = false;
  for (uint32_t k = 0; k < attempts && !locked; ++k) {
    locked = f->LockWhole();
    if (!locked && k + 1 < attempts) platform::SleepMs(interval);
  }
  if (!locked) {
    throw DbfError(
        Format(msg::kRequiresFullAccess, "Reindex", f->full_name().c_str()));
  }
  // The rebuild keeps a file that opens with the old trees or the new ones
  // at every moment (a journal of the tag definitions, which an earlier
  // version wrote first, is still honoured by IndexFileOpen).
  try {
    f->RebuildAll();
  } catch (...) {
    f->Unlock();
    throw;
  }
  f->Unlock();
}

void DbfHandler::Reindex() {
  const std::string name = order_name_;
  if (order_) {
    order_->DiscardTree();
    order_ = nullptr;
    order_name_.clear();
  }
  {
    StateScope building(this, dbf::TableState::kBuildingIndex);
    for (int i = 0; i < kIndexSlots; ++i)
      if (slots_[i]) RebuildIndexFile(i);
  }
  SetOrder(name, false);
}

// ---------------------------------------------------------------------------
// Copy, pack and zap.

std::string DbfHandler::MemoNameFor(const std::string& table_name) const {
  const bool fox = version() == dbf::kVersionFoxMemo || is_vfp();
  std::string ext = fox ? ".fpt" : ".dbt";
  if (IsUpperAscii(ExtensionOf(table_name)) && !ExtensionOf(table_name).empty())
    ext = text::UpperAnsi(ext);
  return WithoutExtension(table_name) + ext;
}

std::string DbfHandler::TemporaryName(const std::string& extension) const {
  const std::string dir = DirectoryOf(full_name());
  const platform::LocalTime t = platform::Now();
  // Date and time as digits and letters: base 36 of the milliseconds of
  // the month.
  uint64_t v =
      ((((static_cast<uint64_t>(t.day) * 24 + t.hour) * 60 + t.minute) * 60 +
        t.second) *
           1000 +
       t.ms);
  for (;;) {
    std::string s;
    uint64_t x = v;
    do {
      const int d = static_cast<int>(x % 36);
      s.insert(s.begin(), static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10));
      x /= 36;
    } while (x != 0);
    const std::string name = dir + "_" + s + extension;
    if (!platform::FileExists(name) && !platform::FileExists(MemoNameFor(name)))
      return name;
    ++v;
  }
}

void DbfHandler::WriteCopy(const std::string& target,
                           const std::string& memo_target) {
  // The whole-file lock: nobody writes the source while it is copied.
  const uint32_t interval = std::max<uint32_t>(retry_interval_ms(), 1);
  const uint32_t attempts = std::max<uint32_t>(lock_timeout_ms() / interval, 1);
  bool locked = false;
  for (uint32_t i = 0; i < attempts && !locked; ++i) {
    locked = LockWhole();
    if (!locked && i + 1 < attempts) platform::SleepMs(interval);
  }
  if (!locked) {
    throw DbfError(
        Format(msg::kRequiresFullAccess, "CopyFile", full_name().c_str()));
  }
  const int32_t saved = recno();
  try {
    HdrRead();
    std::optional<core::ProgressRun> run;
    run.emplace(Progress(), core::ProgressOperation::kCopy, record_count());
    std::vector<uint8_t> header(header_length());
    if (dbf::DbfFields::ReadAt(header.data(), header.size(), 0) <
        static_cast<int64_t>(header.size()))
      throw DbfError(Format(msg::kErrorOnRead, full_name().c_str()));
    std::fill(header.begin() + 4, header.begin() + 8, 0);
    {
      dbf::DiskFile out(target, /*read_write=*/true, /*shared=*/false);
      out.CreateFile();
      out.WriteAt(header.data(), header.size(), 0);
      out.CloseFile();
    }
    std::vector<int> memo_fields;
    if (memo_present()) {
      const dbf::NewMemoKind kind =
          version() == dbf::kVersionFoxMemo || is_vfp()
              ? dbf::NewMemoKind::kFoxPro
          : version() == dbf::kVersionDb4Memo ? dbf::NewMemoKind::kCopyDb4
                                              : dbf::NewMemoKind::kCopyOther;
      dbf::WriteNewMemoFile(kind, memo_target, alias());
      for (int n = 1; n <= field_count(); ++n) {
        const char type = FieldType(n);
        if (type == 'M' || type == 'G' || (type == 'B' && !is_vfp()))
          memo_fields.push_back(n);
      }
    }
    auto copy = std::make_unique<DbfHandler>(target, /*read_write=*/true,
                                             /*shared=*/false);
    std::string memo;
    GetRec(core::kNavTop);
    while (!eof() && !bof()) {
      run->Step(recno());
      std::memcpy(copy->record(), record(), record_length());
      for (int n : memo_fields) {
        if (NumberGet(n) == 0) continue;  // no memo: the field as it is
        size_t size = MemoSize(n);
        if (size > static_cast<uint64_t>(MemoFile()->FileSize()))
          throw DbfError(
              Format(msg::kMemoBad, MemoFile()->full_name().c_str()));
        memo.resize(size);
        MemoRead(n, memo.data(), &size);
        if (size == 0) {
          if (is_vfp())
            copy->NumberPut(n, 0);
          else
            copy->FieldPutN(n, "");
          continue;
        }
        copy->NumberPut(n, 0);
        copy->MemoWrite(n, memo.data(), size);
      }
      copy->AppendRec();
      GetRec(core::kNavNext);
    }
    run.reset();
    // The close writes the header with the final count and flushes both
    // files before anything is renamed.
    copy->Close();
  } catch (...) {
    try {
      if (saved > 0 && static_cast<uint32_t>(saved) <= record_count())
        GetRec(saved);
    } catch (const std::exception&) {
    }
    Unlock();
    throw;
  }
  if (saved > 0 && static_cast<uint32_t>(saved) <= record_count())
    GetRec(saved);
  Unlock();
}

void DbfHandler::CopyTo(const std::string& file_name) {
  std::string final_name = Trim(file_name);
  if (ExtensionOf(final_name).empty()) final_name += ".dbf";
  final_name = dbf::DiskFile::ExpandName(final_name);
  // The temporary files go beside the target (renames do not cross file
  // systems).
  std::string temp;
  {
    const std::string dir = DirectoryOf(final_name);
    uint32_t n = static_cast<uint32_t>(platform::TickMs());
    do {
      temp = dir + "_cpy" + std::to_string(n++) + ".dbf";
    } while (platform::FileExists(temp) ||
             platform::FileExists(MemoNameFor(temp)));
  }
  const std::string temp_memo = memo_present() ? MemoNameFor(temp) : "";
  try {
    WriteCopy(temp, temp_memo);
    if (!temp_memo.empty()) {
      if (ReplaceFile(temp_memo, MemoNameFor(final_name)) != 0)
        throw DbfError(Format(msg::kErrorOnRename, temp_memo.c_str()));
    }
    if (ReplaceFile(temp, final_name) != 0)
      throw DbfError(Format(msg::kErrorOnRename, temp.c_str()));
  } catch (...) {
    RemoveIfExists(temp);
    RemoveIfExists(temp_memo);
    throw;
  }
}

void DbfHandler::Pack() {
  if (shared())
    throw DbfError(
        Format(msg::kRequiresFullAccess, "Pack", full_name().c_str()));
  const std::string saved_order = order_name_;
  const bool saved_cache = cache_on_;
  const bool saved_use_deleted = use_deleted();
  const bool saved_filter = filter_on_;
  set_use_deleted(false);
  bits_in_force_ = false;
  filter_on_ = false;
  ClearOrder(false);
  ResetCache();
  const auto restore_flags = [&] {
    set_use_deleted(saved_use_deleted);
    filter_on_ = saved_filter;
    SetFilterActive(filter_on_);
    if (!saved_cache) cache_on_ = false;
  };

  const std::string table = full_name();
  const std::string temp = TemporaryName(".dbf");
  const bool with_memo = memo_present();
  const std::string temp_memo = with_memo ? MemoNameFor(temp) : "";
  std::string memo;
  if (with_memo) {
    try {
      memo = MemoFile()->full_name();
    } catch (const DbfError&) {
      memo = MemoNameFor(table);  // missing: the new one takes its name
    }
  }
  const std::string journal = PackJournalName(table);
  const std::string backup =
      with_memo ? WithoutExtension(temp) + ExtensionOf(memo) + "~" : "";
  const auto remove_temporaries = [&] {
    RemoveIfExists(temp);
    RemoveIfExists(temp_memo);
  };

  // 1. The new table and memo file, complete and flushed.
  try {
    WriteCopy(temp, temp_memo);
  } catch (...) {
    remove_temporaries();
    try {
      if (!saved_order.empty()) SetOrder(saved_order, true);
    } catch (const std::exception&) {
    }
    restore_flags();
    throw;
  }

  // 2. The swap. The new table stays held (as the old one is, by this
  // object) until the table is open again, so no other program opens
  // either while the names change.
  platform::File hold;
  hold.Open(temp, platform::Access::kReadWrite, platform::Share::kExclusive);
  const auto restore_order = [&] {
    try {
      if (!saved_order.empty()) SetOrder(saved_order, true);
    } catch (const std::exception&) {
    }
  };
  // A failed rename that could be undone: everything as it was.
  const auto abandon = [&](const std::string& what) {
    hold.Close();
    remove_temporaries();
    RemoveIfExists(journal);
    restore_order();
    restore_flags();
    throw DbfError(Format(msg::kErrorOnRename, what.c_str()));
  };
  // One that could not be undone: the journal and the new files stay, and
  // the next opening of the table completes the swap.
  const auto leave_for_recovery = [&](const std::string& what) {
    hold.Close();
    restore_flags();
    throw DbfError(Format(msg::kErrorOnRename, what.c_str()));
  };
  if (with_memo) {
    try {
      WriteJournal(journal, {temp, temp_memo, memo, backup});
    } catch (const std::exception&) {
      hold.Close();
      remove_temporaries();
      restore_order();
      restore_flags();
      throw;
    }
    const bool had_memo = platform::FileExists(memo);
    if (had_memo && ReplaceFile(memo, backup) != 0) abandon(memo);
    if (ReplaceFile(temp_memo, memo) != 0) {
      if (had_memo && ReplaceFile(backup, memo) != 0) leave_for_recovery(memo);
      abandon(memo);
    }
    if (ReplaceFile(temp, table) != 0) {
      if (had_memo ? ReplaceFile(backup, memo) != 0
                   : platform::RemoveFile(memo) != 0)
        leave_for_recovery(table);
      abandon(table);
    }
    RemoveIfExists(backup);
    platform::RemoveFile(journal);
  } else if (ReplaceFile(temp, table) != 0) {
    abandon(table);
  }

  // 3. The table open again on the new file.
  std::exception_ptr error;
  try {
    dbf::DbfFields::Close();  // the old file (and memo file), now unnamed
  } catch (...) {
    // Nothing of the old file is needed any more.
  }
  hold.Close();
  try {
    OpenFile();
    const int64_t size = FileSize();
    const int64_t count =
        size > static_cast<int64_t>(header_length())
            ? (size - header_length()) / std::max<uint32_t>(record_length(), 1)
            : 0;
    SetRecordCount(static_cast<uint32_t>(count));
    ResetCache();
    // Record numbers changed: the filter's bit set is built again.
    if (filter_expr_ && bits_) BuildBitSet();
    {
      StateScope building(this, dbf::TableState::kBuildingIndex);
      for (int i = 0; i < kIndexSlots; ++i)
        if (slots_[i]) RebuildIndexFile(i);
    }
  } catch (...) {
    error = std::current_exception();
  }
  restore_flags();
  if (error) std::rethrow_exception(error);
  SetOrder(saved_order, false);
}

void DbfHandler::Zap() {
  if (shared())
    throw DbfError(
        Format(msg::kRequiresFullAccess, "Zap", full_name().c_str()));
  if (memo_present()) {
    if (dbf::Db3Memo* memo = MemoFile()) memo->Zap();
  }
  SetRecordCount(0);
  set_header_dirty(true);
  const char end = dbf::kEndOfFile;
  WriteAt(&end, 1, header_length());
  Truncate(static_cast<uint64_t>(header_length()) + 1);
  HdrWrite(false);
  if (bits_) bits_->Clear();
  ResetCache();
  GetRec(core::kNavTop);
  Reindex();
}

// ---------------------------------------------------------------------------
// Locate.

namespace {

std::string FieldList(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == ' ') continue;
    out += (ch == '+' || ch == '-') ? ';' : ch;
  }
  return text::UpperAnsi(out) + ";";
}

}  // namespace

bool DbfHandler::Locate(const std::string& fields,
                        const std::vector<std::optional<std::string>>& values,
                        int32_t start, bool partial, bool case_insensitive) {
  GetRec(core::kNavTop);
  if (record_count() == 0) return false;
  FieldsFromValues(record(), fields, values);

  std::vector<int> numbers;
  {
    size_t b = 0;
    while (b <= fields.size()) {
      size_t e = fields.find(';', b);
      if (e == std::string::npos) e = fields.size();
      const std::string name = Trim(std::string_view(fields).substr(b, e - b));
      if (!name.empty()) {
        const int n = FieldNo(name);
        if (n == 0) FieldPtr(name);  // "There is no field name %s"
        numbers.push_back(n);
      }
      b = e + 1;
    }
  }
  if (numbers.empty()) return false;
  const std::string wanted_list = FieldList(fields);

  if (start <= 0) {
    std::vector<index::IndexTag*> candidates;
    if (order_) candidates.push_back(order_);
    for (int p = 1;; ++p) {
      index::IndexTag* t = TagByPosition(p);
      if (t == nullptr) break;
      if (t != order_ && !t->has_for()) candidates.push_back(t);
    }
    for (index::IndexTag* tag : candidates) {
      const std::string text =
          tag->key_expr() ? tag->key_expr()->Text() : tag->key_expression();
      const std::string list = FieldList(text);
      if (list.compare(0, wanted_list.size(), wanted_list) != 0) continue;
      index::IndexEntry key;
      tag->EvaluateKey(&key);
      bool exact = !partial;
      if (key.kind() == core::VariantKind::kCharacter) {
        // A key of more fields than asked for: only the asked fields' part
        // of it must match.
        if (list.size() > wanted_list.size()) {
          size_t width = 0;
          for (int n : numbers) width += static_cast<size_t>(FieldLen(n));
          if (width < key.length()) key.SetLength(width);
          exact = false;
        }
        if (partial) key.TrimText();
      }
      index::IndexTag* saved_order = order_;
      const bool saved_exact = exact_match();
      const bool saved_soft = soft_seek_;
      set_exact_match(exact);
      soft_seek_ = false;
      order_ = tag;
      bool result;
      try {
        result = FindKey(key);
      } catch (...) {
        order_ = saved_order;
        set_exact_match(saved_exact);
        soft_seek_ = saved_soft;
        throw;
      }
      order_ = saved_order;
      set_exact_match(saved_exact);
      soft_seek_ = saved_soft;
      if (order_ != tag) {
        tag->DiscardTree();
        if (order_ && recno() > 0) RecomputeOffOrder();
      }
      if (!result) {
        // Not found: EOF, as a failed find leaves the table.
        set_eof(true);
      }
      return result;
    }
  }

  // A scan in physical order (or within the order's range).
  std::vector<std::string> wanted;
  for (int n : numbers) {
    std::string w = StringGet(n);
    if (case_insensitive) w = text::UpperAnsi(w);
    wanted.push_back(std::move(w));
  }
  if (partial) {
    std::string& last = wanted.back();
    while (!last.empty() && last.back() == ' ') last.pop_back();
  }
  bool found = false;
  InScanOrder([&] {
    if (start > 0 && static_cast<uint32_t>(start) <= record_count()) {
      GetRec(start);
      GetRec(core::kNavNext);
    } else {
      GetRec(core::kNavTop);
    }
    while (!eof() && !bof()) {
      bool match = true;
      for (size_t i = 0; i < numbers.size() && match; ++i) {
        std::string v = StringGet(numbers[i]);
        if (case_insensitive) v = text::UpperAnsi(v);
        if (partial && i + 1 == numbers.size())
          match = v.compare(0, wanted[i].size(), wanted[i]) == 0;
        else
          match = v == wanted[i];
      }
      if (match) {
        found = true;
        break;
      }
      GetRec(core::kNavNext);
    }
  });
  if (found) GetRec(recno());
  return found;
}

}  // namespace vpdir::cursor
