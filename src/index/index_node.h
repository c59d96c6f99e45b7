// IndexNode: one node of a tag's tree held in memory, as a list of entries
// in key order. The loaded nodes of a tag always form a single path from
// the root down to the current leaf: a node owns at most one child.
//
// A node's entries are format-independent (key kind and bytes, the tag
// value, the extra record number); a format fills them when it loads a
// block and reads them when it writes one. The contents may be shared with
// the index file's node cache; every change makes them private first.
#ifndef VPDIR_INDEX_INDEX_NODE_H_
#define VPDIR_INDEX_INDEX_NODE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/variant.h"
#include "index/index_entry.h"

namespace vpdir::index {

class IndexTag;

// A key as a node holds it: kind and bytes (a numeric key holds the 8 bytes
// of its double). Points into the node's contents: valid until the node
// changes.
struct KeyView {
  core::VariantKind kind = core::VariantKind::kEmpty;
  const char* data = nullptr;
  size_t length = 0;

  double AsDouble() const {  // REQUIRES: kind numeric, length 8
    double d;
    std::memcpy(&d, data, sizeof d);
    return d;
  }
};

// The record bytes of a node. Made by NewContents, they use room in the
// contents object's own allocation while they fit (beyond that the heap):
// the records of a node then live beside the rest of its contents, which
// saves a dependent cache miss per tree level, and a node decoded from a
// block takes only the room its entries need.
class NodeBytes {
 public:
  NodeBytes() = default;
  NodeBytes(const NodeBytes& other) { assign(other.data(), other.size()); }
  NodeBytes& operator=(const NodeBytes& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }

  const char* data() const { return data_; }
  char* data() { return data_; }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }
  // New bytes are zero.
  void resize(size_t n) {
    if (n > capacity_) Grow(n);
    if (n > size_) std::memset(data_ + size_, 0, n - size_);
    size_ = n;
  }
  void assign(const char* bytes, size_t n);
  void insert_zeros(size_t at, size_t n);
  void erase(size_t at, size_t n);
  // Takes capacity bytes at room, which outlive this object, as its
  // storage. REQUIRES: nothing stored yet.
  void UseRoom(char* room, size_t capacity);

 private:
  // Moves the bytes to the heap with room for at least n.
  void Grow(size_t n);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  std::unique_ptr<char[]> heap_;
};

// Asks for the cache lines of bytes at from all at once, so that searches
// probing them one after another do not each wait for theirs alone.
inline void PrefetchLines(const void* from, size_t bytes) {
  const char* p = static_cast<const char*>(from);
  for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(p + at);
}

// The decoded contents of one block: the entries as fixed-size records in
// one buffer, so that a search touches few cache lines.
//   offset  size          content
//   0       4             tag value (record number or child block)
//   4       4             extra record number
//   8       2             key length
//   10      1             key kind (core::VariantKind)
//   11      1             unused
//   12      key_capacity  key bytes
struct NodeContents {
  static constexpr size_t kRecordHeader = 12;
  // The room for records NewContents gives by default: a block's worth.
  static constexpr size_t kDefaultRoom = 2048;

  int kind = 3;  // see IndexNode::kind()
  int32_t link1 = 0;
  int32_t link2 = 0;
  uint32_t key_capacity = 8;
  uint32_t count = 0;
  NodeBytes records;  // count * stride() bytes

  size_t stride() const { return kRecordHeader + key_capacity; }
  const char* record(int i) const {
    return records.data() + static_cast<size_t>(i) * stride();
  }
  char* record(int i) {
    return records.data() + static_cast<size_t>(i) * stride();
  }
  int32_t value(int i) const {
    int32_t v;
    std::memcpy(&v, record(i), 4);
    return v;
  }
  int32_t extra(int i) const {
    int32_t v;
    std::memcpy(&v, record(i) + 4, 4);
    return v;
  }
  KeyView key(int i) const {
    const char* r = record(i);
    uint16_t length;
    std::memcpy(&length, r + 8, 2);
    return {static_cast<core::VariantKind>(r[10]), r + kRecordHeader, length};
  }
  // Bytes from this object to the end of its records, what a search of
  // them reads, when the records lie just after it in its own allocation
  // (NewContents) within most bytes; else 0.
  size_t SearchSpan(size_t most) const {
    const char* object = reinterpret_cast<const char*>(this);
    const char* end = records.data() + records.size();
    return end > object && static_cast<size_t>(end - object) <= most
               ? static_cast<size_t>(end - object)
               : 0;
  }
  // Writes entry i's fields. REQUIRES: length <= key_capacity.
  void Set(int i, core::VariantKind kind, const void* key, size_t length,
           int32_t value, int32_t extra) {
    char* r = record(i);
    std::memcpy(r, &value, 4);
    std::memcpy(r + 4, &extra, 4);
    const auto n = static_cast<uint16_t>(length);
    std::memcpy(r + 8, &n, 2);
    r[10] = static_cast<char>(kind);
    r[11] = 0;
    if (length > 0) std::memcpy(r + kRecordHeader, key, length);
  }
  // Makes room for keys of length bytes (re-laying out the records).
  void Widen(size_t length) {
    if (length > key_capacity) Relayout(length);
  }

