// The CDX compound index file: on-disk layout.
//
// Every pointer in the file is a byte offset; nodes are 512 bytes and a tag
// header 1024 (two node allocations), all at multiples of 512, so the
// engine addresses them as 512-byte block numbers (offset / 512). Space is
// only appended; only a rebuild of all tags truncates the file.
//
// The file begins with the directory tag's header at offset 0. The
// directory is an ordinary tag whose keys are the tag names (upper case,
// 10 characters, blank-padded) and whose record numbers are the byte
// offsets of the tags' headers.
//
// Tag header (1024 bytes; the rest zero):
//   offset  size  content
//   0       4     root node offset (little-endian)
//   4       4     zero (free list)
//   8       4     change counter, big-endian (raised in the directory
//                 header whenever a record update changed any tag)
//   12      2     key length (little-endian)
//   14      1     options: 0x01 unique, 0x08 FOR expression present,
//                 0x20 | 0x40 always set by this engine, 0x80 directory
//   15      1     signature: 1, or 2 with the GENERAL collation
//   16      478   zero
//   494     8     collation name ("GENERAL", "MACHINE" or empty)
//   502     2     1 when descending, 0 when ascending (little-endian)
//   504     2     offset of the FOR expression in the expression area
//                 (key expression length + 1)
//   506     2     FOR expression length + 1, or 1 when there is none
//   508     2     zero
//   510     2     key expression length + 1, or 1 when empty
//   512     ...   key expression, NUL-terminated, then the FOR
//                 expression, NUL-terminated
//
// Node header (both kinds):
//   0       2     attribute: 0 interior, 1 interior root, 2 leaf, 3 leaf
//                 root (little-endian)
//   2       2     key count
//   4       4     left neighbour offset, -1 for none
//   8       4     right neighbour offset, -1 for none
//
// Interior node: from offset 12, entries of key length + 8 bytes: the key
// (C keys blank-padded, others zero-padded), the record number of the
// greatest key in the child (4, big-endian), the child node offset (4,
// big-endian). An entry's key is the greatest key of its child's subtree.
//
// Leaf node:
//   12      2     free bytes of the area
//   14      4     record-number mask
//   18      1     duplicate-count mask
//   19      1     trailing-count mask
//   20      1     record-number bits
//   21      1     duplicate-count bits
//   22      1     trailing-count bits
//   23      1     entry size in bytes
//   24      488   area: entries packed from its start, key bytes from its
//                 end backwards in entry order
// An entry is a little-endian integer of the entry size: the record number
// in its low bits, then the duplicate count (bytes shared with the previous
// key), then in the top bits the trailing count (trailing blanks of a C
// key, trailing zero bytes of another key, not stored). Key length -
// duplicate - trailing bytes of each key are stored.
//
// Keys: C the text; N and D (the Julian day) an 8-byte double made
// byte-sortable (most significant byte first, a negative value with every
// bit inverted, a non-negative one with its sign bit set); files written by
// Visual FoxPro also hold 4-byte integer keys (big-endian, sign bit
// flipped).
#ifndef VPDIR_INDEX_CDX_FORMAT_H_
#define VPDIR_INDEX_CDX_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace vpdir::index::cdx {

inline constexpr uint32_t kUnit = 512;
inline constexpr uint32_t kNodeSize = 512;
inline constexpr uint32_t kTagHeaderSize = 1024;
inline constexpr uint32_t kMaxKeyLength = 240;
inline constexpr uint32_t kTagNameLength = 10;
inline constexpr int32_t kNoNode = -1;

// Tag header.
inline constexpr size_t kOffRoot = 0;
inline constexpr size_t kOffFreeList = 4;
inline constexpr size_t kOffCounter = 8;
inline constexpr size_t kOffKeyLength = 12;
inline constexpr size_t kOffOptions = 14;
inline constexpr size_t kOffSignature = 15;
inline constexpr size_t kOffCollation = 494;
inline constexpr size_t kCollationSize = 8;
inline constexpr size_t kOffDescending = 502;
inline constexpr size_t kOffForOffset = 504;
inline constexpr size_t kOffForLength = 506;
inline constexpr size_t kOffKeyExprLength = 510;
inline constexpr size_t kOffExpressions = 512;
// Both expressions with their NULs fit in the expression area.
inline constexpr size_t kExpressionArea = kTagHeaderSize - kOffExpressions;

inline constexpr uint8_t kOptUnique = 0x01;
inline constexpr uint8_t kOptFor = 0x08;
inline constexpr uint8_t kOptCompact = 0x20;
inline constexpr uint8_t kOptCompound = 0x40;
inline constexpr uint8_t kOptDirectory = 0x80;

