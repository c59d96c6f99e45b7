// NdxTag: the one tag of an NDX file (layout in ndx_format.h). Keys: C the
// text (trailing blanks removed when asked), N the number as a double, D
// the day number as a double (a blank date as 1e100). NDX has no
// descending order; a FOR condition is not stored in the file.
#ifndef VPDIR_INDEX_NDX_TAG_H_
#define VPDIR_INDEX_NDX_TAG_H_

#include <cstdint>
#include <string>

#include "index/index_tag.h"
#include "index/ndx_format.h"

namespace vpdir::index {

class NdxFile;

class NdxTag : public IndexTag {
 public:
  NdxTag(NdxFile* file, const std::string& name);
  ~NdxTag() override;

  void NormalizeKey(core::Variant* value, bool trim) override;
  // Also fixes key type and length by evaluating the key expression once,
  // then builds the tree into the file cut back to its header.
  void DefineTag(const std::string& key_expression,
                 const std::string& for_expression, bool unique,
                 bool ascending) override;
  int32_t ReadRoot() override;
  void LoadNode(IndexNode* node) override;
  void WriteNode(IndexNode* node) override;
  void ReadHeader() override;
  void WriteHeader() override;
  void BuildFromTable() override;
  int NumberWidth() const override { return 1; }

  NdxFile* ndx_file() const;
  // Gives the tag a fresh zeroed root block.
  void MakeEmptyRoot() override;

 protected:
  size_t NodeBytes() const override { return ndx::kBlockSize; }

 private:
  static void WritePart(IndexTag* tag, const NodeContents& contents,
                        int32_t block, int32_t previous_block);
  void EncodeNode(const NodeContents& contents, uint8_t* block) const;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_NDX_TAG_H_
