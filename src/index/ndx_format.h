// The NDX single-index file of dBase III: on-disk layout. All integers
// little-endian. Block N is byte offset N * 512; block 0 is the header.
//
// Header (block 0; the rest of the block is zero):
//   offset  size  content
//   0       4     root block
//   4       4     next free block (the file's length in blocks)
//   8       4     zero
//   12      2     key length (8 for numeric and date tags)
//   14      2     maximum keys per node
//   16      2     1 for numeric and date tags, else 0
//   18      2     entry size
//   20      3     zero
//   23      1     1 when unique
//   24      488   key expression, NUL-terminated
//
// Node block:
//   offset  size              content
//   0       2                 key count
//   2       2                 zero
//   4       entry size * n    entries: left child block (4), record
//                             number (4), key bytes padded to the entry size
// A node is interior when the child of its first entry is non-zero; it
// holds key count + 1 entries, the last with a child only (its key reads
// as a high sentinel). An interior entry's key is the greatest key of its
// child's subtree. A leaf holds key count entries whose child is 0.
//
// Keys: C the text blank-padded to the key length; N and D an 8-byte
// double (D the Julian day, a blank date 1e100). A numeric tag is defined
// with a key length of 12: its entry size comes from 12 (20 bytes) while
// the header records 8, as dBase III does; a file we open takes its entry
// size from the header.
#ifndef VPDIR_INDEX_NDX_FORMAT_H_
#define VPDIR_INDEX_NDX_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vpdir::index::ndx {

inline constexpr uint32_t kBlockSize = 512;

// Header.
inline constexpr size_t kOffRoot = 0;
inline constexpr size_t kOffNextFree = 4;
inline constexpr size_t kOffKeyLength = 12;
inline constexpr size_t kOffMaxKeys = 14;
inline constexpr size_t kOffNumeric = 16;
inline constexpr size_t kOffEntrySize = 18;
inline constexpr size_t kOffUnique = 23;
inline constexpr size_t kOffKeyExpression = 24;
inline constexpr size_t kKeyExpressionMax = kBlockSize - kOffKeyExpression - 1;

// Node.
inline constexpr size_t kNodeHeaderSize = 4;
inline constexpr size_t kOffKeyCount = 0;
inline constexpr size_t kEntryHeaderSize = 8;  // child, record number
inline constexpr size_t kOffEntryChild = 0;
inline constexpr size_t kOffEntryRecord = 4;

// Keys.
inline constexpr uint32_t kNumberKeyLength = 8;
// The key length a numeric tag is defined with (see the layout above).
inline constexpr uint32_t kNumberDefinedLength = 12;
inline constexpr uint32_t kDateKeyLength = 8;
inline constexpr uint32_t kMaxCharKey = 100;
inline constexpr double kBlankDateKey = 1e100;
inline constexpr double kBlankDateLimit = 0.1;
// Keys of the child-only last entry of an interior node.
inline constexpr double kHighNumber = 1.7e308;
inline constexpr char kHighText = static_cast<char>(0xFF);

// The rebuilt file: root block 1, next free block 2.
inline constexpr uint32_t kRebuiltRoot = 1;
inline constexpr uint32_t kRebuiltNextFree = 2;

// Entry size: key length + 8 rounded up to a multiple of 4.
inline constexpr uint32_t EntrySizeFor(uint32_t key_length) {
  return (key_length + kEntryHeaderSize + 3) & ~uint32_t{3};
}
// Entries of entry_size a node block holds.
inline constexpr uint32_t MaxKeysFor(uint32_t entry_size) {
  return (kBlockSize - kNodeHeaderSize) / entry_size;
}
// Offset of entry i in a node block.
inline constexpr size_t EntryOffset(uint32_t entry_size, uint32_t i) {
  return kNodeHeaderSize + size_t{entry_size} * i;
}

struct Header {
  uint32_t root_block = 0;
  uint32_t next_free_block = 0;
  uint16_t key_length = 0;
  uint16_t max_keys = 0;
  uint16_t numeric = 0;
  uint16_t entry_size = 0;
  bool unique = false;
  std::string key_expression;  // up to the first NUL

  // REQUIRES: p holds kBlockSize bytes.
  static Header Decode(const uint8_t* p);
  // Writes the whole block (the rest zero); the expression is cut to
  // kKeyExpressionMax bytes.
  void Encode(uint8_t* p) const;
};

// One entry of a node block as numbers (the key stays in the block).
struct EntryNumbers {
  uint32_t child = 0;
  uint32_t record = 0;
};
// REQUIRES: the entry lies inside the block.
EntryNumbers DecodeEntry(const uint8_t* block, uint32_t entry_size, uint32_t i);
void EncodeEntry(uint8_t* block, uint32_t entry_size, uint32_t i,
                 EntryNumbers numbers);

// The key count of a node block.
inline uint16_t DecodeKeyCount(const uint8_t* block) {
  return static_cast<uint16_t>(block[0] | (block[1] << 8));
}
inline void EncodeKeyCount(uint8_t* block, uint16_t count) {
  block[0] = static_cast<uint8_t>(count);
  block[1] = static_cast<uint8_t>(count >> 8);
  block[2] = block[3] = 0;
}

// Keys.
// text blank-padded (or cut) to key_length bytes at out.
void EncodeCharKey(std::string_view text, uint32_t key_length, uint8_t* out);
// The stored text without its trailing blanks.
std::string_view DecodeCharKey(const uint8_t* p, uint32_t key_length);
// A day number as a D key stores it: below kBlankDateLimit, 1e100.
double DateKeyValue(double day);
void EncodeNumberKey(double value, uint8_t out[8]);
double DecodeNumberKey(const uint8_t p[8]);

}  // namespace vpdir::index::ndx

#endif  // VPDIR_INDEX_NDX_FORMAT_H_
