// CdxFile: the CDX compound index file (layout in cdx_format.h): the
// directory tag at offset 0 listing any number of tags, each a CdxTag.
// Block numbers are byte offsets / 512.
#ifndef VPDIR_INDEX_CDX_FILE_H_
#define VPDIR_INDEX_CDX_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "index/cdx_format.h"
#include "index/cdx_tag.h"
#include "index/index_file.h"

namespace vpdir::index {

class CdxFile : public IndexFile {
 public:
  // Opens (or, with create, creates) the file. The name is trimmed, gets
  // ".cdx" when it has no extension, and the table's directory when it has
  // none. A file of 512 bytes or less is made new when opened for writing.
  // Throws DbfError: the disk file's messages, or "Index file %s is
  // corrupted" (naming the tag) for a directory or tag header that does
  // not hold together.
  CdxFile(IndexTable* table, const std::string& name, bool create,
          bool overwrite, bool read_write, bool shared);
  ~CdxFile() override;

  // A tag name must have 1 to 10 characters; both expressions together
  // must fit the header's 512-byte expression area.
  IndexTag* AddTag(const std::string& name, const std::string& key_expression,
                   const std::string& for_expression, bool unique,
                   bool ascending) override;
  bool DeleteTag(const std::string& name) override;
  // Cuts the file to nothing and adds every tag again.
  void RebuildAll() override;
  // Also raises the change counter (and writes it at once) when any tag
  // changed.
  bool UpdateForRecord(int32_t recno, bool appending) override;
  // A shared file: whether the change counter differs from the one last
  // seen (which it then becomes).
  bool ChangedOnDisk() override;
  int32_t AllocateBlock() override;
  int32_t EndOfFile() override;
  void Rename(const std::string& new_table_name) override;

  CdxTag* directory() const { return directory_.get(); }
  uint32_t counter() const { return counter_; }

  static std::string ResolveName(IndexTable* table, const std::string& name);

 private:
  void CreateNew() override;
  // The directory and the tags it lists.
  void ReadFileHeader() override;
  void FlushFileHeader() override;
  // A new directory at offset 0 with an empty root.
  void MakeDirectory();
  void RemoveFromDirectory(const std::string& name);

  std::unique_ptr<CdxTag> directory_;
  uint32_t counter_ = 0;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_CDX_FILE_H_
