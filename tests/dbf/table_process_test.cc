// Table locks and appends across real processes: the test binary runs
// itself again (/proc/self/exe) with a filter naming TableProcessChild.Run
// and the child's command in an environment variable.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "dbf/dbf_builder.h"
#include "dbf/dbf_fields.h"
#include "dbf/memo_check.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "support/make_table.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vpdir::dbf {
namespace {

using core::DbfError;
using test_support::TempDir;

constexpr char kChildEnv[] = "VPDIR_TABLE_CHILD";

// Waits (bounded) until path exists.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 3000; ++i) {
    if (std::filesystem::exists(path)) return true;
    platform::SleepMs(10);
  }
  return false;
}

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// The memo text of record recno in its generation-th version: it names
// both, and its length and fill follow from them, so a reader can tell
// another record's text, or a text cut or mixed, from this one.
std::string MemoOf(int recno, int generation) {
  const size_t length =
      20 + static_cast<size_t>(recno * 97 + generation * 389) % 1500;
  std::string text =
      "R" + std::to_string(recno) + ":" + std::to_string(generation) + ":";
  text.resize(length, static_cast<char>('a' + (recno + generation) % 26));
  return text;
}

// Whether text is a whole version of record recno's memo.
bool IsMemoOf(const std::string& text, int recno) {
  const std::string prefix = "R" + std::to_string(recno) + ":";
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  const int generation = std::atoi(text.c_str() + prefix.size());
  return text == MemoOf(recno, generation);
}

constexpr int kMemoRecords = 24;

// The child's side. Commands:
//   append TABLE TAG COUNT          appends COUNT records tagged TAG
//   header TABLE DIR                holds the header lock until DIR/release
//   record TABLE PROTOCOL RECNO DIR holds a record lock until DIR/release
// DIR/ready is created once the lock is held.
TEST(TableProcessChild, Run) {
  const char* command = std::getenv(kChildEnv);
  if (command == nullptr) GTEST_SKIP() << "runs only as a child";
  std::istringstream in(command);
  std::string verb, table;
  in >> verb >> table;
  if (verb == "memowriter" || verb == "memoreader") {
    int seconds = 0, seed = 0;
    std::string out;
    in >> seconds >> seed >> out;
    DiskFileDefaults::retry_interval_ms = 1;
    const uint64_t deadline = platform::TickMs() + seconds * 1000;
    const bool writer = verb == "memowriter";
    DbfFields t(table, /*read_write=*/writer, /*shared=*/true);
    uint32_t state = static_cast<uint32_t>(seed) * 2654435761u + 1;
    int done = 0, busy = 0, wrong = 0, bad = 0;
    while (platform::TickMs() < deadline) {
      state = state * 1103515245u + 12345u;
      const int recno = 1 + static_cast<int>((state >> 8) % kMemoRecords);
      try {
        t.GetRec(recno);
        if (writer) {
          if (!t.RecLock()) {
            ++busy;
            continue;
          }
          t.GetRec(recno);  // as it is now, under the lock
          t.StringPut(2, MemoOf(recno, seed * 1000000 + done));
          t.PutRec(recno);
          t.Unlock();
        } else if (!IsMemoOf(t.StringGet(2), recno)) {
          ++wrong;
        }
        ++done;
      } catch (const DbfError& e) {
        if (std::string(e.what()) ==
            core::Format(core::msg::kCanNotLock,
                         t.MemoFile()->full_name().c_str())) {
          ++busy;  // the retryable condition
        } else {
          ++bad;
          ADD_FAILURE() << e.what();
        }
      }
    }
    std::ofstream(out) << done << " " << busy << " " << wrong << " " << bad;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(bad, 0);
    return;
  }
  if (verb == "memokill") {
    // Replaces memos until killed; LOG gets "b RECNO GEN" before each
    // replace and "e RECNO GEN" once its record is written.
    int seed = 0, shared = 0;
    std::string log, ready;
    in >> seed >> shared >> log >> ready;
    DbfFields t(table, /*read_write=*/true, /*shared=*/shared != 0);
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    auto note = [fd](char what, int recno, int generation) {
      const std::string line = std::string(1, what) + " " +
                               std::to_string(recno) + " " +
                               std::to_string(generation) + "\n";
      ASSERT_EQ(::write(fd, line.data(), line.size()),
                static_cast<ssize_t>(line.size()));
    };
    Touch(ready);
    uint32_t state = static_cast<uint32_t>(seed) * 2654435761u + 7;
    for (int n = 1;; ++n) {
      state = state * 1103515245u + 12345u;
      const int recno = 1 + static_cast<int>((state >> 8) % kMemoRecords);
      const int generation = seed * 100000 + n;
      t.GetRec(recno);
      if (shared != 0) ASSERT_TRUE(t.RecLock());
      note('b', recno, generation);
      t.StringPut(2, MemoOf(recno, generation));
      t.PutRec(recno);
      if (shared != 0) t.Unlock();
      note('e', recno, generation);
    }
  }
  if (verb == "append") {
    std::string tag;
    int count = 0;
    in >> tag >> count;
    // A waiting appender polls the header byte; against another process
    // appending without pause it may find the byte free only rarely. A
    // fine poll and a long timeout keep the test about correctness.
    DiskFileDefaults::retry_interval_ms = 1;
    DiskFileDefaults::lock_timeout_ms = 120000;
    DbfFields t(table, true, true);
    for (int i = 1; i <= count; ++i) {
      t.BlankRecord();
      t.StringPut(1, tag);
      t.NumberPut(2, i);
      t.AppendRec();
    }
    return;
  }
  DbfFile t(table, true, true);
  std::string dir;
  if (verb == "header") {
    in >> dir;
    ASSERT_TRUE(t.HdrLock());
  } else {
    int protocol = 0, recno = 0;
    in >> protocol >> recno >> dir;
    t.SetLockProtocol(static_cast<LockProtocol>(protocol));
    t.GetRec(recno);
    ASSERT_TRUE(t.RecLock());
  }
  Touch(dir + "/ready");
  ASSERT_TRUE(WaitForFile(dir + "/release"));
  if (verb == "header")
    t.HdrUnlock();
  else
    t.FileUnlock();
}

