// Benchmarks of the table file and its field access on a directory-sized
// water-user table (1,000,000 records of 619 bytes), each measured next to
// plain file I/O over the same bytes in the same run:
//
//   BM_ReadAllFields        every record in physical order, all 17 fields
//                           read as text (StringGetView: the text as a view,
//                           no copy; BM_ReadAllFieldsReused: StringGetTo
//                           into kept strings; BM_ReadAllFieldsNewStrings:
//                           StringGet, a new string each)
//   BM_ReadRecordsOnly      the same moves without reading any field
//   BM_RawSequentialRead    read() of the whole file in 1 MiB pieces
//   BM_RawReadFieldStrings  the raw read, cutting each record into its 17
//                           trimmed std::strings by hand: the least an
//                           interface returning strings can cost
//   BM_RawReadFieldsReused  the same into strings kept across records
//   BM_RawReadFieldViews    the same as views into the read buffer
//   BM_AppendRecords        an unshared table filled through StringPut and
//                           AppendRec, from opening to closing
//   BM_RawSequentialWrite   the same bytes written with write() in 1 MiB
//                           pieces, then fdatasync and close (what the
//                           close of the table does too)
//
// After the runs the ratios engine / reference are printed, in wall and in
// CPU time, with their targets (reading within 3x of the raw read,
// appending under 0.6 s).
//
// The tables live in a fresh directory under /tmp, removed at the end. The
// read table is built once, with the engine, before the benchmarks, and its
// pages are brought into the page cache by one raw read, so that both read
// benchmarks start from the same warm cache.
//
// Usage: bench_dbf [--records=N] [Google Benchmark flags]
//   --records=N  table size (default 1000000); a smaller one suits
//                valgrind --tool=callgrind.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_random.h"
#include "bench_setup.h"
#include "dbf/dbf_fields.h"

