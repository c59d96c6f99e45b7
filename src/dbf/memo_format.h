// Memo files: on-disk layout. A memo file is an array of fixed-size blocks;
// block N starts at byte N * block size, block 0 holds the file header, and
// block number 0 in a record means "no memo". Numbers are little-endian in
// ".dbt" files and big-endian in ".fpt" files.
//
// dBase III ".dbt", block size 512 (kDb3BlockSize):
//   offset  size  content
//   0       4     next free block (where the next new memo goes)
//   4       4     zero
//   8       8     table base name, zero-padded
//   16      496   zero
// A memo: the text, 0x1A 0x1A, zeros to the end of its last block. No block
// header: the text's length is the bytes before the first 0x1A, counted
// over at most Db3Memo::kMaxDb3Length bytes. A new file is the header
// block and one 0x1A (513 bytes). A replacing memo always goes at the next
// free block; the blocks of replaced memos are not reused.
//
// dBase IV ".dbt", block size from the header:
//   offset  size  content
//   0       4     head of the free chain; the block just past the end of
//                 the file when the chain is empty
//   4       4     zero
//   8       8     table base name, zero-padded
//   16      2     zero
//   18      2     0x02 0x01
//   20      4     block size in bytes
//   24      ...   zero to the end of block 0
// A new file holds only these 24 bytes; it is made one block long when
// first opened for writing.
//
// dBase IV memo block header, at the start of a memo's first block; the
// text follows it, with no terminator:
//   offset  size  content
//   0       2     0xFF 0xFF
//   2       2     length of this header, 8
//   4       4     total length: text + 8
//
// dBase IV free chunk, at the start of a run of free blocks:
//   offset  size  content
//   0       4     first block of the next free chunk
//   4       4     number of blocks in this chunk
// The chain starts at the header's field at 0 and ends at a link that
// points at or past the end of the file.
//
// FoxPro ".fpt", block size from the header (64 in new files):
//   offset  size  content
//   0       4     next free block
//   4       4     block size in bytes (only the low 16 bits count)
//   8       504   zero
// The header takes the first 512 bytes whatever the block size. Replaced
// memos are never reused.
//
// FoxPro memo block header, at the start of a memo's first block; the text
// follows it, with no terminator:
//   offset  size  content
//   0       4     record type: 1 text (0 is accepted on reading)
//   4       4     text length
#ifndef VPDIR_DBF_MEMO_FORMAT_H_
#define VPDIR_DBF_MEMO_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vpdir::dbf::memo {

// Fields the headers of all three kinds place alike.
inline constexpr size_t kOffNextFree = 0;
inline constexpr size_t kNextFreeSize = 4;

// ".dbt" header fields shared by dBase III and IV.
inline constexpr size_t kOffTableName = 8;
inline constexpr size_t kTableNameSize = 8;
inline constexpr size_t kDbtFieldsSize = kOffTableName + kTableNameSize;

// dBase III.
inline constexpr uint32_t kDb3BlockSize = 512;
inline constexpr uint32_t kDb3HeaderSize = kDb3BlockSize;
inline constexpr uint8_t kDb3End = 0x1A;  // ends a text; two of them
inline constexpr uint32_t kDb3TerminatorSize = 2;

// dBase IV.
inline constexpr uint32_t kDb4HeaderSize = 24;
inline constexpr size_t kOffDb4Mark = 18;
inline constexpr uint8_t kDb4Mark[2] = {0x02, 0x01};
inline constexpr size_t kOffDb4BlockSize = 20;
// Block sizes outside these bounds mark a damaged header. A dBase IV block
// must hold the 24-byte header in block 0; FoxPro keeps 16 bits of it.
inline constexpr uint32_t kMinDb4BlockSize = kDb4HeaderSize;
inline constexpr uint32_t kMaxBlockSize = 65536;
inline constexpr uint32_t kNewDb4BlockSize = 512;

