/*
 * Implements the format-independent part of an index file; each format's constructor runs
 * OpenOrCreate, which calls that format's CreateNew or ReadFileHeader. Every write goes through
 * WriteAt, which raises change_serial_. WriteBlock also forgets the cache slots the write may
 * touch and grows known_size_. The node cache works as a pair of calls: on a miss LookupNode reads
 * the block into scratch_, and StoreNode then keeps the decoded contents only for that same block
 * and tag. known_size_ holds the last file length seen, and FileSize and Truncate refresh it.
 */
#include "index/index_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "index/index_table.h"
#include "platform/clock.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::index {

// Only spaces are trimmed. A text of nothing but spaces gives an empty string. Example: "  AB "
// gives a=2, b=3 and substr(2, 2), which is "AB".
std::string TrimBlanks(const std::string& text) {
  const size_t a = text.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  const size_t b = text.find_last_not_of(' ');
  return text.substr(a, b - a + 1);
}

// The steps run in this order: trim, add the extension, then take the directory. With a null table
// a name without a directory stays relative.
std::string IndexFile::ResolveIndexName(IndexTable* table,
                                        const std::string& name,
                                        const char* default_extension) {
  std::string resolved = TrimBlanks(name);
  if (!platform::HasExtension(resolved)) resolved += default_extension;
  if (!platform::HasDirectory(resolved) && table != nullptr) {
    resolved = platform::DirectoryOf(table->TableFileName()) + resolved;
  }
  return resolved;
}

IndexFile::IndexFile(IndexTable* table, const std::string& name,
                     bool read_write, bool shared, uint32_t block_unit)
    : dbf::DiskFile(name, read_write, shared),
      table_(table),
      file_name_(platform::FileNameOf(full_name())),
      exact_match_(table == nullptr ? true : table->ExactMatch()),
      block_unit_(block_unit) {}

IndexFile::~IndexFile() {
  // Tags refer to the file: they go first.
  tags_.clear();
}

// A file counts as short when its size is at most rules.short_size. Example: with short_size 0, an
// empty file is made new when opened read-write and is corrupted otherwise.
void IndexFile::OpenOrCreate(bool create, bool overwrite,
                             const OpenRules& rules) {
  if (create && (overwrite || !exists())) {
    CreateFile();
    CreateNew();
  } else {
    OpenFile();
    if (FileSize() > rules.short_size) {
      ReadFileHeader();
    } else if (rules.renew_short && read_write()) {
      CreateNew();
    } else {
      ThrowCorrupted();
    }
  }
  opened_ = true;
}

// A second Close does nothing. For each tag, DiscardTree runs before its header write. The
// format's own header is written after every tag header. A read-only file is only closed.
void IndexFile::Close() {
  if (closed()) return;
  if (read_write()) {
    for (auto& t : tags_) {
      t->DiscardTree();
      if (t->header_dirty()) t->WriteHeader();
    }
    FlushFileHeader();
  }
  CloseFile();
}

void IndexFile::CloseQuietly() noexcept {
  try {
    Close();
  } catch (const core::EngineError&) {
    // Destruction cannot report; Close() does.
  }
  // A Close that failed left the file open and tag headers unwritten: the
  // tags go while the derived file is whole, as their last write needs it.
  tags_.clear();
}

// The stems are compared case-insensitively, so "ORDERS.CDX" matches the table "orders.dbf". A
// table that already has a production index is left as it is.
void IndexFile::CheckProduction() {
  if (table_ == nullptr || table_->ProductionIndex()) return;
  if (text::CompareTextI(platform::StemOf(file_name_),
                         platform::StemOf(table_->TableFileName())) == 0) {
    table_->SetProductionIndex();
  }
}

// The error message shows the name as given, untrimmed. Example: "  abc " with most 10 gives
// "ABC".
std::string IndexFile::CheckedTagName(const std::string& name, size_t most) {
  std::string upper = text::UpperAnsi(TrimBlanks(name));
  if (upper.empty() || upper.size() > most) {
    throw core::DbfError(core::Format(core::msg::kTagNameInvalid, name.c_str(),
                                      static_cast<int>(most)));
  }
  return upper;
}

