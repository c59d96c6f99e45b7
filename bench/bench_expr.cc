// The expression engine against a hand-written loop that makes the same
// test on the same records: a filter over 1,000,000 in-memory records of
// the water-user table, compiled once and evaluated per record.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "bench_random.h"
#include "expr/expression.h"
#include "support/memory_table.h"
#include "text/codepage.h"

namespace {

using vpdir::expr::Expression;
using vpdir::expr::ExprValue;
using vpdir::test_support::MemoryTable;

constexpr int kRecords = 1000000;

// The water-user table (bench_random.h) in memory.
MemoryTable& Table() {
  static MemoryTable* table = [] {
    auto* t = new MemoryTable(vpdir::bench::WaterUserFieldSpecs(), "INN");
    t->Reserve(kRecords);
    vpdir::bench::WaterUsers users(42);
    vpdir::bench::WaterUser values;
    for (int i = 0; i < kRecords; ++i) {
      users.Next(&values);
      // A quarter of the records hold "77" itself, so both sides of the
      // filter are exercised.
      if (users.rng().Next() % 4 == 0) values[0] = "77";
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
