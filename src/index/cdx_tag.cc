/*
 * Translates between a CDX tag's on-disk blocks and the generic index framework. ReadHeader
 * decodes and validates the header, compiles the key and FOR expressions and settles the key type.
 * LoadNode then turns a packed leaf or fixed-width interior block into IndexNode entries through
 * PutKey. Writing goes the other way: WriteNode first splits any node that no longer fits, using
 * LeafSplitPoint and the WritePart callback with splitting_ and splitting_left_ as shared state,
 * and EncodeNode then packs the node with EncodeKey. Sibling links and child pointers are stored
 * as byte offsets converted by OffsetOf, and whole rebuilds go to CdxWriter.
 */
#include "index/cdx_tag.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/bytes.h"
#include "core/dbf_date.h"
#include "core/errors.h"
#include "expr/field_variable.h"
#include "index/cdx_file.h"
#include "index/cdx_writer.h"
#include "index/index_table.h"

namespace vpdir::index {
namespace {

using core::VariantKind;

// A tag of a collation this engine cannot reproduce (tag, collation).
constexpr char kTagCollationUnsupported[] =
    "Index tag %s uses the collation %s, which cannot be reproduced here: "
    "it can be read in its stored order only";

// Leaves are split so that the entries moving left take less than this
// many packed bytes.
constexpr size_t kLeafSplitBytes = 250;

// Turns a block number into the byte offset the format stores, e.g. block 3 becomes 3 * kUnit; the
// multiply is done unsigned before the cast back.
int32_t OffsetOf(int32_t block) {
  return static_cast<int32_t>(static_cast<uint32_t>(block) * cdx::kUnit);
}

}  // namespace

CdxTag::CdxTag(CdxFile* file, const std::string& name, int32_t header_block,
               bool directory)
    : IndexTag(file, name), directory_(directory) {
  kind_text_ = "CDX";
  header_block_ = header_block;
  interior_recno_ = true;
  interior_last_keyed_ = true;
  // A directory tag keys tag names, so its type and length are fixed here instead of coming from a
  // header expression.
  if (directory_) {
    key_type_ = 'C';
    key_length_ = cdx::kTagNameLength;
    max_keys_ = cdx::MaxInteriorKeys(key_length_);
  }
}

CdxTag::~CdxTag() { WriteHeaderQuietly(); }

CdxFile* CdxTag::cdx_file() const { return static_cast<CdxFile*>(file_); }

void CdxTag::NormalizeKey(core::Variant* value, bool trim) {
  // A tag with a non-empty read-only reason refuses to compute any key, because a key built
  // without its collation or expression would not match the stored order.
  if (!read_only_reason_.empty()) throw core::DbfError(read_only_reason_);
  switch (key_type_) {
    case 'N': {
      // A blank value counts as 0. A 4-byte integer key is rounded here, so 2.5 becomes 2 under
      // the default round-to-nearest-even mode, matching what EncodeKey stores.
      const double d =
          value->kind() == VariantKind::kEmpty ? 0.0 : value->AsFloat();
      value->SetFloat(int_key_ ? std::nearbyint(d) : d);
      break;
    }
    case 'D': {
      const double day = KeyDay(*value);
      // Day numbers below 1, as for a blank date, collapse to 0 so all of them compare equal.
      value->SetFloat(day >= 1 ? day : 0.0);
      break;
    }
    default:
      NormalizeCharKey(value, trim);
      break;
  }
}

void CdxTag::InferKeyType() {
  int_key_ = false;
  if (directory_ || !key_expr_) {
    key_type_ = 'C';
    return;
  }
  // The header names no key type: the expression's result on the table's
  // record buffer (blank when no record is read) tells it.
  expr::ExprType type = expr::ExprType::kUnknown;
  IndexTable* t = table();
  if (t != nullptr && t->HasRecordBuffer()) {
    // An expression that fails to evaluate leaves the type unknown, which falls through to C
    // instead of failing the read.
    try {
      expr::ExprValue v;
      type = key_expr_->Evaluate(&v);
    } catch (const core::EngineError&) {
      type = expr::ExprType::kUnknown;
    }
  }
  switch (type) {
    case expr::ExprType::kNumber:
    case expr::ExprType::kInteger:
    case expr::ExprType::kDateTime:
      key_type_ = 'N';
      // A numeric result is a 4-byte integer key only when the stored length is 4; length 8 is a
      // double.
      int_key_ = key_length_ == 4;
      break;
    case expr::ExprType::kDate:
      key_type_ = 'D';
      break;
    default:
      key_type_ = 'C';
      break;
  }
  // Only numeric length 8, integer length 4 and date length 8 have a layout here. A numeric key of
  // length 6, for example, becomes C with a reason, so the tag still walks in stored order but
  // refuses new keys.
  if ((key_type_ == 'N' && key_length_ != 8 && !int_key_) ||
      (key_type_ == 'D' && key_length_ != 8)) {
    // A key this engine does not lay out (currency, say): its bytes in
    // stored order.
    key_type_ = 'C';
    int_key_ = false;
    read_only_reason_ = core::Format(core::msg::kTagKeyType, name_.c_str());
  }
}

bool CdxTag::IsIntegerField(const std::string& expression) const {
  IndexTable* t = table();
  if (t == nullptr || t->ExpressionLink() == nullptr) return false;
  const std::shared_ptr<expr::ExprVariable> v =
      t->ExpressionLink()->FindVariable(TrimBlanks(expression));
  if (v == nullptr || v->Category() != expr::kCategoryField) return false;
  const auto& layout = static_cast<const expr::FieldVariable&>(*v).layout();
  return layout.type == 'I' && layout.binary;
}

void CdxTag::DefineTag(const std::string& key_expression,
                       const std::string& for_expression, bool unique,
                       bool ascending) {
  // State read from an earlier header is reset, so a redefined tag starts with machine order,
  // signature 1 and no read-only reason.
  IndexTag::DefineTag(key_expression, for_expression, unique, ascending);
  collation_.clear();
  read_only_reason_.clear();
  signature_ = 1;
  int_key_ = false;
  if (key_expression.find_first_not_of(' ') == std::string::npos) {
    key_type_ = 'C';
    key_length_ = cdx::kTagNameLength;
  } else if (ProbeKeyShape(8, 8) == VariantKind::kNumeric &&
             IsIntegerField(key_expression)) {
    // Visual FoxPro keys an integer field by its 4 bytes.
    key_length_ = 4;
    int_key_ = true;
  }
  // The length is checked before max_keys_ is derived from it.
  CheckKeyLength(cdx::kMaxKeyLength);
  max_keys_ = cdx::MaxInteriorKeys(key_length_);
  descending_stored_ = false;
  // Keys are always stored ascending; a descending tag only navigates in reverse.
  reverse_navigation_ = !ascending_;
  DiscardTree();
  FillNewTree();
}

// A fresh block becomes a root leaf with no keys. header_dirty_ makes the new root offset reach
// the header on the next WriteHeader.
void CdxTag::MakeEmptyRoot() {
  const int32_t block = file_->AllocateBlock();
  uint8_t buf[cdx::kNodeSize] = {};
  cdx::NodeHeader{cdx::kAttrLeaf | cdx::kAttrRoot, 0}.Encode(buf);
  const std::vector<cdx::LeafKey> none;
  cdx::EncodeLeaf(none, key_length_, pad(),
                  cdx::LeafLayoutFor(key_length_, 0, true), buf);
  file_->WriteBlock(block, buf, sizeof buf);
  set_root_block(block);
  header_dirty_ = true;
}

// Only the first 4 bytes of the header are read. They hold the root as a little-endian byte
// offset, which must fall on a unit boundary to name a block.
int32_t CdxTag::ReadRoot() {
  uint8_t buf[4];
  file_->ReadBlock(header_block_, buf, sizeof buf, this);
  const uint32_t root = core::DecodeLE32(buf);
  if (root % cdx::kUnit != 0) ThrowCorrupted();
  return static_cast<int32_t>(root / cdx::kUnit);
}

void CdxTag::ReadHeader() {
  std::vector<uint8_t> buf(cdx::kTagHeaderSize);
  file_->ReadBlock(header_block_, buf.data(), buf.size(), this);
  const cdx::TagHeader h = cdx::TagHeader::Decode(buf.data());
  // The header is rejected when the key length is outside 1..kMaxKeyLength, or the root is zero,
  // off a unit boundary or past the end of the file.
  if (h.key_length < 1 || h.key_length > cdx::kMaxKeyLength ||
      h.root % cdx::kUnit != 0 || h.root == 0 ||
      !file_->BlockInFile(h.root / cdx::kUnit, cdx::kNodeSize)) {
    ThrowCorrupted();
  }
  key_length_ = h.key_length;
  root_block_ = static_cast<int32_t>(h.root / cdx::kUnit);
  unique_ = h.unique();
  ascending_ = !h.descending;
  descending_stored_ = false;
  // The descending flag becomes reverse navigation, since the stored order is ascending either
  // way.
  reverse_navigation_ = h.descending;
  max_keys_ = cdx::MaxInteriorKeys(key_length_);
  collation_ = h.collation;
  signature_ = h.signature;
  counter_ = h.counter;
  header_dirty_ = false;
  read_only_reason_.clear();
  // Directory keys are tag names, so nothing is compiled for them.
  if (directory_) {
    key_text_ = h.key_expression;
    key_type_ = 'C';
    return;
  }
  key_text_ = h.key_expression;
  for_text_ = h.has_for() ? h.for_expression : std::string();
  const cdx::Collation c = h.collation_kind();
  // If a key or FOR expression will not compile, the tag stays readable in stored order. Both
  // expressions are dropped, has_for_ still follows the header text, and the error becomes the
  // read-only reason.
  try {
    CompileKey();
    CompileFor();
  } catch (const core::EngineError& e) {
    key_expr_.reset();
    for_expr_.reset();
    has_for_ = !for_text_.empty();
    read_only_reason_ = e.what();
  }
  // Runs after compiling because it evaluates key_expr_; with no expression it picks C.
  InferKeyType();
  // Set last, so a collation message replaces any earlier reason.
  if (c == cdx::Collation::kGeneral || c == cdx::Collation::kOther) {
    read_only_reason_ = core::Format(kTagCollationUnsupported, name_.c_str(),
                                     collation_.c_str());
  }
}

void CdxTag::WriteHeader() {
  if (!header_dirty_) return;
  cdx::TagHeader h;
  h.root = static_cast<uint32_t>(OffsetOf(root_block_));
  h.counter = counter_;
  h.key_length = static_cast<uint16_t>(key_length_);
  // Every tag is written as compact and compound. The unique, FOR and directory bits follow the
  // tag's own state.
  h.options = cdx::kOptCompact | cdx::kOptCompound |
              (unique_ ? cdx::kOptUnique : 0) | (has_for_ ? cdx::kOptFor : 0) |
              (directory_ ? cdx::kOptDirectory : 0);
  h.signature = signature_;
  h.collation = collation_;
  h.descending = !ascending_;
  h.key_expression = key_text_;
  h.for_expression = has_for_ ? for_text_ : std::string();
  std::vector<uint8_t> buf(cdx::kTagHeaderSize);
  h.Encode(buf.data());
  file_->WriteBlock(header_block_, buf.data(), buf.size());
  header_dirty_ = false;
}

void CdxTag::PutKey(NodeContents* c, int i, const uint8_t* key,
                    int32_t value, int32_t extra, uint32_t trail) const {
  // Numeric and date keys become a double whichever width they are stored in.
  if (key_type_ == 'N' || key_type_ == 'D') {
    const double d = int_key_ ? static_cast<double>(cdx::DecodeIntegerKey(key))
                              : cdx::DecodeDoubleKey(key);
    c->Set(i, VariantKind::kNumeric, &d, sizeof d, value, extra);
    return;
  }
  // Bytes known to be trailing pad are dropped first, then any remaining trailing blanks. With
  // key_length 10, trail 4 and stored text "AB" plus eight blanks, the entry is "AB".
  size_t n = key_length_ - std::min(trail, key_length_);
  while (n > 0 && key[n - 1] == ' ') --n;
  c->Set(i, VariantKind::kCharacter, key, n, value, extra);
}

void CdxTag::LoadNode(IndexNode* node) {
  const uint8_t* raw = CachedOrRaw(node);
  if (raw == nullptr) return;
  const cdx::NodeHeader h = cdx::NodeHeader::Decode(raw);
  // Visual FoxPro also sets 4 (its meaning does not matter to a reader).
  if (h.attribute > 7) ThrowCorrupted();
  // A root is marked as one (the framework re-reads the root's number from
  // the header once when it is not).
  if (node->parent() == nullptr && !h.root()) ThrowCorrupted();
  // Each entry's key buffer holds key_length_ bytes for C keys and one double for N and D keys.
  const uint32_t capacity =
      key_type_ == 'C' ? key_length_ : static_cast<uint32_t>(sizeof(double));
  if (h.leaf()) {
    // Straight from the packed entries into the node.
    NodeContents* c = nullptr;
    int i = 0;
    // ForEachLeafKey reports the count before the entries, so the node is sized before PutKey
    // fills it. Leaf entries carry the record number as both value and extra.
    const bool whole = cdx::ForEachLeafKey(
        raw, key_length_, pad(),
        [&](uint32_t count) {
          node->Clear(capacity, count);
          node->set_kind(IndexNode::kLeaf);
          c = node->AppendBlank(count);
        },
        [&](const uint8_t* key, uint32_t recno, uint32_t trail) {
          const auto r = static_cast<int32_t>(recno);
          PutKey(c, i++, key, r, r, trail);
        });
    if (!whole) ThrowCorrupted();
  } else {
    // An interior node must hold from 1 up to the maximum entries for this key length.
    if (h.count == 0 || h.count > cdx::MaxInteriorKeys(key_length_))
      ThrowCorrupted();
    node->Clear(capacity, h.count);
    node->set_kind(IndexNode::kInterior);
    NodeContents* c = node->AppendBlank(h.count);
    for (uint32_t i = 0; i < h.count; ++i) {
      const cdx::InteriorEntry e =
          cdx::DecodeInteriorEntry(raw, key_length_, i);
      // Each child must be a nonzero, unit-aligned byte offset that fits int32_t. The node keeps
      // it as a block number in value, with the subtree's record number in extra.
      if (e.child % cdx::kUnit != 0 || e.child == 0 || e.child > INT32_MAX)
        ThrowCorrupted();
      PutKey(c, static_cast<int>(i), e.key,
             static_cast<int32_t>(e.child / cdx::kUnit),
             static_cast<int32_t>(e.recno));
    }
  }
  // Links stay as byte offsets, the form WriteNode writes back.
  node->set_links(h.left, h.right);
  KeepDecoded(node);
}

void CdxTag::EncodeKey(const KeyView& k, uint8_t* out) const {
  if (key_type_ == 'N' || key_type_ == 'D') {
    double d = 0;
    // A value that is not an 8-byte numeric encodes as 0.
    if (k.kind == VariantKind::kNumeric && k.length == sizeof d)
      d = k.AsDouble();
    if (int_key_) {
      const double r = std::nearbyint(d);
      // Rounded values are clamped, so 3e9 stores as INT32_MAX.
      const int32_t v = r >= INT32_MAX   ? INT32_MAX
                        : r <= INT32_MIN ? INT32_MIN
                                         : static_cast<int32_t>(r);
      cdx::EncodeIntegerKey(v, out);
    } else {
      cdx::EncodeDoubleKey(d, out);
    }
    return;
  }
  // C keys are cut to key_length_ bytes or blank-padded out to it.
  const size_t n = std::min<size_t>(k.length, key_length_);
  std::memcpy(out, k.data, n);
  std::memset(out + n, ' ', key_length_ - n);
}

// Re-encodes every entry to the full key_length_ bytes and returns the greatest record number,
// which decides the width of the record-number field.
void CdxTag::LeafKeys(const NodeContents& contents,
                      std::vector<cdx::LeafKey>* out,
                      uint32_t* max_recno) const {
  out->resize(contents.count);
  uint32_t most = 0;
  for (uint32_t i = 0; i < contents.count; ++i) {
    const int at = static_cast<int>(i);
    cdx::LeafKey& k = (*out)[i];
    k.recno = static_cast<uint32_t>(contents.value(at));
    most = std::max(most, k.recno);
    k.key.resize(key_length_);
    EncodeKey(contents.key(at), reinterpret_cast<uint8_t*>(k.key.data()));
  }
  *max_recno = most;
}

void CdxTag::EncodeNode(const NodeContents& contents, bool root, int32_t left,
                        int32_t right, uint8_t* block) const {
  // The block is zeroed first so unused space is written as zero bytes.
  std::memset(block, 0, cdx::kNodeSize);
  const bool leaf = contents.kind >= IndexNode::kLeaf;
  cdx::NodeHeader h;
  h.attribute = static_cast<uint16_t>((leaf ? cdx::kAttrLeaf : 0) |
                                      (root ? cdx::kAttrRoot : 0));
  h.count = static_cast<uint16_t>(contents.count);
  // A root stores no sibling links.
  h.left = root ? cdx::kNoNode : left;
  h.right = root ? cdx::kNoNode : right;
  h.Encode(block);
  if (leaf) {
    std::vector<cdx::LeafKey> keys;
    uint32_t most = 0;
    LeafKeys(contents, &keys, &most);
    IndexTable* t = table();
    // The record-number field is sized for the greater of the largest stored number and the
    // table's record count, or the file size for the directory tag.
    if (directory_) {
      most = std::max<uint32_t>(most, static_cast<uint32_t>(std::min<int64_t>(
                                          file_->FileSize(), INT32_MAX)));
    } else if (t != nullptr) {
      most = std::max(most, t->RecordCount());
    }
    if (!cdx::EncodeLeaf(keys, key_length_, pad(),
                         cdx::LeafLayoutFor(key_length_, most, false), block))
      ThrowCorrupted();  // unreachable: WriteNode splits first
    return;
  }
  std::vector<uint8_t> key(key_length_);
  for (uint32_t i = 0; i < contents.count; ++i) {
    const int at = static_cast<int>(i);
    EncodeKey(contents.key(at), key.data());
    // Interior entries store the subtree's record number and the child as a byte offset.
    cdx::EncodeInteriorEntry(
        block, key_length_, i, key.data(),
        static_cast<uint32_t>(contents.extra(at)),
        static_cast<uint32_t>(OffsetOf(contents.value(at))));
  }
}

int CdxTag::LeafSplitPoint(const NodeContents& contents) {
  uint32_t most = 0;
  // The record-number width is chosen exactly as EncodeNode chooses it, so the size measured here
  // matches what will be written.
  LeafKeys(contents, &leaf_keys_, &most);
  IndexTable* t = table();
  if (directory_) {
    most = std::max<uint32_t>(most, static_cast<uint32_t>(std::min<int64_t>(
                                        file_->FileSize(), INT32_MAX)));
  } else if (t != nullptr) {
    most = std::max(most, t->RecordCount());
  }
  const uint32_t entry =
      cdx::LeafLayoutFor(key_length_, most, false).entry_bytes;
  const size_t n = leaf_keys_.size();
  // Returning 0 means the whole leaf fits and no split is needed.
  if (cdx::PackedSize(leaf_keys_, 0, n, key_length_, pad(), entry) <=
      cdx::kLeafArea) {
    return 0;
  }
  size_t front = 0;
  size_t total = 0;
  // Entries move left until they would reach kLeafSplitBytes; the first always moves and the last
  // always stays. If each entry takes 30 bytes, eight move (240 bytes), since a ninth would make
  // 270.
  while (front + 1 < n) {
    const size_t size =
        entry +
        cdx::StoredKeyBytes(front == 0 ? nullptr : &leaf_keys_[front - 1].key,
                            leaf_keys_[front].key, key_length_, pad());
    if (front > 0 && total + size >= kLeafSplitBytes) break;
    total += size;
    ++front;
  }
  return static_cast<int>(std::max<size_t>(front, 1));
}

// Split callback that writes the part moving left into its new block. Its left link is the split
// node's old left neighbour and its right link is the split node itself. A static callback has no
// other state, so both are read from splitting_left_ and splitting_.
void CdxTag::WritePart(IndexTag* tag, const NodeContents& contents,
                       int32_t block, int32_t /*previous_block*/) {
  auto* self = static_cast<CdxTag*>(tag);
  uint8_t buf[cdx::kNodeSize];
  self->EncodeNode(contents, false, self->splitting_left_,
                   OffsetOf(self->splitting_->block()), buf);
  self->file_->WriteBlock(block, buf, sizeof buf);
}

void CdxTag::PatchRightLink(int32_t left, int32_t right) {
  // A negative or unaligned offset is skipped, since it names no node.
  if (left < 0 || left % static_cast<int32_t>(cdx::kUnit) != 0) return;
  const int32_t block = left / static_cast<int32_t>(cdx::kUnit);
  uint8_t buf[cdx::kNodeSize];
  file_->ReadBlock(block, buf, sizeof buf, this);
  core::EncodeLE32(buf + cdx::kOffRight, static_cast<uint32_t>(right));
  file_->WriteBlock(block, buf, sizeof buf);
  // The block was changed on disk directly, so the file is told to forget it.
  file_->ForgetNode(block);
}

void CdxTag::WriteNode(IndexNode* node) {
  // The loop repeats because the part that stays after a split may still be too large.
  for (;;) {
    const int n = node->count();
    int front = 0;
    if (node->is_leaf()) {
      front = LeafSplitPoint(node->data());
    } else if (n > static_cast<int>(max_keys_)) {
      // An overfull interior node gives its larger half to the left: with 9 entries, 5 move and 4
      // stay.
      front = n - n / 2;
    }
    // A front of 0 or n leaves nothing to split.
    if (front <= 0 || front >= n) break;
    const bool root = node->parent() == nullptr;
    splitting_ = node;
    // The neighbours are captured before SplitNodeAt changes the node; a root has none.
    splitting_left_ = root ? cdx::kNoNode : node->link1();
    const int32_t right = root ? cdx::kNoNode : node->link2();
    SplitNodeAt(node, front, &CdxTag::WritePart);
    splitting_ = nullptr;
    IndexNode* parent = node->parent();
    // After the split, the parent's entry just before pos() points at the new left block.
    const int32_t new_block = parent->Value(parent->pos() - 1);
    // The node keeps its right link and now points left at the new block. The old left neighbour
    // is then patched to point right at that block, completing the chain old left, new block,
    // node.
    node->set_links(OffsetOf(new_block), right);
    PatchRightLink(splitting_left_, OffsetOf(new_block));
  }
  uint8_t buf[cdx::kNodeSize];
  // Root status is checked again, since a split may have given the node a parent.
  EncodeNode(node->data(), node->parent() == nullptr, node->link1(),
             node->link2(), buf);
  file_->WriteBlock(node->block(), buf, sizeof buf);
  node->set_dirty(false);
}

void CdxTag::BuildFromTable() {
  // The current tree is dropped before CdxWriter builds a new one from the table's records.
  DiscardTree();
  CdxWriter::BuildTag(this);
}

}  // namespace vpdir::index
