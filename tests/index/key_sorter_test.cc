/*
 * Checks that KeySorter returns the keys it was given, with their record numbers, from Fetch in
 * key order and then by record, dropping repeated keys when unique is set. A table of small cases
 * fixes the order for each key kind, direction and unique setting. Other tests cover collation
 * weights, the error messages, runs spilled under a small memory limit, and wide in-memory sorts.
 * The last two are checked against std::sort of the same pairs. SortAll and Show turn the sorter's
 * output into comparable (text, record) pairs.
 */
#include "index/key_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/errors.h"
#include "core/variant.h"
#include "support/variants.h"

namespace vpdir::index {
namespace {

using core::Variant;

using test_support::Binary;
using test_support::Date;
using test_support::Number;
using test_support::Text;

// A fetched key as text: character keys as they are, numbers and dates as
// their values, binary keys prefixed with "b:".
std::string Show(const Variant& v) {
  switch (v.kind()) {
    case core::VariantKind::kCharacter:
      return std::string(v.text());
    case core::VariantKind::kNumeric: {
      char buf[32];
      // Numbers print with %g, so 1e-5 shows as "1e-05" in the expected results.
      std::snprintf(buf, sizeof buf, "%g", v.AsFloat());
      return buf;
    }
    case core::VariantKind::kDate:
      return "d" + std::to_string(v.AsDate());
    case core::VariantKind::kBinary:
      return "b:" + std::string(v.text());
    default:
      return "?";
  }
}

using Result = std::vector<std::pair<std::string, int32_t>>;

// Adds each key with the record at the same index, then drains Fetch until it returns false.
Result SortAll(KeySorter& sorter, const std::vector<Variant>& keys,
               const std::vector<int32_t>& records) {
  for (size_t i = 0; i < keys.size(); ++i) sorter.Add(keys[i], records[i]);
  Result out;
  Variant v;
  int32_t r;
  while (sorter.Fetch(&v, &r)) out.emplace_back(Show(v), r);
  EXPECT_FALSE(sorter.Fetch(&v, &r)) << "a finished sorter stays finished";
  return out;
}

// In each case max_key_length is one more than the widest key the case adds: numbers and dates
// need 8 bytes and get 9. This matches the limits the Failures test shows.
struct OrderCase {
  const char* name;
  int max_key_length;
  bool ascending;
  bool unique;
  std::vector<Variant> keys;
  std::vector<int32_t> records;
  Result expected;
};

TEST(KeySorterTest, OrderOfFetchedKeys) {
  // Padding explains the text case: "AB\x01" sorts before "AB" because 0x01 is compared against a
  // blank (0x20), and "\xC0\xC1" comes last, so bytes compare unsigned. In the negative-zero case,
  // -0.0 and 0.0 are one key: record 1 survives and its fetched value prints as 0, not -0.
  const std::vector<OrderCase> cases = {
      {"numbers ascending",
       9,
       true,
       false,
       {Number(3), Number(-1), Number(1e-5), Number(0), Number(-2.5)},
       {1, 2, 3, 4, 5},
       {{"-2.5", 5}, {"-1", 2}, {"0", 4}, {"1e-05", 3}, {"3", 1}}},
      {"numbers descending",
       9,
       false,
       false,
       {Number(3), Number(-1), Number(1e-5), Number(0), Number(-2.5)},
       {1, 2, 3, 4, 5},
       {{"3", 1}, {"1e-05", 3}, {"0", 4}, {"-1", 2}, {"-2.5", 5}}},
      {"negative zero is the key zero",
       9,
       true,
       true,
       {Number(-0.0), Number(0.0), Number(-1e-300)},
       {1, 2, 3},
       {{"-1e-300", 3}, {"0", 1}}},
      {"text compares blank-padded, trailing blanks do not count",
       5,
       true,
       false,
       {Text("AB"), Text("AB\x01"), Text("A"), Text("AB!"), Text("AB  "),
        Text(""), Text("\xC0\xC1")},
       {1, 2, 3, 4, 5, 6, 7},
       {{"", 6},
        {"A", 3},
        {"AB\x01", 2},
        {"AB", 1},
        {"AB", 5},
        {"AB!", 4},
        {"\xC0\xC1", 7}}},
      {"equal keys in record order, ascending",
       4,
       true,
       false,
       {Text("K"), Text("K"), Text("A"), Text("K")},
       {7, 2, 9, 5},
       {{"A", 9}, {"K", 2}, {"K", 5}, {"K", 7}}},
      {"equal keys in descending record order, descending",
       4,
       false,
       false,
       {Text("K"), Text("K"), Text("A"), Text("K"), Text("Z")},
       {7, 2, 9, 5, 1},
       {{"Z", 1}, {"K", 7}, {"K", 5}, {"K", 2}, {"A", 9}}},
      {"unique keeps the first record of each key",
       2,
       true,
       true,
       {Text("A"), Text("B"), Text("A")},
       {1, 2, 3},
       {{"A", 1}, {"B", 2}}},
      {"unique descending keeps the lowest record too",
       2,
       false,
       true,
       {Text("A"), Text("B"), Text("A"), Text("B")},
       {1, 4, 3, 2},
       {{"B", 2}, {"A", 1}}},
      {"the same key and record twice comes out twice",
       2,
       true,
       false,
       {Text("A"), Text("A")},
       {3, 3},
       {{"A", 3}, {"A", 3}}},
      {"dates by day number",
       9,
       true,
       false,
       {Date(2456000), Date(0), Date(2415021), Date(2456000)},
       {1, 2, 3, 4},
       {{"d0", 2}, {"d2415021", 3}, {"d2456000", 1}, {"d2456000", 4}}},
      {"binary by bytes, then by length",
       4,
       true,
       false,
       {Binary(std::string("A\0", 2)), Binary("B"), Binary("A"),
        Binary(std::string("A\x01", 2))},
       {1, 2, 3, 4},
       {{"b:A", 3}, {std::string("b:A\0", 4), 1}, {"b:A\x01", 4}, {"b:B", 2}}},
      {"kinds do not mix: binary, text, number, date",
       9,
       true,
       false,
       {Date(5), Number(1), Text("Z"), Binary("Z")},
       {1, 2, 3, 4},
       {{"b:Z", 4}, {"Z", 3}, {"1", 2}, {"d5", 1}}},
      {"no keys", 13, true, false, {}, {}, {}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeySorter sorter(c.max_key_length, nullptr, c.ascending, c.unique);
    EXPECT_EQ(SortAll(sorter, c.keys, c.records), c.expected);
    // count() is the number of keys added, not fetched; the unique negative-zero case adds 3 keys
    // and fetches 2.
    EXPECT_EQ(sorter.count(), static_cast<int64_t>(c.keys.size()));
  }
}

TEST(KeySorterTest, CollationOrdersByWeightAndReturnsTheOriginalText) {
  // Case-blind weights for Latin letters.
  unsigned char weights[256];
  // Starts from identity weights, then gives each lowercase letter the weight of its capital.
  for (int i = 0; i < 256; ++i) weights[i] = static_cast<unsigned char>(i);
  for (int c = 'a'; c <= 'z'; ++c)
    weights[c] = static_cast<unsigned char>(c - 32);
  KeySorter sorter(4, weights, true, false);
  // "A" and "a" tie on weight, so they come out by record (2, then 3), each keeping its own case.
  EXPECT_EQ(SortAll(sorter, {Text("b"), Text("A"), Text("a"), Text("C")},
                    {1, 2, 3, 4}),
            (Result{{"A", 2}, {"a", 3}, {"b", 1}, {"C", 4}}));

  KeySorter unique(4, weights, true, true);
  // All three keys weigh the same once the trailing blank is ignored, so unique keeps record 1 and
  // returns its original text "ab".
  EXPECT_EQ(SortAll(unique, {Text("ab"), Text("AB"), Text("Ab ")}, {1, 2, 3}),
            (Result{{"ab", 1}}));
}

TEST(KeySorterTest, Failures) {
  // Runs f and returns the DbfError message, or "no error" when nothing is thrown.
  auto message = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const core::DbfError& e) {
      return e.what();
    }
    return "no error";
  };
  // The reported length is one less than the constructor argument: 241 is accepted, and 242 is
  // reported as 241 against the 240-byte limit.
  EXPECT_EQ(message([] { KeySorter s(242, nullptr, true, false); }),
            "Sort key length must be 1-240 bytes, is 241");
  EXPECT_EQ(message([] { KeySorter s(241, nullptr, true, false); }),
            "no error");
  // With a limit of 5 only 4 key bytes fit, so a 5-byte text fails; the next case shows that
  // blanks past those bytes are ignored.
  EXPECT_EQ(message([] {
              KeySorter s(5, nullptr, true, false);
              s.Add(Text("ABCDE"), 1);
            }),
            "Sort key length must be 1-240 bytes, is 5");
  EXPECT_EQ(message([] {
              KeySorter s(5, nullptr, true, false);
              s.Add(Text("ABCD    "), 1);  // blanks beyond the key are fine
            }),
            "no error");
  // A number key takes 8 bytes whatever its value, which is more than the 4 allowed here.
  EXPECT_EQ(message([] {
              KeySorter s(5, nullptr, true, false);
              s.Add(Number(1), 1);
            }),
            "Sort key length must be 1-240 bytes, is 8");
  // The kind check happens on Add, before any key length is considered.
  EXPECT_EQ(message([] {
              KeySorter s(5, nullptr, true, false);
              Variant v;
              v.SetBoolean(true);
              s.Add(v, 1);
            }),
            "Variant type cannot be sorted");
  EXPECT_EQ(message([] {
              KeySorter s(5, nullptr, true, false);
              s.Add(Variant(), 1);
            }),
            "Variant type cannot be sorted");
  // Once Fetch has begun, any further Add is refused.
  EXPECT_EQ(message([] {
              KeySorter s(5, nullptr, true, false);
              s.Add(Text("A"), 1);
              Variant v;
              int32_t r;
              s.Fetch(&v, &r);
              s.Add(Text("B"), 2);
            }),
            "Cannot add sort keys after beginning retrieval");
}

// Keys spread over many runs on the temporary file must come out exactly as
// a plain sort of the same pairs.
TEST(KeySorterTest, SpilledRunsMergeToTheSameOrder) {
  // Fixed seeds make the data, and so any failure, repeatable.
  std::mt19937 random(42);
  const int kKeys = 20000;
  std::vector<std::pair<std::string, int32_t>> pairs;
  for (int i = 0; i < kKeys; ++i) {
    // Few distinct values, so equal keys cross run boundaries.
    std::string key = std::to_string(random() % 3000);
    // Padding to 5 digits with zeros makes text order match numeric order, and the limit of 6 fits
    // these 5 bytes.
    key.insert(0, 5 - key.size(), '0');
    pairs.emplace_back(key, static_cast<int32_t>(random() % 100000 + 1));
  }
  for (auto [ascending, unique] :
       {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
    SCOPED_TRACE(testing::Message()
                 << "ascending " << ascending << " unique " << unique);
    KeySorter sorter(6, nullptr, ascending, unique);
    // A 4096-byte limit holds far fewer than 20000 keys, so the sorter must write runs and merge
    // them; the check below requires more than 10 runs.
    sorter.set_memory_limit(4096);
    for (const auto& [key, record] : pairs) sorter.Add(Text(key), record);
    Result got;
    Variant v;
    int32_t r;
    while (sorter.Fetch(&v, &r)) got.emplace_back(Show(v), r);
    EXPECT_GT(sorter.spilled_runs(), 10u);

    // std::sort orders by key and then by record, as the ascending sorter does. Reversing that
    // gives keys in descending order, with equal keys in descending record order.
    Result expected = pairs;
    std::sort(expected.begin(), expected.end());
    if (!ascending) {
      std::reverse(expected.begin(), expected.end());
      if (unique) {  // the lowest record of each key survives
        std::stable_sort(
            expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
        // Unique descending still keeps each key's lowest record, so each group of equal keys is
        // turned back to ascending record order before std::unique keeps its first element.
        for (size_t i = 0; i < expected.size();) {
          size_t j = i;
          while (j < expected.size() && expected[j].first == expected[i].first)
            ++j;
          std::reverse(expected.begin() + i, expected.begin() + j);
          i = j;
        }
      }
    }
    // std::unique keeps the first pair of each run of equal keys; after an ascending sort, that is
    // the lowest record.
    if (unique) {
      expected.erase(std::unique(expected.begin(), expected.end(),
                                 [](const auto& a, const auto& b) {
                                   return a.first == b.first;
                                 }),
                     expected.end());
    }
    EXPECT_EQ(got, expected);
  }
}

// Wide keys sharing long prefixes exercise the radix sort's prefix skipping
// and its small-range sort; numbers exercise the order-preserving encoding.
TEST(KeySorterTest, InMemorySortMatchesAPlainSort) {
  std::mt19937 random(7);
  std::vector<std::string> texts;
  std::vector<double> numbers;
  for (int i = 0; i < 5000; ++i) {
    // Each text is x's with one letter a-d placed at position 150-152, then cut to 150-199 bytes.
    // Keys therefore share long prefixes, and many differ only in length or in that one byte.
    std::string s(200, 'x');
    s[150 + random() % 3] = static_cast<char>('a' + random() % 4);
    s.resize(150 + random() % 50);
    texts.push_back(s);
    // An mt19937 value minus 2e9 lies between about -2e9 and 2.3e9; dividing it by 1-1000 gives
    // both signs and many magnitudes.
    numbers.push_back((static_cast<double>(random()) - 2e9) /
                      static_cast<double>(1 + random() % 1000));
  }
  // The limits 201 and 9 are one more than the widest text (200 bytes) and a number (8 bytes).
  KeySorter text_sorter(201, nullptr, true, false);
  KeySorter number_sorter(9, nullptr, true, false);
  for (size_t i = 0; i < texts.size(); ++i) {
    text_sorter.Add(Text(texts[i]), static_cast<int32_t>(i + 1));
    number_sorter.Add(Number(numbers[i]), static_cast<int32_t>(i + 1));
  }
  std::vector<std::pair<std::string, int32_t>> expected_texts;
  std::vector<std::pair<double, int32_t>> expected_numbers;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string padded = texts[i];
    // The sorter compares blank-padded keys, so the reference sort pads every text to 200 as well.
    padded.resize(200, ' ');
    expected_texts.emplace_back(padded, static_cast<int32_t>(i + 1));
    expected_numbers.emplace_back(numbers[i], static_cast<int32_t>(i + 1));
  }
  std::sort(expected_texts.begin(), expected_texts.end());
  std::sort(expected_numbers.begin(), expected_numbers.end());
  Variant v;
  int32_t r;
  for (const auto& [text, record] : expected_texts) {
    ASSERT_TRUE(text_sorter.Fetch(&v, &r));
    // The fetched text is padded the same way before comparing, whatever trailing blanks it
    // carries.
    std::string got(v.text());
    got.resize(200, ' ');
    ASSERT_EQ(got, text);
    ASSERT_EQ(r, record);
  }
  EXPECT_FALSE(text_sorter.Fetch(&v, &r));
  for (const auto& [number, record] : expected_numbers) {
    ASSERT_TRUE(number_sorter.Fetch(&v, &r));
    // The comparison is exact: the number encoding must return the double that was added,
    // unchanged.
    ASSERT_EQ(v.AsFloat(), number);
    ASSERT_EQ(r, record);
  }
  EXPECT_FALSE(number_sorter.Fetch(&v, &r));
}

}  // namespace
}  // namespace vpdir::index
