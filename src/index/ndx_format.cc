/*
 * Encodes and decodes the NDX header block, node entries and keys, using the little-endian helpers
 * of core/bytes.h. NdxTag uses these to turn node blocks into IndexNode entries and back.
 */
#include "index/ndx_format.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"

namespace vpdir::index::ndx {

Header Header::Decode(const uint8_t* p) {
  Header h;
  h.root_block = core::DecodeLE32(p + kOffRoot);
  h.next_free_block = core::DecodeLE32(p + kOffNextFree);
  h.key_length = core::DecodeLE16(p + kOffKeyLength);
  h.max_keys = core::DecodeLE16(p + kOffMaxKeys);
  h.numeric = core::DecodeLE16(p + kOffNumeric);
  h.entry_size = core::DecodeLE16(p + kOffEntrySize);
  h.unique = p[kOffUnique] != 0;
  const auto* c = reinterpret_cast<const char*>(p + kOffKeyExpression);
  // The strnlen bound is 488 bytes, exactly the field from offset 24 to the block's end. A field
  // with no NUL is therefore read whole and never past the block.
  h.key_expression.assign(c, strnlen(c, kKeyExpressionMax + 1));
  return h;
}

void Header::Encode(uint8_t* p) const {
  // Zeroing the whole block supplies the zero fields and the expression's NUL. The expression is
  // cut to 487 bytes, so the last byte always stays 0.
  std::memset(p, 0, kBlockSize);
  core::EncodeLE32(p + kOffRoot, root_block);
  core::EncodeLE32(p + kOffNextFree, next_free_block);
  core::EncodeLE16(p + kOffKeyLength, key_length);
  core::EncodeLE16(p + kOffMaxKeys, max_keys);
  core::EncodeLE16(p + kOffNumeric, numeric);
  core::EncodeLE16(p + kOffEntrySize, entry_size);
  p[kOffUnique] = unique ? 1 : 0;
  std::memcpy(p + kOffKeyExpression, key_expression.data(),
              std::min(key_expression.size(), kKeyExpressionMax));
}

EntryNumbers DecodeEntry(const uint8_t* block, uint32_t entry_size,
                         uint32_t i) {
  const uint8_t* e = block + EntryOffset(entry_size, i);
  return {core::DecodeLE32(e + kOffEntryChild),
          core::DecodeLE32(e + kOffEntryRecord)};
}

void EncodeEntry(uint8_t* block, uint32_t entry_size, uint32_t i,
                 EntryNumbers numbers) {
  uint8_t* e = block + EntryOffset(entry_size, i);
  core::EncodeLE32(e + kOffEntryChild, numbers.child);
  core::EncodeLE32(e + kOffEntryRecord, numbers.record);
}

void EncodeCharKey(std::string_view text, uint32_t key_length, uint8_t* out) {
  const size_t n = std::min<size_t>(text.size(), key_length);
  if (n > 0) std::memcpy(out, text.data(), n);  // data() may be null
  // Blank padding makes "AB" with key length 5 store as "AB" followed by three blanks.
  std::memset(out + n, ' ', key_length - n);
}

std::string_view DecodeCharKey(const uint8_t* p, uint32_t key_length) {
  size_t n = key_length;
  while (n > 0 && p[n - 1] == ' ') --n;
  return {reinterpret_cast<const char*>(p), n};
}

double DateKeyValue(double day) {
  // Any day below 0.1, 0 included, becomes 1e100. Such keys sort after every real date in an
  // ascending tag.
  return day < kBlankDateLimit ? kBlankDateKey : day;
}

void EncodeNumberKey(double value, uint8_t out[8]) {
  core::EncodeLEDouble(out, value);
}

double DecodeNumberKey(const uint8_t p[8]) { return core::DecodeLEDouble(p); }

}  // namespace vpdir::index::ndx
