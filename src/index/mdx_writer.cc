/*
 * Builds an MDX tag's tree bottom-up. BuildTag sorts the table's keys in a KeySorter, then drains
 * them into an MdxWriter, which lays each key out by the tag's type and passes it to a
 * FixedEntryLevels at level 0. The levels call back PutNumber and WriteNode as nodes are
 * completed. WriteNode stamps each node's header, allocates its block from the BlockStore and
 * queues it in a BlockRun that writes to the store. first_block_ and last_block_ carry across
 * every node write, so each node links to the block written just before it. Finish closes the
 * levels, or writes one zeroed root when there are no keys, and then flushes the run.
 */
#include "index/mdx_writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "index/index_entry.h"
#include "index/index_table.h"
#include "index/key_sorter.h"
#include "index/mdx_file.h"
#include "index/mdx_tag.h"

namespace vpdir::index {

namespace {

// The blocks of a tag's own file.
class FileBlocks : public MdxWriter::BlockStore {
 public:
  explicit FileBlocks(MdxTag* tag) : tag_(tag) {}
  uint32_t AllocateBlock() override {
    const int32_t block = tag_->mdx_file()->AllocateBlock();
    // A block number of zero or below cannot be a node's block, so it is treated as a damaged file
    // rather than cast to a huge unsigned number.
    if (block <= 0) tag_->ThrowCorrupted();
    return static_cast<uint32_t>(block);
  }
  void WriteBlocks(uint32_t block, const uint8_t* bytes, size_t size) override {
    tag_->mdx_file()->WriteBlock(static_cast<int32_t>(block), bytes, size);
  }

