// Share modes and byte-range locks between two opens of one file, each
// case run twice: with both opens in this process, and with the second
// open in a child process (this test binary started again in a helper
// mode that takes commands over a pipe).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/sys.h"
#include "temp_dir.h"

// Copied into the child's environment, which then gets the marker added.
extern char** environ;

namespace vpdir::platform {
namespace {

using testing::TempDir;

// Its presence in the environment turns LockChild.Serve from a skipped test into the command
// server.
constexpr char kChildEnv[] = "VPDIR_PLATFORM_LOCK_CHILD";
// The child's command pipe is placed at this descriptor and its answer pipe at the next, so both
// sides agree without passing numbers.
constexpr int kChildIn = 3;   // commands, in the child
constexpr int kChildOut = 4;  // answers, in the child

// Open through a descriptor that cannot be opened for writing, as on a
// write-protected file (the test may run as root, whom permissions do not
// stop).
int RefuseReadWriteOpen(const char* path, int flags, mode_t mode) {
  // Only read-write opens are refused; read-only ones reach the real call.
  if ((flags & O_ACCMODE) == O_RDWR) {
    errno = EACCES;
    return -1;
  }
  return RealSysCalls().open(path, flags, mode);
}

int OpenFile(File& file, const std::string& name, Access access, Share share,
             bool read_only_fd) {
  // Without read_only_fd, the real calls are used. With it, the seam covers only this Open and is
  // gone when the function returns.
  if (!read_only_fd) return file.Open(name, access, share);
  SysCalls calls = RealSysCalls();
  calls.open = RefuseReadWriteOpen;
  ScopedSysCalls scoped(calls);
  return file.Open(name, access, share);
}

// One open of the file, here or in another process.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual int Open(const std::string& name, Access access, Share share,
                   bool read_only_fd) = 0;
  virtual bool Lock(uint64_t offset, uint64_t length, bool exclusive) = 0;
  virtual int Unlock(uint64_t offset, uint64_t length) = 0;
  virtual void Close() = 0;
};

class LocalOpener : public Opener {
 public:
  int Open(const std::string& name, Access access, Share share,
           bool read_only_fd) override {
    return OpenFile(file_, name, access, share, read_only_fd);
  }
  bool Lock(uint64_t offset, uint64_t length, bool exclusive) override {
    return file_.Lock(offset, length, exclusive);
  }
  int Unlock(uint64_t offset, uint64_t length) override {
    return file_.Unlock(offset, length);
  }
  void Close() override { file_.Close(); }

 private:
  File file_;
};

