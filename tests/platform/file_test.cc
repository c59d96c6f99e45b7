/*
 * Tests the platform File wrapper and the name helpers. Many cases go through the system-call
 * seam: a case copies RealSysCalls, swaps in one faulty call, and installs the set with
 * ScopedSysCalls only around the operation under test. All faulty calls consult one global plan
 * through Plan, which counts calls, so each case resets g_faults before installing. Other cases
 * cover sparse offsets, access and share rules, lock limits, moved handles, and resolving
 * Windows-1251 names without regard to case onto UTF-8 files, including full-path normalisation.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/sys.h"
#include "temp_dir.h"
#include "text/codepage.h"

namespace vpdir::platform {
namespace {

using testing::PathExists;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// What the faulty transfer calls below do; reset by each case.
struct Faults {
  // Counts every call that consults the plan, failed or not, and also serves as the 0-based index
  // of the next call.
  int calls = 0;
  int eintr_first = 0;          // this many first calls fail with EINTR
  size_t max_chunk = SIZE_MAX;  // each call transfers at most this much
  int fail_from = -1;           // from this call on (0-based), fail with...
  int fail_errno = 0;           // ...this error
};
// Global because the faulty calls are plain function pointers with no context of their own.
Faults g_faults;

// The outcome the fault plan decides for this call: 0 to go ahead, or -1
// with errno set.
int Plan() {
  // EINTR is decided before fail_from. With eintr_first = 2 and fail_from = 1, calls 0 and 1 get
  // EINTR and calls 2 onward fail with fail_errno.
  const int call = g_faults.calls++;
  if (call < g_faults.eintr_first) {
    errno = EINTR;
    return -1;
  }
  if (g_faults.fail_from >= 0 && call >= g_faults.fail_from) {
    errno = g_faults.fail_errno;
    return -1;
  }
  return 0;
}

ssize_t FaultyPwrite(int fd, const void* buf, size_t n, off_t offset) {
  if (Plan() != 0) return -1;
  // Clamping to max_chunk forces short transfers. With max_chunk = 0 the real call moves nothing
  // and returns 0.
  return RealSysCalls().pwrite(fd, buf, std::min(n, g_faults.max_chunk),
                               offset);
}

ssize_t FaultyPread(int fd, void* buf, size_t n, off_t offset) {
  if (Plan() != 0) return -1;
  return RealSysCalls().pread(fd, buf, std::min(n, g_faults.max_chunk), offset);
}

int FaultyFcntlLock(int fd, int cmd, struct flock* fl) {
  if (Plan() != 0) return -1;
  return RealSysCalls().fcntl_lock(fd, cmd, fl);
}

int FaultyFdatasync(int fd) {
  if (Plan() != 0) return -1;
  return RealSysCalls().fdatasync(fd);
}

struct TransferCase {
  const char* label;
  Faults faults;
  int64_t result;
  int error;  // LastError() after a failure
};

TEST(FileFaults, WriteAtThroughTheSeam) {
  // Traces: with max_chunk = 3, ten bytes go out as 3, 3, 3 and 1. With max_chunk = 4 and
  // fail_from = 1, four bytes are written and then ENOSPC makes the whole WriteAt report -1. A
  // call that keeps transferring zero bytes is reported as -1 with ENOSPC rather than looping.
  const TransferCase cases[] = {
      {"short writes are continued", {.max_chunk = 3}, 10, 0},
      {"EINTR is retried", {.eintr_first = 2}, 10, 0},
      {"full disk", {.fail_from = 0, .fail_errno = ENOSPC}, -1, ENOSPC},
      {"full disk after a partial write",
       {.max_chunk = 4, .fail_from = 1, .fail_errno = ENOSPC},
       -1,
       ENOSPC},
      {"a write that transfers nothing", {.max_chunk = 0}, -1, ENOSPC},
  };
  TempDir dir;
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.label);
    File file;
    ASSERT_EQ(file.Create(dir.Ansi("t.dbf"), Share::kExclusive), 0);
    g_faults = c.faults;
    SysCalls calls = RealSysCalls();
    calls.pwrite = FaultyPwrite;
    int64_t result;
    {
      // The block ends the seam before ReadFileBytes, so the check reads through the real calls.
      ScopedSysCalls scoped(calls);
      // Ten bytes at offset 5, so on success the file holds five zero bytes and then the digits.
      result = file.WriteAt("0123456789", 10, 5);
    }
    EXPECT_EQ(result, c.result);
    if (c.result < 0) {
      EXPECT_EQ(LastError(), c.error);
    } else {
      EXPECT_EQ(ReadFileBytes(dir.Path("t.dbf")),
                std::string(5, '\0') + "0123456789");
    }
  }
}

TEST(FileFaults, ReadAtThroughTheSeam) {
  // With max_chunk = 2 and fail_from = 2, two reads of 2 bytes succeed and the third fails, so
  // ReadAt reports -1 with EIO rather than the 4 bytes it already has.
  const TransferCase cases[] = {
      {"short reads are continued", {.max_chunk = 3}, 10, 0},
      {"EINTR is retried", {.eintr_first = 3}, 10, 0},
      {"an I/O error",
       {.max_chunk = 2, .fail_from = 2, .fail_errno = EIO},
       -1,
       EIO},
  };
  TempDir dir;
  WriteFileBytes(dir.Path("t.dbf"), "0123456789");
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.label);
    File file;
    ASSERT_EQ(file.Open(dir.Ansi("t.dbf"), Access::kReadOnly, Share::kShared),
              0);
    g_faults = c.faults;
    SysCalls calls = RealSysCalls();
    calls.pread = FaultyPread;
    char buf[16] = {};
    int64_t result;
    {
      ScopedSysCalls scoped(calls);
      result = file.ReadAt(buf, 10, 0);
    }
    EXPECT_EQ(result, c.result);
    if (c.result < 0) {
      EXPECT_EQ(LastError(), c.error);
    } else {
      EXPECT_EQ(std::string(buf, 10), "0123456789");
    }
  }
}

TEST(FileFaults, RefusedLockAndFailedFlush) {
  TempDir dir;
  File file;
  ASSERT_EQ(file.Create(dir.Ansi("t.dbf"), Share::kShared), 0);
  SysCalls calls = RealSysCalls();
  calls.fcntl_lock = FaultyFcntlLock;
  calls.fdatasync = FaultyFdatasync;
  ScopedSysCalls scoped(calls);

  // A refused fcntl lock makes Lock return false and leaves the errno in LastError; a single EINTR
  // before success is retried.
  g_faults = {.fail_from = 0, .fail_errno = EAGAIN};
  EXPECT_FALSE(file.Lock(0x40000000, 1, true));
  EXPECT_EQ(LastError(), EAGAIN);
  g_faults = {.eintr_first = 1};
  EXPECT_TRUE(file.Lock(0x40000000, 1, true));

  g_faults = {.fail_from = 0, .fail_errno = EIO};
  // Flush returns the error code itself rather than -1; two EINTRs in a row are still retried to
  // success.
  EXPECT_EQ(file.Flush(), EIO);
  g_faults = {.eintr_first = 2};
  EXPECT_EQ(file.Flush(), 0);
}

TEST(File, ReadsAndWritesAtOffsets) {
  TempDir dir;
  File file;
  ASSERT_EQ(file.Create(dir.Ansi("t.dbf"), Share::kExclusive), 0);
  EXPECT_EQ(file.Size(), 0);
  EXPECT_EQ(file.WriteAt("abc", 3, 0), 3);
  // Writing at 10 past a 3-byte file extends it to 13, leaving a gap at bytes 3 through 9.
  EXPECT_EQ(file.WriteAt("xyz", 3, 10), 3);
  EXPECT_EQ(file.Size(), 13);
  char buf[20] = {};
  // A read past the end returns what there is.
  EXPECT_EQ(file.ReadAt(buf, sizeof buf, 8), 5);
  // Bytes 8 and 9 lie in the gap and read back as zeros.
  EXPECT_EQ(std::string(buf, 5), std::string("\0\0xyz", 5));
  // A read that starts beyond the end returns 0, not an error.
  EXPECT_EQ(file.ReadAt(buf, 4, 100), 0);
  EXPECT_EQ(file.Truncate(2), 0);
  EXPECT_EQ(file.Size(), 2);
  EXPECT_EQ(file.Flush(), 0);
  // Offsets that do not fit a file offset are refused, not wrapped.
  EXPECT_EQ(file.ReadAt(buf, 4, UINT64_MAX - 1), -1);
  EXPECT_EQ(LastError(), EINVAL);
}

TEST(File, ReadOnlyOpenRefusesChanges) {
  TempDir dir;
  WriteFileBytes(dir.Path("t.dbf"), "0123");
  File file;
  ASSERT_EQ(file.Open(dir.Ansi("t.dbf"), Access::kReadOnly, Share::kExclusive),
            0);
  // WriteAt signals failure as -1 with LastError set, while Truncate returns the error number
  // directly.
  EXPECT_EQ(file.WriteAt("x", 1, 0), -1);
  EXPECT_EQ(LastError(), EBADF);
  EXPECT_EQ(file.Truncate(0), EBADF);
  EXPECT_EQ(ReadFileBytes(dir.Path("t.dbf")), "0123");
}

TEST(File, OpenErrors) {
  TempDir dir;
  File file;
  // Open returns the error number and leaves the File closed.
  EXPECT_EQ(
      file.Open(dir.Ansi("missing.dbf"), Access::kReadWrite, Share::kShared),
      ENOENT);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Create(dir.Ansi("no/such/dir/t.dbf"), Share::kShared), ENOENT);
  EXPECT_EQ(LastError(), ENOENT);
}

TEST(File, DescriptorsAreClosedOnExec) {
  TempDir dir;
  File file;
  ASSERT_EQ(file.Create(dir.Ansi("t.dbf"), Share::kShared), 0);
  // The descriptor carries FD_CLOEXEC, so a program started through exec does not inherit it.
  EXPECT_TRUE(fcntl(file.fd(), F_GETFD) & FD_CLOEXEC);
}

TEST(File, LockRegionsMustStayBelowTheShareByte) {
  TempDir dir;
  File file;
  ASSERT_EQ(file.Create(dir.Ansi("t.dbf"), Share::kShared), 0);
  // A zero length would lock to the end of all offsets, the share byte
  // with them.
  EXPECT_FALSE(file.Lock(100, 0, true));
  EXPECT_EQ(LastError(), EINVAL);
  // A range that reaches kShareLockOffset is refused even by one byte, and so is an offset at the
  // top of the range; the byte just below it can be locked and unlocked.
  EXPECT_FALSE(file.Lock(kShareLockOffset - 1, 2, true));
  EXPECT_FALSE(file.Lock(UINT64_MAX, 1, true));
  EXPECT_TRUE(file.Lock(kShareLockOffset - 1, 1, true));
  EXPECT_EQ(file.Unlock(kShareLockOffset - 1, 1), 0);
}

TEST(File, MovedFileKeepsItsLocks) {
  TempDir dir;
  File a;
  ASSERT_EQ(a.Create(dir.Ansi("t.dbf"), Share::kShared), 0);
  ASSERT_TRUE(a.Lock(7, 1, true));
  // The move leaves the source closed and hands the lock over. A second open in the same process
  // stays refused until the moved handle closes.
  File moved = std::move(a);
  EXPECT_FALSE(a.IsOpen());
  File b;
  ASSERT_EQ(b.Open(dir.Ansi("t.dbf"), Access::kReadWrite, Share::kShared), 0);
  EXPECT_FALSE(b.Lock(7, 1, true));
  moved.Close();
  EXPECT_TRUE(b.Lock(7, 1, true));
}

TEST(File, CreateLeavesAFileHeldByOthersUntouched) {
  TempDir dir;
  WriteFileBytes(dir.Path("t.dbf"), "precious");
  File holder;
  ASSERT_EQ(
      holder.Open(dir.Ansi("t.dbf"), Access::kReadOnly, Share::kExclusive), 0);
  File creator;
  // Create returns kShareConflict on a file held exclusively and does not truncate it; once the
  // holder closes, the same Create truncates to size 0.
  EXPECT_EQ(creator.Create(dir.Ansi("t.dbf"), Share::kExclusive),
            kShareConflict);
  EXPECT_EQ(ReadFileBytes(dir.Path("t.dbf")), "precious");
  holder.Close();
  EXPECT_EQ(creator.Create(dir.Ansi("t.dbf"), Share::kExclusive), 0);
  EXPECT_EQ(creator.Size(), 0);
}

// Names: case-insensitive resolution, creation, renames.

TEST(FileNames, ResolveWithoutRegardToCase) {
  struct Case {
    // The file is created under this name, and its content is the name itself, so a read proves
    // which file was opened.
    const char* on_disk;  // UTF-8, relative to the test directory
    const char* asked;    // UTF-8; handed over in Windows-1251
  };
  const Case cases[] = {
      {"inn.dbf", "INN.DBF"},
      {"INN.DBF", "inn.dbf"},
      {"Sel_VP.prm", "Sel_vp.prm"},
      {"ИНН.xls", "инн.XLS"},
      {"Ёлка щит.txt", "ёЛКА ЩИТ.TXT"},
      {"Data/Sub/Inn.Mdx", "DATA\\sub/INN.MDX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    TempDir dir;
    WriteFileBytes(dir.Path(c.on_disk), c.on_disk);
    const std::string asked = dir.Ansi(c.asked);
    // ResolveName gives the spelling found on disk in Windows-1251, NativeName gives the UTF-8
    // path, and backslashes count as separators, as the last case shows.
    EXPECT_EQ(ResolveName(asked), dir.Ansi(c.on_disk));
    EXPECT_EQ(NativeName(asked), dir.Path(c.on_disk));
    EXPECT_TRUE(FileExists(asked));
    File file;
    ASSERT_EQ(file.Open(asked, Access::kReadOnly, Share::kShared), 0);
    char buf[64] = {};
    const int64_t n = file.ReadAt(buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, n), c.on_disk);
  }
}

TEST(FileNames, UnmatchedPartsStayAsGiven) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path("Data"));
  // The directory is found; the missing file keeps its spelling.
  EXPECT_EQ(ResolveName(dir.Ansi("DATA/New.Dbf")), dir.Ansi("Data/New.Dbf"));
  // No part matches here, so the whole name is returned as given.
  EXPECT_EQ(ResolveName(dir.Ansi("nothing/New.Dbf")),
            dir.Ansi("nothing/New.Dbf"));
  // A Windows-1251 name reaches the disk as UTF-8.
  File file;
  ASSERT_EQ(file.Create(text::Utf8ToCp1251(dir.Path("DATA/Новый.DBF")),
                        Share::kShared),
            0);
  EXPECT_TRUE(PathExists(dir.Path("Data/Новый.DBF")));
  EXPECT_FALSE(FileExists(dir.Ansi("Data")));  // a directory is no file
}

TEST(FileNames, CreateReusesAnExistingSpelling) {
  TempDir dir;
  WriteFileBytes(dir.Path("inn.dbf"), "old contents");
  File file;
  // Create through a differently cased name opens the existing file and truncates it, so three
  // bytes replace "old contents".
  ASSERT_EQ(file.Create(dir.Ansi("INN.DBF"), Share::kExclusive), 0);
  ASSERT_EQ(file.WriteAt("new", 3, 0), 3);
  file.Close();
  // No second spelling beside the first: everyone opening either name
  // gets the new table.
  EXPECT_FALSE(PathExists(dir.Path("INN.DBF")));
  EXPECT_EQ(ReadFileBytes(dir.Path("inn.dbf")), "new");
}

TEST(FileNames, RenameAndRemove) {
  TempDir dir;
  WriteFileBytes(dir.Path("inn.dbf"), "table");
  WriteFileBytes(dir.Path("_old.dbf"), "saved");
  // An existing target is never silently replaced.
  EXPECT_EQ(RenameFile(dir.Ansi("INN.DBF"), dir.Ansi("_OLD.DBF")), EEXIST);
  EXPECT_EQ(ReadFileBytes(dir.Path("_old.dbf")), "saved");
  // RemoveFile resolves the name in any letter case too.
  EXPECT_EQ(RemoveFile(dir.Ansi("_Old.Dbf")), 0);
  EXPECT_FALSE(PathExists(dir.Path("_old.dbf")));
  EXPECT_EQ(RenameFile(dir.Ansi("INN.DBF"), dir.Ansi("_old.dbf")), 0);
  EXPECT_EQ(ReadFileBytes(dir.Path("_old.dbf")), "table");
  // Changing only the letter case is a rename, not a clash.
  EXPECT_EQ(RenameFile(dir.Ansi("_old.dbf"), dir.Ansi("_OLD.DBF")), 0);
  EXPECT_TRUE(PathExists(dir.Path("_OLD.DBF")));
  EXPECT_FALSE(PathExists(dir.Path("_old.dbf")));
  // A missing source gives ENOENT for both rename and remove.
  EXPECT_EQ(RenameFile(dir.Ansi("missing"), dir.Ansi("other")), ENOENT);
  EXPECT_EQ(RemoveFile(dir.Ansi("missing")), ENOENT);
}

TEST(FileNames, FullPath) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = text::Utf8ToCp1251(cwd);
  // At the root, the base is empty so relative names become "/inn.dbf" rather than "//inn.dbf".
  const std::string base = here == "/" ? "" : here;
  struct Case {
    std::string name;
    std::string full;
  };
  // Backslashes become slashes, empty and "." parts drop out, ".." removes the part before it but
  // not past the root, a trailing slash stays, and relative names are joined to the working
  // directory.
  const Case cases[] = {
      {"/data/inn.dbf", "/data/inn.dbf"},
      {"\\data\\INN.DBF", "/data/INN.DBF"},
      {"/data//./x/../inn.dbf", "/data/inn.dbf"},
      {"/..", "/"},
      {"/data/", "/data/"},
      {"inn.dbf", base + "/inn.dbf"},
      {"sub\\..\\inn.dbf", base + "/inn.dbf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FullPath(c.name), c.full) << c.name;
  }
}

}  // namespace
}  // namespace vpdir::platform
