// IndexTag: one ordering inside an index file, a B-tree over the table.
// This class holds the format-independent half: key construction and
// comparison, descent, seek, skip, ranges, insertion with splits, deletion
// and the update of a tag when a record is written. A format (MdxTag, ...)
// supplies key normalisation, the tag header and how a node block is read
// and written.
//
// Navigation codes: -3 top, -4 bottom, -1 next, -2 previous, -5 the entry
// at the current position again. Record numbers are 1-based; 0 means BOF or
// EOF (the flags tell which).
//
// Every number taken from a node (child blocks, counts) is checked before
// use; a damaged tree gives "Index file %s is corrupted" (%s: tag name,
// "->", file name), never a crash or a hang: each operation may load at
// most as many nodes as the file has blocks (plus the depth), and a child
// may not name a block already on the path above it.
#ifndef VPDIR_INDEX_INDEX_TAG_H_
#define VPDIR_INDEX_INDEX_TAG_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/navigation.h"
#include "core/record_bit_set.h"
#include "core/variant.h"
#include "expr/expression.h"
#include "index/index_entry.h"
#include "index/index_node.h"

namespace vpdir::index {

class IndexFile;
class IndexTable;

// Relation codes of CollectMatches.
enum MatchRelation : int {
  kMatchEqual = -127,
  kMatchGreater = -125,
  kMatchLess = -124,
  kMatchGreaterEqual = -123,
  kMatchLessEqual = -122,
};

class IndexTag {
 public:
  // Record number that places a search after every equal key.
  static constexpr int32_t kAfterEqual = 0x7FFFFFFF;
  // Record number that matches any record.
  static constexpr int32_t kAnyRecord = -1;
  // The deepest tree a tag may have.
  static constexpr int kMaxDepth = 32;
  // Longest key value an expression may produce for a key.
  static constexpr size_t kMaxKeyBytes = 256;

  // file: the owning index file (not owned, outlives the tag).
  IndexTag(IndexFile* file, const std::string& name);
  virtual ~IndexTag();
  IndexTag(const IndexTag&) = delete;
  IndexTag& operator=(const IndexTag&) = delete;

  // --- Keys (a format says how its keys look). ---
  // Normalises value in place into a key of this tag's type; trim: remove
  // trailing blanks of a character key.
  virtual void NormalizeKey(core::Variant* value, bool trim) = 0;
  // The STR default width a format sets before compiling (MDX and CDX 10).
  virtual int NumberWidth() const { return 10; }

  // --- Definition and expressions. ---
  // Stores and compiles the expressions and flags, then (format) works out
  // key type and length and builds the tag.
  virtual void DefineTag(const std::string& key_expression,
                         const std::string& for_expression, bool unique,
                         bool ascending);
  // Compile the stored expression texts against the table's link.
  virtual void CompileKey();
  virtual void CompileFor();
  // Evaluates the key expression on the table's record into entry (not
  // normalised). ExpressionError when the result has no key type.
  virtual void EvaluateKey(IndexEntry* entry);
  // True when there is no FOR expression or it yields logical true.
  virtual bool EvaluateFor();

  // --- The tree on disk (a format reads and writes its own nodes). ---
  // The tag header; WriteHeader writes only when header_dirty() and clears
  // it.
  virtual void ReadHeader() = 0;
  virtual void WriteHeader() = 0;
  // The root block as the tag header names it.
  virtual int32_t ReadRoot() = 0;
  // Fills node from its block (entries, kind, links).
  virtual void LoadNode(IndexNode* node) = 0;
  // Writes node to its block, splitting it when it holds more entries than
  // the maximum keys per node (see SplitNode).
  virtual void WriteNode(IndexNode* node) = 0;

  // --- Maintenance. ---
  // Inserts entry (key and record number). False when a unique tag already
  // holds the key (nothing inserted).
  virtual bool InsertKey(IndexEntry* entry);

