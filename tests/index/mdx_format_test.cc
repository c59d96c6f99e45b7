/*
 * Unit tests of the MDX encodings: packed-decimal number keys, date keys stored as doubles, entry
 * and node sizes, and the tag header and tag table entry round-tripped through Encode and Decode.
 */
#include "index/mdx_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace vpdir::index::mdx {
namespace {

// Builds a key of kNumberKeyLength bytes from the given leading bytes, with the rest zero.
std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> out(kNumberKeyLength, 0);
  size_t i = 0;
  for (int v : b) out[i++] = static_cast<uint8_t>(v);
  return out;
}

TEST(MdxNumberKey, EncodesAsPackedDecimal) {
  struct Case {
    double value;
    std::vector<uint8_t> bytes;
    double decoded;
  };
  // Each value with its encoded bytes and what decoding gives back. Values out of range or beyond
  // 15 digits come back clamped or rounded, and NaN encodes like 0.
  const Case cases[] = {
      {0, Bytes({0x34, 0x01}), 0},
      {123, Bytes({0x37, 0x11, 0x12, 0x30}), 123},
      {-1, Bytes({0x35, 0x89, 0x10}), -1},
      {0.5, Bytes({0x34, 0x09, 0x50}), 0.5},
      {10, Bytes({0x36, 0x09, 0x10}), 10},
      {1e-5, Bytes({0x30, 0x09, 0x10}), 1e-5},
      {-2.5, Bytes({0x35, 0x89, 0x25}), -2.5},
      // Beyond exponent 15: fifteen nines with exponent 15.
      {1e20,
       Bytes({0x43, 0x41, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x90}),
       999999999999999.0},
      {-std::numeric_limits<double>::infinity(),
       Bytes({0x43, 0xC1, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x90}),
       -999999999999999.0},
      // Rounded to 15 significant digits.
      {1234567.891234567891,
       Bytes({0x3B, 0x41, 0x12, 0x34, 0x56, 0x78, 0x91, 0x23, 0x45, 0x70}),
       1234567.89123457},
      {std::numeric_limits<double>::quiet_NaN(), Bytes({0x34, 0x01}), 0},
  };
  for (const Case& c : cases) {
    uint8_t out[kNumberKeyLength];
    EncodeNumberKey(c.value, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + kNumberKeyLength), c.bytes)
        << c.value;
    EXPECT_EQ(DecodeNumberKey(out), c.decoded) << c.value;
  }
}

TEST(MdxNumberKey, DecodesTheDigitCountDBaseWrites) {
  // dBase stores 10 with five digit bytes (byte 1 = 0x29).
  const auto ten = Bytes({0x36, 0x29, 0x10});
  EXPECT_EQ(DecodeNumberKey(ten.data()), 10);
  // The same layout with 15 decodes to 15.
  const auto fifteen = Bytes({0x36, 0x29, 0x15});
  EXPECT_EQ(DecodeNumberKey(fifteen.data()), 15);
  // Hostile bytes decode to some number without reading past the key.
  const auto junk = Bytes(
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  (void)DecodeNumberKey(junk.data());
}

TEST(MdxNumberKey, NormalisedValuesKeepTheirOrder) {
  // Listed in ascending order: normalising must not reverse any neighbouring pair, and applying it
  // twice changes nothing.
  std::vector<double> values = {-1e300, -123456.75, -2.5, -1,   -1e-5, 0,
                                1e-9,   1e-5,       0.5,  0.51, 3,     10,
                                123,    99999.5,    1e14, 1e15, 1e20};
  for (size_t i = 1; i < values.size(); ++i) {
    EXPECT_LE(NormalizeNumberKey(values[i - 1]), NormalizeNumberKey(values[i]))
        << values[i - 1] << " " << values[i];
  }
  EXPECT_EQ(NormalizeNumberKey(NormalizeNumberKey(-123456.75)), -123456.75);
}

TEST(MdxDateKey, BlankDateIsStoredAs1e100) {
  uint8_t out[kDateKeyLength];
  // Day 0 is a blank date.
  EncodeDateKey(0, out);
  EXPECT_EQ(DecodeDateKey(out), 1e100);
  EncodeDateKey(2456000, out);
  EXPECT_EQ(DecodeDateKey(out), 2456000);
  double d;
  std::memcpy(&d, out, 8);  // little-endian IEEE double on this machine
  EXPECT_EQ(d, 2456000);
}

TEST(MdxLayout, EntrySizeAndKeysPerNode) {
  struct Case {
    uint32_t key_length, entry_size, max_keys;
  } const cases[] = {
      {12, 16, 62}, {8, 12, 83}, {50, 56, 17}, {1, 8, 126}, {100, 104, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(EntrySizeFor(c.key_length), c.entry_size) << c.key_length;
    EXPECT_EQ(MaxKeysFor(kBlockSize, c.entry_size), c.max_keys) << c.key_length;
  }
  EXPECT_EQ(kMaxTags, 47);
}

TEST(MdxLayout, StructuresRoundTrip) {
  // Filled with 0xEE, so the check of byte 300 shows that Encode zeroes the bytes it leaves
  // unused.
  std::vector<uint8_t> block(kBlockSize, 0xEE);
  TagHeader h;
  h.root_block = 6;
  h.key_format = kKeyFormatBase | kKeyFormatUnique;
  h.key_type = 'N';
  h.key_length = 12;
  h.max_keys = 62;
  h.entry_size = 16;
  h.unique_flag = kUniqueFlag;
  h.key_expression = "VAL(INN)";
  h.has_for = true;
  h.for_expression = "BVU='01'";
  h.first_block = 6;
  h.last_block = 8;
  h.Encode(block.data(), block.size());
  EXPECT_EQ(block[246], 1);
  EXPECT_EQ(block[300], 0);
  const TagHeader back = TagHeader::Decode(block.data(), block.size());
  EXPECT_EQ(back.root_block, 6u);
  EXPECT_TRUE(back.unique());
  EXPECT_FALSE(back.descending());
  EXPECT_EQ(back.key_expression, "VAL(INN)");
  EXPECT_EQ(back.for_expression, "BVU='01'");
  EXPECT_EQ(back.last_block, 8u);

  uint8_t entry[kTagEntrySize];
  // Header block 8, a 12-character name, next 3, key type D.
  TagEntry e{8, "NAMETOOLONGX", 3, 'D'};
  e.Encode(entry);
  const TagEntry eb = TagEntry::Decode(entry);
  EXPECT_EQ(eb.name, "NAMETOOLON");  // cut to 10 characters
  EXPECT_EQ(eb.header_block, 8u);
  EXPECT_EQ(eb.next, 3);
  EXPECT_EQ(eb.key_type, 'D');
  EXPECT_EQ(entry[19], 2);
}

}  // namespace
}  // namespace vpdir::index::mdx
