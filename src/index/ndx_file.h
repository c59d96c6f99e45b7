// NdxFile: the NDX single-index file of dBase III (layout in
// ndx_format.h): a 512-byte header block and one tag, an NdxTag named
// after the file.
#ifndef VPDIR_INDEX_NDX_FILE_H_
#define VPDIR_INDEX_NDX_FILE_H_

#include <memory>
#include <string>

#include "index/ndx_tag.h"
#include "index/single_tag_file.h"

namespace vpdir::index {

class NdxFile : public SingleTagFile {
 public:
  // Opens (or, with create, creates) the file. The name gets ".ndx" when
  // it has no extension and the table's directory when it has none. A new
  // file holds only its header until AddTag defines the tag. RebuildAll
  // leaves root block 1 and next free block 2 in an empty file's header.
  // Throws DbfError: the disk file's messages, or "Index file %s is
  // corrupted" for a header that does not hold together.
  NdxFile(IndexTable* table, const std::string& name, bool create,
          bool overwrite, bool read_write, bool shared);
  ~NdxFile() override;

  NdxTag* tag() const { return static_cast<NdxTag*>(single_tag()); }

  static std::string ResolveName(IndexTable* table, const std::string& name);

 protected:
  std::unique_ptr<IndexTag> MakeTag(const std::string& name) override;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_NDX_FILE_H_
