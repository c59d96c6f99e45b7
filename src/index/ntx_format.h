// The NTX single-index file of Clipper: on-disk layout. All integers
// little-endian; pages are 1024 bytes addressed by their byte offset.
//
// Header (offset 0, one page; the rest of the page is zero):
//   offset  size  content
//   0       2     signature: 6, or 7 when a FOR expression is present
//   2       2     change counter, raised by every change of the file
//   4       4     root page offset
//   8       4     zero (no free-page list is kept)
//   12      2     entry size (key length + 8)
//   14      2     key length
//   16      2     decimals of a numeric key
//   18      2     maximum keys per page
//   20      2     half the maximum keys per page (what Clipper-compatible
//                 runtimes write and read)
//   22      256   key expression, NUL-terminated
//   278     1     1 when unique
//   279     1     zero
//   280     1     1 when descending (where the runtimes put it)
//   281     1     zero
//   282     …     FOR expression, NUL-terminated (files of other programs
//                 may carry one under signature 6)
//
// Page:
//   offset  size              content
//   0       2                 item count n
//   2       2 * (max + 1)     offsets of the items inside the page, in key
//                             order; n + 1 of them in use
//   …       entry size each   items: left child page offset (4), record
//                             number (4), key bytes (blank-padded)
// A fresh page lays item i at 4 + 2 * max + i * entry size. A page is
// interior when the child of its first item is non-zero; item n then holds
// only the rightmost child (in a leaf, 0). Keys in interior pages are real
// entries with their record numbers (a true B-tree): the walk order is
// child 0, item 0, child 1, item 1, …, child n.
//
// Keys: C the text; D the eight characters YYYYMMDD (a blank date as
// eight blanks, as the runtimes write it); N the absolute value written
// with the key's length and decimals, blanks replaced by "0", and for a
// negative value every digit d replaced by the character 92 - d ("0"
// becomes ",", "9" becomes "#") so that it sorts below every positive one.
#ifndef VPDIR_INDEX_NTX_FORMAT_H_
#define VPDIR_INDEX_NTX_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vpdir::index::ntx {

inline constexpr uint32_t kPageSize = 1024;

// Header.
inline constexpr uint16_t kSignature = 6;
inline constexpr uint16_t kSignatureFor = 7;
inline constexpr size_t kOffSignature = 0;
inline constexpr size_t kOffVersion = 2;
inline constexpr size_t kOffRoot = 4;
inline constexpr size_t kOffFreeList = 8;
inline constexpr size_t kOffEntrySize = 12;
inline constexpr size_t kOffKeyLength = 14;
inline constexpr size_t kOffDecimals = 16;
inline constexpr size_t kOffMaxKeys = 18;
inline constexpr size_t kOffHalfKeys = 20;
inline constexpr size_t kOffKeyExpression = 22;
inline constexpr size_t kKeyExpressionField = 256;
inline constexpr size_t kKeyExpressionMax = kKeyExpressionField - 1;
inline constexpr size_t kOffUnique = 278;
inline constexpr size_t kOffDescending = 280;
inline constexpr size_t kOffForExpression = 282;
inline constexpr size_t kForExpressionMax = kPageSize - kOffForExpression - 1;

// Page.
inline constexpr size_t kOffCount = 0;
inline constexpr size_t kOffOffsets = 2;
inline constexpr size_t kItemHeaderSize = 8;  // child, record number

// Keys.
inline constexpr uint32_t kMaxKeyLength = 250;
inline constexpr uint32_t kDateKeyLength = 8;
// A numeric key of an expression that names no field.
inline constexpr uint32_t kDefaultNumberLength = 18;
inline constexpr uint32_t kDefaultNumberDecimals = 4;

// Maximum keys per page: 2 * floor((1020 / (key length + 10) - 1) / 2).
inline constexpr uint32_t MaxKeysFor(uint32_t key_length) {
  return 2 * ((1020 / (key_length + 10) - 1) / 2);
}
// Where a fresh page lays item i.
inline constexpr size_t FreshItemOffset(uint32_t max_keys, uint32_t entry_size,
                                        uint32_t i) {
  return 4 + 2 * size_t{max_keys} + size_t{entry_size} * i;
}

struct Header {
  uint16_t signature = kSignature;
  uint16_t version = 0;
  uint32_t root = 0;
  uint16_t entry_size = 0;
  uint16_t key_length = 0;
  uint16_t decimals = 0;
  uint16_t max_keys = 0;
  bool unique = false;
  bool descending = false;
  std::string key_expression;  // up to the first NUL
  std::string for_expression;  // up to the first NUL

  // REQUIRES: p holds kPageSize bytes.
  static Header Decode(const uint8_t* p);
  // Writes the whole page (the rest zero); signature 7 when there is a FOR
  // expression, expressions cut to their fields.
  void Encode(uint8_t* p) const;
};

// A page as items in key order.
struct Item {
  uint32_t child = 0;
  uint32_t record = 0;
  std::string key;  // key_length bytes
};
struct Page {
  std::vector<Item> items;  // the keys
  uint32_t right = 0;       // the child after the last key (0 in a leaf)

  bool leaf() const {
    return items.empty() ? right == 0 : items.front().child == 0;
  }
};

// Decodes a page; false when its count or offsets do not fit the page or
// the shape (nothing else is checked here).
bool DecodePage(const uint8_t* p, uint32_t key_length, uint32_t max_keys,
                Page* out);
// Writes page over p (kPageSize bytes), items laid out as in a fresh page.
// REQUIRES: page.items.size() <= max_keys.
void EncodePage(const Page& page, uint32_t key_length, uint32_t max_keys,
                uint8_t* p);

// Key bytes.
// text blank-padded (or cut) to key_length bytes.
std::string CharKey(std::string_view text, uint32_t key_length);
// A day number (0: blank) as YYYYMMDD.
std::string DateKey(int32_t day);
// A number with length and decimals as the key stores it.
std::string NumberKey(double value, uint32_t length, uint32_t decimals);
// The number a key holds (inverse of NumberKey, as far as it reads).
double NumberOfKey(std::string_view key);

}  // namespace vpdir::index::ntx

#endif  // VPDIR_INDEX_NTX_FORMAT_H_
