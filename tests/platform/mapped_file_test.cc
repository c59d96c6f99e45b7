#include "platform/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/sys.h"
#include "temp_dir.h"

namespace vpdir::platform {
namespace {

using testing::TempDir;
using testing::WriteFileBytes;

// Counts of the calls that show which way a read went; reset by each case.
struct Counts {
  int pread = 0;
  int mmap = 0;
  int mremap = 0;
  bool fail_mmap = false;
  bool fail_mremap = false;
  int64_t fs_type = -1;  // >= 0: what fstatfs reports as f_type
};
Counts g_counts;

ssize_t CountingPread(int fd, void* buf, size_t n, off_t offset) {
  ++g_counts.pread;
  return RealSysCalls().pread(fd, buf, n, offset);
}
void* CountingMmap(void* addr, size_t length, int prot, int flags, int fd,
                   off_t offset) {
  ++g_counts.mmap;
  if (g_counts.fail_mmap) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return RealSysCalls().mmap(addr, length, prot, flags, fd, offset);
}
void* CountingMremap(void* old_address, size_t old_size, size_t new_size,
                     int flags) {
  ++g_counts.mremap;
  if (g_counts.fail_mremap) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return RealSysCalls().mremap(old_address, old_size, new_size, flags);
}
int FakeFstatfs(int fd, struct statfs* st) {
  const int rc = RealSysCalls().fstatfs(fd, st);
  if (rc == 0 && g_counts.fs_type >= 0) st->f_type = g_counts.fs_type;
  return rc;
}

// The seam with the counters above, in force for its lifetime.
class Counted {
 public:
  explicit Counted(const Counts& start) : scoped_(Calls()) { g_counts = start; }

 private:
  static SysCalls Calls() {
    SysCalls calls = RealSysCalls();
    calls.pread = CountingPread;
    calls.mmap = CountingMmap;
    calls.mremap = CountingMremap;
    calls.fstatfs = FakeFstatfs;
    return calls;
  }
  ScopedSysCalls scoped_;
};

// Sets or clears the switch for one scope.
class SwitchSetting {
 public:
  explicit SwitchSetting(const char* value) {
    const char* was = getenv("VPDIR_NO_MMAP");
    had_ = was != nullptr;
    if (had_) was_ = was;
    if (value == nullptr) {
      unsetenv("VPDIR_NO_MMAP");
    } else {
      setenv("VPDIR_NO_MMAP", value, 1);
    }
  }
  ~SwitchSetting() {
    if (had_) {
      setenv("VPDIR_NO_MMAP", was_.c_str(), 1);
    } else {
      unsetenv("VPDIR_NO_MMAP");
    }
  }

