/*
 * Implements Variant as one owned byte buffer with a length and a kind. Each setter reserves room,
 * writes the value's bytes at the start of the buffer and sets the kind; setters and Assign only
 * ever swap in a larger buffer, and only Clear and the moves drop one. The As conversions read the
 * bytes back through ReadPadded, so a value shorter than the type it is read as is zero-extended
 * rather than read past its end. Comparison settles on one kind for both sides, with binary taking
 * on the other side's kind, and reports how far the bytes agreed.
 */
#include "core/variant.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "core/dbf_date.h"
#include "core/errors.h"
#include "core/locale.h"
#include "text/codepage.h"

namespace vpdir::core {
namespace {

// Index of the first differing byte of a and b over n bytes, or n.
size_t Mismatch(const unsigned char* a, const unsigned char* b, size_t n) {
  // On little-endian machines the first differing byte of an 8-byte word is its lowest differing
  // byte, so the count of trailing zero bits of x ^ y, divided by 8, gives its index. For example,
  // words that first differ at byte 2 give an xor whose lowest set bit lies in bits 16 to 23, and
  // 16..23 / 8 is 2.
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return i + std::countr_zero(x ^ y) / 8;
    }
  }
  // Handles the tail shorter than 8 bytes, and every byte on big-endian machines, one byte at a
  // time.
  for (; i < n; ++i) {
    if (a[i] != b[i]) return i;
  }
  return n;
}

int Sign(int v) { return (v > 0) - (v < 0); }

template <typename T>
int ThreeWay(T a, T b) {
  // Uses only operator<, so a NaN on either side compares as equal (0).
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The general decimal text of a number: up to 15 significant digits, fixed
// notation while the decimal point lies within them and the value is not
// below 0.0001, else d.dddE[-]x.
std::string GeneralText(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  if (v == 0) return "0";
  char buf[40];
  // The %.14e form has 15 significant digits: one before the point and 14 after it.
  std::snprintf(buf, sizeof buf, "%.14e", v);
  // buf: [-]d.dddddddddddddde[+-]xx
  const char* p = buf;
  std::string out;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  std::string digits;
  digits += *p++;
  if (*p == '.') ++p;
  while (*p >= '0' && *p <= '9') digits += *p++;
  // p now points at the 'e'; atoi reads the signed exponent after it.
  const int exp10 = std::atoi(p + 1);  // skips 'e'
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const char sep = DecimalSeparator();
  // Worked cases: 1234.5 gives digits 12345 and exp10 3, so point is 4 and the text is 1234 and 5
  // joined by the separator. 0.00012 gives point -3, so fixed 0, separator, 000, 12. 0.000012
  // gives point -4, so 1.2E-5. 1e15 gives point 16, so 1E15.
  const int point = exp10 + 1;  // digits before the decimal point
  if (point > 15 || point < -3) {
    out += digits[0];
    if (digits.size() > 1) {
      out += sep;
      out.append(digits, 1, std::string::npos);
    }
    out += 'E';
    out += std::to_string(exp10);
    return out;
  }
  if (point <= 0) {
    out += '0';
    out += sep;
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
    return out;
  }
  const size_t whole = static_cast<size_t>(point);
  // Fewer digits than whole places: the missing places are zeros, so 1.2e3 becomes 1200 with no
  // separator.
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out.append(digits, 0, whole);
    out += sep;
    out.append(digits, whole, std::string::npos);
  }
  return out;
}

}  // namespace

Variant::Variant(size_t capacity) {
  if (capacity > 0) {
    buffer_ = std::make_unique<char[]>(capacity);
    capacity_ = capacity;
  }
}

Variant::Variant(const Variant& other) { Assign(&other); }

Variant& Variant::operator=(const Variant& other) {
  Assign(&other);
  return *this;
}

Variant::Variant(Variant&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      capacity_(std::exchange(other.capacity_, 0)),
      length_(std::exchange(other.length_, 0)),
      kind_(std::exchange(other.kind_, VariantKind::kEmpty)) {}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    buffer_ = std::move(other.buffer_);
    capacity_ = std::exchange(other.capacity_, 0);
    length_ = std::exchange(other.length_, 0);
    kind_ = std::exchange(other.kind_, VariantKind::kEmpty);
  }
  return *this;
}

