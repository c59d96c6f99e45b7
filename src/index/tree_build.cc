#include "index/tree_build.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "index/index_entry.h"
#include "index/index_table.h"
#include "index/index_tag.h"
#include "index/key_sorter.h"

namespace vpdir::index {

BuildingGuard::BuildingGuard(IndexTag* tag) : tag_(tag) {
  tag_->set_building(true);
}

BuildingGuard::~BuildingGuard() { tag_->set_building(false); }

void SortTableKeys(IndexTag* tag, KeySorter* sorter) {
  IndexTable* table = tag->table();
  const uint32_t total = table->RecordCount();
  sorter->Reserve(total);
  core::ProgressRun run(table->BuildProgress(),
                        core::ProgressOperation::kIndexRead, total);
  table->BuildTop();
  IndexEntry key;
  while (!table->BuildEof()) {
    const int32_t record = table->CurrentRecord();
    if (tag->EvaluateFor()) {
      tag->EvaluateKey(&key);
      tag->NormalizeKey(&key, true);
      sorter->Add(key, record);
    }
    run.Step(record);
    table->BuildSkip();
  }
}

BlockRun::BlockRun(uint32_t block_bytes, uint32_t units, Sink sink)
    : block_bytes_(block_bytes), units_(units), sink_(std::move(sink)) {}

BlockRun::~BlockRun() {
  try {
    Flush();
  } catch (const core::EngineError&) {
    // The build failed before its end; its error is the one that counts.
  }
}

uint8_t* BlockRun::Add(uint32_t block) {
  const bool follows =
      blocks_ > 0 &&
      uint64_t{block} == uint64_t{first_} + uint64_t{blocks_} * units_ &&
      pending_.size() + block_bytes_ <= kLimit;
  if (!follows) {
    Flush();
    first_ = block;
  }
  const size_t at = pending_.size();
  pending_.resize(at + block_bytes_);
  ++blocks_;
  return pending_.data() + at;
}

void BlockRun::Add(uint32_t block, const uint8_t* bytes) {
  std::memcpy(Add(block), bytes, block_bytes_);
}

void BlockRun::Flush() {
  if (blocks_ == 0) return;
  // Cleared first: a failed write is not retried by the destructor.
  std::vector<uint8_t> bytes;
  bytes.swap(pending_);
  blocks_ = 0;
  sink_(first_, bytes.data(), bytes.size());
  bytes.clear();
  pending_.swap(bytes);  // keeps the capacity
}

FixedEntryLevels::FixedEntryLevels(const Layout& layout, Format* format)
    : layout_(layout), format_(format) {}

void FixedEntryLevels::Add(int level, uint32_t number, const uint8_t* key) {
  if (level >= kMaxLevels) format_->TooDeep();
  if (level == static_cast<int>(levels_.size())) {
    levels_.push_back({std::vector<uint8_t>(layout_.node_bytes, 0), 0, {}, 0});
  }
  // levels_ may grow inside WriteNode, so no reference to a level is held
  // across it.
  if (levels_[level].entries == layout_.max_keys) {
    if (level == 0 || layout_.max_keys < 3) {
      levels_[level].entries = 0;
      WriteNode(level, &levels_[level].node, layout_.max_keys, false);
    } else {
      if (const uint32_t held = levels_[level].held_entries; held > 0) {
        levels_[level].held_entries = 0;
        WriteNode(level, &levels_[level].held, held, false);
      }
      Level& l = levels_[level];
      l.held.swap(l.node);
      if (l.node.size() != layout_.node_bytes)
        l.node.assign(layout_.node_bytes, 0);
      l.held_entries = layout_.max_keys;
      l.entries = 0;
    }
  }
  Level& l = levels_[level];
  format_->PutNumber(l.node.data(), l.entries, level, number);
  if (layout_.key_length > 0) {
    std::memcpy(EntryAt(l.node, l.entries) + layout_.key_offset, key,
                layout_.key_length);
  }
  ++l.entries;
}

void FixedEntryLevels::WriteNode(int level, std::vector<uint8_t>* node,
                                 uint32_t entries, bool top) {
  assert(entries > 0);
  const uint8_t* last = EntryAt(*node, entries - 1) + layout_.key_offset;
  std::vector<uint8_t> separator(last, last + layout_.key_length);
  const uint32_t block = format_->WriteNode(node->data(), entries, level);
  std::fill(node->begin(), node->end(), 0);
  if (top) {
    root_block_ = block;
  } else {
    Add(level + 1, block, separator.data());
  }
}

uint32_t FixedEntryLevels::Finish() {
  // Invariant: every level holds at least one entry (a level is created by
  // the entry it receives, and refilled at once when its node goes out),
  // and an interior level with a node held back holds exactly one only
  // when the entry from the level below overflowed it just now.
  for (size_t d = 0; d < levels_.size(); ++d) {
    const int level = static_cast<int>(d);
    if (Level& l = levels_[d]; l.held_entries > 0) {
      if (l.entries == 1) {
        // Move the held node's last entry in front of the lone one.
        uint8_t* front = EntryAt(l.node, 0);
        std::memmove(front + layout_.entry_size, front, layout_.entry_size);
        uint8_t* moved = EntryAt(l.held, l.held_entries - 1);
        std::memcpy(front, moved, layout_.entry_size);
        std::memset(moved, 0, layout_.entry_size);
        --l.held_entries;
        ++l.entries;
      }
      const uint32_t held = l.held_entries;
      l.held_entries = 0;
      WriteNode(level, &l.held, held, false);
    }
    const uint32_t entries = levels_[d].entries;
    levels_[d].entries = 0;
    WriteNode(level, &levels_[d].node, entries, d + 1 == levels_.size());
  }
  return root_block_;
}

}  // namespace vpdir::index
