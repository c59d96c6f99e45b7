// IndexFile: one open index file and its tags. The format-independent
// part: block I/O checked against the file, block allocation, the index
// file lock of each lock protocol, the update of every tag after a record
// write, and a cache of decoded nodes.
//
// Node cache: a decoded node is kept with the bytes it was decoded from.
// A file held unshared (nobody else can change it) serves nodes from the
// cache without reading; a shared file reads the block every time and
// reuses the decoded node only when the bytes are unchanged.
#ifndef VPDIR_INDEX_INDEX_FILE_H_
#define VPDIR_INDEX_INDEX_FILE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/disk_file.h"
#include "index/index_node.h"
#include "index/index_tag.h"

namespace vpdir::index {

class IndexTable;

// text without the blanks around it.
std::string TrimBlanks(const std::string& text);

class IndexFile : public dbf::DiskFile {
 public:
  // The lock numbers of the protocols (base, header byte, table length).
  static constexpr uint64_t kDefaultBase = 0x40000000;
  static constexpr uint64_t kDefaultHeaderByte = 0x7FFFFFFE;
  static constexpr uint64_t kDefaultTableLength = 0x3FFFFFFF;
  static constexpr uint64_t kDb4HeaderByte = 0xEFFFFFFF;
  static constexpr uint64_t kDb4TableLength = 0xB0000000;
  static constexpr uint64_t kClipNumber = 1000000000;
  // Decoded nodes a cache keeps before it starts afresh.
  static constexpr size_t kCacheNodes = 65536;
  // No node block is longer than this.
  static constexpr int32_t kMaxNodeBytes = 32768;

  // table: the owning table (not owned, may be null; outlives the file).
  // block_unit: bytes per block number (512 for MDX).
  IndexFile(IndexTable* table, const std::string& name, bool read_write,
            bool shared, uint32_t block_unit);
  ~IndexFile() override;

  // --- Open and close. ---
  // The full name of an index file: name without surrounding blanks,
  // default_extension (with its dot) added when it has none, and the
  // table's directory when it has none.
  static std::string ResolveIndexName(IndexTable* table,
                                      const std::string& name,
                                      const char* default_extension);
  // Writes what the format keeps in memory (every dirty tag header, then
  // FlushFileHeader) and closes the file. Throws what the writes throw (the
  // destructor then closes the file).
  virtual void Close();
  // Renames the file after a renamed table (new_table_name: its new name;
  // the file keeps its extension).
  virtual void Rename(const std::string& new_table_name);
  // Whether another program changed the file since it was last read.
  virtual bool ChangedOnDisk() { return false; }

  // --- Tags. ---
  // Adds (or replaces) a tag and builds it; the base adds nothing.
  virtual IndexTag* AddTag(const std::string& name,
                           const std::string& key_expression,
                           const std::string& for_expression, bool unique,
                           bool ascending);
  // False when there is no such tag (the base: always).
  virtual bool DeleteTag(const std::string& name);
  // Cuts the file back and rebuilds every tag from the table.
  virtual void RebuildAll();
  // Runs UpdateForRecord over every tag; true when any changed.
  virtual bool UpdateForRecord(int32_t recno, bool appending);

  // --- Blocks. ---
  // A new block number (-1 in the base).
  virtual int32_t AllocateBlock();
  // The next free block computed from the file length (-1 in the base).
  virtual int32_t EndOfFile();
  // Reads / writes length bytes at a block. A read that the file cannot
  // satisfy in full is corruption of tag (the file when null).
  virtual void ReadBlock(int32_t block, void* buf, size_t length,
                         const IndexTag* tag);
  virtual void WriteBlock(int32_t block, const void* buf, size_t length);

  // --- Locks. ---
  // Takes the protocol's lock offsets for the index-file lock.
  virtual void SetLockProtocol(dbf::LockProtocol protocol);

  // The index-file lock of the protocol, retried every retry interval until
  // the lock timeout: "Can not Lock file %s" after that.
  void LockIndex();
  void UnlockIndex();
  // Where LockIndex locks.
  uint64_t IndexLockOffset() const;
  uint64_t IndexLockLength() const;

