// A growable bit set indexed by record number: pages of 16384 bytes, each
// holding 131072 consecutive bits, least significant bit first, allocated
// zero-filled on demand.
#ifndef VPDIR_CORE_RECORD_BIT_SET_H_
#define VPDIR_CORE_RECORD_BIT_SET_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace vpdir::core {

class RecordBitSet {
 public:
  static constexpr int64_t kPageBytes = 16384;
  static constexpr int64_t kPageBits = kPageBytes * 8;
  // Record numbers are 32-bit; an index above this throws std::out_of_range
  // instead of allocating without bound. Negative indices are ignored.
  static constexpr int64_t kMaxIndex = 0xFFFFFFFFLL;

  RecordBitSet() = default;
  RecordBitSet(const RecordBitSet&) = delete;
  RecordBitSet& operator=(const RecordBitSet&) = delete;
  RecordBitSet(RecordBitSet&&) noexcept = default;
  RecordBitSet& operator=(RecordBitSet&&) noexcept = default;

  // These three grow the set as needed and raise the highest index.
  void Include(int64_t k);
  void Exclude(int64_t k);
  void Toggle(int64_t k);
  bool Test(int64_t k) const;  // false above the highest index; no allocation
  // Both first grow the smaller set (this or other) to the other's highest
  // index, then combine every byte of every page.
  void IntersectWith(RecordBitSet& other);
  void UnionWith(RecordBitSet& other);
  // Flips every bit of every page up to the highest index's page (also the
  // bits above the highest index; callers grow the set first).
  void Invert();
  void Clear();  // frees all pages; highest index -1
  // Pages for index k; highest index := k when larger.
  void Grow(int64_t k);
  int64_t highest() const { return highest_; }
  // Pages that hold memory (the others are all zero).
  int64_t allocated_pages() const;

 private:
  // The byte of bit k, its page allocated. REQUIRES: 0 <= k <= kMaxIndex.
  uint8_t* Byte(int64_t k);
  uint8_t* Page(size_t index);  // allocates a zero page when missing

  // Invariant: pages_.size() == highest_ / kPageBits + 1 (0 when empty). A
  // null entry stands for a page of zero bits not yet allocated.
  std::vector<std::unique_ptr<uint8_t[]>> pages_;
  int64_t highest_ = -1;
};

}  // namespace vpdir::core

#endif  // VPDIR_CORE_RECORD_BIT_SET_H_
