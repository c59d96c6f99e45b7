/*
 * Implements text comparison for the expression language. CompareTexts handles empty texts,
 * trailing blanks and optional upper-casing, then either tests a wildcard pattern with
 * PatternMatch or orders the texts with CollateText. CollateText ranks bytes through a 256-entry
 * weight table that is built once. It compares by weight first, then by length, and only then
 * breaks ties by letter case.
 */
#include "expr/text_compare.h"

#include <array>
#include <cstring>

#include "text/codepage.h"

namespace vpdir::expr {
namespace {

constexpr unsigned char kYoUpper = 0xA8;  // Ё
constexpr unsigned char kYoLower = 0xB8;  // ё

bool IsLatinLetter(unsigned c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsCyrillicLetter(unsigned c) {
  return c >= 0xC0 || c == kYoUpper || c == kYoLower;
}
bool IsLowerLetter(unsigned c) {
  return (c >= 'a' && c <= 'z') || c >= 0xE0 || c == kYoLower;
}

// Primary weights: other characters by code, then digits, then Latin
// letters A..Z, then Cyrillic А..Е, Ё, Ж..Я; case folded.
std::array<uint16_t, 256> BuildPrimary() {
  std::array<uint16_t, 256> w{};
  for (unsigned c = 0; c < 256; ++c) {
    if (c >= '0' && c <= '9') {
      // Digits weigh 300..309 and Latin letters 400..425. Every other character weighs its own
      // code (0..255), so all of them sort below digits.
      w[c] = static_cast<uint16_t>(300 + (c - '0'));
    } else if (IsLatinLetter(c)) {
      // Clearing bit 0x20 folds lower case onto upper case, so 'b' and 'B' both get 400 + 1 = 401.
      w[c] = static_cast<uint16_t>(400 + ((c & ~0x20u) - 'A'));
    } else if (IsCyrillicLetter(c)) {
      unsigned index;
      if (c == kYoUpper || c == kYoLower) {
        index = 6;
      } else {
        // Worked: 0xE6 folds to 0xC6, giving index 6, which the next line bumps to 7 for weight
        // 507. The two Ё bytes take index 6 (weight 506), so they fall between index 5 and every
        // letter after it.
        const unsigned up = c >= 0xE0 ? c - 0x20 : c;  // А..Я
        index = up - 0xC0;
        if (index > 5) ++index;  // after Е and Ё
      }
      w[c] = static_cast<uint16_t>(500 + index);
    } else {
      w[c] = static_cast<uint16_t>(c);
    }
  }
  return w;
}

// Built once during static initialisation; every CollateText call only reads it.
const std::array<uint16_t, 256> kPrimary = BuildPrimary();

}  // namespace

int CollateText(std::string_view a, std::string_view b) {
  // Equal bytes are the only way to return 0, and this check also spares the weight loop for the
  // common equal case.
  if (a.size() == b.size() &&
      (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0)) {
    return 0;
  }
  const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
  const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Identical bytes skip the table lookup. Worked: 'a' (400) against 'B' (401) gives -1, even
    // though 'a' is the larger byte.
    if (pa[i] != pb[i] && kPrimary[pa[i]] != kPrimary[pb[i]]) {
      return kPrimary[pa[i]] < kPrimary[pb[i]] ? -1 : 1;
    }
  }
  // Case is only a tie-break after length: "ab" against "ABC" is decided here as -1.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // Same letters, different case (or equal weights): lower case first.
  for (size_t i = 0; i < n; ++i) {
    if (pa[i] != pb[i]) {
      const bool la = IsLowerLetter(pa[i]);
      const bool lb = IsLowerLetter(pb[i]);
      // Worked: "abc" against "ABC" reaches this point with equal weights and length. At index 0
      // 'a' is lower case and 'A' is not, so the result is -1.
      if (la != lb) return la ? -1 : 1;
      return pa[i] < pb[i] ? -1 : 1;
    }
  }
  return 0;
}

bool PatternMatch(std::string_view text, std::string_view pattern, char many,
                  char one) {
  // The length test counts the wildcards and runs first. So an empty text fails even a pattern of
  // one `many`, e.g. a blank-only left text trimmed to empty against "*".
  if (pattern.empty() || text.size() < pattern.size()) return false;
  if (pattern.size() == 1 && pattern[0] == many) return true;
  const bool leading = pattern.front() == many;
  if (leading) pattern.remove_prefix(1);
  // Worked: "*AB*" shrinks to "AB" and matches any text containing "AB". "**" shrinks to empty and
  // matches any text that passed the length test.
  if (!pattern.empty() && pattern.back() == many) pattern.remove_suffix(1);
  if (leading) {
    return pattern.empty() || text.find(pattern) != std::string_view::npos;
  }
  // text[i] stays in range because text is at least as long as the pattern was before its
  // wildcards were removed. Only the start is tested, so "AB*" matches "ABCD".
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != one && pattern[i] != text[i]) return false;
  }
  return true;
}

int CompareTexts(std::string_view left, std::string_view right,
                 bool case_insensitive, bool pattern, char many, char one,
                 std::string* upper_left, std::string* upper_right,
                 bool equality_only, text::CodePage code_page) {
  // Emptiness is judged before trimming: "" against " " gives -1, while two blank-only texts both
  // trim to empty and collate 0.
  if (left.empty()) return right.empty() ? 0 : -1;
  if (right.empty()) return 1;
  left = TrimTrailingBlanks(left);
  right = TrimTrailingBlanks(right);
  if (case_insensitive) {
    const unsigned char* up = text::UpperTable(code_page);
    // The upper-cased copies live in the caller's strings and the returned views point into them.
    // So both pointers must be non-null when case_insensitive is set, and the strings must outlive
    // the comparison.
    auto upper = [up](std::string_view s, std::string* out) {
      out->resize(s.size());
      for (size_t i = 0; i < s.size(); ++i) {
        (*out)[i] = static_cast<char>(up[static_cast<unsigned char>(s[i])]);
      }
      return std::string_view(*out);
    };
    left = upper(left, upper_left);
    right = upper(right, upper_right);
  }
  // Only the right text can be a pattern. The test comes after trimming and upper-casing, so a
  // case-insensitive pattern compares upper case with upper case.
  if (pattern && !right.empty() &&
      (right.front() == many || right.back() == many)) {
    return PatternMatch(left, right, many, one) ? 0 : -1;
  }
  if (equality_only) return left == right ? 0 : 1;
  return CollateText(left, right);
}

}  // namespace vpdir::expr
