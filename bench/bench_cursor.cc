// Benchmarks of the record handler on a directory-sized water-user table
// (1,000,000 records of 619 bytes, tag INN in INN.MDX), each next to its
// reference in the same run:
//
//   BM_WalkTagOrder      every record in INN order, all 17 fields read as
//                        text (StringGet); target under 0.33 s, 3x faster
//                        than the fastest peer's scan (0.97 s)
//   BM_WalkNaturalOrder  the same walk in physical order (the ratio is
//                        reported)
//   BM_Walk...Views      both walks with StringGetView (the text without a
//                        string made for it, as a list refill reads)
//   BM_WalkTagOrderInto  the tag walk with StringGetTo (each field's text
//                        copied into a string kept from record to record,
//                        as a dump or an export reads)
//   BM_FilterBitSet      the filter bit set of INN = "77" built over the
//                        table (SetFilter with rebuild)
//   BM_HandFilterLoop    a hand-written loop over the same file: read it in
//                        1 MiB pieces and compare each record's INN bytes;
//                        target: the bit set within 5x of it
//   BM_Pack              Pack of the table with 10% of its records deleted
//                        and the tag open (rebuilt by the pack)
//   BM_CopyFile          a plain copy of the same table file (what cp does)
//
// The table is opened shared, as the directory program opens it (one walk
// also unshared). Before the benchmarks run, the table and its index are
// written out and dropped from the page cache, then read back by a walk in
// physical order (not timed): the program meets a table read from the
// disk, not one it has just written itself (the kernel keeps the pages of
// a file it reads through a mapping in larger pieces where it can). Times
// are wall-clock means; on a busy machine compare the CPU column as well.
// The tables live in a fresh directory under /tmp, removed at the end.
//
// Usage: bench_cursor [--records=N] [--keep=DIR] [Google Benchmark flags]
// --keep builds the tables in DIR once and reuses them on later runs (the
// same files, so that runs of different builds compare the same pages).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_random.h"
#include "bench_setup.h"
#include "cursor/dbf_handler.h"

