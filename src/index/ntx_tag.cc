/*
 * Keeps an NTX tag: a B-tree of 1024-byte pages whose interior items are real keys with record
 * numbers. Reads go through IndexNode. LoadNode turns each page into a node whose interior items
 * also appear as one-entry leaves under odd block numbers, so the generic walk visits every key.
 * Changes bypass the nodes: InsertKey and DeleteCurrent discard the cached tree, edit pages
 * through ReadPage, WritePage and NewPage, then raise the change counter and rewrite the header.
 */
#include "index/ntx_tag.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "core/dbf_date.h"
#include "core/errors.h"
#include "expr/expr_variable.h"
#include "expr/table_link.h"
#include "index/index_table.h"
#include "index/ntx_file.h"
#include "index/ntx_writer.h"

namespace vpdir::index {
namespace {

using core::VariantKind;

// Pages count in 512-byte block numbers: a page's block is even, and an
// odd block number names the one-entry leaf of an interior item.
constexpr int32_t kUnitsPerPage = ntx::kPageSize / 512;

// Page offsets are multiples of 1024, so real page blocks are even; only LoadNode's item leaves,
// numbered 2 * i + 1, are odd.
bool IsItemLeaf(int32_t block) { return (block & 1) != 0; }

// text without its trailing blanks.
std::string_view Trimmed(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

}  // namespace

NtxTag::NtxTag(NtxFile* file, const std::string& name) : IndexTag(file, name) {
  kind_text_ = "NTX";
  header_block_ = 0;
}

NtxTag::~NtxTag() { WriteHeaderQuietly(); }

NtxFile* NtxTag::ntx_file() const { return static_cast<NtxFile*>(file_); }

void NtxTag::NormalizeKey(core::Variant* value, bool trim) {
  std::string key;
  switch (key_type_) {
    case 'N': {
      double d = 0;
      if (value->kind() == VariantKind::kCharacter) {
        // A number to read, or a key as the file holds it.
        try {
          d = value->AsFloat();
        } catch (const std::exception&) {
          key = ntx::CharKey(value->text(), key_length_);
          break;
        }
      } else if (value->kind() != VariantKind::kEmpty) {
        d = value->AsFloat();
      }
      key = ntx::NumberKey(d, key_length_, decimals_);
      break;
    }
    case 'D': {
      if (value->kind() == VariantKind::kCharacter) {
        // Already a key (YYYYMMDD or blank), or a date to read.
        const std::string text(value->text());
        const bool digits = text.size() == ntx::kDateKeyLength &&
                            std::all_of(text.begin(), text.end(), [](char c) {
                              return c >= '0' && c <= '9';
                            });
        // Eight digits or an all-blank text are used as they are; any other text goes through
        // KeyDay.
        if (digits || Trimmed(text).empty()) {
          key = ntx::CharKey(text, ntx::kDateKeyLength);
          break;
        }
      }
      const double day = KeyDay(*value);
      // Days below 1 or from 1e9 up give the blank key.
      key = ntx::DateKey(day >= 1 && day < 1e9 ? static_cast<int32_t>(day) : 0);
      break;
    }
    default:
      if (value->kind() != VariantKind::kCharacter) {
        key = value->AsText();
      } else {
        key.assign(value->text());
      }
      // With trim, a text key longer than the key length is cut to it.
      if (trim && key_length_ > 0 && key.size() > key_length_)
        key.resize(key_length_);
      break;
  }
  // Only text keys lose their trailing blanks: a blank date stays eight
  // blanks, which a search must match.
  if (trim && key_type_ == 'C') key.assign(Trimmed(key));
  value->SetString(key);
}

void NtxTag::DefineTag(const std::string& key_expression,
                       const std::string& for_expression, bool unique,
                       bool ascending) {
  IndexTag::DefineTag(key_expression, for_expression, unique, ascending);
  decimals_ = 0;
  if (ProbeKeyShape(ntx::kDefaultNumberLength, ntx::kDateKeyLength) ==
      VariantKind::kNumeric) {
    decimals_ = ntx::kDefaultNumberDecimals;
    // The field the expression names up to its first blank gives the
    // length and decimals.
    const std::string name = key_text_.substr(0, key_text_.find(' '));
    IndexTable* t = table();
    if (t != nullptr && t->ExpressionLink() != nullptr) {
      // Example: a key "AMOUNT" naming a variable of width 10 and 2 decimals gives key length 10,
      // decimals 2, entry size 18 and MaxKeysFor(10) = 50 keys per page.
      if (const auto v = t->ExpressionLink()->FindVariable(name);
          v != nullptr && v->width() > 0) {
        key_length_ = static_cast<uint32_t>(v->width());
        decimals_ = static_cast<uint32_t>(std::max(v->decimals(), 0));
      }
    }
  }
  CheckKeyLength(ntx::kMaxKeyLength);
  entry_size_ = key_length_ + ntx::kItemHeaderSize;
  max_keys_ = ntx::MaxKeysFor(key_length_);
  ascending_ = ascending;
  descending_stored_ = !ascending;
  // The counter restarts at 0, and CountChange below makes it 1 once the tree is built.
  change_counter_ = 0;
  ntx_file()->StartOver();
  BuildOrMakeEmpty();
  CountChange();
  WriteHeader();
}

void NtxTag::MakeEmptyRoot() {
  // The tree is discarded first so no cached node names the old root.
  DiscardTree();
  SetRootPage(NewPage(ntx::Page{}));
}

void NtxTag::CountChange() {
  ++change_counter_;
  header_dirty_ = true;
}

void NtxTag::SetRootPage(uint32_t offset) {
  // The root is stored as a 512-byte block number: offset 2048 becomes block 4.
  set_root_block(static_cast<int32_t>(offset / 512));
  header_dirty_ = true;
}

int32_t NtxTag::ReadRoot() {
  uint8_t buf[ntx::kPageSize];
  file_->ReadBlock(0, buf, sizeof buf, this);
  const uint32_t root = ntx::Header::Decode(buf).root;
  // A zero, unaligned or oversized root offset throws the corrupted-index error before any page is
  // read.
  if (root == 0 || root % ntx::kPageSize != 0 || root > INT32_MAX)
    ThrowCorrupted();
  return static_cast<int32_t>(root / 512);
}

void NtxTag::ReadHeader() {
  uint8_t buf[ntx::kPageSize];
  file_->ReadBlock(0, buf, sizeof buf, this);
  const ntx::Header h = ntx::Header::Decode(buf);
  // Besides the fields, the offsets table and max_keys + 1 entries must fit one page: key length
  // 10 with 50 keys needs 2 + 102 + 51 * 18 = 1022 bytes.
  const bool ok =
      (h.signature == ntx::kSignature || h.signature == ntx::kSignatureFor) &&
      h.key_length >= 1 && h.key_length <= ntx::kMaxKeyLength &&
      h.entry_size == h.key_length + ntx::kItemHeaderSize &&
      h.decimals <= h.key_length && h.max_keys >= 2 &&
      ntx::kOffOffsets + 2 * size_t{h.max_keys + 1u} +
              size_t{h.max_keys + 1u} * h.entry_size <=
          ntx::kPageSize &&
      h.root != 0 && h.root % ntx::kPageSize == 0 && h.root <= INT32_MAX;
  if (!ok) ThrowCorrupted();
  key_length_ = h.key_length;
  entry_size_ = h.entry_size;
  decimals_ = h.decimals;
  max_keys_ = h.max_keys;
  root_block_ = static_cast<int32_t>(h.root / 512);
  unique_ = h.unique;
  ascending_ = !h.descending;
  // descending_stored_ sets the direction Compare uses on the pages.
  descending_stored_ = h.descending;
  change_counter_ = h.version;
  key_text_ = h.key_expression;
  for_text_ = h.for_expression;
  header_dirty_ = false;
  CompileKey();
  CompileFor();
  // The header does not name the key's type: the expression shows it.
  key_type_ = 'C';
  // The key is evaluated once against the current record buffer; without a buffer or a compiled
  // key the type stays C.
  if (key_expr_ && table() != nullptr && table()->HasRecordBuffer()) {
    try {
      IndexEntry probe;
      EvaluateKey(&probe);
      if (probe.kind() == VariantKind::kNumeric) key_type_ = 'N';
      if (probe.kind() == VariantKind::kDate) key_type_ = 'D';
    } catch (const core::EngineError&) {
      // A key that cannot be evaluated here is taken as text.
    }
  }
}

void NtxTag::WriteHeader() {
  if (!header_dirty_) return;
  ntx::Header h;
  h.version = change_counter_;
  h.root = static_cast<uint32_t>(root_block_) * 512;
  h.entry_size = static_cast<uint16_t>(entry_size_);
  h.key_length = static_cast<uint16_t>(key_length_);
  h.decimals = static_cast<uint16_t>(decimals_);
  h.max_keys = static_cast<uint16_t>(max_keys_);
  h.unique = unique_;
  h.descending = !ascending_;
  h.key_expression = key_text_;
  // Without has_for_ the FOR text is left out, and Encode then writes signature 6.
  h.for_expression = has_for_ ? for_text_ : std::string();
  uint8_t buf[ntx::kPageSize];
  h.Encode(buf);
  file_->WriteBlock(0, buf, sizeof buf);
  header_dirty_ = false;
}

void NtxTag::LoadNode(IndexNode* node) {
  const int32_t block = node->block();
  if (IsItemLeaf(block)) {
    // The item of the parent's entry at its position, as a leaf.
    const IndexNode* parent = node->parent();
    // Anything else leaves the odd block with no item to show, and the tag throws the
    // corrupted-index error.
    if (parent == nullptr || parent->is_leaf() || parent->pos() < 0 ||
        parent->pos() >= parent->count()) {
      ThrowCorrupted();
    }
    const KeyView k = parent->Key(parent->pos());
    node->Clear(key_length_, 1);
    node->set_kind(IndexNode::kLeaf);
    node->set_links(0, 0);
    // The copy keeps the key and the record number, which the parent holds as the entry's extra
    // value.
    node->Append(k.kind, k.data, k.length, parent->Extra(parent->pos()), 0);
    return;
  }
  const uint8_t* raw = CachedOrRaw(node);
  if (raw == nullptr) return;
  ntx::Page page;
  // A page's block must be even before its bytes are decoded.
  if (block % kUnitsPerPage != 0 ||
      !ntx::DecodePage(raw, key_length_, max_keys_, &page)) {
    ThrowCorrupted();
  }
  const bool leaf = page.leaf();
  const size_t n = page.items.size();
  // A leaf keeps its n items, while an interior page of n items becomes 2n + 1 entries. Example:
  // items A and B with right child R give A to A's child, A to block 1 with A's record, B to B's
  // child, B to block 3, then the closing key to R.
  node->Clear(key_length_, static_cast<uint32_t>(leaf ? n : 2 * n + 1));
  node->set_kind(leaf ? IndexNode::kLeaf : IndexNode::kInterior);
  node->set_links(0, 0);
  auto child_block = [&](uint32_t offset) {
    if (offset == 0 || offset % ntx::kPageSize != 0 || offset > INT32_MAX)
      ThrowCorrupted();
    return static_cast<int32_t>(offset / 512);
  };
  for (size_t i = 0; i < n; ++i) {
    const ntx::Item& item = page.items[i];
    const std::string_view key =
        key_type_ == 'C' ? Trimmed(item.key) : std::string_view(item.key);
    const auto record = static_cast<int32_t>(item.record);
    if (leaf) {
      if (item.child != 0) ThrowCorrupted();
      node->Append(VariantKind::kCharacter, key.data(), key.size(), record, 0);
      continue;
    }
    node->Append(VariantKind::kCharacter, key.data(), key.size(),
                 child_block(item.child), 0);
    node->Append(VariantKind::kCharacter, key.data(), key.size(),
                 static_cast<int32_t>(2 * i + 1), record);
  }
  if (!leaf) {
    // The closing entry's key is one 0xFF byte when ascending and empty when descending.
    const char high = static_cast<char>(0xFF);
    node->Append(VariantKind::kCharacter, &high, ascending_ ? 1 : 0,
                 child_block(page.right), 0);
  } else if (page.right != 0) {
    ThrowCorrupted();
  }
  KeepDecoded(node);
}

bool NtxTag::NodeUnchanged(IndexNode* node) {
  if (IsItemLeaf(node->block())) return true;  // its parent is checked
  return IndexTag::NodeUnchanged(node);
}

// Nodes are never written back: every change has already gone to the pages, so clearing the flag
// is all that is left.
void NtxTag::WriteNode(IndexNode* node) { node->set_dirty(false); }

// ---------------------------------------------------------------------------
// Changes, made on the pages.

ntx::Page NtxTag::ReadPage(uint32_t offset) {
  // The offset must be non-zero, page-aligned and within int32, and the page must lie inside the
  // file.
  if (offset == 0 || offset % ntx::kPageSize != 0 || offset > INT32_MAX)
    ThrowCorrupted();
  const auto block = static_cast<int32_t>(offset / 512);
  if (!file_->BlockInFile(block, ntx::kPageSize)) ThrowCorrupted();
  uint8_t buf[ntx::kPageSize];
  file_->ReadBlock(block, buf, sizeof buf, this);
  ntx::Page page;
  if (!ntx::DecodePage(buf, key_length_, max_keys_, &page)) ThrowCorrupted();
  return page;
}

void NtxTag::WritePage(uint32_t offset, const ntx::Page& page) {
  uint8_t buf[ntx::kPageSize];
  ntx::EncodePage(page, key_length_, max_keys_, buf);
  file_->WriteBlock(static_cast<int32_t>(offset / 512), buf, sizeof buf);
}

uint32_t NtxTag::NewPage(const ntx::Page& page) {
  const int32_t block = file_->AllocateBlock();
  if (block <= 0) ThrowCorrupted();
  const uint32_t offset = static_cast<uint32_t>(block) * 512;
  WritePage(offset, page);
  return offset;
}

int NtxTag::Compare(const std::string& a, const std::string& b) const {
  // Keys are compared over exactly key_length bytes, so both sides must come from KeyBytes or from
  // the pages.
  const int c = std::memcmp(a.data(), b.data(), key_length_);
  const int r = c < 0 ? -1 : (c > 0 ? 1 : 0);
  // A descending file keeps its keys in reverse byte order; negating lets the insert and search
  // loops work as if ascending.
  return descending_stored_ ? -r : r;
}

std::string NtxTag::KeyBytes(const core::Variant& key) const {
  if (key.kind() == VariantKind::kCharacter)
    return ntx::CharKey(key.text(), key_length_);
  return ntx::CharKey(key.AsText(), key_length_);
}

bool NtxTag::Contains(const std::string& key) {
  uint32_t offset = static_cast<uint32_t>(root_block_) * 512;
  // On each page, the first item not below the key is either the match or marks the subtree to
  // descend. The depth limit turns a page cycle into the corrupted-index error.
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    const ntx::Page page = ReadPage(offset);
    size_t i = 0;
    while (i < page.items.size() && Compare(key, page.items[i].key) > 0) ++i;
    if (i < page.items.size() && Compare(key, page.items[i].key) == 0)
      return true;
    if (page.leaf()) return false;
    offset = i < page.items.size() ? page.items[i].child : page.right;
  }
  ThrowCorrupted();
}

void NtxTag::InsertItem(const std::string& key, int32_t record) {
  std::vector<Step> path;
  uint32_t offset = static_cast<uint32_t>(root_block_) * 512;
  ntx::Page page;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxDepth) ThrowCorrupted();
    page = ReadPage(offset);
    // After every equal key: the new duplicate comes last among them.
    size_t i = 0;
    while (i < page.items.size() && Compare(key, page.items[i].key) >= 0) ++i;
    if (page.leaf()) {
      page.items.insert(page.items.begin() + static_cast<ptrdiff_t>(i),
                        ntx::Item{0, static_cast<uint32_t>(record), key});
      break;
    }
    const uint32_t child =
        i < page.items.size() ? page.items[i].child : page.right;
    // Each interior page is kept with the slot it took, so a split can insert its middle item
    // there without rereading.
    path.push_back({offset, page, i});
    offset = child;
  }
  // A page over its maximum gives its first n - n / 2 items to a new page;
  // the last of those moves up with the new page as its left child.
  while (page.items.size() > max_keys_) {
    const size_t n = page.items.size();
    // Example with max_keys 4 and 5 items: left_count is 3, so items 0 and 1 go to the new page.
    // Item 2 moves up with the new page as its child and its old child as that page's right link;
    // items 3 and 4 stay at this offset.
    const size_t left_count = n - n / 2;
    ntx::Item up = page.items[left_count - 1];
    ntx::Page left;
    left.items.assign(
        page.items.begin(),
        page.items.begin() + static_cast<ptrdiff_t>(left_count - 1));
    left.right = up.child;
    page.items.erase(page.items.begin(),
                     page.items.begin() + static_cast<ptrdiff_t>(left_count));
    up.child = NewPage(left);
    WritePage(offset, page);
    // Splitting the root makes a new root of one item whose right child is the page that stayed.
    if (path.empty()) {
      ntx::Page root;
      root.items.push_back(up);
      root.right = offset;
      SetRootPage(NewPage(root));
      return;
    }
    Step parent = std::move(path.back());
    path.pop_back();
    // Inserted at the slot of the child that split, up lands just before the item or right link
    // still pointing at the remaining page.
    parent.page.items.insert(
        parent.page.items.begin() + static_cast<ptrdiff_t>(parent.index), up);
    offset = parent.offset;
    page = std::move(parent.page);
  }
  WritePage(offset, page);
}