void Variant::Reserve(size_t n) {
  if (n <= capacity_) return;
  // Grows by at least half, so repeated appends do not reallocate each time; capacity 10 asked for
  // 11 gets 15.
  const size_t grown = std::max(n, capacity_ + capacity_ / 2);
  auto bigger = std::make_unique<char[]>(grown);
  // Copies the whole old capacity, not only the length, so bytes kept beyond the length (see
  // SetLength) survive growth.
  if (capacity_ > 0) std::memcpy(bigger.get(), buffer_.get(), capacity_);
  buffer_ = std::move(bigger);
  capacity_ = grown;
}

void Variant::ReadPadded(void* out, size_t n) const {
  // A 4-byte date read as a double gets its 4 bytes followed by 4 zero bytes; an empty value reads
  // as all zeros.
  const size_t have = std::min(n, length_);
  if (have > 0) std::memcpy(out, buffer_.get(), have);
  if (have < n) std::memset(static_cast<char*>(out) + have, 0, n - have);
}

void Variant::SetString(std::string_view text) {
  Reserve(text.size());
  // memmove, because text may be this value's own text(); then text.size() <= length_ <=
  // capacity_, Reserve leaves the buffer in place, and the ranges may overlap.
  if (!text.empty()) std::memmove(buffer_.get(), text.data(), text.size());
  length_ = text.size();
  kind_ = VariantKind::kCharacter;
}

void Variant::SetFloat(double value) {
  Reserve(sizeof value);
  std::memcpy(buffer_.get(), &value, sizeof value);
  length_ = sizeof value;
  kind_ = VariantKind::kNumeric;
}

void Variant::SetDate(int32_t day) {
  Reserve(sizeof day);
  std::memcpy(buffer_.get(), &day, sizeof day);
  length_ = sizeof day;
  kind_ = VariantKind::kDate;
}

void Variant::SetBoolean(bool value) {
  Reserve(1);
  buffer_[0] = value ? 1 : 0;
  length_ = 1;
  kind_ = VariantKind::kLogical;
}

void Variant::SetBinary(const void* bytes, size_t length) {
  Reserve(length);
  if (length > 0) std::memmove(buffer_.get(), bytes, length);
  length_ = length;
  kind_ = VariantKind::kBinary;
}

void Variant::AppendBinary(const void* bytes, size_t length) {
  if (length == 0) return;
  // bytes may lie inside our own buffer, which Reserve may move.
  const char* src = static_cast<const char*>(bytes);
  // Remembers the source as an offset, since Reserve replaces the buffer and a pointer into the
  // old one would dangle.
  if (buffer_ && src >= buffer_.get() && src < buffer_.get() + capacity_) {
    const size_t offset = static_cast<size_t>(src - buffer_.get());
    Reserve(length_ + length);
    src = buffer_.get() + offset;
  } else {
    Reserve(length_ + length);
  }
  std::memmove(buffer_.get() + length_, src, length);
  length_ += length;
  kind_ = VariantKind::kBinary;
}

void Variant::UpperText() {
  if (kind_ == VariantKind::kCharacter || kind_ == VariantKind::kBinary) {
    // Character and binary bytes are mapped in place through the 256-entry table; any other kind
    // is first turned into its text.
    const unsigned char* upper = text::UpperTable();
    auto* p = reinterpret_cast<unsigned char*>(buffer_.get());
    for (size_t i = 0; i < length_; ++i) p[i] = upper[p[i]];
    kind_ = VariantKind::kCharacter;
    return;
  }
  SetString(text::UpperAnsi(AsText()));
}

void Variant::PadText(size_t n) {
  // Only lengthens a character value; a shorter or equal n leaves it as it is.
  if (kind_ != VariantKind::kCharacter || n <= length_) return;
  Reserve(n);
  std::memset(buffer_.get() + length_, ' ', n - length_);
  length_ = n;
}

void Variant::TrimText() {
  if (kind_ != VariantKind::kCharacter) return;
  while (length_ > 0 && buffer_[length_ - 1] == ' ') --length_;
}

void Variant::SetLength(size_t n) {
  Reserve(n);
  // New bytes are zeroed explicitly because the buffer beyond the length may still hold an earlier
  // value's bytes. Shrinking only lowers the length.
  if (n > length_) std::memset(buffer_.get() + length_, 0, n - length_);
  length_ = n;
}

void Variant::Clear() {
  buffer_.reset();
  capacity_ = 0;
  length_ = 0;
  kind_ = VariantKind::kEmpty;
}

