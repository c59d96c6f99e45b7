/*
 * Builds an NTX tag's B-tree bottom-up, writing each page once through the new_page callback. Add
 * fills the current leaf up to leaf_fill_ keys and holds back the next key. When another key
 * arrives, the leaf is written and the held key moves up with the leaf as its child. PushUp keeps
 * one open page per level, and a full one passes its last item further up. Finish places the held
 * key, then writes every level's open page from the bottom, linking each to the page below as its
 * rightmost child. BuildTag feeds sorted table keys through this and records the root.
 */
#include "index/ntx_writer.h"

#include <algorithm>
#include <utility>

#include "core/errors.h"
#include "core/progress.h"
#include "index/index_entry.h"
#include "index/index_table.h"
#include "index/key_sorter.h"
#include "index/ntx_file.h"
#include "index/ntx_tag.h"
#include "index/tree_build.h"

namespace vpdir::index {

// Example: 100 keys, 30 per page gives p = 4 and a fill of 25. With no keys or a zero page size,
// the page size itself is returned.
uint32_t NtxWriter::LeafFill(uint64_t keys, uint32_t max_keys) {
  if (keys == 0 || max_keys == 0) return max_keys;
  const uint64_t pages = keys / max_keys + 1;
  const uint64_t fill = (keys + pages - 1) / pages;
  return static_cast<uint32_t>(std::max<uint64_t>(fill, 1));
}

NtxWriter::NtxWriter(std::function<uint32_t(const ntx::Page&)> new_page,
                     uint32_t max_keys, uint32_t leaf_fill)
    : new_page_(std::move(new_page)),
      max_keys_(max_keys),
      leaf_fill_(std::clamp<uint32_t>(leaf_fill, 1, max_keys)) {}

void NtxWriter::Add(const std::string& key, uint32_t record) {
  if (levels_.empty()) levels_.emplace_back();
  ntx::Item item{0, record, key};
  // Only reached with the leaf already holding leaf_fill_ items. Example with a fill of 2 and keys
  // a, b, c, d: leaf (a, b) is written, c goes up pointing at it, and d starts the next leaf.
  if (held_) {
    // The full leaf goes out; the key held after it moves up.
    const uint32_t leaf = new_page_(levels_[0]);
    levels_[0] = ntx::Page{};
    ntx::Item up = std::move(*held_);
    held_.reset();
    up.child = leaf;
    PushUp(1, std::move(up));
    levels_[0].items.push_back(std::move(item));
  } else if (levels_[0].items.size() >= leaf_fill_) {
    held_ = std::move(item);
  } else {
    levels_[0].items.push_back(std::move(item));
  }
}

void NtxWriter::PushUp(size_t level, ntx::Item item) {
  // Deeper than kMaxLevels can only mean bad input, and it is reported as a corrupted index.
  if (level >= static_cast<size_t>(kMaxLevels))
    throw core::DbfError(core::Format(core::msg::kIndexCorrupted, "NTX"));
  if (level == levels_.size()) levels_.emplace_back();
  // The full page's last item becomes the separator above it, and that item's own child becomes
  // the page's rightmost child. The new item then opens a fresh page at this level.
  if (levels_[level].items.size() >= max_keys_) {
    ntx::Page full = std::move(levels_[level]);
    levels_[level] = ntx::Page{};
    ntx::Item last = std::move(full.items.back());
    full.items.pop_back();
    full.right = last.child;
    last.child = new_page_(full);
    PushUp(level + 1, std::move(last));
  }
  levels_[level].items.push_back(std::move(item));
}

uint32_t NtxWriter::Finish() {
  // No key was ever added, so the tree is a single empty leaf.
  if (levels_.empty()) return new_page_(ntx::Page{});
  if (held_) {
    ntx::Page& leaf = levels_[0];
    // Putting the held key back into the leaf keeps every leaf non-empty.
    if (leaf.items.size() < max_keys_) {
      leaf.items.push_back(std::move(*held_));
    } else {
      // The leaf's own last key moves up instead, the held one starts the
      // last leaf.
      ntx::Item up = std::move(leaf.items.back());
      leaf.items.pop_back();
      up.child = new_page_(leaf);
      levels_[0] = ntx::Page{};
      levels_[0].items.push_back(std::move(*held_));
      PushUp(1, std::move(up));
    }
    held_.reset();
  }
  uint32_t below = 0;
  // Pages are written bottom-up, so below is always the page just written one level down. It
  // becomes the rightmost child of the next level, and the topmost page written is the root.
  for (size_t d = 0; d < levels_.size(); ++d) {
    if (d > 0) levels_[d].right = below;
    below = new_page_(levels_[d]);
  }
  return below;
}

void NtxWriter::BuildTag(NtxTag* tag) {
  IndexTable* table = tag->table();
  if (table == nullptr) return;
  BuildingGuard building(tag);
  const uint32_t total = table->RecordCount();
  KeySorter sorter(static_cast<int>(tag->key_length()) + 1, nullptr,
                   tag->ascending(), tag->unique());
  SortTableKeys(tag, &sorter);
  NtxFile* file = tag->ntx_file();
  const uint32_t key_length = tag->key_length();
  const uint32_t max_keys = tag->max_keys();
  // Pages are allocated one after another: consecutive ones go out
  // together.
  BlockRun pages(ntx::kPageSize, ntx::kPageSize / 512,
                 [file](uint32_t block, const uint8_t* bytes, size_t size) {
                   file->WriteBlock(static_cast<int32_t>(block), bytes, size);
                 });
  NtxWriter writer(
      [&](const ntx::Page& page) {
        const int32_t block = file->AllocateBlock();
        // A block number of zero or less cannot be a node page, and the tag treats it as
        // corruption.
        if (block <= 0) tag->ThrowCorrupted();
        ntx::EncodePage(page, key_length, max_keys,
                        pages.Add(static_cast<uint32_t>(block)));
        // The page is encoded straight into BlockRun's buffer. The callback returns a byte offset,
        // which is the block number times 512.
        return static_cast<uint32_t>(block) * 512;
      },
      max_keys, LeafFill(static_cast<uint64_t>(sorter.count()), max_keys));
  {
    core::ProgressRun run(table->BuildProgress(),
                          core::ProgressOperation::kIndexWrite, total);
    core::Variant key;
    int32_t record;
    int64_t written = 0;
    if (tag->ascending()) {
      while (sorter.Fetch(&key, &record)) {
        writer.Add(tag->KeyBytes(key), static_cast<uint32_t>(record));
        run.Step(++written);
      }
    } else {
      // A descending sort gives equal keys in descending record order; the
      // runtimes keep them ascending (as insertion does): each run of equal
      // keys is turned around.
      std::string group_key;
      std::vector<uint32_t> group;
      auto emit = [&] {
        for (auto r = group.rbegin(); r != group.rend(); ++r) {
          writer.Add(group_key, *r);
          run.Step(++written);
        }
        group.clear();
      };
      while (sorter.Fetch(&key, &record)) {
        std::string bytes = tag->KeyBytes(key);
        // Records are collected per key. Example: the sorter gives key K with records 9, 5, 2, and
        // they are added as 2, 5, 9.
        if (!group.empty() && bytes != group_key) emit();
        if (group.empty()) group_key = std::move(bytes);
        group.push_back(static_cast<uint32_t>(record));
      }
      emit();
    }
  }
  const uint32_t root = writer.Finish();
  // Pages still buffered are written before the root is recorded, so the header never names a page
  // that is not yet in the file.
  pages.Flush();
  tag->set_root_block(static_cast<int32_t>(root / 512));
  tag->set_header_dirty(true);
}

}  // namespace vpdir::index
