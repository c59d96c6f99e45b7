/*
 * Checks the control digits of the ИНН, ОКПО and ОГРН. Digit reads 1-based positions and throws on
 * a non-digit. WeightedCheck and PrefixModulo compute the remainders that each public check
 * compares with the number's last digit or digits.
 */
#include "app/check_digits.h"

#include <cstdint>
#include <string>

#include "core/errors.h"
#include "core/user_routines.h"
#include "text/codepage.h"

namespace vpdir::app {
namespace {

// The digit at 1-based position `pos`.
int Digit(std::string_view text, size_t pos) {
  // `pos` is 1-based, and callers only pass positions inside the text.
  const char c = text[pos - 1];
  if (c < '0' || c > '9') {
    throw core::ConversionError(
        core::Format(core::msg::kNotValidInteger, std::string(1, c).c_str()));
  }
  return c - '0';
}

// sum(weights[i] * d(i+1)) mod 11, with 10 counted as 0.
int WeightedCheck(std::string_view text, const int* weights, size_t count) {
  int sum = 0;
  for (size_t i = 0; i < count; ++i) sum += weights[i] * Digit(text, i + 1);
  // Sums up to 10 survive unchanged, and a remainder of 10 becomes 0.
  const int c = sum % 11;
  return c == 10 ? 0 : c;
}

// The number formed by the first `count` digits, modulo `modulus`.
// Reduced digit by digit, so no length overflows.
int64_t PrefixModulo(std::string_view text, size_t count, int64_t modulus) {
  int64_t value = 0;
  for (size_t i = 1; i <= count; ++i) {
    // For "12" modulo 11 the value goes 1, then (10 + 2) % 11 = 1.
    value = (value * 10 + Digit(text, i)) % modulus;
  }
  return value;
}

}  // namespace

bool CheckInn(std::string_view number, std::string_view kind) {
  static const std::string kLegalEntity = text::Utf8ToCp1251("ЮЛ");
  if (!kind.empty()) {
    // Any kind other than "ЮЛ", including an unknown one, demands 12 characters.
    const size_t required = kind == kLegalEntity ? 10 : 12;
    if (number.size() != required) return false;
  }
  if (number.size() == 10) {
    static constexpr int kWeights[] = {2, 4, 10, 3, 5, 9, 4, 6, 8};
    // The first nine digits are weighted and compared with digit 10.
    return WeightedCheck(number, kWeights, 9) == Digit(number, 10);
  }
  if (number.size() == 12) {
    static constexpr int kWeights1[] = {7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
    static constexpr int kWeights2[] = {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
    const int c1 = WeightedCheck(number, kWeights1, 10);
    // The second sum also covers digit 11, the first control digit, so both control digits must
    // match.
    const int c2 = WeightedCheck(number, kWeights2, 11);
    return c1 == Digit(number, 11) && c2 == Digit(number, 12);
  }
  return false;
}

bool CheckOkpo(std::string_view code) {
  const std::string text = core::Trim(code);
  if (text.empty()) return true;
  const size_t n = text.size();
  int64_t sum = 0;
  // Position i gets weight i. For "125", the sum is 1·1 + 2·2 = 5, which matches the last digit 5.
  // A single digit gives a sum of 0, so it is valid only when it is 0.
  for (size_t i = 1; i < n; ++i)
    sum += static_cast<int64_t>(i) * Digit(text, i);
  int64_t c = sum % 11;
  if (c == 10) c = 0;
  return c == Digit(text, n);
}

bool CheckOgrn(std::string_view number) {
  const std::string text = core::Trim(number);
  if (text.empty()) return true;
  int64_t v;
  if (text.size() == 13) {
    v = PrefixModulo(text, 12, 11);
  } else if (text.size() == 15) {
    v = PrefixModulo(text, 14, 13);
  } else {
    return false;
  }
  // For modulus 13, remainders 10 to 12 become 0 to 2; for example, v = 11 gives 1. For modulus
  // 11, only 10 is reduced, to 0.
  const int64_t c = v < 10 ? v : v - 10;
  return c == Digit(text, text.size());
}

}  // namespace vpdir::app
