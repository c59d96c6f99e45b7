// NtxTag: the one tag of an NTX file (layout in ntx_format.h).
//
// NTX is a true B-tree: an interior page's keys are entries of their own
// and do not repeat in the leaves. The framework walks B+ trees, so a page
// is shown to it as follows. A leaf page is a leaf node of its items. An
// interior page of items 0..n-1 and a rightmost child is an interior node
// of 2n + 1 entries: for each item i, (key i, child i) and then (key i, the
// one-entry leaf of item i itself), and last the rightmost child. The key
// of (key i, child i) bounds its subtree from above, so a search for key i
// that finds nothing equal in child i steps on into item i's leaf, and the
// walk order child 0, item 0, child 1, ... is the framework's order. An
// item's leaf has an odd block number (pages have even ones, in 512-byte
// units) and is made from its parent node, which holds the item's record
// number as the entry's extra number.
//
// Seek, skip, ranges and matches are the framework's; insertion and
// deletion work on the pages themselves (a B-tree split moves the middle
// key up; a page emptied by a deletion borrows from or merges with its
// sibling through their parent's key), and every change raises the file's
// change counter.
//
// Keys are text: C as it is, D as YYYYMMDD, N as zero-filled digits with
// the key's length and decimals (negative numbers remapped). C keys are the
// bytes the table stores, in the table's own code page, as a Clipper program
// builds them from the same bytes; so they are never converted here. Text a
// user types reaches a seek already in the table's code page (the dataset
// and dbftool convert it), and UPPER and LOWER in a key follow that code
// page (expr::TableLink::code_page).
#ifndef VPDIR_INDEX_NTX_TAG_H_
#define VPDIR_INDEX_NTX_TAG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "index/index_tag.h"
#include "index/ntx_format.h"

namespace vpdir::index {

class NtxFile;

class NtxTag : public IndexTag {
 public:
  NtxTag(NtxFile* file, const std::string& name);
  ~NtxTag() override;

  void NormalizeKey(core::Variant* value, bool trim) override;
  int NumberWidth() const override { return -1; }
  void DefineTag(const std::string& key_expression,
                 const std::string& for_expression, bool unique,
                 bool ascending) override;
  bool InsertKey(IndexEntry* entry) override;
  void DeleteCurrent() override;
  int32_t ReadRoot() override;
  void LoadNode(IndexNode* node) override;
  // Never called: the framework does not change NTX trees itself.
  void WriteNode(IndexNode* node) override;
  void ReadHeader() override;
  void WriteHeader() override;
  void BuildFromTable() override;

  NtxFile* ntx_file() const;
  uint32_t decimals() const { return decimals_; }
  uint16_t change_counter() const { return change_counter_; }
  // The counter as another program left it in the file.
  void set_change_counter(uint16_t counter) { change_counter_ = counter; }
  // Gives the tag a fresh empty root page.
  void MakeEmptyRoot() override;
  // The key bytes (key_length() of them) of a normalised key.
  std::string KeyBytes(const core::Variant& key) const;
  // Raises the change counter (written with the header).
  void CountChange();

 protected:
  bool NodeUnchanged(IndexNode* node) override;
  size_t NodeBytes() const override { return ntx::kPageSize; }
  // An item's one-entry leaf is made from its parent page.
  bool UpperLevelsAllowed() const override { return false; }

 private:
  // A place on the way down: a page and the index of an item (or of the
  // rightmost child, items.size()).
  struct Step {
    uint32_t offset;
    ntx::Page page;
    size_t index;
  };
  ntx::Page ReadPage(uint32_t offset);
  void WritePage(uint32_t offset, const ntx::Page& page);
  uint32_t NewPage(const ntx::Page& page);
  // Tag order of two key byte strings (descending tags reversed).
  int Compare(const std::string& a, const std::string& b) const;
  // Whether an item with key exists.
  bool Contains(const std::string& key);
  // The path to item (key, record); false when there is none.
  bool Find(uint32_t offset, const std::string& key, int32_t record,
            std::vector<Step>* path, int64_t* budget);
  // After page path.back() lost an item: lets no page but the root stay
  // empty.
  void Rebalance(std::vector<Step>* path);
  void SetRootPage(uint32_t offset);
  void InsertItem(const std::string& key, int32_t record);
  void DeleteItem(const std::string& key, int32_t record);

  uint32_t decimals_ = 0;
  uint16_t change_counter_ = 0;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_NTX_TAG_H_
