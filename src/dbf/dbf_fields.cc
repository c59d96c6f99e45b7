#include "dbf/dbf_fields.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "core/bytes.h"
#include "core/dbf_date.h"
#include "core/errors.h"
#include "core/locale.h"
#include "core/rounding.h"
#include "platform/clock.h"
#include "text/codepage.h"

namespace vpdir::dbf {

using core::DbfDate;
using core::DbfError;
using core::Format;
namespace msg = core::msg;

namespace {

// Visual FoxPro date-times count days from this day number.
constexpr int64_t kVfpDayBase = 1721425;
constexpr double kMsPerDay = 86400000.0;

constexpr char kTrueLetters[] = "TtYyJj";
constexpr char kFalseLetters[] = "FfNn";

// LimitVectorWidth's setting.
int g_vector_width = 32;

bool IsTrueLetter(char c) {
  return c != 0 && std::strchr(kTrueLetters, c) != nullptr;
}

#if defined(__GNUC__) && defined(__x86_64__)
// LZCNT is asked of the processor directly: not every compiler knows it as
// a feature name of __builtin_cpu_supports.
bool CpuHasLzcnt() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & (1u << 5)) != 0;  // ABM: LZCNT
}
#endif

// Length of p[0..len) without trailing blanks. Wide text fields are mostly
// padding, so the blanks are skipped eight at a time.
size_t TrimmedRight(const char* p, size_t len) {
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  while (len >= 8) {
    uint64_t word;
    std::memcpy(&word, p + len - 8, 8);
    if (word != kBlanks) {
      // The last bytes of the field are the high bytes of the word (little
      // endian): its leading zero bits after the XOR count the blanks.
      if constexpr (std::endian::native == std::endian::little)
        return len - static_cast<size_t>(std::countl_zero(word ^ kBlanks)) / 8;
      break;
    }
    len -= 8;
  }
  while (len > 0 && p[len - 1] == ' ') --len;
  return len;
}

// Blanks p[0..width) with whole-word stores (overlapping ones at the end):
// the branches depend on the width only, which is the same for a field in
// every record.
inline void FillBlanks(char* p, size_t width) {
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
#if defined(__SSE2__)
  if (width >= 16) {
    const __m128i blanks = _mm_set1_epi8(' ');
    for (size_t i = 0; i + 16 < width; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), blanks);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + width - 16), blanks);
    return;
  }
#endif
  if (width >= 8) {
    for (size_t i = 0; i + 8 < width; i += 8) std::memcpy(p + i, &kBlanks, 8);
    std::memcpy(p + width - 8, &kBlanks, 8);
  } else if (width >= 4) {
    std::memcpy(p, &kBlanks, 4);
    std::memcpy(p + width - 4, &kBlanks, 4);
  } else if (width >= 2) {
    std::memcpy(p, &kBlanks, 2);
    std::memcpy(p + width - 2, &kBlanks, 2);
  } else if (width == 1) {
    p[0] = ' ';
  }
}

// memcpy(dst, src, len) for the short texts of fields, inline: whole-word
// moves, the last one overlapping; nothing is read past src + len.
inline void CopyBytes(char* dst, const char* src, size_t len) {
  auto move = [&](size_t at, auto word) {
    std::memcpy(&word, src + at, sizeof word);
    std::memcpy(dst + at, &word, sizeof word);
  };
  if (len >= 16) {
    if (len > 64) {
      std::memcpy(dst, src, len);
      return;
    }
    for (size_t i = 0; i + 8 < len; i += 8) move(i, uint64_t{});
    move(len - 8, uint64_t{});
  } else if (len >= 8) {
    move(0, uint64_t{});
    move(len - 8, uint64_t{});
  } else if (len >= 4) {
    move(0, uint32_t{});
    move(len - 4, uint32_t{});
  } else if (len >= 2) {
    move(0, uint16_t{});
    move(len - 2, uint16_t{});
  } else if (len == 1) {
    dst[0] = src[0];
  }
}

std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  size_t e = s.size();
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

// Reads a decimal number as stored in a numeric field: leading blanks, an
// optional sign, digits with an optional fraction after '.', an optional
// exponent; '.' whatever the locale. False for anything else.
bool ParseDecimal(std::string_view s, double* out) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  std::string text;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') text += '-';
    ++i;
  }
  size_t digits = 0;
  size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t exp_digits = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++exp_digits;
    if (exp_digits == 0) return false;
    i = j;
  }
  if (i != s.size()) return false;
  text.append(s.substr(start, i - start));
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(),
                                   value, std::chars_format::general);
  if (ptr != text.data() + text.size()) return false;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: the closest value that is.
    value = text[0] == '-' ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return false;
  }
  *out = value;
  return true;
}

// Fixed-point text of value with `decimals` digits after '.', no decimal
// point for 0 decimals, no minus sign on a value that rounds to zero.
// False for a value that is not a finite number.
bool FixedText(double value, int decimals, std::string* out) {
  if (!std::isfinite(value)) return false;
  // Ties round away from zero on the decimal form (12.25 -> 12.3), as a
  // person reading the number expects; printf alone rounds 12.25 to 12.2.
  value = core::RoundHalfAway(value, decimals);
  int n = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  out->resize(static_cast<size_t>(n));
  std::snprintf(out->data(), out->size() + 1, "%.*f", decimals, value);
  if (!out->empty() && (*out)[0] == '-' &&
      out->find_first_not_of("-0.") == std::string::npos)
    out->erase(0, 1);
  return true;
}

// The display text of a stored "yyyymmdd" date, built straight from its
// digits when the display format is the engine's DD.MM.YYYY. False when it
// is not that simple (the general conversion then applies).
bool FastDateDisplay(const char* p, std::string* out) {
  int v[8];
  for (int i = 0; i < 8; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v[i] = p[i] - '0';
  }
  const int year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  const int month = v[4] * 10 + v[5];
  const int day = v[6] * 10 + v[7];
  if (!DbfDate::IsValidDate(year, month, day)) return false;
  if (!DbfDate::Instance().century() || core::ShortDateFormat() != "dd.MM.yyyy")
    return false;
  const char text[10] = {p[6], p[7], '.',  p[4], p[5],
                         '.',  p[0], p[1], p[2], p[3]};
  out->assign(text, sizeof text);
  return true;
}

