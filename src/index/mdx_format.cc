/*
 * Converts the MDX on-disk structures (file header, tag table entry, tag header, node header and
 * the record number of a node entry) to and from their byte form, plus the key encodings. Each
 * Encode is the mirror of its Decode. All of them except NodeHeader::Encode zero their area first,
 * so bytes they do not name come out zero. Character keys are blank-padded text, numeric keys a
 * packed decimal form with a biased exponent, and dates little-endian doubles.
 */
#include "index/mdx_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bytes.h"

namespace vpdir::index::mdx {
namespace {

using core::DecodeLE16;
using core::DecodeLE32;
using core::EncodeLE16;
using core::EncodeLE32;

Date3 DecodeDate(const uint8_t* p) { return {p[0], p[1], p[2]}; }
void EncodeDate(uint8_t* p, const Date3& d) {
  p[0] = d.year;
  p[1] = d.month;
  p[2] = d.day;
}

// Text up to the first NUL within n bytes.
std::string NulText(const uint8_t* p, size_t n) {
  const auto* c = reinterpret_cast<const char*>(p);
  // strnlen bounds the read, so a field that has no NUL gives all n bytes.
  return std::string(c, strnlen(c, n));
}

// text cut to max bytes, then NUL-padded over the n-byte field.
void PutText(uint8_t* p, size_t n, std::string_view text, size_t max) {
  std::memset(p, 0, n);
  // When max is less than n, at least one trailing NUL always remains.
  std::memcpy(p, text.data(), std::min({text.size(), max, n}));
}

// 10^n for 0 <= n <= 308 (exact for n <= 22).
double Pow10(int n) {
  static const double kExact[] = {
      1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // Powers of ten up to 1e22 are exactly representable as doubles; larger ones come from std::pow.
  if (n <= 22) return kExact[n];
  return std::pow(10.0, n);
}

}  // namespace

FileHeader FileHeader::Decode(const uint8_t* p) {
  FileHeader h;
  h.version = p[kOffVersion];
  h.date = DecodeDate(p + kOffDate);
  h.table_name = NulText(p + kOffTableName, kTableNameField);
  h.block_units = DecodeLE16(p + kOffBlockUnits);
  h.block_size = DecodeLE16(p + kOffBlockSize);
  h.production = p[kOffProduction];
  h.slots = p[kOffSlots];
  h.entry_length = DecodeLE16(p + kOffEntryLength);
  h.tag_count = DecodeLE16(p + kOffTagCount);
  h.next_free_block = DecodeLE32(p + kOffNextFree);
  h.created = DecodeDate(p + kOffCreated);
  return h;
}

void FileHeader::Encode(uint8_t* p) const {
  std::memset(p, 0, kFixedHeaderSize);
  p[kOffVersion] = version;
  EncodeDate(p + kOffDate, date);
  PutText(p + kOffTableName, kTableNameField, table_name, kTableNameMax);
  EncodeLE16(p + kOffBlockUnits, block_units);
  EncodeLE16(p + kOffBlockSize, block_size);
  p[kOffProduction] = production;
  p[kOffSlots] = slots;
  EncodeLE16(p + kOffEntryLength, entry_length);
  EncodeLE16(p + kOffTagCount, tag_count);
  EncodeLE32(p + kOffNextFree, next_free_block);
  EncodeDate(p + kOffCreated, created);
}

TagEntry TagEntry::Decode(const uint8_t* p) {
  TagEntry e;
  e.header_block = DecodeLE32(p + kOffEntryHeaderBlock);
  e.name = NulText(p + kOffEntryName, kTagNameMax + 1);
  e.next = p[kOffEntryNext];
  e.key_type = static_cast<char>(p[kOffEntryKeyType]);
  return e;
}

void TagEntry::Encode(uint8_t* p) const {
  std::memset(p, 0, kTagEntrySize);
  EncodeLE32(p + kOffEntryHeaderBlock, header_block);
  PutText(p + kOffEntryName, kTagNameMax + 1, name, kTagNameMax);
  p[kOffEntryNext] = next;
  // The byte at kOffEntryTwo is always written as 2, whatever the entry holds.
  p[kOffEntryTwo] = 2;
  p[kOffEntryKeyType] = static_cast<uint8_t>(key_type);
}

TagHeader TagHeader::Decode(const uint8_t* p, size_t block_size) {
  TagHeader h;
  h.root_block = DecodeLE32(p + kOffRoot);
  h.key_format = p[kOffKeyFormat];
  h.key_type = static_cast<char>(p[kOffKeyType]);
  h.key_length = DecodeLE16(p + kOffKeyLength);
  h.max_keys = DecodeLE16(p + kOffMaxKeys);
  h.entry_size = DecodeLE16(p + kOffEntrySize);
  h.unique_flag = p[kOffUniqueFlag];
  h.key_expression = NulText(p + kOffKeyExpression, kKeyExpressionField);
  h.has_for = p[kOffHasFor] != 0;
  h.first_block = DecodeLE32(p + kOffFirstBlock);
  h.last_block = DecodeLE32(p + kOffLastBlock);
  // The FOR text is read only when the flag is set, and it may run to the end of the block.
  if (h.has_for && block_size > kOffForExpression) {
    h.for_expression =
        NulText(p + kOffForExpression, block_size - kOffForExpression);
  }
  return h;
}

void TagHeader::Encode(uint8_t* p, size_t block_size) const {
  std::memset(p, 0, block_size);
  EncodeLE32(p + kOffRoot, root_block);
  p[kOffKeyFormat] = key_format;
  p[kOffKeyType] = static_cast<uint8_t>(key_type);
  EncodeLE16(p + kOffKeyLength, key_length);
  EncodeLE16(p + kOffMaxKeys, max_keys);
  EncodeLE16(p + kOffEntrySize, entry_size);
  p[kOffUniqueFlag] = unique_flag;
  PutText(p + kOffKeyExpression, kKeyExpressionField, key_expression,
          kKeyExpressionMax);
  p[kOffHasFor] = has_for ? 1 : 0;
  p[kOffOne] = 1;
  EncodeLE32(p + kOffFirstBlock, first_block);
  EncodeLE32(p + kOffLastBlock, last_block);
  if (has_for && block_size > kOffForExpression + 1) {
    const size_t field = block_size - kOffForExpression;
    // The last byte of the FOR field is kept for the NUL.
    PutText(p + kOffForExpression, field, for_expression, field - 1);
  }
}

NodeHeader NodeHeader::Decode(const uint8_t* p) {
  return {DecodeLE32(p + kOffKeyCount), DecodeLE32(p + kOffPrevious)};
}

void NodeHeader::Encode(uint8_t* p) const {
  // Writes only the key count and previous block, leaving the rest of the node untouched.
  EncodeLE32(p + kOffKeyCount, key_count);
  EncodeLE32(p + kOffPrevious, previous_block);
}

uint32_t DecodeEntryNumber(const uint8_t* block, uint32_t entry_size,
                           uint32_t i) {
  return DecodeLE32(block + EntryOffset(entry_size, i));
}

void EncodeEntryNumber(uint8_t* block, uint32_t entry_size, uint32_t i,
                       uint32_t number) {
  EncodeLE32(block + EntryOffset(entry_size, i), number);
}

void EncodeCharKey(std::string_view text, uint32_t key_length, uint8_t* out) {
  const size_t n = std::min<size_t>(text.size(), key_length);
  if (n > 0) std::memcpy(out, text.data(), n);
  // Text longer than key_length is cut; shorter text is blank-padded. "AB" with key length 5
  // becomes "AB" followed by three blanks.
  std::memset(out + n, ' ', key_length - n);
}

std::string_view DecodeCharKey(const uint8_t* p, uint32_t key_length) {
  size_t n = key_length;
  while (n > 0 && p[n - 1] == ' ') --n;
  return {reinterpret_cast<const char*>(p), n};
}

void EncodeNumberKey(double value, uint8_t out[kNumberKeyLength]) {
  std::memset(out, 0, kNumberKeyLength);
  const bool negative = value < 0;
  int exponent = 0;
  char digits[kNumberMaxDigits + 1] = {};
  int count = 0;  // significant digits kept (trailing zeros dropped)
  // Zero and NaN both get the zero encoding, so a NaN decodes as 0.
  if (std::isnan(value) || value == 0) {
    count = 0;
  } else {
    const double magnitude = std::fabs(value);
    // d.dddddddddddddde[+-]x: the value rounded to 15 significant digits.
    char buf[40];
    if (std::isinf(magnitude)) {
      exponent = kNumberMaxExponent + 1;
    } else {
      std::snprintf(buf, sizeof buf, "%.*e", kNumberMaxDigits - 1, magnitude);
      digits[count++] = buf[0];
      // Collects the mantissa digits: the one before the point, then those after it up to the 'e'.
      for (const char* q = buf + 2; *q >= '0' && *q <= '9'; ++q) {
        digits[count++] = *q;
      }
      // One is added so the value reads 0.d1d2... × 10^exponent. For 123.45 the digits are 12345
      // followed by zeros and the exponent is 3.
      exponent = std::atoi(std::strchr(buf, 'e') + 1) + 1;
    }
    // Infinity, and any exponent too large, saturates to the largest value: all nines at
    // kNumberMaxExponent.
    if (exponent > kNumberMaxExponent) {
      exponent = kNumberMaxExponent;
      count = kNumberMaxDigits;
      std::memset(digits, '9', kNumberMaxDigits);
    }
    while (count > 0 && digits[count - 1] == '0') --count;
    // Values too small for the biased exponent byte are stored as zero.
    if (exponent + kNumberExponentBias < 0) count = 0;  // too small: zero
  }
  if (count == 0) {
    out[0] = kNumberExponentBias;
    out[1] = 1;
    return;
  }
  for (int i = 0; i < count; ++i) {
    const uint8_t d = static_cast<uint8_t>(digits[i] - '0');
    // Two digits per byte, high nibble first. 12345 gives 0x12, 0x34, 0x50.
    out[2 + i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(d << 4) : d;
  }
  const int bytes = (count + 1) / 2;
  out[0] = static_cast<uint8_t>(kNumberExponentBias + exponent);
  // The number of digit bytes goes above bit 3, and bit 0 is always set. Three bytes give 3 * 8 +
  // 1 = 25, and the sign bit is ORed in after that.
  out[1] = static_cast<uint8_t>(bytes * 2 * 4 + 1);
  if (negative) out[1] |= kNumberNegative;
}

double DecodeNumberKey(const uint8_t p[kNumberKeyLength]) {
  const int exponent = static_cast<int>(p[0]) - kNumberExponentBias;
  // (25 / 8) % 16 gives back 3 digit bytes, capped at kNumberDigitBytes.
  const size_t bytes = std::min<size_t>((p[1] / 8) % 16, kNumberDigitBytes);
  double integer = 0;
  for (size_t i = 0; i < bytes; ++i) {
    integer = integer * 10 + (p[2 + i] >> 4);
    integer = integer * 10 + (p[2 + i] & 0x0F);
  }
  const int scale = static_cast<int>(bytes * 2) - exponent;
  // For 123.45 the digits read as 123450 with scale 6 - 3 = 3, giving 123450 / 1000 = 123.45.
  double value = scale >= 0 ? integer / Pow10(scale) : integer * Pow10(-scale);
  if (p[1] & kNumberNegative) value = -value;
  return value;
}

double NormalizeNumberKey(double value) {
  uint8_t buf[kNumberKeyLength];
  EncodeNumberKey(value, buf);
  // The value after a round trip through the stored form, so it compares equal to what a tree
  // holds.
  return DecodeNumberKey(buf);
}

double DateKeyValue(double day) {
  // Days below kBlankDateLimit all become kBlankDateKey, so blank and out-of-range dates share one
  // key.
  return day < kBlankDateLimit ? kBlankDateKey : day;
}

void EncodeDateKey(double day, uint8_t out[kDateKeyLength]) {
  core::EncodeLEDouble(out, DateKeyValue(day));
}

double DecodeDateKey(const uint8_t p[kDateKeyLength]) {
  // Returns the stored double as it is; blank dates come back as kBlankDateKey.
  return core::DecodeLEDouble(p);
}

}  // namespace vpdir::index::mdx
