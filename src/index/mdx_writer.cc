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

// Bytes of consecutive blocks gathered before they go to the store.
constexpr size_t kPendingLimit = size_t{256} << 10;

// The blocks of a tag's own file.
class FileBlocks : public MdxWriter::BlockStore {
 public:
  explicit FileBlocks(MdxTag* tag) : tag_(tag) {}
  uint32_t AllocateBlock() override {
    const int32_t block = tag_->mdx_file()->AllocateBlock();
    if (block <= 0) tag_->ThrowCorrupted();
    return static_cast<uint32_t>(block);
  }
  void WriteBlocks(uint32_t block, const uint8_t* bytes, size_t size) override {
    tag_->mdx_file()->WriteBlock(static_cast<int32_t>(block), bytes, size);
  }

 private:
  MdxTag* tag_;  // not owned
};

// Sets a flag for the lifetime of the guard.
class BuildingGuard {
 public:
  explicit BuildingGuard(MdxTag* tag) : tag_(tag) { tag_->set_building(true); }
  ~BuildingGuard() { tag_->set_building(false); }
  BuildingGuard(const BuildingGuard&) = delete;
  BuildingGuard& operator=(const BuildingGuard&) = delete;

 private:
  MdxTag* tag_;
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
  sorter.Reserve(total);

  {
    core::ProgressRun run(table->BuildProgress(),
                          core::ProgressOperation::kIndexRead, total);
    table->BuildTop();
    IndexEntry key;
    while (!table->BuildEof()) {
      const int32_t record = table->CurrentRecord();
      if (tag->EvaluateFor()) {
        tag->EvaluateKey(&key);
        tag->NormalizeKey(&key, true);
        sorter.Add(key, record);
      }
      run.Step(record);
      table->BuildSkip();
    }
  }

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
  tag->set_root_block(static_cast<int32_t>(writer.root_block()));
  tag->set_first_block(static_cast<int32_t>(writer.first_block()));
  tag->set_last_block(static_cast<int32_t>(writer.last_block()));
  tag->set_header_dirty(true);
}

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
      last_block_(header.last_block) {
  // A full node holds max_keys entries (a leaf: keys; an interior node:
  // max_keys - 1 keys and the pointer-only last entry). Fewer than two
  // would let the tree grow a level per key.
  const bool fits =
      block_size_ >= mdx::kUnit && block_size_ % mdx::kUnit == 0 &&
      entry_size_ >= key_length_ + mdx::kEntryNumberSize && max_keys_ >= 2 &&
      mdx::kNodeHeaderSize + uint64_t{entry_size_} * max_keys_ <= block_size_;
  const bool typed_length_ok =
      (key_type_ != 'N' || key_length_ >= mdx::kNumberKeyLength) &&
      (key_type_ != 'D' || key_length_ >= mdx::kDateKeyLength);
  if (!fits || !typed_length_ok) Corrupted();
  key_.assign(key_length_, 0);
}

MdxWriter::~MdxWriter() {
  try {
    FlushPending();
  } catch (const core::EngineError&) {
    // The build failed before Finish; its error is the one that counts.
  }
}

void MdxWriter::Corrupted() const {
  throw core::DbfError(
      core::Format(core::msg::kIndexCorrupted, tag_name_.c_str()));
}