bool IsNumericFamily(char t) {
  return t == 'N' || t == 'F' || t == 'B' || t == 'G' || t == 'I' || t == 'M';
}

}  // namespace

DbfFields::DbfFields(const std::string& name, bool read_write, bool shared)
    : DbfFile(name, read_write, shared) {
  field_list_.reserve(fields().size());
  for (const FieldDescriptor& f : fields()) {
    field_list_.push_back(
        std::make_unique<DbfField>(this, f.name, f.type, f.width_byte,
                                   f.decimals_byte, f.number, f.offset));
  }
  slots_.resize(fields().size() + 1);
  for (const FieldDescriptor& f : fields()) {
    FieldSlot& slot = slots_[static_cast<size_t>(f.number)];
    slot.offset = f.offset;
    slot.width = f.width;
    const bool binary = is_vfp() && VfpBinaryWidth(f.type) > 0;
    if (binary) {
      slot.get = TextKind::kOther;
    } else {
      switch (f.type) {
        case 'N':
        case 'F':
          slot.get = TextKind::kNumber;
          break;
        case 'D':
          slot.get = TextKind::kDate;
          break;
        case 'L':
        case 'M':
        case 'B':
        case 'G':
          slot.get = TextKind::kOther;
          break;
        default:
          slot.get = TextKind::kAsStored;
      }
    }
    slot.put_left = f.type == 'C';
  }
  slot_count_ = static_cast<uint32_t>(fields().size());
#if defined(__SSE2__)
  // MeasureTexts' map: one bit per byte in 32-bit halves of 64-bit words,
  // and a spare word behind for the read of the last whole word.
  const uint32_t words = (record_length() + 63) / 64;
  non_blank_map_.assign(2 * (words + 1), 0);
  before_.assign(words + 1, -1);
  measured_.assign(fields().size() + 1, std::string_view());
  for (const FieldDescriptor& f : fields()) {
    if (slots_[static_cast<size_t>(f.number)].get != TextKind::kAsStored ||
        f.width == 0)
      continue;
    const uint32_t last = f.offset + f.width - 1;
    text_ends_.push_back(TextEnd{
        ~uint64_t{0} >> (63 - last % 64), last / 64,
        static_cast<int32_t>(last / 64 * 64 + 64 - f.offset),
        static_cast<int32_t>(f.offset), static_cast<uint32_t>(f.number)});
  }
#if defined(__GNUC__) && defined(__x86_64__)
  __builtin_cpu_init();
  measure_wide_ = g_vector_width >= 32 && __builtin_cpu_supports("avx2") &&
                  __builtin_cpu_supports("bmi") &&
                  __builtin_cpu_supports("bmi2") && CpuHasLzcnt();
#endif
#endif
  view_texts_.resize(fields().size() + 1);
  MakeBlankImage(&blank_image_);
  RegisterWithExpressionEngine();
  std::fill(changed_flags().begin(), changed_flags().end(), 0);
}

DbfFields::~DbfFields() = default;

void DbfFields::RegisterWithExpressionEngine() {
  expr_link_ = std::make_unique<TableExprLink>(this);
  // Text stored in the DOS code page (language byte 0x26, or FoxPro's 0x65
  // for Russian MS-DOS) is upper- and lower-cased by that code page's
  // letters, as dBase does under code page 866.
  const uint8_t lang = header().language;
  if (lang == kLanguageCp866 || lang == kLanguageFoxCp866)
    expr_link_->link()->set_code_page(text::CodePage::kOem);
}

// ---------------------------------------------------------------------------
// Lookup.

const FieldDescriptor* DbfFields::Field(int n) const {
  if (n < 1 || n > field_count()) return nullptr;
  return &fields()[static_cast<size_t>(n - 1)];
}

int DbfFields::FieldNo(std::string_view name) const {
  name = name.substr(0, TrimmedRight(name.data(), name.size()));
  const auto& list = fields();
  for (size_t i = 0; i < list.size(); ++i) {
    if (text::CompareTextI(list[i].name, name) == 0)
      return static_cast<int>(i + 1);
  }
  return 0;
}

void DbfFields::ThrowNoField(std::string_view name) const {
  throw DbfError(Format(msg::kNoFieldName,
                        (full_name() + "->" + std::string(name)).c_str()));
}

const FieldDescriptor& DbfFields::FieldPtr(std::string_view name) {
  int n = FieldNo(name);
  if (n == 0) ThrowNoField(name);
  current_field_ = n;
  return fields()[static_cast<size_t>(n - 1)];
}

const FieldDescriptor& DbfFields::TypedFieldPtr(std::string_view name,
                                                char kind) {
  const FieldDescriptor& f = FieldPtr(name);
  bool ok = kind == 'N' ? IsNumericFamily(f.type) : f.type == kind;
  if (!ok)
    throw DbfError(Format(msg::kIncorrectType, std::string(name).c_str()));
  return f;
}

// ---------------------------------------------------------------------------
// Attributes.

int DbfFields::FieldDecimals(int n) {
  const FieldDescriptor* f = Field(n);
  if (f == nullptr || f->type == 'C') return 0;
  return f->decimals_byte;
}

int DbfFields::FieldLen(int n) {
  const FieldDescriptor* f = Field(n);
  return f == nullptr ? 0 : static_cast<int>(f->width);
}

int DbfFields::FieldOffset(int n) {
  const FieldDescriptor* f = Field(n);
  return f == nullptr ? 0 : static_cast<int>(f->offset);
}

