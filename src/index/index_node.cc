/*
 * Builds and edits the decoded contents of index nodes. NewContents uses RoomAllocator to put a
 * NodeContents, its shared_ptr control block and room for its record bytes in one allocation, and
 * NodeBytes keeps the records in that room until they outgrow it. IndexNode reads through
 * contents_, which may be shared with the file's cache. Every change goes through Mutable, which
 * first copies shared contents into a private object that owned_ points at. Loaders call Clear and
 * then Append or AppendBlank, or hand over whole contents with AdoptContents (node stays clean) or
 * SetContents (node becomes dirty).
 */
#include "index/index_node.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <utility>

namespace vpdir::index {
namespace {

// One zero-room contents object, made once and never freed, that every new node starts from, so
// contents_ is never null; the first change copies it through Mutable.
const std::shared_ptr<const NodeContents>& EmptyContents() {
  static const auto* empty =
      new std::shared_ptr<const NodeContents>(NewContents(0));
  return *empty;
}

// Allocates what it is asked for and room bytes more after it (aligned),
// telling where they start: how a contents object and its control block
// get the room for its records in one allocation.
template <class T>
struct RoomAllocator {
  using value_type = T;

  RoomAllocator(size_t room_bytes, char** room_at)
      : room(room_bytes), at(room_at) {}
  template <class U>
  RoomAllocator(const RoomAllocator<U>& other)  // NOLINT: rebinding
      : room(other.room), at(other.at) {}