// This test binary run again as LockChild.Serve, holding its own File.
class ChildOpener : public Opener {
 public:
  // Both pipes carry O_CLOEXEC, so the parent's ends do not reach the exec'd child; dup2 copies
  // made in the child do not keep the flag.
  ChildOpener() {
    int to_child[2];
    int from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    // Appended after the inherited environment; the string lives in this frame until execve has
    // copied it.
    std::string marker = std::string(kChildEnv) + "=1";
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(marker.data());
    envp.push_back(nullptr);
    char arg0[] = "platform_test";
    // The filter runs only the serving test in the child.
    char arg1[] = "--gtest_filter=LockChild.Serve";
    char arg2[] = "--gtest_brief=1";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      const int in = fcntl(to_child[0], F_DUPFD, 10);
      const int out = fcntl(from_child[1], F_DUPFD, 10);
      // The child's stdout goes to /dev/null, so its test output does not mix with the parent's.
      const int null = open("/dev/null", O_WRONLY);
      if (in < 0 || out < 0 || null < 0 || dup2(in, kChildIn) < 0 ||
          dup2(out, kChildOut) < 0 || dup2(null, STDOUT_FILENO) < 0) {
        // Distinct exit codes: 126 for failed descriptor setup, 127 for a failed execve.
        _exit(126);
      }
      execve("/proc/self/exe", argv, envp.data());
      _exit(127);
    }
    // The parent closes the child's ends, so each side sees end of file when the other goes away.
    close(to_child[0]);
    close(from_child[1]);
    to_child_ = to_child[1];
    from_child_ = from_child[0];
    if (pid_ < 0) ADD_FAILURE() << "fork failed";
  }

  // Asks the child to quit, then polls for up to 200 × 50 ms, about 10 s, before killing and
  // reaping it.
  ~ChildOpener() override {
    if (to_child_ >= 0) {
      Send("quit");
      close(to_child_);
    }
    if (from_child_ >= 0) close(from_child_);
    if (pid_ <= 0) return;
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(50 * 1000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  int Open(const std::string& name, Access access, Share share,
           bool read_only_fd) override {
    // The name goes last because it may contain spaces; the child reads it to the line end.
    return std::stoi(Call(std::string("open ") +
                          (access == Access::kReadOnly ? "ro " : "rw ") +
                          (share == Share::kShared ? "shared " : "excl ") +
                          (read_only_fd ? "1 " : "0 ") + name));
  }
  bool Lock(uint64_t offset, uint64_t length, bool exclusive) override {
    return Call("lock " + std::to_string(offset) + " " +
                std::to_string(length) + (exclusive ? " 1" : " 0")) == "1";
  }
  int Unlock(uint64_t offset, uint64_t length) override {
    return std::stoi(Call("unlock " + std::to_string(offset) + " " +
                          std::to_string(length)));
  }
  void Close() override { Call("close"); }

 private:
  void Send(const std::string& line) {
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n =
          write(to_child_, text.data() + done, text.size() - done);
      // A failed write stops sending; the following wait in Call then reports that no answer came.
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // Sends a command and waits (bounded) for the child's one-line answer.
  std::string Call(const std::string& line) {
    Send(line);
    std::string answer;
    while (true) {
      pollfd p = {from_child_, POLLIN, 0};
      // Each byte is awaited for at most 30 s. "-999" makes stoi return a value no open or unlock
      // gives, and Lock reads it as false because it is not "1".
      if (poll(&p, 1, 30000) != 1) {
        ADD_FAILURE() << "the child process does not answer: " << line;
        return "-999";
      }
      char c;
      if (read(from_child_, &c, 1) != 1) {
        ADD_FAILURE() << "the child process ended: " << line;
        return "-999";
      }
      if (c == '\n') return answer;
      answer += c;
    }
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

// The child's side: reads commands until "quit".
void ServeCommands() {
  // One File per child, reused across open and close commands, just as LocalOpener reuses its own.
  File file;
  std::string buffer;
  char c;
  // Bytes are gathered into a line; the loop ends at "quit", at end of file once the parent closes
  // its end, or when an answer cannot be written.
  while (read(kChildIn, &c, 1) == 1) {
    if (c != '\n') {
      buffer += c;
      continue;
    }
    std::istringstream in(buffer);
    buffer.clear();
    std::string command;
    in >> command;
    std::string answer;
    if (command == "quit") {
      return;
    } else if (command == "open") {
      std::string access, share;
      int read_only_fd;
      in >> access >> share >> read_only_fd;
      in.get();  // the blank before the name, which runs to the line end
      std::string name;
      std::getline(in, name);
      answer = std::to_string(OpenFile(
          file, name, access == "ro" ? Access::kReadOnly : Access::kReadWrite,
          share == "shared" ? Share::kShared : Share::kExclusive,
          read_only_fd != 0));
    } else if (command == "lock") {
      uint64_t offset, length;
      int exclusive;
      in >> offset >> length >> exclusive;
      answer = file.Lock(offset, length, exclusive != 0) ? "1" : "0";
    } else if (command == "unlock") {
      uint64_t offset, length;
      in >> offset >> length;
      answer = std::to_string(file.Unlock(offset, length));
    } else if (command == "close") {
      file.Close();
      answer = "0";
    } else {
      // Any other command gets "unknown", which is not a number, so the parent's stoi fails on it.
      answer = "unknown";
    }
    answer += '\n';
    if (write(kChildOut, answer.data(), answer.size()) !=
        static_cast<ssize_t>(answer.size())) {
      return;
    }
  }
}

TEST(LockChild, Serve) {
  // In a normal run this test skips, so it only serves when started by ChildOpener.
  if (std::getenv(kChildEnv) == nullptr) {
    GTEST_SKIP() << "helper process of the cross-process lock tests";
  }
  ServeCommands();
}

struct Mode {
  const char* label;
  Access access;
  Share share;
  bool read_only_fd;
};

// The read_only_fd modes open read-only through a descriptor that could not be opened read-write,
// as on a write-protected file.
constexpr Mode kSharedRw{"shared read-write", Access::kReadWrite,
                         Share::kShared, false};
constexpr Mode kSharedRo{"shared read-only", Access::kReadOnly, Share::kShared,
                         false};
constexpr Mode kExclRw{"unshared read-write", Access::kReadWrite,
                       Share::kExclusive, false};
constexpr Mode kExclRo{"unshared read-only", Access::kReadOnly,
                       Share::kExclusive, false};
constexpr Mode kSharedRoFd{"shared, read-only descriptor", Access::kReadOnly,
                           Share::kShared, true};
constexpr Mode kExclRoFd{"unshared, read-only descriptor", Access::kReadOnly,
                         Share::kExclusive, true};

// true puts the second open in a child process, and false keeps it in this process.
class CrossOpenTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    name_ = dir_.Ansi("table.dbf");
    // A ten-byte file; the lock cases below lie far past its end.
    testing::WriteFileBytes(dir_.Path("table.dbf"), "0123456789");
    if (GetParam()) {
      second_ = std::make_unique<ChildOpener>();
    } else {
      second_ = std::make_unique<LocalOpener>();
    }
  }

  TempDir dir_;
  std::string name_;
  LocalOpener first_;
  std::unique_ptr<Opener> second_;
};

TEST_P(CrossOpenTest, ShareModes) {
  struct Case {
    Mode first;
    Mode second;
    bool admitted;
  };
  // In every listed pair, two shared opens are admitted whatever their access or descriptor, and
  // any exclusive open on either side conflicts, even a read-only one.
  const Case cases[] = {
      {kSharedRw, kSharedRw, true},   {kSharedRw, kSharedRo, true},
      {kSharedRoFd, kSharedRw, true}, {kSharedRw, kSharedRoFd, true},
      {kSharedRw, kExclRw, false},    {kExclRw, kSharedRw, false},
      {kExclRw, kSharedRo, false},    {kExclRw, kExclRw, false},
      {kSharedRo, kExclRo, false},    {kExclRo, kSharedRo, false},
      {kExclRoFd, kSharedRw, false},  {kExclRoFd, kSharedRoFd, false},
      {kExclRoFd, kExclRw, false},    {kExclRoFd, kExclRoFd, false},
      {kSharedRw, kExclRoFd, false},  {kSharedRoFd, kExclRoFd, false},
      {kSharedRoFd, kExclRw, false},  {kExclRw, kExclRoFd, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first.label) + " then " + c.second.label);
    ASSERT_EQ(
        first_.Open(name_, c.first.access, c.first.share, c.first.read_only_fd),
        0);
    EXPECT_EQ(second_->Open(name_, c.second.access, c.second.share,
                            c.second.read_only_fd),
              c.admitted ? 0 : kShareConflict);
    // Closed even when refused, so the next Open starts from a closed File.
    second_->Close();
    // Once the first open is gone, the second is admitted.
    first_.Close();
    EXPECT_EQ(second_->Open(name_, c.second.access, c.second.share,
                            c.second.read_only_fd),
              0);
    second_->Close();
  }
}

TEST_P(CrossOpenTest, ByteRangeLocks) {
  struct Region {
    uint64_t offset, length;
    bool exclusive;
  };
  struct Case {
    const char* label;
    Region first;
    Region second;
    bool granted;
  };
  // Ranges conflict only where they overlap and at least one side is exclusive; adjacent bytes
  // never do. Offsets far beyond the end of the file lock like any other.
  const Case cases[] = {
      {"same byte", {100, 1, true}, {100, 1, true}, false},
      {"next byte", {100, 1, true}, {101, 1, true}, true},
      {"read inside a write lock", {100, 10, true}, {109, 1, false}, false},
      {"two read locks", {100, 1, false}, {100, 1, false}, true},
      {"write over a read lock", {100, 1, false}, {100, 1, true}, false},
      {"dBase IV record byte far beyond the end of the file",
       {0xEFFFFFFF - 8, 1, true},
       {0xEFFFFFFF - 8, 1, true},
       false},
      {"table lock against the header byte",
       {0x40000000, 0x3FFFFFFF, true},
       {0x7FFFFFFE, 1, true},
       false},
      {"whole-file lock against a record",
       {0, 0x7FFFFFFF, true},
       {0x40000000 + 34, 1, true},
       false},
      {"Clipper records 7 and 8",
       {1000000007, 1, true},
       {1000000008, 1, true},
       true},
  };
  ASSERT_EQ(first_.Open(name_, Access::kReadWrite, Share::kShared, false), 0);
  ASSERT_EQ(second_->Open(name_, Access::kReadWrite, Share::kShared, false), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Granted each time because the previous case released both sides' regions.
    ASSERT_TRUE(first_.Lock(c.first.offset, c.first.length, c.first.exclusive));
    EXPECT_EQ(
        second_->Lock(c.second.offset, c.second.length, c.second.exclusive),
        c.granted);
    if (c.granted) {
      EXPECT_EQ(second_->Unlock(c.second.offset, c.second.length), 0);
    }
    // Released by one, granted to the other.
    EXPECT_EQ(first_.Unlock(c.first.offset, c.first.length), 0);
    // Once the first releases, the second always gets its region, refused or not before.
    EXPECT_TRUE(
        second_->Lock(c.second.offset, c.second.length, c.second.exclusive));
    EXPECT_EQ(second_->Unlock(c.second.offset, c.second.length), 0);
  }
}

TEST_P(CrossOpenTest, LocksEndWithTheOpen) {
  ASSERT_EQ(first_.Open(name_, Access::kReadWrite, Share::kShared, false), 0);
  ASSERT_EQ(second_->Open(name_, Access::kReadWrite, Share::kShared, false), 0);
  ASSERT_TRUE(first_.Lock(500, 1, true));
  // Another open of the same file in this process comes and goes: a
  // process-wide record lock would be dropped with it, an open-file lock
  // is not.
  {
    File other;
    ASSERT_EQ(other.Open(name_, Access::kReadOnly, Share::kShared), 0);
  }
  EXPECT_FALSE(second_->Lock(500, 1, true));
  first_.Close();
  // Closing the first open releases its locks without an explicit unlock.
  EXPECT_TRUE(second_->Lock(500, 1, true));
}

// Names each instance by where the second open lives.
INSTANTIATE_TEST_SUITE_P(Opens, CrossOpenTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ChildProcess" : "InProcess";
                         });

}  // namespace
}  // namespace vpdir::platform
