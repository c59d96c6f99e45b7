// Random seeks on the tag IND (key INN) of a directory-sized water-user
// table: 1,000,000 records of 619 bytes, 17 C fields, INN scrambled.
//
//   BM_SeekShared     the table and its index opened shared: every seek
//                     reads the nodes of its path from the file (another
//                     program may have changed them)
//   BM_SeekUnshared   opened unshared: nothing else can change the file,
//                     so decoded nodes stay in memory
//   BM_SeekNdx        the same seeks on an NDX file of the same key,
//   BM_SeekNtx        on an NTX file, and on a CDX file holding the one
//   BM_SeekCdx        tag, all opened unshared: reported against the MDX
//                     tag's unshared rate
//   BM_ReadFloor      what the shared seeks cannot go below: for each seek,
//                     as many 1 KB reads at random block offsets of the
//                     index file as the tree has levels, and nothing else
//
// Each iteration is 100,000 exact seeks of INNs taken at random from the
// table (every one is found). After the runs the seeks per second of each
// are printed with their targets (at least 450,000 shared, 1,500,000
// unshared), and CDX's against MDX's: the median of the repetitions (with
// --benchmark_repetitions; run with --benchmark_enable_random_interleaving
// so that a busy spell of the machine does not fall on one of them only).
//
// The table lives in a fresh directory under /tmp, removed at the end.
//
// Usage: bench_index_seek [--records=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_file_table.h"
#include "bench_random.h"
#include "bench_setup.h"
#include "core/bytes.h"
#include "dbf/dbf_fields.h"
#include "index/index_factory.h"
#include "index/index_table.h"
#include "index/mdx_file.h"

namespace {

using vpdir::dbf::DbfFields;
using vpdir::index::IndexEntry;
using vpdir::index::IndexTag;
using vpdir::index::MdxFile;

constexpr int kFieldCount = vpdir::bench::kWaterUserFieldCount;
constexpr int kSeeks = 100000;

int64_t g_records = 1000000;
std::string g_dir;
std::string g_table;
std::vector<vpdir::bench::WaterUser> g_users;  // the records' values
std::vector<std::string> g_inn;                // the INN of each record
// Seeks per second of each repetition (wall time; CPU time of the
// process): unshared, shared, the read floor, then NDX, NTX and CDX,
// unshared. The machine may be busy with other work: the rate by CPU time
// shows what the seeks cost themselves.
constexpr int kKinds = 6;
std::vector<double> g_rates[kKinds];
std::vector<double> g_cpu_rates[kKinds];

// The water users, their INNs scrambled: 12 digits for persons, 10 for
// legal entities.
void MakeKeys() {
  vpdir::bench::WaterUsers users(20240611);
  g_users.resize(static_cast<size_t>(g_records));
  g_inn.resize(static_cast<size_t>(g_records));
  for (size_t i = 0; i < g_users.size(); ++i) {
    users.Next(&g_users[i]);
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
  DbfFields build_table(g_table, /*read_write=*/false, /*shared=*/false);
  vpdir::bench::FileTable build(&build_table, true);
  build_table.GetRec(vpdir::core::kNavTop);
  MdxFile file(&build, "inn", /*create=*/true, /*overwrite=*/true,
               /*read_write=*/true, /*shared=*/false);
  file.AddTag("IND", "INN", "", /*unique=*/false, /*ascending=*/true);
  file.Close();
  for (const char* ext : {"ndx", "ntx", "cdx"}) {
    vpdir::index::IndexOpenMode mode;
    mode.create = mode.overwrite = true;
    mode.shared = false;
    auto single =
        vpdir::index::OpenIndexFile(&build, g_dir + "/inn." + ext, mode);
    // A CDX tag needs a name; the single-tag files take the file's.
    single->AddTag(std::string(ext) == "cdx" ? "IND" : "", "INN", "",
                   /*unique=*/false, /*ascending=*/true);
    single->Close();
  }
}

// Random seeks on the one tag of inn.ndx, inn.ntx or inn.cdx, opened
// unshared.
void RunSingleSeeks(benchmark::State& state, const char* ext) {
  DbfFields table(g_table, /*read_write=*/false, /*shared=*/false);
  vpdir::bench::FileTable seek_table(&table, true);
  vpdir::index::IndexOpenMode mode;
  mode.read_write = false;
  mode.shared = false;
  auto file = vpdir::index::OpenIndexFile(
      &seek_table, g_dir + "/inn." + std::string(ext), mode);
  IndexTag* tag = file->tags()[0].get();
  std::mt19937_64 rng(7);
  std::vector<IndexEntry> keys(kSeeks);
  for (int i = 0; i < kSeeks; ++i) {
    keys[static_cast<size_t>(i)].SetString(g_inn[rng() % g_inn.size()]);
  }
  int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (IndexEntry& key : keys) {
      if (tag->SeekKey(&key) > 0) ++found;
    }
  }
  if (found != kSeeks) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations() * kSeeks);
}

void RunSeeks(benchmark::State& state, bool shared) {
  DbfFields table(g_table, /*read_write=*/false, shared);
  vpdir::bench::FileTable seek_table(&table, true);
  MdxFile file(&seek_table, "inn", /*create=*/false, /*overwrite=*/false,
               /*read_write=*/false, shared);
  IndexTag* tag = file.FindTag("IND");
  if (tag == nullptr) {
    state.SkipWithError("no tag IND");
    return;
  }
  std::mt19937_64 rng(7);
  std::vector<IndexEntry> keys(kSeeks);
  for (int i = 0; i < kSeeks; ++i) {
    const size_t r = rng() % g_inn.size();
    keys[static_cast<size_t>(i)].SetString(g_inn[r]);
  }
  int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (IndexEntry& key : keys) {
      if (tag->SeekKey(&key) > 0) ++found;
    }
  }
  if (found != kSeeks) state.SkipWithError("a key was not found");
  state.SetItemsProcessed(state.iterations() * kSeeks);
}

