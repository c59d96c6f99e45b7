// Shared pieces of the benchmarks' tables: the water-user fields and a
// deterministic pseudo-random filler, so that every run (and every
// benchmark binary) builds the same data.
#ifndef VPDIR_BENCH_BENCH_RANDOM_H_
#define VPDIR_BENCH_BENCH_RANDOM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vpdir::bench {

// A 64-bit linear congruential generator (Knuth's MMIX constants).
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
  }
  template <size_t N>
  const char* Pick(const char* const (&list)[N]) {
    return list[Next() % N];
  }
  // n decimal digits.
  std::string Digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + Next() % 10);
    return s;
  }
  // Cyrillic words (Windows-1251), between a quarter and three quarters of
  // max characters long, cut at max.
  std::string Words(size_t max) {
    static const char* const kWords[] = {"\xCE\xCE\xCE",
                                         "\xC2\xEE\xE4\xEE\xEA\xE0\xED\xE0\xEB",
                                         "\xF3\xEB.",
                                         "\xC3\xE0\xE3\xE0\xF0\xE8\xED\xE0",
                                         "\xE4. 12",
                                         "\xEE\xE1\xEB.",
                                         "\xE3. \xD2\xE2\xE5\xF0\xFC",
                                         "\xCC\xE8\xF0\xE0"};
    std::string s;
    const size_t want = max / 4 + Next() % (max / 2 + 1);
    while (s.size() < want) {
      if (!s.empty()) s += ' ';
      s += kWords[Next() % 8];
    }
    return s.substr(0, max);
  }

 private:
  uint64_t state_;
};

// The water-user table's fields, every one of type C (619-byte records).
struct FieldDef {
  const char* name;
  int width;
};
inline constexpr FieldDef kWaterUserFields[] = {
    {"INN", 12},  {"NAME", 200}, {"OKPO", 10}, {"OKPF", 2},   {"OKFS", 2},
    {"OKVED", 8}, {"OKONX", 5},  {"OGRN", 15}, {"UADR", 160}, {"FADR", 160},
    {"TIP", 2},   {"BVU", 4},    {"ERR", 3},   {"GUIV", 6},   {"NEW", 1},
    {"SOTR", 20}, {"DAT", 8}};

}  // namespace vpdir::bench

#endif  // VPDIR_BENCH_BENCH_RANDOM_H_
