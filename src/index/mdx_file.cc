/*
 * Implements the MDX multiple-index file over IndexFile: on open it reads and checks the fixed
 * header and tag table and builds an MdxTag for each entry, and on creation it writes a fresh
 * default header. Every change to the tag table goes through WriteTagTable, which sets modified_
 * so that FlushFileHeader later stamps the date, tag count and next free block. Blocks are handed
 * out from next_free_ in units of mdx::kUnit, block_units_ at a time. RebuildAll and MoveTrees
 * rewrite all trees and then relocate them to just behind the header.
 */
#include "index/mdx_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bytes.h"
#include "core/dbf_date.h"
#include "core/errors.h"
#include "index/index_table.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::index {
namespace {

// The table's name in an MDX header: its stem in capitals, cut to the
// field's width and padded with zeros.
void PutTableName(uint8_t* header, const std::string& stem) {
  // Clears kTableNameMax + 1 bytes, so a name cut to kTableNameMax characters still ends in a NUL.
  std::memset(header + mdx::kOffTableName, 0, mdx::kTableNameMax + 1);
  const std::string upper = text::UpperAnsi(stem).substr(0, mdx::kTableNameMax);
  std::memcpy(header + mdx::kOffTableName, upper.data(), upper.size());
}

mdx::Date3 TodayDate() {
  const core::DbfDate& d = core::DbfDate::Instance();
  int year = 0, month = 0, day = 0;
  d.DateSplit(d.Today(), &year, &month, &day);
  // Only the last two digits of the year are kept (year % 100); month and day are stored as they
  // are.
  return {static_cast<uint8_t>(year % 100), static_cast<uint8_t>(month),
          static_cast<uint8_t>(day)};
}

}  // namespace

std::string MdxFile::ResolveName(IndexTable* table, const std::string& name) {
  return ResolveIndexName(table, name, ".mdx");
}

MdxFile::MdxFile(IndexTable* table, const std::string& name, bool create,
                 bool overwrite, bool read_write, bool shared)
    : IndexFile(table, ResolveName(table, name), read_write || create, shared,
                mdx::kUnit) {
  // The whole file is opened for writing when create is set, even if read_write is false.
  OpenOrCreate(create, overwrite,
               {static_cast<int64_t>(mdx::kFixedHeaderSize), true});
  CheckProduction();
}

MdxFile::~MdxFile() { CloseQuietly(); }

void MdxFile::FlushFileHeader() {
  // A file that was only read keeps its header bytes untouched on close.
  if (!modified_) return;
  uint8_t buf[mdx::kFixedHeaderSize];
  // Only the fixed header is reread and patched, so all other header bytes and the tag table keep
  // what is on disk. On a short read nothing is written, but modified_ is still cleared.
  if (ReadAt(buf, sizeof buf, 0) == static_cast<int64_t>(sizeof buf)) {
    const mdx::Date3 today = TodayDate();
    buf[mdx::kOffDate] = today.year;
    buf[mdx::kOffDate + 1] = today.month;
    buf[mdx::kOffDate + 2] = today.day;
    core::EncodeLE16(buf + mdx::kOffTagCount,
                     static_cast<uint16_t>(tags_.size()));
    // The stored next free block is never below the current end of the file, even when next_free_
    // has fallen behind it.
    const int32_t next = std::max(next_free_, EndOfFile());
    core::EncodeLE32(buf + mdx::kOffNextFree, static_cast<uint32_t>(next));
    WriteAt(buf, sizeof buf, 0);
  }
  modified_ = false;
}

void MdxFile::CreateNew() {
  std::vector<uint8_t> buf(mdx::kHeaderLength, 0);
  mdx::FileHeader h;
  h.date = TodayDate();
  h.created = h.date;
  h.table_name =
      table_ != nullptr
          ? text::UpperAnsi(platform::StemOf(table_->TableFileName()))
          : std::string();
  h.Encode(buf.data());
  // The tag table's first slot gets the link value 1, the same value WriteTagTable writes there.
  buf[mdx::kTagTableOffset + mdx::kOffEntryNext] = 1;
  WriteAt(buf.data(), buf.size(), 0);
  // A new file always uses the default geometry, and its first free block is kFirstFreeBlock
  // rather than the end of the file.
  block_size_ = mdx::kBlockSize;
  block_units_ = mdx::kBlockUnits;
  header_length_ = mdx::kHeaderLength;
  cache_slot_bytes_ = block_size_;
  next_free_ = static_cast<int32_t>(mdx::kFirstFreeBlock);
  known_size_ = -1;
  tags_.clear();
  ClearCache();
  modified_ = false;
}

