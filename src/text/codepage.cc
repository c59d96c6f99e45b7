#include "text/codepage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vpdir::text {
namespace {

// Unicode code points of the upper halves (0x80..0xFF) of the two code
// pages; the lower halves are ASCII in both. Windows-1251 leaves 0x98
// undefined; it is taken as U+0098 so that every byte survives a trip
// through UTF-8.
constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};
constexpr char16_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 80
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 88
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 90
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 98
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // A0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // E0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // E8
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,  // F8
};

// Where a character has no counterpart in the other code page, the
// conversion writes a close character, as the Windows conversion does;
// characters missing from both this list and the other code page become
// '?'. Each entry: the character, then its stand-in (looked up in the
// target code page).
struct BestFit {
  char16_t from;
  char16_t to;
};
constexpr BestFit kBestFit[] = {
    // Letters of other Cyrillic alphabets -> the Russian or Latin letter
    // they are written like.
    {0x0403, 0x0413},  // Ѓ -> Г
    {0x0453, 0x0433},  // ѓ -> г
    {0x0490, 0x0413},  // Ґ -> Г
    {0x0491, 0x0433},  // ґ -> г
    {0x040C, 0x041A},  // Ќ -> К
    {0x045C, 0x043A},  // ќ -> к
    {0x0406, 'I'},     // І
    {0x0456, 'i'},     // і
    {0x0408, 'J'},     // Ј
    {0x0458, 'j'},     // ј
    {0x0405, 'S'},     // Ѕ
    {0x0455, 's'},     // ѕ
    // Punctuation.
    {0x201A, ','},     // ‚
    {0x201E, '"'},     // „
    {0x2026, '.'},     // …
    {0x2030, '%'},     // ‰
    {0x2039, '<'},     // ‹
    {0x203A, '>'},     // ›
    {0x2018, '\''},    // ‘
    {0x2019, '\''},    // ’
    {0x201C, '"'},     // “
    {0x201D, '"'},     // ”
    {0x2022, 0x2219},  // • -> ∙
    {0x2219, 0x2022},  // ∙ -> •
    {0x2013, '-'},     // –
    {0x2014, '-'},     // —
    {0x00A6, '|'},     // ¦
    {0x00AB, '<'},     // «
    {0x00BB, '>'},     // »
    {0x00AD, '-'},     // soft hyphen
    {0x00AC, '-'},     // ¬
    {0x00A9, 'c'},     // ©
    {0x00AE, 'r'},     // ®
    {0x00B5, 'u'},     // µ
    // Box drawing: lines to '|' and '-', corners and junctions to '+'.
    {0x2502, '|'},
    {0x2551, '|'},
    {0x2500, '-'},
    {0x2550, '-'},
    {0x2524, '+'},
    {0x2561, '+'},
    {0x2562, '+'},
    {0x2556, '+'},
    {0x2555, '+'},
    {0x2563, '+'},
    {0x2557, '+'},
    {0x255D, '+'},
    {0x255C, '+'},
    {0x255B, '+'},
    {0x2510, '+'},
    {0x2514, '+'},
    {0x2534, '+'},
    {0x252C, '+'},
    {0x251C, '+'},
    {0x253C, '+'},
    {0x255E, '+'},
    {0x255F, '+'},
    {0x255A, '+'},
    {0x2554, '+'},
    {0x2569, '+'},
    {0x2566, '+'},
    {0x2560, '+'},
    {0x256C, '+'},
    {0x2567, '+'},
    {0x2568, '+'},
    {0x2564, '+'},
    {0x2565, '+'},
    {0x2559, '+'},
    {0x2558, '+'},
    {0x2552, '+'},
    {0x2553, '+'},
    {0x256B, '+'},
    {0x256A, '+'},
    {0x2518, '+'},
    {0x250C, '+'},
};

constexpr char16_t CodePoint(const char16_t* high, int byte) {
  return byte < 0x80 ? static_cast<char16_t>(byte) : high[byte - 0x80];
}

// The byte of `to` that holds code point `cp`, or -1.
constexpr int FindByte(const char16_t* to, char16_t cp) {
  for (int b = 0; b < 256; ++b) {
    if (CodePoint(to, b) == cp) return b;
  }
  return -1;
}

