// dbftool's text paths against the plain tools that do the same work,
// each run as a child process (start-up included), all in the same run:
//
//   BM_AppendExclusive  dbftool append --exclusive of N water-user rows
//                       (UTF-8 TSV) into an empty table
//   BM_AppendShared     the same opened shared (batched commits)
//   BM_AppendSharedIndexed/P
//                       P dbftool append processes at once, each of N/P of
//                       the rows, into one shared table whose tag IND (key
//                       INN) of an MDX file they keep current (--index);
//                       P = 1 is the reference the others are held to
//   BM_IconvAndWrite    the reference: iconv of the same text to
//                       Windows-1251, plus writing a file of the table's
//                       size and fdatasync
//   BM_Dump             dbftool dump of the table (N rows) to /dev/null
//   BM_Cat              the reference: cat of the table file to /dev/null
//   BM_SeekKeys         dbftool seek --keys of 100,000 INNs taken at
//                       random from the table, shared, on tag IND (key
//                       INN) of an MDX file
//
// After the runs it prints the ratios with their targets: exclusive append
// <= 1.5x the reference, shared <= 2x exclusive, dump <= 6x cat, and at
// least 450,000 seeks/s - by wall time, and by the CPU time of the
// processes (which a busy machine does not inflate); and the rows/s of
// 2 and 4 concurrent indexed appenders against one doing all the rows
// (target: at least about as fast; they take turns at the locks a batch
// at a time).
//
// The files live in a fresh directory under /tmp, removed at the end (or
// in DIR with --keep=DIR, left there for a closer look).
//
// Usage: bench_dbftool [--records=N] [--keep=DIR] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_random.h"
#include "bench_setup.h"
#include "text/codepage.h"

extern char** environ;

namespace {

using vpdir::bench::WaterUser;
using vpdir::bench::WaterUsers;

constexpr int kSeeks = 100000;

int64_t g_records = 1000000;
std::string g_dir;
std::string g_rows;   // the rows as UTF-8 TSV
std::string g_table;  // appended into by the append runs
std::string g_full;   // the table with every row, for dump and seek
std::string g_keys;   // the seek keys, one a line
// g_rows cut into P parts (P = 2, 4) for the concurrent appenders:
// g_parts[P][i] is the file of part i.
std::map<int, std::vector<std::string>> g_parts;
uint64_t g_table_bytes = 0;
// Best wall time of each benchmark, and the children's CPU time in it.
std::map<std::string, double> g_seconds;
std::map<std::string, double> g_cpu;

// Starts argv[0] with standard input from in and output to out; exits the
// program when it cannot.
pid_t Start(const std::vector<std::string>& args, const std::string& in,
            const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) !=
      0) {
    std::perror(argv[0]);
    std::exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for a child that Start started; exits the program when it failed.
// Returns its CPU seconds (user + system).
double Wait(pid_t pid, const std::string& name) {
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", name.c_str(), status);
    std::exit(2);
  }
  const auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs argv[0] to its end (see Start and Wait).
double Run(const std::vector<std::string>& args, const std::string& in,
           const std::string& out) {
  return Wait(Start(args, in, out), args[0]);
}

// An empty water-user table at path.
void EmptyTable(const std::string& path) {
  vpdir::bench::MakeWaterUserTable(path);
}

void MakeFiles() {
  g_rows = g_dir + "/rows.tsv";
  g_table = g_dir + "/APPEND.DBF";
  g_full = g_dir + "/FULL.DBF";
  g_keys = g_dir + "/keys.txt";
  std::vector<std::string> inns;
  {
    std::ofstream rows(g_rows, std::ios::binary);
    std::string line;
    WaterUsers users(20121108);
    WaterUser w;
    for (int64_t i = 0; i < g_records; ++i) {
      users.Next(&w);
      line.clear();
      for (size_t f = 0; f < w.size(); ++f) {
        if (f > 0) line += '\t';
        line += vpdir::text::Cp1251ToUtf8(w[f]);
      }
      line += '\n';
      rows << line;
      inns.push_back(w[0]);
    }
  }
  for (int parts : {2, 4}) {
    std::ifstream rows(g_rows, std::ios::binary);
    std::vector<std::ofstream> out;
    for (int i = 0; i < parts; ++i) {
      g_parts[parts].push_back(g_dir + "/rows" + std::to_string(parts) + "_" +
                               std::to_string(i) + ".tsv");
      out.emplace_back(g_parts[parts].back(), std::ios::binary);
    }
    std::string line;
    for (int64_t i = 0; std::getline(rows, line); ++i)
      out[static_cast<size_t>(i * parts / g_records)] << line << '\n';
  }
  {
    vpdir::bench::Lcg rng(7);
    std::ofstream keys(g_keys, std::ios::binary);
    for (int i = 0; i < kSeeks; ++i)
      keys << inns[rng.Next() % inns.size()] << '\n';
  }
  EmptyTable(g_full);
  Run({DBFTOOL_PATH, "append", g_full, "--exclusive"}, g_rows, "/dev/null");
  Run({DBFTOOL_PATH, "index", g_full, "--file", g_dir + "/FULL.mdx", "--tag",
       "IND", "--key", "INN"},
      "/dev/null", "/dev/null");
  std::ifstream full(g_full, std::ios::binary | std::ios::ate);
  g_table_bytes = static_cast<uint64_t>(full.tellg());
}

// Times f (which returns the CPU seconds of the children it ran) by the
// wall clock.
template <typename F>
void Timed(benchmark::State& state, const char* name, F&& f) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = f();
  const std::chrono::duration<double> d =
      std::chrono::steady_clock::now() - start;
  const double seconds = d.count();
  auto& best = g_seconds[name];
  if (best == 0 || seconds < best) {
    best = seconds;
    g_cpu[name] = cpu;
  }
  state.SetIterationTime(seconds);
  state.counters["child_cpu_s"] = cpu;
}

