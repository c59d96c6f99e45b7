// CdxWriter: writes a CDX tag's tree bottom-up from keys that arrive in
// ascending order (from KeySorter; a descending tag is stored ascending
// too), each node written once and never read back.
//
// One node per tree level is being filled. Leaves are packed (cdx_format.h)
// with 3-byte or wider entries sized from the table's record count and take
// keys while their packed size fits the 488-byte area; interior nodes take
// up to MaxInteriorKeys entries. A node's block is allocated when the node
// is started, so that when it is written its right neighbour's block is
// known already. A full node goes to its block and its last key, with its
// record number and offset, into the level above; Finish writes the partial
// node of every level and makes the topmost the root.
#ifndef VPDIR_INDEX_CDX_WRITER_H_
#define VPDIR_INDEX_CDX_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/progress.h"
#include "core/variant.h"
#include "index/cdx_format.h"

namespace vpdir::index {

class CdxTag;
class KeySorter;

class CdxWriter {
 public:
  // Levels a tree may have.
  static constexpr int kMaxLevels = 31;

  // tag: not owned, outlives the writer; its key type and length give the
  // layout; max_recno: the greatest record number to come.
  CdxWriter(CdxTag* tag, uint32_t max_recno);
  CdxWriter(const CdxWriter&) = delete;
  CdxWriter& operator=(const CdxWriter&) = delete;

  // Adds the next key in ascending order (a normalised key of the tag).
  void Add(const core::Variant& key, int32_t record);
  // Fetches every key of sorter, adds it and reports the key-writing step.
  void AddSorted(KeySorter* sorter, core::ProgressSink& progress,
                 int64_t total);
  // Writes the partial node of every level; returns the root block (a tag
  // with no key gets an empty leaf root).
  int32_t Finish();

  // The bulk build of tag from its table (as MdxWriter::BuildTag): every
  // record once, keys sorted, tree written bottom-up; leaves the tag's
  // root set and its header dirty. Nothing happens without a table.
  static void BuildTag(CdxTag* tag);

  int levels() const { return static_cast<int>(levels_.size()); }

 private:
  struct Level {
    int32_t block = -1;           // allocated for the node being filled
    int32_t left = cdx::kNoNode;  // offset of the node written before it
    bool wrote_any = false;
    // Leaf level: the keys; interior levels: the keys with their record
    // numbers in `keys` and child offsets in `children`.
    std::vector<cdx::LeafKey> keys;
    std::vector<uint32_t> children;
    size_t packed = 0;  // leaf: bytes of the area used
  };

  void AddEntry(int level, const std::string& key, uint32_t recno,
                uint32_t child);
  // Writes the node of level (right: offset of its right neighbour, -1 for
  // none) and carries its last key up, unless it is the root.
  void WriteLevel(int level, int32_t right, bool root);
  int32_t Allocate();

  CdxTag* tag_;  // not owned
  uint32_t key_length_;
  uint8_t pad_;
  cdx::LeafLayout layout_;
  std::vector<Level> levels_;
  std::string key_;
  int32_t root_block_ = 0;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_CDX_WRITER_H_