void MdxFile::ReadFileHeader() {
  uint8_t fixed[mdx::kFixedHeaderSize];
  if (ReadAt(fixed, sizeof fixed, 0) != static_cast<int64_t>(sizeof fixed))
    ThrowCorrupted();
  const mdx::FileHeader h = mdx::FileHeader::Decode(fixed);
  // A block of block_units units must be exactly block_units * kUnit bytes, and every tag entry
  // must have the size this code expects; any other header counts as corruption.
  if (h.block_units < 2 || h.block_units > mdx::kMaxBlockUnits ||
      h.block_size != h.block_units * mdx::kUnit ||
      h.entry_length != mdx::kTagEntrySize) {
    ThrowCorrupted();
  }
  block_units_ = h.block_units;
  block_size_ = h.block_size;
  ClearCache();
  cache_slot_bytes_ = block_size_;
  // The tag table needs the whole 2048 bytes whatever the block size.
  header_length_ =
      std::max<uint32_t>(block_units_ * block_size_, mdx::kHeaderLength);
  const int count = h.tag_count;
  const size_t table_end =
      mdx::kTagEntryOffset + static_cast<size_t>(count) * mdx::kTagEntrySize;
  // Refuses a tag count whose entries would run past the header area, as well as any count above
  // kMaxTags.
  if (count > mdx::kMaxTags || table_end > header_length_) ThrowCorrupted();
  std::vector<uint8_t> entries(table_end - mdx::kTagEntryOffset);
  if (!entries.empty() &&
      ReadAt(entries.data(), entries.size(), mdx::kTagEntryOffset) !=
          static_cast<int64_t>(entries.size())) {
    ThrowCorrupted();
  }
  // When a file is opened, new blocks start at its end, rounded up to a whole unit.
  next_free_ = EndOfFile();
  // A tag's header block must lie past the file header, in kUnit units.
  const uint32_t first_block = header_length_ / mdx::kUnit;
  for (int k = 0; k < count; ++k) {
    const mdx::TagEntry e =
        mdx::TagEntry::Decode(entries.data() + k * mdx::kTagEntrySize);
    const std::string name = text::UpperAnsi(TrimBlanks(e.name));
    // The INT32_MAX / kUnit bound keeps header_block * kUnit within an int32 byte offset.
    if (name.empty() || e.header_block < first_block ||
        e.header_block > INT32_MAX / mdx::kUnit ||
        !BlockInFile(e.header_block, block_size_)) {
      ThrowCorrupted();
    }
    auto tag = std::make_unique<MdxTag>(this, name,
                                        static_cast<int32_t>(e.header_block));
    tag->ReadHeader();
    tags_.push_back(std::move(tag));
  }
}

void MdxFile::WriteTagTable(bool clear) {
  std::vector<uint8_t> buf(mdx::kHeaderLength, 0);
  ReadAt(buf.data(), buf.size(), 0);
  const int count = static_cast<int>(tags_.size());
  core::EncodeLE16(buf.data() + mdx::kOffTagCount,
                   static_cast<uint16_t>(count));
  // Entries are chained through 1-based links: the table slot points to entry 1 and entry k to
  // entry k + 2, with 0 on the last one. For three tags the next bytes are 2, 3 and 0.
  buf[mdx::kTagTableOffset + mdx::kOffEntryNext] = 1;
  for (int k = 0; k < count; ++k) {
    const IndexTag& t = *tags_[k];
    uint8_t* p = buf.data() + mdx::kTagEntryOffset + k * mdx::kTagEntrySize;
    mdx::TagEntry e;
    e.header_block = static_cast<uint32_t>(t.header_block());
    e.name = t.name();
    e.next = static_cast<uint8_t>(k + 1 < count ? k + 2 : 0);
    e.key_type = t.key_type();
    // With clear set, each entry is re-encoded whole, so any bytes the entry does not name become
    // zero. AddTag needs this because entries can shift position.
    if (clear) {
      e.Encode(p);
    } else {
      // In place: only the fields the entry names change.
      uint8_t fresh[mdx::kTagEntrySize];
      e.Encode(fresh);
      // Copies the entry from its first byte through the end of the name field; every byte after
      // that, except next, the constant 2 and key type, keeps what the file holds.
      std::memcpy(p, fresh, mdx::kOffEntryName + mdx::kTagNameMax + 1);
      p[mdx::kOffEntryNext] = fresh[mdx::kOffEntryNext];
      p[mdx::kOffEntryTwo] = fresh[mdx::kOffEntryTwo];
      p[mdx::kOffEntryKeyType] = fresh[mdx::kOffEntryKeyType];
    }
  }
  WriteAt(buf.data(), buf.size(), 0);
  modified_ = true;
}

