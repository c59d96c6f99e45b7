// The bulk build of one index tag over a directory-sized water-user table
// (1,000,000 records of 619 bytes, INN scrambled), measured next to
// `LC_ALL=C sort` over the same keys in the same run:
//
//   BM_BuildInnTag     the whole build: the table opened and read record by
//                      record, the key expression INN evaluated on each
//                      record, the keys sorted (KeySorter) and the tag's
//                      tree written bottom-up into a new MDX file (MdxFile
//                      AddTag, whose build is MdxWriter::BuildTag)
//   BM_BuildInnTagCdx  the same build into a new CDX file (CdxFile AddTag,
//                      whose build is CdxWriter::BuildTag)
//   BM_BuildInnNdx     the same build into a new NDX file (NdxWriter)
//   BM_BuildInnNtx     the same build into a new NTX file (NtxWriter)
//   BM_SortReference   `LC_ALL=C sort -o OUT KEYS` run as a child process
//                      over a file of the same keys, one per line
//   BM_SorterOnly      the sorter alone: the keys from memory in, all of
//                      them fetched back in order
//   BM_SorterSpilled   the same with a 4 MiB buffer, so that the keys go
//                      through runs on a temporary file and a merge
//
// After the runs the ratio build / sort of each format is printed with its
// target (at most 1.0).
//
// The table and the key file live in a fresh directory under /tmp, removed
// at the end. Both are written before the benchmarks and read once, so the
// build and sort start from the same warm page cache. All times are wall
// times (sort's work happens in another process).
//
// Usage: bench_index_build [--records=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_file_table.h"
#include "bench_random.h"
#include "bench_setup.h"
#include "core/errors.h"
#include "core/variant.h"
#include "dbf/dbf_fields.h"
#include "index/cdx_file.h"
#include "index/index_factory.h"
#include "index/index_table.h"
#include "index/key_sorter.h"
#include "index/mdx_file.h"

namespace {

using vpdir::core::Variant;
using vpdir::dbf::DbfFields;
using vpdir::index::KeySorter;

constexpr int kFieldCount = vpdir::bench::kWaterUserFieldCount;

int64_t g_records = 1000000;
std::string g_dir;
std::string g_table;
std::string g_keys;                            // the INN values, one per line
std::string g_sorted;                          // sort's output
std::string g_index;                           // the build's index file
std::string g_index_cdx;                       // the CDX build's file
std::vector<vpdir::bench::WaterUser> g_users;  // the records' values
std::vector<std::string> g_inn;                // the INN of each record

double g_build_seconds = 0;
double g_build_cdx_seconds = 0;
double g_sort_seconds = 0;
double g_ndx_seconds = 0;  // best build of the NDX and NTX files
double g_ntx_seconds = 0;

[[noreturn]] void Die(const char* what, const std::string& path) {
  std::fprintf(stderr, "bench_index_build: %s %s: %s\n", what, path.c_str(),
               std::strerror(errno));
  std::exit(2);
}

// The water users, their INNs scrambled: 12 digits for persons, 10
// (blank-padded in the field) for legal entities; one in 50 repeats an
// earlier one, as in a real directory.
void MakeKeys() {
  vpdir::bench::WaterUsers users(20240611);
  g_users.resize(static_cast<size_t>(g_records));
  g_inn.resize(static_cast<size_t>(g_records));
  for (size_t i = 0; i < g_users.size(); ++i) {
    users.Next(&g_users[i]);
    if (i > 0 && users.rng().Next() % 50 == 0)
      g_users[i][0] = g_inn[users.rng().Next() % i];
    g_inn[i] = g_users[i][0];
  }
}

void MakeTable() {
  vpdir::bench::MakeWaterUserTable(g_table);
  DbfFields table(g_table, /*read_write=*/true, /*shared=*/false);
  for (const vpdir::bench::WaterUser& w : g_users) {
    table.BlankRecord();
    for (int n = 1; n <= kFieldCount; ++n) table.StringPut(n, w[n - 1]);
    table.AppendRec();
  }
  table.Close();

  std::FILE* keys = std::fopen(g_keys.c_str(), "wb");
  if (!keys) Die("cannot create", g_keys);
  for (const std::string& inn : g_inn) {
    std::fwrite(inn.data(), 1, inn.size(), keys);
    std::fputc('\n', keys);
  }
  if (std::fclose(keys) != 0) Die("cannot write", g_keys);
}

// Reads a file once so that both sides start from a warm page cache.
void Warm(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die("cannot open", path);
  std::vector<char> buf(1 << 20);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}

// The whole build of tag IND on INN into a new inn.mdx, as the settings
// window's re-creation of the index does it; returns the keys in the tag.
template <typename File>
int64_t BuildInnTag(const std::string& index) {
  DbfFields table(g_table, /*read_write=*/false, /*shared=*/false);
  vpdir::bench::FileTable build(&table, false);
  table.GetRec(
      vpdir::core::kNavTop);  // the key's type and length come from a record
  File file(&build, index, /*create=*/true, /*overwrite=*/true,
            /*read_write=*/true, /*shared=*/false);
  file.AddTag("IND", "INN", "", /*unique=*/false, /*ascending=*/true);
  file.Close();
  return build.keys();
}

// The same build into a new single-tag file (.ndx or .ntx, by the name).
int64_t BuildInnSingle(const std::string& name) {
  DbfFields table(g_table, /*read_write=*/false, /*shared=*/false);
  vpdir::bench::FileTable build(&table, false);
  table.GetRec(vpdir::core::kNavTop);
  vpdir::index::IndexOpenMode mode;
  mode.create = mode.overwrite = true;
  mode.shared = false;
  std::unique_ptr<vpdir::index::IndexFile> file =
      vpdir::index::OpenIndexFile(&build, name, mode);
  file->AddTag("", "INN", "", /*unique=*/false, /*ascending=*/true);
  file->Close();
  return build.keys();
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

template <typename File>
void RunBuild(benchmark::State& state, const std::string& index, double* best) {
  int64_t keys = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    keys = BuildInnTag<File>(index);
    const double s = Seconds(start);
    if (*best == 0 || s < *best) *best = s;
  }
  if (keys != g_records) state.SkipWithError("key count differs");
  state.SetItemsProcessed(state.iterations() * keys);
}
void BM_BuildInnTag(benchmark::State& state) {
  RunBuild<vpdir::index::MdxFile>(state, g_index, &g_build_seconds);
}
void BM_BuildInnTagCdx(benchmark::State& state) {
  RunBuild<vpdir::index::CdxFile>(state, g_index_cdx, &g_build_cdx_seconds);
}
BENCHMARK(BM_BuildInnTag)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildInnTagCdx)->Unit(benchmark::kMillisecond)->UseRealTime();

