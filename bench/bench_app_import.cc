// The spreadsheet import of a new directory from a 10,000-row workbook:
//
//   BM_ImportSheet/0 ImportSheet as the start-up runs it: INN.DBF created
//                    with its unique tag IND, the fourth worksheet of
//                    ИНН.xls walked with FreeXL, every data row appended
//                    and posted (the tag kept current), the table closed
//   BM_ImportSheet/1 the same from ИНН.xlsx (libzip and libxml2)
//
// The workbooks come from the sample generator (tools/sample/make_workbook.py,
// Debian's /usr/bin/python3 with python3-xlwt) once before the runs, with
// the same rows, each in a fresh directory under /tmp that is the working
// directory during its runs; both are removed at the end. Each iteration
// starts without INN.DBF and inn.mdx (their removal is not timed).
//
// Usage: bench_app_import [--rows=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/import_sheet.h"
#include "bench_setup.h"
#include "core/scripted_ui.h"
#include "platform/file.h"
#include "tables/user_db.h"

namespace {

int g_rows = 10000;
std::string g_dirs[2];  // with ИНН.xls, with ИНН.xlsx

void BM_ImportSheet(benchmark::State& state) {
  const std::string& dir = g_dirs[state.range(0)];
  if (chdir(dir.c_str()) != 0) {
    state.SkipWithError("chdir");
    return;
  }
  vpdir::core::ScriptedUi ui;
  vpdir::core::ScopedUi scope(&ui);
  vpdir::app::AppState app;
  app.path_sp = dir + "/";
  int appended = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* name : {"INN.DBF", "INN.mdx"}) {
      std::filesystem::remove(dir + "/" + name);
    }
    ui.ClearCalls();
    vpdir::tables::UserDb db;
    state.ResumeTiming();
    const vpdir::app::ImportSheetResult result =
        vpdir::app::ImportSheet(db, app);
    if (!result.rows_read) {
      state.SkipWithError("the workbook was not read");
      return;
    }
    appended = result.rows.appended;
  }
  state.counters["rows"] = appended;
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(appended) * state.iterations(),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportSheet)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  g_rows =
      static_cast<int>(vpdir::bench::TakeCount(&argc, argv, "rows", g_rows));
  benchmark::Initialize(&argc, argv);
  const vpdir::bench::ScratchDir xls_dir("bench_app_import.");
  const vpdir::bench::ScratchDir xlsx_dir("bench_app_import.");
  g_dirs[0] = xls_dir.path();
  g_dirs[1] = xlsx_dir.path();
  // The source tree: this file lies in its bench/ folder.
  const std::string source_dir =
      std::filesystem::path(__FILE__).parent_path().parent_path().string();
  int rc = 0;
  for (const std::string& book :
       {g_dirs[0] + "/ИНН.xls", g_dirs[1] + "/ИНН.xlsx"}) {
    if (rc != 0) break;
    const std::string command = "/usr/bin/python3 '" + source_dir +
                                "/tools/sample/make_workbook.py' '" + book +
                                "' --count " + std::to_string(g_rows) +
                                " --seed 2012";
    rc = std::system(command.c_str());
    if (rc != 0) {
      std::fprintf(stderr, "%s failed (needs python3-xlwt)\n", command.c_str());
    }
  }
  if (rc == 0) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (chdir("/") != 0) std::perror("chdir");
  return rc == 0 ? 0 : 1;
}
