/*
 * Cuts and shows the main window's 620-character list lines, and supplies the collation and the
 * upper-casing that the list, its sorts and its search use. LinePart is the one reader of 1-based
 * positions; DisplayItemInto and ErrorText both look at the ERR part, positions 583-585. The
 * lookup tables (texts, weights, capitals) live in function-local statics, are built on first use
 * and are only read after that.
 */
#include "app/list_line.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/user_routines.h"
#include "text/codepage.h"

namespace vpdir::app {

namespace {

// Windows-1251 letters the error line looks for.
constexpr char kLetterI = '\xC8';         // И
constexpr char kLetterO = '\xCE';         // О
constexpr char kLetterG = '\xC3';         // Г
constexpr unsigned char kYo = 0xA8;       // Ё
constexpr unsigned char kYoSmall = 0xB8;  // ё
constexpr unsigned char kYe = 0xC5;       // Е

struct ErrorTexts {
  std::string prefix = text::Utf8ToCp1251("Ошибки: ");
  std::string inn = text::Utf8ToCp1251("ИНН, ");
  std::string okpo = text::Utf8ToCp1251("ОКПО, ");
  std::string ogrn = text::Utf8ToCp1251("ОГРН, ");
};

const ErrorTexts& Texts() {
  static const ErrorTexts texts;
  return texts;
}

// Collation weights: a letter weighs as its capital; Ё sits between Е and
// Ж, the place the alphabet gives it, which its code 0xA8 does not.
using Weights = std::array<uint16_t, 256>;

Weights MakeWeights() {
  Weights w{};
  const unsigned char* upper = text::UpperTable();
  for (int c = 0; c < 256; ++c) w[c] = static_cast<uint16_t>(upper[c] * 2);
  // Every weight is doubled, which leaves the odd values free. Е weighs 2 × 0xC5 = 394, so Ё gets
  // 395, just below 396, the weight of code 0xC6.
  w[kYo] = w[kYoSmall] = static_cast<uint16_t>(kYe * 2 + 1);
  return w;
}

const Weights& CollationWeights() {
  static const Weights weights = MakeWeights();
  return weights;
}

// UpperRu as a table: a-z and а-я (0xE0-0xFF) lowered by 0x20.
std::array<unsigned char, 256> MakeUpperRu() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    // Example: 'b' (0x62) gives 0x42 and 0xE0 gives 0xC0. Every other code is kept, including all
    // codes below 0xE0 outside a-z.
    t[c] = static_cast<unsigned char>(
        (c >= 'a' && c <= 'z') || c >= 0xE0 ? c - 0x20 : c);
  }
  return t;
}

}  // namespace

std::string_view LinePart(std::string_view line, int first, int last) {
  if (first < 1) first = 1;
  // Example: for a 10-character line, (8, 12) gives the last 3 characters and (11, 12) gives an
  // empty part. The check keeps a start past the end from reaching substr, which would throw.
  if (last < first || static_cast<size_t>(first) > line.size()) return {};
  return line.substr(first - 1, last - first + 1);
}

std::string DisplayItem(std::string_view line) {
  std::string item;
  DisplayItemInto(line, &item);
  return item;
}

void DisplayItemInto(std::string_view line, std::string* out) {
  const bool has_errors = !core::Trim(LinePart(line, 583, 585)).empty();
  out->assign(1, has_errors ? '-' : ' ');
  out->append(line.substr(0, kDisplayLength));
}

std::string ErrorText(std::string_view err) {
  const ErrorTexts& t = Texts();
  std::string text;
  if (err.find(kLetterI) != std::string_view::npos) text += t.inn;
  if (err.find(kLetterO) != std::string_view::npos) text += t.okpo;
  if (err.find(kLetterG) != std::string_view::npos) text += t.ogrn;
  if (text.empty()) return text;
  // Example: an err holding И and Г gives "ИНН, ОГРН, ". Dropping the last two characters removes
  // the final ", ", so the result is "Ошибки: ИНН, ОГРН".
  text.resize(text.size() - 2);
  return t.prefix + text;
}

int CompareListText(std::string_view a, std::string_view b) {
  const Weights& w = CollationWeights();
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = a[i], cb = b[i];
    // Equal bytes are skipped without a lookup. Bytes that differ only in case weigh the same and
    // also fall through, so "abc" and "ABC" compare equal.
    if (ca == cb) continue;
    const int d = int{w[ca]} - int{w[cb]};
    if (d != 0) return d;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

void UpperRuInto(std::string_view text, std::string* out) {
  static const std::array<unsigned char, 256> upper = MakeUpperRu();
  out->resize(text.size());
  char* o = out->data();
  for (size_t i = 0; i < text.size(); ++i)
    o[i] = static_cast<char>(upper[static_cast<unsigned char>(text[i])]);
}

}  // namespace vpdir::app
