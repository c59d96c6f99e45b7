// The MDX multiple-index file: on-disk layout. All integers little-endian.
//
// The file is addressed in 512-byte units: block number N is byte offset
// N * 512. Nodes and tag headers occupy one block of the file's block size
// (kBlockSize = 1024 bytes, two units, in files we create; an existing file
// gives its own in the header). Blocks are only ever appended; only a
// rebuild of all tags truncates the file.
//
// File header (block 0; header length = block units * block size bytes,
// 2048 in created files):
//   offset  size  content
//   0       1     version byte, 2
//   1       3     date: year % 100, month, day (binary); rewritten with the
//                 current date when a modified file is closed
//   4       16    base name of the table file (no directory, no
//                 extension), at most 8 characters, NUL-padded
//   20      2     block size in 512-byte units (2)
//   22      2     block size in bytes (1024)
//   24      1     production flag, 1
//   25      1     tag-table slots, 48 (only 47 entries fit before 2048)
//   26      2     length of a tag-table entry, 32
//   28      2     number of tags
//   30      2     zero
//   32      4     next free block (512-byte units; 4 in a new file)
//   36      8     zero
//   44      3     date at creation (as at 1; not rewritten on close)
//   47      465   zero
//
// Tag table: byte 512 starts a 32-byte slot holding only a link (byte 17 =
// 1, the number of the first tag); tag k has its entry at 544 + 32 * k:
//   offset  size  content
//   0       4     block number of the tag header
//   4       11    tag name, NUL-terminated (up to 10 characters)
//   15      2     zero
//   17      1     1-based number of the next tag (k + 2), 0 in the last
//   18      1     zero
//   19      1     2
//   20      1     key type character (C, N or D)
//   21      11    zero
//
// Tag header (one block; the rest of the block is zero):
//   offset  size  content
//   0       4     root node block
//   4       4     zero
//   8       1     key format: 0x10, + 0x40 unique, + 0x08 descending
//   9       1     key type character
//   10      2     zero
//   12      2     key length in bytes
//   14      2     maximum keys per node
//   16      2     zero
//   18      2     entry size in bytes
//   20      3     zero
//   23      1     unique flag: 0x40 when unique, else 0
//   24      221   key expression, NUL-terminated
//   245     1     1 when a FOR expression is present
//   246     1     1
//   247     1     zero
//   248     4     first node block written for the tag
//   252     4     last node block allocated for the tag
//   256     506   zero
//   762     rest  FOR expression, NUL-terminated (when offset 245 is 1)
//
// Node block (one block):
//   offset  size              content
//   0       4                 key count
//   4       4                 block of the node allocated for this tag just
//                             before this one (0 for the first)
//   8       entry size * n    entries: a 4-byte number, then the key bytes,
//                             zero-padded to the entry size
// A leaf holds key-count entries (record numbers); the entry after the last
// has number 0. An interior node holds key-count + 1 entries (child
// blocks); the last carries only the child pointer and its key bytes are
// not significant (files written by dBase may leave no room for them: only
// its 4-byte number need fit in the block). A node is interior exactly when
// the number of entry [key count] is non-zero. An interior entry's key is
// the greatest key of its child's subtree.
//
// Key bytes: C the text blank-padded to the key length; D the Julian day as
// an 8-byte double, a blank date as 1e100; N a 12-byte packed decimal:
//   byte 0     52 + decimal exponent (value = 0.d1d2d3... * 10^exponent)
//   byte 1     significant digits * 4 + 1, + 0x80 for a negative value
//   bytes 2-11 the digits as packed BCD, first digit in the high nibble
// Digits are the value rounded to 15 significant digits; the digit count
// counts whole non-zero bytes (two digits each). Values beyond exponent 15
// are stored as exponent 15 with fifteen nines. Decoding reads
// (byte 1 / 8) % 16 bytes of digits.
#ifndef VPDIR_INDEX_MDX_FORMAT_H_
#define VPDIR_INDEX_MDX_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vpdir::index::mdx {

// Addressing and sizes.
inline constexpr uint32_t kUnit = 512;  // a block number counts these
inline constexpr uint32_t kBlockUnits = 2;
inline constexpr uint32_t kBlockSize = 1024;
inline constexpr uint32_t kHeaderLength = kBlockUnits * kBlockSize;  // 2048
inline constexpr uint32_t kFirstFreeBlock = kHeaderLength / kUnit;   // 4
// Block sizes an existing file may announce: whole 512-byte units, at most
// this many (32 KB blocks).
inline constexpr uint32_t kMaxBlockUnits = 64;

