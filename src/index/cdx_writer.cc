/*
 * Builds a tag's tree bottom-up from keys fed in sorted order, writing each node once instead of
 * inserting through the framework. Add encodes each key with the tag and appends it to the open
 * leaf at levels_[0]. When a node at any level fills, WriteLevel writes it with its right link set
 * to the already allocated next block, then passes its last key, record number and offset up as an
 * entry of the level above. Each level keeps its open block, the left sibling's offset and, for
 * leaves, the packed byte count. Finish flushes the levels from bottom to top and returns the root
 * block.
 */
#include "index/cdx_writer.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "index/cdx_file.h"
#include "index/cdx_tag.h"
#include "index/index_table.h"
#include "index/key_sorter.h"
#include "index/tree_build.h"

namespace vpdir::index {
namespace {

int32_t OffsetOf(int32_t block) {
  return static_cast<int32_t>(static_cast<uint32_t>(block) * cdx::kUnit);
}

}  // namespace

CdxWriter::CdxWriter(CdxTag* tag, uint32_t max_recno)
    : tag_(tag),
      key_length_(tag->key_length()),
      pad_(tag->pad()),
      layout_(cdx::LeafLayoutFor(tag->key_length(), max_recno, true)) {
  // A bad key length counts as corruption before any block is allocated.
  if (key_length_ < 1 || key_length_ > cdx::kMaxKeyLength)
    tag_->ThrowCorrupted();
  key_.resize(key_length_);
}

int32_t CdxWriter::Allocate() {
  const int32_t block = tag_->file()->AllocateBlock();
  if (block <= 0) tag_->ThrowCorrupted();
  return block;
}

void CdxWriter::Add(const core::Variant& key, int32_t record) {
  KeyView view;
  view.kind = key.kind();
  view.data = key.data();
  view.length = key.length();
  tag_->EncodeKey(view, reinterpret_cast<uint8_t*>(key_.data()));
  AddEntry(0, key_, static_cast<uint32_t>(record), 0);
}

void CdxWriter::AddEntry(int level, const std::string& key, uint32_t recno,
                         uint32_t child) {
  // Levels are added as the tree grows, up to kMaxLevels.
  if (level >= static_cast<int>(levels_.size())) {
    if (level >= kMaxLevels) tag_->ThrowCorrupted();
    levels_.emplace_back();
  }
  Level& l = levels_[level];
  if (l.block < 0) l.block = Allocate();
  if (level == 0) {
    // A leaf entry's stored size depends on the key before it, so a retry in a fresh leaf measures
    // it again.
    const size_t size =
        layout_.entry_bytes +
        cdx::StoredKeyBytes(l.keys.empty() ? nullptr : &l.keys.back().key, key,
                            key_length_, pad_);
    if (!l.keys.empty() && l.packed + size > cdx::kLeafArea) {
      const int32_t next = Allocate();
      WriteLevel(0, OffsetOf(next), false);
      // levels_ is indexed again because writing the full leaf may add a level and move the
      // vector's elements.
      Level& again = levels_[0];
      again.block = next;
      AddEntry(0, key, recno, child);
      return;
    }
    l.packed += size;
  } else if (l.keys.size() >= cdx::MaxInteriorKeys(key_length_)) {
    const int32_t next = Allocate();
    WriteLevel(level, OffsetOf(next), false);
    levels_[level].block = next;
    AddEntry(level, key, recno, child);
    return;
  }
  l.keys.push_back({recno, key});
  l.children.push_back(child);
}

void CdxWriter::WriteLevel(int level, int32_t right, bool root) {
  Level& l = levels_[level];
  uint8_t buf[cdx::kNodeSize] = {};
  cdx::NodeHeader h;
  h.attribute = static_cast<uint16_t>((level == 0 ? cdx::kAttrLeaf : 0) |
                                      (root ? cdx::kAttrRoot : 0));
  h.count = static_cast<uint16_t>(l.keys.size());
  h.left = root ? cdx::kNoNode : l.left;
  h.right = root ? cdx::kNoNode : right;
  h.Encode(buf);
  if (level == 0) {
    if (!cdx::EncodeLeaf(l.keys, key_length_, pad_, layout_, buf))
      tag_->ThrowCorrupted();
  } else {
    for (size_t i = 0; i < l.keys.size(); ++i) {
      cdx::EncodeInteriorEntry(
          buf, key_length_, static_cast<uint32_t>(i),
          reinterpret_cast<const uint8_t*>(l.keys[i].key.data()),
          l.keys[i].recno, l.children[i]);
    }
  }
  const int32_t block = l.block;
  tag_->file()->WriteBlock(block, buf, sizeof buf);
  l.wrote_any = true;
  // The written block becomes the left sibling of the level's next node.
  l.left = OffsetOf(block);
  l.block = -1;
  l.packed = 0;
  if (root) {
    root_block_ = block;
    l.keys.clear();
    l.children.clear();
    return;
  }
  // The last, greatest key goes up with its record number, keeping equal keys in record order in
  // the level above.
  const cdx::LeafKey last = l.keys.back();
  l.keys.clear();
  l.children.clear();
  AddEntry(level + 1, last.key, last.recno,
           static_cast<uint32_t>(OffsetOf(block)));
}

void CdxWriter::AddSorted(KeySorter* sorter, core::ProgressSink& progress,
                          int64_t total) {
  core::ProgressRun run(progress, core::ProgressOperation::kIndexWrite, total);
  core::Variant key;
  int32_t record = 0;
  int64_t written = 0;
  while (sorter->Fetch(&key, &record)) {
    Add(key, record);
    run.Step(++written);
  }
}

int32_t CdxWriter::Finish() {
  // With no keys at all, the result is an empty leaf root.
  if (levels_.empty()) {
    tag_->MakeEmptyRoot();
    return root_block_ = tag_->root_block();
  }
  for (size_t d = 0; d < levels_.size(); ++d) {
    const bool top = d + 1 == levels_.size();
    if (levels_[d].keys.empty()) continue;
    // Flushing a level adds an entry to the one above, so the loop also reaches a level added on
    // the way. Only a top level that was never written before becomes the root.
    WriteLevel(static_cast<int>(d), cdx::kNoNode, top && !levels_[d].wrote_any);
  }
  return root_block_;
}

void CdxWriter::BuildTag(CdxTag* tag) {
  IndexTable* table = tag->table();
  if (table == nullptr) return;
  BuildingGuard building(tag);
  const uint32_t total = table->RecordCount();
  // Non-character keys sort on 8 bytes.
  const int sort_length =
      tag->key_type() == 'C' ? static_cast<int>(tag->key_length()) : 8;
  KeySorter sorter(sort_length + 1, nullptr, true, tag->unique());
  SortTableKeys(tag, &sorter);
  CdxWriter writer(tag, total);
  writer.AddSorted(&sorter, table->BuildProgress(), total);
  // The header is only marked dirty here; WriteHeader writes the new root later.
  tag->set_root_block(writer.Finish());
  tag->set_header_dirty(true);
}

}  // namespace vpdir::index