class Child {
 public:
  explicit Child(const std::string& command) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildEnv) + "=" + command);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe",
                filter = "--gtest_filter=TableProcessChild.Run";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(
        posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()),
        0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) Wait();
  }
  void Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  // True when the child ran its command without a failure.
  bool Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
};

// TAG C(1), NUM N(6,0), PAD C(40).
std::string MakeTable(const TempDir& dir, int records) {
  const std::string path = dir.File("shared.dbf");
  test_support::MakeTable(
      path, {{"TAG", 'C', 1, 0}, {"NUM", 'N', 6, 0}, {"PAD", 'C', 40, 0}});
  DbfFields t(path, true, false);
  for (int i = 1; i <= records; ++i) {
    t.BlankRecord();
    t.NumberPut(2, i);
    t.AppendRec();
  }
  return path;
}

TEST(TableProcessTest, ConcurrentAppendsAreEachWrittenOnce) {
  TempDir dir;
  const std::string path = MakeTable(dir, 0);
  const int kEach = 5000;
  {
    Child a("append " + path + " A " + std::to_string(kEach));
    Child b("append " + path + " B " + std::to_string(kEach));
    EXPECT_TRUE(a.Wait());
    EXPECT_TRUE(b.Wait());
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  const uint32_t hl = 32 * 3 + 33, rl = 1 + 1 + 6 + 40;
  ASSERT_EQ(bytes.size(), hl + 2u * kEach * rl + 1);
  EXPECT_EQ(core::DecodeLE32(bytes.data() + 4), 2u * kEach);
  EXPECT_EQ(bytes.back(), '\x1A');

  DbfFields t(path, false, true);
  std::set<std::pair<std::string, int>> seen;
  for (t.GetRec(core::kNavTop); !t.eof(); t.GetRec(core::kNavNext)) {
    auto key = std::make_pair(t.StringGet(1), static_cast<int>(t.NumberGet(2)));
    EXPECT_TRUE(seen.insert(key).second) << key.first << key.second << " twice";
  }
  EXPECT_EQ(seen.size(), 2u * kEach);
  EXPECT_EQ(seen.count({"A", 1}) + seen.count({"B", kEach}), 2u);
}

TEST(TableProcessTest, HeaderLockHeldElsewhereTimesOutAnAppend) {
  TempDir dir;
  const std::string path = MakeTable(dir, 1);
  const uint32_t saved = DiskFileDefaults::lock_timeout_ms;
  DiskFileDefaults::lock_timeout_ms = 300;
  {
    DbfFields t(path, true, true);
    Child holder("header " + path + " " + dir.File(""));
    ASSERT_TRUE(WaitForFile(dir.File("ready")));
    t.BlankRecord();
    try {
      t.AppendRec();
      ADD_FAILURE() << "appended under another process's header lock";
    } catch (const DbfError& e) {
      EXPECT_EQ(std::string(e.what()),
                core::Format(core::msg::kCanNotLock, path.c_str()));
    }
    EXPECT_EQ(t.record_count(), 1u);
    Touch(dir.File("release"));
    EXPECT_TRUE(holder.Wait());
    EXPECT_EQ(t.AppendRec(), 2);
  }
  DiskFileDefaults::lock_timeout_ms = saved;
}

TEST(TableProcessTest, RecordLockIsRefusedElsewhereUntilReleased) {
  const uint32_t hl = 32 * 3 + 33, rl = 1 + 1 + 6 + 40;
  struct Case {
    LockProtocol protocol;
    uint64_t offset;  // of record 7
  } cases[] = {
      {LockProtocol::kClipLock, 1000000000 + 7},
      {LockProtocol::kDB4Lock, 0xEFFFFFFF - 8},
      {LockProtocol::kDefault, 0x40000000 + hl + 6 * rl},
      {LockProtocol::kFoxLock, 0x40000000 + hl + 6 * rl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.protocol));
    TempDir dir;
    const std::string path = MakeTable(dir, 8);
    Child holder("record " + path + " " +
                 std::to_string(static_cast<int>(c.protocol)) + " 7 " +
                 dir.File(""));
    ASSERT_TRUE(WaitForFile(dir.File("ready")));
    {
      // The byte itself is taken, and nothing next to it.
      platform::File raw;
      ASSERT_EQ(raw.Open(path, platform::Access::kReadWrite,
                         platform::Share::kShared),
                0);
      EXPECT_FALSE(raw.Lock(c.offset, 1, true));
      EXPECT_TRUE(raw.Lock(c.offset + 1, 1, true));
    }
    DbfFile t(path, true, true);
    t.SetLockProtocol(c.protocol);
    t.GetRec(7);
    EXPECT_FALSE(t.RecLock());
    Touch(dir.File("release"));
    EXPECT_TRUE(holder.Wait());
    EXPECT_TRUE(t.RecLock());
    t.FileUnlock();
  }
}

