// Table locks and appends across real processes: the test binary runs
// itself again (/proc/self/exe) with a filter naming TableProcessChild.Run
// and the child's command in an environment variable.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "dbf/dbf_fields.h"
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

}  // namespace
}  // namespace vpdir::dbf