namespace {

using vpdir::dbf::DbfFields;

constexpr int kFieldCount = vpdir::bench::kWaterUserFieldCount;
constexpr size_t kChunk = 1 << 20;
// Distinct value sets the records cycle through (INN differs in every
// record all the same).
constexpr size_t kPoolSize = 4096;

int64_t g_records = 1000000;
std::string g_dir;         // the benchmarks' directory
std::string g_read_table;  // the table the read benchmarks read
std::string g_append_table;
std::string g_raw_file;

// One record's values in field order, Windows-1251 (the INN is made per
// record).
using Values = vpdir::bench::WaterUser;

std::vector<Values> MakePool() {
  vpdir::bench::WaterUsers users(20240611);
  std::vector<Values> pool(kPoolSize);
  for (Values& v : pool) users.Next(&v);
  return pool;
}

const std::vector<Values>& Pool() {
  static const std::vector<Values> pool = MakePool();
  return pool;
}

// The INN of record i: a region code and the record number, 12 digits.
void MakeInn(int64_t i, char* inn) {
  inn[0] = static_cast<char>('0' + (i % 9) + 1);
  inn[1] = static_cast<char>('0' + (i / 9) % 10);
  uint64_t n = static_cast<uint64_t>(i);
  for (int p = 11; p >= 2; --p) {
    inn[p] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
}

// Creates the empty water-user table (an existing file is replaced).
void CreateTable(const std::string& path) {
  vpdir::bench::MakeWaterUserTable(path);
}

// Opens the table unshared, appends `records` records filled through
// StringPut, and closes it. Returns a checksum of what was put.
uint64_t FillTable(const std::string& path, int64_t records) {
  const std::vector<Values>& pool = Pool();
  DbfFields table(path, /*read_write=*/true, /*shared=*/false);
  char inn[12];
  uint64_t sum = 0;
  for (int64_t i = 0; i < records; ++i) {
    const Values& v = pool[static_cast<size_t>(i) % pool.size()];
    table.BlankRecord();
    MakeInn(i, inn);
    table.StringPut(1, std::string_view(inn, sizeof inn));
    for (int n = 2; n <= kFieldCount; ++n)
      table.StringPut(n, v[static_cast<size_t>(n - 1)]);
    sum += static_cast<uint64_t>(table.AppendRec());
  }
  table.Close();
  return sum;
}

[[noreturn]] void Die(const char* what, const std::string& path) {
  std::fprintf(stderr, "bench_dbf: %s %s: %s\n", what, path.c_str(),
               std::strerror(errno));
  std::exit(2);
}

// Reads the whole file with read() in kChunk pieces; returns the bytes.
uint64_t RawRead(const std::string& path, std::vector<char>* buf) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die("cannot open", path);
  uint64_t total = 0;
  for (;;) {
    ssize_t got = ::read(fd, buf->data(), buf->size());
    if (got < 0) Die("cannot read", path);
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
  }
  ::close(fd);
  return total;
}

// ---------------------------------------------------------------------------

void BM_RawSequentialRead(benchmark::State& state) {
  std::vector<char> buf(kChunk);
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = RawRead(g_read_table, &buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["bytes/s"] = benchmark::Counter(
      static_cast<double>(bytes) * state.iterations(),
      benchmark::Counter::kIsRate, benchmark::Counter::OneK::kIs1024);
}
BENCHMARK(BM_RawSequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every field of every record as text, the way a bulk reader does it:
// StringGetView, the display text without a copy.
void BM_ReadAllFields(benchmark::State& state) {
  int64_t records = 0;
  for (auto _ : state) {
    DbfFields table(g_read_table, /*read_write=*/false, /*shared=*/false);
    const int fields = table.field_count();
    uint64_t chars = 0;
    records = 0;
    table.GetRec(vpdir::core::kNavTop);
    while (!table.eof()) {
      for (int n = 1; n <= fields; ++n) {
        const std::string_view text = table.StringGetView(n);
        benchmark::DoNotOptimize(text.data());
        chars += text.size();
      }
      ++records;
      table.GetRec(vpdir::core::kNavNext);
    }
    benchmark::DoNotOptimize(chars);
    if (records != g_records) state.SkipWithError("record count differs");
  }
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(records) * state.iterations(),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadAllFields)->Unit(benchmark::kMillisecond)->UseRealTime();

// The moves alone: every record in physical order, no field read.
void BM_ReadRecordsOnly(benchmark::State& state) {
  int64_t records = 0;
  for (auto _ : state) {
    DbfFields table(g_read_table, /*read_write=*/false, /*shared=*/false);
    records = 0;
    uint64_t marks = 0;
    for (table.GetRec(vpdir::core::kNavTop); !table.eof(); table.GetRec(vpdir::core::kNavNext)) {
      marks += table.IsDeleted();
      ++records;
    }
    benchmark::DoNotOptimize(marks);
    if (records != g_records) state.SkipWithError("record count differs");
  }
}
BENCHMARK(BM_ReadRecordsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same into one string per field, kept across records (StringGetTo).
void BM_ReadAllFieldsReused(benchmark::State& state) {
  int64_t records = 0;
  for (auto _ : state) {
    DbfFields table(g_read_table, /*read_write=*/false, /*shared=*/false);
    const int fields = table.field_count();
    std::vector<std::string> texts(static_cast<size_t>(fields) + 1);
    uint64_t chars = 0;
    records = 0;
    table.GetRec(vpdir::core::kNavTop);
    while (!table.eof()) {
      for (int n = 1; n <= fields; ++n) {
        table.StringGetTo(n, &texts[n]);
        chars += texts[n].size();
      }
      ++records;
      table.GetRec(vpdir::core::kNavNext);
    }
    benchmark::DoNotOptimize(chars);
    if (records != g_records) state.SkipWithError("record count differs");
  }
}
BENCHMARK(BM_ReadAllFieldsReused)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with a new string for every field (StringGet).
void BM_ReadAllFieldsNewStrings(benchmark::State& state) {
  int64_t records = 0;
  for (auto _ : state) {
    DbfFields table(g_read_table, /*read_write=*/false, /*shared=*/false);
    const int fields = table.field_count();
    uint64_t chars = 0;
    records = 0;
    table.GetRec(vpdir::core::kNavTop);
    while (!table.eof()) {
      for (int n = 1; n <= fields; ++n) chars += table.StringGet(n).size();
      ++records;
      table.GetRec(vpdir::core::kNavNext);
    }
    benchmark::DoNotOptimize(chars);
    if (records != g_records) state.SkipWithError("record count differs");
  }
}
BENCHMARK(BM_ReadAllFieldsNewStrings)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Length of p[0..len) without its trailing blanks, eight bytes at a time.
size_t TrimmedLength(const char* p, size_t len) {
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  while (len >= 8) {
    uint64_t word;
    std::memcpy(&word, p + len - 8, 8);
    if (word != kBlanks)
      return len - static_cast<size_t>(std::countl_zero(word ^ kBlanks)) / 8;
    len -= 8;
  }
  while (len > 0 && p[len - 1] == ' ') --len;
  return len;
}

// What the read costs at least through an interface that hands out each
// field as a std::string: the same raw read, and for every record the 17
// strings cut at the field offsets with their trailing blanks removed,
// with nothing else in between. Shows how much of BM_ReadAllFields the
// strings themselves take. kReused assigns each field's text to one string
// kept across records (a caller's buffer, no allocation once it is wide
// enough); kViews only finds the trimmed text in the buffer (a
// std::string_view, no copy at all).
enum class FieldCopy { kNewStrings, kReused, kViews };

void RawReadFields(benchmark::State& state, FieldCopy mode) {
  const auto& defs = vpdir::bench::kWaterUserFields;
  std::vector<std::string> kept(std::size(defs));
  uint32_t record_length = 1;
  for (const auto& d : defs) record_length += d.width;
  const DbfFields probe(g_read_table, false, false);
  const uint32_t header_length = probe.header_length();
  // Whole records per read, so that no record straddles two reads.
  std::vector<char> buf(kChunk / record_length * record_length);
  int64_t records = 0;
  for (auto _ : state) {
    int fd = ::open(g_read_table.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Die("cannot open", g_read_table);
    if (::pread(fd, buf.data(), header_length, 0) !=
        static_cast<ssize_t>(header_length))
      Die("cannot read", g_read_table);
    if (::lseek(fd, header_length, SEEK_SET) < 0)
      Die("cannot seek", g_read_table);
    uint64_t chars = 0;
    records = 0;
    for (;;) {
      ssize_t got = ::read(fd, buf.data(), buf.size());
      if (got < 0) Die("cannot read", g_read_table);
      const size_t whole = static_cast<size_t>(got) / record_length;
      for (size_t r = 0; r < whole && records < g_records; ++r, ++records) {
        const char* rec = buf.data() + r * record_length + 1;
        for (size_t f = 0; f < std::size(defs); ++f) {
          const size_t width = static_cast<size_t>(defs[f].width);
          const size_t len = TrimmedLength(rec, width);
          if (mode == FieldCopy::kViews) {
            std::string_view text(rec, len);
            chars += text.size();
            benchmark::DoNotOptimize(text.data());
          } else if (mode == FieldCopy::kReused) {
            kept[f].assign(rec, len);
            chars += kept[f].size();
            benchmark::DoNotOptimize(kept[f].data());
          } else {
            std::string text(rec, len);
            chars += text.size();
            benchmark::DoNotOptimize(text.data());
          }
          rec += width;
        }
      }
      if (whole == 0) break;
    }
    ::close(fd);
    benchmark::DoNotOptimize(chars);
  }
  if (records != g_records) state.SkipWithError("record count differs");
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(records) * state.iterations(),
                         benchmark::Counter::kIsRate);
}

void BM_RawReadFieldStrings(benchmark::State& state) {
  RawReadFields(state, FieldCopy::kNewStrings);
}
BENCHMARK(BM_RawReadFieldStrings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawReadFieldsReused(benchmark::State& state) {
  RawReadFields(state, FieldCopy::kReused);
}
BENCHMARK(BM_RawReadFieldsReused)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawReadFieldViews(benchmark::State& state) {
  RawReadFields(state, FieldCopy::kViews);
}
BENCHMARK(BM_RawReadFieldViews)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawSequentialWrite(benchmark::State& state) {
  // The bytes of a table of g_records records, written as the table's
  // close would leave them on disk.
  const DbfFields probe(g_read_table, false, false);
  const uint64_t bytes =
      probe.header_length() +
      static_cast<uint64_t>(g_records) * probe.record_length() + 1;
  std::vector<char> buf(kChunk, ' ');
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(g_raw_file);
    state.ResumeTiming();
    int fd = ::open(g_raw_file.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Die("cannot create", g_raw_file);
    for (uint64_t done = 0; done < bytes;) {
      const size_t n =
          static_cast<size_t>(std::min<uint64_t>(kChunk, bytes - done));
      if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n))
        Die("cannot write", g_raw_file);
      done += n;
    }
    if (::fdatasync(fd) != 0) Die("cannot flush", g_raw_file);
    ::close(fd);
  }
  std::filesystem::remove(g_raw_file);
  state.counters["bytes/s"] = benchmark::Counter(
      static_cast<double>(bytes) * state.iterations(),
      benchmark::Counter::kIsRate, benchmark::Counter::OneK::kIs1024);
}
BENCHMARK(BM_RawSequentialWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppendRecords(benchmark::State& state) {
  Pool();  // values made before the clock runs
  for (auto _ : state) {
    state.PauseTiming();
    CreateTable(g_append_table);
    state.ResumeTiming();
    benchmark::DoNotOptimize(FillTable(g_append_table, g_records));
  }
  std::filesystem::remove(g_append_table);
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(g_records) * state.iterations(),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AppendRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------

// The console report, then for each engine benchmark its time against its
// reference and its target: best and median of the repetitions, in wall
// time and in CPU time (on a machine shared with other work the CPU time of
// these single-threaded, cache-warm loops is the steadier figure; the
// appends also wait for the disk, which only the wall time shows).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred ||
          r.iterations == 0)
        continue;
      const double n = static_cast<double>(r.iterations);
      Times& t = times_[r.run_name.function_name];
      t.real.push_back(r.real_accumulated_time / n);
      t.cpu.push_back(r.cpu_accumulated_time / n);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%lld records of the water-user table (619 bytes each)\n",
                static_cast<long long>(g_records));
    Ratio("BM_ReadAllFields", "BM_RawSequentialRead", 3.0);
    Ratio("BM_ReadAllFields", "BM_RawReadFieldViews", 0);
    Ratio("BM_ReadAllFieldsReused", "BM_RawSequentialRead", 0);
    Ratio("BM_ReadAllFieldsReused", "BM_RawReadFieldsReused", 0);
    Ratio("BM_ReadAllFieldsNewStrings", "BM_RawReadFieldStrings", 0);
    Ratio("BM_RawReadFieldStrings", "BM_RawSequentialRead", 0);
    Ratio("BM_RawReadFieldsReused", "BM_RawSequentialRead", 0);
    Ratio("BM_RawReadFieldViews", "BM_RawSequentialRead", 0);
    Absolute("BM_AppendRecords", 0.6 * static_cast<double>(g_records) / 1e6);
    Ratio("BM_AppendRecords", "BM_RawSequentialWrite", 0);
    std::fflush(stdout);
  }

 private:
  struct Times {
    std::vector<double> real;
    std::vector<double> cpu;
  };
  static double Best(std::vector<double> v) {
    return *std::min_element(v.begin(), v.end());
  }
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  void Ratio(const std::string& engine, const std::string& reference,
             double target) {
    auto e = times_.find(engine);
    auto r = times_.find(reference);
    if (e == times_.end() || r == times_.end()) return;
    const Times& a = e->second;
    const Times& b = r->second;
    const double best = Best(a.real) / Best(b.real);
    const double cpu = Best(a.cpu) / Best(b.cpu);
    std::printf(
        "%s / %s: wall %.2fx best (%.3f s / %.3f s), %.2fx median; "
        "CPU %.2fx best (%.3f s / %.3f s), %.2fx median",
        engine.c_str(), reference.c_str(), best, Best(a.real), Best(b.real),
        Median(a.real) / Median(b.real), cpu, Best(a.cpu), Best(b.cpu),
        Median(a.cpu) / Median(b.cpu));
    if (target > 0)
      std::printf("; target within %.1fx: %s", target,
                  best <= target ? "met" : "MISSED");
    std::printf("\n");
  }
  void Absolute(const std::string& engine, double target_seconds) {
    auto e = times_.find(engine);
    if (e == times_.end()) return;
    const double best = Best(e->second.real);
    std::printf(
        "%s: wall %.3f s best, %.3f s median (CPU %.3f s best); "
        "target under %.3f s: %s\n",
        engine.c_str(), best, Median(e->second.real), Best(e->second.cpu),
        target_seconds, best < target_seconds ? "met" : "MISSED");
  }

  std::map<std::string, Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
  g_records = vpdir::bench::TakeCount(&argc, argv, "records", g_records);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const vpdir::bench::ScratchDir dir("bench_dbf_");
  g_dir = dir.path();
  g_read_table = g_dir + "/INN.DBF";
  g_append_table = g_dir + "/APPEND.DBF";
  g_raw_file = g_dir + "/raw.bin";

  int status = 0;
  try {
    std::fprintf(stderr, "building %lld records in %s ...\n",
                 static_cast<long long>(g_records), g_read_table.c_str());
    CreateTable(g_read_table);
    FillTable(g_read_table, g_records);
    std::vector<char> buf(kChunk);
    RawRead(g_read_table, &buf);  // page-cache warm-up
    RatioReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_dbf: %s\n", e.what());
    status = 1;
  }
  benchmark::Shutdown();
  return status;
}
