// DbfHandler: the table cursor. On top of the physical record access of
// DbfFields it owns the table's open index files (63 slots) and the current
// order (one tag, or none for natural order), and provides navigation in
// index order, hiding of deleted records, a filter held as a record bit
// set, seeks, key ranges, locate, record counting, maintenance of every
// open tag on each write, index creation and re-indexing, copy, pack and
// zap.
//
// Visibility: a record is visible when FilterAccepts() and it is not
// deleted (or use_deleted() is on). Only navigation by code (-3 first, -4
// last, -1 next, -2 previous, -5 again) honours it; GetRec with a positive
// record number reads that record whatever it holds.
//
// Filter: SetFilter compiles the expression and evaluates it once over the
// table into a bit set; navigation then tests bits only. Every write
// (append or replace) re-evaluates the filter on the written record and
// updates its bit, so the set stays current without a rebuild.
//
// Read cache: a table held unshared reads single records through a cache of
// whole records (kCacheBytes) while the cache is on: in natural order and
// during scans, builds, pack and reindex; off while an order is selected
// (records then come in key order, and a cache would read 32 KiB per
// record). A shared table reads every single record from the file, so a
// record read after a record lock always shows the other programs' writes.
//
// Pack writes the new table and memo file completely under temporary names
// and swaps them in through FileSwap (cursor/file_swap.h), whose journal
// the next DbfHandler that opens the table completes after a crash, so the
// table is always either the old one or the new one.
//
// The class is implemented in four files: dbf_handler.cc (cache,
// navigation, seeks, filter, orders), index_files.cc (the index-file slots),
// table_copy.cc (copy, pack, zap) and locate.cc.
#ifndef VPDIR_CURSOR_DBF_HANDLER_H_
#define VPDIR_CURSOR_DBF_HANDLER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record_bit_set.h"
#include "core/variant.h"
#include "dbf/dbf_fields.h"
#include "expr/expression.h"
#include "index/index_file.h"
#include "index/index_table.h"
#include "index/index_tag.h"
#include "platform/file.h"

namespace vpdir::cursor {

// Sort codes of IndexOn (and the dataset's CreateTag). The marked codes
// sort as the plain ones and also set the index file's sort flag.
enum SortCode : int {
  kSortAscending = 0,
  kSortDescending = 1,
  kSortAscendingMarked = 7,
  kSortDescendingMarked = 8,
};

// Duplicate codes of IndexOn: a unique tag keeps one record per key.
enum DuplicatesCode : int {
  kUniqueKeys = 0,
  kDuplicateKeys = 1,
};

class DbfHandler : public dbf::DbfFields, public index::IndexTable {
 public:
  // Index file slots.
  static constexpr int kIndexSlots = 63;
  // The read cache's size before rounding down to whole records.
  static constexpr size_t kCacheBytes = 32768;
  // Longest tag name SetOrder keeps.
  static constexpr size_t kMaxOrderName = 16;

  // Opens the table (DbfFields); first completes a pack swap a crash
  // interrupted (see the top of the file).
  DbfHandler(const std::string& name, bool read_write, bool shared);
  // Closes every index file and the table; errors are swallowed (call
  // Close to see them).
  ~DbfHandler() override;

  // Closes the index files, then the table (DbfFile::Close). Throws the
  // first failure; everything is closed regardless.
  void Close();

  // --- Disk-file slots overridden. ---
  // The read cache (see above).
  int64_t ReadAt(void* buf, size_t length, uint64_t offset) override;
  // Renames the table and memo file, then every open index file named
  // after the table.
  void RenameFile(const std::string& new_name) override;
  void Truncate(uint64_t size) override;
  void WriteAt(const void* buf, size_t length, uint64_t offset) override;

  // --- DbfFile slots overridden. ---
  // Under every open index file's lock; the tags are kept current through
  // event 7.
  int32_t AppendRec() override;
  // Append batches take every open index file's lock before the header
  // lock (the order every append takes them in) and hold both to the
  // batch's end.
  void BeginAppendBatch() override;
  void EndAppendBatch() override;
  // Event 7: filter bit and every open tag; event 8: index files flushed
  // and the order reloaded.
  void StatusUpdate(int event, int32_t value) override;
  // Navigation in the current order with visibility (see the top).
  void GetRec(int32_t code) override;
  void PutRec(int32_t recno) override;
  void SetLockProtocol(dbf::LockProtocol protocol) override;
  bool IndexOpenForLock() const override { return slots_[0] != nullptr; }