 private:
  MdxTag* tag_;  // not owned
};

// Longest key the sorter is given for a key type the format does not
// know.
constexpr int kOtherKeyLength = 239;

}  // namespace

void MdxWriter::BuildTag(MdxTag* tag) {
  IndexTable* table = tag->table();
  if (table == nullptr) return;
  BuildingGuard building(tag);
  const uint32_t total = table->RecordCount();
  const int sort_length =
      tag->key_type() == 'C' ? static_cast<int>(tag->key_length())
                             : (tag->key_type() == 'N' || tag->key_type() == 'D'
                                    ? 8
                                    : kOtherKeyLength);
  KeySorter sorter(sort_length + 1, nullptr, tag->ascending(), tag->unique());
  // Phase 1 fills the sorter from the table's records. AddSorted below is phase 2 and fetches them
  // back in the tag's order.
  SortTableKeys(tag, &sorter);

  // The writer takes only the tag's shape and its current first and last node blocks. The root
  // comes out of the build.
  mdx::TagHeader shape;
  shape.key_type = tag->key_type();
  shape.key_length = static_cast<uint16_t>(tag->key_length());
  shape.entry_size = static_cast<uint16_t>(tag->entry_size());
  shape.max_keys = static_cast<uint16_t>(tag->max_keys());
  shape.first_block = static_cast<uint32_t>(tag->first_block());
  shape.last_block = static_cast<uint32_t>(tag->last_block());
  FileBlocks blocks(tag);
  MdxWriter writer(&blocks, shape, tag->block_size(),
                   tag->name() + "->" + tag->file()->file_name());
  writer.AddSorted(&sorter, table->BuildProgress(), total);
  writer.Finish();
  // The results go back to the tag. The caller writes the header that set_header_dirty marks.
  tag->set_root_block(static_cast<int32_t>(writer.root_block()));
  tag->set_first_block(static_cast<int32_t>(writer.first_block()));
  tag->set_last_block(static_cast<int32_t>(writer.last_block()));
  tag->set_header_dirty(true);
}

// levels_ gets the node geometry: block size, node header size, entry size, number slot size, key
// length and max_keys. run_ gets the block size in 512-byte units, for example 2 for a 1024-byte
// block, and a writer that forwards to store, which must outlive the writer.
MdxWriter::MdxWriter(BlockStore* store, const mdx::TagHeader& header,
                     uint32_t block_size, std::string tag_name)
    : store_(store),
      key_type_(header.key_type),
      key_length_(header.key_length),
      entry_size_(header.entry_size),
      max_keys_(header.max_keys),
      block_size_(block_size),
      tag_name_(std::move(tag_name)),
      first_block_(header.first_block),
      last_block_(header.last_block),
      levels_({block_size, static_cast<uint32_t>(mdx::kNodeHeaderSize),
               header.entry_size, static_cast<uint32_t>(mdx::kEntryNumberSize),
               header.key_length, header.max_keys},
              this),
      run_(block_size, block_size / mdx::kUnit,
           [store](uint32_t block, const uint8_t* bytes, size_t size) {
             store->WriteBlocks(block, bytes, size);
           }) {
  // A full node holds max_keys entries (a leaf: keys; an interior node:
  // max_keys - 1 keys and the pointer-only last entry). Fewer than two
  // would let the tree grow a level per key.
  const bool fits =
      block_size_ >= mdx::kUnit && block_size_ % mdx::kUnit == 0 &&
      entry_size_ >= key_length_ + mdx::kEntryNumberSize && max_keys_ >= 2 &&
      mdx::kNodeHeaderSize + uint64_t{entry_size_} * max_keys_ <= block_size_;
  // The N and D encoders write their fixed widths into key_. A key_length shorter than those
  // widths would make them write past the end of key_.
  const bool typed_length_ok =
      (key_type_ != 'N' || key_length_ >= mdx::kNumberKeyLength) &&
      (key_type_ != 'D' || key_length_ >= mdx::kDateKeyLength);
  if (!fits || !typed_length_ok) Corrupted();
  // key_ is sized once and reused by every Add.
  key_.assign(key_length_, 0);
}

MdxWriter::~MdxWriter() = default;

void MdxWriter::Corrupted() const {
  throw core::DbfError(
      core::Format(core::msg::kIndexCorrupted, tag_name_.c_str()));
}

void MdxWriter::Add(const core::Variant& key, int32_t record) {
  uint8_t* out = key_.data();
  switch (key_type_) {
    case 'C': {
      // Character and binary values use their text as it is. Any other kind is converted with
      // AsText first, and EncodeCharKey blank-pads or cuts the result to key_length.
      if (key.kind() == core::VariantKind::kCharacter ||
          key.kind() == core::VariantKind::kBinary) {
        mdx::EncodeCharKey(key.text(), key_length_, out);
      } else {
        mdx::EncodeCharKey(key.AsText(), key_length_, out);
      }
      break;
    }
    case 'N':
      // The N and D encoders fill only their fixed width. Zeroing first leaves any further bytes
      // of a longer key_length at 0.
      std::memset(out, 0, key_length_);
      mdx::EncodeNumberKey(key.AsFloat(), out);
      break;
    case 'D':
      std::memset(out, 0, key_length_);
      mdx::EncodeDateKey(key.AsFloat(), out);
      break;
    default: {
      // Copies at most key_length bytes, so a longer value is cut, and zero-fills the rest.
      const size_t n = std::min<size_t>(key.length(), key_length_);
      if (n > 0) std::memcpy(out, key.data(), n);
      std::memset(out + n, 0, key_length_ - n);
      break;
    }
  }
  AddEncoded(out, static_cast<uint32_t>(record));
}

void MdxWriter::AddEncoded(const uint8_t* key, uint32_t record) {
  assert(!finished_);
  // Level 0 is the leaf level. This writer's part is only to hand over each entry in order.
  levels_.Add(0, record, key);
  ++keys_written_;
}

void MdxWriter::AddSorted(KeySorter* sorter, core::ProgressSink& progress,
                          int64_t total) {
  core::ProgressRun run(progress, core::ProgressOperation::kIndexWrite, total);
  core::Variant key;
  int32_t record;
  while (sorter->Fetch(&key, &record)) {
    Add(key, record);
    // Reports the running count after every key, against the total the caller passed in.
    run.Step(static_cast<int64_t>(keys_written_));
  }
}

void MdxWriter::PutNumber(uint8_t* node, uint32_t index, int /*level*/,
                          uint32_t number) {
  // The level is ignored because an entry's number slot is encoded the same way whether it holds a
  // leaf's record number or an interior node's child block.
  mdx::EncodeEntryNumber(node, entry_size_, index, number);
}

uint32_t MdxWriter::WriteNode(uint8_t* node, uint32_t entries, int level) {
  mdx::NodeHeader header;
  // An interior node's last entry carries only a pointer, so it is left out of the count. For
  // example, 5 entries at level 1 store a key count of 4.
  header.key_count = level > 0 ? entries - 1 : entries;
  // last_block_ still names the block written before this one, possibly one from before the build,
  // because it was taken from the header. The link is therefore set before this node's own block
  // is allocated.
  header.previous_block = last_block_;
  header.Encode(node);
  // The block is allocated only once the node is complete. Children therefore always get lower
  // block numbers than their parent.
  const uint32_t block = store_->AllocateBlock();
  // first_block_ is set only by the first node written when the tag had no first block yet.
  if (first_block_ == 0) first_block_ = block;
  last_block_ = block;
  run_.Add(block, node);
  return block;
}

uint32_t MdxWriter::Finish() {
  // A second call changes nothing and returns the same root.
  if (finished_) return root_block_;
  // With no key added there is no level to close. One zeroed block, which reads as a node with key
  // count 0, becomes the root and the first and last node.
  if (levels_.empty()) {
    const std::vector<uint8_t> zero(block_size_, 0);
    root_block_ = store_->AllocateBlock();
    if (first_block_ == 0) first_block_ = root_block_;
    last_block_ = root_block_;
    run_.Add(root_block_, zero.data());
  } else {
    root_block_ = levels_.Finish();
  }
  // Blocks the run still holds reach the store only here.
  run_.Flush();
  finished_ = true;
  return root_block_;
}

void MdxWriter::ApplyTo(mdx::TagHeader* header) const {
  header->root_block = root_block_;
  header->first_block = first_block_;
  header->last_block = last_block_;
}

}  // namespace vpdir::index