std::string DbfFields::FieldName(int n) {
  const FieldDescriptor* f = Field(n);
  return f == nullptr ? std::string() : f->name;
}

char DbfFields::FieldType(int n) {
  const FieldDescriptor* f = Field(n);
  return f == nullptr ? 0 : f->type;
}

// ---------------------------------------------------------------------------
// Raw text.

void DbfFields::MarkChanged(int n) {
  changed_flags()[static_cast<size_t>(n)] = 1;
  set_record_changed(true);
}

#if defined(__SSE2__)
size_t DbfFields::TrimmedPadded(const char* p, uint32_t width) {
  // Every 16-byte piece is looked at, without a branch that depends on the
  // text. key: the start of the last piece with text << 16 | that piece's
  // mask (bit k: byte k not blank). Pieces come in rising order, so it is
  // the largest key of a piece with text; a mask and a maximum keep it
  // free of branches (compilers turn a plain "if (m != 0)" into one).
  const __m128i blanks = _mm_set1_epi8(' ');
  auto non_blanks = [&](uint32_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return ~static_cast<uint32_t>(
               _mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks))) &
           0xFFFFu;
  };
  uint32_t key = 0;
  auto take = [&key](uint32_t at, uint32_t m) {
    const uint32_t k = ((at << 16) | m) & (0u - static_cast<uint32_t>(m != 0));
    key = key > k ? key : k;
  };
  for (uint32_t i = 0; i + 16 < width; i += 16) take(i, non_blanks(i));
  // The last piece: the 16 bytes that end the field (overlapping the one
  // before), or the field's own bytes of a narrower field.
  const uint32_t at = width >= 16 ? width - 16 : 0;
  take(at, non_blanks(at) & (width >= 16 ? 0xFFFFu : (1u << width) - 1));
  const uint32_t mask = key & 0xFFFFu;
  // "| 1" keeps the count of leading zeros defined; the result is dropped
  // when there is no text at all.
  const size_t end =
      (key >> 16) + 32 - static_cast<size_t>(__builtin_clz(mask | 1));
  return end & (0 - static_cast<size_t>(mask != 0));
}

namespace {

// The fields' half of MeasureTexts, inlined into each variant (so that the
// wide one compiles it with its instruction set). map: the 32-bit halves of
// the words of the non-blank map; words: how many of them the record
// covers.
//
// Without branches: the last non-blank byte of word w, when there is one,
// lies above every byte before the word, so the last one at or below a
// place is the maximum of the two, with the word's counted as 0 when it
// has none ("| 1" keeps the count of leading zeros defined). A length
// is the maximum of the one ending in the field's last word (0 when the
// word has no text) and the one ending before, and 0 (both are negative
// when the last non-blank byte lies before the field).
template <typename TextEnd>
__attribute__((always_inline)) inline void MeasureFieldsIn(
    const char* rec, const uint32_t* map, uint32_t words, int32_t* before,
    const TextEnd* end, const TextEnd* ends_end, std::string_view* measured) {
  auto word = [map](uint32_t w) {
    uint64_t x;
    std::memcpy(&x, map + 2 * w, 8);
    return x;
  };
  auto last_in = [](uint32_t w, uint64_t x) {
    const int32_t top =
        static_cast<int32_t>(w * 64 + 63) - __builtin_clzll(x | 1);
    return top & -static_cast<int32_t>(x != 0);
  };
  int32_t last = -1;
  for (uint32_t w = 0; w < words; ++w) {
    before[w] = last;
    last = std::max(last, last_in(w, word(w)));
  }
  for (; end != ends_end; ++end) {
    const uint64_t x = word(end->word) & end->mask;
    // The text's length when it ends in the field's last word (0 when the
    // word has none), and when it ends before.
    const int32_t in_word = (end->end_in_word - __builtin_clzll(x | 1)) &
                            -static_cast<int32_t>(x != 0);
    const int32_t earlier = before[end->word] + 1 - end->offset;
    measured[end->field] = std::string_view(
        rec + end->offset,
        static_cast<uint32_t>(std::max(std::max(in_word, earlier), 0)));
  }
}

}  // namespace

void DbfFields::LimitVectorWidth(int bytes) { g_vector_width = bytes; }

bool DbfFields::MeasureTexts(uint64_t serial) {
  if (measure_wide_) {
    MeasureTextsWide();
  } else {
    const char* rec = record_data();
    uint32_t* map = non_blank_map_.data();
    const uint32_t length = record_length();
    const __m128i blanks = _mm_set1_epi8(' ');
    auto piece = [&](uint32_t at) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + at));
      return static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(v, blanks)));
    };
    for (uint32_t i = 0; i < length; i += 32)
      *map++ = ~(piece(i) | piece(i + 16) << 16);
    MeasureFieldsIn(rec, non_blank_map_.data(),
                    static_cast<uint32_t>(before_.size() - 1), before_.data(),
                    text_ends_.data(), text_ends_.data() + text_ends_.size(),
                    measured_.data());
  }
  measured_serial_ = serial;
  return true;
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2,bmi,bmi2,lzcnt"))) void
DbfFields::MeasureTextsWide() {
  const char* rec = record_data();
  uint32_t* map = non_blank_map_.data();
  const uint32_t length = record_length();
  const __m256i blanks = _mm256_set1_epi8(' ');
  // (No lambda here: it would not take this function's instruction set.)
  uint32_t i = 0;
  for (; i + 32 < length; i += 64) {
    const __m256i a =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rec + i));
    const __m256i b =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rec + i + 32));
    map[0] = ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(a, blanks)));
    map[1] = ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(b, blanks)));
    map += 2;
  }
  if (i < length) {
    const __m256i a =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rec + i));
    *map = ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(a, blanks)));
  }
  MeasureFieldsIn(rec, non_blank_map_.data(),
                  static_cast<uint32_t>(before_.size() - 1), before_.data(),
                  text_ends_.data(), text_ends_.data() + text_ends_.size(),
                  measured_.data());
}