  // --- Seeks and moves in the current order. ---
  // Seek in the current order (key as text, or as a value of the tag's
  // type). Found flag; soft_seek() decides where a miss stands.
  virtual bool Find(const std::string& key);
  virtual bool FindKey(const core::Variant& key);
  // Where Find(key) would land, without reading the record there (for
  // many seeks that want only the record number): Find's found flag, and
  // *recno the record it would stand on, 0 at the end of the order. Find
  // itself, the table moved, with soft seek on, a filter in force or
  // deleted records hidden; otherwise the table stays where it is and only
  // the order's position moves (the next move in the order starts with a
  // seek or a record number).
  bool FindPosition(const std::string& key, int32_t* recno);
  // Exact seek in the named tag without moving the table: the record
  // number, 0 when absent, -1 when no open file has that tag.
  virtual int32_t FindInTag(const std::string& tag_name,
                            const std::string& key);
  // Moves n visible records (negative: backwards; 0 re-reads).
  virtual void Skip(int32_t n);

  // --- Visibility. ---
  // True when no filter bit set is in force or the current record's bit
  // is set.
  virtual bool FilterAccepts();

  // --- Locks. ---
  // Locks every open index file; when one fails the others are released
  // and the failure raised.
  virtual bool LockIndexes();

  // --- Counting, cache, filter. ---
  // exact: the visible records counted by a walk (the current record is
  // read again afterwards); else the header's count.
  int64_t RecordCount(bool exact);
  void UnlockIndexes();
  // false switches the cache off and keeps it off.
  void AllowBuffering(bool allow);
  void SetBuffering(bool on);
  bool buffering() const { return cache_on_; }

  // Installs (or, with an empty text, removes) the filter. rebuild: build
  // the bit set again even when nothing changed. case_insensitive and
  // partial are the comparison options of the compiled expression.
  // "Filter expression must return boolean result" for another result.
  void SetFilter(const std::string& expression, bool case_insensitive,
                 bool rebuild, bool partial);
  void SetFilterActive(bool on);
  void RefreshFilter();
  bool filter_active() const { return filter_on_; }
  bool bit_set_in_force() const { return bits_in_force_; }
  const core::RecordBitSet* filter_bits() const { return bits_.get(); }
  // Milliseconds the last bit set took to build.
  uint64_t filter_build_ms() const { return filter_build_ms_; }
  // Evaluations of the filter expression since the table opened (what a
  // bit set saves is visible here).
  uint64_t filter_evaluations() const { return filter_evaluations_; }

  // --- Ranges, orders and index files. ---
  // False without an order. Empty texts mean no bound.
  bool SetKeyRange(const std::string& low, const std::string& high, bool prefix,
                   bool high_equal, bool low_equal);
  void ClearRange();
  // Closes all index files, opens each of the list (names separated by
  // commas or semicolons outside double quotes) and selects tag_name.
  void IndexOpen(const std::string& list, const std::string& tag_name);
  // Opens one index file: the 1-based slot, or -1 when it is open already.
  // A name without directory is taken in the table's directory, without
  // extension gets ".ndx". The 64th file is refused. A file whose rebuild
  // was interrupted (its journal is there) is first made afresh from the
  // tag definitions of the journal (read-write tables; a read-only one
  // gets "Rebuilding index file %s was interrupted ...").
  int IndexFileOpen(const std::string& name);
  // The full name IndexFileOpen gives name (directory and extension).
  std::string ResolveIndexName(const std::string& name) const;
  // Closes the open index file of that name (false when none).
  bool IndexClose(const std::string& file_name);
  void IndexCloseAll();
  // The n-th tag (1-based) over all open files, null when none.
  index::IndexTag* TagByPosition(int n) const;
  // 0 deleted, -1 the file refused, 1 no name given. A file left without
  // tags is closed.
  int TagDelete(const std::string& file_name, const std::string& tag_name);
  // Builds a tag into an index file (created when missing) and closes the
  // file again. sort: a SortCode; duplicates: a DuplicatesCode.
  void IndexOn(const std::string& file_name, const std::string& tag_name,
               int sort, int duplicates, const std::string& for_expression,
               const std::string& key_expression);
  // Selects the order by tag name (empty: natural order). Returns its slot
  // (0 for natural order). "Cannot find index tag %s".
  int SetOrder(const std::string& tag_name, bool keep_position);
  // Rebuilds every tag of every open index file, then goes to the first
  // record in the order.
  void Reindex();

