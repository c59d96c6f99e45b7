// Kill tables: dbftool, as a real process, is killed (SIGKILL) at a random
// moment of an operation on a table with memos and a production index,
// again and again on fresh copies of the same files. After each kill the
// table must open, `check` must pass or name only what `reindex` mends, and
// every record that existed before must still be there unchanged.
//
// VPDIR_KILLS sets the kills per operation (a few in the test suite;
// `scripts/soak kills N` runs many), VPDIR_DBFTOOL another dbftool to run
// (a release build). The test prints one line per operation: trials, how
// many left the files clean, how many needed `reindex`, the worst outcome.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dbftool_test_util.h"

namespace vpdir::tools::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kBaseRecords = 1500;
constexpr int kAppendLines = 1500;

std::string Dbftool() {
  const char* env = std::getenv("VPDIR_DBFTOOL");
  return env != nullptr && env[0] != '\0' ? env : DBFTOOL_PATH;
}

int KillsPerOperation() {
  const char* env = std::getenv("VPDIR_KILLS");
  return env != nullptr ? std::max(1, std::atoi(env)) : 2;
}

// Record id's key and memo: the key and memo name the id, so a record
// mixed with another one's fields shows.
std::string KeyOf(int id) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%07d", (id * 7919) % 10000000);
  return buf;
}
std::string NoteOf(int id) {
  std::string note = "note of " + std::to_string(id) + " ";
  note.resize(20 + static_cast<size_t>(id * 37) % 700,
              static_cast<char>('a' + id % 26));
  return note;
}
std::string Line(int id) {
  return std::to_string(id) + "\t" + KeyOf(id) + "\t" + NoteOf(id) + "\n";
}

// The records as `dump` shows them: id -> the line without its id, from
// the columns ID, CODE and NOTE wherever they stand.
using Rows = std::map<int, std::string>;

bool ParseDump(const std::string& out, Rows* rows, std::string* fault) {
  std::istringstream in(out);
  std::string line;
  if (!std::getline(in, line)) {
    *fault = "no header";
    return false;
  }
  std::vector<std::string> head;
  {
    std::istringstream h(line);
    std::string name;
    while (std::getline(h, name, '\t')) head.push_back(name);
  }
  const auto col = [&](const char* name) {
    return static_cast<int>(std::find(head.begin(), head.end(), name) -
                            head.begin());
  };
  const int id_col = col("ID"), code_col = col("CODE"), note_col = col("NOTE");
  if (id_col >= static_cast<int>(head.size()) ||
      code_col >= static_cast<int>(head.size()) ||
      note_col >= static_cast<int>(head.size())) {
    *fault = "columns missing: " + line;
    return false;
  }
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream c(line);
    std::string cell;
    while (std::getline(c, cell, '\t')) cells.push_back(cell);
    cells.resize(head.size());
    const int id = std::atoi(cells[id_col].c_str());
    if (rows->count(id) != 0) {
      *fault = "record " + std::to_string(id) + " twice";
      return false;
    }
    (*rows)[id] = cells[code_col] + "\t" + cells[note_col];
  }
  return true;
}

std::string Expected(int id) { return KeyOf(id) + "\t" + NoteOf(id); }

enum Outcome { kClean, kMendedByReindex, kBroken };
const char* OutcomeName(Outcome o) {
  return o == kClean             ? "clean"
         : o == kMendedByReindex ? "reindex mends"
                                 : "BROKEN";
}

struct Operation {
  const char* name;
  std::vector<std::string> args;  // after "dbftool", T.DBF is the table
  int appends;                    // lines of new records on stdin
  bool packs;                     // the deleted records may go
};

