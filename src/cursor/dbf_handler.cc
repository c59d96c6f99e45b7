/*
 * Extends the DbfFields table with a read cache, a set of index files, navigation in index order,
 * seeks and record filters. Reads of single records go through a window cache that is used only
 * for tables not opened shared, and writes update that window. After each record write and each
 * flush, StatusUpdate passes the record to the index files and the filter's bit set. GetRec is the
 * centre of navigation: it walks the current order (order_) or the filter's bit set, and it skips
 * records that are hidden. off_order_ marks a current record that the order does not place where
 * the table stands, and BOF and EOF follow the order.
 */
#include "cursor/dbf_handler.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "core/errors.h"
#include "core/scope_exit.h"
#include "core/user_routines.h"
#include "cursor/file_swap.h"
#include "cursor/handler_scopes.h"
#include "dbf/memo_file.h"
#include "expr/expr_value.h"
#include "index/index_entry.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "platform/sys.h"
#include "text/codepage.h"

namespace vpdir::cursor {
namespace {

using core::DbfError;
using core::Format;
namespace msg = core::msg;

// The table's full name as DbfFile forms it from name.
std::string TableFullName(const std::string& name) {
  // Trims the name, adds .DBF when it has no extension, then expands it as DiskFile does.
  std::string n = core::Trim(name);
  if (!platform::HasExtension(n)) n += ".DBF";
  return dbf::DiskFile::ExpandName(n);
}

// Completes a pack that a crash interrupted before the table opens.
const std::string& AfterInterruptedSwap(const std::string& name) {
  // Called inside the base-class initializer, so an interrupted swap is completed before DbfFields
  // opens the file; the name is passed through unchanged.
  FileSwap::CompleteInterrupted(TableFullName(name));
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction.

DbfHandler::DbfHandler(const std::string& name, bool read_write, bool shared)
    : DbfFields(AfterInterruptedSwap(name), read_write, shared) {
  // Runs after the base constructor, when record_length() is known and the cache can be sized.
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
  // The table is closed even when the index files fail to close; the first error is rethrown after
  // both steps.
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

expr::TableLink* DbfHandler::ExpressionLink() { return link(); }

// ---------------------------------------------------------------------------
// Read cache.

void DbfHandler::ResetCache() {
  // cache_first_ of -1 marks the window as empty; no read matches it.
  cache_first_ = -1;
  cache_end_ = 0;
}

void DbfHandler::SetBuffering(bool on) {
  if (on && cache_allowed_) {
    // As many whole records as fit in kCacheBytes, but at least one; a record length of 0 is
    // counted as 1 to avoid division by zero.
    const size_t records = std::max<size_t>(
        1, kCacheBytes / std::max<uint32_t>(record_length(), 1));
    cache_.resize(records * record_length());
    ResetCache();
    cache_on_ = true;
  } else {
    cache_on_ = false;
    // Swapping with an empty vector frees the memory, which clear() would keep.
    std::vector<char>().swap(cache_);
    ResetCache();
  }
}

void DbfHandler::AllowBuffering(bool allow) {
  cache_allowed_ = allow;
  // While buffering is not allowed, SetBuffering(true) falls into the branch that turns the cache
  // off.
  if (!allow) SetBuffering(false);
}

int64_t DbfHandler::ReadAt(void* buf, size_t length, uint64_t offset) {
  // Only single records of a table nobody else writes come from the cache.
  if (!cache_on_ || cache_.empty() || shared() || length != record_length() ||
      offset < header_length())
    return dbf::DbfFields::ReadAt(buf, length, offset);
  const int64_t off = static_cast<int64_t>(offset);
  const int64_t len = static_cast<int64_t>(length);
  // On a miss the window is refilled starting at the requested record. Take 100-byte records and a
  // 400-byte window: a read at 1000 loads 1000..1400, and a read at 1100 is then served from
  // memory.
  if (cache_first_ < 0 || off < cache_first_ || off + len > cache_end_) {
    ResetCache();
    int64_t got = dbf::DbfFields::ReadAt(cache_.data(), cache_.size(), offset);
    cache_first_ = off;
    // A short read at the end of the file shortens the window. If the file ends at 1250, a read at
    // 1200 returns the 50 bytes that exist, and a negative result counts as none.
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
  // Overlap of the write with the window. A window of 1000..1400 and 50 bytes written at 1380 give
  // lo 1380 and hi 1400, so 20 bytes are copied from the start of buf.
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
  // The window may hold bytes beyond the new end, so it is dropped first.
  ResetCache();
  dbf::DbfFields::Truncate(size);
}

// ---------------------------------------------------------------------------
// Locks.

bool DbfHandler::LockIndexes() {
  // When one lock fails, the ones taken before it are released.
  int locked = 0;
  // locked counts the slots passed, empty ones included. If a LockIndex throws, the release undoes
  // every lock taken before it and the exception goes on to the caller.
  core::ScopeExit release([&] {
    for (int k = 0; k < locked; ++k)
      if (slots_[k]) slots_[k]->UnlockIndex();
  });
  for (; locked < kIndexSlots; ++locked)
    if (slots_[locked]) slots_[locked]->LockIndex();
  release.Dismiss();
  return true;
}

void DbfHandler::UnlockIndexes() {
  std::exception_ptr error;
  // Tries to unlock every file even after a failure, then rethrows the first error.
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
  // Index files lock with the same protocol as the table.
  for (auto& f : slots_)
    if (f) f->SetLockProtocol(protocol);
}

// ---------------------------------------------------------------------------
// Writes.

int32_t DbfHandler::AppendRec() {
  IndexLockScope lock(this);
  return dbf::DbfFields::AppendRec();
}

void DbfHandler::BeginAppendBatch() {
  // Only a shared, writable, open table that is not yet in a batch starts one; in every other case
  // the call does nothing.
  if (!shared() || !read_write() || closed() || in_append_batch()) return;
  const bool lock_indexes = index_file_count() > 0;
  if (lock_indexes) LockIndexes();
  try {
    dbf::DbfFields::BeginAppendBatch();
  } catch (...) {
    // If the base batch cannot start, the index locks just taken are released before the error
    // goes on.
    if (lock_indexes) UnlockIndexes();
    throw;
  }
  batch_indexes_locked_ = lock_indexes;
}

void DbfHandler::EndAppendBatch() {
  if (!in_append_batch()) return;
  // The index locks are released even when the base call throws. The flag is cleared before
  // unlocking, so a failing unlock is not tried again.
  core::ScopeExit unlock([this] {
    if (batch_indexes_locked_) {
      batch_indexes_locked_ = false;
      UnlockIndexes();
    }
  });
  dbf::DbfFields::EndAppendBatch();
  unlock.Run();
}

void DbfHandler::PutRec(int32_t recno) {
  // Cleared before the write; the StatusUpdate that follows the write sets it again.
  off_order_ = false;
  IndexLockScope lock(this);
  dbf::DbfFields::PutRec(recno);
}

void DbfHandler::UseOldImage(bool old) {
  // Back to the buffer the write came from (a dataset's own record buffer,
  // say), not to the table's: the next tag and the order's re-find after
  // the write evaluate their keys on the new image.
  if (old) {
    // Only the first switch to the old image records the current buffer, so repeated calls keep
    // the real one. A later call with false must restore it.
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
    // A value of 0 stands for the current record.
    const int32_t rec = value == 0 ? recno() : value;
    // The bit set follows the record's new contents, so a written record enters or leaves the
    // filter at once.
    if (filter_expr_ && bits_) {
      if (EvaluateFilter())
        bits_->Include(rec);
      else
        bits_->Exclude(rec);
    }
    // An appended record's keys reach the index files only after the
    // record and the count that takes it in have reached the table file:
    // on disk, an index never names a record beyond the count.
    bool counted = value != 0;
    for (auto& f : slots_) {
      if (!f) continue;
      if (!counted) {
        // WriteAppendsAndCount runs at most once per event, and only when value is 0 and at least
        // one index file is open.
        WriteAppendsAndCount();
        counted = true;
      }
      f->UpdateForRecord(rec, value == 0);
    }
    // BOF and EOF follow the order: the record written stays where the
    // order puts it, wherever it lies in the file.
    RecomputeOffOrder();
  } else if (event == dbf::kEventAfterFlush) {
    // The cached tree is dropped before the files are flushed and reloaded from the root
    // afterwards, so the order reads what is on disk.
    if (order_) order_->DiscardTree();
    for (auto& f : slots_)
      if (f) f->FlushFile();
    if (order_) {
      order_->ReloadRoot(1);
      RecomputeOffOrder();
    }
  }
  // The base class sees every event after the indexes and the filter.
  dbf::DbfFields::StatusUpdate(event, value);
}

void DbfHandler::RecomputeOffOrder() {
  off_order_ = false;
  if (!order_ || recno() <= 0) return;
  // The order is moved to the current record. If it lands on another record, the current record is
  // off the order and later steps start from where the order stands.
  off_order_ = order_->SyncToRecord(recno()) != recno();
  set_bof(order_->bof());
  set_eof(order_->eof());
}

void DbfHandler::SetProductionIndex() {
  // The in-memory flag is always set; the header is written only for a table that is open and
  // writable.
  set_production_index(true);
  if (!read_write() || closed()) return;
  // The flag goes into the header under the header lock, with the record
  // count as it is now: another program may have appended meanwhile.
  HdrLock();
  core::ScopeExit unlock([this] { HdrUnlock(); });
  HdrRead();
  set_header_dirty(true);
  HdrWrite(true);
  // Releases the header lock on the normal path; the guard also releases it if reading or writing
  // throws.
  unlock.Run();
}

void DbfHandler::RenameFile(const std::string& new_name) {
  // Taken before the rename, since BaseName() gives the new name afterwards.
  const std::string old_base = BaseName();
  dbf::DbfFields::RenameFile(new_name);
  for (auto& f : slots_) {
    if (!f) continue;
    // Index files named after the old table, compared without case, are renamed together with it.
    if (text::CompareTextI(platform::WithoutExtension(f->file_name()),
                           old_base) == 0)
      f->Rename(full_name());
  }
}

// ---------------------------------------------------------------------------
// Navigation.

bool DbfHandler::Visible() {
  return FilterAccepts() && (use_deleted() || !IsDeleted());
}

bool DbfHandler::FilterAccepts() {
  // True whenever no bit set is in force, whatever the record holds.
  return !bits_in_force_ || !bits_ || bits_->Test(recno());
}

void DbfHandler::BuildTop() { ReadPhysical(core::kNavTop); }
void DbfHandler::BuildSkip() { ReadPhysical(core::kNavNext); }

void DbfHandler::GetRec(int32_t code) {
  // Code 0 reads nothing: it blanks the buffer and sets EOF.
  if (code == 0) {
    BlankRecord();
    set_eof(true);
    return;
  }
  off_order_ = false;
  // The index lock is taken only under the Clip lock protocol.
  IndexLockScope lock(this, lock_protocol() == dbf::LockProtocol::kClipLock);
  GetRecLocked(code);
}

void DbfHandler::GetRecLocked(int32_t code) {
  // In any state other than normal, the code goes straight to the file, with no order, filter or
  // visibility rule.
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
  // A step in an order reads without the cache; it comes back as it was.
  core::ScopeExit restore_cache([&] { cache_on_ = saved_cache; });
  {
    for (;;) {
      // The order is moved by c; each record the bit set rejects costs one more step in the
      // direction of follow, until a record is accepted or BOF or EOF is reached.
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
        // Without an order the bit set is scanned directly. With top 10 and bits {3, 7}, Next from
        // record 3 tests 4 to 7 and lands on 7, and Previous from 3 tests 2 and 1 and sets BOF.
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
      // A record past the known count may have been appended by another program, so the header is
      // read again before it counts as beyond the end.
      if (c > 0 && static_cast<uint32_t>(c) > record_count()) {
        HdrRead();
        if (static_cast<uint32_t>(c) > record_count()) {
          BlankRecord();
          set_eof(true);
          break;
        }
      }
      ReadPhysical(c);
      // A record the filter rejects, or a deleted record while deleted records are hidden, is
      // skipped by one more step in the direction of follow.
      if (follow < 0 && !bof() && !eof() && !Visible()) {
        c = follow;
        continue;
      }
      break;
    }
  }
  // Runs on the normal path; the guard also restores the cache when a read throws.
  restore_cache.Run();
  valid_record_ = !(bof() || eof());
  // When the record read is not the one the order gave, such as a record asked for by number or
  // one reached by skipping, the order is moved to it and off_order_ records whether it lies in
  // the order.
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
  // Only single steps forwards or backwards give hints, and only from the order walk, since order_
  // is used.
  if (code != core::kNavNext && code != core::kNavPrevious) return;
  int32_t records[kTouch + kTouchBatch];
  if (order_->stepped_in_leaf()) {
    // steps_since_touch_ counts the steps taken within the leaf; each kTouchBatch-th step also
    // sends the touch batch.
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
    // records[i] is the record kAhead + i steps on, so the steps kTouch..kTouch + kTouchBatch - 1
    // (16..23) are the indices 8..15.
    for (int i = kTouch - kAhead; i < n; ++i) TouchRecord(records[i]);
    return;
  }
  // A new leaf (or the start of the walk): everything up to the next batch.
  const int n =
      order_->UpcomingRecords(code, 1, kTouch + kTouchBatch - 1, records);
  // Here records[i] is i + 1 steps on: steps 1..8 are loaded whole and steps 9..23 touched.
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
  // With a filter on or deleted records hidden, each step goes through GetRec (-1 forwards, -2
  // backwards), so that hidden records are skipped; the walk stops at BOF or EOF.
  if (filter_on_ || !use_deleted()) {
    for (int64_t i = 0; i < steps; ++i) {
      GetRec(n > 0 ? -1 : -2);
      if (eof() || bof()) break;
    }
    return;
  }
  if (order_) {
    IndexLockScope lock(this, lock_protocol() == dbf::LockProtocol::kClipLock);
    // The order is moved to the current record first, so the steps count from it.
    if (recno() > 0 && order_->RecNo() != recno())
      order_->SyncToRecord(recno());
    int32_t r = order_->RecNo();
    bool stopped = false;
    for (int64_t i = 0; i < steps; ++i) {
      const int32_t p = order_->Position(n > 0 ? -1 : -2);
      if (p == 0) {
        // When the order runs out (Position gives 0) it is moved by -4 or -3 and the walk stops. r
        // keeps the last record reached, so the table stays on it with EOF or BOF set.
        order_->Position(n > 0 ? -4 : -3);
        stopped = true;
        break;
      }
      r = p;
    }
    // Only the record reached after the last step is read, not each record on the way.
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
  // Plain record arithmetic with the count clamped: from record 8 of 10, a skip of 5 gives target
  // 13, reads record 10 and sets EOF.
  int64_t target = static_cast<int64_t>(recno()) + n;
  const bool below = target < 1;
  const bool beyond = target > count;
  target = std::clamp<int64_t>(target, 1, count);
  GetRec(static_cast<int32_t>(target));
  if (beyond) set_eof(true);
  if (below) set_bof(true);
}

int64_t DbfHandler::RecordCount(bool exact) {
  // Without exact, the header count, deleted and filtered records included.
  if (!exact) return record_count();
  const int32_t saved = recno();
  int64_t count = 0;
  // Counts the visible records by walking them; the old record is restored even if the walk
  // throws, but a table with no current record stays at the end.
  core::ScopeExit back([&] {
    if (saved > 0) GetRec(saved);
  });
  GetRec(core::kNavTop);
  while (!eof() && !bof()) {
    ++count;
    GetRec(core::kNavNext);
  }
  back.Run();
  return count;
}

// ---------------------------------------------------------------------------
// Seeks.

namespace {

// Whether the key a seek landed on matches the search key. Character keys
// are seen as blank-padded: equal over the whole search text, or (exact
// match off) the search text a prefix of the key.
bool SeekMatches(const core::Variant& search, const core::Variant& k,
                 bool exact) {
  if (search.kind() == core::VariantKind::kCharacter &&
      k.kind() == core::VariantKind::kCharacter) {
    const std::string_view s = search.text();
    const std::string_view t = k.text();
    bool prefix = true;
    // The search text is compared with the key read as blank-padded. Search "AB" matches key "AB
    // ", and matches key "ABC" only with exact match off. Search "AB " matches key "AB".
    for (size_t i = 0; i < s.size() && prefix; ++i)
      prefix = s[i] == (i < t.size() ? t[i] : ' ');
    bool rest_blank = true;
    for (size_t i = s.size(); i < t.size() && rest_blank; ++i)
      rest_blank = t[i] == ' ';
    return prefix && (rest_blank || !exact);
  }
  // Non-character keys have to compare equal; partial -1 keeps a shorter search value from
  // counting as equal.
  return search.Compare(&k, nullptr, nullptr, -1) == 0;
}

}  // namespace

bool DbfHandler::Find(const std::string& key) {
  core::Variant v;
  v.SetString(key);
  return FindKey(v);
}

bool DbfHandler::FindKey(const core::Variant& key) {
  found_ = false;
  // An empty count may be out of date, so the header is read again before giving up.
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
  // The search value is kept after NormalizeKey has put it in the tag's form, and before the
  // record number is set on the entry.
  order_->NormalizeKey(&entry, false);
  const core::Variant search = entry;
  entry.SetRecord(index::IndexTag::kAnyRecord);
  const int32_t r = order_->SeekKey(&entry);
  if (r <= 0) {
    // Under soft seek a miss stays at the order's current position, the record after the key,
    // unless the order is at its end.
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
  if (!eof()) found_ = SeekMatches(search, order_->current(), exact_match());
  if (!found_ && !soft_seek_) {
    GetRecLocked(core::kNavBottom);
    set_eof(true);
  }
  return found_;
}

bool DbfHandler::FindPosition(const std::string& key, int32_t* recno) {
  // The direct path needs an order, no soft seek, no bit set in force and deleted records visible;
  // otherwise Find does the work, and the table moves.
  if (!order_ || soft_seek_ || bits_in_force_ || !use_deleted()) {
    const bool found = Find(key);
    *recno = eof() ? 0 : this->recno();
    return found;
  }
  *recno = 0;
  if (record_count() == 0) HdrRead();
  if (record_count() == 0) return false;
  IndexLockScope lock(this, lock_protocol() == dbf::LockProtocol::kClipLock);
  index::IndexEntry entry;
  entry.SetString(key);
  order_->NormalizeKey(&entry, false);
  const core::Variant search = entry;
  entry.SetRecord(index::IndexTag::kAnyRecord);
  // This path never reads a record, so the table's current record is unchanged.
  const int32_t r = order_->SeekKey(&entry);
  // Every record is visible: where the key lands is the answer, found when
  // the key there matches as in FindKey.
  if (r <= 0) return false;
  const bool found = SeekMatches(search, order_->current(), exact_match());
  if (found) *recno = r;
  return found;
}

int32_t DbfHandler::FindInTag(const std::string& tag_name,
                              const std::string& key) {
  IndexLockScope lock(this, lock_protocol() == dbf::LockProtocol::kClipLock);
  // Searches any open tag, not only the current order; -1 means that no tag has this name. The
  // table does not move.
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
  // A result that is not boolean counts as false.
  return filter_expr_->Evaluate(&v) == expr::ExprType::kBoolean && v.boolean;
}

void DbfHandler::SetFilter(const std::string& expression, bool case_insensitive,
                           bool rebuild, bool partial) {
  bits_in_force_ = false;
  // A blank expression removes the filter but keeps filter_on_; with no expression nothing is in
  // force.
  if (core::Trim(expression).empty()) {
    filter_expr_.reset();
    filter_text_.clear();
    bits_.reset();
    filter_build_ms_ = 0;
    SetFilterActive(filter_on_);
    return;
  }
  // A filter that does not compile or build leaves none.
  core::ScopeExit drop([&] {
    filter_expr_.reset();
    filter_text_.clear();
    bits_.reset();
    SetFilterActive(filter_on_);
  });
  {
    // Recompiled only when the text or an option changes or there is no bit set. A test evaluation
    // on the current record rejects a non-boolean expression, and a new expression always forces a
    // rebuild.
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
    // With rebuild false and the same filter, the old bit set is kept.
    if (rebuild) BuildBitSet();
  }
  drop.Dismiss();
  SetFilterActive(filter_on_);
}

void DbfHandler::BuildBitSet() {
  const uint64_t start = platform::TickMs();
  // The old set is dropped first, so the walk below is not limited by it; deleted records are
  // still skipped while they are hidden.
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
  // Returns to the saved record while it still exists, else to the top.
  if (saved > 0 && static_cast<uint32_t>(saved) <= record_count())
    GetRec(saved);
  else
    GetRec(core::kNavTop);
  filter_build_ms_ = platform::TickMs() - start;
}

void DbfHandler::SetFilterActive(bool on) {
  filter_on_ = on;
  // In force only when the flag is on and both the compiled expression and the bit set exist.
  bits_in_force_ = on && filter_expr_ != nullptr && bits_ != nullptr;
}

void DbfHandler::RefreshFilter() {
  if (!bits_in_force_) return;
  // BuildBitSet clears bits_in_force_, so it is set again afterwards.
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
  // An empty bound is passed as null, which leaves that end of the range open.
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
    // After a new range the table moves to its first record; at BOF the buffer is blanked.
    GetRec(core::kNavTop);
    if (bof()) BlankRecord();
  }
  return ok;
}

void DbfHandler::ClearRange() {
  if (!order_) return;
  IndexLockScope lock(this, lock_protocol() == dbf::LockProtocol::kClipLock);
  // Only the range changes; the table does not move.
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
  // Without keep_cache, buffering comes back on, within AllowBuffering's limit.
  if (!keep_cache) SetBuffering(true);
}

int DbfHandler::SetOrder(const std::string& tag_name, bool keep_position) {
  const std::string name = core::Trim(tag_name);
  // A blank name clears the order and returns 0.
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
    // The cache is off while an order is set, since reads in order jump around the file.
    SetBuffering(false);
    order_ = tag;
    order_name_ = text::UpperAnsi(name).substr(0, kMaxOrderName);
    order_->ReloadRoot(1);
  }
  // keep_position rereads the current record and stays there if it lies in the new order;
  // otherwise the table goes to the top.
  if (keep_position && recno() > 0 &&
      static_cast<uint32_t>(recno()) <= record_count()) {
    GetRec(recno());
    if (!off_order_) return slot;
  }
  GetRec(core::kNavTop);
  return slot;
}

index::IndexTag* DbfHandler::FindTag(const std::string& name, int* slot) const {
  const std::string upper = text::UpperAnsi(core::Trim(name));
  for (int i = 0; i < kIndexSlots; ++i) {
    if (!slots_[i]) continue;
    if (index::IndexTag* t = slots_[i]->FindTag(upper)) {
      // The first slot whose file has the tag wins; slot is 1-based.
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
    // n counts tags across the files in slot order. Files of 3 and 2 tags make n = 4 the second
    // file's first tag, and any n past the total gives null.
    if (n <= f->tag_count()) return f->tags()[n - 1].get();
    n -= f->tag_count();
  }
  return nullptr;
}

}  // namespace vpdir::cursor
