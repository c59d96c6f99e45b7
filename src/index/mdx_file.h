// MdxFile: the MDX multiple-index file (layout in mdx_format.h): its file
// header and tag table, up to 47 tags, each an MdxTag.
#ifndef VPDIR_INDEX_MDX_FILE_H_
#define VPDIR_INDEX_MDX_FILE_H_

#include <cstdint>
#include <string>

#include "index/index_file.h"
#include "index/mdx_format.h"
#include "index/mdx_tag.h"

namespace vpdir::index {

class MdxFile : public IndexFile {
 public:
  // Opens (or, with create, creates) the file. The name is trimmed, gets
  // ".mdx" when it has no extension, and the table's directory when it has
  // none. create: make a new file when none exists (overwrite: always).
  // Throws DbfError: the disk file's messages, or "Index file %s is
  // corrupted" for a file whose header or tags do not hold together.
  MdxFile(IndexTable* table, const std::string& name, bool create,
          bool overwrite, bool read_write, bool shared);
  // Closes: a modified file gets its date, tag count and next free block
  // written into the header. Errors at this point are swallowed; call
  // Close() to see them.
  ~MdxFile() override;

  // A tag name must have 1 to 10 characters; key expressions at most 220,
  // FOR expressions what fits their field. The 48th tag is refused.
  IndexTag* AddTag(const std::string& name, const std::string& key_expression,
                   const std::string& for_expression, bool unique,
                   bool ascending) override;
  bool DeleteTag(const std::string& name) override;
  int32_t AllocateBlock() override;
  int32_t EndOfFile() override;
  // Rebuilds every tag; a process killed meanwhile leaves a file that
  // opens with the old trees or the new ones (see mdx_file.cc).
  // REQUIRES: the index lock (the whole-file lock when shared).
  void RebuildAll() override;
  void Rename(const std::string& new_table_name) override;

  uint32_t block_size() const { return block_size_; }
  uint32_t block_units() const { return block_units_; }
  uint32_t header_length() const { return header_length_; }
  MdxTag* tag(int i) const { return static_cast<MdxTag*>(tags_[i].get()); }

  // Full name resolution of the constructor (exposed for the handler).
  static std::string ResolveName(IndexTable* table, const std::string& name);

 private:
  void ReadFileHeader() override;
  void CreateNew() override;
  // A modified file gets its date, tag count and next free block.
  void FlushFileHeader() override;
  // Rewrites the tag count and the tag table (clear: zero each entry
  // first).
  void WriteTagTable(bool clear);
  // Copies the trees of every tag from blocks [from, from + length) to
  // [to, to + length), the block numbers inside them moved along, then
  // points the tags and the tag table at the copy.
  // REQUIRES: the two ranges do not overlap; each tag's header block and
  // nodes lie in [from, from + length), each tag's in one run.
  void MoveTrees(int32_t from, int32_t length, int32_t to);

  uint32_t block_size_ = mdx::kBlockSize;
  uint32_t block_units_ = mdx::kBlockUnits;
  uint32_t header_length_ = mdx::kHeaderLength;
};

// Writes the name of the table an MDX file belongs to into its header (a
// file built beside a table under a temporary name, before it takes the
// table's name). False when the header cannot be read or written.
bool StampMdxTableName(const std::string& mdx_full_name,
                       const std::string& table_name);

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_MDX_FILE_H_
