// What the bottom-up tree writers (MdxWriter, CdxWriter, NdxWriter,
// NtxWriter) share: the key-gathering phase of a bulk build, the writing
// of consecutive blocks together, and the level stack of writers whose
// nodes hold fixed-size entries.
#ifndef VPDIR_INDEX_TREE_BUILD_H_
#define VPDIR_INDEX_TREE_BUILD_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/progress.h"

namespace vpdir::index {

class IndexTag;
class KeySorter;

// Sets a tag's building flag for the lifetime of the guard.
class BuildingGuard {
 public:
  explicit BuildingGuard(IndexTag* tag);
  ~BuildingGuard();
  BuildingGuard(const BuildingGuard&) = delete;
  BuildingGuard& operator=(const BuildingGuard&) = delete;

 private:
  IndexTag* tag_;  // not owned
};

// Phase 1 of a bulk build: visits every record of tag's table once (deleted
// ones too) and adds to sorter the normalised key (trailing blanks trimmed)
// of each record whose FOR expression holds, reporting the reading step
// (kIndexRead) to the table's BuildProgress.
// REQUIRES: the tag has a table.
void SortTableKeys(IndexTag* tag, KeySorter* sorter);

// Blocks handed over one after another that follow each other in the file
// go out in one write (up to kLimit bytes).
class BlockRun {
 public:
  static constexpr size_t kLimit = size_t{256} << 10;
  // Writes size bytes (whole blocks) starting at block.
  using Sink =
      std::function<void(uint32_t block, const uint8_t* bytes, size_t size)>;

  // block_bytes: bytes of each block handed over; units: the block numbers
  // one block spans.
  BlockRun(uint32_t block_bytes, uint32_t units, Sink sink);
  // Writes what is held, dropping errors (a build that did not reach Flush
  // has failed already).
  ~BlockRun();
  BlockRun(const BlockRun&) = delete;
  BlockRun& operator=(const BlockRun&) = delete;

  // A place for the block's bytes (block_bytes of them, valid until the
  // next call).
  uint8_t* Add(uint32_t block);
  void Add(uint32_t block, const uint8_t* bytes);
  void Flush();

 private:
  uint32_t block_bytes_;
  uint32_t units_;
  Sink sink_;
  std::vector<uint8_t> pending_;
  uint32_t first_ = 0;
  uint32_t blocks_ = 0;
};

// The level stack of a bottom-up writer whose nodes hold entries of one
// fixed size (MDX, NDX). One node is filled per level (level 0 holds
// leaves). A full node goes to a newly allocated block and the key of its
// last entry goes up, with that block, into the level above; Finish writes
// the partial node of every level and makes the topmost the root.
//
// A full interior node is held back until its level's next node is sure to
// get a second entry (or Finish moves one over), so that no interior node
// is left with a single child when its level has more than one node.
class FixedEntryLevels {
 public:
  static constexpr int kMaxLevels = 31;

  struct Layout {
    uint32_t node_bytes;
    uint32_t first_entry;  // offset of entry 0 in a node
    uint32_t entry_size;
    uint32_t key_offset;  // of the key inside an entry
    uint32_t key_length;
    uint32_t max_keys;  // entries of a full node
  };
  // The format's side.
  class Format {
   public:
    virtual ~Format() = default;
    // Encodes number (a record number at level 0, a child block above)
    // into entry index of node.
    virtual void PutNumber(uint8_t* node, uint32_t index, int level,
                           uint32_t number) = 0;
    // Completes node (entries of them, at level) and writes it to a newly
    // allocated block, which it returns. It may change the node's bytes.
    virtual uint32_t WriteNode(uint8_t* node, uint32_t entries, int level) = 0;
    // A tree deeper than kMaxLevels (a damaged shape).
    [[noreturn]] virtual void TooDeep() = 0;
  };

  // format: not owned, outlives the levels.
  FixedEntryLevels(const Layout& layout, Format* format);

  // Adds an entry to the node of level.
  void Add(int level, uint32_t number, const uint8_t* key);
  // Writes every level; the root block. REQUIRES: at least one entry.
  uint32_t Finish();

  bool empty() const { return levels_.empty(); }
  int levels() const { return static_cast<int>(levels_.size()); }

 private:
  struct Level {
    std::vector<uint8_t> node;  // the node being filled
    uint32_t entries = 0;
    // Interior levels: the last full node, held back (see above).
    std::vector<uint8_t> held;
    uint32_t held_entries = 0;  // 0: none held
  };
  uint8_t* EntryAt(std::vector<uint8_t>& node, uint32_t i) const {
    return node.data() + layout_.first_entry +
           static_cast<size_t>(layout_.entry_size) * i;
  }
  // Writes node and carries its last key up to level + 1 (at the top
  // during Finish: makes it the root).
  void WriteNode(int level, std::vector<uint8_t>* node, uint32_t entries,
                 bool top);

  Layout layout_;
  Format* format_;  // not owned
  std::vector<Level> levels_;
  uint32_t root_block_ = 0;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_TREE_BUILD_H_