IndexTag* MdxFile::AddTag(const std::string& name,
                          const std::string& key_expression,
                          const std::string& for_expression, bool unique,
                          bool ascending) {
  const std::string upper = CheckedTagName(name, mdx::kTagNameMax);
  if (key_expression.size() > mdx::kKeyExpressionMax) {
    throw core::DbfError(
        core::Format(core::msg::kTagExpressionTooLong, "Key", upper.c_str(),
                     static_cast<int>(mdx::kKeyExpressionMax)));
  }
  // One byte of the header block is held back for the FOR expression's terminating NUL.
  const size_t for_max = block_size_ - mdx::kOffForExpression - 1;
  if (for_expression.size() > for_max) {
    throw core::DbfError(core::Format(core::msg::kTagExpressionTooLong, "FOR",
                                      upper.c_str(),
                                      static_cast<int>(for_max)));
  }
  const IndexTag* existing = FindTag(upper);
  // A tag that replaces one with the same name does not count toward the limit. With kMaxTags tags
  // already present, a new name is refused but an existing name is accepted.
  if (tag_count() - (existing != nullptr ? 1 : 0) >= mdx::kMaxTags) {
    throw core::DbfError(core::Format(core::msg::kTooManyTags,
                                      file_name_.c_str(), mdx::kMaxTags));
  }
  ClearCache();
  auto tag = std::make_unique<MdxTag>(this, upper, AllocateBlock());
  tag->DefineTag(key_expression, for_expression, unique, ascending);
  // The old tag is dropped only after the new one is defined, so if DefineTag throws, the old tag
  // stays in the list.
  if (existing != nullptr) TakeTag(upper);
  IndexTag* added = InsertTagByName(std::move(tag));
  WriteTagTable(true);
  return added;
}

bool MdxFile::DeleteTag(const std::string& name) {
  if (TakeTag(name) == nullptr) return false;
  ClearCache();
  WriteTagTable(false);
  // With no tags left, RebuildAll moves nothing and truncates the file to the header length.
  if (tags_.empty()) RebuildAll();
  return true;
}

int32_t MdxFile::AllocateBlock() {
  // For a shared file, the end of the file is checked on every allocation; otherwise only when
  // next_free_ is negative.
  if (next_free_ < 0 || shared())
    next_free_ = std::max(next_free_, EndOfFile());
  const int32_t block = next_free_;
  // Block numbers count kUnit units. With next_free_ at 10 and block_units_ at 2, this returns 10
  // and leaves 12.
  next_free_ += static_cast<int32_t>(block_units_);
  return block;
}

int32_t MdxFile::EndOfFile() {
  const int64_t size = FileSize();
  // Rounds up, so a partial trailing unit counts as a whole one.
  return static_cast<int32_t>((size + mdx::kUnit - 1) / mdx::kUnit);
}

// The rebuild never leaves the file without a whole set of trees: the new
// trees are written after everything the file holds, the tag table is
// switched over to them in one write, and they are then moved down to the
// start (a second switch) before the file is cut back. A process killed at
// any point leaves a file that opens with either the old or the new trees.
void MdxFile::RebuildAll() {
  // Every tag drops its tree before any new block is allocated.
  for (auto& t : tags_) t->DiscardTree();
  ClearCache();
  const auto base = static_cast<int32_t>(header_length_ / mdx::kUnit);
  // The new trees start at the current end of the file, after the old trees, and never inside the
  // header.
  const int32_t start = std::max(EndOfFile(), base);
  next_free_ = start;
  for (auto& t : tags_) {
    auto* tag = static_cast<MdxTag*>(t.get());
    tag->StartOver(AllocateBlock());
    tag->WriteHeader();
    // A table with no records, or no table at all, gets an empty root instead of a build.
    if (table_ != nullptr && table_->RecordCount() > 0) {
      tag->BuildFromTable();
    } else {
      tag->MakeEmptyRoot();
    }
    tag->WriteHeader();
  }
  const int32_t end = next_free_;
  const int32_t length = end - start;
  WriteTagTable(false);
  int32_t at = start;
  // Say base is 4 and start is 10. New trees of length 8 end at 18, and since 4 + 8 > 10 they go
  // first to 18..26 and then to 4..12. With length 5 (4 + 5 ≤ 10) they move straight to 4..9.
  if (at != base && base + length > at) {
    // The new trees are longer than what lies before them: they go beyond
    // themselves first, so that no copy overwrites the trees in use.
    MoveTrees(at, length, end);
    at = end;
  }
  if (at != base) MoveTrees(at, length, base);
  // Cuts the file right after the moved trees; anything that lay beyond them is dropped.
  Truncate(static_cast<uint64_t>(base + length) * mdx::kUnit);
  next_free_ = base + length;
}