#else
void DbfFields::MeasureTextsWide() {}  // never chosen (measure_wide_)
#endif
#else
size_t DbfFields::TrimmedPadded(const char* p, uint32_t width) {
  return TrimmedPaddedWords(p, width);
}
#endif

size_t DbfFields::TrimmedPaddedWords(const char* p, uint32_t width) {
  constexpr bool kLittle = std::endian::native == std::endian::little;
  size_t result = 0;
  for (uint32_t i = 0; i < width; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    word ^= 0x2020202020202020ull;  // blanks become zero bytes
    const uint32_t rest = width - i;
    // Bytes up to and including the last one that is not a blank: the
    // bytes in memory order are the word's from its low end (little
    // endian) or from its high end.
    size_t used;
    if constexpr (kLittle) {
      if (rest < 8) word &= (uint64_t{1} << (8 * rest)) - 1;
      used = (static_cast<size_t>(std::bit_width(word)) + 7) / 8;
    } else {
      if (rest < 8) word &= ~uint64_t{0} << (8 * (8 - rest));
      used = 8 - static_cast<size_t>(std::countr_zero(word)) / 8;
    }
    result =
        std::max(result, (i + used) & (0 - static_cast<size_t>(word != 0)));
  }
  return result;
}

inline size_t DbfFields::TrimmedField(const FieldSlot& slot) const {
  const char* p = record_data() + slot.offset;
  return record_in_own_buffer() ? TrimmedPadded(p, slot.width)
                                : TrimmedRight(p, slot.width);
}

void DbfFields::StoreText(const FieldDescriptor& f, std::string_view text) {
  char* p = record() + f.offset;
  const size_t len = std::min<size_t>(text.size(), f.width);
  const bool left = f.type == 'C' || f.type == 'D' || f.type == 'L';
  if (left) {
    std::memcpy(p, text.data(), len);
    std::memset(p + len, ' ', f.width - len);
  } else {
    std::memset(p, ' ', f.width - len);
    std::memcpy(p + (f.width - len), text.data(), len);
  }
  MarkChanged(f.number);
}

std::string DbfFields::FieldGet(std::string_view name) {
  const FieldDescriptor& f = FieldPtr(name);
  return std::string(record_data() + f.offset, f.width);
}

std::string DbfFields::FieldGetN(int n) {
  const FieldDescriptor* f = Field(n);
  if (f == nullptr) return std::string();
  current_field_ = n;
  return std::string(record_data() + f->offset, f->width);
}

bool DbfFields::FieldPut(std::string_view name, std::string_view text) {
  StoreText(FieldPtr(name), text);
  return true;
}

bool DbfFields::FieldPutN(int n, std::string_view text) {
  const FieldDescriptor* f = Field(n);
  if (f == nullptr) return false;
  current_field_ = n;
  StoreText(*f, text);
  return true;
}

// ---------------------------------------------------------------------------
// Numbers.

double DbfFields::NumberFromText(const FieldDescriptor& f) const {
  const char* p = record_data() + f.offset;
  std::string_view text(p, TrimmedRight(p, f.width));
  if (text.empty()) return 0;
  double value;
  if (!ParseDecimal(text, &value)) {
    std::string arg =
        BaseName() + "->" + f.name + " (" + std::string(text) + ")";
    throw DbfError(Format(msg::kInvalidNumeric, arg.c_str()));
  }
  return value;
}

double DbfFields::NumberFromBinary(const FieldDescriptor& f) const {
  const char* p = record_data() + f.offset;
  switch (f.type) {
    case 'B':
      return core::DecodeLEDouble(p);
    case 'T': {
      const int32_t day = static_cast<int32_t>(core::DecodeLE32(p));
      const int32_t ms = static_cast<int32_t>(core::DecodeLE32(p + 4));
      if (day == 0 && ms == 0) return 0;
      return static_cast<double>(day - kVfpDayBase) * kMsPerDay + ms;
    }
    case 'Y':
      return static_cast<double>(static_cast<int64_t>(core::DecodeLE64(p))) /
             10000.0;
    default:  // G, I, M: a 4-byte integer; four blanks (never written) are 0
      if (std::memcmp(p, "    ", 4) == 0) return 0;
      return static_cast<int32_t>(core::DecodeLE32(p));
  }
}

double DbfFields::NumberGet(int n) {
  const FieldDescriptor* f = Field(n);
  if (f == nullptr) return 0;
  current_field_ = n;
  if (is_vfp() && VfpBinaryWidth(f->type) > 0) return NumberFromBinary(*f);
  return NumberFromText(*f);
}

double DbfFields::NumberGetN(std::string_view name) {
  return NumberGet(TypedFieldPtr(name, 'N').number);
}

void DbfFields::NumberToBinary(const FieldDescriptor& f, double value) {
  char* p = record() + f.offset;
  auto too_big = [&]() {
    std::string text;
    if (!FixedText(value, 0, &text))
      throw DbfError(Format(msg::kInvalidValue, "Number", f.name.c_str()));
    throw DbfError(
        Format(msg::kNumericTooBig, (f.name + " - " + text).c_str()));
  };
  switch (f.type) {
    case 'B':
      core::EncodeLEDouble(p, value);
      break;
    case 'T': {
      if (value == 0) {
        std::memset(p, 0, 8);
        break;
      }
      if (!std::isfinite(value)) too_big();
      const double days = std::trunc(value / kMsPerDay);
      const double day = days + kVfpDayBase;
      if (day < std::numeric_limits<int32_t>::min() ||
          day > std::numeric_limits<int32_t>::max())
        too_big();
      const double ms = std::trunc(value - days * kMsPerDay);
      core::EncodeLE32(p, static_cast<uint32_t>(static_cast<int32_t>(day)));
      core::EncodeLE32(p + 4, static_cast<uint32_t>(static_cast<int32_t>(ms)));
      break;
    }
    case 'Y': {
      // Ties go to the even neighbour (the default rounding mode).
      const double scaled = std::nearbyint(value * 10000.0);
      if (!(std::fabs(scaled) < 9.2e18)) too_big();
      core::EncodeLE64(p, static_cast<uint64_t>(static_cast<int64_t>(scaled)));
      break;
    }
    default: {  // G, I, M
      const double t = std::trunc(value);
      if (!(t >= std::numeric_limits<int32_t>::min() &&
            t <= std::numeric_limits<int32_t>::max()))
        too_big();
      core::EncodeLE32(p, static_cast<uint32_t>(static_cast<int32_t>(t)));
    }
  }
  MarkChanged(f.number);
}