 private:
  void Relayout(size_t length);
};

// A contents object with room bytes for records in its own allocation.
std::shared_ptr<NodeContents> NewContents(
    size_t room = NodeContents::kDefaultRoom);
// A copy of from, its records in its own allocation.
std::shared_ptr<NodeContents> CopyContents(const NodeContents& from);

class IndexNode {
 public:
  // Node kinds: below kLeaf the node is interior; kNewRoot marks a root
  // just made by a split.
  static constexpr int kInterior = 0;
  static constexpr int kNewRoot = 1;
  static constexpr int kLeaf = 3;
  static constexpr int kNeverPositioned = -9;

  // tag and parent are not owned and outlive the node.
  IndexNode(IndexTag* tag, IndexNode* parent, int32_t block);
  IndexNode(const IndexNode&) = delete;
  IndexNode& operator=(const IndexNode&) = delete;

  IndexTag* tag() const { return tag_; }
  int32_t block() const { return block_; }
  void set_block(int32_t block) { block_ = block; }
  IndexNode* parent() const { return parent_; }
  void set_parent(IndexNode* parent) { parent_ = parent; }
  // The loaded child (null when none).
  IndexNode* child() const { return child_.get(); }
  void SetChild(std::unique_ptr<IndexNode> child);
  std::unique_ptr<IndexNode> TakeChild() { return std::move(child_); }

  int kind() const { return contents_->kind; }
  bool is_leaf() const { return contents_->kind >= kLeaf; }
  void set_kind(int kind);
  int32_t link1() const { return contents_->link1; }
  int32_t link2() const { return contents_->link2; }
  void set_links(int32_t link1, int32_t link2);

  int count() const { return static_cast<int>(contents_->count); }
  // REQUIRES for the entry accessors: 0 <= i < count().
  KeyView Key(int i) const { return contents_->key(i); }
  int32_t Value(int i) const { return contents_->value(i); }
  int32_t Extra(int i) const { return contents_->extra(i); }
  // Key and both numbers of entry i into out.
  void GetEntry(int i, IndexEntry* out) const;
  // The key of entry i as a value.
  void GetKey(int i, core::Variant* out) const;

  // Changes; each marks the node dirty. REQUIRES: 0 <= i <= count().
  void Insert(int i, const IndexEntry& entry);
  void Erase(int i);  // REQUIRES: 0 <= i < count()
  void SetKey(int i, const core::Variant& key);
  void SetValue(int i, int32_t value);
  void SetExtra(int i, int32_t extra);
  // Moves the first n entries into a new contents object (for a split).
  std::shared_ptr<NodeContents> SplitOffFront(int n);

  // Loading by a format: Clear, then Append each entry. key_capacity:
  // the longest key expected (0: keep the present one); expected: entries
  // to make room for.
  void Clear(uint32_t key_capacity = 0, uint32_t expected = 0);
  void Append(core::VariantKind kind, const void* key, size_t length,
              int32_t value, int32_t extra);
  // Or, for a loader that writes its entries itself: n zeroed entries
  // appended at once, to be filled through the contents returned
  // (NodeContents::Set, keys no longer than the key capacity).
  NodeContents* AppendBlank(uint32_t n);
  // The contents as loaded, to share with a cache; adopting shared
  // contents makes the node clean.
  std::shared_ptr<const NodeContents> contents() const { return contents_; }
  const NodeContents& data() const { return *contents_; }
  void AdoptContents(std::shared_ptr<const NodeContents> contents);
  void SetContents(std::shared_ptr<NodeContents> contents);

  int pos() const { return pos_; }
  void set_pos(int pos) { pos_ = pos; }
  bool dirty() const { return dirty_; }
  void set_dirty(bool dirty) { dirty_ = dirty; }
  bool replaced() const { return replaced_; }
  void set_replaced(bool v) { replaced_ = v; }
  bool at_first() const { return at_first_; }
  bool at_last() const { return at_last_; }
  void set_at_first(bool v) { at_first_ = v; }
  void set_at_last(bool v) { at_last_ = v; }

 private:
  NodeContents* Mutable();

  IndexTag* tag_;
  IndexNode* parent_;
  std::unique_ptr<IndexNode> child_;
  int32_t block_;
  // Invariant: never null. Shared with the file's cache until changed.
  std::shared_ptr<const NodeContents> contents_;
  NodeContents* owned_ = nullptr;  // contents_ when private, else null
  int pos_ = kNeverPositioned;
  bool dirty_ = false;
  bool replaced_ = false;
  bool at_first_ = false;
  bool at_last_ = false;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_INDEX_NODE_H_