  // --- Operations used by the record handler. ---
  // Moves by navigation code; the new current record, or 0 at BOF/EOF.
  int32_t Position(int code);
  // The record numbers of the entries from..to steps on from the current
  // one (1 <= from) in the direction of code (core::kNavNext or
  // core::kNavPrevious, as Position takes it), into out in that order, as far
  // as they lie in the loaded leaf; returns how many were written. A hint for
  // reading ahead: nothing is loaded and nothing checked against the file.
  int UpcomingRecords(int code, int from, int to, int32_t* out) const;
  // Whether the last Position was a step inside the loaded leaf (so the
  // entries before the one `ahead` steps on were hinted already).
  bool stepped_in_leaf() const { return stepped_in_leaf_; }
  // Seeks entry's value (not trimmed) under the table's exact-match
  // setting. The record number of a match, else 0 with the tag on the first
  // greater entry (EOF when none).
  int32_t SeekKey(IndexEntry* entry);
  // As SeekKey with exact matching forced and the tree discarded after; the
  // current entry is kept.
  int32_t SeekTagExact(IndexEntry* entry);
  // Makes recno current (re-finding it through the table's current
  // record) unless it already is; returns the current record number.
  int32_t SyncToRecord(int32_t recno);
  // Keeps the tag current after record recno was written; true when the
  // tag's entries changed.
  bool UpdateForRecord(int32_t recno, bool appending);
  // Installs range bounds (null or empty: no bound) and goes to the top.
  bool SetRange(const core::Variant* low, const core::Variant* high,
                bool prefix, bool high_equal, bool low_equal);
  // Clears bits and sets that of every record whose key satisfies the
  // relation (MatchRelation) with value.
  void CollectMatches(int relation, const core::Variant& value,
                      core::RecordBitSet* bits);
  // Discards the tree, writes a dirty header and loads the root. Mode 0
  // goes to the top; 1 re-finds the table's current record (else the top);
  // 2 only loads.
  void ReloadRoot(int mode);
  // Whether the loaded root is clean and still the cached contents of the
  // root block (so a new operation may start from it).
  bool RootStillCurrent();
  // Drops the in-memory tree (writing nothing).
  void DiscardTree();
  // Removes the entry at the current position (the leaf entry the last
  // descent or step stands on). A format whose trees the framework does not
  // change itself (NTX) overrides it.
  virtual void DeleteCurrent();
  // Rebuilds the tag from the table (the format's bulk build).
  virtual void BuildFromTable();
  // Gives the tag a fresh empty root (the format's node layout).
  virtual void MakeEmptyRoot() = 0;

  // --- State. ---
  IndexFile* file() const { return file_; }
  IndexTable* table() const;
  const std::string& name() const { return name_; }
  const std::string& kind_text() const { return kind_text_; }
  const std::string& key_expression() const { return key_text_; }
  const std::string& for_expression() const { return for_text_; }
  char key_type() const { return key_type_; }
  uint32_t key_length() const { return key_length_; }
  uint32_t entry_size() const { return entry_size_; }
  uint32_t max_keys() const { return max_keys_; }
  int32_t header_block() const { return header_block_; }
  int32_t root_block() const { return root_block_; }
  bool ascending() const { return ascending_; }
  bool unique() const { return unique_; }
  bool has_for() const { return has_for_; }
  bool descending_stored() const { return descending_stored_; }
  bool reverse_navigation() const { return reverse_navigation_; }
  bool building() const { return building_; }
  void set_building(bool on) { building_ = on; }
  bool bof() const { return bof_; }
  bool eof() const { return eof_; }
  bool changed() const { return changed_; }
  bool header_dirty() const { return header_dirty_; }
  void set_header_dirty(bool on) { header_dirty_ = on; }
  bool has_range() const;
  // The current entry (key and record number).
  const IndexEntry& current() const { return current_; }
  int32_t current_block() const { return current_block_; }
  int32_t RecNo() const { return bof_ || eof_ ? 0 : current_.tag_value(); }
  // Compiled expressions (null until compiled).
  expr::Expression* key_expr() const { return key_expr_.get(); }
  expr::Expression* for_expr() const { return for_expr_.get(); }

  // For the formats and the tree writers: the tree's block bookkeeping.
  void set_root_block(int32_t block);
  void set_header_block(int32_t block) { header_block_ = block; }
  int32_t first_block() const { return first_block_; }
  int32_t last_block() const { return last_block_; }
  void set_first_block(int32_t block);
  void set_last_block(int32_t block);

  // "Index file %s is corrupted" for this tag.
  [[noreturn]] void ThrowCorrupted() const;

 protected:
  // Compares the search value with entry i of node in tag order (negated
  // in a descending-stored tag). partial: the result when the search text
  // is a proper prefix of the key.
  int CompareEntry(const core::Variant& search, const IndexNode& node, int i,
                   int partial) const;
  // Compares two values in tag order.
  int CompareKeys(const core::Variant& a, const core::Variant& b,
                  int partial) const;