TEST(TableProcessTest, MemoReadersNeverSeeAnotherRecordsMemo) {
  // Two processes replace memos at random while two others read them: a
  // reader gets the record's own text, whole, or the retryable busy error;
  // never another record's text (freed blocks reused under it) and never
  // "Memo record is bad".
  for (TableKind kind :
       {TableKind::kDBaseIV, TableKind::kDBaseIII, TableKind::kFoxPro2}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempDir dir;
    const std::string path = dir.File("memo.dbf");
    test_support::MakeTable(path, {{"ID", 'N', 4, 0}, {"TXT", 'M', 10, 0}},
                            kind);
    {
      DbfFields t(path, true, false);
      for (int r = 1; r <= kMemoRecords; ++r) {
        t.BlankRecord();
        t.NumberPut(1, r);
        t.StringPut(2, MemoOf(r, 0));
        t.AppendRec();
      }
      t.Close();
    }
    const int kSeconds = kind == TableKind::kDBaseIV ? 4 : 2;
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 4; ++i) {
      const char* verb = i < 2 ? "memowriter" : "memoreader";
      children.push_back(std::make_unique<Child>(
          std::string(verb) + " " + path + " " + std::to_string(kSeconds) +
          " " + std::to_string(i + 1) + " " + dir.File(std::to_string(i))));
    }
    for (auto& child : children) EXPECT_TRUE(child->Wait());
    for (int i = 0; i < 4; ++i) {
      std::ifstream in(dir.File(std::to_string(i)));
      int done = -1, busy = 0, wrong = 0, bad = 0;
      in >> done >> busy >> wrong >> bad;
      SCOPED_TRACE(i < 2 ? "writer" : "reader");
      EXPECT_GT(done, 10);
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(bad, 0);
    }
    // Every record holds one of its own texts, and the file checks clean.
    DbfFields t(path, false, true);
    for (int r = 1; r <= kMemoRecords; ++r) {
      t.GetRec(r);
      EXPECT_TRUE(IsMemoOf(t.StringGet(2), r)) << r;
    }
    EXPECT_EQ(CheckMemos(&t), std::vector<std::string>{});
  }
}

