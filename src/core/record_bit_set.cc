/*
 * Implements the paged bit set. Include, Exclude and Toggle reach their bit through Byte, which
 * grows the page table with Grow and allocates the page lazily with Page; Test reads without
 * allocating. The set operations first grow whichever table is shorter, so both have the same page
 * count and combine page by page, dropping or copying a whole page where one side has none.
 */
#include "core/record_bit_set.h"

#include <cstring>
#include <stdexcept>

namespace vpdir::core {

void RecordBitSet::Grow(int64_t k) {
  if (k < 0) return;
  // Checked before any change, so a rejected index leaves the set as it was.
  if (k > kMaxIndex) throw std::out_of_range("record bit index out of range");
  if (k <= highest_) return;
  // Only highest_ and the table length change here; new entries stay null until a bit is written.
  highest_ = k;
  // Example: k = 131072, the first bit of the second page, gives pages = 2.
  const size_t pages = static_cast<size_t>(k / kPageBits) + 1;
  if (pages > pages_.size()) pages_.resize(pages);
}

uint8_t* RecordBitSet::Page(size_t index) {
  auto& page = pages_[index];
  if (!page) page = std::make_unique<uint8_t[]>(kPageBytes);  // zero-filled
  return page.get();
}

uint8_t* RecordBitSet::Byte(int64_t k) {
  Grow(k);
  // Example: k = 131081 lies in page 131081 / 131072 = 1, byte (131081 / 8) % 16384 = 1, bit
  // 131081 % 8 = 1.
  return Page(static_cast<size_t>(k / kPageBits)) + (k / 8) % kPageBytes;
}

void RecordBitSet::Include(int64_t k) {
  if (k < 0) return;
  *Byte(k) |= static_cast<uint8_t>(1u << (k % 8));
}

void RecordBitSet::Exclude(int64_t k) {
  if (k < 0) return;
  *Byte(k) &= static_cast<uint8_t>(~(1u << (k % 8)));
}

void RecordBitSet::Toggle(int64_t k) {
  if (k < 0) return;
  *Byte(k) ^= static_cast<uint8_t>(1u << (k % 8));
}

bool RecordBitSet::Test(int64_t k) const {
  if (k < 0 || k > highest_) return false;
  const uint8_t* page = pages_[static_cast<size_t>(k / kPageBits)].get();
  if (page == nullptr) return false;
  return (page[(k / 8) % kPageBytes] >> (k % 8)) & 1;
}

void RecordBitSet::IntersectWith(RecordBitSet& other) {
  if (&other == this) return;
  // Growing may change other too, which is why it is taken by non-const reference.
  if (highest_ < other.highest_) {
    Grow(other.highest_);
  } else {
    other.Grow(highest_);
  }
  // Both tables now have the same length, since a table's length depends only on its highest
  // index.
  for (size_t p = 0; p < pages_.size(); ++p) {
    if (!pages_[p]) continue;
    const uint8_t* theirs =
        p < other.pages_.size() ? other.pages_[p].get() : nullptr;
    if (theirs == nullptr) {
      pages_[p].reset();  // x and 0 is 0
      continue;
    }
    uint8_t* mine = pages_[p].get();
    for (int64_t i = 0; i < kPageBytes; ++i) mine[i] &= theirs[i];
  }
}

void RecordBitSet::UnionWith(RecordBitSet& other) {
  if (&other == this) return;
  if (highest_ < other.highest_) {
    Grow(other.highest_);
  } else {
    other.Grow(highest_);
  }
  for (size_t p = 0; p < pages_.size() && p < other.pages_.size(); ++p) {
    const uint8_t* theirs = other.pages_[p].get();
    if (theirs == nullptr) continue;  // x or 0 is x
    if (!pages_[p]) {
      pages_[p] = std::make_unique<uint8_t[]>(kPageBytes);
      std::memcpy(pages_[p].get(), theirs, kPageBytes);
      continue;
    }
    uint8_t* mine = pages_[p].get();
    for (int64_t i = 0; i < kPageBytes; ++i) mine[i] |= theirs[i];
  }
}

void RecordBitSet::Invert() {
  for (size_t p = 0; p < pages_.size(); ++p) {
    // Page allocates each missing page, because inverting zero bits gives a page of ones.
    uint8_t* page = Page(p);
    for (int64_t i = 0; i < kPageBytes; ++i) page[i] = ~page[i];
  }
}

void RecordBitSet::Clear() {
  pages_.clear();
  pages_.shrink_to_fit();
  highest_ = -1;
}

int64_t RecordBitSet::allocated_pages() const {
  int64_t n = 0;
  for (const auto& page : pages_) n += page != nullptr;
  return n;
}

}  // namespace vpdir::core