void BM_AppendExclusive(benchmark::State& state) {
  for (auto _ : state) {
    EmptyTable(g_table);
    Timed(state, "append_exclusive", [] {
      return Run({DBFTOOL_PATH, "append", g_table, "--exclusive"}, g_rows,
                 "/dev/null");
    });
  }
}

void BM_AppendShared(benchmark::State& state) {
  for (auto _ : state) {
    EmptyTable(g_table);
    Timed(state, "append_shared", [] {
      return Run({DBFTOOL_PATH, "append", g_table}, g_rows, "/dev/null");
    });
  }
}

void BM_AppendSharedIndexed(benchmark::State& state) {
  const int appenders = static_cast<int>(state.range(0));
  const std::string index = g_dir + "/APPEND.mdx";
  const std::string name = "append_indexed_" + std::to_string(appenders);
  for (auto _ : state) {
    EmptyTable(g_table);
    std::remove(index.c_str());
    Run({DBFTOOL_PATH, "index", g_table, "--file", index, "--tag", "IND",
         "--key", "INN"},
        "/dev/null", "/dev/null");
    Timed(state, name.c_str(), [&] {
      const std::vector<std::string> one{g_rows};
      const std::vector<std::string>& parts =
          appenders == 1 ? one : g_parts.at(appenders);
      std::vector<pid_t> pids;
      for (const std::string& part : parts)
        pids.push_back(
            Start({DBFTOOL_PATH, "append", g_table, "--index", index}, part,
                  "/dev/null"));
      double cpu = 0;
      for (pid_t pid : pids) cpu += Wait(pid, DBFTOOL_PATH);
      return cpu;
    });
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(g_records) * state.iterations(),
                         benchmark::Counter::kIsRate);
}

void BM_IconvAndWrite(benchmark::State& state) {
  const std::string copy = g_dir + "/written.bin";
  std::vector<char> block(1 << 20, ' ');
  for (auto _ : state) {
    Timed(state, "iconv_write", [&] {
      struct rusage before {
      }, after{};
      getrusage(RUSAGE_SELF, &before);
      const double cpu =
          Run({"iconv", "-f", "UTF-8", "-t", "CP1251"}, g_rows, "/dev/null");
      const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      uint64_t left = g_table_bytes;
      while (left > 0) {
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n))
          std::abort();
        left -= n;
      }
      ::fdatasync(fd);
      ::close(fd);
      getrusage(RUSAGE_SELF, &after);
      const auto seconds = [](const timeval& a, const timeval& b) {
        return static_cast<double>(b.tv_sec - a.tv_sec) +
               (b.tv_usec - a.tv_usec) / 1e6;
      };
      return cpu + seconds(before.ru_utime, after.ru_utime) +
             seconds(before.ru_stime, after.ru_stime);
    });
    std::remove(copy.c_str());
  }
}