bool NtxTag::Find(uint32_t offset, const std::string& key, int32_t record,
                  std::vector<Step>* path, int64_t* budget) {
  // The budget, pages in the file plus kMaxDepth, bounds visits across the whole search, since
  // equal keys may send it down several subtrees.
  if (--*budget < 0 || path->size() >= static_cast<size_t>(kMaxDepth))
    ThrowCorrupted();
  path->push_back({offset, ReadPage(offset), 0});
  const size_t at = path->size() - 1;
  const size_t n = (*path)[at].page.items.size();
  size_t i = 0;
  while (i < n && Compare(key, (*path)[at].page.items[i].key) > 0) ++i;
  // Equal keys can sit in several subtrees and in this page's items. Each child before an equal
  // item, and then that item, are tried in order until the record matches.
  for (; i <= n; ++i) {
    (*path)[at].index = i;
    const ntx::Page& page = (*path)[at].page;
    const uint32_t child = i < n ? page.items[i].child : page.right;
    if (child != 0 && Find(child, key, record, path, budget)) return true;
    if (i == n) break;
    const ntx::Item& item = (*path)[at].page.items[i];
    if (Compare(key, item.key) != 0) break;
    if (item.record == static_cast<uint32_t>(record)) return true;
  }
  // A page with no match is removed, so the path holds only the pages down to the match, each with
  // the slot it took.
  path->pop_back();
  return false;
}