  // The shared part of a format's WriteNode: when node holds more than
  // max_keys() entries, its first (n - n / 2) entries go to a newly
  // allocated block (written with write_part), and an entry with the last
  // of their keys and the new block goes into the parent (a new root is
  // made when there is none). Returns the entries left for node's own
  // block. write_part(contents, block, previous_block) writes a block.
  using PartWriter = void (*)(IndexTag* tag, const NodeContents& contents,
                              int32_t block, int32_t previous_block);
  void SplitNode(IndexNode* node, PartWriter write_part);
  // The same split with the first `front` entries moving (a format that
  // splits by packed size rather than by count).
  // REQUIRES: 0 < front < node->count().
  void SplitNodeAt(IndexNode* node, int front, PartWriter write_part);

  // Whether the block of node (a leaf of the path) still holds what node
  // was loaded from (re-read for a shared file): the node cache compares
  // the NodeBytes() of its block.
  virtual bool NodeUnchanged(IndexNode* node);
  // Bytes of one node block of this tag.
  virtual size_t NodeBytes() const = 0;

  // --- Shared pieces of the formats. ---
  // LoadNode's first step: adopts the cached contents of node's block and
  // returns null, or returns the block's bytes to decode (valid until the
  // next cache call).
  const uint8_t* CachedOrRaw(IndexNode* node);
  // LoadNode's last step: the contents just decoded go into the cache.
  void KeepDecoded(IndexNode* node);
  // A character key: value as text; with trim, cut to key_length() and
  // without trailing blanks.
  void NormalizeCharKey(core::Variant* value, bool trim) const;
  // The day number behind a date key: a number as it is, anything else
  // read as a date ("%s" of a text that is no date, as DbfError).
  static double KeyDay(const core::Variant& value);
  // Evaluates the key on the table's record and sets key type and length
  // from its result: text its length, logical C(1), numbers and dates
  // number_length and date_length. Returns the result's kind. Throws the
  // tag's key type error for any other result.
  core::VariantKind ProbeKeyShape(uint32_t number_length, uint32_t date_length);
  // The key length error unless 1 <= key_length() <= most.
  void CheckKeyLength(uint32_t most) const;
  // A new definition's tree: the bulk build when the table has records, an
  // empty root otherwise. FillNewTree then writes the header.
  void BuildOrMakeEmpty();
  void FillNewTree();
  // For destructors: writes a dirty header while the file is open for
  // writing, swallowing errors (Close() of the file reports them).
  void WriteHeaderQuietly() noexcept;

  // Whether block may hold a node of this tag: a file whose child or root
  // names the file's header or a tag header is damaged. The base cannot
  // tell.
  virtual bool NodeBlockAllowed(int32_t block) const { return true; }
  // Whether a seek may start below the root through the upper levels'
  // directory (see SeekThroughUpper): not where a node is made from its
  // parent.
  virtual bool UpperLevelsAllowed() const { return true; }

  // Starts an operation: it may load at most as many nodes as the file has
  // blocks (plus the depth). A format that changes its trees itself starts
  // each change with it, as the framework's own changes do.
  void BeginOperation();
  // Writes every dirty node of the path, deepest first.
  void FlushPath();
  // A new node for the path (reusing a spare one).
  std::unique_ptr<IndexNode> NewNode(IndexNode* parent, int32_t block);

  IndexFile* file_;
  std::string name_;
  std::string kind_text_ = "UNK";
  std::string key_text_;
  std::string for_text_;
  char key_type_ = 'C';
  uint32_t key_length_ = 0;
  uint32_t entry_size_ = 0;
  uint32_t max_keys_ = 0;
  int32_t header_block_ = 0;
  int32_t root_block_ = 0;
  int32_t first_block_ = 0;
  int32_t last_block_ = 0;
  bool ascending_ = true;
  bool unique_ = false;
  bool has_for_ = false;
  bool descending_stored_ = false;
  bool reverse_navigation_ = false;
  bool building_ = false;
  bool header_dirty_ = false;
  // Whether the file's interior entries carry record numbers.
  bool interior_recno_ = false;
  // Whether the last entry of an interior node stores a key too (the
  // greatest of its subtree) that must follow the subtree, as every other
  // entry's does, rather than being a pointer only.
  bool interior_last_keyed_ = false;

  std::unique_ptr<expr::Expression> key_expr_;
  std::unique_ptr<expr::Expression> for_expr_;
  std::unique_ptr<IndexNode> root_;