constexpr std::array<unsigned char, 256> BuildConversion(const char16_t* from,
                                                         const char16_t* to) {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) {
    char16_t cp = CodePoint(from, b);
    int target = FindByte(to, cp);
    if (target < 0) {
      for (const BestFit& fit : kBestFit) {
        if (fit.from == cp) {
          target = FindByte(to, fit.to);
          break;
        }
      }
    }
    table[b] = static_cast<unsigned char>(target < 0 ? '?' : target);
  }
  return table;
}

constexpr std::array<unsigned char, 256> kAnsiToOem =
    BuildConversion(kCp1251High, kCp866High);
constexpr std::array<unsigned char, 256> kOemToAnsi =
    BuildConversion(kCp866High, kCp1251High);

// Windows-1251 case pairs (upper, lower) outside the two regular runs
// A-Z/a-z and А-Я/а-я.
constexpr std::pair<unsigned char, unsigned char> kCasePairs[] = {
    {0x80, 0x90},  // Ђ ђ
    {0x81, 0x83},  // Ѓ ѓ
    {0x8A, 0x9A},  // Љ љ
    {0x8C, 0x9C},  // Њ њ
    {0x8D, 0x9D},  // Ќ ќ
    {0x8E, 0x9E},  // Ћ ћ
    {0x8F, 0x9F},  // Џ џ
    {0xA1, 0xA2},  // Ў ў
    {0xA3, 0xBC},  // Ј ј
    {0xA5, 0xB4},  // Ґ ґ
    {0xA8, 0xB8},  // Ё ё
    {0xAA, 0xBA},  // Є є
    {0xAF, 0xBF},  // Ї ї
    {0xB2, 0xB3},  // І і
    {0xBD, 0xBE},  // Ѕ ѕ
};

constexpr std::array<unsigned char, 256> BuildCase(bool upper) {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(b);
  auto pair = [&](int up, int low) {
    if (upper) {
      table[low] = static_cast<unsigned char>(up);
    } else {
      table[up] = static_cast<unsigned char>(low);
    }
  };
  for (int i = 0; i < 26; ++i) pair('A' + i, 'a' + i);
  for (int i = 0; i < 32; ++i) pair(0xC0 + i, 0xE0 + i);
  for (const auto& [up, low] : kCasePairs) pair(up, low);
  return table;
}

constexpr std::array<unsigned char, 256> kUpper = BuildCase(true);
constexpr std::array<unsigned char, 256> kLower = BuildCase(false);

// The same for code page 866: А..П 0x80..0x8F with а..п 0xA0..0xAF, Р..Я
// 0x90..0x9F with р..я 0xE0..0xEF, then Ё ё, Є є, Ї ї, Ў ў at 0xF0..0xF7.
constexpr std::array<unsigned char, 256> BuildCase866(bool upper) {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(b);
  auto pair = [&](int up, int low) {
    if (upper) {
      table[low] = static_cast<unsigned char>(up);
    } else {
      table[up] = static_cast<unsigned char>(low);
    }
  };
  for (int i = 0; i < 26; ++i) pair('A' + i, 'a' + i);
  for (int i = 0; i < 16; ++i) pair(0x80 + i, 0xA0 + i);
  for (int i = 0; i < 16; ++i) pair(0x90 + i, 0xE0 + i);
  for (int i = 0; i < 4; ++i) pair(0xF0 + 2 * i, 0xF1 + 2 * i);
  return table;
}

constexpr std::array<unsigned char, 256> kUpper866 = BuildCase866(true);
constexpr std::array<unsigned char, 256> kLower866 = BuildCase866(false);

void Convert(const std::array<unsigned char, 256>& table, char* buf,
             size_t len) {
  for (size_t i = 0; i < len; ++i) {
    buf[i] = static_cast<char>(table[static_cast<unsigned char>(buf[i])]);
  }
}