  // The tag of that name (case-insensitive), null when none.
  IndexTag* FindTag(const std::string& name) const;
  const std::vector<std::unique_ptr<IndexTag>>& tags() const { return tags_; }
  int tag_count() const { return static_cast<int>(tags_.size()); }

  IndexTable* table() const { return table_; }
  // File name without directory.
  const std::string& file_name() const { return file_name_; }
  bool exact_match() const { return exact_match_; }
  void set_exact_match(bool on) { exact_match_ = on; }
  bool opened() const { return opened_; }
  bool interior_recno() const { return interior_recno_; }
  uint32_t block_unit() const { return block_unit_; }
  int32_t next_free_block() const { return next_free_; }
  void set_next_free_block(int32_t block) { next_free_ = block; }
  bool modified() const { return modified_; }
  void set_modified(bool on) { modified_ = on; }
  uint64_t lock_base() const { return lock_base_; }
  uint64_t lock_header_byte() const { return lock_header_byte_; }
  uint64_t lock_table_length() const { return lock_table_length_; }
  dbf::LockProtocol lock_protocol() const { return protocol_; }
  // The flag sort options 7 and 8 of the record handler set.
  bool sort_flag() const { return sort_flag_; }
  void set_sort_flag(bool on) { sort_flag_ = on; }

  // Whether block (of length bytes) lies inside the file, refreshing the
  // known file size once when it seems not to.
  bool BlockInFile(int64_t block, size_t length);
  // Blocks of length bytes the file can hold (bounds tree walks).
  int64_t BlockCapacity(size_t length);

  // Whether contents (loaded for block) still are the block's: the cache
  // holds them for it and, in a shared file, the block's bytes where the
  // mapping shows them are those they were decoded from. False when that
  // cannot be told this way (LookupNode then decides).
  bool NodeStillCurrent(const IndexTag* tag, int32_t block, size_t length,
                        const NodeContents* contents);
  // Node cache. LookupNode gives the cached contents of block when they are
  // valid (see the file comment); otherwise null, with the block's bytes
  // read into *raw (valid until the next cache call). StoreNode keeps the
  // contents just decoded from *raw.
  std::shared_ptr<const NodeContents> LookupNode(const IndexTag* tag,
                                                 int32_t block, size_t length,
                                                 const uint8_t** raw);
  void StoreNode(const IndexTag* tag, int32_t block,
                 std::shared_ptr<const NodeContents> contents);
  void ForgetNode(int32_t block);
  void ClearCache() {
    ++change_serial_;
    cache_.clear();
    cache_raw_.clear();
    cache_count_ = 0;
  }

  // "Index file %s is corrupted" with the file name.
  [[noreturn]] void ThrowCorrupted() const;

  // Truncate and the file size also keep the known size current.
  void Truncate(uint64_t size) override;
  // Writes count as changes (change_serial).
  void WriteAt(const void* buf, size_t length, uint64_t offset) override;
  // Raised by every write, truncation and cache clearing (a header read
  // afresh clears the cache): what was derived from the tree at one value
  // holds while it stays.
  uint64_t change_serial() const { return change_serial_; }
  int64_t FileSize() override;

 protected:
  // How a format's file opens (see OpenOrCreate).
  struct OpenRules {
    // A file of at most this many bytes has no header to read.
    int64_t short_size;
    // Such a file opened for writing is made new; otherwise it is
    // corrupted.
    bool renew_short;
  };
  // The open-or-create skeleton every format's constructor runs (from its
  // own body, so that the hooks are its own): with create, and overwrite or
  // no file there, a new file is made and CreateNew writes its header;
  // otherwise the file is opened and ReadFileHeader reads and checks its
  // header and makes its tags (a short file: see OpenRules). The file is
  // opened() after.
  void OpenOrCreate(bool create, bool overwrite, const OpenRules& rules);
  // Hooks of OpenOrCreate.
  virtual void CreateNew() {}
  virtual void ReadFileHeader() {}
  // Close()'s hook after the tag headers are written: what the format keeps
  // of its own (the MDX file header, the CDX directory).
  virtual void FlushFileHeader() {}
  // For destructors: Close() with its errors swallowed.
  void CloseQuietly() noexcept;
  // Makes this file its table's production index when it has the table's
  // name and the table has none yet.
  void CheckProduction();