class DbftoolKillTest : public DbftoolFixture {
 protected:
  // The template: kBaseRecords records with memos, every seventh deleted,
  // and a production index with two tags.
  void MakeTemplate(const std::string& dir) {
    fs::create_directories(dir);
    const std::string table = dir + "/T.DBF";
    ASSERT_EQ(Run({"create", table, "--kind", "dbase4", "--schema",
                   "ID,N,9,0;CODE,C,10,0;NOTE,M,10,0"})
                  .rc,
              0);
    std::string input;
    for (int id = 1; id <= kBaseRecords; ++id) input += Line(id);
    Result r = Run({"append", table, "--exclusive"}, input);
    ASSERT_EQ(r.rc, 0) << r.err;
    for (const auto& [tag, key] :
         std::vector<std::pair<std::string, std::string>>{{"ID", "ID"},
                                                          {"CODE", "CODE"}}) {
      r = Run({"index", table, "--file", dir + "/T.MDX", "--tag", tag, "--key",
               key});
      ASSERT_EQ(r.rc, 0) << r.err;
    }
    std::vector<std::string> del = {"delete", table};
    for (int id = 7; id <= kBaseRecords; id += 7)
      del.push_back(std::to_string(id));
    r = Run(del);
    ASSERT_EQ(r.rc, 0) << r.err;
    ASSERT_EQ(Run({"check", table, "--file", dir + "/T.MDX"}).out, "ok\n");
  }

  void CopyDir(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from))
      fs::copy_file(e.path(), to + "/" + e.path().filename().string());
  }

  // Starts dbftool with args in dir, stdin from the file `input` (may be
  // empty: /dev/null), output discarded.
  pid_t Start(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {Dbftool()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
      const int in =
          open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
      const int null = open("/dev/null", O_WRONLY);
      if (in < 0 || null < 0) _exit(127);
      dup2(in, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> p;
      for (std::string& a : argv) p.push_back(a.data());
      p.push_back(nullptr);
      execv(p[0], p.data());
      _exit(127);
    }
    return pid;
  }

  // Runs the operation to its end once: how long it takes.
  double TimeOperation(const Operation& op, const std::string& dir,
                       const std::string& input) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Start(Args(op, dir), Input(op, input));
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << op.name;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                         start)
        .count();
  }

  // The first op.appends lines of the input file, as a file.
  std::string Input(const Operation& op, const std::string& input) {
    if (op.appends == 0) return "";
    const std::string part = input + "." + std::to_string(op.appends);
    if (!fs::exists(part)) {
      std::ifstream in(input, std::ios::binary);
      std::ofstream out(part, std::ios::binary);
      std::string line;
      for (int i = 0; i < op.appends && std::getline(in, line); ++i)
        out << line << '\n';
    }
    return part;
  }

  static std::vector<std::string> Args(const Operation& op,
                                       const std::string& dir) {
    std::vector<std::string> args;
    for (const std::string& a : op.args) {
      if (a == "T.DBF" || a == "T.MDX")
        args.push_back(dir + "/" + a);
      else
        args.push_back(a);
    }
    return args;
  }

  // After a kill: what state the files are in (with a line saying why
  // when not clean).
  Outcome Judge(const Operation& op, const std::string& dir, const Rows& before,
                std::string* why) {
    const std::string table = dir + "/T.DBF", mdx = dir + "/T.MDX";
    Result r = Run({"info", table});
    if (r.rc != 0) {
      *why = "info: " + r.err;
      return kBroken;
    }
    Outcome outcome = kClean;
    r = Run({"check", table, "--file", mdx});
    if (r.rc != 0) {
      *why = "check: " + r.out + r.err;
      // Every fault named must be one that reindex mends.
      r = Run({"reindex", table, "--file", mdx});
      if (r.rc != 0) {
        *why += "; reindex: " + r.err;
        return kBroken;
      }
      r = Run({"check", table, "--file", mdx});
      if (r.rc != 0) {
        *why += "; after reindex: " + r.out + r.err;
        return kBroken;
      }
      outcome = kMendedByReindex;
    }
    // The records in physical order and in both tags' orders.
    for (const char* tag : {"", "ID", "CODE"}) {
      std::vector<std::string> args = {"dump", table};
      if (tag[0] != '\0')
        args.insert(args.end(), {"--index", mdx, "--tag", tag});
      r = Run(args);
      Rows rows;
      std::string fault;
      if (r.rc != 0 || !ParseDump(r.out, &rows, &fault)) {
        *why = std::string("dump ") + tag + ": " + r.err + fault;
        return kBroken;
      }
      for (const auto& [id, text] : before) {
        if (op.packs && id % 7 == 0) continue;
        const auto it = rows.find(id);
        if (it == rows.end() || it->second != text) {
          *why = std::string("dump ") + tag + ": record " + std::to_string(id) +
                 (it == rows.end() ? " lost" : " changed");
          return kBroken;
        }
      }
      // Records beyond the old ones are whole appended ones, none skipped.
      int extra = 0;
      for (const auto& [id, text] : rows) {
        if (before.count(id) != 0) continue;
        if (id <= kBaseRecords || id > kBaseRecords + op.appends ||
            text != Expected(id)) {
          *why = std::string("dump ") + tag + ": stray record " +
                 std::to_string(id) + " " + text;
          return kBroken;
        }
        ++extra;
      }
      if (extra > 0 && rows.count(kBaseRecords + extra) == 0) {
        *why = std::string("dump ") + tag + ": appended records not in a row";
        return kBroken;
      }
    }
    return outcome;
  }
};

