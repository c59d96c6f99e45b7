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
      tag_name_(std::move(tag_name)) {
  const bool fits = key_length_ >= 1 &&
                    entry_size_ >= key_length_ + ndx::kEntryHeaderSize &&
                    max_keys_ >= 2 && max_keys_ <= ndx::MaxKeysFor(entry_size_);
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
    std::memset(out, 0, key_length_);
    ndx::EncodeNumberKey(key.AsFloat(), out);
  }
  AddEntry(0, record, out);
  ++keys_written_;
}

void NdxWriter::AddEntry(int level, uint32_t number, const uint8_t* key) {
  if (level >= kMaxLevels) Corrupted();
  if (level == static_cast<int>(levels_.size())) {
    levels_.push_back({std::vector<uint8_t>(ndx::kBlockSize, 0), 0, {}, 0});
  }
  if (levels_[level].entries == max_keys_) {
    if (level == 0 || max_keys_ < 3) {
      levels_[level].entries = 0;
      WriteNode(level, &levels_[level].block, max_keys_, false);
    } else {
      // An interior node is held back until its level's next node is sure
      // to get a second entry (or Finish moves one over).
      if (const uint32_t held = levels_[level].held_entries; held > 0) {
        levels_[level].held_entries = 0;
        WriteNode(level, &levels_[level].held, held, false);
      }
      Level& l = levels_[level];
      l.held.swap(l.block);
      if (l.block.size() != ndx::kBlockSize) l.block.assign(ndx::kBlockSize, 0);
      l.held_entries = max_keys_;
      l.entries = 0;
    }
  }
  Level& l = levels_[level];
  const ndx::EntryNumbers numbers =
      level == 0 ? ndx::EntryNumbers{0, number} : ndx::EntryNumbers{number, 0};
  ndx::EncodeEntry(l.block.data(), entry_size_, l.entries, numbers);
  std::memcpy(l.block.data() + ndx::EntryOffset(entry_size_, l.entries) +
                  ndx::kEntryHeaderSize,
              key, key_length_);
  ++l.entries;
}

void NdxWriter::WriteNode(int level, std::vector<uint8_t>* node,
                          uint32_t entries, bool top) {
  assert(entries > 0);
  uint8_t* p = node->data();
  uint8_t* last =
      p + ndx::EntryOffset(entry_size_, entries - 1) + ndx::kEntryHeaderSize;
  std::vector<uint8_t> separator(last, last + key_length_);
  if (level > 0) {
    // The last entry carries only its child.
    std::memset(last, 0, entry_size_ - ndx::kEntryHeaderSize);
  }
  ndx::EncodeKeyCount(p,
                      static_cast<uint16_t>(level > 0 ? entries - 1 : entries));
  const uint32_t block = allocate_();
  write_(block, p);
  std::fill(node->begin(), node->end(), 0);
  if (top) {
    root_block_ = block;
  } else {
    AddEntry(level + 1, block, separator.data());
  }
}

uint32_t NdxWriter::Finish() {
  if (levels_.empty()) {
    const std::vector<uint8_t> zero(ndx::kBlockSize, 0);
    root_block_ = allocate_();
    write_(root_block_, zero.data());
    return root_block_;
  }
  for (size_t d = 0; d < levels_.size(); ++d) {
    const int level = static_cast<int>(d);
    if (Level& l = levels_[d]; l.held_entries > 0) {
      if (l.entries == 1) {
        uint8_t* front = l.block.data() + ndx::EntryOffset(entry_size_, 0);
        std::memmove(front + entry_size_, front, entry_size_);
        uint8_t* moved =
            l.held.data() + ndx::EntryOffset(entry_size_, l.held_entries - 1);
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
  return root_block_;
}

void NdxWriter::BuildTag(NdxTag* tag) {
  IndexTable* table = tag->table();
  if (table == nullptr) return;
  struct Building {
    explicit Building(NdxTag* t) : tag(t) { tag->set_building(true); }
    ~Building() { tag->set_building(false); }
    NdxTag* tag;
  } building(tag);
  const uint32_t total = table->RecordCount();
  const int sort_length =
      tag->key_type() == 'C' ? static_cast<int>(tag->key_length()) : 8;
  // NDX keeps its keys ascending whatever was asked.
  KeySorter sorter(sort_length + 1, nullptr, true, tag->unique());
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
  NdxFile* file = tag->ndx_file();
  // Consecutive blocks go out together.
  std::vector<uint8_t> pending;
  uint32_t pending_first = 0;
  auto flush = [&] {
    if (pending.empty()) return;
    file->WriteBlock(static_cast<int32_t>(pending_first), pending.data(),
                     pending.size());
    pending.clear();
  };
  NdxWriter writer(
      [file, tag] {
        const int32_t b = file->AllocateBlock();
        if (b <= 0) tag->ThrowCorrupted();
        return static_cast<uint32_t>(b);
      },
      [&](uint32_t block, const uint8_t* bytes) {
        if (!pending.empty() &&
            (block != pending_first + pending.size() / ndx::kBlockSize ||
             pending.size() >= (size_t{256} << 10))) {
          flush();
        }
        if (pending.empty()) pending_first = block;
        pending.insert(pending.end(), bytes, bytes + ndx::kBlockSize);
      },
      tag->key_type(), tag->key_length(), tag->entry_size(), tag->max_keys(),
      tag->name() + "->" + file->file_name());
  {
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
  flush();
  tag->set_root_block(static_cast<int32_t>(root));
  tag->set_header_dirty(true);
}

}  // namespace vpdir::index
