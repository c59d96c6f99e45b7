// CdxTag: a tag of a CDX compound index file (layout in cdx_format.h), or
// the file's directory tag. Keys: C the text (trailing blanks removed when
// asked), N a double, D the day number as a double (a blank date as 0), a
// logical value as C(1); Visual FoxPro's 4-byte integer keys are read and
// kept too.
//
// Interior entries carry the record number of their subtree's greatest key,
// so equal keys stay in record-number order. Descending tags are stored
// ascending and read backwards. A tag whose collation this engine cannot
// reproduce (GENERAL and the other FoxPro collations), or whose key
// expression it cannot compile, walks in its stored order; anything that
// needs a key computed for it (insertion, seeks, ranges) is refused with a
// message naming the tag.
#ifndef VPDIR_INDEX_CDX_TAG_H_
#define VPDIR_INDEX_CDX_TAG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "index/cdx_format.h"
#include "index/index_tag.h"

namespace vpdir::index {

class CdxFile;

class CdxTag : public IndexTag {
 public:
  // file: the owning file; header_block: where the tag header lies (in
  // 512-byte blocks). directory: the file's directory tag.
  CdxTag(CdxFile* file, const std::string& name, int32_t header_block,
         bool directory = false);
  ~CdxTag() override;

  void NormalizeKey(core::Variant* value, bool trim) override;
  // Also fixes key type and length by evaluating the key expression once
  // (an empty expression: C(10)), then builds the tag or gives it an empty
  // root, and writes its header.
  void DefineTag(const std::string& key_expression,
                 const std::string& for_expression, bool unique,
                 bool ascending) override;
  // The framework insertion with the record number as the extra one.
  int32_t ReadRoot() override;
  void LoadNode(IndexNode* node) override;
  // Writes the node, splitting a leaf whose keys no longer fit packed and
  // an interior node holding more than its maximum entries.
  void WriteNode(IndexNode* node) override;
  void ReadHeader() override;
  void WriteHeader() override;
  void BuildFromTable() override;

  CdxFile* cdx_file() const;
  bool directory() const { return directory_; }
  // The collation name as the header holds it (empty: machine order).
  const std::string& collation() const { return collation_; }
  // Why keys cannot be computed for this tag (empty when they can).
  const std::string& read_only_reason() const { return read_only_reason_; }
  // Gives the tag a fresh empty leaf root.
  void MakeEmptyRoot() override;
  // Key bytes as a node stores them (key_length() bytes at out).
  void EncodeKey(const KeyView& key, uint8_t* out) const;
  // The trailing byte leaves drop: a blank for C keys, else zero.
  uint8_t pad() const { return key_type_ == 'C' ? ' ' : 0; }
  // Counter of the directory header (directory tag only).
  uint32_t counter() const { return counter_; }
  void set_counter(uint32_t c) { counter_ = c; }

 protected:
  size_t NodeBytes() const override { return cdx::kNodeSize; }

 private:
  // Fixes key_type_ from the compiled key expression and key length.
  void InferKeyType();
  // Whether expression is nothing but a Visual FoxPro integer field.
  bool IsIntegerField(const std::string& expression) const;
  // Sets entry i of c from the key_length bytes of a stored key (trail:
  // how many of them are known to be trailing pad).
  void PutKey(NodeContents* c, int i, const uint8_t* key, int32_t value,
              int32_t extra, uint32_t trail = 0) const;
  void EncodeNode(const NodeContents& contents, bool root, int32_t left,
                  int32_t right, uint8_t* block) const;
  static void WritePart(IndexTag* tag, const NodeContents& contents,
                        int32_t block, int32_t previous_block);
  // Entries of a leaf that move left when it is split (0: it fits).
  int LeafSplitPoint(const NodeContents& contents);
  void LeafKeys(const NodeContents& contents, std::vector<cdx::LeafKey>* out,
                uint32_t* max_recno) const;
  // Sets the right link of the node at offset left to right.
  void PatchRightLink(int32_t left, int32_t right);

  bool directory_;
  bool int_key_ = false;  // a 4-byte integer key
  std::string collation_;
  std::string read_only_reason_;
  uint8_t signature_ = 1;
  uint32_t counter_ = 0;
  // The node being split and its left neighbour before the split (byte
  // offsets), for WritePart.
  IndexNode* splitting_ = nullptr;
  int32_t splitting_left_ = cdx::kNoNode;
  std::vector<cdx::LeafKey> leaf_keys_;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_CDX_TAG_H_
