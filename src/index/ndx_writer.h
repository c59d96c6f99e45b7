// NdxWriter: writes an NDX tag's B+ tree bottom-up from keys that arrive
// in ascending order (from KeySorter), each node written once.
//
// The levels are a FixedEntryLevels (tree_build.h). An interior node's last
// entry carries only its child.
#ifndef VPDIR_INDEX_NDX_WRITER_H_
#define VPDIR_INDEX_NDX_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/variant.h"
#include "index/ndx_format.h"
#include "index/tree_build.h"

namespace vpdir::index {

class NdxTag;

class NdxWriter : private FixedEntryLevels::Format {
 public:
  static constexpr int kMaxLevels = FixedEntryLevels::kMaxLevels;

  // allocate: a new block number; write: writes one 512-byte block.
  // key_type, key_length, entry_size and max_keys: the tag's shape.
  // tag_name: for messages. Throws "Index file %s is corrupted" when the
  // shape does not fit a block.
  NdxWriter(std::function<uint32_t()> allocate,
            std::function<void(uint32_t, const uint8_t*)> write, char key_type,
            uint32_t key_length, uint32_t entry_size, uint32_t max_keys,
            std::string tag_name);

  // Adds the next key (C blank-padded, N and D as doubles) in order.
  void Add(const core::Variant& key, uint32_t record);
  // Writes what every level holds; the root block (a tag with no key gets
  // one zeroed block).
  uint32_t Finish();

  // The bulk build of tag from its table (deleted records too; FOR
  // honoured): keys sorted ascending, the tree written into newly
  // allocated blocks; leaves the root set and the header dirty.
  static void BuildTag(NdxTag* tag);

  int levels() const { return levels_.levels(); }
  int64_t keys_written() const { return keys_written_; }

 private:
  // FixedEntryLevels::Format: a leaf entry's record number, an interior
  // entry's child; an interior node keeps its last key out.
  void PutNumber(uint8_t* node, uint32_t index, int level,
                 uint32_t number) override;
  uint32_t WriteNode(uint8_t* node, uint32_t entries, int level) override;
  [[noreturn]] void TooDeep() override { Corrupted(); }
  [[noreturn]] void Corrupted() const;

  std::function<uint32_t()> allocate_;
  std::function<void(uint32_t, const uint8_t*)> write_;
  char key_type_;
  uint32_t key_length_;
  uint32_t entry_size_;
  uint32_t max_keys_;
  std::string tag_name_;
  int64_t keys_written_ = 0;
  FixedEntryLevels levels_;
  std::vector<uint8_t> key_;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_NDX_WRITER_H_