  T* allocate(size_t n) {
    constexpr size_t kAlign = alignof(std::max_align_t);
    // Rounds the object's bytes up to max_align_t so the room starts aligned; for example, with
    // 16-byte alignment a 100-byte request gives head 112, and the room begins at p + 112.
    const size_t head = (n * sizeof(T) + kAlign - 1) / kAlign * kAlign;
    char* p = static_cast<char*>(::operator new(head + room));
    *at = p + head;
    return reinterpret_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { ::operator delete(p); }
  template <class U>
  bool operator==(const RoomAllocator<U>& other) const {
    return room == other.room;
  }
  template <class U>
  bool operator!=(const RoomAllocator<U>& other) const {
    return room != other.room;
  }

  size_t room;
  char** at;
};

}  // namespace

std::shared_ptr<NodeContents> NewContents(size_t room) {
  char* at = nullptr;
  auto c = std::allocate_shared<NodeContents>(
      RoomAllocator<NodeContents>(room, &at));
  // With room 0 the records have no storage until their first resize, which moves them to the
  // heap.
  if (room > 0) c->records.UseRoom(at, room);
  return c;
}

std::shared_ptr<NodeContents> CopyContents(const NodeContents& from) {
  // The copy gets room for all of from's record bytes, and at least the default 2048, so the
  // copied records fit in the new allocation.
  auto c = NewContents(
      std::max(from.records.size(), NodeContents::kDefaultRoom));
  c->kind = from.kind;
  c->link1 = from.link1;
  c->link2 = from.link2;
  c->key_capacity = from.key_capacity;
  c->count = from.count;
  c->records = from.records;
  return c;
}

void NodeBytes::Grow(size_t n) {
  // Capacity at least doubles, with a floor of 64; growing a full 2048-byte room to 2100 bytes
  // gives 4096. The old room is not freed here, since it belongs to the contents allocation.
  const size_t capacity = std::max({n, capacity_ * 2, size_t{64}});
  auto heap = std::make_unique<char[]>(capacity);
  if (size_ > 0) std::memcpy(heap.get(), data_, size_);
  heap_ = std::move(heap);
  data_ = heap_.get();
  capacity_ = capacity;
}

void NodeBytes::UseRoom(char* room, size_t capacity) {
  assert(size_ == 0 && heap_ == nullptr);
  data_ = room;
  capacity_ = capacity;
}

void NodeBytes::assign(const char* bytes, size_t n) {
  // With the size at 0, a Grow inside resize copies none of the old bytes that the memcpy replaces
  // anyway.
  size_ = 0;
  resize(n);
  if (n > 0) std::memcpy(data_, bytes, n);
}

void NodeBytes::insert_zeros(size_t at, size_t n) {
  const size_t old = size_;
  resize(old + n);
  char* d = data();
  // Shifts the bytes from at onward up by n; at must not exceed the old size.
  std::memmove(d + at + n, d + at, old - at);
  std::memset(d + at, 0, n);
}

void NodeBytes::erase(size_t at, size_t n) {
  char* d = data();
  std::memmove(d + at, d + at + n, size_ - at - n);
  size_ -= n;
}

void NodeContents::Relayout(size_t length) {
  const size_t old_stride = stride();
  const auto capacity = static_cast<uint32_t>(
      std::max<size_t>(length, static_cast<size_t>(key_capacity) * 2));
  NodeBytes wider;
  wider.resize(static_cast<size_t>(count) * (kRecordHeader + capacity));
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(wider.data() + i * (kRecordHeader + capacity),
                records.data() + i * old_stride, old_stride);
  }
  key_capacity = capacity;
  // NodeBytes declares copy operations only, so this assignment copies the bytes into records' own
  // storage.
  records = std::move(wider);
}

IndexNode::IndexNode(IndexTag* tag, IndexNode* parent, int32_t block)
    : tag_(tag), parent_(parent), block_(block), contents_(EmptyContents()) {}

void IndexNode::SetChild(std::unique_ptr<IndexNode> child) {
  child_ = std::move(child);
  if (child_) child_->parent_ = this;
}

NodeContents* IndexNode::Mutable() {
  // A null owned_ means contents_ may be shared with the cache; the copy keeps the cache's object
  // unchanged.
  if (owned_ == nullptr) {
    auto copy = CopyContents(*contents_);
    owned_ = copy.get();
    contents_ = std::move(copy);
  }
  return owned_;
}

void IndexNode::set_kind(int kind) {
  // Compares first so that an unchanged kind does not copy shared contents; this does not mark the
  // node dirty.
  if (contents_->kind != kind) Mutable()->kind = kind;
}

void IndexNode::set_links(int32_t link1, int32_t link2) {
  if (contents_->link1 != link1 || contents_->link2 != link2) {
    NodeContents* c = Mutable();
    c->link1 = link1;
    c->link2 = link2;
  }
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
      // A 4-byte date key holds the day number; any other length comes back as binary.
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
  // Widen runs before the stride is read, because a relayout changes the stride.
  c->Widen(entry.length());
  c->records.insert_zeros(static_cast<size_t>(i) * c->stride(), c->stride());
  ++c->count;
  c->Set(i, entry.kind(), entry.data(), entry.length(), entry.tag_value(),
         entry.extra_recno());
  dirty_ = true;
}

void IndexNode::Erase(int i) {
  NodeContents* c = Mutable();
  c->records.erase(static_cast<size_t>(i) * c->stride(), c->stride());
  --c->count;
  dirty_ = true;
}

void IndexNode::SetKey(int i, const core::Variant& key) {
  NodeContents* c = Mutable();
  c->Widen(key.length());
  // The entry's own value and extra are passed back, so only the key and its length and kind
  // change.
  c->Set(i, key.kind(), key.data(), key.length(), c->value(i), c->extra(i));
  dirty_ = true;
}

void IndexNode::SetValue(int i, int32_t value) {
  NodeContents* c = Mutable();
  std::memcpy(c->record(i), &value, 4);
  dirty_ = true;
}

void IndexNode::SetExtra(int i, int32_t extra) {
  NodeContents* c = Mutable();
  std::memcpy(c->record(i) + 4, &extra, 4);
  dirty_ = true;
}

std::shared_ptr<NodeContents> IndexNode::SplitOffFront(int n) {
  NodeContents* c = Mutable();
  auto front = NewContents();
  // Only the root keeps kNewRoot, so a front half split from it is plain interior.
  front->kind = c->kind == kNewRoot ? kInterior : c->kind;
  front->key_capacity = c->key_capacity;
  front->count = static_cast<uint32_t>(n);
  const size_t bytes = static_cast<size_t>(n) * c->stride();
  front->records.assign(c->records.data(), bytes);
  // The remaining records shift down to index 0, and count drops by n.
  c->records.erase(0, bytes);
  c->count -= static_cast<uint32_t>(n);
  dirty_ = true;
  return front;
}

void IndexNode::Clear(uint32_t key_capacity, uint32_t expected) {
  // Zero keeps the owned capacity. Room is expected × (12 + capacity): 50 entries with 20-byte
  // keys give 1600 bytes; otherwise the default 2048.
  if (key_capacity == 0 && owned_ != nullptr) key_capacity = owned_->key_capacity;
  const size_t room =
      expected > 0 && key_capacity > 0
          ? expected * (NodeContents::kRecordHeader + key_capacity)
          : NodeContents::kDefaultRoom;
  // Without an expected count, private contents are reused and keep their storage.
  if (owned_ == nullptr || expected > 0) {
    // Contents decoded from a block take only the room their entries need.
    auto fresh = NewContents(room);
    owned_ = fresh.get();
    contents_ = std::move(fresh);
  }
  owned_->records.clear();
  owned_->count = 0;
  owned_->kind = kLeaf;
  owned_->link1 = owned_->link2 = 0;
  if (key_capacity > 0) owned_->key_capacity = key_capacity;
  // A load reproduces the block, so the node starts clean; Append does not mark it dirty either.
  dirty_ = false;
}

void IndexNode::Append(core::VariantKind kind, const void* key, size_t length,
                       int32_t value, int32_t extra) {
  NodeContents* c = Mutable();
  c->Widen(length);
  c->records.resize(c->records.size() + c->stride());
  ++c->count;
  c->Set(static_cast<int>(c->count) - 1, kind, key, length, value, extra);
}

NodeContents* IndexNode::AppendBlank(uint32_t n) {
  NodeContents* c = Mutable();
  // No Widen happens here: the keys the caller writes must fit the present key capacity.
  c->records.resize(c->records.size() + n * c->stride());
  c->count += n;
  return c;
}

void IndexNode::AdoptContents(std::shared_ptr<const NodeContents> contents) {
  assert(contents != nullptr);
  contents_ = std::move(contents);
  // Adopted contents count as shared: the next change copies them.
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
