/*
 * Converts between the memo headers' in-memory structs and their bytes. Each DecodeFrom reads the
 * fields at their fixed offsets with no checks of its own, and each EncodeTo writes them back,
 * with ".dbt" numbers little-endian and ".fpt" numbers big-endian. The file-header encoders clear
 * their whole header first and only then place the fields, so bytes not named by a field come out
 * zero. The 8-byte block and chunk headers are written field by field and leave the text after
 * them alone.
 */
#include "dbf/memo_format.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"

namespace vpdir::dbf::memo {

using core::DecodeBE32;
using core::DecodeLE16;
using core::DecodeLE32;
using core::EncodeBE32;
using core::EncodeLE16;
using core::EncodeLE32;

std::string DecodeTableName(const uint8_t* header) {
  const auto* c = reinterpret_cast<const char*>(header + kOffTableName);
  // strnlen stops at 8 bytes, so a full 8-character name with no NUL still ends inside the field;
  // "T" followed by seven zeros gives "T".
  return std::string(c, strnlen(c, kTableNameSize));
}

void EncodeTableName(uint8_t* header, std::string_view name) {
  std::memset(header + kOffTableName, 0, kTableNameSize);
  // Longer names are cut, so "CUSTOMERS" is stored as "CUSTOMER"; the memset before this leaves
  // shorter names zero-padded.
  std::memcpy(header + kOffTableName, name.data(),
              std::min(name.size(), kTableNameSize));
}

Db3Header Db3Header::DecodeFrom(const uint8_t* p) {
  Db3Header h;
  h.next_free_block = DecodeLE32(p + kOffNextFree);
  h.table_name = DecodeTableName(p);
  return h;
}

void Db3Header::EncodeTo(uint8_t* p) const {
  std::memset(p, 0, kDb3HeaderSize);
  EncodeLE32(p + kOffNextFree, next_free_block);
  EncodeTableName(p, table_name);
}

Db4Header Db4Header::DecodeFrom(const uint8_t* p) {
  Db4Header h;
  h.free_chain_head = DecodeLE32(p + kOffNextFree);
  h.table_name = DecodeTableName(p);
  h.block_size = DecodeLE32(p + kOffDb4BlockSize);
  return h;
}

void Db4Header::EncodeTo(uint8_t* p) const {
  std::memset(p, 0, kDb4HeaderSize);
  EncodeLE32(p + kOffNextFree, free_chain_head);
  EncodeTableName(p, table_name);
  std::memcpy(p + kOffDb4Mark, kDb4Mark, sizeof kDb4Mark);
  EncodeLE32(p + kOffDb4BlockSize, block_size);
}

FptHeader FptHeader::DecodeFrom(const uint8_t* p) {
  FptHeader h;
  h.next_free_block = DecodeBE32(p + kOffNextFree);
  // All 32 bits are kept as stored; the 0xFFFF mask is not applied here.
  h.block_size = DecodeBE32(p + kOffFptBlockSize);
  return h;
}

void FptHeader::EncodeTo(uint8_t* p) const {
  std::memset(p, 0, kFptHeaderSize);
  EncodeBE32(p + kOffNextFree, next_free_block);
  EncodeBE32(p + kOffFptBlockSize, block_size);
}

Db4BlockHeader Db4BlockHeader::DecodeFrom(const uint8_t* p) {
  Db4BlockHeader h;
  h.mark = DecodeLE16(p + kOffDb4BlockMark);
  h.header_length = DecodeLE16(p + kOffDb4BlockHeaderLength);
  h.total_length = DecodeLE32(p + kOffDb4TotalLength);
  return h;
}

void Db4BlockHeader::EncodeTo(uint8_t* p) const {
  EncodeLE16(p + kOffDb4BlockMark, mark);
  EncodeLE16(p + kOffDb4BlockHeaderLength, header_length);
  EncodeLE32(p + kOffDb4TotalLength, total_length);
}

Db4FreeChunk Db4FreeChunk::DecodeFrom(const uint8_t* p) {
  return {DecodeLE32(p + kOffChunkNext), DecodeLE32(p + kOffChunkCount)};
}

void Db4FreeChunk::EncodeTo(uint8_t* p) const {
  EncodeLE32(p + kOffChunkNext, next_block);
  EncodeLE32(p + kOffChunkCount, block_count);
}

FptBlockHeader FptBlockHeader::DecodeFrom(const uint8_t* p) {
  return {DecodeBE32(p + kOffFptType), DecodeBE32(p + kOffFptLength)};
}

void FptBlockHeader::EncodeTo(uint8_t* p) const {
  EncodeBE32(p + kOffFptType, type);
  EncodeBE32(p + kOffFptLength, text_length);
}

}  // namespace vpdir::dbf::memo
