// SingleTagFile: what the single-tag index files (NDX, NTX) share: a header
// page followed by node pages of the same size, one tag named after the
// file, pages allocated at the end of the file.
#ifndef VPDIR_INDEX_SINGLE_TAG_FILE_H_
#define VPDIR_INDEX_SINGLE_TAG_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "index/index_file.h"

namespace vpdir::index {

class SingleTagFile : public IndexFile {
 public:
  // The format's sizes.
  struct Shape {
    uint32_t page_bytes;        // the header page and every node page
    size_t key_expression_max;  // longest key expression
    size_t for_expression_max;  // longest FOR expression
    // Whether the header names the next free page (a page taken makes the
    // tag header dirty).
    bool next_free_in_header;
  };

  // Block numbers count 512-byte units. The derived constructor opens the
  // file (OpenOrCreate) with the rule that a file shorter than two pages
  // is corrupted.
  SingleTagFile(IndexTable* table, const std::string& full_name,
                bool read_write, bool shared, const Shape& shape);

  // Defines the file's one tag (replacing any there was) and builds it. An
  // empty name is the file's.
  IndexTag* AddTag(const std::string& name, const std::string& key_expression,
                   const std::string& for_expression, bool unique,
                   bool ascending) override;
  // The end of the file, advanced by one page.
  int32_t AllocateBlock() override;
  int32_t EndOfFile() override;
  // Cuts the file back to its header and one empty root page, then
  // rebuilds the tag from the table.
  void RebuildAll() override;
  // Cuts the file back to its header page (when nobody else may be reading
  // it); pages are then allocated from page 1 again, or from the end of a
  // shared file.
  void StartOver();

  IndexTag* single_tag() const {
    return tags_.empty() ? nullptr : tags_[0].get();
  }
  // The tag name of a single-tag file: its stem in capitals.
  static std::string TagNameOf(const std::string& full_name);

 protected:
  // The rules OpenOrCreate takes for these files.
  OpenRules Rules() const;
  // A tag of the format, not yet defined or read.
  virtual std::unique_ptr<IndexTag> MakeTag(const std::string& name) = 0;
  // Marks the tag header to be written after a rebuild (a format with a
  // change counter counts one).
  virtual void MarkRebuilt(IndexTag* tag) { tag->set_header_dirty(true); }
  // A zeroed header page; pages follow from page 1.
  void CreateNew() override;
  // The tag, named after the file, reads its header.
  void ReadFileHeader() override;

  int32_t units_per_page() const {
    return static_cast<int32_t>(shape_.page_bytes / block_unit_);
  }

 private:
  Shape shape_;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_SINGLE_TAG_FILE_H_