namespace {

namespace fs = std::filesystem;
using vpdir::cursor::DbfHandler;

constexpr int kFieldCount = vpdir::bench::kWaterUserFieldCount;
constexpr size_t kChunk = 1 << 20;
constexpr double kTagWalkTarget = 0.33;  // seconds
constexpr double kFilterTarget = 5.0;    // times the hand-written loop

int64_t g_records = 1000000;
std::string g_dir;
std::string g_keep;        // --keep: the directory kept between runs
std::string g_table;       // INN.DBF with INN.MDX
std::string g_pack_table;  // PACK.DBF: the master copy of a pack
std::map<std::string, double> g_seconds;  // mean wall seconds per benchmark

[[noreturn]] void Die(const char* what, const std::string& arg) {
  std::fprintf(stderr, "bench_cursor: %s %s\n", what, arg.c_str());
  std::exit(1);
}

void BuildTable(const std::string& name, int64_t records, bool some_deleted) {
  vpdir::bench::MakeWaterUserTable(name);
  DbfHandler t(name, true, false);
  vpdir::bench::WaterUsers users(20240611);
  vpdir::bench::WaterUser w;
  for (int64_t r = 1; r <= records; ++r) {
    users.Next(&w);
    // One INN in 10,000 is the bare region code the filter looks for.
    if (users.rng().Next() % 10000 == 0) w[0] = "77";
    t.BlankRecord();
    for (int n = 1; n <= kFieldCount; ++n) t.StringPut(n, w[n - 1]);
    const bool deleted = some_deleted && users.rng().Next() % 10 == 0;
    t.AppendRec();
    if (deleted) t.Delete();
  }
  t.IndexOn(fs::path(name).replace_extension(".MDX").string(), "INN",
            vpdir::cursor::kSortAscending, vpdir::cursor::kDuplicateKeys, "",
            "INN");
  t.Close();
}

// Writes the file's pages out and drops them from the page cache.
void DropCachedPages(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die("cannot open", name);
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// The table and its index as read from the disk: dropped from the page
// cache, the index then read back with plain reads, the table by the
// engine in a walk in physical order.
void ReadBackFromDisk(const std::string& table) {
  const std::string index = fs::path(table).replace_extension(".MDX").string();
  DropCachedPages(table);
  DropCachedPages(index);
  const int fd = ::open(index.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die("cannot open", index);
  std::vector<char> buf(kChunk);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
  DbfHandler t(table, false, true);
  for (t.GetRec(vpdir::core::kNavTop); !t.eof();
       t.GetRec(vpdir::core::kNavNext)) {
  }
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since)
      .count();
}

void Record(benchmark::State& state, const char* name, double total) {
  g_seconds[name] = total / static_cast<double>(state.iterations());
}

// How a walk reads the fields' texts.
enum class Read { kString, kInto, kView };

void Walk(benchmark::State& state, bool tag_order, const char* name,
          bool shared = true, Read read = Read::kString) {
  DbfHandler t(g_table, false, shared);
  if (tag_order) {
    t.IndexFileOpen(fs::path(g_table).replace_extension(".MDX").string());
    t.SetOrder("INN", false);
  }
  double total = 0;
  int64_t records = 0;
  std::vector<std::string> texts(kFieldCount + 1);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    records = 0;
    t.GetRec(vpdir::core::kNavTop);
    while (!t.eof()) {
      if (read == Read::kView) {
        for (int n = 1; n <= kFieldCount; ++n) {
          std::string_view s = t.StringGetView(n);
          benchmark::DoNotOptimize(s.data());
        }
      } else if (read == Read::kInto) {
        for (int n = 1; n <= kFieldCount; ++n) {
          t.StringGetTo(n, &texts[static_cast<size_t>(n)]);
          benchmark::DoNotOptimize(texts[static_cast<size_t>(n)].data());
        }
      } else {
        for (int n = 1; n <= kFieldCount; ++n) {
          std::string s = t.StringGet(n);
          benchmark::DoNotOptimize(s.data());
        }
      }
      ++records;
      t.GetRec(vpdir::core::kNavNext);
    }
    total += Seconds(start);
  }
  if (records != g_records) state.SkipWithError("walk lost records");
  state.counters["records"] = static_cast<double>(records);
  Record(state, name, total);
}

void BM_WalkTagOrder(benchmark::State& state) { Walk(state, true, "tag walk"); }
// The same walk with the table and index held unshared (--exclusive):
// index nodes then come from the node cache, records still one read each.
void BM_WalkTagOrderExclusive(benchmark::State& state) {
  Walk(state, true, "tag walk, unshared", false);
}
void BM_WalkTagOrderViews(benchmark::State& state) {
  Walk(state, true, "tag walk, views", true, Read::kView);
}
void BM_WalkTagOrderInto(benchmark::State& state) {
  Walk(state, true, "tag walk, into strings", true, Read::kInto);
}
void BM_WalkNaturalOrderViews(benchmark::State& state) {
  Walk(state, false, "natural walk, views", true, Read::kView);
}
void BM_WalkNaturalOrder(benchmark::State& state) {
  Walk(state, false, "natural walk");
}

void BM_FilterBitSet(benchmark::State& state) {
  DbfHandler t(g_table, false, true);
  t.SetFilterActive(true);
  double total = 0;
  int64_t matches = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    t.SetFilter("INN = \"77\"", false, true, true);
    total += Seconds(start);
  }
  for (int64_t r = 1; r <= g_records; ++r)
    matches += t.filter_bits()->Test(r) ? 1 : 0;
  state.counters["matches"] = static_cast<double>(matches);
  Record(state, "filter bit set", total);
}

void BM_HandFilterLoop(benchmark::State& state) {
  DbfHandler probe(g_table, false, true);
  const size_t header = probe.header_length();
  const size_t length = probe.record_length();
  const size_t inn = static_cast<size_t>(probe.FieldOffset(1));
  probe.Close();
  const char want[] = "77          ";
  std::vector<char> buf(kChunk / length * length);
  double total = 0;
  int64_t matches = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(g_table.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Die("cannot open", g_table);
    matches = 0;
    off_t at = static_cast<off_t>(header);
    for (;;) {
      const ssize_t got = ::pread(fd, buf.data(), buf.size(), at);
      if (got <= 0) break;
      const size_t whole = static_cast<size_t>(got) / length;
      for (size_t i = 0; i < whole; ++i) {
        const char* rec = buf.data() + i * length;
        if (rec[0] == ' ' && std::memcmp(rec + inn, want, 12) == 0) ++matches;
      }
      if (whole == 0) break;
      at += static_cast<off_t>(whole * length);
    }
    ::close(fd);
    total += Seconds(start);
  }
  state.counters["matches"] = static_cast<double>(matches);
  Record(state, "hand filter loop", total);
}