// Levels of the tag's tree: the nodes a seek reads.
int TreeLevels(IndexTag* tag) {
  // Follows the first child down from the root.
  int levels;
  MdxFile* file = static_cast<MdxFile*>(tag->file());
  std::vector<uint8_t> block(file->block_size());
  int32_t b = tag->root_block();
  for (levels = 1; levels < 32; ++levels) {
    file->ReadBlock(b, block.data(), block.size(), tag);
    const uint32_t count = vpdir::core::DecodeLE32(block.data());
    const size_t next = 8 + static_cast<size_t>(tag->entry_size()) * count;
    if (next + 4 > block.size() || vpdir::core::DecodeLE32(&block[next]) == 0) {
      break;
    }
    b = static_cast<int32_t>(vpdir::core::DecodeLE32(&block[8]));
  }
  return levels;
}

void BM_ReadFloor(benchmark::State& state) {
  DbfFields table(g_table, /*read_write=*/false, /*shared=*/true);
  vpdir::bench::FileTable seek_table(&table, true);
  MdxFile file(&seek_table, "inn", false, false, false, /*shared=*/true);
  IndexTag* tag = file.FindTag("IND");
  const int levels = TreeLevels(tag);
  const int64_t blocks = file.FileSize() / file.block_size();
  std::mt19937_64 rng(7);
  std::vector<int32_t> offsets(static_cast<size_t>(kSeeks) * levels);
  for (int32_t& b : offsets) {
    b = static_cast<int32_t>(rng() % static_cast<uint64_t>(blocks)) * 2;
  }
  std::vector<uint8_t> buf(file.block_size());
  for (auto _ : state) {
    for (int32_t b : offsets) file.ReadBlock(b, buf.data(), buf.size(), tag);
  }
  state.counters["levels"] = levels;
  state.SetItemsProcessed(state.iterations() * kSeeks);
}

void BM_SeekUnshared(benchmark::State& state) { RunSeeks(state, false); }
void BM_SeekShared(benchmark::State& state) { RunSeeks(state, true); }
BENCHMARK(BM_SeekUnshared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeekShared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_SeekNdx(benchmark::State& state) { RunSingleSeeks(state, "ndx"); }
void BM_SeekNtx(benchmark::State& state) { RunSingleSeeks(state, "ntx"); }
BENCHMARK(BM_SeekNdx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeekNtx)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_SeekCdx(benchmark::State& state) { RunSingleSeeks(state, "cdx"); }
BENCHMARK(BM_SeekCdx)->Unit(benchmark::kMillisecond)->UseRealTime();

// Collects the seeks per second of each run for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations <= 0 || run.real_accumulated_time <= 0 ||
          run.cpu_accumulated_time <= 0) {
        continue;
      }
      const double rate = kSeeks / (run.real_accumulated_time / run.iterations);
      const double cpu_rate =
          kSeeks / (run.cpu_accumulated_time / run.iterations);
      // Only the single repetitions (with --benchmark_report_aggregates_only
      // the median stands for them).
      const bool median = run.run_type == Run::RT_Aggregate &&
                          run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      const std::string name = run.run_name.function_name;
      const int i = name.find("Cdx") != std::string::npos        ? 5
                    : name.find("Ndx") != std::string::npos      ? 3
                    : name.find("Ntx") != std::string::npos      ? 4
                    : name.find("Unshared") != std::string::npos ? 0
                    : name.find("Shared") != std::string::npos   ? 1
                                                                 : 2;
      if (median && !g_rates[i].empty()) continue;
      g_rates[i].push_back(rate);
      g_cpu_rates[i].push_back(cpu_rate);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  g_records = vpdir::bench::TakeCount(&argc, argv, "records", g_records);
  benchmark::Initialize(&argc, argv);
  const vpdir::bench::ScratchDir dir("bench_index_seek_");
  g_dir = dir.path();
  g_table = g_dir + "/INN.DBF";
  MakeKeys();
  MakeTable();

  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();

  double rate[kKinds];
  double cpu_rate[kKinds];
  for (int i = 0; i < kKinds; ++i) {
    rate[i] = Median(g_rates[i]);
    cpu_rate[i] = Median(g_cpu_rates[i]);
  }
  std::printf(
      "\n%d random seeks on tag INN over %lld records (seeks/s by wall "
      "time; by CPU time; the median of the repetitions):\n"
      "  unshared %.0f; %.0f (target >= 1500000)\n"
      "  shared   %.0f; %.0f (target >= 450000)\n"
      "  the reads alone of the shared seeks: %.0f; %.0f\n",
      kSeeks, static_cast<long long>(g_records), rate[0], cpu_rate[0],
      rate[1], cpu_rate[1], rate[2], cpu_rate[2]);
  std::printf(
      "  NDX unshared %.0f; %.0f, NTX unshared %.0f; %.0f, CDX unshared "
      "%.0f; %.0f (the MDX tag unshared above; CDX target >= it)\n",
      rate[3], cpu_rate[3], rate[4], cpu_rate[4], rate[5], cpu_rate[5]);
  if (rate[0] > 0 && rate[5] > 0) {
    std::printf("  CDX / MDX, unshared: %.3f by wall time; %.3f by CPU time\n",
                rate[5] / rate[0], cpu_rate[5] / cpu_rate[0]);
  }
  return 0;
}