// Collations by the name at 494.
enum class Collation { kNone = 0, kMachine = 1, kGeneral = 2, kOther = 3 };

struct TagHeader {
  uint32_t root = 0;
  uint32_t counter = 0;
  uint16_t key_length = 0;
  uint8_t options = kOptCompact | kOptCompound;
  uint8_t signature = 1;
  std::string collation;  // as stored, NULs removed
  bool descending = false;
  std::string key_expression;
  std::string for_expression;

  bool unique() const { return (options & kOptUnique) != 0; }
  bool has_for() const { return (options & kOptFor) != 0; }
  bool directory() const { return (options & kOptDirectory) != 0; }
  Collation collation_kind() const;

  // Reads kTagHeaderSize bytes; expressions are cut at the end of the area
  // (validation is the reader's).
  static TagHeader Decode(const uint8_t* p);
  // Writes kTagHeaderSize bytes (zero beyond the named fields).
  // REQUIRES: key_expression.size() + for_expression.size() + 2 <=
  // kExpressionArea.
  void Encode(uint8_t* p) const;
};

// Node header.
inline constexpr size_t kOffAttribute = 0;
inline constexpr size_t kOffKeyCount = 2;
inline constexpr size_t kOffLeft = 4;
inline constexpr size_t kOffRight = 8;
inline constexpr size_t kOffInteriorEntries = 12;
inline constexpr uint16_t kAttrRoot = 1;
inline constexpr uint16_t kAttrLeaf = 2;

struct NodeHeader {
  uint16_t attribute = 0;
  uint16_t count = 0;
  int32_t left = kNoNode;
  int32_t right = kNoNode;

  bool leaf() const { return (attribute & kAttrLeaf) != 0; }
  bool root() const { return (attribute & kAttrRoot) != 0; }
  static NodeHeader Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;
};

// Interior entries.
inline constexpr uint32_t InteriorEntrySize(uint32_t key_length) {
  return key_length + 8;
}
inline constexpr uint32_t MaxInteriorKeys(uint32_t key_length) {
  return (kNodeSize - kOffInteriorEntries) / InteriorEntrySize(key_length);
}
struct InteriorEntry {
  const uint8_t* key;  // key_length bytes in the node
  uint32_t recno;
  uint32_t child;  // byte offset
};
// Entry i of an interior node. REQUIRES: i < MaxInteriorKeys(key_length).
InteriorEntry DecodeInteriorEntry(const uint8_t* node, uint32_t key_length,
                                  uint32_t i);
void EncodeInteriorEntry(uint8_t* node, uint32_t key_length, uint32_t i,
                         const uint8_t* key, uint32_t recno, uint32_t child);

// Leaf header and packing.
inline constexpr size_t kOffFree = 12;
inline constexpr size_t kOffRecMask = 14;
inline constexpr size_t kOffDupMask = 18;
inline constexpr size_t kOffTrailMask = 19;
inline constexpr size_t kOffRecBits = 20;
inline constexpr size_t kOffDupBits = 21;
inline constexpr size_t kOffTrailBits = 22;
inline constexpr size_t kOffEntryBytes = 23;
inline constexpr size_t kOffLeafArea = 24;
inline constexpr uint32_t kLeafArea = kNodeSize - kOffLeafArea;  // 488
// Leaf entries are at most this wide (they are read as 64-bit integers).
inline constexpr uint32_t kMaxEntryBytes = 8;

struct LeafLayout {
  uint8_t rec_bits = 0;
  uint8_t dup_bits = 0;
  uint8_t trail_bits = 0;
  uint8_t entry_bytes = 0;

  // Whether the widths hold together: each count field can hold the key
  // length, and the three fields fill the entry.
  bool Valid(uint32_t key_length) const;
  uint64_t rec_mask() const { return (uint64_t{1} << rec_bits) - 1; }
};

// The widths for a leaf of keys of key_length holding record numbers up to
// max_recno: count fields of floor(log2(key_length)) + 1 bits, a 2-byte
// entry (3 bytes in a built leaf: built) widened a byte at a time until the
// record-number field holds max_recno.
LeafLayout LeafLayoutFor(uint32_t key_length, uint32_t max_recno, bool built);

struct LeafHeader {
  uint16_t free_bytes = kLeafArea;
  LeafLayout layout;
  static LeafHeader Decode(const uint8_t* node);
  void Encode(uint8_t* node) const;  // with the masks of the widths
};