void BM_Pack(benchmark::State& state) {
  const std::string work = g_dir + "/WORK.DBF";
  const std::string work_mdx = g_dir + "/WORK.MDX";
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(g_pack_table, work, fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(g_pack_table).replace_extension(".MDX"), work_mdx,
                  fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    {
      DbfHandler t(work, true, false);
      t.IndexFileOpen(work_mdx);
      t.Pack();
      t.Close();
    }
    total += Seconds(start);
  }
  Record(state, "pack", total);
}

void BM_CopyFile(benchmark::State& state) {
  const std::string copy = g_dir + "/COPY.DBF";
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    fs::copy_file(g_pack_table, copy);
    total += Seconds(start);
  }
  Record(state, "cp", total);
}

BENCHMARK(BM_WalkTagOrder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WalkTagOrderExclusive)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_WalkTagOrderViews)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WalkTagOrderInto)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WalkNaturalOrder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WalkNaturalOrderViews)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_FilterBitSet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HandFilterLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond)->Iterations(2);

void PrintRatio(const char* what, const char* a, const char* b,
                const char* target) {
  if (!g_seconds.count(a) || !g_seconds.count(b) || g_seconds[b] <= 0) return;
  std::printf("%-34s %.3f s / %.3f s = %.2f  %s\n", what, g_seconds[a],
              g_seconds[b], g_seconds[a] / g_seconds[b], target);
}

}  // namespace

int main(int argc, char** argv) {
  g_records = vpdir::bench::TakeCount(&argc, argv, "records", g_records);
  g_keep = vpdir::bench::TakeFlag(&argc, argv, "keep");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const vpdir::bench::ScratchDir dir("bench_cursor_", g_keep);
  g_dir = dir.path();
  g_table = g_dir + "/INN.DBF";
  g_pack_table = g_dir + "/PACK.DBF";
  int status = 0;
  try {
    const bool built =
        !g_keep.empty() && fs::exists(g_table) &&
        fs::exists(fs::path(g_table).replace_extension(".MDX")) &&
        fs::exists(g_pack_table);
    if (!built) {
      std::fprintf(stderr, "building %lld records in %s ...\n",
                   static_cast<long long>(g_records), g_dir.c_str());
      BuildTable(g_table, g_records, false);
      BuildTable(g_pack_table, g_records, true);
    }
    ReadBackFromDisk(g_table);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n");
    for (const char* walk :
         {"tag walk", "tag walk, views", "tag walk, into strings"}) {
      if (!g_seconds.count(walk)) continue;
      std::printf("%-34s %.3f s  (target under %.2f s: %s)\n", walk,
                  g_seconds[walk], kTagWalkTarget,
                  g_seconds[walk] < kTagWalkTarget ? "met" : "missed");
    }
    PrintRatio("tag order / natural order", "tag walk", "natural walk", "");
    PrintRatio("the same with StringGetView", "tag walk, views",
               "natural walk, views", "");
    PrintRatio("tag order unshared / natural order", "tag walk, unshared",
               "natural walk", "");
    PrintRatio("filter bit set / hand loop", "filter bit set",
               "hand filter loop", "(target at most 5)");
    if (g_seconds.count("filter bit set") &&
        g_seconds.count("hand filter loop")) {
      std::printf("%-34s %s\n", "",
                  g_seconds["filter bit set"] <=
                          kFilterTarget * g_seconds["hand filter loop"]
                      ? "met"
                      : "missed");
    }
    PrintRatio("pack / cp", "pack", "cp", "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_cursor: %s\n", e.what());
    status = 1;
  }
  benchmark::Shutdown();
  return status;
}
