#include "index/index_tag.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/dbf_date.h"
#include "core/errors.h"
#include "index/index_file.h"
#include "index/index_table.h"

namespace vpdir::index {
namespace {

using core::VariantKind;

int Sign(int v) { return (v > 0) - (v < 0); }

// Unsigned byte order of n bytes, in words: keys are short, and a call of
// the library's memcmp costs more than the comparison itself.
inline int CompareBytes(const char* a, const char* b, size_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  if (n >= 4) {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    if (x != y) return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
    a += 4;
    b += 4;
    n -= 4;
  }
  for (; n > 0; ++a, ++b, --n) {
    const auto x = static_cast<unsigned char>(*a);
    const auto y = static_cast<unsigned char>(*b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Character comparison with the rules of Variant::Compare: over the search
// value's length, the key counting as blanks beyond its own; a search text
// that is a proper prefix of the key gives partial.
inline int CompareText(const char* a, size_t llen, const char* b, size_t rlen,
                       int partial) {
  if (llen == 0 || rlen == 0) return llen == 0 ? (rlen == 0 ? 0 : -1) : 1;
  const size_t common = std::min(llen, rlen);
  const int c = CompareBytes(a, b, common);
  if (c != 0) return c;
  for (size_t i = common; i < llen; ++i) {
    const auto ch = static_cast<unsigned char>(a[i]);
    if (ch != ' ') return ch < ' ' ? -1 : 1;
  }
  return llen < rlen ? Sign(partial) : 0;
}

// Sets a flag for the lifetime of the object and restores it after.
class FlagGuard {
 public:
  FlagGuard(bool* flag, bool value) : flag_(flag), saved_(*flag) {
    *flag = value;
  }
  ~FlagGuard() { *flag_ = saved_; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool* flag_;
  bool saved_;
};

bool IsBound(const core::Variant& v) {
  return v.kind() != VariantKind::kEmpty && v.length() > 0;
}

}  // namespace

IndexTag::IndexTag(IndexFile* file, const std::string& name)
    : file_(file), name_(name) {}

IndexTag::~IndexTag() = default;

IndexTable* IndexTag::table() const { return file_->table(); }

void IndexTag::ThrowCorrupted() const {
  const std::string what = name_ + "->" + file_->file_name();
  throw core::DbfError(core::Format(core::msg::kIndexCorrupted, what.c_str()));
}

bool IndexTag::NodeUnchanged(IndexNode* node) {
  const size_t bytes = NodeBytes();
  if (file_->NodeStillCurrent(this, node->block(), bytes, &node->data()))
    return true;
  const uint8_t* raw = nullptr;
  const std::shared_ptr<const NodeContents> now =
      file_->LookupNode(this, node->block(), bytes, &raw);
  return now != nullptr && now == node->contents();
}

const uint8_t* IndexTag::CachedOrRaw(IndexNode* node) {
  const uint8_t* raw = nullptr;
  std::shared_ptr<const NodeContents> cached =
      file_->LookupNode(this, node->block(), NodeBytes(), &raw);
  if (cached) {
    node->AdoptContents(std::move(cached));
    return nullptr;
  }
  return raw;
}

void IndexTag::KeepDecoded(IndexNode* node) {
  file_->StoreNode(this, node->block(), node->contents());
  node->AdoptContents(node->contents());
}

void IndexTag::NormalizeCharKey(core::Variant* value, bool trim) const {
  if (value->kind() != core::VariantKind::kCharacter) {
    const std::string text = value->AsText();
    value->SetString(text);
  }
  if (trim) {
    // A key stored in the tree holds at most key_length() bytes.
    if (key_length_ > 0 && value->length() > key_length_)
      value->SetLength(key_length_);
    value->TrimText();
  }
}

double IndexTag::KeyDay(const core::Variant& value) {
  if (value.kind() == core::VariantKind::kNumeric) return value.AsFloat();
  try {
    return value.AsDate();
  } catch (const core::DateConversionError& e) {
    throw core::DbfError(e.what());
  }
}

core::VariantKind IndexTag::ProbeKeyShape(uint32_t number_length,
                                          uint32_t date_length) {
  IndexEntry probe;
  EvaluateKey(&probe);
  switch (probe.kind()) {
    case core::VariantKind::kCharacter:
      key_type_ = 'C';
      key_length_ = static_cast<uint32_t>(probe.length());
      break;
    case core::VariantKind::kLogical:
      key_type_ = 'C';
      key_length_ = 1;
      break;
    case core::VariantKind::kNumeric:
      key_type_ = 'N';
      key_length_ = number_length;
      break;
    case core::VariantKind::kDate:
      key_type_ = 'D';
      key_length_ = date_length;
      break;
    default:
      throw core::DbfError(core::Format(core::msg::kTagKeyType, name_.c_str()));
  }
  return probe.kind();
}

void IndexTag::CheckKeyLength(uint32_t most) const {
  if (key_length_ < 1 || key_length_ > most) {
    throw core::DbfError(core::Format(core::msg::kTagKeyLength, name_.c_str(),
                                      static_cast<int>(most),
                                      static_cast<int>(key_length_)));
  }
}

void IndexTag::BuildOrMakeEmpty() {
  IndexTable* t = table();
  if (t != nullptr && t->RecordCount() > 0) {
    BuildFromTable();
  } else {
    MakeEmptyRoot();
  }
}

void IndexTag::FillNewTree() {
  BuildOrMakeEmpty();
  header_dirty_ = true;
  WriteHeader();
}

void IndexTag::WriteHeaderQuietly() noexcept {
  try {
    if (header_dirty_ && !file_->closed() && file_->read_write()) WriteHeader();
  } catch (const core::EngineError&) {
    // A tag going away cannot report; Close() of the file does.
  }
}

bool IndexTag::has_range() const {
  return IsBound(range_.low) || IsBound(range_.high);
}

void IndexTag::set_root_block(int32_t block) {
  if (root_block_ != block) header_dirty_ = true;
  root_block_ = block;
}

void IndexTag::set_first_block(int32_t block) {
  if (first_block_ != block) header_dirty_ = true;
  first_block_ = block;
}

void IndexTag::set_last_block(int32_t block) {
  if (last_block_ != block) header_dirty_ = true;
  last_block_ = block;
}

// ---------------------------------------------------------------------------
// Expressions and keys.

void IndexTag::DefineTag(const std::string& key_expression,
                         const std::string& for_expression, bool unique,
                         bool ascending) {
  key_text_ = key_expression;
  for_text_ = for_expression;
  unique_ = unique;
  ascending_ = ascending;
  CompileKey();
  CompileFor();
  header_dirty_ = true;
}

void IndexTag::CompileKey() {
  IndexTable* t = table();
  expr::TableLink* link = t != nullptr ? t->ExpressionLink() : nullptr;
  if (link != nullptr) link->set_number_width(NumberWidth());
  const std::string alias = t != nullptr ? t->Alias() : std::string();
  key_expr_.reset();
  key_expr_ = std::make_unique<expr::Expression>(link, false, alias, key_text_);
}

void IndexTag::CompileFor() {
  for_expr_.reset();
  has_for_ = false;
  if (for_text_.find_first_not_of(' ') == std::string::npos) return;
  IndexTable* t = table();
  expr::TableLink* link = t != nullptr ? t->ExpressionLink() : nullptr;
  if (link != nullptr) link->set_number_width(NumberWidth());
  const std::string alias = t != nullptr ? t->Alias() : std::string();
  for_expr_ = std::make_unique<expr::Expression>(link, false, alias, for_text_);
  has_for_ = true;
}

void IndexTag::EvaluateKey(IndexEntry* entry) {
  if (!key_expr_) {
    entry->Clear();
    return;
  }
  expr::ExprValue v;
  switch (key_expr_->Evaluate(&v)) {
    case expr::ExprType::kText:
    case expr::ExprType::kMemo:
      entry->SetString(v.text.substr(0, kMaxKeyBytes));
      break;
    case expr::ExprType::kNumber:
    case expr::ExprType::kInteger:
    case expr::ExprType::kDateTime:
      entry->SetFloat(v.number);
      break;
    case expr::ExprType::kDate: {
      const double day = std::trunc(v.number);
      entry->SetDate(day >= 1 && day <= INT32_MAX ? static_cast<int32_t>(day)
                                                  : 0);
      break;
    }
    case expr::ExprType::kBoolean:
      entry->SetBoolean(v.boolean);
      break;
    default:
      throw core::ExpressionError(
          core::Format(core::msg::kTagKeyType, name_.c_str()));
  }
}

bool IndexTag::EvaluateFor() {
  if (!has_for_ || !for_expr_) return true;
  expr::ExprValue v;
  return for_expr_->Evaluate(&v) == expr::ExprType::kBoolean && v.boolean;
}

int IndexTag::CompareEntry(const core::Variant& search, const IndexNode& node,
                           int i, int partial) const {
  const KeyView k = node.Key(i);
  int c;
  if (search.kind() == VariantKind::kCharacter &&
      k.kind == VariantKind::kCharacter) {
    c = CompareText(search.data(), search.length(), k.data, k.length, partial);
  } else if (search.kind() == VariantKind::kNumeric &&
             k.kind == VariantKind::kNumeric && search.length() == 8 &&
             k.length == 8) {
    double x;
    std::memcpy(&x, search.data(), 8);
    const double y = k.AsDouble();
    c = x < y ? -1 : (y < x ? 1 : 0);
  } else {
    core::Variant key;
    node.GetKey(i, &key);
    c = search.Compare(&key, nullptr, nullptr, partial);
  }
  return descending_stored_ ? -c : c;
}

int IndexTag::CompareKeys(const core::Variant& a, const core::Variant& b,
                          int partial) const {
  const int c =
      a.kind() == VariantKind::kCharacter && b.kind() == VariantKind::kCharacter
          ? CompareText(a.data(), a.length(), b.data(), b.length(), partial)
          : a.Compare(&b, nullptr, nullptr, partial);
  return descending_stored_ ? -c : c;
}

// ---------------------------------------------------------------------------
// The in-memory path.

std::unique_ptr<IndexNode> IndexTag::NewNode(IndexNode* parent, int32_t block) {
  std::unique_ptr<IndexNode> node;
  if (!spare_.empty()) {
    node = std::move(spare_.back());
    spare_.pop_back();
    node->set_block(block);
    node->set_parent(parent);
    node->set_pos(IndexNode::kNeverPositioned);
    node->set_dirty(false);
  } else {
    node = std::make_unique<IndexNode>(this, parent, block);
  }
  return node;
}

void IndexTag::ReleaseNode(std::unique_ptr<IndexNode> node) {
  while (node) {
    std::unique_ptr<IndexNode> child = node->TakeChild();
    node->set_dirty(false);
    if (spare_.size() < kMaxDepth) spare_.push_back(std::move(node));
    node = std::move(child);
  }
}

void IndexTag::DiscardTree() {
  ReleaseNode(std::move(root_));
  path_valid_ = false;
}

void IndexTag::BeginOperation() {
  loads_done_ = 0;
  loads_limit_ = file_->BlockCapacity(file_->block_unit()) + kMaxDepth + 8;
}

void IndexTag::CountLoad() {
  if (++loads_done_ > loads_limit_) {
    // The file may have grown since its size was last known.
    loads_limit_ =
        file_->FileSize() / std::max<uint32_t>(file_->block_unit(), 1) +
        kMaxDepth + 8;
    if (loads_done_ > loads_limit_) ThrowCorrupted();
  }
}

void IndexTag::EnsureRoot() {
  if (root_) return;
  int32_t block = root_block_;
  for (int attempt = 0;; ++attempt) {
    CountLoad();
    auto node = NewNode(nullptr, block);
    try {
      if (block <= 0 || !NodeBlockAllowed(block)) ThrowCorrupted();
      LoadNode(node.get());
      root_ = std::move(node);
      return;
    } catch (const core::DbfError&) {
      ReleaseNode(std::move(node));
      if (attempt > 0) throw;
    }
    // The root may have moved: read its number afresh and try once more.
    block = ReadRoot();
    root_block_ = block;
  }
}

IndexNode* IndexTag::Leaf() const {
  IndexNode* n = root_.get();
  while (n != nullptr && n->child() != nullptr) n = n->child();
  return n;
}

IndexNode* IndexTag::LoadChild(IndexNode* node) {
  const int i = node->pos();
  if (node->is_leaf() || i < 0 || i >= node->count()) ThrowCorrupted();
  const int32_t block = node->Value(i);
  if (block <= 0 || !NodeBlockAllowed(block)) ThrowCorrupted();
  int depth = 0;
  for (const IndexNode* p = node; p != nullptr; p = p->parent()) {
    if (p->block() == block || ++depth >= kMaxDepth) ThrowCorrupted();
  }
  CountLoad();
  std::unique_ptr<IndexNode> child = node->TakeChild();
  if (child) {
    ReleaseNode(child->TakeChild());
    child->set_block(block);
    child->set_pos(IndexNode::kNeverPositioned);
    child->set_dirty(false);
  } else {
    child = NewNode(node, block);
  }
  LoadNode(child.get());
  node->SetChild(std::move(child));
  return node->child();
}

// ---------------------------------------------------------------------------
// Descent and steps.

int IndexTag::Bound(const IndexNode& node, const core::Variant& search,
                    int partial, bool upper, int32_t recno) const {
  // An interior node's last entry takes whatever the others do not.
  const int n = node.is_leaf() ? node.count() : node.count() - 1;
  return BoundIn(node, search, partial, upper, recno, 0, n);
}

int IndexTag::BoundIn(const IndexNode& node, const core::Variant& search,
                      int partial, bool upper, int32_t recno, int first,
                      int end) const {
  // The node's lines were fetched together when the file's cache gave it
  // out (IndexFile::LookupNode); a node decoded just now is in cache.
  const NodeContents& c = node.data();
  const char* begin = c.records.data();
  // The search itself, with the comparison of the search value with entry
  // mid: equal keys are ordered by record number where interior entries
  // carry one.
  const bool leaf = node.is_leaf();
  auto search_with = [&](auto&& compare) {
    int lo = first;
    int hi = end;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      int cmp = compare(mid);
      if (cmp == 0 && interior_recno_ && recno != kAnyRecord) {
        const int32_t v = leaf ? node.Value(mid) : node.Extra(mid);
        cmp = recno == kAfterEqual ? 1 : (recno < v ? -1 : (recno > v ? 1 : 0));
      }
      if (upper ? cmp < 0 : cmp <= 0) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  };
  if (search.kind() == VariantKind::kCharacter) {
    // Character keys compared in place (the common case, kept tight).
    const char* s = search.data();
    const size_t ls = search.length();
    const size_t stride = c.stride();
    const bool negate = descending_stored_;
    return search_with([&](int mid) {
      const char* r = begin + static_cast<size_t>(mid) * stride;
      if (static_cast<VariantKind>(r[10]) != VariantKind::kCharacter)
        return CompareEntry(search, node, mid, partial);
      uint16_t lk;
      std::memcpy(&lk, r + 8, 2);
      const int cmp =
          CompareText(s, ls, r + NodeContents::kRecordHeader, lk, partial);
      return negate ? -cmp : cmp;
    });
  }
  return search_with(
      [&](int mid) { return CompareEntry(search, node, mid, partial); });
}

int IndexTag::Descend(const core::Variant& search, int32_t recno, int partial) {
  EnsureRoot();
  ReleaseNode(root_->TakeChild());
  // Without record numbers in interior entries, a search for one record
  // finds the first equal key and then walks along the equal keys.
  const bool upper = !interior_recno_ && recno != kAnyRecord &&
                     (recno == kAfterEqual || recno <= 0);
  const bool scan = !interior_recno_ && recno > 0 && recno != kAfterEqual;
  IndexNode* node = root_.get();
  while (!node->is_leaf()) {
    if (node->count() == 0) ThrowCorrupted();
    node->set_pos(Bound(*node, search, partial, upper, recno));
    node = LoadChild(node);
  }
  node->set_pos(Bound(*node, search, partial, upper, recno));
  path_valid_ = true;
  if (node->pos() >= node->count()) {
    // Past this leaf: the next entry, if any, is the first greater one.
    if (!StepNext()) return 1;
  }
  auto result = [&] {
    IndexNode* leaf = Leaf();
    int c = CompareEntry(search, *leaf, leaf->pos(), partial);
    if (c == 0 && interior_recno_ && recno != kAnyRecord) {
      const int32_t r = leaf->Value(leaf->pos());
      c = recno == kAfterEqual ? 1 : (recno < r ? -1 : (recno > r ? 1 : 0));
    }
    return c == 0 ? 0 : -1;
  };
  int r = result();
  if (scan) {
    while (r == 0) {
      IndexNode* leaf = Leaf();
      if (leaf->Value(leaf->pos()) == recno) return 0;
      if (!StepNext()) return 1;
      r = result();
    }
  }
  return r;
}

IndexNode* IndexTag::DescendFirst(IndexNode* node) {
  IndexNode* c = LoadChild(node);
  while (!c->is_leaf()) {
    if (c->count() == 0) ThrowCorrupted();
    c->set_pos(0);
    c = LoadChild(c);
  }
  c->set_pos(-1);
  return c;
}

IndexNode* IndexTag::DescendLast(IndexNode* node) {
  IndexNode* c = LoadChild(node);
  while (!c->is_leaf()) {
    if (c->count() == 0) ThrowCorrupted();
    c->set_pos(c->count() - 1);
    c = LoadChild(c);
  }
  c->set_pos(c->count());
  return c;
}

// A step into another leaf checks the keys on either side of the seam: a
// child that names a block the walk has passed already (or one of another
// subtree) shows as a key before the last one seen, and a walk over such a
// tree would repeat or skip entries without ever failing. Keys are compared
// with a prefix counting as equal, so that no sound tree is refused.
bool IndexTag::StepNext() {
  IndexNode* leaf = Leaf();
  bool have_edge = false;
  for (;;) {
    const int p = std::max(leaf->pos(), -1);
    if (p + 1 < leaf->count()) {
      if (have_edge && p < 0 && CompareEntry(edge_, *leaf, 0, 0) > 0)
        ThrowCorrupted();
      leaf->set_pos(p + 1);
      return true;
    }
    IndexNode* node = leaf->parent();
    while (node != nullptr && node->pos() + 1 >= node->count()) {
      node = node->parent();
    }
    if (node == nullptr) {
      leaf->set_pos(leaf->count());
      return false;
    }
    if (leaf->count() > 0) {
      leaf->GetEntry(leaf->count() - 1, &edge_);
      have_edge = true;
    }
    node->set_pos(node->pos() + 1);
    leaf = DescendFirst(node);  // an empty leaf is passed over
  }
}

bool IndexTag::StepPrevious() {
  IndexNode* leaf = Leaf();
  bool have_edge = false;
  for (;;) {
    const int p = std::clamp(leaf->pos(), 0, leaf->count());
    if (p > 0) {
      if (have_edge && p == leaf->count() &&
          CompareEntry(edge_, *leaf, p - 1, 0) < 0)
        ThrowCorrupted();
      leaf->set_pos(p - 1);
      return true;
    }
    IndexNode* node = leaf->parent();
    while (node != nullptr && node->pos() <= 0) node = node->parent();
    if (node == nullptr) {
      leaf->set_pos(-1);
      return false;
    }
    if (leaf->count() > 0) {
      leaf->GetEntry(0, &edge_);
      have_edge = true;
    }
    node->set_pos(std::min(node->pos(), node->count()) - 1);
    leaf = DescendLast(node);
  }
}

bool IndexTag::GoFirst() {
  EnsureRoot();
  ReleaseNode(root_->TakeChild());
  if (root_->is_leaf()) {
    root_->set_pos(-1);
  } else {
    if (root_->count() == 0) ThrowCorrupted();
    root_->set_pos(0);
    DescendFirst(root_.get());
  }
  path_valid_ = true;
  return StepNext();
}

bool IndexTag::GoLast() {
  EnsureRoot();
  ReleaseNode(root_->TakeChild());
  if (root_->is_leaf()) {
    root_->set_pos(root_->count());
  } else {
    if (root_->count() == 0) ThrowCorrupted();
    root_->set_pos(root_->count() - 1);
    DescendLast(root_.get());
  }
  path_valid_ = true;
  return StepPrevious();
}

bool IndexTag::LoadCurrent() {
  IndexNode* leaf = Leaf();
  if (leaf == nullptr || leaf->pos() < 0 || leaf->pos() >= leaf->count())
    return false;
  leaf->GetEntry(leaf->pos(), &current_);
  current_block_ = leaf->block();
  return true;
}

bool IndexTag::PathUnchanged() {
  for (IndexNode* n = root_.get(); n != nullptr; n = n->child()) {
    if (!NodeUnchanged(n)) return false;
  }
  return true;
}

int IndexTag::Refind() {
  ReloadRoot(2);
  return Descend(current_, current_.tag_value(), -1);
}

// ---------------------------------------------------------------------------
// Ranges.

void IndexTag::RangeCheck() {
  if (building_ || !has_range()) return;
  if (IsBound(range_.high) &&
      CompareKeys(range_.high, current_, range_.partial) < 0) {
    eof_ = true;
    return;
  }
  if (IsBound(range_.low) && CompareKeys(range_.low, current_, 0) > 0) {
    bof_ = true;
  }
}

IndexTag::Membership IndexTag::RangeMembership(const core::Variant& key) const {
  if (IsBound(range_.high)) {
    const int c = CompareKeys(range_.high, key, range_.partial);
    if (c < 0) return Membership::kBeyond;
    if (c == 0 && !range_.high_equal) return Membership::kInside;
  }
  if (!IsBound(range_.low)) return Membership::kInside;
  const int c = CompareKeys(range_.low, key, 0);
  if (c < 0) return Membership::kInside;
  if (c > 0) return Membership::kBelow;
  return range_.low_equal ? Membership::kInside : Membership::kBelow;
}

bool IndexTag::SetRange(const core::Variant* low, const core::Variant* high,
                        bool prefix, bool high_equal, bool low_equal) {
  range_.low.Clear();
  range_.high.Clear();
  if (low != nullptr && IsBound(*low)) {
    range_.low = *low;
    NormalizeKey(&range_.low, false);
  }
  if (high != nullptr && IsBound(*high)) {
    range_.high = *high;
    NormalizeKey(&range_.high, false);
  }
  range_.partial = prefix ? 0 : -1;
  range_.high_equal = high_equal;
  range_.low_equal = low_equal;
  Position(core::kNavTop);
  return true;
}

// ---------------------------------------------------------------------------
// Navigation.

int IndexTag::UpcomingRecords(int code, int from, int to, int32_t* out) const {
  if (bof_ || eof_ || !path_valid_ || !root_ || from < 1) return 0;
  const IndexNode* leaf = Leaf();
  const int pos = leaf->pos();
  const int count = leaf->count();
  if (pos < 0 || pos >= count) return 0;
  const bool forward = (code == core::kNavNext) != reverse_navigation_;
  // The entries that exist in that direction.
  const int last = forward ? std::min(to, count - 1 - pos) : std::min(to, pos);
  int n = 0;
  for (int k = from; k <= last; ++k)
    out[n++] = leaf->Value(forward ? pos + k : pos - k);
  return n;
}

int32_t IndexTag::Position(int code) {
  stepped_in_leaf_ = false;
  // A step inside the loaded leaf (the walk in tag order): the entry next
  // to the current one, with nothing loaded and nothing searched.
  if ((code == core::kNavNext || code == core::kNavPrevious) && !bof_ &&
      !eof_ && path_valid_ && root_ && !reverse_navigation_) {
    IndexNode* leaf = Leaf();
    const int p = leaf->pos() + (code == core::kNavNext ? 1 : -1);
    if (p >= 0 && p < leaf->count() && leaf->pos() < leaf->count() &&
        (!file_->shared() || NodeUnchanged(leaf))) {
      leaf->set_pos(p);
      leaf->GetEntry(p, &current_);
      current_block_ = leaf->block();
      RangeCheck();
      stepped_in_leaf_ = true;
      return RecNo();
    }
  }
  // A step from beyond an end lands on the entry at that end: previous at
  // EOF is the bottom, next at BOF the top (the flags are the caller's,
  // before any reversal).
  if (code == core::kNavPrevious && eof_) code = core::kNavBottom;
  if (code == core::kNavNext && bof_ && !eof_) code = core::kNavTop;
  if (reverse_navigation_) {
    switch (code) {
      case core::kNavTop:
        code = core::kNavBottom;
        break;
      case core::kNavBottom:
        code = core::kNavTop;
        break;
      case core::kNavNext:
        code = core::kNavPrevious;
        break;
      case core::kNavPrevious:
        code = core::kNavNext;
        break;
      default:
        break;
    }
  }
  BeginOperation();
  const bool use_range = has_range() && !building_;
  switch (code) {
    case core::kNavTop: {
      ReloadRoot(2);
      bool ok;
      if (use_range && IsBound(range_.low)) {
        ok = Descend(range_.low, kAnyRecord, -1) != 1;
      } else {
        ok = GoFirst();
      }
      bof_ = eof_ = !ok;
      if (ok) {
        LoadCurrent();
        RangeCheck();
        if (bof_ || eof_) bof_ = eof_ = true;
      }
      break;
    }
    case core::kNavBottom: {
      ReloadRoot(2);
      bool ok;
      if (use_range && IsBound(range_.high)) {
        Descend(range_.high, kAfterEqual, range_.partial);
        ok = StepPrevious();
      } else {
        ok = GoLast();
      }
      bof_ = eof_ = !ok;
      if (ok) {
        LoadCurrent();
        RangeCheck();
        if (bof_ || eof_) bof_ = eof_ = true;
      }
      break;
    }
    case core::kNavNext:
    case core::kNavPrevious: {
      const bool next = code == core::kNavNext;
      bool ok;
      IndexNode* leaf = path_valid_ && root_ ? Leaf() : nullptr;
      // A shared file may have changed: the loaded path serves only when
      // the nodes the step uses still hold what they were loaded from (the
      // leaf for a step inside it, else the whole path); otherwise the
      // current entry is found afresh.
      const bool in_leaf =
          leaf != nullptr &&
          (next ? leaf->pos() + 1 < leaf->count() : leaf->pos() > 0) &&
          leaf->pos() <= leaf->count();
      if (leaf != nullptr &&
          (!file_->shared() ||
           (in_leaf ? NodeUnchanged(leaf) : PathUnchanged()))) {
        ok = next ? StepNext() : StepPrevious();
      } else {
        const int r = Refind();
        if (next) {
          ok = r == 0 ? StepNext() : r == -1;
        } else {
          ok = StepPrevious();
        }
      }
      bof_ = false;
      eof_ = false;
      if (!ok) {
        (next ? eof_ : bof_) = true;
      } else {
        LoadCurrent();
        RangeCheck();
      }
      break;
    }
    case core::kNavCurrent: {
      if (!path_valid_ || !root_) Refind();
      const bool ok = LoadCurrent();
      bof_ = eof_ = !ok;
      if (ok) {
        RangeCheck();
        if (bof_ || eof_) bof_ = eof_ = true;
      }
      break;
    }
    default:
      return 0;
  }
  if (reverse_navigation_) std::swap(bof_, eof_);
  return RecNo();
}

int32_t IndexTag::SeekKey(IndexEntry* entry) {
  IndexTable* t = table();
  exact_ = t != nullptr ? t->ExactMatch() : true;
  file_->set_exact_match(exact_);
  BeginOperation();
  ReloadRoot(2);
  work_ = *entry;
  NormalizeKey(&work_, false);
  bof_ = eof_ = false;
  const int partial = exact_ || building_ ? -1 : 0;
  int r;
  if (!SeekThroughUpper(work_, partial, &r)) {
    r = Descend(work_, kAnyRecord, partial);
    if (r == 1) {
      eof_ = true;
      return 0;
    }
    LoadCurrent();
  }
  const bool use_range = has_range() && !building_;
  if (r == 0) {
    if (use_range && RangeMembership(current_) != Membership::kInside) {
      eof_ = true;
      return 0;
    }
    return current_.tag_value();
  }
  if (use_range && RangeMembership(current_) == Membership::kBeyond)
    eof_ = true;
  return 0;
}

namespace {

// Seeks of an unchanged file before the upper levels' directory is built,
// and the most bytes its entries may take.
constexpr int kQuietSeeks = 32;
// Entries of the directory a search goes through once their block is found.
constexpr int kUpperStride = 32;
constexpr size_t kUpperMaxBytes = size_t{1} << 20;

}  // namespace

bool IndexTag::SeekThroughUpper(const core::Variant& search, int partial,
                                int* result) {
  if (file_->shared() || building_ || !UpperLevelsAllowed() || !root_ ||
      root_->is_leaf()) {
    return false;
  }
  const uint64_t serial = file_->change_serial();
  if (serial != quiet_serial_) {
    quiet_serial_ = serial;
    quiet_seeks_ = 0;
    upper_failed_ = false;
    DropUpper();
  }
  // A directory still standing was built at this serial (a new one drops
  // it above).
  if (!upper_ || upper_root_ != root_->block()) {
    if (upper_failed_ || ++quiet_seeks_ < kQuietSeeks) return false;
    bool built = false;
    try {
      built = BuildUpper();
    } catch (const core::DbfError&) {
      // A damaged node off this seek's way: the seek goes the full way.
    }
    if (!built) {
      DropUpper();
      upper_failed_ = true;
      return false;
    }
    // Building may have filled the node cache to its clearing point.
    if (file_->change_serial() != serial) {
      DropUpper();
      return false;
    }
    upper_root_ = root_->block();
  }
  // The block of kUpperStride entries the sought one lies in, from every
  // block's last key (few, so in cache), then the search inside it with its
  // lines fetched together: a plain search of the whole would wait on a
  // cache miss at each of its last probes.
  const int n = upper_->count() - 1;
  const int b = Bound(*upper_last_, search, partial, false, kAnyRecord);
  const int from = b * kUpperStride;
  const int to = std::min(n, from + kUpperStride);
  const NodeContents& uc = upper_->data();
  PrefetchLines(uc.record(from), static_cast<size_t>(to - from) * uc.stride());
  // With the block's entries, the contents they lead to (as far as known).
  PrefetchLines(&upper_nodes_[static_cast<size_t>(from)],
                static_cast<size_t>(to - from + 1) *
                    sizeof(upper_nodes_[0]));
  const int i = BoundIn(*upper_, search, partial, false, kAnyRecord, from, to);
  const int32_t block = upper_->Value(i);
  if (block <= 0 || !NodeBlockAllowed(block)) ThrowCorrupted();
  CountLoad();
  // Parented by the root only so that it is not taken for one.
  std::unique_ptr<IndexNode> top = NewNode(root_.get(), block);
  std::shared_ptr<const NodeContents>& known =
      upper_nodes_[static_cast<size_t>(i)];
  if (known != nullptr) {
    PrefetchLines(known.get(), upper_span_);
    top->AdoptContents(known);
  } else {
    LoadNode(top.get());
    known = top->contents();
    upper_span_ = std::max(
        upper_span_, known->SearchSpan(2 * size_t{IndexFile::kMaxNodeBytes}));
  }
  IndexNode* node = top.get();
  while (!node->is_leaf()) {
    if (node->count() == 0) ThrowCorrupted();
    node->set_pos(Bound(*node, search, partial, false, kAnyRecord));
    node = LoadChild(node);
  }
  const int pos = Bound(*node, search, partial, false, kAnyRecord);
  if (pos >= node->count()) {
    // Past this leaf: the full descent steps on into the next.
    ReleaseNode(std::move(top));
    return false;
  }
  node->GetEntry(pos, &current_);
  current_block_ = node->block();
  *result = CompareEntry(search, *node, pos, partial) == 0 ? 0 : -1;
  ReleaseNode(std::move(top));
  path_valid_ = false;
  return true;
}

void IndexTag::DropUpper() {
  upper_.reset();
  upper_nodes_.clear();
  upper_nodes_.shrink_to_fit();
}

bool IndexTag::BuildUpper() {
  // Level by level from the root: the entries naming the nodes of the next
  // level down, each keyed by the bound of its node from above (a node's
  // last entry takes its parent's; the very last entry needs none).
  std::vector<IndexEntry> level(1);
  level[0].set_tag_value(root_->block());
  std::vector<IndexEntry> next;
  int levels = 0;
  std::unique_ptr<IndexNode> node = NewNode(root_.get(), 0);
  for (;;) {
    next.clear();
    for (size_t j = 0; j < level.size(); ++j) {
      const int32_t block = level[j].tag_value();
      if (levels == 0) {
        node->AdoptContents(root_->contents());
      } else {
        if (block <= 0 || !NodeBlockAllowed(block)) return false;
        node->set_block(block);
        LoadNode(node.get());
      }
      // Only interior nodes are opened; the directory stops above leaves.
      if (node->is_leaf() || node->count() == 0) {
        if (levels >= 2 && j == 0) break;
        return false;
      }
      if ((next.size() + static_cast<size_t>(node->count())) *
              (NodeContents::kRecordHeader + key_length_) >
          kUpperMaxBytes) {
        next.clear();
        break;
      }
      for (int i = 0; i < node->count(); ++i) {
        next.emplace_back();
        node->GetEntry(i, &next.back());
        if (i + 1 == node->count() && j + 1 < level.size()) {
          // The bound the ancestors give this node, with its child.
          const int32_t child = next.back().tag_value();
          next.back() = level[j];
          next.back().set_tag_value(child);
        }
      }
    }
    if (next.empty()) break;
    level.swap(next);
    if (++levels >= kMaxDepth) return false;
  }
  ReleaseNode(std::move(node));
  // Below two levels a seek gains nothing.
  if (levels < 2) return false;
  upper_nodes_.assign(level.size(), nullptr);
  upper_span_ = 0;
  upper_ = std::make_unique<IndexNode>(this, nullptr, -1);
  upper_->Clear(key_length_, static_cast<uint32_t>(level.size()));
  upper_->set_kind(IndexNode::kInterior);
  upper_last_ = std::make_unique<IndexNode>(this, nullptr, -1);
  upper_last_->Clear(key_length_);
  upper_last_->set_kind(IndexNode::kLeaf);
  const size_t searched = level.size() - 1;  // the last takes the rest
  for (size_t i = 0; i < level.size(); ++i) {
    const IndexEntry& e = level[i];
    upper_->Append(e.kind(), e.data(), e.length(), e.tag_value(),
                   e.extra_recno());
    if (i < searched && (i + 1) % kUpperStride == 0) {
      upper_last_->Append(e.kind(), e.data(), e.length(), e.tag_value(),
                          e.extra_recno());
    }
  }
  return true;
}

int32_t IndexTag::SeekTagExact(IndexEntry* entry) {
  const IndexEntry saved = current_;
  const int32_t saved_block = current_block_;
  const bool saved_bof = bof_;
  const bool saved_eof = eof_;
  if (file_->ChangedOnDisk()) DiscardTree();
  BeginOperation();
  ReloadRoot(2);
  work_ = *entry;
  NormalizeKey(&work_, false);
  int32_t result = 0;
  if (Descend(work_, kAnyRecord, -1) == 0) {
    IndexNode* leaf = Leaf();
    result = leaf->Value(leaf->pos());
  }
  DiscardTree();
  current_ = saved;
  current_block_ = saved_block;
  bof_ = saved_bof;
  eof_ = saved_eof;
  return result;
}

int32_t IndexTag::SyncToRecord(int32_t recno) {
  if (bof_ || eof_ || current_.tag_value() != recno) ReloadRoot(1);
  return RecNo();
}

bool IndexTag::RootStillCurrent() {
  return root_ != nullptr && !header_dirty_ && !root_->dirty() &&
         root_->block() == root_block_ &&
         file_->NodeStillCurrent(this, root_block_, NodeBytes(),
                                 &root_->data());
}

void IndexTag::ReloadRoot(int mode) {
  if (RootStillCurrent()) {
    // The common case of a seek after a seek: only the path below goes.
    ReleaseNode(root_->TakeChild());
    root_->set_pos(IndexNode::kNeverPositioned);
    path_valid_ = false;
  } else {
    DiscardTree();
    if (header_dirty_) WriteHeader();
    EnsureRoot();
  }
  if (mode == 0) {
    Position(core::kNavTop);
    return;
  }
  if (mode != 1) return;
  IndexTable* t = table();
  const int32_t recno = t != nullptr ? t->CurrentRecord() : 0;
  if (key_expr_ && t != nullptr && t->HasRecordBuffer() && recno > 0 &&
      static_cast<uint32_t>(recno) <= t->RecordCount()) {
    BeginOperation();
    EvaluateKey(&work_);
    NormalizeKey(&work_, true);
    if (Descend(work_, recno, -1) == 0) {
      LoadCurrent();
      bof_ = eof_ = false;
      return;
    }
  }
  Position(core::kNavTop);
}

// ---------------------------------------------------------------------------
// Changes.

void IndexTag::PropagateLastKey(IndexNode* node, const IndexEntry& last) {
  // The pointer-only last entry of an interior node holds no key: climb
  // past those to the first separator that names node's subtree. Where the
  // last entries hold keys too, each one on the way follows.
  for (IndexNode* p = node->parent(); p != nullptr; node = p, p = p->parent()) {
    const bool is_last = p->pos() == p->count() - 1;
    if (!is_last || interior_last_keyed_) {
      p->SetKey(p->pos(), last);
      if (interior_recno_) p->SetExtra(p->pos(), last.extra_recno());
    }
    if (!is_last) return;
  }
}

void IndexTag::FlushPath() {
  for (IndexNode* n = Leaf(); n != nullptr; n = n->parent()) {
    if (n->dirty()) WriteNode(n);
  }
}

bool IndexTag::InsertKey(IndexEntry* entry) {
  entry->set_extra_recno(interior_recno_ ? entry->tag_value() : 0);
  BeginOperation();
  if (!building_) {
    ReloadRoot(2);
    NormalizeKey(entry, true);
  } else {
    DiscardTree();
  }
  if (unique_ && Descend(*entry, kAnyRecord, -1) == 0) {
    DiscardTree();
    return false;
  }
  const int32_t recno = interior_recno_ ? entry->tag_value()
                        : ascending_    ? kAfterEqual
                                        : 0;
  Descend(*entry, recno, -1);
  IndexNode* leaf = Leaf();
  const int pos = std::clamp(leaf->pos(), 0, leaf->count());
  leaf->Insert(pos, *entry);
  if (pos == leaf->count() - 1) PropagateLastKey(leaf, *entry);
  FlushPath();
  DiscardTree();
  return true;
}

void IndexTag::DeleteCurrent() {
  IndexNode* node = Leaf();
  if (node == nullptr || node->pos() < 0 || node->pos() >= node->count())
    return;
  int removed = node->pos();
  node->Erase(removed);
  for (;;) {
    IndexNode* p = node->parent();
    if (node->count() == 0) {
      if (p == nullptr) {
        node->set_kind(IndexNode::kLeaf);  // an emptied root is a leaf
        break;
      }
      // The emptied node's block is abandoned.
      ReleaseNode(p->TakeChild());
      removed = p->pos();
      p->Erase(removed);
      node = p;
      continue;
    }
    if (removed == node->count() && p != nullptr) {
      IndexEntry last;
      node->GetEntry(node->count() - 1, &last);
      PropagateLastKey(node, last);
    }
    break;
  }
  FlushPath();
  DiscardTree();
}

bool IndexTag::ScanForRecord(int32_t recno) {
  if (!GoFirst()) return false;
  for (;;) {
    IndexNode* leaf = Leaf();
    for (int i = leaf->pos(); i < leaf->count(); ++i) {
      if (leaf->Value(i) == recno) {
        leaf->set_pos(i);
        return true;
      }
    }
    leaf->set_pos(leaf->count() - 1);
    if (!StepNext()) return false;
  }
}

bool IndexTag::UpdateForRecord(int32_t recno, bool appending) {
  IndexTable* t = table();
  changed_ = false;
  if (t == nullptr || !t->HasRecordBuffer()) return false;
  if (!has_for_ && !t->RecordChanged()) return false;
  const bool was_loaded = root_ != nullptr;
  // The tag stands on this record: it follows the record to its new key,
  // so that the next step, or a re-read of the current entry, goes from
  // where the record now is rather than from where its old key was.
  const bool follow = !appending && current_.tag_value() == recno;
  FlagGuard building(&building_, true);
  struct ImageGuard {
    IndexTable* t = nullptr;
    ~ImageGuard() {
      if (t != nullptr) t->UseOldImage(false);
    }
  } image;

  const bool new_ok = EvaluateFor();
  IndexEntry fresh;
  EvaluateKey(&fresh);
  NormalizeKey(&fresh, true);
  fresh.SetRecord(recno);
  bool changed = false;
  bool insert_due = true;
  if (!appending) {
    BeginOperation();
    ReloadRoot(2);
    image.t = t;
    t->UseOldImage(true);
    IndexEntry old;
    EvaluateKey(&old);
    NormalizeKey(&old, true);
    bool found = Descend(old, recno, -1) == 0;
    if (found) {
      IndexNode* leaf = Leaf();
      found = leaf->Value(leaf->pos()) == recno;
    }
    if (!found) found = ScanForRecord(recno);
    image.t = nullptr;
    t->UseOldImage(false);
    const bool differs = old.Compare(&fresh, nullptr, nullptr, -1) != 0 ||
                         old.kind() != fresh.kind();
    if (differs || !new_ok) {
      if (found) {
        DeleteCurrent();
        changed = true;
      }
    } else {
      insert_due = !found;
    }
  }
  if (new_ok && insert_due) {
    if (InsertKey(&fresh)) changed = true;
  }
  if (follow && changed) {
    BeginOperation();
    ReloadRoot(2);
    if (new_ok && Descend(fresh, recno, -1) == 0) {
      LoadCurrent();
    } else {
      // The record left the tag (its FOR condition, or a unique key held
      // by another record): the place its key would have stays current,
      // with no record, so that finding the record again is not skipped.
      path_valid_ = false;
      current_ = fresh;
      current_.SetRecord(0);
    }
    if (!was_loaded) DiscardTree();
  } else if (was_loaded) {
    ReloadRoot(2);
  } else {
    DiscardTree();
  }
  changed_ = changed;
  return changed;
}

void IndexTag::CollectMatches(int relation, const core::Variant& value,
                              core::RecordBitSet* bits) {
  bits->Clear();
  IndexTable* t = table();
  const int64_t limit = t != nullptr ? t->RecordCount() : 0x7FFFFFFF;
  const int partial = t == nullptr || t->ExactMatch() ? -1 : 0;
  BeginOperation();
  ReloadRoot(2);
  static_cast<core::Variant&>(work_) = value;
  NormalizeKey(&work_, true);
  auto include = [&](const IndexNode& leaf, int i) {
    const int32_t r = leaf.Value(i);
    if (r >= 1 && r <= limit) bits->Include(r);
  };
  // Marks entries from the current position while keep(compare(value,
  // key)) holds.
  auto walk = [&](auto keep) {
    for (;;) {
      IndexNode* leaf = Leaf();
      const int i = leaf->pos();
      if (!keep(CompareEntry(work_, *leaf, i, partial))) return;
      include(*leaf, i);
      if (!StepNext()) return;
    }
  };
  switch (relation) {
    case kMatchEqual:
      if (Descend(work_, kAnyRecord, partial) != 1)
        walk([](int c) { return c == 0; });
      break;
    case kMatchGreater:
      if (Descend(work_, kAfterEqual, partial) != 1)
        walk([](int) { return true; });
      break;
    case kMatchGreaterEqual:
      if (Descend(work_, kAnyRecord, partial) != 1)
        walk([](int) { return true; });
      break;
    case kMatchLess:
      if (GoFirst()) walk([](int c) { return c > 0; });
      break;
    case kMatchLessEqual:
      if (GoFirst()) walk([](int c) { return c >= 0; });
      break;
    default:
      break;
  }
  DiscardTree();
}

// ---------------------------------------------------------------------------
// Splits.

void IndexTag::SplitNode(IndexNode* node, PartWriter write_part) {
  const int n = node->count();
  if (n <= static_cast<int>(max_keys_)) return;
  SplitNodeAt(node, n - n / 2, write_part);
}

void IndexTag::SplitNodeAt(IndexNode* node, int front, PartWriter write_part) {
  const int n = node->count();
  if (node->parent() == nullptr) {
    // A new root keeps the root block; the old root moves to a new block.
    const int32_t moved = file_->AllocateBlock();
    auto new_root = NewNode(nullptr, node->block());
    new_root->Clear();
    new_root->set_kind(IndexNode::kNewRoot);
    IndexEntry pointer;
    // The whole tree's last entry names the new root's only child.
    if (interior_last_keyed_) node->GetEntry(n - 1, &pointer);
    pointer.set_tag_value(moved);
    new_root->Insert(0, pointer);
    new_root->set_pos(0);
    node->set_block(moved);
    node->set_links(last_block_, node->link2());
    set_last_block(moved);
    if (first_block_ == 0) set_first_block(moved);
    if (node->kind() == IndexNode::kNewRoot)
      node->set_kind(IndexNode::kInterior);
    new_root->SetChild(std::move(root_));
    root_ = std::move(new_root);
  }
  IndexNode* parent = node->parent();
  IndexEntry separator;
  node->GetEntry(front - 1, &separator);
  const int32_t block = file_->AllocateBlock();
  separator.set_tag_value(block);
  if (!interior_recno_) separator.set_extra_recno(0);
  std::shared_ptr<NodeContents> part = node->SplitOffFront(front);
  write_part(this, *part, block, last_block_);
  set_last_block(block);
  if (first_block_ == 0) set_first_block(block);
  header_dirty_ = true;
  const int at = std::clamp(parent->pos(), 0, parent->count());
  parent->Insert(at, separator);
  parent->set_pos(at + 1);
}

void IndexTag::BuildFromTable() {
  IndexTable* t = table();
  if (t == nullptr) return;
  FlagGuard building(&building_, true);
  {
    core::ProgressRun run(t->BuildProgress(),
                          core::ProgressOperation::kIndexRead,
                          t->RecordCount());
    t->BuildTop();
    IndexEntry entry;
    while (!t->BuildEof()) {
      const int32_t recno = t->CurrentRecord();
      if (EvaluateFor()) {
        EvaluateKey(&entry);
        NormalizeKey(&entry, true);
        entry.SetRecord(recno);
        InsertKey(&entry);
      }
      run.Step(recno);
      t->BuildSkip();
    }
  }
  DiscardTree();
}

}  // namespace vpdir::index