// File header.
inline constexpr uint8_t kVersion = 2;
inline constexpr size_t kFixedHeaderSize = 512;
inline constexpr size_t kOffVersion = 0;
inline constexpr size_t kOffDate = 1;
inline constexpr size_t kOffTableName = 4;
inline constexpr size_t kTableNameField = 16;
inline constexpr size_t kTableNameMax = 8;
inline constexpr size_t kOffBlockUnits = 20;
inline constexpr size_t kOffBlockSize = 22;
inline constexpr size_t kOffProduction = 24;
inline constexpr size_t kOffSlots = 25;
inline constexpr size_t kOffEntryLength = 26;
inline constexpr size_t kOffTagCount = 28;
inline constexpr size_t kOffNextFree = 32;
inline constexpr size_t kOffCreated = 44;
inline constexpr uint8_t kSlots = 48;

// Tag table.
inline constexpr size_t kTagTableOffset = 512;
inline constexpr size_t kTagEntryOffset = 544;  // entry of tag 0
inline constexpr size_t kTagEntrySize = 32;
// Tags whose entries fit in a 2048-byte header.
inline constexpr int kMaxTags =
    static_cast<int>((kHeaderLength - kTagEntryOffset) / kTagEntrySize);  // 47
inline constexpr size_t kTagNameMax = 10;
inline constexpr size_t kOffEntryHeaderBlock = 0;
inline constexpr size_t kOffEntryName = 4;
inline constexpr size_t kOffEntryNext = 17;
inline constexpr size_t kOffEntryTwo = 19;
inline constexpr size_t kOffEntryKeyType = 20;

// Tag header.
inline constexpr size_t kOffRoot = 0;
inline constexpr size_t kOffKeyFormat = 8;
inline constexpr size_t kOffKeyType = 9;
inline constexpr size_t kOffKeyLength = 12;
inline constexpr size_t kOffMaxKeys = 14;
inline constexpr size_t kOffEntrySize = 18;
inline constexpr size_t kOffUniqueFlag = 23;
inline constexpr size_t kOffKeyExpression = 24;
inline constexpr size_t kKeyExpressionField = 221;  // NUL included
inline constexpr size_t kKeyExpressionMax = kKeyExpressionField - 1;
inline constexpr size_t kOffHasFor = 245;
inline constexpr size_t kOffOne = 246;
inline constexpr size_t kOffFirstBlock = 248;
inline constexpr size_t kOffLastBlock = 252;
inline constexpr size_t kOffForExpression = 762;
inline constexpr uint8_t kKeyFormatBase = 0x10;
inline constexpr uint8_t kKeyFormatDescending = 0x08;
inline constexpr uint8_t kKeyFormatUnique = 0x40;
inline constexpr uint8_t kUniqueFlag = 0x40;

// Node block.
inline constexpr size_t kNodeHeaderSize = 8;
inline constexpr size_t kOffKeyCount = 0;
inline constexpr size_t kOffPrevious = 4;
inline constexpr size_t kEntryNumberSize = 4;

// Keys.
inline constexpr uint32_t kNumberKeyLength = 12;
inline constexpr uint32_t kDateKeyLength = 8;
inline constexpr double kBlankDateKey = 1e100;
// A date key below this is blank.
inline constexpr double kBlankDateLimit = 0.1;
inline constexpr uint8_t kNumberExponentBias = 52;  // 0x34
inline constexpr uint8_t kNumberNegative = 0x80;
inline constexpr int kNumberMaxDigits = 15;
inline constexpr int kNumberMaxExponent = 15;
inline constexpr size_t kNumberDigitBytes = 10;
// The high sentinels of the pointer-only last entry of an interior node.
inline constexpr double kHighNumberAscending = 1.7e308;
inline constexpr double kHighNumberDescending = 1.7e-308;
inline constexpr char kHighTextAscending = static_cast<char>(0xFF);

// Entry size for a key length: key + 4, rounded up to a multiple of 4.
inline constexpr uint32_t EntrySizeFor(uint32_t key_length) {
  return (key_length + kEntryNumberSize + 3) & ~uint32_t{3};
}
// Maximum keys per node for a new tag: (block size - 8) / entry size - 1.
inline constexpr uint32_t MaxKeysFor(uint32_t block_size, uint32_t entry_size) {
  return (block_size - kNodeHeaderSize) / entry_size - 1;
}
// Entries of entry_size that fit a block (the leaf limit of any file).
inline constexpr uint32_t EntriesThatFit(uint32_t block_size,
                                         uint32_t entry_size) {
  return (block_size - kNodeHeaderSize) / entry_size;
}
// Keys an interior node of a block can hold: its count + 1 entries fit when
// the pointer-only last one needs only its number.
inline constexpr uint32_t InteriorKeysThatFit(uint32_t block_size,
                                              uint32_t entry_size) {
  return (block_size - kNodeHeaderSize - kEntryNumberSize) / entry_size;
}