void MdxWriter::Add(const core::Variant& key, int32_t record) {
  uint8_t* out = key_.data();
  switch (key_type_) {
    case 'C': {
      if (key.kind() == core::VariantKind::kCharacter ||
          key.kind() == core::VariantKind::kBinary) {
        mdx::EncodeCharKey(key.text(), key_length_, out);
      } else {
        mdx::EncodeCharKey(key.AsText(), key_length_, out);
      }
      break;
    }
    case 'N':
      std::memset(out, 0, key_length_);
      mdx::EncodeNumberKey(key.AsFloat(), out);
      break;
    case 'D':
      std::memset(out, 0, key_length_);
      mdx::EncodeDateKey(key.AsFloat(), out);
      break;
    default: {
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
  AddEntry(0, record, key);
  ++keys_written_;
}

void MdxWriter::AddSorted(KeySorter* sorter, core::ProgressSink& progress,
                          int64_t total) {
  core::ProgressRun run(progress, core::ProgressOperation::kIndexWrite, total);
  core::Variant key;
  int32_t record;
  while (sorter->Fetch(&key, &record)) {
    Add(key, record);
    run.Step(static_cast<int64_t>(keys_written_));
  }
}

void MdxWriter::AddEntry(int level, uint32_t number, const uint8_t* key) {
  if (level >= kMaxLevels) Corrupted();
  if (level == static_cast<int>(levels_.size())) {
    levels_.push_back({std::vector<uint8_t>(block_size_, 0), 0, {}, 0});
  }
  // levels_ may grow inside WriteNode, so no reference to a level is held
  // across it.
  if (levels_[level].entries == max_keys_) {
    if (level == 0 || max_keys_ < 3) {
      levels_[level].entries = 0;
      WriteNode(level, &levels_[level].block, max_keys_, false);
    } else {
      if (const uint32_t held = levels_[level].held_entries; held > 0) {
        levels_[level].held_entries = 0;
        WriteNode(level, &levels_[level].held, held, false);
      }
      Level& l = levels_[level];
      l.held.swap(l.block);
      if (l.block.size() != block_size_) l.block.assign(block_size_, 0);
      l.held_entries = max_keys_;
      l.entries = 0;
    }
  }
  Level& l = levels_[level];
  uint8_t* entry = l.block.data() + mdx::EntryOffset(entry_size_, l.entries);
  mdx::EncodeEntryNumber(l.block.data(), entry_size_, l.entries, number);
  if (key_length_ > 0) {
    std::memcpy(entry + mdx::kEntryNumberSize, key, key_length_);
  }
  ++l.entries;
}

void MdxWriter::WriteNode(int level, std::vector<uint8_t>* node,
                          uint32_t entries, bool top) {
  assert(entries > 0);
  uint8_t* p = node->data();
  const uint8_t* last =
      p + mdx::EntryOffset(entry_size_, entries - 1) + mdx::kEntryNumberSize;
  std::vector<uint8_t> separator(last, last + key_length_);
  mdx::NodeHeader header;
  header.key_count = level > 0 ? entries - 1 : entries;
  header.previous_block = last_block_;
  header.Encode(p);
  const uint32_t block = store_->AllocateBlock();
  if (first_block_ == 0) first_block_ = block;
  last_block_ = block;
  Emit(block, p);
  std::fill(node->begin(), node->end(), 0);
  if (top) {
    root_block_ = block;
  } else {
    AddEntry(level + 1, block, separator.data());
  }
}

uint32_t MdxWriter::Finish() {
  if (finished_) return root_block_;
  if (levels_.empty()) {
    const std::vector<uint8_t> zero(block_size_, 0);
    root_block_ = store_->AllocateBlock();
    if (first_block_ == 0) first_block_ = root_block_;
    last_block_ = root_block_;
    Emit(root_block_, zero.data());
  } else {
    // Invariant: every level holds at least one entry (a level is created
    // by the entry it receives, and refilled at once when its node goes
    // out), and an interior level with a node held back holds exactly one
    // only when the entry from the level below overflowed it just now.
    for (size_t d = 0; d < levels_.size(); ++d) {
      const int level = static_cast<int>(d);
      if (Level& l = levels_[d]; l.held_entries > 0) {
        if (l.entries == 1) {
          // Move the held node's last entry in front of the lone one.
          uint8_t* front = l.block.data() + mdx::EntryOffset(entry_size_, 0);
          std::memmove(front + entry_size_, front, entry_size_);
          uint8_t* moved =
              l.held.data() + mdx::EntryOffset(entry_size_, l.held_entries - 1);
          std::memcpy(front, moved, entry_size_);
          std::memset(moved, 0, entry_size_);
          --l.held_entries;
          ++l.entries;
        }
        const uint32_t held = l.held_entries;
        l.held_entries = 0;
        WriteNode(level, &l.held, held, false);
      }
      const uint32_t entries = levels_[d].entries;
      levels_[d].entries = 0;
      WriteNode(level, &levels_[d].block, entries, d + 1 == levels_.size());
    }
  }
  FlushPending();
  finished_ = true;
  return root_block_;
}

void MdxWriter::ApplyTo(mdx::TagHeader* header) const {
  header->root_block = root_block_;
  header->first_block = first_block_;
  header->last_block = last_block_;
}

void MdxWriter::Emit(uint32_t block, const uint8_t* bytes) {
  const uint32_t units = block_size_ / mdx::kUnit;
  const bool follows =
      pending_blocks_ > 0 &&
      uint64_t{block} ==
          uint64_t{pending_first_} + uint64_t{pending_blocks_} * units &&
      pending_.size() + block_size_ <= kPendingLimit;
  if (!follows) {
    FlushPending();
    pending_first_ = block;
  }
  pending_.insert(pending_.end(), bytes, bytes + block_size_);
  ++pending_blocks_;
}

void MdxWriter::FlushPending() {
  if (pending_blocks_ == 0) return;
  // Cleared first: a failed write is not retried by the destructor.
  std::vector<uint8_t> bytes;
  bytes.swap(pending_);
  pending_blocks_ = 0;
  store_->WriteBlocks(pending_first_, bytes.data(), bytes.size());
  bytes.clear();
  pending_.swap(bytes);  // keeps the capacity
}

}  // namespace vpdir::index