// Ownership passes to the caller. The lookup name is trimmed, but each stored tag name is compared
// as it stands.
std::unique_ptr<IndexTag> IndexFile::TakeTag(const std::string& name) {
  const std::string wanted = TrimBlanks(name);
  auto it = std::find_if(tags_.begin(), tags_.end(), [&](const auto& t) {
    return text::CompareTextI(t->name(), wanted) == 0;
  });
  if (it == tags_.end()) return nullptr;
  std::unique_ptr<IndexTag> taken = std::move(*it);
  tags_.erase(it);
  return taken;
}

// The tag goes before the first tag whose name is greater, so a list in name order stays in order.
// An equal name lands after the existing tags, and duplicates are not rejected.
IndexTag* IndexFile::InsertTagByName(std::unique_ptr<IndexTag> tag) {
  auto at = std::find_if(tags_.begin(), tags_.end(), [&](const auto& t) {
    return text::CompareTextI(t->name(), tag->name()) > 0;
  });
  IndexTag* added = tag.get();
  tags_.insert(at, std::move(tag));
  return added;
}

IndexTag* IndexFile::AddTag(const std::string&, const std::string&,
                            const std::string&, bool, bool) {
  return nullptr;
}

bool IndexFile::DeleteTag(const std::string&) { return false; }

int32_t IndexFile::AllocateBlock() { return -1; }

int32_t IndexFile::EndOfFile() { return -1; }

// The offset is computed in 64 bits. A negative block, a block past the end or a short read goes
// to the tag's corruption error when a tag is given.
void IndexFile::ReadBlock(int32_t block, void* buf, size_t length,
                          const IndexTag* tag) {
  if (block < 0 || !BlockInFile(block, length)) {
    if (tag != nullptr) tag->ThrowCorrupted();
    ThrowCorrupted();
  }
  const int64_t got =
      ReadAt(buf, length, static_cast<uint64_t>(block) * block_unit_);
  if (got != static_cast<int64_t>(length)) {
    if (tag != nullptr) tag->ThrowCorrupted();
    ThrowCorrupted();
  }
}

// Slots are forgotten from up to reach slots before the written offset, because a node starting up
// to kMaxNodeBytes earlier may cover these bytes. Example: unit and slot 512, block 10, length 512
// gives first 10, reach 65 and end 11, so slots 0 to 10 are forgotten. known_size_ grows only
// while it is known.
void IndexFile::WriteBlock(int32_t block, const void* buf, size_t length) {
  const uint64_t offset = static_cast<uint64_t>(block) * block_unit_;
  WriteAt(buf, length, offset);
  // Every cached node whose bytes the write may have touched (a block of a
  // damaged file may overlap another).
  const uint64_t first = offset / cache_slot_bytes_;
  const uint64_t reach = kMaxNodeBytes / cache_slot_bytes_ + 1;
  const uint64_t end = std::min<uint64_t>(
      (offset + length + cache_slot_bytes_ - 1) / cache_slot_bytes_,
      cache_.size());
  for (uint64_t s = first > reach ? first - reach : 0; s < end; ++s) {
    ForgetSlot(s);
  }
  if (known_size_ >= 0 && offset + length > static_cast<uint64_t>(known_size_))
    known_size_ = static_cast<int64_t>(offset + length);
  modified_ = true;
}

void IndexFile::RebuildAll() {}

void IndexFile::Rename(const std::string&) {}

// Every tag is updated; the loop does not stop at the first change.
bool IndexFile::UpdateForRecord(int32_t recno, bool appending) {
  bool any = false;
  for (auto& tag : tags_) {
    if (tag->UpdateForRecord(recno, appending)) any = true;
  }
  return any;
}

// kDefault and kFoxLock use the same numbers, and kClipLock uses one number for all three. For
// other values both the numbers and protocol_ stay unchanged.
void IndexFile::SetLockProtocol(dbf::LockProtocol protocol) {
  switch (protocol) {
    case dbf::LockProtocol::kDB4Lock:
      lock_base_ = kDefaultBase;
      lock_header_byte_ = kDb4HeaderByte;
      lock_table_length_ = kDb4TableLength;
      break;
    case dbf::LockProtocol::kClipLock:
      lock_base_ = lock_header_byte_ = lock_table_length_ = kClipNumber;
      break;
    case dbf::LockProtocol::kDefault:
    case dbf::LockProtocol::kFoxLock:
      lock_base_ = kDefaultBase;
      lock_header_byte_ = kDefaultHeaderByte;
      lock_table_length_ = kDefaultTableLength;
      break;
    default:
      return;  // values from 4 upward keep the previous numbers
  }
  protocol_ = protocol;
}

