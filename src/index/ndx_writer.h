// NdxWriter: writes an NDX tag's B+ tree bottom-up from keys that arrive
// in ascending order (from KeySorter), each node written once.
//
// One node per tree level (level 0 holds leaves). A full node goes to a
// newly allocated block and the key of its last entry goes up, with that
// block, into the level above. Finish writes the partial node of every
// level and makes the topmost the root. An interior node's last entry
// carries only its child; no interior node is left with a single child
// when its level has more than one node.
#ifndef VPDIR_INDEX_NDX_WRITER_H_
#define VPDIR_INDEX_NDX_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/variant.h"
#include "index/ndx_format.h"

namespace vpdir::index {

class NdxTag;

class NdxWriter {
 public:
  static constexpr int kMaxLevels = 31;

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

  int levels() const { return static_cast<int>(levels_.size()); }
  int64_t keys_written() const { return keys_written_; }

 private:
  struct Level {
    std::vector<uint8_t> block;
    uint32_t entries = 0;
    std::vector<uint8_t> held;  // interior levels: the last full node
    uint32_t held_entries = 0;
  };
  void AddEntry(int level, uint32_t number, const uint8_t* key);
  void WriteNode(int level, std::vector<uint8_t>* node, uint32_t entries,
                 bool top);
  [[noreturn]] void Corrupted() const;

  std::function<uint32_t()> allocate_;
  std::function<void(uint32_t, const uint8_t*)> write_;
  char key_type_;
  uint32_t key_length_;
  uint32_t entry_size_;
  uint32_t max_keys_;
  std::string tag_name_;
  uint32_t root_block_ = 0;
  int64_t keys_written_ = 0;
  std::vector<Level> levels_;
  std::vector<uint8_t> key_;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_NDX_WRITER_H_