bool DbfFields::NumberPut(int n, double value) {
  const FieldDescriptor* f = Field(n);
  if (f == nullptr) return false;
  current_field_ = n;
  const char t = f->type;
  const bool binary = is_vfp() && VfpBinaryWidth(t) > 0;
  const bool accepted = t == 'B' || t == 'F' || t == 'G' || t == 'M' ||
                        t == 'N' ||
                        (is_vfp() && (t == 'I' || t == 'T' || t == 'Y'));
  if (!accepted) throw DbfError(Format(msg::kIncorrectType, f->name.c_str()));
  if (binary) {
    NumberToBinary(*f, value);
    return true;
  }
  std::string text;
  if (!FixedText(value, f->decimals_byte, &text))
    throw DbfError(Format(msg::kInvalidValue, "Number", f->name.c_str()));
  if (text.size() > f->width_byte)
    throw DbfError(
        Format(msg::kNumericTooBig, (f->name + " - " + text).c_str()));
  StoreText(*f, text);
  return true;
}

void DbfFields::NumberPutN(std::string_view name, double value) {
  NumberPut(TypedFieldPtr(name, 'N').number, value);
}

// ---------------------------------------------------------------------------
// Dates.

int32_t DbfFields::DateGet(int n) {
  const FieldDescriptor* f = Field(n);
  if (f == nullptr) return 0;
  current_field_ = n;
  std::string_view raw(record_data() + f->offset, f->width);
  try {
    return DbfDate::Instance().DateFromText(raw);
  } catch (const core::DateConversionError&) {
    std::string arg =
        BaseName() + "->" + f->name + " (" + std::string(raw) + ")";
    throw DbfError(Format(msg::kInvalidDate, arg.c_str()));
  }
}

int32_t DbfFields::DateGetN(std::string_view name) {
  return DateGet(TypedFieldPtr(name, 'D').number);
}

bool DbfFields::DatePut(int n, int32_t day) {
  const FieldDescriptor* f = Field(n);
  if (f == nullptr || f->type != 'D') return false;
  current_field_ = n;
  if (day == -1)
    throw DbfError(Format(msg::kInvalidValue, "Date", f->name.c_str()));
  StoreText(*f, DbfDate::Instance().DateToText(day));
  return true;
}

void DbfFields::DatePutN(std::string_view name, int32_t day) {
  DatePut(TypedFieldPtr(name, 'D').number, day);
}

// ---------------------------------------------------------------------------
// Logicals.

bool DbfFields::LogicGet(int n) {
  const FieldDescriptor* f = Field(n);
  if (f == nullptr || f->width == 0) return false;
  current_field_ = n;
  return IsTrueLetter(record_data()[f->offset]);
}

bool DbfFields::LogicGetN(std::string_view name) {
  return LogicGet(TypedFieldPtr(name, 'L').number);
}

void DbfFields::LogicPut(int n, bool value) {
  const FieldDescriptor* f = Field(n);
  if (f == nullptr) return;
  current_field_ = n;
  if (f->type != 'L')
    throw DbfError(Format(msg::kInvalidValue, "Logical", f->name.c_str()));
  StoreText(*f, value ? "T" : "F");
}

void DbfFields::LogicPutN(std::string_view name, bool value) {
  LogicPut(TypedFieldPtr(name, 'L').number, value);
}

// ---------------------------------------------------------------------------
// Memo fields.

bool DbfFields::IsMemoField(const FieldDescriptor& f) const {
  return f.type == 'M' || f.type == 'G' || (f.type == 'B' && !is_vfp());
}

uint32_t DbfFields::MemoBlock(const FieldDescriptor& f, Db3Memo* memo) {
  const double v = NumberGet(f.number);
  if (!(v >= 0 && v <= std::numeric_limits<uint32_t>::max()))
    throw DbfError(Format(msg::kMemoBad, memo->full_name().c_str()));
  return static_cast<uint32_t>(v);
}