// DB4 locks 2 bytes starting one below the header byte, so the range is 0xEFFFFFFE–0xEFFFFFFF.
// Clipper locks its base, and the others lock the header byte, one byte each.
uint64_t IndexFile::IndexLockOffset() const {
  switch (protocol_) {
    case dbf::LockProtocol::kDB4Lock:
      return lock_header_byte_ - 1;
    case dbf::LockProtocol::kClipLock:
      return lock_base_;
    default:
      return lock_header_byte_;
  }
}

uint64_t IndexFile::IndexLockLength() const {
  return protocol_ == dbf::LockProtocol::kDB4Lock ? 2 : 1;
}

// An unshared file tries timeout/interval times, at least once, sleeping only between tries. The
// interval is at least 1 ms. Example: a 1000 ms timeout and 100 ms interval give 10 tries. After a
// shared lock next_free_ is set to -1.
void IndexFile::LockIndex() {
  const uint64_t offset = IndexLockOffset();
  const uint64_t length = IndexLockLength();
  // Writers of a shared index (appends above all) hold its lock briefly
  // and come back for it at once: waiters take it in turn.
  const auto try_lock = [&] { return LockRegion(offset, length); };
  bool locked = false;
  if (shared()) {
    locked = LockInTurn(offset, try_lock);
  } else {
    const uint32_t interval = std::max<uint32_t>(retry_interval_ms(), 1);
    const uint32_t attempts =
        std::max<uint32_t>(lock_timeout_ms() / interval, 1);
    for (uint32_t i = 0; i < attempts && !locked; ++i) {
      if (i > 0) platform::SleepMs(interval);
      locked = try_lock();
    }
  }
  if (!locked) {
    throw core::DbfError(
        core::Format(core::msg::kCanNotLock, full_name().c_str()));
  }
  // Another program may have changed the file while it was unlocked.
  if (shared()) next_free_ = -1;
}

void IndexFile::UnlockIndex() { Unlock(); }

IndexTag* IndexFile::FindTag(const std::string& name) const {
  for (const auto& tag : tags_) {
    if (text::CompareTextI(tag->name(), name) == 0) return tag.get();
  }
  return nullptr;
}

// The known size is tried first, with no system call. Only when that fails is FileSize asked,
// which also refreshes known_size_.
bool IndexFile::BlockInFile(int64_t block, size_t length) {
  const auto end = [&](int64_t size) {
    return block >= 0 && static_cast<uint64_t>(block) * block_unit_ + length <=
                             static_cast<uint64_t>(size);
  };
  if (known_size_ >= 0 && end(known_size_)) return true;
  return end(FileSize());
}

// Reads the size once if it is unknown, and treats length 0 as 1. Example: 4096 bytes with length
// 512 gives 4096/512 + 1 = 9.
int64_t IndexFile::BlockCapacity(size_t length) {
  if (known_size_ < 0) FileSize();
  return std::max<int64_t>(known_size_, 0) / std::max<size_t>(length, 1) + 1;
}

IndexFile::CachedNode* IndexFile::Slot(int32_t block) {
  if (block < 0) return nullptr;
  const uint64_t slot = SlotOf(block);
  return slot < cache_.size() ? &cache_[slot] : nullptr;
}

// The contents pointer itself must be the one cached. An unshared file answers without I/O.
bool IndexFile::NodeStillCurrent(const IndexTag* tag, int32_t block,
                                 size_t length, const NodeContents* contents) {
  const CachedNode* c = Slot(block);
  if (c == nullptr || c->block != block || c->tag != tag ||
      c->length != length || c->contents.get() != contents ||
      contents == nullptr)
    return false;
  return !shared() || MappedBytesUnchanged(*c, block, length);
}

// The raw bytes are found by c's position in cache_.
bool IndexFile::MappedBytesUnchanged(const CachedNode& c, int32_t block,
                                     size_t length) {
  // The node's bytes where the mapping shows them against those it was
  // decoded from: no copy while the block stays unchanged.
  if (block < 0 || !BlockInFile(block, length)) return false;
  const std::vector<uint8_t>& was =
      cache_raw_[static_cast<size_t>(&c - cache_.data())];
  const char* now = MappedBlock(block, length);
  if (now != nullptr && was.size() == length &&
      std::memcmp(was.data(), now, length) == 0)
    return true;
  // Changed, or a mapping no longer showing the file: asked afresh next.
  mapped_block_.bytes = nullptr;
  return false;
}