void NtxTag::DeleteItem(const std::string& key, int32_t record) {
  std::vector<Step> path;
  int64_t budget = file_->BlockCapacity(ntx::kPageSize) + kMaxDepth;
  if (!Find(static_cast<uint32_t>(root_block_) * 512, key, record, &path,
            &budget)) {
    // A missing key and record change no page.
    return;
  }
  Step& found = path.back();
  if (found.page.leaf()) {
    found.page.items.erase(found.page.items.begin() +
                           static_cast<ptrdiff_t>(found.index));
    WritePage(found.offset, found.page);
  } else {
    // An interior item takes the place of its predecessor, the last item of
    // the rightmost leaf of its left subtree, which leaves that leaf.
    const size_t at = path.size() - 1;
    uint32_t offset = found.page.items[found.index].child;
    for (;;) {
      if (path.size() >= static_cast<size_t>(kMaxDepth)) ThrowCorrupted();
      ntx::Page page = ReadPage(offset);
      const size_t n = page.items.size();
      const bool leaf = page.leaf();
      const uint32_t next = page.right;
      // Steps added here take slot n, the right link, which Rebalance reads as the rightmost
      // child.
      path.push_back({offset, std::move(page), n});
      if (leaf) break;
      offset = next;
    }
    Step& leaf = path.back();
    if (leaf.page.items.empty()) ThrowCorrupted();
    ntx::Item& item = path[at].page.items[path[at].index];
    item.record = leaf.page.items.back().record;
    item.key = leaf.page.items.back().key;
    WritePage(path[at].offset, path[at].page);
    leaf.page.items.pop_back();
    WritePage(leaf.offset, leaf.page);
  }
  // Rebalance starts from the page that lost an item, which is a leaf in both cases.
  Rebalance(&path);
}