  // --- Copy, pack, zap, locate. ---
  // Writes the visible records (current order and filter) into a new
  // table file_name with compacted memos. The new files are written under
  // temporary names, flushed and then renamed into place.
  void CopyTo(const std::string& file_name);
  // Removes the deleted records (unshared tables only), compacts the memo
  // file and rebuilds the open index files.
  void Pack();
  // Empties the table and its memo file (unshared tables only) and the
  // open index files.
  void Zap();
  // Finds the first record whose fields (names separated by ';') hold the
  // values, through a tag whose key begins with those fields, or by a
  // scan. start: scan from the record after it (0: from the first; a
  // start forces the scan). partial: the last value may be a prefix.
  bool Locate(const std::string& fields,
              const std::vector<std::optional<std::string>>& values,
              int32_t start, bool partial, bool case_insensitive);

  // --- State. ---
  index::IndexFile* slot(int n) const {  // 1-based; null when empty
    return n >= 1 && n <= kIndexSlots ? slots_[n - 1].get() : nullptr;
  }
  int index_file_count() const;
  index::IndexTag* order() const { return order_; }
  const std::string& order_name() const { return order_name_; }
  bool valid_record() const { return valid_record_; }
  bool off_order() const { return off_order_; }
  bool found() const { return found_; }
  bool soft_seek() const { return soft_seek_; }
  void set_soft_seek(bool on) { soft_seek_ = on; }

  // --- IndexTable. ---
  expr::TableLink* ExpressionLink() override;
  std::string Alias() const override { return alias(); }
  std::string TableFileName() const override { return full_name(); }
  bool HasRecordBuffer() const override { return true; }
  bool RecordChanged() const override { return record_changed(); }
  void UseOldImage(bool old) override;
  int32_t CurrentRecord() const override { return recno(); }
  uint32_t RecordCount() override { return record_count(); }
  void BuildTop() override;
  void BuildSkip() override;
  bool BuildEof() const override { return eof(); }
  core::ProgressSink& BuildProgress() override { return Progress(); }
  bool ExactMatch() const override { return exact_match(); }
  bool ProductionIndex() const override { return production_index(); }
  void SetProductionIndex() override;

  // The name of the journal of a pack swap of table_name.
  static std::string PackJournalName(const std::string& table_full_name);
  // The name of the journal of an in-place rebuild of a shared index file
  // (see IndexFileOpen).
  static std::string ReindexJournalName(const std::string& index_full_name);

 private:
  class IndexLockScope;
  class StateScope;

  // The record handler's visibility test of the record in the buffer.
  bool Visible();
  // Reads the record physically (DbfFields), cache state kept.
  void ReadPhysical(int32_t code) { dbf::DbfFields::GetRec(code); }
  // GetRec without the ClipLock index locks (the caller holds them).
  void GetRecLocked(int32_t code);
  // Runs scan (a walk over every record a filter or a search must see) in
  // physical order, or within the order when the order has a range, with
  // buffered reads while in physical order; the order and the buffering
  // come back afterwards, also when the scan raises.
  template <typename Scan>
  void InScanOrder(Scan&& scan);
  // After a step of the order by code: hints the records the next steps
  // will read, so that a walk in tag order finds them in the cache.
  void HintUpcoming(int32_t code);
  void RecomputeOffOrder();
  void ClearOrder(bool keep_cache);
  int FirstFreeSlot() const;
  // Opens (or creates) an index file through the index factory, with this
  // table's lock protocol and lock timing.
  std::unique_ptr<index::IndexFile> MakeIndexFile(const std::string& full,
                                                  bool create);
  index::IndexTag* FindTag(const std::string& name, int* slot) const;
  // Evaluates the filter on the record buffer.
  bool EvaluateFilter();
  void BuildBitSet();
  void ResetCache();
  // Rebuilds every tag of the file in slot i (0-based): an unshared MDX
  // file by replacement (a new file renamed over it), others in place
  // under the index lock (unshared) or the whole-file lock (shared).
  void RebuildIndexFile(int i);
  // The rebuild of an unshared file: a new file renamed over the old one.
  void ReplaceIndexFile(int i);