void RunSingle(benchmark::State& state, const std::string& ext, double* best) {
  int64_t keys = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    keys = BuildInnSingle(g_dir + "/inn." + ext);
    const double s = Seconds(start);
    if (*best == 0 || s < *best) *best = s;
  }
  if (keys != g_records) state.SkipWithError("key count differs");
  state.SetItemsProcessed(state.iterations() * keys);
}
void BM_BuildInnNdx(benchmark::State& state) {
  RunSingle(state, "ndx", &g_ndx_seconds);
}
void BM_BuildInnNtx(benchmark::State& state) {
  RunSingle(state, "ntx", &g_ntx_seconds);
}
BENCHMARK(BM_BuildInnNdx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildInnNtx)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SortReference(benchmark::State& state) {
  const std::string command =
      "LC_ALL=C sort -o '" + g_sorted + "' '" + g_keys + "'";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sort failed");
      break;
    }
    const double s = Seconds(start);
    if (g_sort_seconds == 0 || s < g_sort_seconds) g_sort_seconds = s;
  }
  state.SetItemsProcessed(state.iterations() * g_records);
}
BENCHMARK(BM_SortReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void RunSorter(benchmark::State& state, size_t memory_limit) {
  std::vector<Variant> values(g_inn.size());
  for (size_t i = 0; i < g_inn.size(); ++i) values[i].SetString(g_inn[i]);
  size_t runs = 0;
  for (auto _ : state) {
    KeySorter sorter(13, nullptr, true, false);
    sorter.set_memory_limit(memory_limit);
    sorter.Reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      sorter.Add(values[i], static_cast<int32_t>(i + 1));
    }
    Variant v;
    int32_t record;
    int64_t n = 0;
    while (sorter.Fetch(&v, &record)) ++n;
    runs = sorter.spilled_runs();
    if (n != g_records) state.SkipWithError("key count differs");
  }
  state.counters["runs"] = static_cast<double>(runs);
  state.SetItemsProcessed(state.iterations() * g_records);
}
void BM_SorterOnly(benchmark::State& state) {
  RunSorter(state, KeySorter::kDefaultMemoryLimit);
}
void BM_SorterSpilled(benchmark::State& state) { RunSorter(state, 4 << 20); }
BENCHMARK(BM_SorterOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SorterSpilled)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  g_records = vpdir::bench::TakeCount(&argc, argv, "records", g_records);
  benchmark::Initialize(&argc, argv);
  const vpdir::bench::ScratchDir dir("bench_index_build_");
  g_dir = dir.path();
  g_table = g_dir + "/INN.DBF";
  g_keys = g_dir + "/keys.txt";
  g_sorted = g_dir + "/sorted.txt";
  g_index = g_dir + "/inn.mdx";
  g_index_cdx = g_dir + "/inn.cdx";
  MakeKeys();
  MakeTable();
  Warm(g_table);
  Warm(g_keys);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (g_build_seconds > 0 && g_sort_seconds > 0) {
    std::printf(
        "\nbuild of tag INN over %lld records: %.3f s; LC_ALL=C sort of the "
        "same keys: %.3f s; ratio %.2f (target <= 1.00)\n",
        static_cast<long long>(g_records), g_build_seconds, g_sort_seconds,
        g_build_seconds / g_sort_seconds);
  }
  for (const auto& [format, seconds] :
       {std::pair<const char*, double>{"CDX", g_build_cdx_seconds},
        {"NDX", g_ndx_seconds},
        {"NTX", g_ntx_seconds}}) {
    if (seconds > 0 && g_sort_seconds > 0) {
      std::printf(
          "%s build over %lld records: %.3f s; ratio to sort %.2f "
          "(target <= 1.00)\n",
          format, static_cast<long long>(g_records), seconds,
          seconds / g_sort_seconds);
    }
  }
  return 0;
}
