// NtxFile: the NTX single-index file of Clipper (layout in ntx_format.h):
// a 1024-byte header page and one tag, an NtxTag named after the file.
// Block numbers count 512-byte units (a page's is its offset / 512).
#ifndef VPDIR_INDEX_NTX_FILE_H_
#define VPDIR_INDEX_NTX_FILE_H_

#include <memory>
#include <string>

#include "index/ntx_tag.h"
#include "index/single_tag_file.h"

namespace vpdir::index {

class NtxFile : public SingleTagFile {
 public:
  // Opens (or, with create, creates) the file. The name gets ".ntx" when
  // it has no extension and the table's directory when it has none. A new
  // file holds only its header until AddTag defines the tag.
  // Throws DbfError: the disk file's messages, or "Index file %s is
  // corrupted" for a header that does not hold together.
  NtxFile(IndexTable* table, const std::string& name, bool create,
          bool overwrite, bool read_write, bool shared);
  ~NtxFile() override;

  NtxTag* tag() const { return static_cast<NtxTag*>(single_tag()); }
  // A shared file: whether the header's change counter differs from the
  // one last seen (which it then becomes).
  bool ChangedOnDisk() override;

  static std::string ResolveName(IndexTable* table, const std::string& name);

 protected:
  std::unique_ptr<IndexTag> MakeTag(const std::string& name) override;
  // A rebuild counts a change.
  void MarkRebuilt(IndexTag* tag) override;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_NTX_FILE_H_
