// Memo files: dBase III ".dbt" (Db3Memo), dBase IV ".dbt" (Db4Memo) and
// FoxPro ".fpt" (FptMemo). Numbers in ".dbt" files are little-endian, in
// ".fpt" files big-endian. A memo file is an array of fixed-size blocks;
// block 0 holds the file header; block number 0 in a record means no memo.
// The byte layouts are in memo_format.h.
//
// Every block number, stored length, block size and free-chain link read
// from a file is checked against the file before use: a damaged memo file
// gives "Memo record is bad in %s", never a crash, a hang or an allocation
// beyond what the file holds.
//
// A replaced memo is never written over: the new text goes to blocks of
// its own, the caller then points the record at them, and only after the
// record is written are the old blocks given back (ReleaseMemo). A failure
// or a kill at any step leaves the record's old memo whole.
//
// Readers take no lock. A reader of a shared dBase IV file (the only kind
// whose freed blocks are used again) reads the record's pointer as it is on
// disk, reads the memo, and reads the pointer and the block's header again
// (BlockStamp): had they changed, the blocks may have gone to another
// record meanwhile and the read is made again (DbfFields). ReleaseMemo is
// called only after the record on disk points elsewhere, which is what
// makes the second look enough.
#ifndef VPDIR_DBF_MEMO_FILE_H_
#define VPDIR_DBF_MEMO_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbf/disk_file.h"
#include "dbf/memo_format.h"

namespace vpdir::dbf {

// dBase III ".dbt": block size 512, no block header, text ends at 0x1A 0x1A.
class Db3Memo : public DiskFile {
 public:
  // The longest dBase III memo: its length is the bytes before the first
  // 0x1A, counted over at most this many bytes.
  static constexpr uint32_t kMaxDb3Length = 65519;

  // memo_name: the memo file's name; version: the table's version byte.
  Db3Memo(const std::string& memo_name, uint8_t version, bool read_write,
          bool shared);
  ~Db3Memo() override;

  // Opens the file and reads its header (block size, …). "File %s could not
  // be found" when missing; "Memo record is bad in %s" for a header whose
  // block size is unusable.
  virtual void OpenMemo();

  // --- Block allocation (each kind of memo file allocates its own way). ---
  // Chooses the first block of a new memo of byte_count text bytes and
  // updates the file's allocation state. Never a block of a live memo: the
  // memo being replaced stays where it is.
  virtual uint32_t AllocBlocks(size_t byte_count);  // -> first block
  // Returns the blocks of the memo at first_block (current_block_count_ of
  // them) to the free chain. Only dBase IV reuses blocks.
  virtual void FreeBlocks(uint32_t first_block) {}
  // Whether freed blocks are used again (dBase IV).
  virtual bool ReusesBlocks() const { return false; }

  // --- Memo layout. ---
  // Writes what ends a memo's text at at; the bytes written.
  virtual size_t WriteTerminator(char* at);
  // The stored length (block header included) from the first bytes of a
  // memo's first block; 0 for dBase III (the length is found by scanning).
  // REQUIRES: block_start holds at least 8 bytes.
  // "Memo record is bad in %s" when the block header is not recognised.
  virtual uint32_t ReadBlockHeader(const uint8_t* block_start);

  // --- Locks and names. ---
  // Takes the protocol's offset for the memo lock.
  virtual void SetLockProtocol(LockProtocol protocol);
  // Renames the memo file after its table (new_table_name: the table's new
  // file name; the memo keeps its own extension).
  virtual void RenameMemo(const std::string& new_table_name);

  // Text length of the memo starting at block (0 for block 0).
  size_t MemoSize(uint32_t block);
  // Reads at most size bytes of the memo at block into buf; returns the
  // number of bytes delivered.
  size_t MemoRead(char* buf, uint32_t block, size_t size);
  // Writes size bytes as the memo replacing the one at old_block (0: none);
  // returns the new first block (0 when size is 0). The old memo is left
  // as it is: see ReleaseMemo.
  uint32_t MemoWrite(const char* buf, uint32_t old_block, size_t size);
  // Gives the blocks of the memo at block back for reuse (dBase IV; nothing
  // for the other kinds, which never reuse blocks).
  // REQUIRES: no record on disk points at block any more.
  // A block that no longer starts a memo is left alone. A failure leaves
  // the blocks unused and is not reported: the caller's write is done.
  void ReleaseMemo(uint32_t block);

  // Reads the whole memo at block into *text (empty for block 0), its
  // length measured once. "Memo record is bad in %s" for a damaged one.
  void MemoReadAll(uint32_t block, std::string* text);
  // The first eight bytes of block (its block header in the kinds that
  // have one), or 0 when they cannot be read: what a reader compares before
  // and after a read to see that the blocks were not reused under it.
  uint64_t BlockStamp(uint32_t block);

  // The memo lock, retried up to the lock timeout. "Can not Lock file %s".
  void MemoLock();
  // Resets the file to an empty memo file of its kind (zap).
  void Zap();

  // --- Verification (check). ---
  // Measures the memo at block without throwing: its text length and the
  // blocks it takes; false when it lies outside the file or its header or
  // length is damaged.
  bool Locate(uint32_t block, uint64_t* text_length, uint32_t* blocks);
  // The free chunks of the chain as (first block, block count), in chain
  // order. *fault is set (and the walk stops) where the chain is damaged.
  // Empty for the kinds that keep no chain.
  std::vector<std::pair<uint32_t, uint32_t>> FreeChunks(std::string* fault);
  // Number of blocks the file spans, a partly used last block included.
  uint64_t FileBlocks();
  // First block past the header area (header_area_size_ bytes).
  uint32_t FirstDataBlock() const;