bool DbfFields::BlockInImage(const FieldDescriptor& f, const char* p,
                             uint32_t* block) const {
  if (is_vfp() && VfpBinaryWidth(f.type) > 0) {
    const int32_t v = static_cast<int32_t>(core::DecodeLE32(p));
    if (v < 0) return false;
    *block = static_cast<uint32_t>(v);
    return true;
  }
  // Digits between blanks; all blanks is no memo.
  uint64_t v = 0;
  size_t i = 0;
  while (i < f.width && p[i] == ' ') ++i;
  for (; i < f.width && p[i] >= '0' && p[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(p[i] - '0');
    if (v > std::numeric_limits<uint32_t>::max()) return false;
  }
  while (i < f.width && (p[i] == ' ' || p[i] == 0)) ++i;
  if (i != f.width) return false;
  *block = static_cast<uint32_t>(v);
  return true;
}

bool DbfFields::BlockOnDisk(const FieldDescriptor& f, int32_t recno,
                            uint32_t* block) {
  if (recno <= 0 || static_cast<uint32_t>(recno) > record_count()) return false;
  // Room for every memo field's width with the field at its own offset.
  char bytes[64];
  if (f.width > sizeof bytes) return false;
  const uint64_t offset = header_length() +
                          static_cast<uint64_t>(recno - 1) * record_length() +
                          f.offset;
  if (ReadAt(bytes, f.width, offset) != static_cast<int64_t>(f.width))
    return false;
  return BlockInImage(f, bytes, block);
}

// A memo read takes no lock: writers never free a memo's blocks before the
// record no longer points at them, so a read whose record pointed at the
// same block, with the same block header, before and after it read blocks
// no other record had meanwhile. (Blocks freed, reused and handed back to
// this very record with a header of the same length, all during one read,
// would pass unseen; a writer takes far longer than a read to do that.)
template <typename Read>
auto DbfFields::ReadMemoStable(const FieldDescriptor& f, Db3Memo* memo,
                               Read read) -> decltype(read(uint32_t{})) {
  const uint32_t block = MemoBlock(f, memo);
  if (!memo->shared() || !memo->ReusesBlocks() || !record_in_own_buffer() ||
      std::find(unposted_memos_.begin(), unposted_memos_.end(), block) !=
          unposted_memos_.end())
    return read(block);
  // Enough for a writer to finish the replace the reader ran into.
  constexpr int kAttempts = 1000;
  uint32_t before = block;
  uint64_t stamp_before = 0;
  if (BlockOnDisk(f, recno(), &before)) stamp_before = memo->BlockStamp(before);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::exception_ptr error;
    std::optional<decltype(read(uint32_t{}))> result;
    try {
      result.emplace(read(before));
    } catch (const DbfError&) {
      error = std::current_exception();
    }
    uint32_t after = before;
    if (!BlockOnDisk(f, recno(), &after)) after = before;
    const uint64_t stamp_after = memo->BlockStamp(after);
    if (after == before && stamp_after == stamp_before) {
      if (error) std::rethrow_exception(error);
      return std::move(*result);
    }
    before = after;
    stamp_before = stamp_after;
    if (attempt > 10) platform::SleepMs(1);
  }
  throw DbfError(Format(msg::kCanNotLock, memo->full_name().c_str()));
}

size_t DbfFields::MemoSize(int n) {
  const FieldDescriptor* f = Field(n);
  if (f == nullptr || !IsMemoField(*f)) return 0;
  Db3Memo* memo = MemoFile();
  if (memo == nullptr) return 0;
  return ReadMemoStable(
      *f, memo, [memo](uint32_t block) { return memo->MemoSize(block); });
}

bool DbfFields::MemoRead(int n, char* buf, size_t* size) {
  const FieldDescriptor* f = Field(n);
  Db3Memo* memo = f != nullptr && IsMemoField(*f) ? MemoFile() : nullptr;
  if (memo == nullptr) {
    *size = 0;
    return false;
  }
  const size_t capacity = *size;
  *size = ReadMemoStable(*f, memo, [memo, buf, capacity](uint32_t block) {
    return memo->MemoRead(buf, block, capacity);
  });
  return true;
}

bool DbfFields::MemoReadAll(int n, std::string* text) {
  const FieldDescriptor* f = Field(n);
  if (f == nullptr || !IsMemoField(*f) || MemoFile() == nullptr) {
    text->clear();
    return false;
  }
  *text = MemoText(*f);
  return true;
}

bool DbfFields::MemoWrite(int n, const char* buf, size_t size) {
  const FieldDescriptor* f = Field(n);
  Db3Memo* memo = f != nullptr && IsMemoField(*f) ? MemoFile() : nullptr;
  if (memo == nullptr) return false;
  const uint32_t old_block = MemoBlock(*f, memo);
  const uint32_t block = memo->MemoWrite(buf, old_block, size);
  if (block == 0 && !is_vfp()) {
    // No memo is ten blanks in the text kinds, as dBase, FoxPro and Clipper
    // write it; a 0 there is read by some readers as the memo file's header.
    StoreText(*f, "");
  } else {
    NumberPut(n, block);
  }
  auto note = [](auto* notes, auto value) {
    if (notes->size() >= kMaxMemoNotes) notes->erase(notes->begin());
    notes->push_back(value);
  };
  if (old_block != 0 && old_block != block)
    note(&replaced_memos_, ReplacedMemo{n, old_block});
  if (block != 0) note(&unposted_memos_, block);
  return true;
}

void DbfFields::PutRec(int32_t recno) {
  if (replaced_memos_.empty()) {
    DbfFile::PutRec(recno);
    unposted_memos_.clear();
    return;
  }
  // Only a memo the record on disk points at now, and the written record
  // no longer does, is given back: one replaced in a buffer that was never
  // written, or in another record's buffer, stays.
  std::vector<uint32_t> before(replaced_memos_.size(), 0);
  for (size_t i = 0; i < replaced_memos_.size(); ++i) {
    const FieldDescriptor* f = Field(replaced_memos_[i].field);
    if (f != nullptr) BlockOnDisk(*f, recno, &before[i]);
  }
  DbfFile::PutRec(recno);
  std::vector<ReplacedMemo> replaced;
  replaced.swap(replaced_memos_);
  unposted_memos_.clear();
  Db3Memo* memo = MemoFile();
  const char* written = saved_record();
  std::vector<uint32_t> released;
  for (size_t i = 0; i < replaced.size(); ++i) {
    const FieldDescriptor* f = Field(replaced[i].field);
    const uint32_t block = replaced[i].block;
    uint32_t now;
    if (f == nullptr || before[i] != block ||
        !BlockInImage(*f, written + f->offset, &now) || now == block ||
        std::find(released.begin(), released.end(), block) != released.end())
      continue;
    memo->ReleaseMemo(block);
    released.push_back(block);
  }
}

std::string DbfFields::MemoText(const FieldDescriptor& f) {
  Db3Memo* memo = MemoFile();
  if (memo == nullptr) return std::string();
  return ReadMemoStable(f, memo, [memo](uint32_t block) {
    std::string text;
    memo->MemoReadAll(block, &text);
    return text;
  });
}

// ---------------------------------------------------------------------------
// Visual FoxPro date-times as text: "yyyymmdd hh:mm:ss".

