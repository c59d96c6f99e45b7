// The expression engine against a hand-written loop that makes the same
// test on the same records: a filter over 1,000,000 in-memory records of
// the water-user table, compiled once and evaluated per record.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "expr/expression.h"
#include "support/memory_table.h"
#include "text/codepage.h"

namespace {

using vpdir::expr::Expression;
using vpdir::expr::ExprValue;
using vpdir::test_support::MemoryTable;

constexpr int kRecords = 1000000;

// The water-user table: INN,C,12;NAME,C,200;OKPO,C,10;OKPF,C,2;OKFS,C,2;
// OKVED,C,8;OKONX,C,5;OGRN,C,15;UADR,C,160;FADR,C,160;TIP,C,2;BVU,C,4;
// ERR,C,3;GUIV,C,6;NEW,C,1;SOTR,C,20;DAT,C,8.
MemoryTable& Table() {
  static MemoryTable* table = [] {
    auto* t = new MemoryTable({{"INN", 'C', 12, 0},
                               {"NAME", 'C', 200, 0},
                               {"OKPO", 'C', 10, 0},
                               {"OKPF", 'C', 2, 0},
                               {"OKFS", 'C', 2, 0},
                               {"OKVED", 'C', 8, 0},
                               {"OKONX", 'C', 5, 0},
                               {"OGRN", 'C', 15, 0},
                               {"UADR", 'C', 160, 0},
                               {"FADR", 'C', 160, 0},
                               {"TIP", 'C', 2, 0},
                               {"BVU", 'C', 4, 0},
                               {"ERR", 'C', 3, 0},
                               {"GUIV", 'C', 6, 0},
                               {"NEW", 'C', 1, 0},
                               {"SOTR", 'C', 20, 0},
                               {"DAT", 'C', 8, 0}},
                              "INN");
    t->Reserve(kRecords);
    using vpdir::text::Utf8ToCp1251;
    const std::vector<std::string> kinds = {
        Utf8ToCp1251("ООО "), Utf8ToCp1251("ооо "), Utf8ToCp1251("ЗАО "),
        Utf8ToCp1251("ИП "),  Utf8ToCp1251("МУП "), Utf8ToCp1251("ОАО ")};
    const std::vector<std::string> words = {
        Utf8ToCp1251("\"Водоканал\""), Utf8ToCp1251("\"Ромашка\""),
        Utf8ToCp1251("Иванов Иван Иванович"),
        Utf8ToCp1251("\"Теплоэнерго\" г. Ярославль"),
        Utf8ToCp1251("\"Речной порт\"")};
    const std::string address =
        Utf8ToCp1251("150000, г. Ярославль, ул. Свободы, д. 1");
    std::mt19937 rng(42);
    std::vector<std::string> values(17);
    for (int i = 0; i < kRecords; ++i) {
      // A quarter of the records hold "77" itself, so both sides of the
      // filter are exercised.
      if (rng() % 4 == 0) {
        values[0] = "77";
      } else {
        values[0] = std::to_string(100000000000ull + rng() % 899999999999ull);
      }
      values[1] = kinds[rng() % kinds.size()] + words[rng() % words.size()] +
                  " " + std::to_string(i);
      values[2] = std::to_string(10000000 + rng() % 89999999);
      values[8] = values[9] = address;
      values[16] = "20240115";
      t->Append(values);
    }
    return t;
  }();
  return *table;
}

void RunEngine(benchmark::State& state, std::string_view utf8) {
  MemoryTable& table = Table();
  Expression e(&table.link(), false, "INN", vpdir::text::Utf8ToCp1251(utf8));
  ExprValue v;
  for (auto _ : state) {
    int64_t hits = 0;
    for (int32_t n = 1; n <= kRecords; ++n) {
      table.Go(n);
      e.Evaluate(&v);
      hits += v.boolean;
    }
    benchmark::DoNotOptimize(hits);
    state.counters["hits"] = static_cast<double>(hits);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// UPPER(NAME) = "ООО*" by hand: the field upper-cased, trailing blanks
// removed, then the prefix test.
bool NameTest(const char* record, size_t name_offset, std::string_view prefix) {
  const unsigned char* up = vpdir::text::UpperTable();
  char upper[200];
  for (size_t i = 0; i < 200; ++i) {
    upper[i] = static_cast<char>(
        up[static_cast<unsigned char>(record[name_offset + i])]);
  }
  const std::string_view name = TrimRight(std::string_view(upper, 200));
  return name.size() >= prefix.size() &&
         name.substr(0, prefix.size()) == prefix;
}

void RunHand(benchmark::State& state, bool with_inn) {
  MemoryTable& table = Table();
  const std::string prefix = vpdir::text::Utf8ToCp1251("ООО");
  const size_t inn = table.offset(1);
  const size_t name = table.offset(2);
  for (auto _ : state) {
    int64_t hits = 0;
    for (int32_t n = 1; n <= kRecords; ++n) {
      table.Go(n);
      const char* rec = table.record();
      if (with_inn) {
        hits += TrimRight(std::string_view(rec + inn, 12)) == "77" &&
                NameTest(rec, name, prefix);
      } else {
        hits += NameTest(rec, name, prefix);
      }
    }
    benchmark::DoNotOptimize(hits);
    state.counters["hits"] = static_cast<double>(hits);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Engine_InnAndUpperName(benchmark::State& state) {
  RunEngine(state, "INN = \"77\" .AND. UPPER(NAME) = \"ООО*\"");
}
void BM_Hand_InnAndUpperName(benchmark::State& state) { RunHand(state, true); }
void BM_Engine_UpperName(benchmark::State& state) {
  RunEngine(state, "UPPER(NAME) = \"ООО*\"");
}
void BM_Hand_UpperName(benchmark::State& state) { RunHand(state, false); }

BENCHMARK(BM_Engine_InnAndUpperName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hand_InnAndUpperName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_UpperName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hand_UpperName)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
