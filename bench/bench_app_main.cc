// Benchmarks of the main window over a directory of 100,000 water users
// (INN.DBF in the DOS code page with its tag IND, as the import makes it):
//
//   BM_FillList          the list refilled from the table through the
//                        table helper layer: every record in tag order,
//                        17 fields read as text, one 620-character line each
//   BM_SortByName        CBsortClick unticked: the lines (in INN order at
//                        the start of each run) sorted by name
//   BM_SearchNoMatch     BpClick with a text no line holds: every line's
//                        INN and NAME part looked through
//
// The targets are 0.3 s, 0.3 s and 0.1 s. The directory lives in a fresh
// working directory under /tmp, removed at the end.
//
// Usage: bench_app_main [--records=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/import_sheet.h"
#include "app/list_line.h"
#include "app/settings.h"
#include "app/tfm_main.h"
#include "bench_directory.h"
#include "bench_setup.h"
#include "core/bytes.h"
#include "core/scripted_ui.h"
#include "core/ui.h"
#include "tables/user_db.h"
#include "text/codepage.h"

namespace {

using vpdir::app::AppState;
using vpdir::app::TfmMain;
using vpdir::tables::UserDb;

int g_records = 100000;

std::string W(const char* utf8) { return vpdir::text::Utf8ToCp1251(utf8); }

// The main window started in the directory.
class Program {
 public:
  Program() : scope_(&ui_) {
    if (chdir(directory_.path().c_str()) != 0) std::abort();
    main_ = std::make_unique<TfmMain>(db_, state_, "");
    main_->FormActivate();
    if (state_.lines.size() != static_cast<size_t>(g_records)) {
      std::fprintf(stderr, "the list has %zu lines, not %d\n",
                   state_.lines.size(), g_records);
      std::abort();
    }
  }
  TfmMain& main() { return *main_; }
  AppState& state() { return state_; }

 private:
  vpdir::bench::WorkDirectory directory_{"bench_app_main.", g_records};
  vpdir::core::ScriptedUi ui_;
  vpdir::core::ScopedUi scope_;
  UserDb db_;
  AppState state_;
  std::unique_ptr<TfmMain> main_;
};

Program* g_program = nullptr;  // made and destroyed by main

Program& TheProgram() { return *g_program; }

void BM_FillList(benchmark::State& state) {
  TfmMain& m = TheProgram().main();
  for (auto _ : state) m.FillList();
  state.counters["lines"] = TheProgram().state().lines.size();
}
BENCHMARK(BM_FillList)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SortByName(benchmark::State& state) {
  Program& p = TheProgram();
  p.main().CBsort.checked = true;
  p.main().FillList();
  const std::vector<std::string> by_inn = p.state().lines;
  for (auto _ : state) {
    state.PauseTiming();
    p.state().lines = by_inn;
    p.main().CBsort.checked = false;
    state.ResumeTiming();
    p.main().CBsortClick();
  }
}
BENCHMARK(BM_SortByName)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_SearchNoMatch(benchmark::State& state) {
  TfmMain& m = TheProgram().main();
  m.EP.text = W("нет такой строки");
  for (auto _ : state) m.BpClick();
  if (m.Linf.caption != W("Строка не найдена!")) state.SkipWithError("found");
}
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  g_records = static_cast<int>(
      vpdir::bench::TakeCount(&argc, argv, "records", g_records));
  benchmark::Initialize(&argc, argv);
  // The directory is made before any timing and removed after the runs.
  auto program = std::make_unique<Program>();
  g_program = program.get();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_program = nullptr;
  return 0;
}