// FoxPro.
inline constexpr uint32_t kFptHeaderSize = 512;
inline constexpr size_t kOffFptBlockSize = 4;
inline constexpr size_t kFptFieldsSize = 8;
inline constexpr uint32_t kFptBlockSizeMask = 0xFFFF;
inline constexpr uint32_t kNewFptBlockSize = 64;

// The next free block of a new file: the first block past its header.
inline constexpr uint32_t kNewDbtNextFree = 1;
inline constexpr uint32_t kNewFptNextFree = kFptHeaderSize / kNewFptBlockSize;

// Block headers (dBase IV and FoxPro memos, dBase IV free chunks).
inline constexpr uint32_t kBlockHeaderSize = 8;
inline constexpr size_t kOffDb4BlockMark = 0;
inline constexpr size_t kOffDb4BlockHeaderLength = 2;
inline constexpr size_t kOffDb4TotalLength = 4;
inline constexpr uint16_t kDb4BlockMark = 0xFFFF;
inline constexpr size_t kOffChunkNext = 0;
inline constexpr size_t kOffChunkCount = 4;
inline constexpr size_t kOffFptType = 0;
inline constexpr size_t kOffFptLength = 4;
inline constexpr uint32_t kFptTypeText = 1;

// The table base name of a ".dbt" header: up to the first NUL of its field.
// REQUIRES: header holds kDbtFieldsSize bytes.
std::string DecodeTableName(const uint8_t* header);
// Writes name, cut to kTableNameSize bytes and zero-padded, into the field;
// the rest of the header is left alone.
// REQUIRES: header holds kDbtFieldsSize bytes.
void EncodeTableName(uint8_t* header, std::string_view name);

// dBase III file header.
struct Db3Header {
  uint32_t next_free_block = kNewDbtNextFree;
  std::string table_name;

  // REQUIRES: p holds kDbtFieldsSize bytes.
  static Db3Header DecodeFrom(const uint8_t* p);
  // Writes all kDb3HeaderSize bytes, the zero fields zeroed.
  void EncodeTo(uint8_t* p) const;
};

// dBase IV file header.
struct Db4Header {
  uint32_t free_chain_head = kNewDbtNextFree;
  std::string table_name;
  uint32_t block_size = kNewDb4BlockSize;

  // REQUIRES: p holds kDb4HeaderSize bytes.
  static Db4Header DecodeFrom(const uint8_t* p);
  // Writes all kDb4HeaderSize bytes, the mark included.
  void EncodeTo(uint8_t* p) const;
};

// FoxPro file header.
struct FptHeader {
  uint32_t next_free_block = kNewFptNextFree;
  uint32_t block_size = kNewFptBlockSize;  // as stored: all 32 bits

  // REQUIRES: p holds kFptFieldsSize bytes.
  static FptHeader DecodeFrom(const uint8_t* p);
  // Writes all kFptHeaderSize bytes, the zero fields zeroed.
  void EncodeTo(uint8_t* p) const;
};

// The block header of a dBase IV memo. REQUIRES (both): p holds
// kBlockHeaderSize bytes.
struct Db4BlockHeader {
  uint16_t mark = kDb4BlockMark;
  uint16_t header_length = kBlockHeaderSize;
  uint32_t total_length = kBlockHeaderSize;  // text + header

  static Db4BlockHeader DecodeFrom(const uint8_t* p);
  void EncodeTo(uint8_t* p) const;
};

// The header of a dBase IV free chunk. REQUIRES (both): p holds
// kBlockHeaderSize bytes.
struct Db4FreeChunk {
  uint32_t next_block = 0;
  uint32_t block_count = 0;

  static Db4FreeChunk DecodeFrom(const uint8_t* p);
  void EncodeTo(uint8_t* p) const;
};

// The block header of a FoxPro memo. REQUIRES (both): p holds
// kBlockHeaderSize bytes.
struct FptBlockHeader {
  uint32_t type = kFptTypeText;
  uint32_t text_length = 0;

  static FptBlockHeader DecodeFrom(const uint8_t* p);
  void EncodeTo(uint8_t* p) const;
};

}  // namespace vpdir::dbf::memo

#endif  // VPDIR_DBF_MEMO_FORMAT_H_