  // --- Tags by name, for formats with several. ---
  // name without surrounding blanks in capitals; "Tag name %s is invalid"
  // unless it has 1 to most characters.
  static std::string CheckedTagName(const std::string& name, size_t most);
  // Takes the tag of that name (case-insensitive, blanks around ignored)
  // out of the file's list; null when there is none.
  std::unique_ptr<IndexTag> TakeTag(const std::string& name);
  // Puts tag into the list in the order of the names; returns it.
  IndexTag* InsertTagByName(std::unique_ptr<IndexTag> tag);

  IndexTable* table_;
  std::string file_name_;
  std::vector<std::unique_ptr<IndexTag>> tags_;
  int32_t next_free_ = -1;
  bool exact_match_ = true;
  bool opened_ = false;
  bool interior_recno_ = false;
  bool modified_ = false;
  bool sort_flag_ = false;
  uint32_t block_unit_;
  int64_t known_size_ = -1;
  // The node cache has a slot per this many bytes of the file (a format
  // sets its node size; set it before the first node is cached).
  uint32_t cache_slot_bytes_ = 512;

 private:
  // Kept small: a lookup of an unshared file touches only this.
  struct CachedNode {
    std::shared_ptr<const NodeContents> contents;
    const IndexTag* tag = nullptr;
    int32_t block = -1;
    uint32_t length = 0;
    // Bytes of the contents a search reads (from the object to the end of
    // its records): fetched into the cache as soon as the node is found.
    uint32_t span = 0;
  };
  // The cache slot of a block (null when beyond the slots made so far).
  CachedNode* Slot(int32_t block);
  // The slot number of a block: its offset / cache_slot_bytes_, shifted
  // where that is a power of two (a division on every level of every
  // descent costs more than the rest of the lookup).
  uint64_t SlotOf(int32_t block) const {
    const uint64_t offset = static_cast<uint64_t>(block) * block_unit_;
    const uint32_t s = cache_slot_bytes_;
    return (s & (s - 1)) == 0 ? offset >> std::countr_zero(s) : offset / s;
  }
  // Whether block, as the file's mapping shows it now, still holds the
  // bytes c was decoded from (false where reads are not mapped).
  bool MappedBytesUnchanged(const CachedNode& c, int32_t block, size_t length);
  // The block's bytes where the mapping shows them (View), or null.
  const char* MappedBlock(int32_t block, size_t length);
  void ForgetSlot(uint64_t slot);

  dbf::LockProtocol protocol_ = dbf::LockProtocol::kDefault;
  uint64_t lock_base_ = kDefaultBase;
  uint64_t lock_header_byte_ = kDefaultHeaderByte;
  uint64_t lock_table_length_ = kDefaultTableLength;
  // Indexed by the block's offset / cache_slot_bytes_: every block lies in
  // the file, so the slots never outnumber the file's size in those units.
  std::vector<CachedNode> cache_;
  // The bytes each cached node was decoded from (shared files only).
  std::vector<std::vector<uint8_t>> cache_raw_;
  size_t cache_count_ = 0;
  uint64_t change_serial_ = 0;
  std::vector<uint8_t> scratch_;
  int32_t scratch_block_ = -1;
  const IndexTag* scratch_tag_ = nullptr;
  // MappedBlock's last answer: a walk through a leaf asks for the same
  // block at every step, and a view holds while the open does.
  struct MappedBlockMemo {
    int32_t block = -1;
    size_t length = 0;
    uint64_t open_serial = 0;
    const char* bytes = nullptr;
  } mapped_block_;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_INDEX_FILE_H_