TEST_F(DbftoolKillTest, KilledOperationsLoseNothing) {
  const std::vector<Operation> operations = {
      {"append --exclusive (index open)",
       {"append", "T.DBF", "--exclusive"},
       kAppendLines,
       false},
      // Each shared append reaches the disk on its own: fewer lines.
      {"append shared (index open)",
       {"append", "T.DBF"},
       kAppendLines / 5,
       false},
      {"pack (memos, 2 tags)", {"pack", "T.DBF"}, 0, true},
      {"restructure",
       {"restructure", "T.DBF", "--schema",
        "ID,N,9,0;CODE,C,10,0;NOTE,M,10,0;EXTRA,C,5,0"},
       0,
       false},
      {"reindex", {"reindex", "T.DBF", "--file", "T.MDX"}, 0, false},
  };
  const int kills = KillsPerOperation();
  const std::string base = File("template"), work = File("work"),
                    input = File("input.tsv");
  MakeTemplate(base);
  if (HasFatalFailure()) return;
  {
    std::ofstream out(input, std::ios::binary);
    for (int id = kBaseRecords + 1; id <= kBaseRecords + kAppendLines; ++id)
      out << Line(id);
  }
  Rows before;
  {
    std::string fault;
    ASSERT_TRUE(ParseDump(Run({"dump", base + "/T.DBF"}).out, &before, &fault))
        << fault;
    ASSERT_EQ(before.size(),
              static_cast<size_t>(kBaseRecords - kBaseRecords / 7));
  }
  std::mt19937 rng(20261213);
  std::printf("%-34s %7s %7s %14s  %s\n", "operation", "trials", "clean",
              "reindex mends", "worst");
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.name);
    CopyDir(base, work);
    const double seconds = TimeOperation(op, work, input);
    int counts[3] = {0, 0, 0};
    Outcome worst = kClean;
    for (int trial = 0; trial < kills; ++trial) {
      CopyDir(base, work);
      const pid_t pid = Start(Args(op, work), Input(op, input));
      // A moment anywhere in the operation's run, its start included.
      std::uniform_real_distribution<double> when(0.0, seconds);
      std::this_thread::sleep_for(std::chrono::duration<double>(when(rng)));
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      std::string why;
      const Outcome o = Judge(op, work, before, &why);
      ++counts[o];
      worst = std::max(worst, o);
      EXPECT_NE(o, kBroken) << "trial " << trial << ": " << why;
    }
    std::printf("%-34s %7d %7d %14d  %s  (run %.2f s)\n", op.name, kills,
                counts[kClean], counts[kMendedByReindex], OutcomeName(worst),
                seconds);
    std::fflush(stdout);
  }
}

}  // namespace
}  // namespace vpdir::tools::testing