// The memo also compares open_serial, so a reopen asks View afresh. A null answer is never served
// from the memo.
const char* IndexFile::MappedBlock(int32_t block, size_t length) {
  MappedBlockMemo& m = mapped_block_;
  if (m.bytes != nullptr && m.block == block && m.length == length &&
      m.open_serial == open_serial())
    return m.bytes;
  const char* bytes = View(static_cast<uint64_t>(block) * block_unit_, length);
  m = MappedBlockMemo{block, length, open_serial(), bytes};
  return bytes;
}

// A hit in an unshared file returns without reading. Otherwise the block is read into scratch_,
// and scratch_block_ and scratch_tag_ record it for StoreNode. When the slot matched but the
// mapping could not confirm it, the freshly read bytes are compared with the kept ones. *raw is
// set only when null is returned.
std::shared_ptr<const NodeContents> IndexFile::LookupNode(const IndexTag* tag,
                                                          int32_t block,
                                                          size_t length,
                                                          const uint8_t** raw) {
  const CachedNode* c = Slot(block);
  const bool usable = c != nullptr && c->block == block && c->tag == tag &&
                      c->length == length && c->contents != nullptr;
  if (usable && (!shared() || MappedBytesUnchanged(*c, block, length))) {
    PrefetchLines(c->contents.get(), c->span);
    return c->contents;
  }
  scratch_.resize(length);
  ReadBlock(block, scratch_.data(), length, tag);
  scratch_block_ = block;
  scratch_tag_ = tag;
  if (usable) {
    const std::vector<uint8_t>& was =
        cache_raw_[static_cast<size_t>(c - cache_.data())];
    if (was.size() == length &&
        std::memcmp(was.data(), scratch_.data(), length) == 0) {
      return c->contents;
    }
  }
  *raw = scratch_.data();
  return nullptr;
}

// The whole cache is cleared once it holds kCacheNodes nodes. Resetting scratch_block_ makes a
// second StoreNode for the same read do nothing. The length comes from what was read.
void IndexFile::StoreNode(const IndexTag* tag, int32_t block,
                          std::shared_ptr<const NodeContents> contents) {
  // Only the block LookupNode just read (and so found inside the file).
  if (block != scratch_block_ || tag != scratch_tag_) return;
  scratch_block_ = -1;
  if (cache_count_ >= kCacheNodes) ClearCache();
  const uint64_t slot = SlotOf(block);
  if (slot >= cache_.size()) {
    cache_.resize(slot + 1);
    cache_raw_.resize(slot + 1);
  }
  CachedNode& c = cache_[slot];
  if (c.contents == nullptr) ++cache_count_;
  c.block = block;
  c.tag = tag;
  c.length = static_cast<uint32_t>(scratch_.size());
  // Only a shared file compares what it reads with what it decoded.
  if (shared()) cache_raw_[slot] = scratch_;
  c.span = static_cast<uint32_t>(contents->SearchSpan(kMaxNodeBytes * 2));
  c.contents = std::move(contents);
}

void IndexFile::ForgetNode(int32_t block) {
  if (block >= 0) ForgetSlot(SlotOf(block));
}

// The count drops only when the slot held contents, so forgetting an empty slot is harmless.
void IndexFile::ForgetSlot(uint64_t slot) {
  if (slot >= cache_.size()) return;
  CachedNode& c = cache_[slot];
  if (c.contents != nullptr) {
    c.contents.reset();
    cache_raw_[slot].clear();
    c.block = -1;
    --cache_count_;
  }
}

void IndexFile::ThrowCorrupted() const {
  throw core::DbfError(
      core::Format(core::msg::kIndexCorrupted, file_name_.c_str()));
}

// The serial rises before the write, so a write that throws still counts as a change.
void IndexFile::WriteAt(const void* buf, size_t length, uint64_t offset) {
  ++change_serial_;
  dbf::DiskFile::WriteAt(buf, length, offset);
}

// The cache is cleared because cached nodes beyond the new end no longer exist.
void IndexFile::Truncate(uint64_t size) {
  dbf::DiskFile::Truncate(size);
  ClearCache();
  known_size_ = static_cast<int64_t>(size);
}

int64_t IndexFile::FileSize() {
  known_size_ = dbf::DiskFile::FileSize();
  return known_size_;
}

}  // namespace vpdir::index