void NtxTag::Rebalance(std::vector<Step>* path) {
  while (!path->empty()) {
    Step& x = path->back();
    // Only a page left with no items is repaired; a page that still has one keeps its place.
    if (!x.page.items.empty()) return;
    if (path->size() == 1) {
      // A root left without keys: its only child becomes the root.
      if (x.page.right != 0) SetRootPage(x.page.right);
      return;
    }
    Step& p = (*path)[path->size() - 2];
    const size_t j = p.index;
    const size_t n = p.page.items.size();
    if (n == 0) return;  // nothing to borrow through
    ntx::Item& sep = p.page.items[j < n ? j : n - 1];
    if (j < n) {
      // The sibling to the right, through key j.
      const uint32_t s_off =
          j + 1 < n ? p.page.items[j + 1].child : p.page.right;
      ntx::Page s = ReadPage(s_off);
      // With two or more items the sibling can lend one: the separator drops into x and the
      // sibling's first item replaces it.
      if (s.items.size() >= 2) {
        x.page.items.push_back({x.page.right, sep.record, sep.key});
        x.page.right = s.items.front().child;
        sep.record = s.items.front().record;
        sep.key = s.items.front().key;
        s.items.erase(s.items.begin());
        WritePage(x.offset, x.page);
        WritePage(s_off, s);
        WritePage(p.offset, p.page);
        return;
      }
      // Otherwise x is merged: the separator with x's right child goes to the front of the
      // sibling, and erasing item j leaves the sibling as the child in slot j.
      s.items.insert(s.items.begin(), {x.page.right, sep.record, sep.key});
      p.page.items.erase(p.page.items.begin() + static_cast<ptrdiff_t>(j));
      WritePage(s_off, s);
    } else {
      // The rightmost child: the sibling to the left, through the last key.
      const uint32_t s_off = sep.child;
      ntx::Page s = ReadPage(s_off);
      if (s.items.size() >= 2) {
        x.page.items.push_back({s.right, sep.record, sep.key});
        s.right = s.items.back().child;
        sep.record = s.items.back().record;
        sep.key = s.items.back().key;
        s.items.pop_back();
        WritePage(x.offset, x.page);
        WritePage(s_off, s);
        WritePage(p.offset, p.page);
        return;
      }
      // When merging into the left sibling, the separator and x's right child are appended to it,
      // and the sibling becomes the parent's right link.
      s.items.push_back({s.right, sep.record, sep.key});
      s.right = x.page.right;
      p.page.items.pop_back();
      p.page.right = s_off;
      WritePage(s_off, s);
    }
    // Merged: x's page is abandoned; the parent lost a key.
    WritePage(p.offset, p.page);
    // The parent may now be empty itself, so the loop repeats one level up.
    path->pop_back();
  }
}

