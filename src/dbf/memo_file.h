// Memo files: dBase III ".dbt" (Db3Memo), dBase IV ".dbt" (Db4Memo) and
// FoxPro ".fpt" (FptMemo). Numbers in ".dbt" files are little-endian, in
// ".fpt" files big-endian. A memo file is an array of fixed-size blocks;
// block 0 holds the file header; block number 0 in a record means no memo.
#ifndef VPDIR_DBF_MEMO_FILE_H_
#define VPDIR_DBF_MEMO_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dbf/disk_file.h"

namespace vpdir::dbf {

// dBase III ".dbt": block size 512, no block header, text ends at 0x1A 0x1A.
class Db3Memo : public DiskFile {
 public:
  // memo_name: the memo file's name; version: the table's version byte.
  Db3Memo(const std::string& memo_name, uint8_t version, bool read_write,
          bool shared);
  ~Db3Memo() override;

  // Opens the file and reads its header (block size, …). "File %s could not
  // be found" when missing.
  virtual void OpenMemo();

  // Virtual operations after those of DiskFile, in slot order.
  virtual uint32_t AllocBlocks(size_t byte_count);  // -> first block
  virtual void FreeBlocks(uint32_t first_block) {}
  virtual size_t WriteTerminator(char* at);  // bytes written after the text
  virtual uint32_t ReadBlockHeader(const uint8_t* block_start);
  virtual void SetLockProtocol(LockProtocol protocol);
  virtual void RenameMemo(const std::string& new_table_name);

  // Text length of the memo starting at block (0 for block 0).
  size_t MemoSize(uint32_t block);
  // Reads at most size bytes of the memo at block into buf; returns the
  // number of bytes delivered.
  size_t MemoRead(char* buf, uint32_t block, size_t size);
  // Writes size bytes as the memo replacing the one at old_block (0: none);
  // returns the new first block (0 when size is 0).
  uint32_t MemoWrite(const char* buf, uint32_t old_block, size_t size);
  // The memo lock, retried up to the lock timeout. "Can not Lock file %s".
  void MemoLock();
  // Resets the file to an empty memo file of its kind (zap).
  void Zap();

  uint32_t block_size() const { return block_size_; }

 protected:
  uint8_t version_;
  uint32_t block_size_ = 512;
  uint32_t block_header_length_ = 0;
  uint32_t current_block_ = 0;
  uint32_t current_block_count_ = 0;
  LockProtocol protocol_ = LockProtocol::kDefault;
  uint64_t lock_base_ = 0x40000000;
  uint64_t lock_header_byte_ = 0x7FFFFFFE;
};

// dBase IV ".dbt": block size from the header, 8-byte block header, a chain
// of free chunks.
class Db4Memo : public Db3Memo {
 public:
  using Db3Memo::Db3Memo;
  // (overrides declared in memo_file.cc's companion as needed)
};

// FoxPro ".fpt": block size from the header (64 in new files), big-endian.
class FptMemo : public Db3Memo {
 public:
  using Db3Memo::Db3Memo;
};

// The memo file for a table: its name is the table's file name with ".dbt"
// (versions 0x83, 0x8B) or ".fpt" (0xF5, 0x30), resolved without regard to
// case; opened with the table's flags and given its lock protocol.
// "File %s could not be found" when missing.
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