  // Pack, step by step: what it sets aside while it runs, the files it
  // writes and swaps, and the reopening on the new file.
  struct PackSetAside {
    std::string order;
    bool cache;
    bool use_deleted;
    bool filter;
  };
  struct PackFiles {
    std::string table, temp;              // the table and its replacement
    std::string memo, temp_memo, backup;  // empty without a memo file
  };
  // An open index file rebuilt over the new table under a temporary name
  // before the swap, so that the swap replaces table and indexes together.
  struct IndexCopy {
    int slot;          // 0-based
    std::string temp;  // where it is built
  };
  PackSetAside SetAsideForPack();
  void RestoreAfterPack(const PackSetAside& saved);
  PackFiles PackFileNames();
  // Pack (keep_records) or zap: the new files built beside the old ones
  // and swapped in together.
  void Rewrite(bool keep_records);
  // Temporary names beside temp_table for the index files open.
  std::vector<IndexCopy> PlanIndexCopies(const std::string& temp_table) const;
  // Builds every planned index file over the table temp_table, with the
  // tags of the file it replaces.
  void BuildIndexCopies(const std::string& temp_table,
                        const std::vector<IndexCopy>& copies);
  // Closes the old (now unnamed) file, lets go of hold (the new table held
  // through the swap), opens the new one and the new index files.
  void ReopenPacked(platform::File* hold, const std::vector<IndexCopy>& copies);
  // keep_records false: the header and an empty memo file only.
  void WriteCopy(const std::string& target, const std::string& memo_target,
                 bool keep_records = true);
  // A table file name in the table's directory that does not exist yet.
  std::string TemporaryName(const std::string& extension) const;
  // The memo file name of a table file name, for this table's version.
  std::string MemoNameFor(const std::string& table_name) const;

  std::array<std::unique_ptr<index::IndexFile>, kIndexSlots> slots_;
  // The current order: a tag of one of the slots' files, or null.
  index::IndexTag* order_ = nullptr;
  std::string order_name_;
  // Steps in a leaf since HintUpcoming last asked for a batch of pages.
  int steps_since_touch_ = 0;

  // Read cache. Invariant: when cache_first_ >= 0 the bytes of the file
  // at [cache_first_, cache_end_) are cache_[0 .. cache_end_ -
  // cache_first_).
  std::vector<char> cache_;
  int64_t cache_first_ = -1;
  int64_t cache_end_ = 0;
  bool cache_on_ = false;
  bool batch_indexes_locked_ = false;  // BeginAppendBatch locked them
  bool cache_allowed_ = true;

  bool valid_record_ = false;
  bool off_order_ = false;
  bool found_ = false;
  bool soft_seek_ = false;

  // Filter.
  bool filter_on_ = false;
  std::string filter_text_;
  bool filter_case_insensitive_ = false;
  bool filter_partial_ = true;
  std::unique_ptr<expr::Expression> filter_expr_;
  std::unique_ptr<core::RecordBitSet> bits_;
  bool bits_in_force_ = false;
  uint64_t filter_build_ms_ = 0;
  uint64_t filter_evaluations_ = 0;
  // The record buffer of the write being indexed while UseOldImage(true)
  // points the expressions at the old image; null otherwise.
  char* new_image_ = nullptr;
};

}  // namespace vpdir::cursor

#endif  // VPDIR_CURSOR_DBF_HANDLER_H_