TEST(TableProcessTest, KilledMemoReplacesLoseNothing) {
  // A process replacing memos is killed at a random moment, again and
  // again on the same files: afterwards every record holds its last
  // written text, or (the record being replaced) the text on its way, and
  // the memo file checks clean. VPDIR_MEMO_KILLS sets the kills per kind
  // (scripts/soak runs many).
  const char* env = std::getenv("VPDIR_MEMO_KILLS");
  const int kills = env != nullptr ? std::atoi(env) : 3;
  for (TableKind kind :
       {TableKind::kDBaseIII, TableKind::kDBaseIV, TableKind::kFoxPro2}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempDir dir;
    const std::string path = dir.File("memo.dbf");
    test_support::MakeTable(path, {{"ID", 'N', 4, 0}, {"TXT", 'M', 10, 0}},
                            kind);
    std::vector<int> last(kMemoRecords + 1, 0);
    {
      DbfFields t(path, true, false);
      for (int r = 1; r <= kMemoRecords; ++r) {
        t.BlankRecord();
        t.NumberPut(1, r);
        t.StringPut(2, MemoOf(r, 0));
        t.AppendRec();
      }
      t.Close();
    }
    int in_flight_new = 0, in_flight_old = 0, idle = 0, failed = 0;
    uint32_t state = 12345u + static_cast<uint32_t>(kind);
    for (int trial = 1; trial <= kills; ++trial) {
      SCOPED_TRACE(trial);
      const std::string log = dir.File("log"), ready = dir.File("ready");
      std::filesystem::remove(log);
      std::filesystem::remove(ready);
      {
        Child child("memokill " + path + " " + std::to_string(trial) + " " +
                    std::to_string(trial % 2) + " " + log + " " + ready);
        ASSERT_TRUE(WaitForFile(ready));
        state = state * 1103515245u + 12345u;
        platform::SleepMs(1 + (state >> 8) % 40);
        child.Kill();
        child.Wait();
      }
      // What the log says: the last written generation of each record,
      // and the replace on its way when the kill came.
      std::ifstream in(log);
      char what;
      int recno, generation, open_recno = 0, open_generation = 0;
      while (in >> what >> recno >> generation) {
        if (what == 'b') {
          open_recno = recno;
          open_generation = generation;
        } else {
          last[recno] = generation;
          open_recno = 0;
        }
      }
      DbfFields t(path, false, true);
      bool ok = true;
      for (int r = 1; r <= kMemoRecords; ++r) {
        t.GetRec(r);
        std::string text;
        try {
          text = t.StringGet(2);
        } catch (const DbfError& e) {
          ADD_FAILURE() << "record " << r << ": " << e.what();
          ok = false;
          continue;
        }
        if (text == MemoOf(r, last[r])) {
          if (r == open_recno) ++in_flight_old;
          continue;
        }
        if (r == open_recno && text == MemoOf(r, open_generation)) {
          last[r] = open_generation;
          ++in_flight_new;
          continue;
        }
        ADD_FAILURE() << "record " << r << " reads " << text.substr(0, 24)
                      << "…";
        ok = false;
      }
      if (open_recno == 0) ++idle;
      const std::vector<std::string> faults = CheckMemos(&t);
      EXPECT_EQ(faults, std::vector<std::string>{});
      if (!ok || !faults.empty()) ++failed;
    }
    std::printf(
        "memo kind %d: %d kills; replace in flight: %d kept the old text, %d "
        "had the new; %d between replaces; %d trials lost or changed "
        "data\n",
        static_cast<int>(kind), kills, in_flight_old, in_flight_new, idle,
        failed);
  }
}

}  // namespace
}  // namespace vpdir::dbf