void BM_Dump(benchmark::State& state) {
  for (auto _ : state) {
    Timed(state, "dump", [] {
      return Run({DBFTOOL_PATH, "dump", g_full}, "/dev/null", "/dev/null");
    });
  }
}

void BM_Cat(benchmark::State& state) {
  for (auto _ : state) {
    Timed(state, "cat", [] {
      return Run({"cat", g_full}, "/dev/null", "/dev/null");
    });
  }
}

void BM_SeekKeys(benchmark::State& state) {
  for (auto _ : state) {
    Timed(state, "seek", [] {
      return Run({DBFTOOL_PATH, "seek", g_full, "--file", g_dir + "/FULL.mdx",
                  "--tag", "IND", "--keys", g_keys},
                 "/dev/null", "/dev/null");
    });
  }
  state.counters["seeks/s"] =
      benchmark::Counter(static_cast<double>(kSeeks) * state.iterations(),
                         benchmark::Counter::kIsRate);
}

// Each run takes seconds: a few iterations, timed by the wall clock.
#define TOOL_BENCHMARK(f) \
  BENCHMARK(f)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)
TOOL_BENCHMARK(BM_IconvAndWrite);
TOOL_BENCHMARK(BM_AppendExclusive);
TOOL_BENCHMARK(BM_AppendShared);
TOOL_BENCHMARK(BM_AppendSharedIndexed)->Arg(1)->Arg(2)->Arg(4);
TOOL_BENCHMARK(BM_Cat);
TOOL_BENCHMARK(BM_Dump);
TOOL_BENCHMARK(BM_SeekKeys);

}  // namespace

int main(int argc, char** argv) {
  g_records = vpdir::bench::TakeCount(&argc, argv, "records", g_records);
  const std::string keep = vpdir::bench::TakeFlag(&argc, argv, "keep");
  benchmark::Initialize(&argc, argv);
  const vpdir::bench::ScratchDir dir("bench_dbftool_", keep);
  g_dir = dir.path();
  MakeFiles();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto s = [](const char* name) {
    const auto it = g_seconds.find(name);
    return it == g_seconds.end() ? 0.0 : it->second;
  };
  const auto c = [](const char* name) {
    const auto it = g_cpu.find(name);
    return it == g_cpu.end() ? 0.0 : it->second;
  };
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf(
      "\ndbftool over %lld water-user rows (best wall time; CPU time of the "
      "processes in it):\n"
      "  append exclusive %.3f s; %.3f s = %.2fx; %.2fx iconv + write + "
      "fdatasync %.3f s; %.3f s (target <= 1.5x)\n"
      "  append shared    %.3f s; %.3f s = %.2fx; %.2fx exclusive (target <= "
      "2x)\n"
      "  dump             %.3f s; %.3f s = %.2fx; %.2fx cat %.3f s; %.3f s "
      "(target <= 6x)\n"
      "  seek --keys      %d keys in %.3f s; %.3f s = %.0f; %.0f seeks/s "
      "(target >= 450000)\n",
      static_cast<long long>(g_records), s("append_exclusive"),
      c("append_exclusive"), ratio(s("append_exclusive"), s("iconv_write")),
      ratio(c("append_exclusive"), c("iconv_write")), s("iconv_write"),
      c("iconv_write"), s("append_shared"), c("append_shared"),
      ratio(s("append_shared"), s("append_exclusive")),
      ratio(c("append_shared"), c("append_exclusive")), s("dump"), c("dump"),
      ratio(s("dump"), s("cat")), ratio(c("dump"), c("cat")), s("cat"),
      c("cat"), kSeeks, s("seek"), c("seek"), ratio(kSeeks, s("seek")),
      ratio(kSeeks, c("seek")));
  const double one = s("append_indexed_1");
  if (one > 0) {
    std::printf("  append --index, shared: 1 appender %.0f rows/s",
                static_cast<double>(g_records) / one);
    for (int p : {2, 4}) {
      const std::string name = "append_indexed_" + std::to_string(p);
      const double t = s(name.c_str());
      if (t > 0)
        std::printf("; %d at once %.0f rows/s = %.2fx", p,
                    static_cast<double>(g_records) / t, one / t);
    }
    std::printf(" (target >= about 1x)\n");
  }
  return 0;
}