// One leaf key as the engine holds it: the record number and the whole
// key, key_length bytes with its trailing pad.
struct LeafKey {
  uint32_t recno = 0;
  std::string key;
};

// Walks the entries of a leaf in order (pad: the trailing byte, a blank for
// C keys, zero otherwise), calling key(bytes, recno, trail) for each after
// a first call begin(count): bytes holds the whole key, key_length bytes
// ending in trail pad bytes, until the next call. False, at
// the first entry that does not hold together (a count field beyond the
// key, key bytes beyond the area), when the node does not.
template <class Begin, class Key>
bool ForEachLeafKey(const uint8_t* node, uint32_t key_length, uint8_t pad,
                    Begin&& begin, Key&& key);

// Decodes the count entries of a leaf into out. False when the node does
// not hold together.
bool DecodeLeaf(const uint8_t* node, uint32_t key_length, uint8_t pad,
                std::vector<LeafKey>* out);
// Key bytes a leaf stores for key after previous (null: the leaf's first
// key): what is neither shared with previous nor trailing pad.
size_t StoredKeyBytes(const std::string* previous, const std::string& key,
                      uint32_t key_length, uint8_t pad);
// Bytes of the area entries [from, to) take packed with entry_bytes-wide
// entries (the first with nothing shared).
size_t PackedSize(const std::vector<LeafKey>& keys, size_t from, size_t to,
                  uint32_t key_length, uint8_t pad, uint32_t entry_bytes);
// Writes the leaf's header fields from offset 12 and its area. False (the
// node unchanged) when the keys do not fit in the area.
bool EncodeLeaf(const std::vector<LeafKey>& keys, uint32_t key_length,
                uint8_t pad, const LeafLayout& layout, uint8_t* node);

// Key bytes. A double as 8 byte-sortable bytes, and back.
void EncodeDoubleKey(double value, uint8_t out[8]);
double DecodeDoubleKey(const uint8_t p[8]);
// A 4-byte integer key (Visual FoxPro), and back.
void EncodeIntegerKey(int32_t value, uint8_t out[4]);
int32_t DecodeIntegerKey(const uint8_t p[4]);

template <class Begin, class Key>
bool ForEachLeafKey(const uint8_t* node, uint32_t key_length, uint8_t pad,
                    Begin&& begin, Key&& key) {
  const LeafLayout l = LeafHeader::Decode(node).layout;
  if (key_length > kMaxKeyLength || !l.Valid(key_length)) return false;
  const uint32_t count = NodeHeader::Decode(node).count;
  const uint32_t entry_bytes = l.entry_bytes;
  const size_t entries_end = static_cast<size_t>(count) * entry_bytes;
  if (entries_end > kLeafArea) return false;
  begin(count);
  const uint8_t* area = node + kOffLeafArea;
  const uint64_t entry_mask = entry_bytes == 8
                                  ? ~uint64_t{0}
                                  : (uint64_t{1} << (entry_bytes * 8)) - 1;
  const uint64_t rec_mask = l.rec_mask();
  const uint32_t dup_mask = (1u << l.dup_bits) - 1;
  const uint32_t trail_mask = (1u << l.trail_bits) - 1;
  const int dup_shift = l.rec_bits;
  const int trail_shift = l.rec_bits + l.dup_bits;
  size_t key_end = kLeafArea;  // key bytes run backwards from here
  uint8_t whole[kMaxKeyLength];
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i) * entry_bytes;
    uint64_t v = 0;
    if (at + 8 <= kLeafArea) {
      // Eight bytes at once, the entry in the low ones.
      v = core::DecodeLE64(area + at) & entry_mask;
    } else {
      for (int b = static_cast<int>(entry_bytes) - 1; b >= 0; --b)
        v = (v << 8) | area[at + b];
    }
    const auto recno = static_cast<uint32_t>(v & rec_mask);
    const auto dup = static_cast<uint32_t>(v >> dup_shift) & dup_mask;
    const auto trail = static_cast<uint32_t>(v >> trail_shift) & trail_mask;
    if (dup + trail > key_length || (i == 0 && dup > 0)) return false;
    const size_t stored = key_length - dup - trail;
    if (stored > key_end || key_end - stored < entries_end) return false;
    key_end -= stored;
    std::memcpy(whole + dup, area + key_end, stored);
    std::memset(whole + dup + stored, pad, trail);
    key(whole, recno, trail);
  }
  return true;
}

}  // namespace vpdir::index::cdx

#endif  // VPDIR_INDEX_CDX_FORMAT_H_
