// NtxWriter: writes an NTX tag's B-tree bottom-up from keys that arrive in
// tag order (from KeySorter), each page written once.
//
// Leaves are filled with at most leaf_fill keys; the key after a full leaf
// moves up into the level above, with the leaf as its left child. A full
// interior page gives up its last item to the level above (the item's
// child becomes the page's rightmost child) and a new page starts. Finish
// writes the partial page of every level, each level's rightmost child
// being the last page written below it; the topmost is the root. The key
// that would move up from the last full leaf stays in a leaf, so no leaf
// is empty.
#ifndef VPDIR_INDEX_NTX_WRITER_H_
#define VPDIR_INDEX_NTX_WRITER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "index/ntx_format.h"

namespace vpdir::index {

class NtxTag;

class NtxWriter {
 public:
  static constexpr int kMaxLevels = 31;

  // The fill of a leaf for k keys and max keys a page: with
  // p = k / max + 1 pages, at most ceil(k / p) keys each.
  static uint32_t LeafFill(uint64_t keys, uint32_t max_keys);

  // new_page: writes a page at a newly allocated offset and returns it.
  NtxWriter(std::function<uint32_t(const ntx::Page&)> new_page,
            uint32_t max_keys, uint32_t leaf_fill);

  // Adds the next key (key_length bytes) in tag order.
  void Add(const std::string& key, uint32_t record);
  // Writes what the levels hold; the root's offset (with no key, an empty
  // leaf's).
  uint32_t Finish();

  // The bulk build of tag from its table (deleted records too, FOR
  // honoured): keys sorted in the tag's direction, pages written into the
  // file from its end; leaves the root set and the header dirty.
  static void BuildTag(NtxTag* tag);

  int levels() const { return static_cast<int>(levels_.size()); }

 private:
  void PushUp(size_t level, ntx::Item item);

  std::function<uint32_t(const ntx::Page&)> new_page_;
  uint32_t max_keys_;
  uint32_t leaf_fill_;
  std::vector<ntx::Page> levels_;
  std::optional<ntx::Item> held_;  // the key after a full leaf
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_NTX_WRITER_H_
