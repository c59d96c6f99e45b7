// Benchmarks of the helper layer on the water-user table (100,000 records
// of 619 bytes, OEM text, tag IND on INN in INN.mdx), as the directory's
// list refill uses it:
//
//   BM_UserDbWalk   UserDb: OpenTable(INN.DBF, "IND"), GoTop, then until
//                   AtEnd all 17 fields read with GetFieldText and
//                   SkipRecords(1), CloseTable; target under 0.15 s (half
//                   the list refill's budget)
//   BM_HandlerWalk  the same open and walk one layer down: the record
//                   handler in tag order reading every field with
//                   StringGet (the record handler's own walk)
//
// After the runs the time of the layer's walk and its ratio to the
// handler's are printed. The table is opened shared, as the program opens
// it; it lives in a fresh directory under /tmp, removed at the end.
//
// Usage: bench_tables [--records=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>

#include "app/import_sheet.h"
#include "bench_random.h"
#include "bench_setup.h"
#include "core/scripted_ui.h"
#include "core/ui.h"
#include "cursor/dbf_handler.h"
#include "tables/user_db.h"

namespace {

namespace fs = std::filesystem;
using vpdir::tables::UserDb;

using vpdir::bench::kWaterUserFields;
constexpr int kFieldCount = vpdir::bench::kWaterUserFieldCount;
constexpr double kTarget = 0.15;  // seconds

int64_t g_records = 100000;
std::string g_dir;
std::string g_table;
std::map<std::string, double> g_seconds;

[[noreturn]] void Die(const char* what, const std::string& arg) {
  std::fprintf(stderr, "bench_tables: %s %s\n", what, arg.c_str());
  std::exit(1);
}

// The table through the layer itself: created OEM with tag IND, filled
// through an unshared dataset (an append to a shared table flushes each
// record), the tag rebuilt with duplicates allowed.
void BuildTable() {
  UserDb db;
  std::string schema = vpdir::app::kInnSchema;
  if (!db.TableService(UserDb::kCreate, g_table, schema, "", "", true, true))
    Die("cannot create", g_table);
  {
    vpdir::tables::DbfDataSet ds;
    ds.SetTableName(g_table);
    ds.set_exclusive(true);
    ds.Open();
    vpdir::bench::WaterUsers users(20240611);
    vpdir::bench::WaterUser w;
    for (int64_t r = 0; r < g_records; ++r) {
      users.Next(&w);
      ds.Append();
      for (int n = 0; n < kFieldCount; ++n) ds.field(n)->SetAsString(w[n]);
      ds.Post();
    }
  }
  db.BuildIndexTag(g_table, "IND", "INN", true);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
      .count();
}

void BM_UserDbWalk(benchmark::State& state) {
  vpdir::core::ScriptedUi ui;
  vpdir::core::ScopedUi scope(&ui);
  UserDb db;
  double total = 0;
  int64_t records = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    db.SelectArea(1);
    if (!db.OpenTable(g_table, "IND")) Die("cannot open", g_table);
    records = 0;
    for (db.GoTop(); !db.AtEnd(); db.SkipRecords(1)) {
      for (const auto& f : kWaterUserFields) {
        std::string s = db.GetFieldText(f.name);
        benchmark::DoNotOptimize(s.data());
      }
      ++records;
    }
    db.CloseTable();
    total += Seconds(start);
  }
  if (records != g_records) state.SkipWithError("walk lost records");
  state.counters["records"] = static_cast<double>(records);
  g_seconds["userdb"] = total / static_cast<double>(state.iterations());
}

void BM_HandlerWalk(benchmark::State& state) {
  double total = 0;
  int64_t records = 0;
  const std::string index = UserDb::IndexFileName(g_table);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    vpdir::cursor::DbfHandler t(g_table, true, true);
    t.IndexFileOpen(index);
    t.SetOrder("IND", false);
    records = 0;
    t.GetRec(vpdir::core::kNavTop);
    while (!t.eof()) {
      for (int n = 1; n <= kFieldCount; ++n) {
        std::string s = t.StringGet(n);
        benchmark::DoNotOptimize(s.data());
      }
      ++records;
      t.GetRec(vpdir::core::kNavNext);
    }
    t.Close();
    total += Seconds(start);
  }
  if (records != g_records) state.SkipWithError("walk lost records");
  state.counters["records"] = static_cast<double>(records);
  g_seconds["handler"] = total / static_cast<double>(state.iterations());
}

BENCHMARK(BM_UserDbWalk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HandlerWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  g_records = vpdir::bench::TakeCount(&argc, argv, "records", g_records);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const vpdir::bench::ScratchDir dir("bench_tables_");
  g_dir = dir.path();
  g_table = g_dir + "/INN.DBF";
  int status = 0;
  try {
    std::fprintf(stderr, "building %lld records in %s ...\n",
                 static_cast<long long>(g_records), g_dir.c_str());
    BuildTable();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n");
    if (g_seconds.count("userdb")) {
      std::printf("%-36s %.3f s  (target under %.2f s: %s)\n",
                  "UserDb open and walk, 17 fields", g_seconds["userdb"],
                  kTarget, g_seconds["userdb"] < kTarget ? "met" : "missed");
    }
    if (g_seconds.count("userdb") && g_seconds.count("handler") &&
        g_seconds["handler"] > 0) {
      std::printf("%-36s %.3f s / %.3f s = %.2f\n", "UserDb / record handler",
                  g_seconds["userdb"], g_seconds["handler"],
                  g_seconds["userdb"] / g_seconds["handler"]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_tables: %s\n", e.what());
    status = 1;
  }
  benchmark::Shutdown();
  return status;
}
