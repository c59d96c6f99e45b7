#include "index/key_sorter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/bytes.h"
#include "core/errors.h"

namespace vpdir::index {

// Encoded key record (fixed length per sorter; B = key length + 1,
// L = key length):
//
//   offset  size  content
//   0       1     kind marker: 16 binary, 32 character, 48 numeric, 64 date
//   1       B     key body, by kind:
//                   character: the text (through the collation table when
//                     there is one) blank-padded to L, then one zero byte
//                   numeric: the double as 8 order-preserving bytes, zeros
//                   date: the day number as 4 order-preserving bytes, zeros
//                   binary: the bytes zero-padded to L, then their length
//   1+B     4     record number, sign bit flipped, most significant first
//   5+B     L     the original text (only with a collation table)
//
// A descending sorter stores bytes [0, 1+B) inverted, and the record number
// inverted too unless the sort is unique. Unsigned byte order of whole
// records is then exactly the order of Fetch, so the sort and the merge
// compare records with memcmp only.

namespace {

constexpr uint8_t kMarkerBinary = 16;
constexpr uint8_t kMarkerCharacter = 32;
constexpr uint8_t kMarkerNumeric = 48;
constexpr uint8_t kMarkerDate = 64;

constexpr char kRunFileName[] = "(temporary sort file)";

// Read buffer of one run during the merge, in bytes.
constexpr size_t kMinRunBuffer = size_t{64} << 10;
constexpr size_t kMaxRunBuffer = size_t{8} << 20;

// Ranges at most this long are insertion-sorted.
constexpr size_t kSmallSort = 24;

uint64_t OrderedDouble(double value) {
  if (value == 0) value = 0;  // -0 and +0 are one key
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & (uint64_t{1} << 63)) ? ~bits : bits | (uint64_t{1} << 63);
}

double DoubleFromOrdered(uint64_t bits) {
  bits = (bits & (uint64_t{1} << 63)) ? bits & ~(uint64_t{1} << 63) : ~bits;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void Invert(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

// Length of the byte prefix, from depth on, that all n records share.
size_t CommonPrefix(const uint8_t* a, size_t n, size_t k, size_t depth) {
  const uint8_t* first = a + depth;
  size_t lcp = k - depth;
  for (size_t i = 1; i < n && lcp > 0; ++i) {
    const uint8_t* r = a + i * k + depth;
    if (std::memcmp(first, r, lcp) == 0) continue;
    size_t j = 0;
    while (first[j] == r[j]) ++j;
    lcp = j;
  }
  return lcp;
}

// REQUIRES: all n records agree on bytes [0, depth); tmp holds k bytes.
void InsertionSort(uint8_t* a, size_t n, size_t k, size_t depth, uint8_t* tmp) {
  const size_t rest = k - depth;
  for (size_t i = 1; i < n; ++i) {
    uint8_t* r = a + i * k;
    if (std::memcmp(r - k + depth, r + depth, rest) <= 0) continue;
    std::memcpy(tmp, r, k);
    size_t j = i - 1;
    while (j > 0 && std::memcmp(a + (j - 1) * k + depth, tmp + depth, rest) > 0)
      --j;
    std::memmove(a + (j + 1) * k, a + j * k, (i - j) * k);
    std::memcpy(a + j * k, tmp, k);
  }
}

// MSD radix sort of n records of k bytes that agree on bytes [0, depth).
// The records are in src; other is scratch of the same size. The sorted
// records end in src when into_src, else in other.
void RadixSort(uint8_t* src, uint8_t* other, size_t n, size_t k, size_t depth,
               bool into_src, uint8_t* tmp) {
  if (n > kSmallSort) depth += CommonPrefix(src, n, k, depth);
  if (n <= kSmallSort || depth >= k) {
    if (depth < k) InsertionSort(src, n, k, depth, tmp);
    if (!into_src) std::memcpy(other, src, n * k);
    return;
  }
  size_t start[257] = {};
  for (size_t i = 0; i < n; ++i) ++start[src[i * k + depth] + 1];
  for (int b = 1; b <= 256; ++b) start[b] += start[b - 1];
  size_t next[256];
  std::memcpy(next, start, sizeof next);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = src + i * k;
    std::memcpy(other + next[r[depth]]++ * k, r, k);
  }
  for (int b = 0; b < 256; ++b) {
    const size_t count = start[b + 1] - start[b];
    if (count == 0) continue;
    uint8_t* bucket = other + start[b] * k;
    if (count == 1) {
      if (into_src) std::memcpy(src + start[b] * k, bucket, k);
      continue;
    }
    RadixSort(bucket, src + start[b] * k, count, k, depth + 1, !into_src, tmp);
  }
}

[[noreturn]] void ThrowLength(int length) {
  throw core::DbfError(core::Format(core::msg::kSortKeyLength,
                                    KeySorter::kMaxKeyLength, length));
}

[[noreturn]] void ThrowRunFile(const char* format, uint64_t offset) {
  throw core::DbfError(core::Format(format, errno, kRunFileName,
                                    static_cast<int>(offset / 512)));
}

}  // namespace

// Reads one run of the temporary file through a buffer of whole records.
class KeySorter::RunReader {
 public:
  RunReader(std::FILE* file, const Run& run, size_t record_size,
            size_t buffer_size)
      : file_(file),
        offset_(run.offset),
        left_(run.count),
        record_size_(record_size),
        buffer_(
            std::max(record_size, buffer_size / record_size * record_size)) {}