std::string DbfFields::DateTimeText(const FieldDescriptor& f) const {
  const char* p = record_data() + f.offset;
  const int32_t day = static_cast<int32_t>(core::DecodeLE32(p));
  int64_t ms = static_cast<int32_t>(core::DecodeLE32(p + 4));
  if (day == 0 && ms == 0) return std::string();
  if (ms < 0 || ms >= static_cast<int64_t>(kMsPerDay)) ms = 0;
  const int64_t seconds = ms / 1000;
  char time[16];
  std::snprintf(
      time, sizeof time, " %02d:%02d:%02d", static_cast<int>(seconds / 3600),
      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return DbfDate::Instance().DateToText(day) + time;
}

double DbfFields::DateTimeFromText(const FieldDescriptor& f,
                                   std::string_view text) const {
  text = TrimBlanks(text);
  if (text.empty()) return 0;
  size_t blank = text.find(' ');
  std::string_view date = text.substr(0, blank);
  std::string_view time = blank == std::string_view::npos
                              ? std::string_view()
                              : TrimBlanks(text.substr(blank));
  const int32_t day = DbfDate::Instance().DateFromText(date);
  if (day <= 0) return 0;
  int parts[3] = {0, 0, 0};
  size_t part = 0;
  size_t digits = 0;
  for (char c : time) {
    if (c >= '0' && c <= '9' && digits < 2) {
      parts[part] = parts[part] * 10 + (c - '0');
      ++digits;
    } else if (c == ':' && digits > 0 && part < 2) {
      ++part;
      digits = 0;
    } else {
      throw DbfError(Format(msg::kInvalidValue, "DateTime", f.name.c_str()));
    }
  }
  if (!time.empty() && (digits == 0 || part == 0 || parts[0] > 23 ||
                        parts[1] > 59 || parts[2] > 59))
    throw DbfError(Format(msg::kInvalidValue, "DateTime", f.name.c_str()));
  const double ms = ((parts[0] * 60.0 + parts[1]) * 60.0 + parts[2]) * 1000.0;
  return static_cast<double>(day - kVfpDayBase) * kMsPerDay + ms;
}

// ---------------------------------------------------------------------------
// Display text.

std::string DbfFields::StringGet(int n) {
  if (const std::string_view* measured = MeasuredText(n))
    return std::string(*measured);
  const FieldDescriptor* f = Field(n);
  if (f == nullptr) return std::string();
  current_field_ = n;
  const char* p = record_data() + f->offset;
  size_t len = TrimmedField(slots_[static_cast<size_t>(n)]);
  if (is_vfp() && VfpBinaryWidth(f->type) > 0) {
    // Binary values are shown as what they hold, not as their bytes.
    std::string text;
    switch (f->type) {
      case 'M':
        return MemoText(*f);
      case 'G':
        return NumberFromBinary(*f) > 0 ? "-GENERAL--" : "-general--";
      case 'T':
        return DateTimeText(*f);
      case 'I':
        FixedText(NumberFromBinary(*f), 0, &text);
        return text;
      case 'Y':
        FixedText(NumberFromBinary(*f), 4, &text);
        return text;
      default:  // B: a double
        if (!FixedText(NumberFromBinary(*f), f->decimals_byte, &text))
          text.clear();
        return text;
    }
  }
  switch (f->type) {
    case 'C':
      return std::string(p, len);
    case 'N':
    case 'F': {
      size_t b = 0;
      while (b < len && p[b] == ' ') ++b;
      if (b < len) return std::string(p + b, len - b);
      std::string zero;
      FixedText(0, f->decimals_byte, &zero);
      return zero;
    }
    case 'D': {
      if (len == 0) return std::string();
      if (len == 8) {
        std::string text;
        if (FastDateDisplay(p, &text)) return text;
      }
      const int32_t day = DateGet(n);
      std::string text = DbfDate::Instance().DateDisplay(day);
      text.resize(TrimmedRight(text.data(), text.size()));
      return text;
    }
    case 'L':
      return IsTrueLetter(f->width > 0 ? p[0] : 0) ? "T" : "F";
    case 'M':
      return MemoText(*f);
    case 'B':
    case 'G': {
      size_t b = 0;
      while (b < len && p[b] == ' ') ++b;
      const bool present = std::string_view(p + b, len - b).compare("0") > 0;
      if (f->type == 'B') return present ? "--BINARY--" : "--binary--";
      return present ? "-GENERAL--" : "-general--";
    }
    default:
      return std::string(p, len);
  }
}

void DbfFields::StringGetToGeneral(int n, std::string* out) {
  if (n >= 1 && n <= field_count() &&
      slots_[static_cast<size_t>(n)].get != TextKind::kOther) {
    const std::string_view text = StringGetViewGeneral(n);
    out->assign(text.data(), text.size());
    return;
  }
  *out = StringGet(n);
}

std::string_view DbfFields::StringGetViewGeneral(int n) {
  if (n < 1 || static_cast<size_t>(n) >= slots_.size())
    return std::string_view();
  const FieldSlot& slot = slots_[static_cast<size_t>(n)];
  std::string& text = view_texts_[static_cast<size_t>(n)];
  const char* p = record_data() + slot.offset;
  switch (slot.get) {
    case TextKind::kAsStored:
      current_field_ = n;
      return std::string_view(p, TrimmedField(slot));
    case TextKind::kNumber: {
      const size_t len = TrimmedField(slot);
      size_t b = 0;
      while (b < len && p[b] == ' ') ++b;
      if (b == len) break;
      current_field_ = n;
      return std::string_view(p + b, len - b);
    }
    case TextKind::kDate: {
      const size_t len = TrimmedField(slot);
      if (len == 0) {
        current_field_ = n;
        return std::string_view();
      }
      if (len == 8 && FastDateDisplay(p, &text)) {
        current_field_ = n;
        return text;
      }
      break;
    }
    case TextKind::kOther:
      break;
  }
  text = StringGet(n);
  return text;
}

std::string DbfFields::StringGetN(std::string_view name) {
  return StringGet(FieldPtr(name).number);
}

bool DbfFields::StringPut(int n, std::string_view text) {
  // C fields take the text as given, cut to the width, blanks after it:
  // the common case (every field of a record being filled) kept apart from
  // the conversions below, without library calls for the short copies.
  if (static_cast<unsigned>(n) - 1u < slot_count_ &&
      slots_[static_cast<size_t>(n)].put_left) {
    const FieldSlot& slot = slots_[static_cast<size_t>(n)];
    current_field_ = n;
    char* p = record() + slot.offset;
    // The text, then blanks after it (each byte written once).
    const size_t len = std::min<size_t>(text.size(), slot.width);
    CopyBytes(p, text.data(), len);
    FillBlanks(p + len, slot.width - len);
    changed_flags()[static_cast<size_t>(n)] = 1;
    set_record_changed(true);
    return true;
  }
  return StringPutConverted(n, text);
}

bool DbfFields::StringPutConverted(int n, std::string_view text) {
  const FieldDescriptor* f = Field(n);
  if (f == nullptr) return false;
  current_field_ = n;
  auto number_of = [&](std::string_view s) {
    s = s.substr(0, TrimmedRight(s.data(), s.size()));
    if (s.empty()) return 0.0;
    std::optional<double> v = core::ParseFloat(s);
    if (!v)
      throw DbfError(Format(msg::kInvalidValue, "Number", f->name.c_str()));
    return *v;
  };
  if (is_vfp() && VfpBinaryWidth(f->type) > 0) {
    // Binary fields take the value the text stands for, never its bytes.
    switch (f->type) {
      case 'M':
        return MemoWrite(n, text.data(), text.size());
      case 'T':
        return NumberPut(n, DateTimeFromText(*f, text));
      default:  // B, G, I, Y
        return NumberPut(n, number_of(text));
    }
  }
  switch (f->type) {
    case 'D':
      // Text the date conversion cannot read raises its own error.
      return DatePut(n, DbfDate::Instance().DateFromText(text));
    case 'N':
    case 'F':
      return NumberPut(n, number_of(text));
    case 'L': {
      const char c = text.empty() ? 'F' : text[0];
      bool value;
      if (IsTrueLetter(c)) {
        value = true;
      } else if (std::strchr(kFalseLetters, c) != nullptr && c != 0) {
        value = false;
      } else {
        double v;
        if (!ParseDecimal(text, &v) || !std::isfinite(v))
          throw DbfError(
              Format(msg::kInvalidValue, "Logical", f->name.c_str()));
        value = std::trunc(v) != 0;
      }
      LogicPut(n, value);
      return true;
    }
    case 'M':
      // False (nothing stored) for a table without memo file.
      return MemoWrite(n, text.data(), text.size());
    default:
      break;
  }
  StoreText(*f, text);
  return true;
}

bool DbfFields::StringPutN(std::string_view name, std::string_view text) {
  return StringPut(FieldPtr(name).number, text);
}

// ---------------------------------------------------------------------------
// Whole records.

void DbfFields::MakeBlankImage(std::vector<char>* image) const {
  image->assign(record_length(), ' ');
  for (const FieldDescriptor& f : fields()) {
    char* p = image->data() + f.offset;
    const uint32_t binary = is_vfp() ? VfpBinaryWidth(f.type) : 0;
    if (binary > 0) {
      // The binary zero of every Visual FoxPro binary type.
      std::memset(p, 0, binary);
    } else if (f.type == 'N' || f.type == 'F') {
      // A zero too wide for its field (N(2,2) and the like) leaves the
      // field blank rather than making every new record fail.
      std::string zero;
      FixedText(0, f.decimals_byte, &zero);
      if (zero.size() <= f.width_byte)
        std::memcpy(p + (f.width - zero.size()), zero.data(), zero.size());
    }
  }
}

void DbfFields::BlankRecord() {
  std::memcpy(record(), blank_image_.data(), blank_image_.size());
  std::fill(changed_flags().begin(), changed_flags().end(), 1);
  set_record_changed(true);
  StatusUpdate(kEventBlanked, 0);
}

void DbfFields::Delete() {
  if (record_data()[0] == kDeletedMark) return;
  record()[0] = kDeletedMark;
  MarkChanged(0);
  PutRec(recno());
}

void DbfFields::Undelete() {
  if (record_data()[0] == kLiveMark) return;
  record()[0] = kLiveMark;
  MarkChanged(0);
  PutRec(recno());
}

void DbfFields::GetRec(int32_t code) {
  DbfFile::GetRec(code);
  std::fill(changed_flags().begin(), changed_flags().end(), 0);
}

void DbfFields::FieldsFromValues(
    char* buffer, std::string_view names,
    const std::vector<std::optional<std::string>>& values) {
  std::vector<std::string_view> list;
  size_t start = 0;
  while (start <= names.size()) {
    size_t semi = names.find(';', start);
    if (semi == std::string_view::npos) semi = names.size();
    std::string_view name = TrimBlanks(names.substr(start, semi - start));
    if (!name.empty()) list.push_back(name);
    start = semi + 1;
  }
  SetRecordBuffer(buffer);
  try {
    BlankRecord();
    for (size_t i = 0; i < list.size() && i < values.size(); ++i)
      StringPutN(list[i],
                 values[i] ? std::string_view(*values[i]) : std::string_view());
  } catch (...) {
    SetRecordBuffer(nullptr);
    throw;
  }
  SetRecordBuffer(nullptr);
}

void DbfFields::FieldsFromValues(char* buffer, std::string_view names,
                                 const std::optional<std::string>& value) {
  FieldsFromValues(buffer, names,
                   std::vector<std::optional<std::string>>{value});
}

}  // namespace vpdir::dbf