bool NtxTag::InsertKey(IndexEntry* entry) {
  BeginOperation();
  // While building_ is set, the entry is used as given; otherwise it is first normalized with
  // trimming.
  if (!building_) NormalizeKey(entry, true);
  // Cached nodes are dropped before the pages change beneath them.
  DiscardTree();
  const std::string key = KeyBytes(*entry);
  // A unique tag refuses an existing key and returns false with no change.
  if (unique_ && Contains(key)) return false;
  InsertItem(key, entry->tag_value());
  CountChange();
  WriteHeader();
  return true;
}

void NtxTag::DeleteCurrent() {
  IndexNode* leaf = root_.get();
  while (leaf != nullptr && leaf->child() != nullptr) leaf = leaf->child();
  if (leaf == nullptr || leaf->pos() < 0 || leaf->pos() >= leaf->count())
    return;
  core::Variant key;
  // The key and record are read before DiscardTree drops the node that holds them.
  leaf->GetKey(leaf->pos(), &key);
  const int32_t record = leaf->Value(leaf->pos());
  DiscardTree();
  DeleteItem(KeyBytes(key), record);
  CountChange();
  WriteHeader();
}

void NtxTag::BuildFromTable() {
  // The cached tree is dropped before the writer replaces the pages.
  DiscardTree();
  NtxWriter::BuildTag(this);
}

}  // namespace vpdir::index
