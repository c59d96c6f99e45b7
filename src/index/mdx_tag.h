// MdxTag: a tag of an MDX file. Reads and writes its tag header and nodes
// (layouts in mdx_format.h) and normalises keys: C the text (trailing
// blanks removed when asked), N the number rounded through its 12-byte
// stored form, D the day number as a double (a blank date as 1e100).
#ifndef VPDIR_INDEX_MDX_TAG_H_
#define VPDIR_INDEX_MDX_TAG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "index/index_tag.h"
#include "index/mdx_format.h"

namespace vpdir::index {

class MdxFile;

class MdxTag : public IndexTag {
 public:
  // Longest C key a tag may have.
  static constexpr uint32_t kMaxCharKey = 240;

  // file: the owning file; header_block: where the tag header lies.
  MdxTag(MdxFile* file, const std::string& name, int32_t header_block);
  ~MdxTag() override;

  void NormalizeKey(core::Variant* value, bool trim) override;
  // Also fixes key type and length by evaluating the key expression once
  // on the table's current record, and the entry size and maximum keys.
  void DefineTag(const std::string& key_expression,
                 const std::string& for_expression, bool unique,
                 bool ascending) override;
  // The framework insertion with the extra record number forced to 0.
  int32_t ReadRoot() override;
  void LoadNode(IndexNode* node) override;
  void WriteNode(IndexNode* node) override;
  void ReadHeader() override;
  void WriteHeader() override;
  // The bulk build: every record of the table once, keys sorted, the tree
  // written bottom-up. Leaves root, first and last block set and the
  // header dirty.
  void BuildFromTable() override;
  int NumberWidth() const override { return 10; }

  MdxFile* mdx_file() const;
  uint32_t block_size() const;
  // Key bytes of a normalised key as a node stores them (key_length()
  // bytes at out).
  void EncodeKey(const core::Variant& key, uint8_t* out) const;
  // Gives the tag a fresh empty root block (root, first and last node).
  void MakeEmptyRoot() override;
  // Starts the tag afresh at header_block (a zeroed block there; no root,
  // first or last node yet), as a rebuild does.
  void StartOver(int32_t header_block);
  // For a file moving its trees by delta blocks: moves the block numbers
  // inside a node block of this tag (its link, and an interior node's
  // children), and, once moved, takes the new place of the tag header
  // (header: the header block as written there).
  void MoveNode(uint8_t* block, int32_t delta) const;
  void Moved(int32_t delta, std::vector<uint8_t> header);

 protected:
  size_t NodeBytes() const override { return block_size(); }
  bool NodeBlockAllowed(int32_t block) const override;

 private:
  // Checks the header's numbers against the block size.
  void ValidateHeader(const mdx::TagHeader& h) const;
  static void WritePart(IndexTag* tag, const NodeContents& contents,
                        int32_t block, int32_t previous_block);
  void EncodeNode(const NodeContents& contents, uint8_t* block) const;
  // The tag header block as last read (empty for a new tag): a header
  // written over it keeps the bytes our layout does not name, which files
  // written by dBase use.
  std::vector<uint8_t> header_image_;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_MDX_TAG_H_