 private:
  bool had_ = false;
  std::string was_;
};

// Bytes that differ at every offset within a page and from page to page.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 4096);
  return s;
}

// Runs `change` in a child process (only async-signal-safe calls in it)
// and waits for it; true when it exited with 0.
template <typename Change>
bool InChild(Change change) {
  const pid_t pid = fork();
  if (pid == 0) _exit(change() ? 0 : 1);
  if (pid < 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Cuts the file at path to size bytes from another process.
bool CutInChild(const std::string& path, off_t size) {
  return InChild([&] {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ftruncate(fd, size) == 0;
    close(fd);
    return ok;
  });
}

// Opens `path` in a new File whose reads may be mapped.
void OpenMapped(File* file, const TempDir& dir, const char* name) {
  ASSERT_EQ(file->Open(dir.Ansi(name), Access::kReadWrite, Share::kShared), 0);
  file->UseMapping();
}

std::string ReadText(File* file, size_t len, uint64_t offset) {
  std::string buf(len, '\xAA');
  const int64_t got = file->ReadAt(buf.data(), len, offset);
  if (got < 0) return "<error>";
  buf.resize(static_cast<size_t>(got));
  return buf;
}

constexpr size_t kFileBytes = 3 * 4096 + 123;

TEST(MappedFile, ReadsEqualPreadReads) {
  struct Case {
    const char* label;
    uint64_t offset;
    size_t len;
    bool from_mapping;  // served without pread
  };
  const Case cases[] = {
      {"start", 0, 32, true},
      {"across a page boundary", 4090, 20, true},
      {"the whole file", 0, kFileBytes, true},
      {"the last byte", kFileBytes - 1, 1, true},
      {"reaching past the end", kFileBytes - 10, 30, false},
      {"at the end", kFileBytes, 8, false},
      {"far beyond the end", uint64_t{1} << 40, 8, false},
      {"nothing", 100, 0, true},
  };
  TempDir dir;
  const std::string bytes = Pattern(kFileBytes);
  WriteFileBytes(dir.Path("t.dbf"), bytes);
  SwitchSetting on(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    File plain;
    ASSERT_EQ(plain.Open(dir.Ansi("t.dbf"), Access::kReadOnly, Share::kShared),
              0);
    const std::string expected = ReadText(&plain, c.len, c.offset);
    File file;
    OpenMapped(&file, dir, "t.dbf");
    Counted counted({});
    EXPECT_EQ(ReadText(&file, c.len, c.offset), expected);
    EXPECT_EQ(g_counts.pread == 0, c.from_mapping);
  }
  // And what is read is the file's bytes.
  File file;
  OpenMapped(&file, dir, "t.dbf");
  EXPECT_EQ(ReadText(&file, kFileBytes, 0), bytes);
  EXPECT_TRUE(file.mapped());
}

TEST(MappedFile, OwnWritesAndTruncationAreSeen) {
  TempDir dir;
  WriteFileBytes(dir.Path("t.dbf"), Pattern(kFileBytes));
  SwitchSetting on(nullptr);
  File file;
  OpenMapped(&file, dir, "t.dbf");
  Counted counted({});
  EXPECT_EQ(ReadText(&file, 4, 100).size(), 4u);
  ASSERT_EQ(file.WriteAt("new!", 4, 100), 4);
  EXPECT_EQ(ReadText(&file, 4, 100), "new!");
  ASSERT_EQ(file.WriteAt("tail", 4, kFileBytes), 4);  // appended
  EXPECT_EQ(ReadText(&file, 4, kFileBytes), "tail");
  EXPECT_EQ(g_counts.pread, 0);
  ASSERT_EQ(file.Truncate(50), 0);
  EXPECT_EQ(ReadText(&file, 10, 45).size(), 5u);
  EXPECT_EQ(ReadText(&file, 4, 100), "");
}

TEST(MappedFile, OtherProcessWritesAndAppendsAreSeenAtOnce) {
  TempDir dir;
  const std::string path = dir.Path("t.dbf");
  WriteFileBytes(path, Pattern(kFileBytes));
  SwitchSetting on(nullptr);
  File file;
  OpenMapped(&file, dir, "t.dbf");
  Counted counted({});
  ASSERT_EQ(ReadText(&file, 5, 200).size(), 5u);
  ASSERT_TRUE(file.mapped());

  // Beyond the room the first mapping left for growth: the mapping grows.
  const uint64_t far = kFileBytes + MappedFile::kMinHeadroom + 8192;
  ASSERT_TRUE(InChild([&] {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const bool ok = pwrite(fd, "WRITE", 5, 200) == 5 &&
                    pwrite(fd, "APPEND", 6, kFileBytes) == 6 &&
                    pwrite(fd, "FAR", 3, static_cast<off_t>(far)) == 3;
    close(fd);
    return ok;
  }));
  EXPECT_EQ(ReadText(&file, 5, 200), "WRITE");
  EXPECT_EQ(ReadText(&file, 6, kFileBytes), "APPEND");
  EXPECT_EQ(ReadText(&file, 3, far), "FAR");
  EXPECT_GE(g_counts.mremap, 1);
  EXPECT_EQ(g_counts.pread, 0);
  EXPECT_EQ(ReadText(&file, 4, far + 1), "AR");  // short, as pread gives
}

TEST(MappedFile, FileShrunkByOtherProcessGivesShortReads) {
  TempDir dir;
  const std::string path = dir.Path("t.dbf");
  constexpr size_t kBig = 16 * 4096;
  constexpr off_t kSmall = 10000;  // inside the third page
  WriteFileBytes(path, Pattern(kBig));
  SwitchSetting on(nullptr);
  File file;
  OpenMapped(&file, dir, "t.dbf");
  ASSERT_EQ(ReadText(&file, 16, kBig - 16).size(), 16u);
  ASSERT_TRUE(file.mapped());
  ASSERT_TRUE(CutInChild(path, kSmall));
  // Pages wholly beyond the new end fault: the read ends as pread ends it.
  EXPECT_EQ(ReadText(&file, 100, 8 * 4096), "");
  EXPECT_EQ(ReadText(&file, 16, kSmall - 6).size(), 6u);
  EXPECT_EQ(ReadText(&file, 6, kSmall - 6),
            Pattern(kBig).substr(kSmall - 6, 6));

  // A lock taken makes even reads in the page holding the new end exact.
  ASSERT_EQ(ReadText(&file, 4, 0).size(), 4u);
  ASSERT_TRUE(CutInChild(path, kSmall - 1000));
  ASSERT_TRUE(file.Lock(0, 1, true));
  EXPECT_EQ(ReadText(&file, 16, kSmall - 1010).size(), 10u);
  file.Unlock(0, 1);
}

// A view read in place survives what another program does to the file:
// cut under it, its pages beyond the new end read as zeros instead of
// killing the process, and later reads see the file as it now is. Also for
// a file large enough to be mapped in 2 MiB pages, read back from the disk
// (where the kernel does that), cut inside such a page.
TEST(MappedFile, ViewOfAFileCutByAnotherProcessReadsZeros) {
  struct Case {
    const char* label;
    size_t big;
    off_t small;
    bool from_disk;
  };
  const Case cases[] = {
      {"small file", 16 * 4096, 2 * 4096 + 100, false},
      {"8 MiB read back from the disk", size_t{8} << 20, (off_t{3} << 20) + 100,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = dir.Path("t.dbf");
    const std::string pattern = Pattern(c.big);
    WriteFileBytes(path, pattern);
    if (c.from_disk) {
      const int fd = open(path.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      fdatasync(fd);
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      close(fd);
    }
    SwitchSetting on(nullptr);
    File file;
    OpenMapped(&file, dir, "t.dbf");
    const char* view = file.View(0, c.big);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, c.big), pattern);
    ASSERT_TRUE(CutInChild(path, c.small));
    // Inside the file still: as before. Whole pages beyond: zeros.
    const size_t beyond = (static_cast<size_t>(c.small) / 4096 + 2) * 4096;
    EXPECT_EQ(std::string(view, 100), pattern.substr(0, 100));
    EXPECT_EQ(std::string(view + c.small - 100, 100),
              pattern.substr(static_cast<size_t>(c.small) - 100, 100));
    EXPECT_EQ(std::string(view + beyond, 4096), std::string(4096, '\0'));
    // Reads and views from then on come from a new mapping and see the cut.
    EXPECT_EQ(ReadText(&file, 100, beyond), "");
    EXPECT_EQ(file.View(beyond, 100), nullptr);
    EXPECT_EQ(ReadText(&file, 10, 4096), pattern.substr(4096, 10));
    // The file grows again: the new bytes show, not the zeros put in.
    ASSERT_TRUE(InChild([&] {
      const int fd = open(path.c_str(), O_WRONLY);
      if (fd < 0) return false;
      const bool ok = pwrite(fd, "AGAIN", 5, static_cast<off_t>(beyond)) == 5;
      close(fd);
      return ok;
    }));
    const char* again = file.View(beyond, 5);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string(again, 5), "AGAIN");
    EXPECT_EQ(ReadText(&file, 5, beyond), "AGAIN");
  }
}

// A view stays readable while the mapping grows for reads of a longer file,
// and shows the writes made after it was given.
TEST(MappedFile, ViewsHoldWhileTheFileGrows) {
  TempDir dir;
  WriteFileBytes(dir.Path("t.dbf"), Pattern(kFileBytes));
  SwitchSetting on(nullptr);
  File file;
  OpenMapped(&file, dir, "t.dbf");
  const char* view = file.View(0, kFileBytes);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(file.View(0, kFileBytes + 1), nullptr);  // past the end
  // Far beyond the room left behind the file: the mapping must grow.
  const std::string tail = Pattern(8 << 20);
  ASSERT_EQ(file.WriteAt(tail.data(), tail.size(), kFileBytes),
            static_cast<int64_t>(tail.size()));
  EXPECT_EQ(ReadText(&file, 16, kFileBytes + tail.size() - 16),
            tail.substr(tail.size() - 16));
  EXPECT_EQ(std::string(view, kFileBytes), Pattern(kFileBytes));
  ASSERT_EQ(file.WriteAt("NEW", 3, 10), 3);
  EXPECT_EQ(std::string(view + 10, 3), "NEW");
  const char* whole = file.View(0, kFileBytes + tail.size());
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(std::string(whole + kFileBytes, tail.size()), tail);
}

// More mapped files than guard slots: the files without a slot give no
// views and guard each copy on its own; a cut under them still gives the
// short read.
TEST(MappedFile, FilesBeyondTheGuardSlotsCopyUnderTheirOwnGuard) {
  TempDir dir;
  const std::string path = dir.Path("t.dbf");
  constexpr size_t kBig = 16 * 4096;
  WriteFileBytes(path, Pattern(kBig));
  SwitchSetting on(nullptr);
  constexpr int kFiles = 300;  // more than the slots
  std::vector<std::unique_ptr<File>> files;
  int without_view = 0;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(std::make_unique<File>());
    OpenMapped(files.back().get(), dir, "t.dbf");
    ASSERT_EQ(ReadText(files.back().get(), 4, kBig - 4),
              Pattern(kBig).substr(kBig - 4));
    ASSERT_TRUE(files.back()->mapped());
    if (files.back()->View(0, 16) == nullptr) ++without_view;
  }
  ASSERT_GT(without_view, 0);
  File& last = *files.back();
  ASSERT_EQ(last.View(0, 16), nullptr);
  ASSERT_TRUE(CutInChild(path, 4096));
  EXPECT_EQ(ReadText(&last, 100, 8 * 4096), "");
  EXPECT_EQ(ReadText(files.front().get(), 100, 8 * 4096), "");
  EXPECT_EQ(ReadText(&last, 4, 0), Pattern(kBig).substr(0, 4));
}

TEST(MappedFile, SigbusOutsideAGuardedCopyIsNotSwallowed) {
  TempDir dir;
  const std::string path = dir.Path("t.dbf");
  WriteFileBytes(path, Pattern(8192));
  // The guard's handler is in place from the first guarded copy on.
  char c;
  ASSERT_TRUE(GuardedCopy(&c, "x", 1));
  EXPECT_DEATH(
      {
        const int fd = open(path.c_str(), O_RDONLY);
        auto* p = static_cast<volatile char*>(
            mmap(nullptr, 4 * 4096, PROT_READ, MAP_SHARED, fd, 0));
        char sum = 0;
        for (int i = 0; i < 4 * 4096; i += 4096) sum += p[i];  // page 3 faults
        std::printf("%d", sum);
      },
      "");
}

TEST(MappedFile, SwitchAndFileSystems) {
  struct Case {
    const char* label;
    const char* no_mmap;  // the switch (null: unset)
    int64_t fs_type;
    bool mapped;
  };
  const Case cases[] = {
      {"ext4", nullptr, 0xEF53, true},
      {"xfs", nullptr, 0x58465342, true},
      {"btrfs", nullptr, 0x9123683E, true},
      {"tmpfs", nullptr, 0x01021994, true},
      {"overlayfs", nullptr, 0x794C7630, true},
      {"switch set to 0", "0", 0xEF53, true},
      {"switch set to empty", "", 0xEF53, true},
      {"switch set", "1", 0xEF53, false},
      {"switch set to yes", "yes", 0x01021994, false},
      {"nfs", nullptr, 0x6969, false},
      {"smb", nullptr, 0x517B, false},
      {"cifs", nullptr, 0xFF534D42, false},
      {"smb2", nullptr, 0xFE534D42, false},
      {"fuse", nullptr, 0x65735546, false},
      {"9p", nullptr, 0x01021997, false},
      {"unknown", nullptr, 0x12345678, false},
  };
  TempDir dir;
  const std::string bytes = Pattern(kFileBytes);
  WriteFileBytes(dir.Path("t.dbf"), bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SwitchSetting setting(c.no_mmap);
    Counted counted({.fs_type = c.fs_type});
    File file;
    OpenMapped(&file, dir, "t.dbf");
    EXPECT_EQ(ReadText(&file, 100, 4000), bytes.substr(4000, 100));
    EXPECT_EQ(file.mapped(), c.mapped);
    EXPECT_EQ(g_counts.mmap, c.mapped ? 1 : 0);
    EXPECT_EQ(g_counts.pread == 0, c.mapped);
  }
}

TEST(MappedFile, FailedMappingsFallBackToPread) {
  TempDir dir;
  const std::string bytes = Pattern(kFileBytes);
  WriteFileBytes(dir.Path("t.dbf"), bytes);
  SwitchSetting on(nullptr);
  const std::string more(MappedFile::kMinHeadroom + 5000, 'm');
  struct Case {
    const char* label;
    Counts faults;
    bool mapped_at_first;
    bool mapped_after_growth;
  };
  const Case cases[] = {
      {"mmap fails", {.fail_mmap = true}, false, false},
      {"mremap fails: a new mapping", {.fail_mremap = true}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(dir.Path("t.dbf"), bytes);
    File file;
    OpenMapped(&file, dir, "t.dbf");
    Counted counted(c.faults);
    EXPECT_EQ(ReadText(&file, 100, 5000), bytes.substr(5000, 100));
    EXPECT_EQ(file.mapped(), c.mapped_at_first);
    ASSERT_EQ(file.WriteAt(more.data(), more.size(), kFileBytes),
              static_cast<int64_t>(more.size()));
    EXPECT_EQ(ReadText(&file, 10, kFileBytes + more.size() - 10),
              more.substr(0, 10));
    EXPECT_EQ(file.mapped(), c.mapped_after_growth);
  }
  // Both fail: pread from then on, with the same results.
  WriteFileBytes(dir.Path("t.dbf"), bytes);
  File file;
  OpenMapped(&file, dir, "t.dbf");
  EXPECT_EQ(ReadText(&file, 100, 5000), bytes.substr(5000, 100));
  ASSERT_TRUE(file.mapped());
  Counted counted({.fail_mmap = true, .fail_mremap = true});
  ASSERT_EQ(file.WriteAt(more.data(), more.size(), kFileBytes),
            static_cast<int64_t>(more.size()));
  EXPECT_EQ(ReadText(&file, 10, kFileBytes + more.size() - 10),
            more.substr(0, 10));
  EXPECT_FALSE(file.mapped());
  EXPECT_EQ(ReadText(&file, 100, 5000), bytes.substr(5000, 100));
  EXPECT_EQ(g_counts.pread, 2);
}

TEST(MappedFile, MovedFileKeepsItsMapping) {
  TempDir dir;
  const std::string bytes = Pattern(kFileBytes);
  WriteFileBytes(dir.Path("t.dbf"), bytes);
  SwitchSetting on(nullptr);
  File file;
  OpenMapped(&file, dir, "t.dbf");
  EXPECT_EQ(ReadText(&file, 10, 0), bytes.substr(0, 10));
  File moved(std::move(file));
  EXPECT_TRUE(moved.mapped());
  EXPECT_EQ(ReadText(&moved, 10, 20), bytes.substr(20, 10));
  moved.Close();
  EXPECT_FALSE(moved.mapped());
  EXPECT_EQ(moved.ReadAt(nullptr, 0, 0), -1);  // closed
}

}  // namespace
}  // namespace vpdir::platform