bool Variant::Assign(const Variant* other) {
  if (other == nullptr) return false;
  if (other == this) return true;
  // A new buffer is made only when this one cannot hold other's bytes. It takes other's capacity,
  // which is then at least other's length, and the old contents are not copied. Otherwise the
  // buffer and capacity are kept.
  if (capacity_ < other->length_) {
    buffer_ = std::make_unique<char[]>(other->capacity_);
    capacity_ = other->capacity_;
  }
  if (other->length_ > 0) {
    std::memcpy(buffer_.get(), other->buffer_.get(), other->length_);
  }
  length_ = other->length_;
  kind_ = other->kind_;
  return true;
}

bool Variant::AsBoolean() const {
  if (length_ == 0) return false;
  const char first = buffer_[0];
  switch (kind_) {
    case VariantKind::kCharacter:
      // A first letter of T, t, Y, y, J or j is true; the length 6 keeps the string's terminating
      // NUL out of the search.
      return std::memchr("TtYyJj", first, 6) != nullptr;
    case VariantKind::kNumeric: {
      double v;
      ReadPadded(&v, sizeof v);
      // 0.5 and -0.9 give false; 1.0 and -1.2 give true.
      return std::fabs(v) >= 1.0;  // integer part is not 0
    }
    case VariantKind::kLogical:
    case VariantKind::kBinary:
      return first != 0;
    case VariantKind::kDate:
    case VariantKind::kEmpty:
      return false;
  }
  return false;
}

int32_t Variant::AsDate() const {
  if (length_ == 0) return 0;
  switch (kind_) {
    case VariantKind::kCharacter:
      return DbfDate::Instance().DateFromText(text());
    case VariantKind::kNumeric: {
      double v;
      ReadPadded(&v, sizeof v);
      // The negated test also sends NaN to 0; values below 1 give 0 and fractions are cut, so
      // 2451545.7 gives 2451545.
      if (!(v >= 1.0)) return 0;  // also NaN
      // Values at or above the int32 maximum give that maximum instead of overflowing the cast.
      if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
      return static_cast<int32_t>(v);
    }
    case VariantKind::kDate:
    case VariantKind::kBinary: {
      int32_t day;
      ReadPadded(&day, sizeof day);
      return day;
    }
    case VariantKind::kLogical:
    case VariantKind::kEmpty:
      return 0;
  }
  return 0;
}

double Variant::AsFloat() const {
  if (length_ == 0) return 0.0;
  switch (kind_) {
    case VariantKind::kCharacter: {
      const auto v = ParseFloat(text());
      if (!v) {
        throw DbfError(
            Format(msg::kNotValidFloat, std::string(text()).c_str()));
      }
      return *v;
    }
    case VariantKind::kNumeric:
    case VariantKind::kBinary: {
      double v;
      ReadPadded(&v, sizeof v);
      return v;
    }
    case VariantKind::kDate: {
      int32_t day;
      ReadPadded(&day, sizeof day);
      // A date converts to its day number.
      return day;
    }
    case VariantKind::kLogical:
      return buffer_[0] != 0 ? 1.0 : 0.0;
    case VariantKind::kEmpty:
      return 0.0;
  }
  return 0.0;
}

std::string Variant::AsText() const {
  if (length_ == 0) return {};
  switch (kind_) {
    case VariantKind::kCharacter:
    case VariantKind::kBinary:
      return std::string(text());
    case VariantKind::kNumeric: {
      double v;
      ReadPadded(&v, sizeof v);
      return GeneralText(v);
    }
    case VariantKind::kDate: {
      int32_t day;
      ReadPadded(&day, sizeof day);
      return DbfDate::Instance().DateDisplay(day);
    }
    case VariantKind::kLogical:
      return buffer_[0] != 0 ? "T" : "F";
    case VariantKind::kEmpty:
      return {};
  }
  return {};
}

size_t Variant::AsText(char* out, size_t size) const {
  // With size 1 only the NUL is written and 0 returned; size 0 writes nothing.
  if (size == 0) return 0;
  size_t n = 0;
  if (kind_ == VariantKind::kCharacter || kind_ == VariantKind::kBinary) {
    n = std::min(length_, size - 1);
    if (n > 0) std::memcpy(out, buffer_.get(), n);
  } else {
    const std::string s = AsText();
    n = std::min(s.size(), size - 1);
    std::memcpy(out, s.data(), n);
  }
  out[n] = '\0';
  return n;
}

int Variant::Compare(const Variant* right, size_t* position,
                     const unsigned char* collation, int partial) const {
  return CompareAs(kind_, right, position, collation, partial);
}

