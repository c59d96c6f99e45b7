// MdxWriter: writes an MDX tag's B+ tree bottom-up from keys that arrive in
// index order (from KeySorter), each node written once and never read back.
//
// The levels are a FixedEntryLevels (tree_build.h). Each written block's
// link (offset 4) names the block allocated for the tag just before it, and
// the tag's first and last node blocks follow the writes.
#ifndef VPDIR_INDEX_MDX_WRITER_H_
#define VPDIR_INDEX_MDX_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/progress.h"
#include "core/variant.h"
#include "index/mdx_format.h"
#include "index/tree_build.h"

namespace vpdir::index {

class KeySorter;
class MdxTag;

class MdxWriter : private FixedEntryLevels::Format {
 public:
  // Where the nodes go: the index file's block allocation and block writes
  // (block numbers in 512-byte units).
  class BlockStore {
   public:
    virtual ~BlockStore() = default;
    // A new block of the file's block size at the end of the file.
    virtual uint32_t AllocateBlock() = 0;
    // Writes size bytes (whole blocks) starting at block.
    virtual void WriteBlocks(uint32_t block, const uint8_t* bytes,
                             size_t size) = 0;
  };

  // Levels a tree may have.
  static constexpr int kMaxLevels = FixedEntryLevels::kMaxLevels;

  // store: not owned, must outlive the writer. header: the tag's shape
  // (key_type, key_length, entry_size, max_keys) and its first and last
  // node blocks so far. block_size: the file's block size in bytes.
  // tag_name: for messages ("TAG->file.mdx").
  // Throws DbfError "Index file %s is corrupted" when the shape does not
  // fit a block (an entry shorter than its key, no room for max_keys
  // entries and the pointer-only last one, a block size that is not whole
  // 512-byte units).
  MdxWriter(BlockStore* store, const mdx::TagHeader& header,
            uint32_t block_size, std::string tag_name);
  // Writes any blocks still held back (errors are dropped: a build that
  // did not reach Finish has failed already).
  ~MdxWriter() override;
  MdxWriter(const MdxWriter&) = delete;
  MdxWriter& operator=(const MdxWriter&) = delete;

  // Adds the next key in order with its record number, laid out by the
  // tag's key type: C blank-padded, D the day number as an 8-byte double
  // (blank: 1e100), N the 12-byte packed decimal; any other type takes the
  // value's bytes, zero-padded.
  // REQUIRES: keys arrive in the tag's order; Finish not yet called.
  void Add(const core::Variant& key, int32_t record);
  // Adds a key already laid out in key_length bytes.
  void AddEncoded(const uint8_t* key, uint32_t record);

  // Phase 2 of a build: fetches every key of sorter, adds it, and reports
  // progress: the key-writing step (kIndexWrite) with the keys written so
  // far after each key.
  void AddSorted(KeySorter* sorter, core::ProgressSink& progress,
                 int64_t total);

  // The bulk build of tag from its table: the table's indexing state
  // visits every record once (deleted ones too); the record's key is
  // evaluated and normalised (trailing blanks trimmed) and sorted, unless
  // the tag's FOR expression does not hold; then the tree is written
  // bottom-up into newly allocated blocks of the tag's file. Progress goes
  // to the table's BuildProgress: reading the records, then writing the
  // keys as AddSorted. Leaves the tag's root, first and last block
  // set and its header dirty (the caller writes it). Nothing happens
  // without a table.
  static void BuildTag(MdxTag* tag);

  // Writes the partial node of every level (the topmost becomes the root;
  // a tag with no key gets one zeroed block as its root) and every block
  // held back. Returns the root block.
  uint32_t Finish();

  // Root, first and last node blocks into header (after Finish).
  void ApplyTo(mdx::TagHeader* header) const;

  uint32_t root_block() const { return root_block_; }
  uint32_t first_block() const { return first_block_; }
  uint32_t last_block() const { return last_block_; }
  int64_t keys_written() const { return keys_written_; }
  // Levels of the finished tree (1: the root is a leaf).
  int levels() const { return levels_.levels(); }

 private:
  // FixedEntryLevels::Format: the node's header (its key count lowered by
  // one when interior, the link to the block written before) and its
  // block.
  void PutNumber(uint8_t* node, uint32_t index, int level,
                 uint32_t number) override;
  uint32_t WriteNode(uint8_t* node, uint32_t entries, int level) override;
  [[noreturn]] void TooDeep() override { Corrupted(); }
  [[noreturn]] void Corrupted() const;

  BlockStore* store_;  // not owned
  char key_type_;
  uint32_t key_length_;
  uint32_t entry_size_;
  uint32_t max_keys_;
  uint32_t block_size_;
  std::string tag_name_;

  uint32_t first_block_;
  uint32_t last_block_;
  uint32_t root_block_ = 0;
  int64_t keys_written_ = 0;
  bool finished_ = false;

  FixedEntryLevels levels_;
  std::vector<uint8_t> key_;  // a key laid out by Add
  BlockRun run_;              // blocks on their way to the store
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_MDX_WRITER_H_
