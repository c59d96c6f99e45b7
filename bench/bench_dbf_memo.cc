// Benchmarks of memo fields for the three kinds of memo file (dBase III
// ".dbt", dBase IV ".dbt", FoxPro ".fpt"), on a table of 20,000 records
// whose memos are 10 to 2,000 bytes long, opened unshared and shared:
//
//   BM_MemoRead/<kind>/<shared>     every record's memo read as text
//                                   (StringGet), in physical order
//   BM_MemoReplace/<kind>/<shared>  every record's memo replaced by a text
//                                   of another length (StringPut, PutRec)
//
// kind: 0 dBase III, 1 dBase IV, 2 FoxPro; shared: 0 or 1. The tables live
// in a fresh directory under /tmp, removed at the end.
//
// Usage: bench_dbf_memo [--records=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/dbf_builder.h"
#include "dbf/dbf_fields.h"
#include "support/make_table.h"

namespace {

using vpdir::dbf::DbfFields;
using vpdir::dbf::TableKind;

int64_t g_records = 20000;
std::string g_dir;

constexpr TableKind kKinds[] = {TableKind::kDBaseIII, TableKind::kDBaseIV,
                                TableKind::kFoxPro2};

std::string TablePath(int kind) {
  return g_dir + "/memo" + std::to_string(kind) + ".dbf";
}

// Texts of 10 to 2,000 bytes, the same for every run.
std::string TextFor(int64_t i, int round) {
  const size_t length =
      10 + static_cast<size_t>((i * 7919 + round * 104729) % 1991);
  std::string s(length, 'a');
  for (size_t k = 0; k < length; k += 13)
    s[k] = static_cast<char>('a' + (i + k + round) % 26);
  return s;
}

void MakeTables() {
  for (int kind = 0; kind < 3; ++kind) {
    vpdir::test_support::MakeTable(TablePath(kind),
                                   {{"ID", 'N', 8, 0}, {"TXT", 'M', 10, 0}},
                                   kKinds[kind]);
    DbfFields t(TablePath(kind), /*read_write=*/true, /*shared=*/false);
    for (int64_t i = 0; i < g_records; ++i) {
      t.BlankRecord();
      t.NumberPut(1, static_cast<double>(i + 1));
      t.StringPut(2, TextFor(i, 0));
      t.AppendRec();
    }
    t.Close();
  }
}

void BM_MemoRead(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const bool shared = state.range(1) != 0;
  DbfFields t(TablePath(kind), /*read_write=*/false, shared);
  size_t bytes = 0;
  for (auto _ : state) {
    for (t.GetRec(vpdir::core::kNavTop); !t.eof();
         t.GetRec(vpdir::core::kNavNext)) {
      const std::string text = t.StringGet(2);
      bytes += text.size();
      benchmark::DoNotOptimize(text.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemoRead)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MemoReplace(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const bool shared = state.range(1) != 0;
  int round = 1;
  for (auto _ : state) {
    DbfFields t(TablePath(kind), /*read_write=*/true, shared);
    for (int64_t i = 1; i <= g_records; ++i) {
      t.GetRec(static_cast<int32_t>(i));
      if (shared && !t.RecLock()) state.SkipWithError("record lock refused");
      t.StringPut(2, TextFor(i, round));
      t.PutRec(static_cast<int32_t>(i));
      if (shared) t.Unlock();
    }
    t.Close();
    ++round;
  }
}
BENCHMARK(BM_MemoReplace)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--records=", 10) == 0) {
      g_records = std::atoll(argv[i] + 10);
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  char tmpl[] = "/tmp/bench_dbf_memo_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  g_dir = tmpl;
  MakeTables();
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_dir);
  return 0;
}
