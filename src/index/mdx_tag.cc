/*
 * Stores one index tag in an MDX file. It reads and checks the tag header block and turns node
 * blocks into in-memory IndexNode entries and back. It rewrites the header over the image it last
 * read or wrote, so bytes outside the fields the layout names keep their values. It shifts stored
 * block numbers when blocks move, and hands full rebuilds to MdxWriter. The state these methods
 * share is header_block_, root_block_, first_block_, last_block_, header_image_ and header_dirty_;
 * ReadHeader or DefineTag must set the key shape before nodes are loaded or encoded.
 */
#include "index/mdx_tag.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bytes.h"
#include "core/dbf_date.h"
#include "core/errors.h"
#include "index/index_table.h"
#include "index/mdx_file.h"
#include "index/mdx_writer.h"

namespace vpdir::index {
namespace {

using core::VariantKind;

// Byte ranges of the tag header that our layout names (the rest is kept
// as read when a header is rewritten).
struct Field {
  // Start of a byte range within the tag header block.
  size_t offset;
  size_t size;
};
// Adjacent fields are merged into one range: key format with key type (8-9), key length with max
// keys (12-15), the FOR flag with the constant 1 (245-246), and first with last block (248-255).
constexpr Field kNamedFields[] = {
    {mdx::kOffRoot, 4},       {mdx::kOffKeyFormat, 2},
    {mdx::kOffKeyLength, 4},  {mdx::kOffEntrySize, 2},
    {mdx::kOffUniqueFlag, 1}, {mdx::kOffKeyExpression, 221},
    {mdx::kOffHasFor, 2},     {mdx::kOffFirstBlock, 8},
};

}  // namespace

MdxTag::MdxTag(MdxFile* file, const std::string& name, int32_t header_block)
    : IndexTag(file, name) {
  kind_text_ = "MDX";
  header_block_ = header_block;
}

// Header changes still marked dirty are written when the tag is destroyed.
MdxTag::~MdxTag() { WriteHeaderQuietly(); }

MdxFile* MdxTag::mdx_file() const { return static_cast<MdxFile*>(file_); }

uint32_t MdxTag::block_size() const { return mdx_file()->block_size(); }

// Brings a search value to the form a stored key would have, so comparisons with decoded node keys
// match. For an N key, an empty value counts as 0 and the value goes through the 15-digit packed
// decimal, e.g. 1/3 becomes 0.333333333333333. For a D key, a day below 0.1 becomes 1e100.
void MdxTag::NormalizeKey(core::Variant* value, bool trim) {
  switch (key_type_) {
    case 'N': {
      const double d =
          value->kind() == VariantKind::kEmpty ? 0.0 : value->AsFloat();
      value->SetFloat(mdx::NormalizeNumberKey(d));
      break;
    }
    case 'D': {
      value->SetFloat(mdx::DateKeyValue(KeyDay(*value)));
      break;
    }
    default:
      NormalizeCharKey(value, trim);
      break;
  }
}

// The order matters: ProbeKeyShape fixes key_length_ before the sizes are derived. For a 10-byte C
// key, the entry size is (10+4+3)&~3 = 16 and max keys is (1024-8)/16 - 1 = 62. A D key gives
// entry size 12 and 83 keys.
void MdxTag::DefineTag(const std::string& key_expression,
                       const std::string& for_expression, bool unique,
                       bool ascending) {
  IndexTag::DefineTag(key_expression, for_expression, unique, ascending);
  ProbeKeyShape(mdx::kNumberKeyLength, mdx::kDateKeyLength);
  CheckKeyLength(kMaxCharKey);
  entry_size_ = mdx::EntrySizeFor(key_length_);
  max_keys_ = mdx::MaxKeysFor(block_size(), entry_size_);
  descending_stored_ = !ascending_;
  StartOver(header_block_);
  FillNewTree();
}

// Zeroes the header block on disk and empties header_image_. The next WriteHeader then writes the
// whole encoded block without merging old bytes.
void MdxTag::StartOver(int32_t header_block) {
  DiscardTree();
  header_block_ = header_block;
  header_image_.clear();
  root_block_ = first_block_ = last_block_ = 0;
  const std::vector<uint8_t> zero(block_size(), 0);
  file_->WriteBlock(header_block_, zero.data(), zero.size());
  header_dirty_ = true;
}

// An all-zero block decodes as an empty leaf: key count 0, and entry 0 has number 0, so the node
// is not interior.
void MdxTag::MakeEmptyRoot() {
  const int32_t block = file_->AllocateBlock();
  const std::vector<uint8_t> zero(block_size(), 0);
  file_->WriteBlock(block, zero.data(), zero.size());
  set_root_block(block);
  set_first_block(block);
  set_last_block(block);
  header_dirty_ = true;
}

// Adds delta to every non-zero block number in a node image: the previous-node link, and in
// interior nodes the count + 1 child pointers.
void MdxTag::MoveNode(uint8_t* block, int32_t delta) const {
  const uint32_t bs = block_size();
  const auto move = [&](size_t off) {
    const uint32_t v = core::DecodeLE32(block + off);
    if (v != 0) core::EncodeLE32(block + off, v + static_cast<uint32_t>(delta));
  };
  move(mdx::kOffPrevious);
  const uint32_t count = core::DecodeLE32(block + mdx::kOffKeyCount);
  // If count + 1 entries cannot fit, the node must be a leaf. This test also keeps the read of
  // entry [count] inside the block; for a 1024-byte block and 16-byte entries the limit is
  // (1024-8-4)/16 = 63.
  if (count > mdx::InteriorKeysThatFit(bs, entry_size_)) return;  // a leaf
  const size_t next = mdx::EntryOffset(entry_size_, count);
  if (core::DecodeLE32(block + next) == 0) return;  // a leaf
  for (uint32_t i = 0; i <= count; ++i) move(mdx::EntryOffset(entry_size_, i));
}

// Zero block numbers mean "none" and are left unchanged. The header passed in becomes the merge
// image, so the tag is not dirty.
void MdxTag::Moved(int32_t delta, std::vector<uint8_t> header) {
  DiscardTree();
  header_block_ += delta;
  if (root_block_ != 0) root_block_ += delta;
  if (first_block_ != 0) first_block_ += delta;
  if (last_block_ != 0) last_block_ += delta;
  header_image_ = std::move(header);
  header_dirty_ = false;
}

bool MdxTag::NodeBlockAllowed(int32_t block) const {
  // A node lies after the file header and overlaps no tag header.
  const MdxFile* f = mdx_file();
  const int64_t units = f->block_units();
  if (int64_t{block} * mdx::kUnit < f->header_length()) return false;
  for (int i = 0; i < f->tag_count(); ++i) {
    const int64_t h = f->tag(i)->header_block();
    // Both blocks span `units` 512-byte units, and this test checks whether the two ranges
    // overlap. With units 2, a header at 4 covers 4-5, so a node at 5 overlaps it because 5 < 6
    // and 4 < 7.
    if (block < h + units && h < block + units) return false;
  }
  return true;
}

// Reads the root from the header on disk, not from root_block_.
int32_t MdxTag::ReadRoot() {
  std::vector<uint8_t> buf(block_size());
  file_->ReadBlock(header_block_, buf.data(), buf.size(), this);
  return static_cast<int32_t>(core::DecodeLE32(buf.data() + mdx::kOffRoot));
}

void MdxTag::ValidateHeader(const mdx::TagHeader& h) const {
  const uint32_t bs = block_size();
  bool ok = true;
  switch (h.key_type) {
    case 'C':
      ok = h.key_length >= 1 && h.key_length <= bs / 2;
      break;
    case 'N':
      ok = h.key_length == mdx::kNumberKeyLength;
      break;
    case 'D':
      ok = h.key_length == mdx::kDateKeyLength;
      break;
    default:
      ok = false;
  }
  // The entry must hold the key plus its 4-byte number, and at least 3 entries must fit in a
  // block. This means a C key of 512 bytes (entry 516) fails in a 1024-byte block even though it
  // passes the half-block test.
  ok = ok && h.entry_size >= h.key_length + mdx::kEntryNumberSize &&
       mdx::EntriesThatFit(bs, h.entry_size) >= 3 && h.max_keys >= 2 &&
       h.max_keys <= mdx::EntriesThatFit(bs, h.entry_size);
  if (!ok) ThrowCorrupted();
}

void MdxTag::ReadHeader() {
  const uint32_t bs = block_size();
  std::vector<uint8_t> buf(bs);
  file_->ReadBlock(header_block_, buf.data(), bs, this);
  const mdx::TagHeader h = mdx::TagHeader::Decode(buf.data(), bs);
  // Validation runs before any member changes, so a corrupt header throws and leaves the tag as it
  // was.
  ValidateHeader(h);
  header_image_ = std::move(buf);
  key_type_ = h.key_type;
  key_length_ = h.key_length;
  entry_size_ = h.entry_size;
  max_keys_ = h.max_keys;
  root_block_ = static_cast<int32_t>(h.root_block);
  first_block_ = static_cast<int32_t>(h.first_block);
  last_block_ = static_cast<int32_t>(h.last_block);
  unique_ = h.unique();
  ascending_ = !h.descending();
  descending_stored_ = !ascending_;
  key_text_ = h.key_expression;
  for_text_ = h.has_for ? h.for_expression : std::string();
  header_dirty_ = false;
  // The key and FOR expressions are compiled only after their texts are set.
  CompileKey();
  CompileFor();
}

void MdxTag::WriteHeader() {
  if (!header_dirty_) return;
  const uint32_t bs = block_size();
  mdx::TagHeader h;
  h.root_block = static_cast<uint32_t>(root_block_);
  h.key_format = static_cast<uint8_t>(
      mdx::kKeyFormatBase | (unique_ ? mdx::kKeyFormatUnique : 0) |
      (ascending_ ? 0 : mdx::kKeyFormatDescending));
  h.key_type = key_type_;
  h.key_length = static_cast<uint16_t>(key_length_);
  h.max_keys = static_cast<uint16_t>(max_keys_);
  h.entry_size = static_cast<uint16_t>(entry_size_);
  h.unique_flag = unique_ ? mdx::kUniqueFlag : 0;
  h.key_expression = key_text_;
  h.has_for = has_for_;
  h.for_expression = for_text_;
  h.first_block = static_cast<uint32_t>(first_block_);
  h.last_block = static_cast<uint32_t>(last_block_);
  std::vector<uint8_t> buf(bs);
  h.Encode(buf.data(), bs);
  // Only when the image holds a full block are the named fields and the FOR area copied over it.
  // Other bytes, such as 4-7, 16-17 and 256-761, keep their previous values.
  if (header_image_.size() == bs) {
    std::vector<uint8_t> merged = header_image_;
    for (const Field& f : kNamedFields) {
      std::memcpy(merged.data() + f.offset, buf.data() + f.offset, f.size);
    }
    std::memcpy(merged.data() + mdx::kOffForExpression,
                buf.data() + mdx::kOffForExpression,
                bs - mdx::kOffForExpression);
    buf = std::move(merged);
  }
  file_->WriteBlock(header_block_, buf.data(), bs);
  header_image_ = std::move(buf);
  header_dirty_ = false;
}

void MdxTag::LoadNode(IndexNode* node) {
  const uint32_t bs = block_size();
  const uint8_t* raw = CachedOrRaw(node);
  // When CachedOrRaw gives no bytes, the node is left as it is.
  if (raw == nullptr) return;
  const mdx::NodeHeader h = mdx::NodeHeader::Decode(raw);
  const uint32_t count = h.key_count;
  if (count > max_keys_) ThrowCorrupted();
  const size_t next = mdx::EntryOffset(entry_size_, count);
  // The node is a leaf if the number of entry [count] would lie past the block end, or if that
  // number is 0.
  const bool interior =
      next + mdx::kEntryNumberSize <= bs && core::DecodeLE32(raw + next) != 0;
  if (count > (interior ? mdx::InteriorKeysThatFit(bs, entry_size_)
                        : mdx::EntriesThatFit(bs, entry_size_))) {
    ThrowCorrupted();
  }
  const uint32_t entries = interior ? count + 1 : count;
  // Each slot is key_length_ bytes for C keys; N and D keys are held as doubles.
  node->Clear(key_type_ == 'C' ? key_length_ : sizeof(double), entries);
  node->set_kind(interior ? IndexNode::kInterior : IndexNode::kLeaf);
  node->set_links(static_cast<int32_t>(h.previous_block), 0);
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t off = mdx::EntryOffset(entry_size_, i);
    const auto value = static_cast<int32_t>(core::DecodeLE32(raw + off));
    const uint8_t* key = raw + off + mdx::kEntryNumberSize;
    if (interior && i == count) {
      // The pointer-only entry: a key above every other.
      if (key_type_ == 'C') {
        // For an ascending C tag the sentinel is one 0xFF byte; for a descending one it is an
        // empty key.
        const char high = mdx::kHighTextAscending;
        node->Append(VariantKind::kCharacter, &high, ascending_ ? 1 : 0, value,
                     0);
      } else {
        const double high =
            ascending_ ? mdx::kHighNumberAscending : mdx::kHighNumberDescending;
        node->Append(VariantKind::kNumeric, &high, sizeof high, value, 0);
      }
      continue;
    }
    switch (key_type_) {
      case 'N': {
        const double d = mdx::DecodeNumberKey(key);
        node->Append(VariantKind::kNumeric, &d, sizeof d, value, 0);
        break;
      }
      case 'D': {
        const double d = mdx::DecodeDateKey(key);
        node->Append(VariantKind::kNumeric, &d, sizeof d, value, 0);
        break;
      }
      default: {
        const std::string_view text = mdx::DecodeCharKey(key, key_length_);
        node->Append(VariantKind::kCharacter, text.data(), text.size(), value,
                     0);
        break;
      }
    }
  }
  KeepDecoded(node);
}

