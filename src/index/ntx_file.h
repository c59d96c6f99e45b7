// NtxFile: the NTX single-index file of Clipper (layout in ntx_format.h):
// a 1024-byte header page and one tag, an NtxTag named after the file.
// Block numbers count 512-byte units (a page's is its offset / 512).
#ifndef VPDIR_INDEX_NTX_FILE_H_
#define VPDIR_INDEX_NTX_FILE_H_

#include <cstdint>
#include <string>

#include "index/index_file.h"
#include "index/ntx_tag.h"

namespace vpdir::index {

class NtxFile : public IndexFile {
 public:
  // Opens (or, with create, creates) the file. The name gets ".ntx" when
  // it has no extension and the table's directory when it has none. A new
  // file holds only its header until AddTag defines the tag.
  // Throws DbfError: the disk file's messages, or "Index file %s is
  // corrupted" for a header that does not hold together.
  NtxFile(IndexTable* table, const std::string& name, bool create,
          bool overwrite, bool read_write, bool shared);
  ~NtxFile() override;
  void Close() override;

  // Defines the file's one tag (replacing any there was) and builds it.
  IndexTag* AddTag(const std::string& name, const std::string& key_expression,
                   const std::string& for_expression, bool unique,
                   bool ascending) override;
  // The end of the file, advanced by one page.
  int32_t AllocateBlock() override;
  int32_t EndOfFile() override;
  // Cuts the file back to its header and one empty root page, then
  // rebuilds the tag from the table.
  void RebuildAll() override;

  NtxTag* tag() const {
    return tags_.empty() ? nullptr : static_cast<NtxTag*>(tags_[0].get());
  }
  // Cuts the file back to its header page (when nobody else may be reading
  // it); pages are then allocated from page 1 again, or from the end of a
  // shared file.
  void StartOver();

  static std::string ResolveName(IndexTable* table, const std::string& name);
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_NTX_FILE_H_