  // The current record, or null when the run is used up.
  const uint8_t* current() const { return current_; }

  void Advance() {
    if (pos_ < filled_) {
      current_ = buffer_.data() + pos_;
      pos_ += record_size_;
      return;
    }
    if (left_ == 0) {
      current_ = nullptr;
      return;
    }
    const uint64_t records =
        std::min<uint64_t>(left_, buffer_.size() / record_size_);
    const size_t bytes = static_cast<size_t>(records) * record_size_;
    if (offset_ > static_cast<uint64_t>(LONG_MAX) ||
        std::fseek(file_, static_cast<long>(offset_), SEEK_SET) != 0)
      ThrowRunFile(core::msg::kErrorInSeek, offset_);
    if (std::fread(buffer_.data(), 1, bytes, file_) != bytes)
      ThrowRunFile(core::msg::kErrorInRead, offset_);
    offset_ += bytes;
    left_ -= records;
    filled_ = bytes;
    current_ = buffer_.data();
    pos_ = record_size_;
  }

 private:
  std::FILE* file_;  // not owned
  uint64_t offset_;  // next unread byte of the run
  uint64_t left_;    // records not yet read into the buffer
  size_t record_size_;
  std::vector<uint8_t> buffer_;
  size_t filled_ = 0;
  size_t pos_ = 0;  // next record in the buffer
  const uint8_t* current_ = nullptr;
};

KeySorter::KeySorter(int max_key_length, const unsigned char* collation,
                     bool ascending, bool unique)
    : key_length_(max_key_length - 1),
      collation_(collation),
      ascending_(ascending),
      unique_(unique) {
  if (key_length_ < 0 || key_length_ > kMaxKeyLength) ThrowLength(key_length_);
  body_size_ = static_cast<size_t>(key_length_) + 1;
  compare_size_ = 1 + body_size_;
  record_size_ =
      compare_size_ + 4 + (collation_ ? static_cast<size_t>(key_length_) : 0);
  last_.resize(compare_size_);
}

KeySorter::~KeySorter() {
  if (run_file_) std::fclose(run_file_);
}

void KeySorter::Reserve(size_t count) {
  const size_t records = std::max<size_t>(1, memory_limit_ / record_size_);
  const size_t bytes = std::min(count, records) * record_size_;
  if (!fetching_ && bytes > buffer_.size()) buffer_.resize(bytes);
}

void KeySorter::Encode(const core::Variant& value, int32_t record,
                       uint8_t* out) const {
  const size_t length = static_cast<size_t>(key_length_);
  uint8_t* body = out + 1;
  switch (value.kind()) {
    case core::VariantKind::kCharacter: {
      out[0] = kMarkerCharacter;
      size_t n = value.length();
      const auto* text = reinterpret_cast<const uint8_t*>(value.data());
      while (n > 0 && text[n - 1] == ' ') --n;  // trailing blanks: no part
      if (n > length) ThrowLength(static_cast<int>(n));
      if (collation_) {
        for (size_t i = 0; i < n; ++i) body[i] = collation_[text[i]];
        std::memset(body + n, collation_[' '], length - n);
        uint8_t* original = out + compare_size_ + 4;
        if (n > 0) std::memcpy(original, text, n);
        std::memset(original + n, ' ', length - n);
      } else {
        if (n > 0) std::memcpy(body, text, n);
        std::memset(body + n, ' ', length - n);
      }
      body[length] = 0;
      break;
    }
    case core::VariantKind::kNumeric: {
      if (value.length() > length)
        ThrowLength(static_cast<int>(value.length()));
      out[0] = kMarkerNumeric;
      core::EncodeBE64(body, OrderedDouble(value.AsFloat()));
      std::memset(body + 8, 0, body_size_ - 8);
      break;
    }
    case core::VariantKind::kDate: {
      if (value.length() > length)
        ThrowLength(static_cast<int>(value.length()));
      out[0] = kMarkerDate;
      core::EncodeBE32(body,
                       static_cast<uint32_t>(value.AsDate()) ^ 0x80000000u);
      std::memset(body + 4, 0, body_size_ - 4);
      break;
    }
    case core::VariantKind::kBinary: {
      const size_t n = value.length();
      if (n > length) ThrowLength(static_cast<int>(n));
      out[0] = kMarkerBinary;
      if (n > 0) std::memcpy(body, value.data(), n);
      std::memset(body + n, 0, length - n);
      body[length] = static_cast<uint8_t>(n);
      break;
    }
    default:
      throw core::DbfError(core::msg::kSortBadType);
  }
  if (collation_ && value.kind() != core::VariantKind::kCharacter)
    std::memset(out + compare_size_ + 4, 0, length);
  core::EncodeBE32(out + compare_size_,
                   static_cast<uint32_t>(record) ^ 0x80000000u);
  if (!ascending_) {
    Invert(out, compare_size_);
    if (!unique_) Invert(out + compare_size_, 4);
  }
}

void KeySorter::Decode(const uint8_t* in, core::Variant* value,
                       int32_t* record) const {
  const size_t length = static_cast<size_t>(key_length_);
  uint8_t head[1 + kMaxKeyLength + 1 + 4];
  std::memcpy(head, in, compare_size_ + 4);
  if (!ascending_) {
    Invert(head, compare_size_);
    if (!unique_) Invert(head + compare_size_, 4);
  }
  const uint8_t* body = head + 1;
  switch (head[0]) {
    case kMarkerCharacter: {
      const uint8_t* text = collation_ ? in + compare_size_ + 4 : body;
      size_t n = length;
      while (n > 0 && text[n - 1] == ' ') --n;
      value->SetString({reinterpret_cast<const char*>(text), n});
      break;
    }
    case kMarkerNumeric:
      value->SetFloat(DoubleFromOrdered(core::DecodeBE64(body)));
      break;
    case kMarkerDate:
      value->SetDate(
          static_cast<int32_t>(core::DecodeBE32(body) ^ 0x80000000u));
      break;
    default:  // kMarkerBinary
      value->SetBinary(body, body[length]);
      break;
  }
  *record = static_cast<int32_t>(core::DecodeBE32(head + compare_size_) ^
                                 0x80000000u);
}

void KeySorter::Add(const core::Variant& value, int32_t record) {
  if (fetching_) throw core::DbfError(core::msg::kSortAddAfterFetch);
  const size_t end = (buffered_ + 1) * record_size_;
  if (end > buffer_.size()) {
    if (buffered_ > 0 && end > memory_limit_) {
      Spill();
    } else {
      size_t grown = std::max(buffer_.size() * 2, size_t{4096});
      grown = std::max(std::min(grown, memory_limit_), end);
      buffer_.resize(grown / record_size_ * record_size_);
    }
  }
  Encode(value, record, buffer_.data() + buffered_ * record_size_);
  ++buffered_;
  ++count_;
}

void KeySorter::SortBuffer() {
  if (buffered_ < 2) return;
  std::vector<uint8_t> scratch(buffered_ * record_size_);
  std::vector<uint8_t> tmp(record_size_);
  RadixSort(buffer_.data(), scratch.data(), buffered_, record_size_, 0, true,
            tmp.data());
}

void KeySorter::Spill() {
  SortBuffer();
  if (!run_file_) {
    run_file_ = std::tmpfile();
    if (!run_file_)
      throw core::DbfError(
          core::Format(core::msg::kCouldNotCreate, kRunFileName));
  }
  const size_t bytes = buffered_ * record_size_;
  if (run_file_size_ > static_cast<uint64_t>(LONG_MAX) ||
      std::fseek(run_file_, static_cast<long>(run_file_size_), SEEK_SET) != 0)
    ThrowRunFile(core::msg::kErrorInSeek, run_file_size_);
  if (std::fwrite(buffer_.data(), 1, bytes, run_file_) != bytes ||
      std::fflush(run_file_) != 0)
    ThrowRunFile(core::msg::kErrorInWrite, run_file_size_);
  runs_.push_back({run_file_size_, buffered_});
  run_file_size_ += bytes;
  buffered_ = 0;
}

void KeySorter::BeginFetch() {
  fetching_ = true;
  SortBuffer();
  fetch_pos_ = 0;
  if (runs_.empty()) return;
  merge_record_.resize(record_size_);
  // The buffer stays in memory as the last run; its scratch is gone, so
  // the memory limit pays for the read buffers of the file runs.
  const size_t per_run = std::clamp(memory_limit_ / (runs_.size() + 1),
                                    kMinRunBuffer, kMaxRunBuffer);
  for (const Run& run : runs_) {
    readers_.push_back(
        std::make_unique<RunReader>(run_file_, run, record_size_, per_run));
    readers_.back()->Advance();
  }
  // A binary min-heap of sources (file runs 0..r-1, then the buffer as r)
  // ordered by current record, then by source: the earlier run wins.
  for (uint32_t s = 0; s <= runs_.size(); ++s) {
    if (s < runs_.size() ? readers_[s]->current() != nullptr : buffered_ > 0)
      heap_.push_back(s);
  }
  auto less = [this](uint32_t a, uint32_t b) {
    const uint8_t* ra =
        a < runs_.size() ? readers_[a]->current() : buffer_.data() + fetch_pos_;
    const uint8_t* rb =
        b < runs_.size() ? readers_[b]->current() : buffer_.data() + fetch_pos_;
    const int c = std::memcmp(ra, rb, record_size_);
    return c < 0 || (c == 0 && a < b);
  };
  std::make_heap(heap_.begin(), heap_.end(),
                 [&](uint32_t a, uint32_t b) { return less(b, a); });
}

const uint8_t* KeySorter::NextRecord() {
  if (runs_.empty()) {
    if (fetch_pos_ >= buffered_ * record_size_) return nullptr;
    const uint8_t* r = buffer_.data() + fetch_pos_;
    fetch_pos_ += record_size_;
    return r;
  }
  if (heap_.empty()) return nullptr;
  const size_t runs = runs_.size();
  auto current = [&](uint32_t s) -> const uint8_t* {
    return s < runs ? readers_[s]->current() : buffer_.data() + fetch_pos_;
  };
  auto less = [&](uint32_t a, uint32_t b) {
    const int c = std::memcmp(current(a), current(b), record_size_);
    return c < 0 || (c == 0 && a < b);
  };
  // The top's record is copied out before its source advances (a run's
  // buffer may be refilled).
  const uint32_t top = heap_[0];
  std::memcpy(merge_record_.data(), current(top), record_size_);
  bool exhausted;
  if (top < runs) {
    readers_[top]->Advance();
    exhausted = readers_[top]->current() == nullptr;
  } else {
    fetch_pos_ += record_size_;
    exhausted = fetch_pos_ >= buffered_ * record_size_;
  }
  if (exhausted) {
    heap_[0] = heap_.back();
    heap_.pop_back();
  }
  // Sift the top down.
  size_t i = 0;
  const size_t n = heap_.size();
  while (true) {
    size_t smallest = i;
    const size_t l = 2 * i + 1, r = l + 1;
    if (l < n && less(heap_[l], heap_[smallest])) smallest = l;
    if (r < n && less(heap_[r], heap_[smallest])) smallest = r;
    if (smallest == i) break;
    std::swap(heap_[i], heap_[smallest]);
    i = smallest;
  }
  return merge_record_.data();
}

bool KeySorter::Fetch(core::Variant* value, int32_t* record) {
  if (!fetching_) BeginFetch();
  while (const uint8_t* r = NextRecord()) {
    if (unique_) {
      if (have_last_ && std::memcmp(last_.data(), r, compare_size_) == 0)
        continue;
      std::memcpy(last_.data(), r, compare_size_);
      have_last_ = true;
    }
    Decode(r, value, record);
    return true;
  }
  return false;
}

}  // namespace vpdir::index
