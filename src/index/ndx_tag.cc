/*
 * Maps the single tag of an NDX file onto the IndexTag framework. Block 0 holds the key shape,
 * root and key expression; ReadHeader and WriteHeader move it between disk and the tag's fields.
 * LoadNode decodes node blocks into IndexNode entries, and EncodeNode writes them back for
 * WriteNode and for split parts. N and D keys are normalised to doubles because the file stores
 * both as 8-byte doubles. The header cannot tell dates from numbers, so ReadHeader probes the key
 * expression. Tags are always ascending, and a reopened tag has no FOR expression.
 */
#include "index/ndx_tag.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bytes.h"
#include "core/dbf_date.h"
#include "core/errors.h"
#include "index/index_table.h"
#include "index/ndx_file.h"
#include "index/ndx_writer.h"

namespace vpdir::index {
namespace {

using core::VariantKind;

}  // namespace

NdxTag::NdxTag(NdxFile* file, const std::string& name) : IndexTag(file, name) {
  kind_text_ = "NDX";
  header_block_ = 0;
}

NdxTag::~NdxTag() { WriteHeaderQuietly(); }

NdxFile* NdxTag::ndx_file() const { return static_cast<NdxFile*>(file_); }

void NdxTag::NormalizeKey(core::Variant* value, bool trim) {
  switch (key_type_) {
    case 'N': {
      // An empty value becomes 0.0, so every N key is a double.
      const double d =
          value->kind() == VariantKind::kEmpty ? 0.0 : value->AsFloat();
      value->SetFloat(d);
      break;
    }
    case 'D': {
      // A day below 0.1, as a blank date gives, becomes 1e100 through DateKeyValue.
      value->SetFloat(ndx::DateKeyValue(KeyDay(*value)));
      break;
    }
    default:
      NormalizeCharKey(value, trim);
      break;
  }
}

void NdxTag::DefineTag(const std::string& key_expression,
                       const std::string& for_expression, bool unique,
                       bool /*ascending*/) {
  // NDX stores no direction, so the framework is told ascending whatever was asked.
  IndexTag::DefineTag(key_expression, for_expression, unique, true);
  // A numeric tag's entries are sized for its defined key length.
  const bool number =
      ProbeKeyShape(ndx::kNumberKeyLength, ndx::kDateKeyLength) ==
      VariantKind::kNumeric;
  // The defined length decides the entry size. A numeric tag gives (12 + 8 + 3) & ~3 = 20 bytes
  // and (512 - 4) / 20 = 25 keys per node. A date tag with key length 8 gives 16 bytes and 31
  // keys.
  const uint32_t defined_length =
      number ? ndx::kNumberDefinedLength : key_length_;
  CheckKeyLength(ndx::kMaxCharKey);
  entry_size_ = ndx::EntrySizeFor(defined_length);
  max_keys_ = ndx::MaxKeysFor(entry_size_);
  ascending_ = true;
  descending_stored_ = false;
  // The file is started over only after the shape is fixed, and the new tree is filled under that
  // shape.
  ndx_file()->StartOver();
  FillNewTree();
}

// A zeroed block reads back as an empty leaf: key count 0 and a first child of 0.
void NdxTag::MakeEmptyRoot() {
  DiscardTree();
  const int32_t block = file_->AllocateBlock();
  const std::vector<uint8_t> zero(ndx::kBlockSize, 0);
  file_->WriteBlock(block, zero.data(), zero.size());
  set_root_block(block);
  header_dirty_ = true;
}

int32_t NdxTag::ReadRoot() {
  uint8_t buf[ndx::kBlockSize];
  // The root is taken from block 0 as it is on disk, not from the tag's fields.
  file_->ReadBlock(0, buf, sizeof buf, this);
  return static_cast<int32_t>(ndx::Header::Decode(buf).root_block);
}

void NdxTag::ReadHeader() {
  uint8_t buf[ndx::kBlockSize];
  file_->ReadBlock(0, buf, sizeof buf, this);
  const ndx::Header h = ndx::Header::Decode(buf);
  const bool numeric = h.numeric != 0;
  // Rejects shapes that cannot fit a block, for example a numeric header with key length 12. The
  // root must be at most INT32_MAX / 512 so that its byte offset stays within int32_t.
  const bool ok =
      h.key_length >= 1 && h.key_length <= ndx::kMaxCharKey &&
      (!numeric || h.key_length == ndx::kNumberKeyLength) &&
      h.entry_size >= h.key_length + ndx::kEntryHeaderSize &&
      h.entry_size <= ndx::kBlockSize - ndx::kNodeHeaderSize &&
      h.max_keys >= 2 && h.max_keys <= ndx::MaxKeysFor(h.entry_size) &&
      h.root_block > 0 && h.root_block <= INT32_MAX / ndx::kBlockSize;
  if (!ok) ThrowCorrupted();
  // The header flags only numeric or not. Date tags are found by the probe below.
  key_type_ = numeric ? 'N' : 'C';
  key_length_ = h.key_length;
  entry_size_ = h.entry_size;
  max_keys_ = h.max_keys;
  root_block_ = static_cast<int32_t>(h.root_block);
  unique_ = h.unique;
  ascending_ = true;
  descending_stored_ = false;
  key_text_ = h.key_expression;
  for_text_.clear();
  // The fields now match the disk, so nothing needs writing back.
  header_dirty_ = false;
  CompileKey();
  CompileFor();
  // The header tells numbers from text only: a date key shows itself by
  // the type its expression yields.
  if (numeric && key_expr_ && table() != nullptr &&
      table()->HasRecordBuffer()) {
    try {
      IndexEntry probe;
      EvaluateKey(&probe);
      if (probe.kind() == VariantKind::kDate) key_type_ = 'D';
    } catch (const core::EngineError&) {
      // A key that cannot be evaluated here stays numeric.
    }
  }
  // New blocks go at the end: a damaged header naming a free block far
  // beyond it must not make the file (and the node cache) that large.
  const uint32_t next_free =
      std::min(h.next_free_block, static_cast<uint32_t>(file_->EndOfFile()));
  // The file's next free block is only ever raised, never lowered. The header's value is capped at
  // the file's end first.
  if (file_->next_free_block() < 0 ||
      static_cast<uint32_t>(file_->next_free_block()) < next_free) {
    file_->set_next_free_block(static_cast<int32_t>(next_free));
  }
}

void NdxTag::WriteHeader() {
  if (!header_dirty_) return;
  ndx::Header h;
  h.root_block = static_cast<uint32_t>(root_block_);
  // Blocks are only ever added at the end, so the file's end is the next
  // free block even when this object no longer knows it (a shared file
  // forgets it at every lock).
  h.next_free_block = static_cast<uint32_t>(std::max(
      {file_->next_free_block(), file_->EndOfFile(), root_block_ + 1}));
  h.key_length = static_cast<uint16_t>(key_length_);
  h.max_keys = static_cast<uint16_t>(max_keys_);
  // D tags are stored numeric as well.
  h.numeric = key_type_ == 'C' ? 0 : 1;
  h.entry_size = static_cast<uint16_t>(entry_size_);
  h.unique = unique_;
  h.key_expression = key_text_;
  uint8_t buf[ndx::kBlockSize];
  h.Encode(buf);
  file_->WriteBlock(0, buf, sizeof buf);
  header_dirty_ = false;
}

void NdxTag::LoadNode(IndexNode* node) {
  const uint8_t* raw = CachedOrRaw(node);
  if (raw == nullptr) return;
  const uint32_t count = ndx::DecodeKeyCount(raw);
  // A count beyond max_keys cannot have come from this tag's layout.
  if (count > max_keys_) ThrowCorrupted();
  const bool interior = ndx::DecodeEntry(raw, entry_size_, 0).child != 0;
  // The child-only last entry of an interior node needs only its child.
  if (interior && ndx::EntryOffset(entry_size_, count) + 4 > ndx::kBlockSize) {
    ThrowCorrupted();
  }
  if (!interior && count > 0 &&
      ndx::EntryOffset(entry_size_, count) > ndx::kBlockSize) {
    ThrowCorrupted();
  }
  const uint32_t entries = interior ? count + 1 : count;
  // The node's key width is key_length for text and 8 for doubles.
  node->Clear(key_type_ == 'C' ? key_length_ : sizeof(double), entries);
  node->set_kind(interior ? IndexNode::kInterior : IndexNode::kLeaf);
  node->set_links(0, 0);
  for (uint32_t i = 0; i < entries; ++i) {
    const ndx::EntryNumbers e = ndx::DecodeEntry(raw, entry_size_, i);
    // Interior entries carry their child block in the value, and leaf entries carry their record
    // number.
    const auto value = static_cast<int32_t>(interior ? e.child : e.record);
    const uint8_t* key =
        raw + ndx::EntryOffset(entry_size_, i) + ndx::kEntryHeaderSize;
    // The child-only last entry gets the high sentinel key, 0xFF for text or 1.7e308 for numbers.
    if (interior && i == count) {
      if (key_type_ == 'C') {
        const char high = ndx::kHighText;
        node->Append(VariantKind::kCharacter, &high, 1, value, 0);
      } else {
        const double high = ndx::kHighNumber;
        node->Append(VariantKind::kNumeric, &high, sizeof high, value, 0);
      }
      continue;
    }
    if (key_type_ == 'C') {
      const std::string_view text = ndx::DecodeCharKey(key, key_length_);
      node->Append(VariantKind::kCharacter, text.data(), text.size(), value, 0);
    } else {
      const double d = ndx::DecodeNumberKey(key);
      node->Append(VariantKind::kNumeric, &d, sizeof d, value, 0);
    }
  }
  KeepDecoded(node);
}

void NdxTag::EncodeNode(const NodeContents& contents, uint8_t* block) const {
  std::memset(block, 0, ndx::kBlockSize);
  const uint32_t n = contents.count;
  // An empty contents is written as a leaf with key count 0, even if its kind is interior.
  const bool interior = contents.kind < IndexNode::kLeaf && n > 0;
  ndx::EncodeKeyCount(block, static_cast<uint16_t>(interior ? n - 1 : n));
  for (uint32_t i = 0; i < n; ++i) {
    const int at = static_cast<int>(i);
    const size_t off = ndx::EntryOffset(entry_size_, i);
    // Entries that would run past the block are not written; the key count above still counts
    // them.
    if (off + 4 > ndx::kBlockSize) break;
    const auto v = static_cast<uint32_t>(contents.value(at));
    if (interior && i == n - 1) {
      // Only the child; the rest of the block may not hold a whole entry.
      core::EncodeLE32(block + off + ndx::kOffEntryChild, v);
      continue;
    }
    if (off + entry_size_ > ndx::kBlockSize) break;
    ndx::EncodeEntry(
        block, entry_size_, i,
        interior ? ndx::EntryNumbers{v, 0} : ndx::EntryNumbers{0, v});
    uint8_t* key = block + off + ndx::kEntryHeaderSize;
    const KeyView k = contents.key(at);
    if (key_type_ == 'C') {
      ndx::EncodeCharKey({k.data, k.length}, key_length_, key);
    } else {
      // A key that is not an 8-byte numeric is stored as 0.
      double d = 0;
      if (k.kind == VariantKind::kNumeric && k.length == sizeof d)
        d = k.AsDouble();
      ndx::EncodeNumberKey(d, key);
    }
  }
}

void NdxTag::WritePart(IndexTag* tag, const NodeContents& contents,
                       int32_t block, int32_t /*previous_block*/) {
  auto* self = static_cast<NdxTag*>(tag);
  uint8_t buf[ndx::kBlockSize];
  self->EncodeNode(contents, buf);
  self->file_->WriteBlock(block, buf, sizeof buf);
  self->header_dirty_ = true;  // the next free block moved
}

void NdxTag::WriteNode(IndexNode* node) {
  // SplitNode may hand parts of the node to WritePart for other blocks. What stays in node is then
  // written to node's own block.
  SplitNode(node, &NdxTag::WritePart);
  uint8_t buf[ndx::kBlockSize];
  EncodeNode(*node->contents(), buf);
  file_->WriteBlock(node->block(), buf, sizeof buf);
  node->set_dirty(false);
}

void NdxTag::BuildFromTable() {
  // The old tree is dropped before NdxWriter builds the new one.
  DiscardTree();
  NdxWriter::BuildTag(this);
}

}  // namespace vpdir::index
