/*
 * Checks CheckInn, CheckOkpo and CheckOgrn in two ways: against fixed tables of numbers, kinds and
 * expected answers, and against random numbers that are completed by separate helpers here and
 * then spoiled. Kinds are passed as the Windows-1251 bytes that W makes, because the checks
 * compare them with engine text. Non-digit characters are covered on their own: where a check
 * reads them it throws core::ConversionError, and where it does not read them they have no effect.
 */
#include "app/check_digits.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/user_routines.h"
#include "text/codepage.h"

namespace vpdir::app {
namespace {

std::string W(const std::string& utf8) { return text::Utf8ToCp1251(utf8); }

// The digit that completes `head` under weights `w`: found by trying all
// ten, so it does not share the code's arithmetic.
char CompleteMod11(const std::string& head, const std::vector<int>& w) {
  for (char d = '0'; d <= '9'; ++d) {
    int sum = 0;
    for (size_t i = 0; i < w.size(); ++i) sum += w[i] * (head[i] - '0');
    // The remainder mod 11 keeps only its last digit, so 10 becomes 0. Example: head 123456789
    // with the 10-digit INN weights sums to 279, and 279 % 11 = 4, which gives 1234567894, the
    // first table case.
    if ((sum % 11) % 10 == d - '0') return d;
  }
  return '?';
}

// The last digit of an OGRN from the whole prefix as one 128-bit number.
char CompleteOgrn(const std::string& head) {
  unsigned __int128 value = 0;
  for (char c : head) value = value * 10 + static_cast<unsigned>(c - '0');
  // A 12-digit prefix is taken mod 11 and a 14-digit one mod 13; a remainder of 10, 11 or 12 then
  // keeps only its last digit, as the remainder-10 and remainder-11 cases in OkpoAndOgrn show.
  const unsigned v =
      static_cast<unsigned>(value % (head.size() == 12 ? 11 : 13));
  return static_cast<char>('0' + v % 10);
}

std::string RandomDigits(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

// The same number with its last digit changed.
std::string Spoil(std::string s) {
  // Adds one to the last digit, with 9 wrapping to 0, so the digit always changes; each head has
  // exactly one completing digit under these rules, so the spoiled number must fail.
  s.back() = static_cast<char>('0' + (s.back() - '0' + 1) % 10);
  return s;
}

TEST(CheckDigitsTest, Inn) {
  const std::string ul = W("ЮЛ"), ip = W("ИП"), fl = W("ФЛ");
  struct Case {
    std::string number, kind;
    bool valid;
  } cases[] = {
      {"1234567894", ul, true},
      {"1234567894", fl, false},
      {"1234567894", "", true},
      {"1234567895", ul, false},
      {"1000000010", ul, true},
      {"7707083893", ul, true},
      {"123456789047", ip, true},
      {"123456789047", fl, true},
      {"123456789047", ul, false},
      {"123456789047", "", true},
      {"123456789048", ip, false},
      {"123456789057", ip, false},
      {"1234567894 ", ul, false},
      {" 1234567894", "", false},
      {"123456789", "", false},
      {"", "", false},
      {"", ul, false},
      {"12345678904", "", false},
      // A kind other than the three still asks for 12 digits.
      {"123456789047", W("ЮЛ "), true},
  };
  // On failure each case prints its number and its kind in UTF-8, because kinds are held as
  // Windows-1251.
  for (const Case& c : cases) {
    EXPECT_EQ(CheckInn(c.number, c.kind), c.valid)
        << c.number << " " << text::Cp1251ToUtf8(c.kind);
  }
}

TEST(CheckDigitsTest, OkpoAndOgrn) {
  struct Case {
    const char* fn;
    std::string text;
    bool valid;
  } cases[] = {
      {"okpo", "12345678", true},
      {"okpo", "1234567890", true},  // remainder 10 counts as 0
      {"okpo", "12345679", false},
      {"okpo", " 12345678\t", true},
      {"okpo", "", true},
      {"okpo", "   ", true},
      {"okpo", "0", true},
      {"okpo", "5", false},
      {"ogrn", "1021234567892", true},
      {"ogrn", "1021234567893", false},
      {"ogrn", "1021234567970", true},  // remainder 10: 0
      {"ogrn", "304123456789014", true},
      {"ogrn", "304123456789081", true},  // remainder 11: 1
      {"ogrn", "304123456789080", false},
      {"ogrn", " 1021234567892 ", true},
      {"ogrn", "", true},
      {"ogrn", "12345678901234", false},
      {"ogrn", "1234567890123456", false},
  };
  for (const Case& c : cases) {
    // fn picks the check that runs; any value other than "okpo" goes to CheckOgrn.
    const bool got =
        std::string(c.fn) == "okpo" ? CheckOkpo(c.text) : CheckOgrn(c.text);
    EXPECT_EQ(got, c.valid) << c.fn << " " << c.text;
  }
}

TEST(CheckDigitsTest, NonDigitsRaiseTheConversionError) {
  const std::string ul = W("ЮЛ");
  EXPECT_THROW(CheckInn("77-7083893", ul), core::ConversionError);
  EXPECT_THROW(CheckInn("1234.6789047", ""), core::ConversionError);
  EXPECT_THROW(CheckInn("12345678904x", ""), core::ConversionError);
  EXPECT_THROW(CheckOkpo("1234-5678"), core::ConversionError);
  EXPECT_THROW(CheckOgrn("102.234567892"), core::ConversionError);
  EXPECT_THROW(CheckOgrn("102123456789x"), core::ConversionError);
  // Characters the check does not read do not matter.
  EXPECT_FALSE(CheckInn("77-70838", ul));
  EXPECT_FALSE(CheckOgrn("1-2"));
}

TEST(CheckDigitsTest, NumbersMadeIndependently) {
  // The fixed seed makes the 300 rounds the same on every run, and the trace prints the numbers of
  // each round.
  std::mt19937 rng(2012);
  for (int i = 0; i < 300; ++i) {
    std::string inn10 = RandomDigits(rng, 9);
    inn10 += CompleteMod11(inn10, {2, 4, 10, 3, 5, 9, 4, 6, 8});
    std::string inn12 = RandomDigits(rng, 10);
    inn12 += CompleteMod11(inn12, {7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
    // The 12-digit INN has two check digits: the eleventh comes from the first ten digits, then
    // the twelfth from all eleven with a longer weight list.
    inn12 += CompleteMod11(inn12, {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8});
    const int okpo_length = i % 2 == 0 ? 8 : 10;
    std::string okpo = RandomDigits(rng, okpo_length - 1);
    std::vector<int> okpo_weights;
    // OKPO weights run 1, 2, ... up to the length minus one, with 8 and 10 digits in alternate
    // rounds.
    for (int w = 1; w < okpo_length; ++w) okpo_weights.push_back(w);
    okpo += CompleteMod11(okpo, okpo_weights);
    // OGRN heads start with 1 (13 digits) or 3 (15 digits), the two lengths CompleteOgrn handles.
    std::string ogrn13 = "1" + RandomDigits(rng, 11);
    ogrn13 += CompleteOgrn(ogrn13);
    std::string ogrn15 = "3" + RandomDigits(rng, 13);
    ogrn15 += CompleteOgrn(ogrn15);

    SCOPED_TRACE(inn10 + " " + inn12 + " " + okpo + " " + ogrn13 + " " +
                 ogrn15);
    EXPECT_TRUE(CheckInn(inn10, W("ЮЛ")));
    EXPECT_TRUE(CheckInn(inn12, W("ИП")));
    EXPECT_TRUE(CheckOkpo(okpo));
    EXPECT_TRUE(CheckOgrn(ogrn13));
    EXPECT_TRUE(CheckOgrn(ogrn15));
    // Spoiled numbers are checked with an empty kind, which accepts both INN lengths, so only the
    // check digit can make them fail.
    EXPECT_FALSE(CheckInn(Spoil(inn10), ""));
    EXPECT_FALSE(CheckInn(Spoil(inn12), ""));
    EXPECT_FALSE(CheckOkpo(Spoil(okpo)));
    EXPECT_FALSE(CheckOgrn(Spoil(ogrn13)));
    EXPECT_FALSE(CheckOgrn(Spoil(ogrn15)));
  }
}

}  // namespace
}  // namespace vpdir::app