struct Date3 {
  uint8_t year = 0;  // year % 100
  uint8_t month = 0;
  uint8_t day = 0;
};

// Block 0, the fixed part (the first 512 bytes).
struct FileHeader {
  uint8_t version = kVersion;
  Date3 date;
  std::string table_name;  // up to the first NUL, at most 16 bytes
  uint16_t block_units = kBlockUnits;
  uint16_t block_size = kBlockSize;
  uint8_t production = 1;
  uint8_t slots = kSlots;
  uint16_t entry_length = kTagEntrySize;
  uint16_t tag_count = 0;
  uint32_t next_free_block = kFirstFreeBlock;
  Date3 created;

  // REQUIRES: p holds kFixedHeaderSize bytes.
  static FileHeader Decode(const uint8_t* p);
  // Writes the fields above over p; bytes the layout names zero are
  // zeroed. table_name is cut to kTableNameMax characters.
  // REQUIRES: p holds kFixedHeaderSize bytes.
  void Encode(uint8_t* p) const;
};

// One tag-table entry.
struct TagEntry {
  uint32_t header_block = 0;
  std::string name;  // up to the first NUL, at most 11 bytes
  uint8_t next = 0;  // 1-based number of the next tag, 0 in the last
  char key_type = 'C';

  // REQUIRES: p holds kTagEntrySize bytes.
  static TagEntry Decode(const uint8_t* p);
  // Writes all 32 bytes (the zero fields zeroed, byte 19 = 2); the name is
  // cut to kTagNameMax characters.
  void Encode(uint8_t* p) const;
};

// A tag header.
struct TagHeader {
  uint32_t root_block = 0;
  uint8_t key_format = kKeyFormatBase;
  char key_type = 'C';
  uint16_t key_length = 0;
  uint16_t max_keys = 0;
  uint16_t entry_size = 0;
  uint8_t unique_flag = 0;
  std::string key_expression;  // up to the first NUL
  bool has_for = false;
  uint32_t first_block = 0;
  uint32_t last_block = 0;
  std::string for_expression;  // only when has_for

  bool descending() const { return (key_format & kKeyFormatDescending) != 0; }
  bool unique() const { return unique_flag != 0; }

  // REQUIRES: p holds block_size bytes, block_size > kOffForExpression.
  static TagHeader Decode(const uint8_t* p, size_t block_size);
  // Writes the whole block (the rest zero). Expressions are cut to their
  // fields (key: kKeyExpressionMax; FOR: the block's end less the NUL).
  void Encode(uint8_t* p, size_t block_size) const;
};

// A node block's 8-byte header.
struct NodeHeader {
  uint32_t key_count = 0;
  uint32_t previous_block = 0;

  // REQUIRES: p holds kNodeHeaderSize bytes.
  static NodeHeader Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
};

// Entry i of a node block. REQUIRES: the entry lies inside the block.
inline size_t EntryOffset(uint32_t entry_size, uint32_t i) {
  return kNodeHeaderSize + static_cast<size_t>(entry_size) * i;
}
uint32_t DecodeEntryNumber(const uint8_t* block, uint32_t entry_size,
                           uint32_t i);
void EncodeEntryNumber(uint8_t* block, uint32_t entry_size, uint32_t i,
                       uint32_t number);

// Keys.
// text blank-padded (or cut) to key_length bytes at out.
void EncodeCharKey(std::string_view text, uint32_t key_length, uint8_t* out);
// The stored text without its trailing blanks.
std::string_view DecodeCharKey(const uint8_t* p, uint32_t key_length);
// The 12-byte packed decimal of value. NaN is stored as zero; infinities
// and values beyond exponent 15 as fifteen nines with exponent 15; values
// so small that the exponent byte would fall below zero as zero.
void EncodeNumberKey(double value, uint8_t out[kNumberKeyLength]);
double DecodeNumberKey(const uint8_t p[kNumberKeyLength]);
// The value an N key of value stores (encode, then decode).
double NormalizeNumberKey(double value);
// A day number as stored in a D key: below kBlankDateLimit, 1e100.
double DateKeyValue(double day);
void EncodeDateKey(double day, uint8_t out[kDateKeyLength]);  // DateKeyValue
double DecodeDateKey(const uint8_t p[kDateKeyLength]);

}  // namespace vpdir::index::mdx

#endif  // VPDIR_INDEX_MDX_FORMAT_H_