void MdxFile::MoveTrees(int32_t from, int32_t length, int32_t to) {
  const int32_t delta = to - from;
  // Every block of [from, from + length) belongs to the tag whose header
  // block is the last at or before it (each tag was built in one run).
  std::vector<MdxTag*> order;
  for (auto& t : tags_) order.push_back(static_cast<MdxTag*>(t.get()));
  // With the tags sorted by header block, one forward pass over owner finds each block's tag.
  std::sort(order.begin(), order.end(), [](MdxTag* a, MdxTag* b) {
    return a->header_block() < b->header_block();
  });
  std::vector<std::vector<uint8_t>> headers(order.size());
  constexpr int32_t kChunkBlocks = 256;
  const auto step = static_cast<int32_t>(block_units_);
  std::vector<uint8_t> chunk;
  size_t owner = 0;
  for (int32_t b = from; b < from + length;) {
    // Copies up to kChunkBlocks blocks at a time, so step units per block; the final chunk is
    // shorter.
    const int32_t n = std::min(kChunkBlocks * step, from + length - b);
    chunk.resize(static_cast<size_t>(n) * mdx::kUnit);
    ReadBlock(b, chunk.data(), chunk.size(), nullptr);
    for (int32_t k = 0; k < n; k += step) {
      const int32_t block = b + k;
      uint8_t* p = chunk.data() + static_cast<size_t>(k) * mdx::kUnit;
      while (owner + 1 < order.size() &&
             order[owner + 1]->header_block() <= block) {
        ++owner;
      }
      // A block that comes before every tag's header block has no owner, and the file counts as
      // corrupted.
      if (order.empty() || order[owner]->header_block() > block)
        ThrowCorrupted();
      MdxTag* tag = order[owner];
      if (block == tag->header_block()) {
        for (size_t off :
             {mdx::kOffRoot, mdx::kOffFirstBlock, mdx::kOffLastBlock}) {
          const uint32_t v = core::DecodeLE32(p + off);
          // A value of 0 means no block and stays 0. With a negative delta, unsigned addition
          // still gives the lower block number.
          if (v != 0) core::EncodeLE32(p + off, v + delta);
        }
        // The moved header is kept and handed to its tag through Moved only after every block has
        // been written.
        headers[owner].assign(p, p + block_size_);
      } else {
        // MoveNode adjusts the node's block references by delta in the chunk, before the chunk is
        // written.
        tag->MoveNode(p, delta);
      }
    }
    WriteBlock(b + delta, chunk.data(), chunk.size());
    b += n;
  }
  for (size_t i = 0; i < order.size(); ++i) {
    // If a tag's header block was never met in the range, that tag cannot be moved, and the file
    // counts as corrupted.
    if (headers[i].size() != block_size_) ThrowCorrupted();
    order[i]->Moved(delta, std::move(headers[i]));
  }
  // The switch: one write of the tag table.
  WriteTagTable(false);
}

void MdxFile::Rename(const std::string& new_table_name) {
  std::string dir = platform::DirectoryOf(new_table_name);
  if (dir.empty()) dir = platform::DirectoryOf(full_name());
  const std::string stem = platform::StemOf(new_table_name);
  // The index keeps its own extension and takes the new table's stem. A new name with no directory
  // keeps the index in its current directory.
  const std::string ext = platform::ExtensionOf(file_name_);
  // Trees are dropped before the rename, and the block cache is cleared after it.
  for (auto& t : tags_) t->DiscardTree();
  RenameFile(dir + stem + ext);
  file_name_ = stem + ext;
  known_size_ = -1;
  ClearCache();
  uint8_t buf[mdx::kFixedHeaderSize];
  if (ReadAt(buf, sizeof buf, 0) == static_cast<int64_t>(sizeof buf)) {
    PutTableName(buf, stem);
    WriteAt(buf, sizeof buf, 0);
  }
}

bool StampMdxTableName(const std::string& mdx_full_name,
                       const std::string& table_name) {
  platform::File f;
  // Fails when another process has the file open, since it is opened for exclusive read-write
  // access.
  if (f.Open(mdx_full_name, platform::Access::kReadWrite,
             platform::Share::kExclusive) != 0)
    return false;
  uint8_t buf[mdx::kFixedHeaderSize];
  if (f.ReadAt(buf, sizeof buf, 0) != static_cast<int64_t>(sizeof buf))
    return false;
  PutTableName(buf, platform::StemOf(table_name));
  // True only when the whole fixed header is written back and the flush succeeds.
  return f.WriteAt(buf, sizeof buf, 0) == static_cast<int64_t>(sizeof buf) &&
         f.Flush() == 0;
}

}  // namespace vpdir::index