 private:
  // The range.
  struct Range {
    core::Variant low;
    core::Variant high;
    int partial = -1;
    bool low_equal = false;
    bool high_equal = false;
  };
  enum class Membership { kInside, kBelow, kBeyond };

  // Loads the root when missing.
  void EnsureRoot();
  IndexNode* Leaf() const;
  // Loads the child named by entry node->pos() as node's child.
  IndexNode* LoadChild(IndexNode* node);
  void CountLoad();
  // First entry i of node with cmp(search, i) <= 0 (lower) or < 0 (upper),
  // count() when none.
  int Bound(const IndexNode& node, const core::Variant& search, int partial,
            bool upper, int32_t recno) const;
  // As Bound over the entries first..end-1 only (end when none).
  int BoundIn(const IndexNode& node, const core::Variant& search, int partial,
              bool upper, int32_t recno, int first, int end) const;
  // Descends to the entry for (search, recno); -1 landed on a greater
  // entry, 0 equal, 1 greater than every key (positioned past the end).
  int Descend(const core::Variant& search, int32_t recno, int partial);
  bool GoFirst();  // false when the tree holds no entry
  bool GoLast();
  bool StepNext();
  bool StepPrevious();
  // Loads the child at node's position and descends to its first (last)
  // leaf, positioned just before (after) its entries.
  IndexNode* DescendFirst(IndexNode* node);
  IndexNode* DescendLast(IndexNode* node);
  // The current leaf entry into current_; false when past either end.
  bool LoadCurrent();
  // Whether every node of the path is unchanged (NodeUnchanged).
  bool PathUnchanged();
  // Re-finds current_ after the tree was reloaded. Returns the descent
  // result.
  int Refind();
  void RangeCheck();
  Membership RangeMembership(const core::Variant& key) const;
  // After the last entry of node's subtree changed to last: the separators
  // above it follow (with its record number where interior entries carry
  // one).
  void PropagateLastKey(IndexNode* node, const IndexEntry& last);
  // Finds the leaf entry of recno by scanning every leaf.
  bool ScanForRecord(int32_t recno);
  void ReleaseNode(std::unique_ptr<IndexNode> node);
  // A seek of an unshared file that has not changed for a while starts
  // below the root: the upper levels of the tree are kept as one sorted
  // node (upper_), each entry naming a node of the first level below them
  // and keyed by the bound its ancestors give that node from above, so one
  // search there replaces a search and a node load per upper level. The
  // seek leaves current_ set and the path unloaded (path_valid_ false: a
  // step finds the entry afresh). False when not taken (*result unset).
  bool SeekThroughUpper(const core::Variant& search, int partial, int* result);
  // Builds upper_ from the loaded root; false when the tree is too
  // shallow, too wide or malformed for one.
  bool BuildUpper();
  // Lets the directory and the contents it holds go.
  void DropUpper();

  Range range_;
  IndexEntry current_;
  int32_t current_block_ = 0;
  bool bof_ = true;
  bool eof_ = true;
  bool changed_ = false;
  bool exact_ = true;
  // Whether the path reaches a leaf at a meaningful position.
  bool path_valid_ = false;
  bool stepped_in_leaf_ = false;
  // Node loads of the running operation and the most it may make.
  int64_t loads_done_ = 0;
  int64_t loads_limit_ = 0;
  IndexEntry work_;  // a search value
  IndexEntry edge_;  // the key beside a seam between leaves (StepNext)
  std::vector<std::unique_ptr<IndexNode>> spare_;
  // The upper levels' directory, built at the change serial quiet_serial_
  // (and dropped when that moves) with the root upper_root_; the seeks
  // made since the serial was last seen to change (a directory is built
  // only after a run of them) and whether building failed at this serial.
  std::unique_ptr<IndexNode> upper_;
  // The key of every kUpperStride-th searched entry of upper_ (the last of
  // each block), as a leaf.
  std::unique_ptr<IndexNode> upper_last_;
  // The decoded contents of the node each entry of upper_ names, once a
  // seek has loaded it (they stay right while the directory does): such a
  // seek goes straight to them, without the node cache's lookup. The most
  // bytes from a contents object to the end of its records among them:
  // what is fetched ahead of a search.
  std::vector<std::shared_ptr<const NodeContents>> upper_nodes_;
  size_t upper_span_ = 0;
  int32_t upper_root_ = -1;
  uint64_t quiet_serial_ = ~uint64_t{0};
  int quiet_seeks_ = 0;
  bool upper_failed_ = false;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_INDEX_TAG_H_
