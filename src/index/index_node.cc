#include "index/index_node.h"

#include <cassert>
#include <cstring>
#include <utility>

namespace vpdir::index {
namespace {

const std::shared_ptr<const NodeContents>& EmptyContents() {
  static const auto* empty =
      new std::shared_ptr<const NodeContents>(std::make_shared<NodeContents>());
  return *empty;
}

}  // namespace

double KeyView::AsDouble() const {
  double d;
  std::memcpy(&d, data, sizeof d);
  return d;
}

IndexNode::IndexNode(IndexTag* tag, IndexNode* parent, int32_t block)
    : tag_(tag), parent_(parent), block_(block), contents_(EmptyContents()) {}

void IndexNode::SetChild(std::unique_ptr<IndexNode> child) {
  child_ = std::move(child);
  if (child_) child_->parent_ = this;
}

NodeContents* IndexNode::Mutable() {
  if (owned_ == nullptr) {
    auto copy = std::make_shared<NodeContents>(*contents_);
    owned_ = copy.get();
    contents_ = std::move(copy);
  }
  return owned_;
}

void IndexNode::set_kind(int kind) {
  if (contents_->kind != kind) Mutable()->kind = kind;
}

void IndexNode::set_links(int32_t link1, int32_t link2) {
  if (contents_->link1 != link1 || contents_->link2 != link2) {
    NodeContents* c = Mutable();
    c->link1 = link1;
    c->link2 = link2;
  }
}

KeyView IndexNode::Key(int i) const {
  const NodeContents::Entry& e = contents_->entries[i];
  return {e.kind, contents_->keys.data() + e.offset, e.length};
}

void IndexNode::GetKey(int i, core::Variant* out) const {
  const KeyView k = Key(i);
  switch (k.kind) {
    case core::VariantKind::kCharacter:
      out->SetString({k.data, k.length});
      break;
    case core::VariantKind::kNumeric:
      out->SetFloat(k.AsDouble());
      break;
    case core::VariantKind::kEmpty:
      out->Clear();
      break;
    case core::VariantKind::kDate:
      if (k.length == 4) {
        int32_t day;
        std::memcpy(&day, k.data, 4);
        out->SetDate(day);
      } else {
        out->SetBinary(k.data, k.length);
      }
      break;
    case core::VariantKind::kLogical:
      if (k.length == 1) {
        out->SetBoolean(k.data[0] != 0);
      } else {
        out->SetBinary(k.data, k.length);
      }
      break;
    default:
      out->SetBinary(k.data, k.length);
      break;
  }
}

void IndexNode::GetEntry(int i, IndexEntry* out) const {
  GetKey(i, out);
  out->set_tag_value(Value(i));
  out->set_extra_recno(Extra(i));
}

void IndexNode::Insert(int i, const IndexEntry& entry) {
  NodeContents* c = Mutable();
  NodeContents::Entry e;
  e.offset = static_cast<uint32_t>(c->keys.size());
  e.length = static_cast<uint32_t>(entry.length());
  e.kind = entry.kind();
  e.value = entry.tag_value();
  e.extra = entry.extra_recno();
  c->keys.append(entry.data() == nullptr ? "" : entry.data(), entry.length());
  c->entries.insert(c->entries.begin() + i, e);
  dirty_ = true;
}

void IndexNode::Erase(int i) {
  NodeContents* c = Mutable();
  c->entries.erase(c->entries.begin() + i);
  dirty_ = true;
}

void IndexNode::SetKey(int i, const core::Variant& key) {
  NodeContents* c = Mutable();
  NodeContents::Entry& e = c->entries[i];
  e.offset = static_cast<uint32_t>(c->keys.size());
  e.length = static_cast<uint32_t>(key.length());
  e.kind = key.kind();
  c->keys.append(key.data() == nullptr ? "" : key.data(), key.length());
  dirty_ = true;
}

void IndexNode::SetValue(int i, int32_t value) {
  Mutable()->entries[i].value = value;
  dirty_ = true;
}

std::shared_ptr<NodeContents> IndexNode::SplitOffFront(int n) {
  NodeContents* c = Mutable();
  auto front = std::make_shared<NodeContents>();
  front->kind = c->kind == kNewRoot ? kInterior : c->kind;
  front->keys = c->keys;
  front->entries.assign(c->entries.begin(), c->entries.begin() + n);
  c->entries.erase(c->entries.begin(), c->entries.begin() + n);
  dirty_ = true;
  return front;
}

void IndexNode::Clear() {
  if (owned_ != nullptr) {
    owned_->entries.clear();
    owned_->keys.clear();
    owned_->kind = kLeaf;
    owned_->link1 = owned_->link2 = 0;
  } else {
    auto fresh = std::make_shared<NodeContents>();
    owned_ = fresh.get();
    contents_ = std::move(fresh);
  }
  dirty_ = false;
}

void IndexNode::Append(core::VariantKind kind, const void* key, size_t length,
                       int32_t value, int32_t extra) {
  NodeContents* c = Mutable();
  NodeContents::Entry e;
  e.offset = static_cast<uint32_t>(c->keys.size());
  e.length = static_cast<uint32_t>(length);
  e.kind = kind;
  e.value = value;
  e.extra = extra;
  c->keys.append(static_cast<const char*>(key), length);
  c->entries.push_back(e);
}

void IndexNode::AdoptContents(std::shared_ptr<const NodeContents> contents) {
  assert(contents != nullptr);
  contents_ = std::move(contents);
  owned_ = nullptr;
  dirty_ = false;
}

void IndexNode::SetContents(std::shared_ptr<NodeContents> contents) {
  assert(contents != nullptr);
  owned_ = contents.get();
  contents_ = std::move(contents);
  dirty_ = true;
}

}  // namespace vpdir::index