// For a D key, the value goes through EncodeDateKey, so a day below 0.1 is stored as the blank
// 1e100.
void MdxTag::EncodeKey(const core::Variant& key, uint8_t* out) const {
  switch (key_type_) {
    case 'N':
      mdx::EncodeNumberKey(key.AsFloat(), out);
      break;
    case 'D':
      mdx::EncodeDateKey(key.AsFloat(), out);
      break;
    default:
      mdx::EncodeCharKey(key.text(), key_length_, out);
      break;
  }
}

void MdxTag::EncodeNode(const NodeContents& contents, uint8_t* block) const {
  const uint32_t bs = block_size();
  std::memset(block, 0, bs);
  const uint32_t n = contents.count;
  // The in-memory interior node counts its pointer-only entry, so the stored key count is n - 1.
  // For example, 3 entries are stored as count 2, with keys only for entries 0 and 1. An interior
  // node with no entries is written as count 0.
  const bool interior = contents.kind < IndexNode::kLeaf && n > 0;
  mdx::NodeHeader{interior ? n - 1 : n, static_cast<uint32_t>(contents.link1)}
      .Encode(block);
  for (uint32_t i = 0; i < n; ++i) {
    const int at = static_cast<int>(i);
    const size_t off = mdx::EntryOffset(entry_size_, i);
    // Stops at an entry whose 4-byte number would pass the block end. The next check skips the key
    // when only the number fits, as in dBase files.
    if (off + mdx::kEntryNumberSize > bs) break;
    mdx::EncodeEntryNumber(block, entry_size_, i,
                           static_cast<uint32_t>(contents.value(at)));
    // The pointer-only last entry of an interior node stores no key.
    if ((interior && i == n - 1) || off + entry_size_ > bs) continue;
    uint8_t* key = block + off + mdx::kEntryNumberSize;
    const KeyView k = contents.key(at);
    switch (key_type_) {
      case 'N':
      case 'D': {
        double d = 0;
        // A key that is not an 8-byte numeric value is encoded as 0 in N and D tags.
        if (k.kind == VariantKind::kNumeric && k.length == sizeof d)
          d = k.AsDouble();
        if (key_type_ == 'N') {
          mdx::EncodeNumberKey(d, key);
        } else {
          mdx::EncodeDateKey(d, key);
        }
        break;
      }
      default:
        mdx::EncodeCharKey({k.data, k.length}, key_length_, key);
        break;
    }
  }
}

// This static function is the part writer handed to SplitNode. The part's previous-node link is
// replaced with previous_block before it is encoded and written to block.
void MdxTag::WritePart(IndexTag* tag, const NodeContents& contents,
                       int32_t block, int32_t previous_block) {
  auto* self = static_cast<MdxTag*>(tag);
  NodeContents part = contents;
  part.link1 = previous_block;
  std::vector<uint8_t> buf(self->block_size());
  self->EncodeNode(part, buf.data());
  self->file_->WriteBlock(block, buf.data(), buf.size());
}

void MdxTag::WriteNode(IndexNode* node) {
  // SplitNode runs with WritePart before the node's own contents are encoded and written to its
  // block.
  SplitNode(node, &MdxTag::WritePart);
  std::vector<uint8_t> buf(block_size());
  EncodeNode(*node->contents(), buf.data());
  file_->WriteBlock(node->block(), buf.data(), buf.size());
  node->set_dirty(false);
}

void MdxTag::BuildFromTable() {
  // The cached tree is discarded first, so no stale node survives the rebuild.
  DiscardTree();
  MdxWriter::BuildTag(this);
}

}  // namespace vpdir::index