int Variant::CompareRaw(const Variant* right, size_t* position,
                        const unsigned char* collation, int partial) const {
  // A numeric left side treated as binary takes on the right side's kind, so its bytes are read as
  // that kind; against another numeric value it still compares as a double.
  const VariantKind left_kind =
      kind_ == VariantKind::kNumeric ? VariantKind::kBinary : kind_;
  return CompareAs(left_kind, right, position, collation, partial);
}

int Variant::CompareAs(VariantKind left_kind, const Variant* right,
                       size_t* position, const unsigned char* collation,
                       int partial) const {
  size_t pos = 0;
  int result = 0;
  // An empty left side is equal to a null or empty right side and below any other; a null right
  // side is below any non-empty left side.
  if (left_kind == VariantKind::kEmpty) {
    result = (right != nullptr && right->length_ > 0) ? -1 : 0;
  } else if (right == nullptr) {
    result = 1;
  } else {
    VariantKind kind;
    // Binary on either side defers to the other kind; two different non-binary kinds cannot be
    // compared and throw.
    if (left_kind == right->kind_ || left_kind == VariantKind::kBinary) {
      kind = right->kind_;
    } else if (right->kind_ == VariantKind::kBinary) {
      kind = left_kind;
    } else {
      throw DbfError(msg::kVariantMismatch);
    }
    const size_t llen = length_;
    const size_t rlen = right->length_;
    const auto* a = reinterpret_cast<const unsigned char*>(buffer_.get());
    const auto* b =
        reinterpret_cast<const unsigned char*>(right->buffer_.get());
    if (llen == 0 || rlen == 0) {
      // A zero-length side sorts first; two zero-length sides are equal.
      result = (llen == 0) ? (rlen == 0 ? 0 : -1) : 1;
    } else {
      switch (kind) {
        case VariantKind::kCharacter: {
          // Over the left value's length; the right one counts as blanks
          // beyond its own length.
          const size_t common = std::min(llen, rlen);
          size_t i;
          if (collation == nullptr) {
            i = Mismatch(a, b, common);
            if (i < common) {
              result = a[i] < b[i] ? -1 : 1;
            } else {
              // Once the common part agrees, the rest of the left text is compared with blanks.
              // Left "AB  " against right "AB" gives 0, and left "ABC" against "AB" gives 1.
              for (; i < llen && a[i] == ' '; ++i) {
              }
              if (i < llen) result = a[i] < ' ' ? -1 : 1;
            }
          } else {
            for (i = 0; i < common && collation[a[i]] == collation[b[i]]; ++i) {
            }
            if (i < common) {
              result = collation[a[i]] < collation[b[i]] ? -1 : 1;
            } else {
              const unsigned char blank = collation[' '];
              for (; i < llen && collation[a[i]] == blank; ++i) {
              }
              if (i < llen) result = collation[a[i]] < blank ? -1 : 1;
            }
          }
          // position is one past the first byte that differs, or the left length when none does.
          if (i < llen) {
            pos = i + 1;
          } else {
            pos = llen;
            // Left "AB" against right "ABC" agrees over its whole length, so the result is the
            // sign of partial: -1 sorts the prefix first, 0 counts it as equal. The right side's
            // extra bytes are never looked at.
            if (llen < rlen) result = Sign(partial);
          }
          break;
        }
        case VariantKind::kNumeric: {
          double x, y;
          ReadPadded(&x, sizeof x);
          right->ReadPadded(&y, sizeof y);
          result = ThreeWay(x, y);
          // Numeric and date comparisons report the full width of the value as the position.
          pos = sizeof x;
          break;
        }
        case VariantKind::kDate: {
          int32_t x, y;
          ReadPadded(&x, sizeof x);
          right->ReadPadded(&y, sizeof y);
          result = ThreeWay(x, y);
          pos = sizeof x;
          break;
        }
        case VariantKind::kLogical: {
          const bool x = a[0] != 0;
          const bool y = b[0] != 0;
          result = x == y ? 0 : (x ? 1 : -1);
          pos = 1;
          break;
        }
        case VariantKind::kBinary:
        case VariantKind::kEmpty: {
          const size_t common = std::min(llen, rlen);
          const size_t i = Mismatch(a, b, common);
          if (i < common) {
            result = a[i] < b[i] ? -1 : 1;
            pos = i + 1;
          } else {
            // For binary, equal common bytes make the shorter value first, and position is the
            // common length.
            result = ThreeWay(llen, rlen);
            pos = common;
          }
          break;
        }
      }
    }
  }
  if (position != nullptr) *position = pos;
  return result;
}

}  // namespace vpdir::core