// The OEM<->ANSI conversions leave ASCII alone and move the Russian letters,
// nearly all of the rest of a Russian text, in two runs of bytes by a fixed
// distance: OEM А-п (0x80-0xAF) is ANSI 0xC0-0xEF, OEM р-я (0xE0-0xEF) is
// ANSI 0xF0-0xFF. The runs are checked against the tables below.
struct LetterRuns {
  unsigned char first1, last1, delta1;  // byte + delta1 (mod 256)
  unsigned char first2, last2, delta2;
};
constexpr LetterRuns kOemToAnsiRuns = {0x80, 0xAF, 0x40, 0xE0, 0xEF, 0x10};
constexpr LetterRuns kAnsiToOemRuns = {0xC0, 0xEF, 0xC0, 0xF0, 0xFF, 0xF0};

constexpr bool RunsAgree(const std::array<unsigned char, 256>& table,
                         const LetterRuns& runs) {
  if (runs.first1 < 0x80 || runs.first2 < 0x80 || runs.first2 <= runs.last1)
    return false;  // ConvertText needs runs of high bytes, in order
  for (int b = 0; b < 256; ++b) {
    int expected = -1;
    if (b < 0x80) expected = b;
    if (b >= runs.first1 && b <= runs.last1)
      expected = (b + runs.delta1) & 0xFF;
    if (b >= runs.first2 && b <= runs.last2)
      expected = (b + runs.delta2) & 0xFF;
    if (expected >= 0 && table[b] != expected) return false;
  }
  return true;
}

// Converts text in place as table does: 16 bytes at a time, a piece of
// ASCII left untouched, the letter runs moved by their distance, any other
// byte with the high bit through the table. Texts shorter than 16 bytes go
// through the table byte by byte unless they are all ASCII.
void ConvertText(const std::array<unsigned char, 256>& table,
                 const LetterRuns& runs, char* buf, size_t len) {
#if defined(__SSE2__)
  if (len >= 16) {
    // Bytes compared as signed: the bytes 0x80-0xFF are -128..-1 in order,
    // so a run is first <= b < last + 1 (last + 1 = 0x100 is 0 as a
    // signed byte, which still bounds the run from above).
    auto bound = [](int b) { return _mm_set1_epi8(static_cast<char>(b)); };
    const __m128i first1 = bound(runs.first1), after1 = bound(runs.last1 + 1);
    const __m128i first2 = bound(runs.first2), after2 = bound(runs.last2 + 1);
    const __m128i delta1 = bound(runs.delta1), delta2 = bound(runs.delta2);
    auto convert = [&](const __m128i v, char* at) {
      const uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(v));
      if (high == 0) return;  // ASCII: stays as it is
      const __m128i in1 = _mm_andnot_si128(_mm_cmplt_epi8(v, first1),
                                           _mm_cmplt_epi8(v, after1));
      const __m128i in2 = _mm_andnot_si128(_mm_cmplt_epi8(v, first2),
                                           _mm_cmplt_epi8(v, after2));
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(at),
          _mm_add_epi8(v, _mm_or_si128(_mm_and_si128(in1, delta1),
                                       _mm_and_si128(in2, delta2))));
      // The other bytes with the high bit were stored unchanged.
      uint32_t rest = high & ~static_cast<uint32_t>(
                                 _mm_movemask_epi8(_mm_or_si128(in1, in2)));
      while (rest != 0) {
        const int k = __builtin_ctz(rest);
        rest &= rest - 1;
        at[k] = static_cast<char>(table[static_cast<unsigned char>(at[k])]);
      }
    };
    // The last 16 bytes are loaded before anything is written: converting
    // them as they were read makes the overlap with the piece before them
    // come out the same a second time.
    const __m128i last =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + len - 16));
    for (size_t i = 0; i + 16 < len; i += 16)
      convert(_mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i)),
              buf + i);
    convert(last, buf + len - 16);
    return;
  }
#endif
  uint64_t any_high = 0;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t word;
    std::memcpy(&word, buf + i, 8);
    any_high |= word;
  }
  for (; i < len; ++i) any_high |= static_cast<unsigned char>(buf[i]);
  if ((any_high & 0x8080808080808080ull) == 0) return;
  Convert(table, buf, len);
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string ToUtf8(const char16_t* high, std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s)
    AppendUtf8(out, CodePoint(high, static_cast<unsigned char>(c)));
  return out;
}

