/*
 * Checks the CDX byte encodings against both hand-built buffers and the Visual FoxPro-written
 * employees.cdx. The numeric keys are checked as stored bytes, for order and for decoding back.
 * The tag header is checked as read from the file and as encoded, decoded and compared again. Leaf
 * nodes are checked from their compressed entries back to keys, and back to the same bytes.
 * Damaged leaves and interior entries are checked last. Each test reads its own copy of the file,
 * so none depends on another's run.
 */
#include "index/cdx_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace vpdir::index::cdx {
namespace {

// Reads the whole file as raw bytes; a missing file gives an empty vector, which the size
// assertion in the header test then reports.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const std::string kEmployees =
    VPDIR_SOURCE_DIR "/tests/data/xsharp/northwind-vfp/employees.cdx";

// A key is stored so that comparing its bytes gives numeric order. For 1.0 only the top bit of its
// IEEE pattern is flipped (0x3FF0… becomes 0xBFF0…), while every bit of -1.0 is inverted (0xBFF0…
// becomes 0x400F…FF).
TEST(CdxDoubleKey, SortsAsBytesAndDecodesBack) {
  struct Case {
    double value;
    // Byte i of the stored key is bits 63-8i down to 56-8i of this value, as the loop below
    // extracts it.
    uint64_t bytes;  // big-endian as stored
  };
  const Case cases[] = {
      {0, 0x8000000000000000},       {-0.0, 0x8000000000000000},
      {1, 0xBFF0000000000000},       {-1, 0x400FFFFFFFFFFFFF},
      {2.5, 0xC004000000000000},     {-2.5, 0x3FFBFFFFFFFFFFFF},
      {1e-5, 0xBEE4F8B588E368F1},    {3, 0xC008000000000000},
      {2451545, 0xC142B42C80000000},  // the day number of 2000-01-01
  };
  std::string previous;
  // Kept only for the failure message; the comparison itself uses previous.
  double previous_value = -std::numeric_limits<double>::infinity();
  for (const Case& c : cases) {
    uint8_t out[8];
    EncodeDoubleKey(c.value, out);
    uint8_t want[8];
    for (int i = 0; i < 8; ++i)
      want[i] = static_cast<uint8_t>(c.bytes >> (56 - 8 * i));
    EXPECT_EQ(0, std::memcmp(out, want, 8)) << c.value;
    // Both zeros encode to the same bytes, so either one decodes to plain 0.
    EXPECT_EQ(DecodeDoubleKey(out), c.value == 0 ? 0.0 : c.value);
  }
  // Byte order is numeric order.
  const double sorted[] = {-1e300, -2.5, -1, -1e-5, 0, 1e-5, 1, 2.5, 1e300};
  for (double v : sorted) {
    uint8_t out[8];
    EncodeDoubleKey(v, out);
    const std::string bytes(reinterpret_cast<char*>(out), 8);
    // The first value has nothing before it. std::string compares its chars as unsigned bytes, so
    // this is the same order as memcmp.
    if (!previous.empty())
      EXPECT_LT(previous, bytes) << previous_value << " " << v;
    previous = bytes;
    previous_value = v;
  }
  // Integer keys flip the sign bit too. 1 is 0x00000001 and is stored as 0x80000001, and -2 is
  // 0xFFFFFFFE and is stored as 0x7FFFFFFE. So a negative key starts with a byte below 0x80 and
  // sorts first.
  uint8_t i4[4];
  EncodeIntegerKey(1, i4);
  EXPECT_EQ(0x80, i4[0]);
  EXPECT_EQ(0x01, i4[3]);
  EXPECT_EQ(DecodeIntegerKey(i4), 1);
  EncodeIntegerKey(-2, i4);
  EXPECT_EQ(DecodeIntegerKey(i4), -2);
  EXPECT_EQ(0x7F, i4[0]);
}

// The header at offset 0 is the file's directory of tags. Its root at 0x400 is the leaf read in
// the next test, and its 10-byte keys are the padded tag names.
TEST(CdxTagHeader, DecodesTheDirectoryOfAFoxProFileAndRoundTrips) {
  const std::vector<uint8_t> file = ReadFile(kEmployees);
  ASSERT_GE(file.size(), 2048u);
  const TagHeader h = TagHeader::Decode(file.data());
  EXPECT_EQ(h.root, 0x400u);
  EXPECT_EQ(h.key_length, 10);
  EXPECT_TRUE(h.directory());
  EXPECT_FALSE(h.unique());
  EXPECT_FALSE(h.has_for());
  EXPECT_EQ(h.collation_kind(), Collation::kNone);
  EXPECT_EQ(h.key_expression, "");

  TagHeader t;
  // A byte offset that falls on a 512-byte boundary, encoded and decoded unchanged.
  t.root = 0x1234 * 512;
  t.counter = 0x01020304;
  t.key_length = 12;
  t.options |= kOptUnique | kOptFor;
  t.descending = true;
  t.key_expression = "UPPER(NAME)";
  t.for_expression = "QTY > 0";
  // Filled with 0xAA so the zero expected in the last byte shows that Encode writes the whole
  // header, not only the fields it sets.
  std::vector<uint8_t> buf(kTagHeaderSize, 0xAA);
  t.Encode(buf.data());
  EXPECT_EQ(buf[kOffCounter], 0x01);  // big-endian
  EXPECT_EQ(buf[kOffCounter + 3], 0x04);
  EXPECT_EQ(buf[kOffOptions], 0x69);
  // Each length counts one byte past its text: 11 characters of UPPER(NAME) give 12, and 7 of QTY
  // > 0 give 8. The FOR text starts right after the key text's 12 bytes.
  EXPECT_EQ(buf[kOffForOffset], 12);
  EXPECT_EQ(buf[kOffForLength], 8);
  EXPECT_EQ(buf[kOffKeyExprLength], 12);
  EXPECT_EQ(buf[kOffDescending], 1);
  EXPECT_EQ(buf[kTagHeaderSize - 1], 0);
  const TagHeader back = TagHeader::Decode(buf.data());
  EXPECT_EQ(back.root, t.root);
  EXPECT_EQ(back.counter, t.counter);
  EXPECT_EQ(back.key_length, 12);
  EXPECT_TRUE(back.unique());
  EXPECT_TRUE(back.has_for());
  EXPECT_TRUE(back.descending);
  EXPECT_EQ(back.key_expression, "UPPER(NAME)");
  EXPECT_EQ(back.for_expression, "QTY > 0");

  // Collation names come back with their case unchanged. collation_kind matches general and
  // machine in any case, and maps any other name to kOther.
  TagHeader g = t;
  for (const char* name : {"GENERAL", "general", "MACHINE", "SPANISH"}) {
    g.collation = name;
    g.Encode(buf.data());
    EXPECT_EQ(TagHeader::Decode(buf.data()).collation, name);
  }
  g.collation = "general";
  EXPECT_EQ(g.collation_kind(), Collation::kGeneral);
  g.collation = "Machine";
  EXPECT_EQ(g.collation_kind(), Collation::kMachine);
  g.collation = "SPANISH";
  EXPECT_EQ(g.collation_kind(), Collation::kOther);
}

// The directory's root leaf holds one key per tag, four here, matching the file's four tags.
TEST(CdxLeaf, DecodesTheDirectoryLeafAndEncodesTheSameBytes) {
  const std::vector<uint8_t> file = ReadFile(kEmployees);
  const uint8_t* node = file.data() + 0x400;
  const NodeHeader nh = NodeHeader::Decode(node);
  EXPECT_EQ(nh.attribute, 3);
  EXPECT_TRUE(nh.leaf());
  EXPECT_TRUE(nh.root());
  EXPECT_EQ(nh.count, 4);
  EXPECT_EQ(nh.left, kNoNode);
  EXPECT_EQ(nh.right, kNoNode);
  const LeafHeader lh = LeafHeader::Decode(node);
  EXPECT_EQ(lh.free_bytes, 0x1B7);
  EXPECT_EQ(lh.layout.rec_bits, 16);
  EXPECT_EQ(lh.layout.dup_bits, 4);
  EXPECT_EQ(lh.layout.trail_bits, 4);
  // 16 record bits, 4 duplicate bits and 4 trail bits make 24 bits, which is 3 bytes an entry.
  EXPECT_EQ(lh.layout.entry_bytes, 3);

  std::vector<LeafKey> keys;
  // Trimmed trailing bytes come back as the space pad, so LASTNAME returns as 10 characters.
  ASSERT_TRUE(DecodeLeaf(node, 10, ' ', &keys));
  ASSERT_EQ(keys.size(), 4u);
  const struct {
    const char* key;
    uint32_t recno;
  } want[] = {{"EMPLOYEEID", 0x2400},
              {"LASTNAME  ", 0x0C00},
              {"POSTALCODE", 0x1200},
              {"REPORTSTO ", 0x0600}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(keys[i].key, want[i].key);
    EXPECT_EQ(keys[i].recno, want[i].recno);
  }
  // The same keys with the same widths give the same bytes.
  std::vector<uint8_t> again(node, node + kNodeSize);
  // Overwrites everything from kOffFree on, so the compare can pass only if EncodeLeaf writes
  // every one of those bytes itself.
  std::memset(again.data() + kOffFree, 0x55, kNodeSize - kOffFree);
  ASSERT_TRUE(EncodeLeaf(keys, 10, ' ', lh.layout, again.data()));
  EXPECT_EQ(0, std::memcmp(again.data(), node, kNodeSize));
}

TEST(CdxLeaf, PacksSharedPrefixesAndTrailsAndRefusesWhatDoesNotFit) {
  // Key length 8, highest record 1000. An entry needs 4 bits for the duplicate count and 4 for the
  // trail, so 2 bytes leave 16 - 4 - 4 = 8 bits for the record, too few for 1000, and it takes 3.
  const LeafLayout l = LeafLayoutFor(8, 1000, false);
  EXPECT_EQ(l.dup_bits, 4);
  EXPECT_EQ(l.entry_bytes, 3);  // 2 bytes hold 8-bit record numbers only
  EXPECT_EQ(l.rec_bits, 16);
  // Record 100 fits in those 8 bits, so 2 bytes suffice. Passing true as the third argument raises
  // it to 3.
  EXPECT_EQ(LeafLayoutFor(10, 100, false).entry_bytes, 2);
  EXPECT_EQ(LeafLayoutFor(10, 100, true).entry_bytes, 3);
  EXPECT_EQ(LeafLayoutFor(240, 1, false).entry_bytes, 3);
  // A trail of up to 240 bytes needs 8 bits.
  EXPECT_EQ(LeafLayoutFor(240, 1, false).trail_bits, 8);
  EXPECT_EQ(LeafLayoutFor(1, 0x7FFFFFFF, true).entry_bytes, 5);

  // The keys are deliberately unsorted, and each is packed against the one before it. ABC keeps 3
  // bytes once its five zero pad bytes are trimmed. The second shares AB and stores 6. The third
  // is all pad and stores none. The fourth shares nothing with it and stores all 8. Each entry
  // adds its 3 bytes.
  std::vector<LeafKey> keys = {{7, std::string("ABC\0\0\0\0\0", 8)},
                               {3, std::string("ABD\0\0\0\0\1", 8)},
                               {9, std::string(8, '\0')},
                               {1, std::string("ABD\0\0\0\0\1", 8)}};
  EXPECT_EQ(PackedSize(keys, 0, 4, 8, 0, 3), 3 + 3 + 3 + 6 + 3 + 0 + 3 + 8);
  uint8_t node[kNodeSize] = {};
  NodeHeader{kAttrLeaf, 4}.Encode(node);
  ASSERT_TRUE(EncodeLeaf(keys, 8, 0, l, node));
  std::vector<LeafKey> back;
  ASSERT_TRUE(DecodeLeaf(node, 8, 0, &back));
  ASSERT_EQ(back.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(back[i].key, keys[i].key);
    EXPECT_EQ(back[i].recno, keys[i].recno);
  }
  // Sixty 10-byte keys, each with a different first letter, so none shares a prefix. Together they
  // need more than one node's area, and EncodeLeaf returns false.
  std::vector<LeafKey> many(60, LeafKey{1, "0123456789"});
  for (size_t i = 0; i < many.size(); ++i)
    many[i].key[0] = static_cast<char>('A' + i);
  EXPECT_FALSE(EncodeLeaf(many, 10, ' ', LeafLayoutFor(10, 1, false), node));
  // Damage: a duplicate count in the first entry, and key bytes beyond the
  // area.
  uint8_t bad[kNodeSize];
  std::memcpy(bad, node, kNodeSize);
  // The first entry has no key before it to share bytes with, so any duplicate count there is
  // damage.
  bad[kOffLeafArea + 2] |= 0x01;  // first entry's dup count
  EXPECT_FALSE(DecodeLeaf(bad, 8, 0, &back));
  std::memcpy(bad, node, kNodeSize);
  NodeHeader{kAttrLeaf, 200}.Encode(bad);
  EXPECT_FALSE(DecodeLeaf(bad, 8, 0, &back));
  std::memcpy(bad, node, kNodeSize);
  // Nine entry bytes is outside every layout LeafLayoutFor gives, which here run from 2 to 5.
  bad[kOffEntryBytes] = 9;
  EXPECT_FALSE(DecodeLeaf(bad, 8, 0, &back));
}

// An interior entry is the key followed by a big-endian record and child, key length + 8 bytes in
// all. With a 4-byte key, entry 1 therefore starts 12 bytes in. Bytes 6–7 are the low half of the
// record, and byte 10 is the 0x06 of child 0x0600.
TEST(CdxInterior, EntriesCarryBigEndianRecordAndChild) {
  uint8_t node[kNodeSize] = {};
  EXPECT_EQ(MaxInteriorKeys(10), 27u);
  EXPECT_EQ(MaxInteriorKeys(240), 2u);
  const uint8_t key[4] = {'A', 'B', ' ', ' '};
  EncodeInteriorEntry(node, 4, 1, key, 0x0102, 0x0600);
  const uint8_t* e = node + kOffInteriorEntries + 12;
  EXPECT_EQ(e[0], 'A');
  EXPECT_EQ(e[6], 0x01);
  EXPECT_EQ(e[7], 0x02);
  EXPECT_EQ(e[10], 0x06);
  const InteriorEntry back = DecodeInteriorEntry(node, 4, 1);
  EXPECT_EQ(back.recno, 0x0102u);
  EXPECT_EQ(back.child, 0x0600u);
  EXPECT_EQ(0, std::memcmp(back.key, key, 4));
}

}  // namespace
}  // namespace vpdir::index::cdx
