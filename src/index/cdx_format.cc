/*
 * Turns the compound index's on-disk headers, node entries and key bytes into values and back. Tag
 * and node headers are fixed-offset fields; a leaf packs each key as a bit-field entry (record
 * number, shared-prefix count, trailing-pad count) at the area's start and the key's remaining
 * bytes at its end, the two growing toward each other. LeafLayoutFor picks entry widths,
 * PackedSize measures a run of keys and EncodeLeaf writes it; numeric keys are remapped so plain
 * byte order matches numeric order.
 */
#include "index/cdx_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/bytes.h"
#include "text/codepage.h"

namespace vpdir::index::cdx {
namespace {

// Stops at the first NUL or after max bytes, so a field filled to the end needs no NUL.
std::string CString(const uint8_t* p, size_t max) {
  const auto* c = reinterpret_cast<const char*>(p);
  return std::string(c, strnlen(c, max));
}

// Count-field width for keys of key_length: floor(log2) + 1 bits.
uint8_t CountBits(uint32_t key_length) {
  // Key length 10 gives 4 bits (holding up to 15), 240 gives 8, and 0 is treated as 1.
  return static_cast<uint8_t>(std::bit_width(std::max(key_length, 1u)));
}

// Trailing pad bytes of key (all of them for a key of pad only).
size_t TrailingPad(std::string_view key, uint8_t pad) {
  size_t n = 0;
  while (n < key.size() &&
         static_cast<uint8_t>(key[key.size() - 1 - n]) == pad) {
    ++n;
  }
  return n;
}

size_t SharedPrefix(std::string_view a, std::string_view b, size_t limit) {
  size_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

Collation TagHeader::collation_kind() const {
  if (collation.empty()) return Collation::kNone;
  if (text::CompareTextI(collation, "GENERAL") == 0) return Collation::kGeneral;
  if (text::CompareTextI(collation, "MACHINE") == 0) return Collation::kMachine;
  return Collation::kOther;
}

TagHeader TagHeader::Decode(const uint8_t* p) {
  TagHeader h;
  h.root = core::DecodeLE32(p + kOffRoot);
  h.counter = core::DecodeBE32(p + kOffCounter);
  h.key_length = core::DecodeLE16(p + kOffKeyLength);
  h.options = p[kOffOptions];
  h.signature = p[kOffSignature];
  h.collation = CString(p + kOffCollation, kCollationSize);
  h.descending = core::DecodeLE16(p + kOffDescending) != 0;
  const uint8_t* area = p + kOffExpressions;
  h.key_expression = CString(area, kExpressionArea);
  const size_t for_at = core::DecodeLE16(p + kOffForOffset);
  // The FOR text is read only when the option bit says so and its offset lies inside the area;
  // otherwise it stays empty.
  if (h.has_for() && for_at < kExpressionArea)
    h.for_expression = CString(area + for_at, kExpressionArea - for_at);
  return h;
}

void TagHeader::Encode(uint8_t* p) const {
  // Zeroing first supplies the NULs after each expression and every unnamed field.
  std::memset(p, 0, kTagHeaderSize);
  core::EncodeLE32(p + kOffRoot, root);
  core::EncodeBE32(p + kOffCounter, counter);
  core::EncodeLE16(p + kOffKeyLength, key_length);
  p[kOffOptions] = options;
  p[kOffSignature] = signature;
  std::memcpy(p + kOffCollation, collation.data(),
              std::min(collation.size(), kCollationSize));
  core::EncodeLE16(p + kOffDescending, descending ? 1 : 0);
  const size_t key_n = key_expression.size();
  // For the key expression NAME the FOR text starts at area offset 5 and the key length field is
  // 5; with no FOR the FOR length field is 1.
  core::EncodeLE16(p + kOffForOffset, static_cast<uint16_t>(key_n + 1));
  core::EncodeLE16(p + kOffForLength,
                   static_cast<uint16_t>(for_expression.size() + 1));
  core::EncodeLE16(p + kOffKeyExprLength, static_cast<uint16_t>(key_n + 1));
  std::memcpy(p + kOffExpressions, key_expression.data(), key_n);
  std::memcpy(p + kOffExpressions + key_n + 1, for_expression.data(),
              for_expression.size());
}

NodeHeader NodeHeader::Decode(const uint8_t* p) {
  NodeHeader h;
  h.attribute = core::DecodeLE16(p + kOffAttribute);
  h.count = core::DecodeLE16(p + kOffKeyCount);
  h.left = static_cast<int32_t>(core::DecodeLE32(p + kOffLeft));
  h.right = static_cast<int32_t>(core::DecodeLE32(p + kOffRight));
  return h;
}

void NodeHeader::Encode(uint8_t* p) const {
  core::EncodeLE16(p + kOffAttribute, attribute);
  core::EncodeLE16(p + kOffKeyCount, count);
  core::EncodeLE32(p + kOffLeft, static_cast<uint32_t>(left));
  core::EncodeLE32(p + kOffRight, static_cast<uint32_t>(right));
}

InteriorEntry DecodeInteriorEntry(const uint8_t* node, uint32_t key_length,
                                  uint32_t i) {
  // With key length 10 each entry is 18 bytes, so entry 2 starts at 12 + 36 = 48, its record
  // number at +10 and its child offset at +14.
  const uint8_t* e =
      node + kOffInteriorEntries + i * InteriorEntrySize(key_length);
  return {e, core::DecodeBE32(e + key_length),
          core::DecodeBE32(e + key_length + 4)};
}

void EncodeInteriorEntry(uint8_t* node, uint32_t key_length, uint32_t i,
                         const uint8_t* key, uint32_t recno, uint32_t child) {
  uint8_t* e = node + kOffInteriorEntries + i * InteriorEntrySize(key_length);
  std::memcpy(e, key, key_length);
  core::EncodeBE32(e + key_length, recno);
  core::EncodeBE32(e + key_length + 4, child);
}

bool LeafLayout::Valid(uint32_t key_length) const {
  if (entry_bytes < 1 || entry_bytes > kMaxEntryBytes) return false;
  if (rec_bits < 1 || rec_bits > 32) return false;
  if (rec_bits + dup_bits + trail_bits > entry_bytes * 8) return false;
  if (dup_bits > 16 || trail_bits > 16) return false;
  // The duplicate field must hold at least 1 for a non-empty key, and the trailing field the whole
  // key length, since a key of pad only is all trailing.
  const uint32_t most = (1u << dup_bits) - 1;
  const uint32_t most_trail = (1u << trail_bits) - 1;
  return most >= std::min<uint32_t>(key_length, 1) && most_trail >= key_length;
}

LeafLayout LeafLayoutFor(uint32_t key_length, uint32_t max_recno, bool built) {
  LeafLayout l;
  // Key length 10, records up to 100000, not built: 4-bit counts leave 8 record bits in 2 bytes
  // (255) and 16 in 3 (65535), so 4 bytes with 24 record bits are chosen.
  l.dup_bits = l.trail_bits = CountBits(key_length);
  l.entry_bytes = built ? 3 : 2;
  for (;;) {
    const int rec = l.entry_bytes * 8 - l.dup_bits - l.trail_bits;
    // With 240-byte keys the two 8-bit counts fill 2 bytes and leave no record bits, so the entry
    // widens.
    if (rec >= 1) {
      l.rec_bits = static_cast<uint8_t>(std::min(rec, 32));
      if (l.rec_mask() >= max_recno || l.rec_bits == 32) break;
    }
    ++l.entry_bytes;
  }
  return l;
}

LeafHeader LeafHeader::Decode(const uint8_t* node) {
  LeafHeader h;
  h.free_bytes = core::DecodeLE16(node + kOffFree);
  h.layout.rec_bits = node[kOffRecBits];
  h.layout.dup_bits = node[kOffDupBits];
  h.layout.trail_bits = node[kOffTrailBits];
  h.layout.entry_bytes = node[kOffEntryBytes];
  return h;
}

void LeafHeader::Encode(uint8_t* node) const {
  core::EncodeLE16(node + kOffFree, free_bytes);
  core::EncodeLE32(node + kOffRecMask,
                   static_cast<uint32_t>(layout.rec_mask()));
  node[kOffDupMask] = static_cast<uint8_t>((1u << layout.dup_bits) - 1);
  node[kOffTrailMask] = static_cast<uint8_t>((1u << layout.trail_bits) - 1);
  node[kOffRecBits] = layout.rec_bits;
  node[kOffDupBits] = layout.dup_bits;
  node[kOffTrailBits] = layout.trail_bits;
  node[kOffEntryBytes] = layout.entry_bytes;
}

bool DecodeLeaf(const uint8_t* node, uint32_t key_length, uint8_t pad,
                std::vector<LeafKey>* out) {
  out->clear();
  size_t i = 0;
  return ForEachLeafKey(
      node, key_length, pad, [&](uint32_t count) { out->resize(count); },
      [&](const uint8_t* key, uint32_t recno, uint32_t) {
        LeafKey& k = (*out)[i++];
        k.recno = recno;
        k.key.assign(reinterpret_cast<const char*>(key), key_length);
      });
}

size_t StoredKeyBytes(const std::string* previous, const std::string& key,
                      uint32_t key_length, uint8_t pad) {
  // For key length 10 with blank pad, SMYTH after SMITH (both blank-padded) has 5 trailing blanks
  // and shares SM, so 3 bytes are stored.
  const size_t trail = TrailingPad(key, pad);
  const size_t dup = previous == nullptr
                         ? 0
                         : SharedPrefix(*previous, key, key_length - trail);
  return key_length - dup - trail;
}

size_t PackedSize(const std::vector<LeafKey>& keys, size_t from, size_t to,
                  uint32_t key_length, uint8_t pad, uint32_t entry_bytes) {
  size_t total = 0;
  for (size_t i = from; i < to; ++i) {
    const size_t trail = TrailingPad(keys[i].key, pad);
    const size_t dup = i == from ? 0
                                 : SharedPrefix(keys[i - 1].key, keys[i].key,
                                                key_length - trail);
    total += entry_bytes + (key_length - dup - trail);
  }
  return total;
}

bool EncodeLeaf(const std::vector<LeafKey>& keys, uint32_t key_length,
                uint8_t pad, const LeafLayout& layout, uint8_t* node) {
  const size_t used =
      PackedSize(keys, 0, keys.size(), key_length, pad, layout.entry_bytes);
  // Checked before anything is written, so a failing call leaves the node as it was.
  if (used > kLeafArea) return false;
  LeafHeader h;
  h.free_bytes = static_cast<uint16_t>(kLeafArea - used);
  h.layout = layout;
  // The first 12 bytes (attribute, key count, neighbours) are left as they are.
  std::memset(node + kOffFree, 0, kNodeSize - kOffFree);
  h.Encode(node);
  uint8_t* area = node + kOffLeafArea;
  size_t key_end = kLeafArea;
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& k = keys[i].key;
    const size_t trail = TrailingPad(k, pad);
    const size_t dup =
        i == 0 ? 0 : SharedPrefix(keys[i - 1].key, k, key_length - trail);
    const size_t stored = key_length - dup - trail;
    // With 24 record bits and 4 duplicate bits, record 7, duplicate 2 and trailing 5 pack to 7 | 2
    // << 24 | 5 << 28.
    const uint64_t v = (uint64_t{keys[i].recno} & layout.rec_mask()) |
                       (uint64_t{dup} << layout.rec_bits) |
                       (uint64_t{trail} << (layout.rec_bits + layout.dup_bits));
    for (uint32_t b = 0; b < layout.entry_bytes; ++b)
      area[i * layout.entry_bytes + b] = static_cast<uint8_t>(v >> (8 * b));
    key_end -= stored;
    std::memcpy(area + key_end, k.data() + dup, stored);
  }
  return true;
}

void EncodeDoubleKey(double value, uint8_t out[8]) {
  // Comparing -0 with 0 is true, so the assignment stores +0.
  if (value == 0) value = 0;  // -0 sorts as 0
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Negative values are inverted so a larger magnitude sorts lower; others get the sign bit so
  // they sort above every negative: 1.0 (0x3FF0...) becomes 0xBFF0..., and -1.0 becomes 0x400F....
  bits = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
  core::EncodeBE64(out, bits);
}

double DecodeDoubleKey(const uint8_t p[8]) {
  uint64_t bits = core::DecodeBE64(p);
  bits = (bits >> 63) != 0 ? bits & ~(uint64_t{1} << 63) : ~bits;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void EncodeIntegerKey(int32_t value, uint8_t out[4]) {
  // Flipping the sign bit maps -1 to 0x7FFFFFFF and 0 to 0x80000000, so the bytes compare in
  // numeric order.
  core::EncodeBE32(out, static_cast<uint32_t>(value) ^ 0x80000000u);
}

int32_t DecodeIntegerKey(const uint8_t p[4]) {
  return static_cast<int32_t>(core::DecodeBE32(p) ^ 0x80000000u);
}

}  // namespace vpdir::index::cdx