// Decodes one UTF-8 sequence at s[*pos] and advances *pos. Malformed input
// (a stray continuation byte, a truncated or overlong sequence, a
// surrogate, a value above U+10FFFF) yields U+FFFD and skips one byte.
uint32_t DecodeUtf8(std::string_view s, size_t* pos) {
  constexpr uint32_t kBad = 0xFFFD;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(*pos);
  int extra;
  uint32_t cp;
  uint32_t min;
  if (lead < 0x80) {
    ++*pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    ++*pos;
    return kBad;
  }
  if (s.size() - *pos <= static_cast<size_t>(extra)) {
    ++*pos;
    return kBad;
  }
  for (int i = 1; i <= extra; ++i) {
    const unsigned char c = byte(*pos + i);
    if ((c & 0xC0) != 0x80) {
      ++*pos;
      return kBad;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++*pos;
    return kBad;
  }
  *pos += extra + 1;
  return cp;
}

// Reverse lookup of one code page's upper half, sorted by code point.
class Encoder {
 public:
  explicit Encoder(const char16_t* high) {
    for (int i = 0; i < 128; ++i) {
      entries_[i] = {high[i], static_cast<unsigned char>(0x80 + i)};
    }
    std::sort(entries_.begin(), entries_.end());
  }

  std::string Encode(std::string_view utf8) const {
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
      const uint32_t cp = DecodeUtf8(utf8, &pos);
      if (cp < 0x80) {
        out += static_cast<char>(cp);
        continue;
      }
      auto it = std::lower_bound(
          entries_.begin(), entries_.end(), cp,
          [](const auto& e, uint32_t v) { return e.first < v; });
      out += it != entries_.end() && it->first == cp
                 ? static_cast<char>(it->second)
                 : '?';
    }
    return out;
  }

 private:
  std::array<std::pair<char16_t, unsigned char>, 128> entries_;
};

}  // namespace

static_assert(RunsAgree(kOemToAnsi, kOemToAnsiRuns));
static_assert(RunsAgree(kAnsiToOem, kAnsiToOemRuns));

void AnsiToOem(char* buf, size_t len) {
  ConvertText(kAnsiToOem, kAnsiToOemRuns, buf, len);
}

void OemToAnsi(char* buf, size_t len) {
  ConvertText(kOemToAnsi, kOemToAnsiRuns, buf, len);
}

std::string AnsiToOem(std::string_view s) {
  std::string out(s);
  AnsiToOem(out.data(), out.size());
  return out;
}

std::string OemToAnsi(std::string_view s) {
  std::string out(s);
  OemToAnsi(out.data(), out.size());
  return out;
}

std::string Cp1251ToUtf8(std::string_view s) { return ToUtf8(kCp1251High, s); }

std::string Cp866ToUtf8(std::string_view s) { return ToUtf8(kCp866High, s); }

std::string Utf8ToCp1251(std::string_view s) {
  static const Encoder encoder(kCp1251High);
  return encoder.Encode(s);
}

std::string Utf8ToCp866(std::string_view s) {
  static const Encoder encoder(kCp866High);
  return encoder.Encode(s);
}

char UpperAnsi(char c) {
  return static_cast<char>(kUpper[static_cast<unsigned char>(c)]);
}

char LowerAnsi(char c) {
  return static_cast<char>(kLower[static_cast<unsigned char>(c)]);
}

std::string UpperAnsi(std::string_view s) {
  std::string out(s);
  Convert(kUpper, out.data(), out.size());
  return out;
}

std::string LowerAnsi(std::string_view s) {
  std::string out(s);
  Convert(kLower, out.data(), out.size());
  return out;
}

int CompareTextI(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int ca = kUpper[static_cast<unsigned char>(a[i])];
    const int cb = kUpper[static_cast<unsigned char>(b[i])];
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

const unsigned char* UpperTable() { return kUpper.data(); }

const unsigned char* UpperTable(CodePage page) {
  return page == CodePage::kOem ? kUpper866.data() : kUpper.data();
}

const unsigned char* LowerTable(CodePage page) {
  return page == CodePage::kOem ? kLower866.data() : kLower.data();
}

}  // namespace vpdir::text