  uint32_t block_size() const { return block_size_; }
  uint8_t version() const { return version_; }
  LockProtocol lock_protocol() const { return protocol_; }
  // The memo last read or written: first block and block count.
  uint32_t current_block() const { return current_block_; }
  uint32_t current_block_count() const { return current_block_count_; }

 protected:
  // Bytes a zap keeps: the header and whatever follows it up to here.
  static constexpr uint32_t kZapSize = 512;
  // Blocks needed by a memo of byte_count text bytes (at least 1).
  uint64_t BlocksFor(uint64_t byte_count) const;
  // Writes the block header of a memo of text_length bytes at `at`
  // (block_header_length_ bytes; nothing for dBase III).
  virtual void EncodeBlockHeader(uint8_t* at, uint32_t text_length) const {}
  // Measures the memo at block (≠ 0): sets *text_length and makes it the
  // current memo. Returns false when the block lies outside the file or in
  // its header area, or its block header is not recognised. Stored lengths
  // beyond the file are cut to what the file holds.
  bool Measure(uint32_t block, uint64_t* text_length);
  // Blocks taken by a memo of text_length bytes as counted when it is
  // replaced (dBase III counts the text only, rounded up).
  virtual uint64_t OccupiedBlocks(uint64_t text_length) const;
  // The header's next-free-block field (byte order of the format).
  virtual uint32_t ReadNextFree();
  virtual void WriteNextFree(uint32_t block);
  // Takes n blocks at the header's next free block, advancing it. A
  // next-free value that points into the used part of the file or far
  // beyond its end is not trusted: the end of the file is used instead.
  uint32_t TakeNextFree(uint64_t n);
  // Name of the file's table without path and extension, for the headers.
  static std::string BaseName(const std::string& file_name);

  uint8_t version_;
  uint32_t block_size_ = memo::kDb3BlockSize;
  uint32_t block_header_length_ = 0;
  uint32_t terminator_length_ = memo::kDb3TerminatorSize;
  // Bytes at the start of the file that belong to the header; no memo
  // starts inside them.
  uint32_t header_area_size_ = memo::kDb3HeaderSize;
  uint32_t current_block_ = 0;
  uint32_t current_block_count_ = 0;
  LockProtocol protocol_ = LockProtocol::kDefault;
  uint64_t lock_base_ = 0x40000000;
  uint64_t lock_header_byte_ = 0x7FFFFFFE;
};

// dBase IV ".dbt": block size from the header, 8-byte block header, a chain
// of free chunks whose head is in the file header.
class Db4Memo : public Db3Memo {
 public:
  Db4Memo(const std::string& memo_name, uint8_t version, bool read_write,
          bool shared);

  void OpenMemo() override;
  uint32_t AllocBlocks(size_t byte_count) override;
  void FreeBlocks(uint32_t first_block) override;
  size_t WriteTerminator(char* at) override { return 0; }
  uint32_t ReadBlockHeader(const uint8_t* block_start) override;

 protected:
  uint64_t OccupiedBlocks(uint64_t text_length) const override;
  void EncodeBlockHeader(uint8_t* at, uint32_t text_length) const override;
  bool ReusesBlocks() const override { return true; }
};

// FoxPro ".fpt": block size from the header (64 in new files), big-endian.
class FptMemo : public Db3Memo {
 public:
  FptMemo(const std::string& memo_name, uint8_t version, bool read_write,
          bool shared);

  void OpenMemo() override;
  uint32_t AllocBlocks(size_t byte_count) override;
  size_t WriteTerminator(char* at) override { return 0; }
  uint32_t ReadBlockHeader(const uint8_t* block_start) override;
  void RenameMemo(const std::string& new_table_name) override;

 protected:
  uint64_t OccupiedBlocks(uint64_t text_length) const override;
  void EncodeBlockHeader(uint8_t* at, uint32_t text_length) const override;
  uint32_t ReadNextFree() override;
  void WriteNextFree(uint32_t block) override;
};

// The name of a table's memo file: the table's file name with ".dbt"
// (foxpro false) or ".fpt" (foxpro true), or ".dct" for a Visual FoxPro
// database container (".dbc"). The extension takes the letter case of the
// table's own ("t.dbf" -> "t.dbt", "T.DBF" -> "T.DBT"): readers on
// case-sensitive file systems look for it so. A name without extension is
// taken as ending in ".DBF".
std::string MemoFileName(const std::string& table_name, bool foxpro);

// The memo file for a table: its name is MemoFileName, resolved without
// regard to case (so either letter case is found); opened with the table's
// flags and given its lock protocol.
// "File %s could not be found" when missing; "Table Header for %s is
// invalid" (the table's name) for a version byte without a memo file.
std::unique_ptr<Db3Memo> OpenMemoFile(const std::string& table_full_name,
                                      uint8_t version, bool read_write,
                                      bool shared, LockProtocol protocol);

// Kinds of new memo files written by the table builders and by CopyTo.
enum class NewMemoKind {
  kDb3,        // 513 bytes: next free 1, base name at 8, 0x1A at 512
  kDb4,        // 24 bytes: next free 1, name, 0x02 0x01, block size 512
  kFoxPro,     // 512 bytes: next free 8, block size 64 (big-endian)
  kCopyDb4,    // 512 bytes: the dBase IV header zero-padded
  kCopyOther,  // 512 bytes: next free 1, name at 8
};
// Creates (truncating) the memo file memo_name; base_name is written into
// the ".dbt" headers (at most 8 characters).
void WriteNewMemoFile(NewMemoKind kind, const std::string& memo_name,
                      const std::string& base_name);

}  // namespace vpdir::dbf

#endif  // VPDIR_DBF_MEMO_FILE_H_
