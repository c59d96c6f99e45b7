/*
 * Writes an NDX tag's tree in one bottom-up pass. BuildTag sorts the table's keys ascending and
 * feeds each one to Add. Add encodes the key into a reused buffer and passes it to
 * FixedEntryLevels, which calls PutNumber and WriteNode here to fill and emit nodes. Blocks come
 * from the allocate callback and leave through the write callback. Finish must follow the last Add
 * and returns the root block.
 */
#include "index/ndx_writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/progress.h"
#include "index/index_entry.h"
#include "index/index_table.h"
#include "index/key_sorter.h"
#include "index/ndx_file.h"
#include "index/ndx_tag.h"

namespace vpdir::index {

// The levels get the NDX node geometry and this writer as their Format, so the overrides below run
// on this object.
NdxWriter::NdxWriter(std::function<uint32_t()> allocate,
                     std::function<void(uint32_t, const uint8_t*)> write,
                     char key_type, uint32_t key_length, uint32_t entry_size,
                     uint32_t max_keys, std::string tag_name)
    : allocate_(std::move(allocate)),
      write_(std::move(write)),
      key_type_(key_type),
      key_length_(key_length),
      entry_size_(entry_size),
      max_keys_(max_keys),
      tag_name_(std::move(tag_name)),
      levels_({ndx::kBlockSize, static_cast<uint32_t>(ndx::kNodeHeaderSize),
               entry_size, static_cast<uint32_t>(ndx::kEntryHeaderSize),
               key_length, max_keys},
              this) {
  // The shape must hold at least one key byte, fit the entry header plus key in each entry, and
  // allow between 2 and MaxKeysFor(entry_size) entries per block.
  const bool fits = key_length_ >= 1 &&
                    entry_size_ >= key_length_ + ndx::kEntryHeaderSize &&
                    max_keys_ >= 2 && max_keys_ <= ndx::MaxKeysFor(entry_size_);
  // A non-text key stores an 8-byte double, so a shorter key length cannot hold it.
  if (!fits || (key_type_ != 'C' && key_length_ < 8)) Corrupted();
  key_.assign(key_length_, 0);
}

void NdxWriter::Corrupted() const {
  throw core::DbfError(
      core::Format(core::msg::kIndexCorrupted, tag_name_.c_str()));
}

void NdxWriter::Add(const core::Variant& key, uint32_t record) {
  uint8_t* out = key_.data();
  if (key_type_ == 'C') {
    if (key.kind() == core::VariantKind::kCharacter) {
      ndx::EncodeCharKey(key.text(), key_length_, out);
    } else {
      ndx::EncodeCharKey(key.AsText(), key_length_, out);
    }
  } else {
    // Only the first 8 bytes get the double; zeroing first keeps the rest of a longer key
    // constant.
    std::memset(out, 0, key_length_);
    ndx::EncodeNumberKey(key.AsFloat(), out);
  }
  levels_.Add(0, record, out);
  ++keys_written_;
}

void NdxWriter::PutNumber(uint8_t* node, uint32_t index, int level,
                          uint32_t number) {
  ndx::EncodeEntry(
      node, entry_size_, index,
      level == 0 ? ndx::EntryNumbers{0, number} : ndx::EntryNumbers{number, 0});
}

// An interior node stores one less than its entries as its count: 5 entries are written with a
// count of 4.
uint32_t NdxWriter::WriteNode(uint8_t* node, uint32_t entries, int level) {
  if (level > 0) {
    // The last entry carries only its child.
    uint8_t* last = node + ndx::EntryOffset(entry_size_, entries - 1) +
                    ndx::kEntryHeaderSize;
    std::memset(last, 0, entry_size_ - ndx::kEntryHeaderSize);
  }
  ndx::EncodeKeyCount(node,
                      static_cast<uint16_t>(level > 0 ? entries - 1 : entries));
  const uint32_t block = allocate_();
  write_(block, node);
  return block;
}

uint32_t NdxWriter::Finish() {
  if (levels_.empty()) {
    const std::vector<uint8_t> zero(ndx::kBlockSize, 0);
    const uint32_t root = allocate_();
    write_(root, zero.data());
    return root;
  }
  return levels_.Finish();
}

void NdxWriter::BuildTag(NdxTag* tag) {
  IndexTable* table = tag->table();
  if (table == nullptr) return;
  BuildingGuard building(tag);
  const uint32_t total = table->RecordCount();
  const int sort_length =
      tag->key_type() == 'C' ? static_cast<int>(tag->key_length()) : 8;
  // NDX keeps its keys ascending whatever was asked.
  KeySorter sorter(sort_length + 1, nullptr, true, tag->unique());
  SortTableKeys(tag, &sorter);
  NdxFile* file = tag->ndx_file();
  // Block writes collect here and reach the file at Flush, which must come after Finish so the
  // upper levels and the root are written too.
  BlockRun blocks(ndx::kBlockSize, 1,
                  [file](uint32_t block, const uint8_t* bytes, size_t size) {
                    file->WriteBlock(static_cast<int32_t>(block), bytes, size);
                  });
  NdxWriter writer(
      [file, tag] {
        const int32_t b = file->AllocateBlock();
        // A block number of zero or below ends the build with the tag's corrupted-index error.
        if (b <= 0) tag->ThrowCorrupted();
        return static_cast<uint32_t>(b);
      },
      [&blocks](uint32_t block, const uint8_t* bytes) {
        blocks.Add(block, bytes);
      },
      tag->key_type(), tag->key_length(), tag->entry_size(), tag->max_keys(),
      tag->name() + "->" + file->file_name());
  {
    // The progress run is scoped to end once every sorted key is added, before the levels are
    // closed.
    core::ProgressRun run(table->BuildProgress(),
                          core::ProgressOperation::kIndexWrite, total);
    core::Variant key;
    int32_t record;
    while (sorter.Fetch(&key, &record)) {
      writer.Add(key, static_cast<uint32_t>(record));
      run.Step(writer.keys_written());
    }
  }
  const uint32_t root = writer.Finish();
  blocks.Flush();
  tag->set_root_block(static_cast<int32_t>(root));
  tag->set_header_dirty(true);
}

}  // namespace vpdir::index
