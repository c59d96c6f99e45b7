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

  void Include(int64_t k);
  void Exclude(int64_t k);
  void Toggle(int64_t k);
  bool Test(int64_t k) const;  // false above the highest index; no allocation
  void IntersectWith(RecordBitSet& other);
  void UnionWith(RecordBitSet& other);
  // Flips every bit of every allocated page (also above the highest index).
  void Invert();
  void Clear();
  // Pages for index k; highest index := k when larger.
  void Grow(int64_t k);
  int64_t highest() const { return highest_; }

 private:
  uint8_t* Byte(int64_t k);
  std::vector<std::unique_ptr<uint8_t[]>> pages_;
  int64_t highest_ = -1;
};

}  // namespace vpdir::core

#endif  // VPDIR_CORE_RECORD_BIT_SET_H_
