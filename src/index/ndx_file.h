// NdxFile: the NDX single-index file of dBase III (layout in
// ndx_format.h): a 512-byte header block and one tag, an NdxTag named
// after the file.
#ifndef VPDIR_INDEX_NDX_FILE_H_
#define VPDIR_INDEX_NDX_FILE_H_

#include <cstdint>
#include <string>

#include "index/index_file.h"
#include "index/ndx_tag.h"

namespace vpdir::index {

class NdxFile : public IndexFile {
 public:
  // Opens (or, with create, creates) the file. The name gets ".ndx" when
  // it has no extension and the table's directory when it has none. A new
  // file holds only its header until AddTag defines the tag.
  // Throws DbfError: the disk file's messages, or "Index file %s is
  // corrupted" for a header that does not hold together.
  NdxFile(IndexTable* table, const std::string& name, bool create,
          bool overwrite, bool read_write, bool shared);
  ~NdxFile() override;
  void Close() override;

  // Defines the file's one tag (replacing any there was) and builds it.
  IndexTag* AddTag(const std::string& name, const std::string& key_expression,
                   const std::string& for_expression, bool unique,
                   bool ascending) override;
  int32_t AllocateBlock() override;
  int32_t EndOfFile() override;
  // Cuts the file back to its header and one empty root (root block 1,
  // next free block 2), then rebuilds the tag from the table.
  void RebuildAll() override;

  NdxTag* tag() const {
    return tags_.empty() ? nullptr : static_cast<NdxTag*>(tags_[0].get());
  }
  // Cuts the file back to its header block (when nobody else may be
  // reading it); blocks are then allocated from block 1 again, or from the
  // end of a shared file.
  void StartOver();

  static std::string ResolveName(IndexTable* table, const std::string& name);
  // The tag name of a file: its base name in upper case.
  static std::string TagNameOf(const std::string& full_name);
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_NDX_FILE_H_
