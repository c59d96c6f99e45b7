/*
 * Converts NTX header and page bytes to and from the Header and Page structs, and builds the key
 * bytes stored for text, date and numeric keys. DecodePage checks only that the count and item
 * offsets stay inside the page. EncodePage lays every item at its fresh offset, whatever offsets
 * the page was read with. NumberKey and NumberOfKey share the digit mapping around
 * kNegativeDigitBase.
 */
#include "index/ntx_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bytes.h"
#include "core/dbf_date.h"

namespace vpdir::index::ntx {
namespace {

std::string NulText(const uint8_t* p, size_t n) {
  const auto* c = reinterpret_cast<const char*>(p);
  return std::string(c, strnlen(c, n));
}

// A digit of a negative number's key: "0" is 44 (","), "9" is 35 ("#").
constexpr int kNegativeDigitBase = 92;

}  // namespace

Header Header::Decode(const uint8_t* p) {
  Header h;
  h.signature = core::DecodeLE16(p + kOffSignature);
  h.version = core::DecodeLE16(p + kOffVersion);
  h.root = core::DecodeLE32(p + kOffRoot);
  h.entry_size = core::DecodeLE16(p + kOffEntrySize);
  h.key_length = core::DecodeLE16(p + kOffKeyLength);
  h.decimals = core::DecodeLE16(p + kOffDecimals);
  h.max_keys = core::DecodeLE16(p + kOffMaxKeys);
  h.key_expression = NulText(p + kOffKeyExpression, kKeyExpressionField);
  h.unique = p[kOffUnique] != 0;
  h.descending = p[kOffDescending] != 0;
  h.for_expression =
      NulText(p + kOffForExpression, kPageSize - kOffForExpression);
  return h;
}

void Header::Encode(uint8_t* p) const {
  std::memset(p, 0, kPageSize);
  // Any non-blank character makes a FOR expression; an all-blank one gets signature 6 and no text.
  const bool has_for =
      for_expression.find_first_not_of(' ') != std::string::npos;
  core::EncodeLE16(p + kOffSignature, has_for ? kSignatureFor : kSignature);
  core::EncodeLE16(p + kOffVersion, version);
  core::EncodeLE32(p + kOffRoot, root);
  core::EncodeLE16(p + kOffEntrySize, entry_size);
  core::EncodeLE16(p + kOffKeyLength, key_length);
  core::EncodeLE16(p + kOffDecimals, decimals);
  core::EncodeLE16(p + kOffMaxKeys, max_keys);
  // Half the maximum, rounded down: 50 keys store 25.
  core::EncodeLE16(p + kOffHalfKeys, static_cast<uint16_t>(max_keys / 2));
  // Cutting to one byte under the field leaves a NUL from the memset as the terminator.
  std::memcpy(p + kOffKeyExpression, key_expression.data(),
              std::min(key_expression.size(), kKeyExpressionMax));
  p[kOffUnique] = unique ? 1 : 0;
  p[kOffDescending] = descending ? 1 : 0;
  if (has_for) {
    std::memcpy(p + kOffForExpression, for_expression.data(),
                std::min(for_expression.size(), kForExpressionMax));
  }
}

bool DecodePage(const uint8_t* p, uint32_t key_length, uint32_t max_keys,
                Page* out) {
  const uint32_t n = core::DecodeLE16(p + kOffCount);
  const uint32_t entry_size = key_length + kItemHeaderSize;
  // The offsets table needs n + 1 slots: with n = 50 it spans bytes 2 to 103.
  if (n > max_keys || kOffOffsets + 2 * size_t{n + 1} > kPageSize) return false;
  out->items.resize(n);
  out->right = 0;
  for (uint32_t i = 0; i <= n; ++i) {
    const uint32_t off = core::DecodeLE16(p + kOffOffsets + 2 * size_t{i});
    // An item slot needs the full entry; the slot after the last item holds only the 4-byte right
    // child.
    const size_t need = i < n ? entry_size : kItemHeaderSize / 2;
    if (off < kOffOffsets || off + need > kPageSize) return false;
    const uint32_t child = core::DecodeLE32(p + off);
    if (i == n) {
      out->right = child;
      break;
    }
    Item& item = out->items[i];
    item.child = child;
    item.record = core::DecodeLE32(p + off + 4);
    item.key.assign(reinterpret_cast<const char*>(p + off + kItemHeaderSize),
                    key_length);
  }
  return true;
}

void EncodePage(const Page& page, uint32_t key_length, uint32_t max_keys,
                uint8_t* p) {
  std::memset(p, 0, kPageSize);
  const uint32_t entry_size = key_length + kItemHeaderSize;
  const auto n = static_cast<uint32_t>(page.items.size());
  core::EncodeLE16(p + kOffCount, static_cast<uint16_t>(n));
  // All max_keys + 1 offset slots are written whether used or not; slot n receives only the right
  // child, and slots past it stay zero.
  for (uint32_t i = 0; i <= max_keys; ++i) {
    const size_t off = FreshItemOffset(max_keys, entry_size, i);
    core::EncodeLE16(p + kOffOffsets + 2 * size_t{i},
                     static_cast<uint16_t>(off));
    // A slot whose entry would run past the page end keeps its offset but gets no bytes.
    if (off + entry_size > kPageSize) continue;
    if (i < n) {
      const Item& item = page.items[i];
      core::EncodeLE32(p + off, item.child);
      core::EncodeLE32(p + off + 4, item.record);
      const size_t k = std::min<size_t>(item.key.size(), key_length);
      std::memcpy(p + off + kItemHeaderSize, item.key.data(), k);
      std::memset(p + off + kItemHeaderSize + k, ' ', key_length - k);
    } else if (i == n) {
      core::EncodeLE32(p + off, page.right);
    }
  }
}

std::string CharKey(std::string_view text, uint32_t key_length) {
  std::string out(text.substr(0, key_length));
  out.resize(key_length, ' ');
  return out;
}

std::string DateKey(int32_t day) {
  // A day of 0 or below gives eight blanks.
  if (day <= 0) return std::string(kDateKeyLength, ' ');
  int year = 0, month = 0, d = 0;
  core::DbfDate::Instance().DateSplit(day, &year, &month, &d);
  char buf[32];
  // year % 10000 keeps the year at four digits, so the first eight characters are YYYYMMDD.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", year % 10000, month, d);
  return std::string(buf, kDateKeyLength);
}

std::string NumberKey(double value, uint32_t length, uint32_t decimals) {
  // NaN and infinities are keyed as zero.
  if (!std::isfinite(value)) value = 0;
  const bool negative = value < 0;
  char buf[400];
  const int dec = static_cast<int>(std::min<uint32_t>(decimals, 15));
  // Example: 12.5 with length 6 and decimals 1 prints "  12.5", which the loop below turns into
  // "0012.5".
  std::snprintf(buf, sizeof buf, "%*.*f", static_cast<int>(length), dec,
                std::fabs(value));
  std::string s(buf);
  if (s.size() > length) s.assign(length, '9');  // does not fit: the largest
  bool nonzero = false;
  for (char& c : s) {
    if (c == ' ') c = '0';
    if (c >= '1' && c <= '9') nonzero = true;
  }
  // A negative value that prints as all zeros, such as -0.001 with 2 decimals, keeps the positive
  // form, so its key equals zero's.
  if (negative && nonzero) {
    for (char& c : s) {
      if (c >= '0' && c <= '9') c = static_cast<char>(kNegativeDigitBase - c);
    }
  }
  return s;
}

double NumberOfKey(std::string_view key) {
  std::string s(key);
  bool negative = false;
  for (char& c : s) {
    const int v = static_cast<unsigned char>(c);
    // Characters 35 to 44 are mapped digits, and their presence marks the key negative; other
    // characters, including '.' and plain digits, pass through.
    if (v >= kNegativeDigitBase - '9' && v <= kNegativeDigitBase - '0') {
      c = static_cast<char>(kNegativeDigitBase - v);
      negative = true;
    }
  }
  const double d = std::strtod(s.c_str(), nullptr);
  return negative ? -d : d;
}

}  // namespace vpdir::index::ntx
