/*
 * Checks that each memo-file header and block structure decodes from a hand-built byte image and
 * encodes back to exactly those bytes. With builds the images, the Describe overloads turn a
 * structure into a string so that a mismatch prints every field, and ExpectCodes runs both
 * directions for one structure.
 */
#include "dbf/memo_format.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/file_bytes.h"

namespace vpdir::dbf::memo {
namespace {

using test_support::BE32;
using test_support::Hex;
using test_support::LE16;
using test_support::LE32;

// size zero bytes with the given pieces written over them.
std::string With(size_t size,
                 std::vector<std::pair<size_t, std::string>> pieces) {
  std::string bytes(size, '\0');
  // Each piece overwrites s.size() bytes starting at its offset; later pieces win where they
  // overlap.
  for (const auto& [offset, s] : pieces) bytes.replace(offset, s.size(), s);
  return bytes;
}

// Structures are compared through these strings, so two values match only when every listed field
// matches.
std::string Describe(const Db3Header& h) {
  return "next " + std::to_string(h.next_free_block) + " name " + h.table_name;
}
std::string Describe(const Db4Header& h) {
  return "head " + std::to_string(h.free_chain_head) + " name " + h.table_name +
         " block " + std::to_string(h.block_size);
}
std::string Describe(const FptHeader& h) {
  return "next " + std::to_string(h.next_free_block) + " block " +
         std::to_string(h.block_size);
}
std::string Describe(const Db4BlockHeader& h) {
  return "mark " + std::to_string(h.mark) + " header " +
         std::to_string(h.header_length) + " total " +
         std::to_string(h.total_length);
}
std::string Describe(const Db4FreeChunk& c) {
  return "next " + std::to_string(c.next_block) + " count " +
         std::to_string(c.block_count);
}
std::string Describe(const FptBlockHeader& h) {
  return "type " + std::to_string(h.type) + " length " +
         std::to_string(h.text_length);
}

const uint8_t* In(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// bytes: the structure as another program writes it; value: what it holds.
// Decoding the bytes gives the value, and encoding the value writes every
// one of the bytes (the buffer starts out filled with 0xEE).
template <typename S>
void ExpectCodes(const char* what, const std::string& bytes, const S& value) {
  SCOPED_TRACE(what);
  EXPECT_EQ(Describe(S::DecodeFrom(In(bytes))), Describe(value));
  // Because of the 0xEE fill, any byte that EncodeTo leaves untouched shows as EE in the
  // comparison, so padding must be written as well.
  std::string out(bytes.size(), '\xEE');
  value.EncodeTo(reinterpret_cast<uint8_t*>(out.data()));
  EXPECT_EQ(Hex(out), Hex(bytes));
}

TEST(MemoFormatTest, StructuresDecodeAndEncodeTheirBytes) {
  ExpectCodes("dBase III header",
              With(kDb3HeaderSize, {{0, LE32(7)}, {8, "ORDERS"}}),
              Db3Header{7, "ORDERS"});
  // The bytes at offset 18 are not a field of Db4Header, so EncodeTo must write them itself for
  // the round trip to match; "TABLENAM" fills the name field with no terminator.
  ExpectCodes("dBase IV header, a name of the whole field",
              With(kDb4HeaderSize, {{0, LE32(0x01020304)},
                                    {8, "TABLENAM"},
                                    {18, "\x02\x01"},
                                    {20, LE32(1024)}}),
              Db4Header{0x01020304, "TABLENAM", 1024});
  // A block size of 0x12340040 fails if only its low 16 bits, 0x0040, are read or written.
  ExpectCodes(
      "FoxPro header, all 32 bits of the block size",
      With(kFptHeaderSize, {{0, BE32(0x0A0B0C0D)}, {4, BE32(0x12340040)}}),
      FptHeader{0x0A0B0C0D, 0x12340040});
  ExpectCodes("dBase IV memo block header",
              "\xFF\xFF" + LE16(8) + LE32(0x01000013),
              Db4BlockHeader{0xFFFF, 8, 0x01000013});
  ExpectCodes("dBase IV free chunk", LE32(0x05060708) + LE32(3),
              Db4FreeChunk{0x05060708, 3});
  // Both FoxPro values are big-endian, type first, then text length.
  ExpectCodes("FoxPro memo block header", BE32(1) + BE32(0x0102),
              FptBlockHeader{1, 0x0102});
}

}  // namespace
}  // namespace vpdir::dbf::memo
