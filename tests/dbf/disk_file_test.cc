/*
 * Tests DiskFile: name expansion, open and create, reads through a memory mapping or through
 * pread, nested region locks and share modes, the rules for truncation, retries and error
 * messages, flushing on close, rename and the global OpenFileList. Several tests swap the platform
 * system calls through ScopedSysCalls for the Instrumented table, which counts calls, refuses mmap
 * and injects failures chosen by fail_call, failures_left and fail_errno. Each Instrumented call
 * resets those globals, so a test sets them only after building the seam. Behaviour across
 * processes is checked by spawning this same binary as a child that runs Execute on commands read
 * from a pipe.
 */
#include "dbf/disk_file.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "gtest/gtest.h"
#include "platform/sys.h"
#include "support/error_of.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

// The parent's environment, copied into the child's environment list by Child.
extern char** environ;

namespace vpdir::dbf {
namespace {

using core::DbfError;
using test_support::ErrorOf;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// Counting and failing system calls, for the seam of the platform layer.
std::atomic<int> fcntl_calls{0};
// Tests read these counters after the calls; Instrumented zeroes them.
std::atomic<int> pread_calls{0};
std::atomic<int> pwrite_calls{0};
std::atomic<int> fdatasync_calls{0};
std::atomic<int> failures_left{0};  // calls that still fail; -1: all fail
std::string fail_call;              // the call that fails ("pread", ...)
// Stored into errno by each injected failure; tests set it to the code their expected message
// shows.
int fail_errno = EIO;

// Decides whether the named call fails now: only when it matches fail_call and failures remain. A
// positive count is used up, so 3 makes the first three calls fail and lets the fourth reach the
// real call. -1 is never decremented and fails every call. On failure errno is set, so the
// caller's -1 looks like a real system error.
bool ConsumeFailure(const char* call) {
  if (fail_call != call || failures_left == 0) return false;
  if (failures_left > 0) --failures_left;
  errno = fail_errno;
  return true;
}

// Counts lock calls only; no failure is injected into fcntl.
int CountingFcntl(int fd, int cmd, struct flock* fl) {
  ++fcntl_calls;
  return platform::RealSysCalls().fcntl_lock(fd, cmd, fl);
}
// The counter rises before the failure check, so failed attempts are counted too, which lets tests
// see how many attempts DiskFile made.
ssize_t FailingPread(int fd, void* buf, size_t n, off_t off) {
  ++pread_calls;
  if (ConsumeFailure("pread")) return -1;
  return platform::RealSysCalls().pread(fd, buf, n, off);
}
ssize_t FailingPwrite(int fd, const void* buf, size_t n, off_t off) {
  ++pwrite_calls;
  if (ConsumeFailure("pwrite")) return -1;
  return platform::RealSysCalls().pwrite(fd, buf, n, off);
}
int FailingFdatasync(int fd) {
  ++fdatasync_calls;
  if (ConsumeFailure("fdatasync")) return -1;
  return platform::RealSysCalls().fdatasync(fd);
}
// ftruncate and fstat can be made to fail but are not counted.
int FailingFtruncate(int fd, off_t length) {
  if (ConsumeFailure("ftruncate")) return -1;
  return platform::RealSysCalls().ftruncate(fd, length);
}
int FailingFstat(int fd, struct stat* st) {
  if (ConsumeFailure("fstat")) return -1;
  return platform::RealSysCalls().fstat(fd, st);
}

// A refused mapping: reads then go through pread, whose failures the
// tests inject.
void* RefusedMmap(void*, size_t, int, int, int, off_t) {
  errno = ENOMEM;
  return MAP_FAILED;
}

// Builds the seam table from the real calls, replacing the ones above. It resets every counter and
// the failure setting, so each seam starts clean. mmap is refused here; tests that want a mapping
// put the real mmap back.
platform::SysCalls Instrumented() {
  fcntl_calls = pread_calls = pwrite_calls = fdatasync_calls = 0;
  failures_left = 0;
  fail_call.clear();
  fail_errno = EIO;
  platform::SysCalls calls = platform::RealSysCalls();
  calls.fcntl_lock = &CountingFcntl;
  calls.pread = &FailingPread;
  calls.pwrite = &FailingPwrite;
  calls.fdatasync = &FailingFdatasync;
  calls.ftruncate = &FailingFtruncate;
  calls.fstat = &FailingFstat;
  calls.mmap = &RefusedMmap;
  return calls;
}

// Relative names are prefixed with the current directory. Absolute paths, backslash network names
// and names with a colon at index 2 or later come back unchanged. A one-letter prefix such as c:
// still counts as relative and gets the directory.
TEST(DiskFileTest, ExpandsNamesUnlessNetworkOrColonForm) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"inn.dbf", cwd + "/inn.dbf"},
      {"/tmp/inn.dbf", "/tmp/inn.dbf"},
      {"\\\\server\\share\\inn.dbf", "\\\\server\\share\\inn.dbf"},
      {"srv:inn.dbf", "srv:inn.dbf"},  // colon past the second character
      {"ab:", "ab:"},
      {"c:inn.dbf", cwd + "/c:inn.dbf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiskFile::ExpandName(c.name), c.expected) << c.name;
  }
}

TEST(DiskFileTest, OpenAndCreate) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");

  // The two flags are read-write and shared, in that order, as the later cases pass them.
  DiskFile missing(path, true, true);
  EXPECT_FALSE(missing.exists());
  // Opening a missing file throws a DbfError with this text and leaves the object closed.
  EXPECT_EQ(ErrorOf([&] { missing.OpenFile(); }),
            "File " + path + " could not be found");
  EXPECT_TRUE(missing.closed());

  WriteFile(path, "old contents");
  DiskFile file(path, true, true);
  EXPECT_TRUE(file.exists());
  EXPECT_EQ(file.full_name(), path);
  file.CreateFile();  // truncates
  EXPECT_FALSE(file.closed());
  EXPECT_EQ(file.FileSize(), 0);
  // Writing three bytes at offset 10 of an empty file extends it to 13 bytes and leaves the
  // position after the write: 10 + 3 = 13.
  file.WriteAt("abc", 3, 10);
  EXPECT_EQ(file.position(), 13u);
  EXPECT_TRUE(file.written());
  EXPECT_EQ(file.FileSize(), 13);
  file.CloseFile();
  EXPECT_TRUE(file.closed());
  // Closing resets the position to zero.
  EXPECT_EQ(file.position(), 0u);

  // Creating in a directory that does not exist throws, naming the full path.
  DiskFile nowhere(dir.File("no/such/dir.dbf"), true, false);
  EXPECT_EQ(ErrorOf([&] { nowhere.CreateFile(); }),
            "Could not create file " + dir.File("no/such/dir.dbf"));

  // A file created after the object was constructed is still opened.
  const std::string later = dir.File("later.dbf");
  // exists() would be false at construction, yet OpenFile succeeds once the file is there.
  DiskFile late(later, false, true);
  WriteFile(later, "x");
  late.OpenFile();
  EXPECT_FALSE(late.closed());

  // A read-only open cannot write.
  char byte = 0;
  EXPECT_EQ(late.ReadAt(&byte, 1, 0), 1);
  EXPECT_EQ(byte, 'x');
}

TEST(DiskFileTest, ShortReadAtEndOfFile) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  WriteFile(path, "0123456789");
  DiskFile file(path, false, true);
  file.OpenFile();
  // The position always moves by the requested length, not by the bytes read. A read of 8 at
  // offset 6 of a 10-byte file returns 4 yet leaves the position at 14. Reads at or past the end
  // return 0 instead of throwing.
  struct Case {
    uint64_t offset;
    size_t length;
    int64_t expected;
  } cases[] = {{0, 10, 10}, {6, 8, 4}, {10, 4, 0}, {1000, 4, 0}};
  for (const Case& c : cases) {
    char buf[16] = {};
    EXPECT_EQ(file.ReadAt(buf, c.length, c.offset), c.expected) << c.offset;
    EXPECT_EQ(file.position(), c.offset + c.length);
  }
  char buf[4] = {};
  // A short read copies only the bytes that exist: offset 8 gives the last two.
  ASSERT_EQ(file.ReadAt(buf, 4, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "89");
}

TEST(DiskFileTest, ReadsFromTheMappingEqualReadsThroughPread) {
  // kMapped uses the real mmap. kSwitchOff also has the real mmap but sets VPDIR_NO_MMAP before
  // opening. kMmapRefused keeps Instrumented's refused mmap. Only the first should end up mapped.
  enum Mode { kMapped, kSwitchOff, kMmapRefused };
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  // Three full 4096-byte pages plus a partial one. The byte pattern has period 251, which does not
  // divide 4096, so bytes taken from the wrong page or offset would not match.
  std::string bytes(3 * 4096 + 77, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i % 251);
  // The reads cross a page boundary (4090 + 619), cover the whole file, run past its end, start
  // exactly at the end and start far beyond it; the last two must return 0.
  const struct Read {
    uint64_t offset;
    size_t length;
  } reads[] = {{0, 32},           {4090, 619},
               {0, bytes.size()}, {bytes.size() - 5, 9},
               {bytes.size(), 4}, {uint64_t{1} << 40, 4}};
  for (Mode mode : {kMapped, kSwitchOff, kMmapRefused}) {
    SCOPED_TRACE(mode);
    // Rewritten for each mode because the previous mode appended to the file.
    WriteFile(path, bytes);
    // Set before OpenFile and cleared only after CloseFile, so the whole run of one mode sees it.
    if (mode == kSwitchOff) setenv("VPDIR_NO_MMAP", "1", 1);
    platform::SysCalls calls = Instrumented();
    if (mode != kMmapRefused) calls.mmap = platform::RealSysCalls().mmap;
    platform::ScopedSysCalls seam(calls);
    DiskFile file(path, true, true);
    file.OpenFile();
    for (const Read& r : reads) {
      std::string buf(r.length, '?');
      const int64_t got = file.ReadAt(buf.data(), r.length, r.offset);
      // Past the end nothing is expected; the offset check keeps substr from throwing out of
      // range.
      const std::string want =
          r.offset < bytes.size() ? bytes.substr(r.offset, r.length) : "";
      EXPECT_EQ(got, static_cast<int64_t>(want.size())) << r.offset;
      EXPECT_TRUE(buf.substr(0, want.size()) == want) << r.offset;
      EXPECT_EQ(file.position(), r.offset + r.length);
    }
    // What was written is read back at once, also past the old end.
    file.WriteAt("written", 7, 100);
    // Writing at the old size grows the file, so the readback must see bytes beyond the size the
    // file had at open.
    file.WriteAt("appended", 8, bytes.size());
    char buf[8] = {};
    EXPECT_EQ(file.ReadAt(buf, 7, 100), 7);
    EXPECT_EQ(std::string(buf, 7), "written");
    EXPECT_EQ(file.ReadAt(buf, 8, bytes.size()), 8);
    EXPECT_EQ(std::string(buf, 8), "appended");
    // A refused mmap and the switch both fall back to pread without making OpenFile fail; only
    // mapped() tells them apart.
    EXPECT_EQ(file.mapped(), mode == kMapped);
    // Only the reads that reach past the end of the file need pread when
    // the file is mapped.
    EXPECT_EQ(pread_calls.load() <= 6, mode == kMapped) << pread_calls.load();
    file.CloseFile();
    // Closing also drops the mapping.
    EXPECT_FALSE(file.mapped());
    unsetenv("VPDIR_NO_MMAP");
  }
}

// A script of lock operations on one object and their expected results.
struct LockStep {
  // kAddCount raises the lock count through AddLockCount without naming a region.
  enum Op { kLock, kLockWhole, kUnlock, kUnlockAll, kAddCount } op;
  uint64_t offset = 0, length = 0;
  std::string expect;  // "true"/"false", "" for no result, else the error
  // The lock_count() expected after the step has run.
  int count_after;
};

// Runs one step and turns its outcome into the text compared with expect: a boolean as "true" or
// "false", a void call as "", and a thrown DbfError as its message. The final "?" is reached only
// if op holds a value outside the enum.
std::string RunStep(DiskFile& file, const LockStep& s) {
  try {
    switch (s.op) {
      case LockStep::kLock:
        return file.LockRegion(s.offset, s.length) ? "true" : "false";
      case LockStep::kLockWhole:
        return file.LockWhole() ? "true" : "false";
      case LockStep::kUnlock:
        file.Unlock();
        return "";
      case LockStep::kUnlockAll:
        file.UnlockAll();
        return "";
      case LockStep::kAddCount:
        file.AddLockCount();
        return "";
    }
  } catch (const DbfError& e) {
    return e.what();
  }
  return "?";
}

TEST(DiskFileTest, LockNesting) {
  // $F is replaced with the file's path before comparing.
  const std::string kOther = "Another lock active on file $F";
  const uint64_t r5 = 0x7FFFFFFE - 5, r6 = 0x7FFFFFFE - 6;
  // In shared mode one object holds at most one region. The same offset and length nests and
  // raises the count, while any other region, even the same offset with a longer length, throws
  // and leaves the count as it was. An Unlock at count zero stays at zero. Unshared files grant
  // every request without calling fcntl, yet LockWhole after two region locks leaves the count at
  // 2.
  struct Case {
    const char* name;
    bool shared;
    std::vector<LockStep> steps;
    bool os_calls;  // whether the locks reach the operating system
  } cases[] = {
      {"shared: same region nests, two unlocks release",
       true,
       {{LockStep::kLock, r5, 1, "true", 1},
        {LockStep::kLock, r5, 1, "true", 2},
        {LockStep::kUnlock, 0, 0, "", 1},
        {LockStep::kUnlock, 0, 0, "", 0},
        {LockStep::kUnlock, 0, 0, "", 0}},
       true},
      {"shared: a second region is refused",
       true,
       {{LockStep::kLock, r5, 1, "true", 1},
        {LockStep::kLock, r6, 1, kOther, 1},
        {LockStep::kLock, r5, 2, kOther, 1},
        {LockStep::kUnlock, 0, 0, "", 0},
        {LockStep::kLock, r6, 1, "true", 1}},
       true},
      {"shared: UnlockAll releases every level",
       true,
       {{LockStep::kLockWhole, 0, 0, "true", 1},
        {LockStep::kLockWhole, 0, 0, "true", 2},
        {LockStep::kAddCount, 0, 0, "", 3},
        {LockStep::kUnlockAll, 0, 0, "", 0}},
       true},
      {"unshared: every lock granted, regions replace each other",
       false,
       {{LockStep::kLock, r5, 1, "true", 1},
        {LockStep::kLock, r6, 1, "true", 2},
        {LockStep::kLockWhole, 0, 0, "true", 2},
        {LockStep::kUnlock, 0, 0, "", 1},
        {LockStep::kUnlockAll, 0, 0, "", 0}},
       false},
  };
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  WriteFile(path, "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object per case, so no lock count carries over. The seam is built only after
    // OpenFile, so fcntl_calls counts the locking calls alone.
    DiskFile file(path, true, c.shared);
    file.OpenFile();
    platform::ScopedSysCalls seam(Instrumented());
    for (const LockStep& s : c.steps) {
      std::string expect = s.expect;
      if (size_t at = expect.find("$F"); at != std::string::npos) {
        expect.replace(at, 2, path);
      }
      EXPECT_EQ(RunStep(file, s), expect);
      EXPECT_EQ(file.lock_count(), s.count_after);
    }
    // Shared files must reach fcntl; unshared files must not.
    EXPECT_EQ(fcntl_calls > 0, c.os_calls);
  }
}

TEST(DiskFileTest, LocksConflictBetweenObjectsAndCloseReleasesThem) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  WriteFile(path, "x");
  // Three objects on one file in one process, the third read-only; conflicts are still reported
  // between them.
  DiskFile a(path, true, true), b(path, true, true), reader(path, false, true);
  a.OpenFile();
  b.OpenFile();
  reader.OpenFile();
  ASSERT_TRUE(a.LockRegion(0x40000000, 10));
  // Overlaps a's ten bytes, so it is refused and leaves no count behind.
  EXPECT_FALSE(b.LockRegion(0x40000005, 1));
  EXPECT_EQ(b.lock_count(), 0);
  // A read-only object is also refused on a held region.
  EXPECT_FALSE(reader.LockRegion(0x40000000, 1));
  EXPECT_TRUE(b.LockRegion(0x40000010, 1));  // outside a's region
  b.Unlock();
  // Direct locks live beside the region lock of the same object.
  EXPECT_TRUE(a.OsLock(0x7FFFFFFE, 1));
  // b conflicts with a on a direct lock just as on region locks.
  EXPECT_FALSE(b.OsLock(0x7FFFFFFE, 1));
  a.OsUnlock(0x7FFFFFFE, 1);
  EXPECT_TRUE(b.OsLock(0x7FFFFFFE, 1));
  b.OsUnlock(0x7FFFFFFE, 1);

  // Closing releases a's region lock and resets its count, so b can take the same ten bytes.
  a.CloseFile();
  EXPECT_EQ(a.lock_count(), 0);
  EXPECT_TRUE(b.LockRegion(0x40000000, 10));
  // A region lock, however wide, is not full access; only LockWhole or an unshared open gives it.
  EXPECT_FALSE(b.HasFullAccess());
}

std::atomic<int> sleep_calls{0};
// Counts sleeps, so the test can tell whether LockInTurn yielded.
int CountingNanosleep(const struct timespec* request, struct timespec* remain) {
  ++sleep_calls;
  return platform::RealSysCalls().nanosleep(request, remain);
}

TEST(DiskFileTest, LockInTurnWaitsOnlyForARegionHeldByOthers) {
  // While b waits in the room for the region, a newcomer stands aside for
  // it; the holder taking its own region again (each record of an append
  // batch takes the index lock it keeps) does not, or every record of the
  // batch would wait out the yield while b cannot take the region anyway.
  TempDir dir;
  const std::string path = dir.File("t.mdx");
  WriteFile(path, "x");
  const uint64_t region = 0x7FFFFFFE;
  DiskFile holder(path, true, true), newcomer(path, true, true),
      waiter(path, true, true);
  holder.OpenFile();
  newcomer.OpenFile();
  waiter.OpenFile();
  struct Case {
    const char* name;
    DiskFile* file;
    bool holds;  // whether the file holds the region already
    bool sleeps;
  } cases[] = {{"the holder again", &holder, true, false},
               {"a newcomer", &newcomer, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The holder takes the region before the waiter enters, so its call inside nests on a lock it
    // already has.
    if (c.holds) {
      ASSERT_TRUE(holder.LockRegion(region, 1));
    }
    bool granted = false;
    int sleeps = -1;
    // The waiter's attempt runs while it is in the room.
    waiter.LockInTurn(region, [&] {
      platform::SysCalls calls = platform::RealSysCalls();
      calls.nanosleep = &CountingNanosleep;
      // Built inside the waiter's attempt, so only the sleeps of the inner LockInTurn are counted.
      platform::ScopedSysCalls seam(calls);
      sleep_calls = 0;
      granted = c.file->LockInTurn(
          region, [&] { return c.file->LockRegion(region, 1); });
      sleeps = sleep_calls;
      return true;
    });
    EXPECT_TRUE(granted);
    EXPECT_EQ(sleeps > 0, c.sleeps) << sleeps;
    // Nesting on the holder gives 2 and a first lock gives 1; UnlockAll clears the count before
    // the next case.
    EXPECT_EQ(c.file->lock_count(), c.holds ? 2 : 1);
    c.file->UnlockAll();
  }
}

TEST(DiskFileTest, TruncateNeedsFullAccess) {
  const std::string kRefused = "Truncate requires full access to file ";
  struct Case {
    const char* name;
    bool read_write, shared, lock_whole;
    bool allowed;
  } cases[] = {
      {"unshared", true, false, false, true},
      {"shared without a lock", true, true, false, false},
      {"shared under LockWhole", true, true, true, true},
      {"read-only unshared", false, false, false, false},
  };
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, "0123456789");
    DiskFile file(path, c.read_write, c.shared);
    file.OpenFile();
    if (c.lock_whole) {
      ASSERT_TRUE(file.LockWhole());
    }
    // HasFullAccess follows only the share mode and LockWhole. A read-only unshared file reports
    // full access, yet Truncate still refuses it, so Truncate also needs write access.
    EXPECT_EQ(file.HasFullAccess(), !c.shared || c.lock_whole);
    std::string error = ErrorOf([&] { file.Truncate(4); });
    if (c.allowed) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(file.FileSize(), 4);
    } else {
      EXPECT_EQ(error, kRefused + path);
      // A refused truncate leaves all ten bytes.
      EXPECT_EQ(file.FileSize(), 10);
    }
  }
  // Region locks other than the whole file do not give full access.
  WriteFile(path, "0123456789");
  DiskFile file(path, true, true);
  file.OpenFile();
  // Bytes 0 to 100 cover more than the 10-byte file, yet this still counts only as a region lock.
  ASSERT_TRUE(file.LockRegion(0, 100));
  EXPECT_EQ(ErrorOf([&] { file.Truncate(0); }), kRefused + path);
}

TEST(DiskFileTest, SystemFailuresGiveTheEngineMessages) {
  enum Op { kRead, kWrite, kFlush, kTruncate, kSize };
  // The expected block is the byte offset divided by 512, rounded down: 1234 gives 2 and
  // 5000000000 gives 9765625. Errors 5, 28 and 22 are EIO, ENOSPC and EINVAL with their strerror
  // text. With every call failing, reads and writes give up after four attempts. A call that fails
  // n times and then succeeds makes n + 1 calls.
  struct Case {
    const char* name;
    Op op;
    const char* call;
    int failures;  // -1: every call fails
    int err;
    uint64_t offset;
    // An offset of 2^63 lies beyond the largest signed 64-bit offset, so ReadAt throws an EINVAL
    // FileSeek error without calling pread, hence 0 calls.
    std::string expect;  // "" when the operation must succeed
    int calls;           // pread/pwrite calls made, when counted
  } cases[] = {
      {"read fails 4 times", kRead, "pread", -1, EIO, 1234,
       "Error 5 (Input/output error) in Read of file $F at block 2 "
       "(byte 1234)",
       4},
      {"read recovers on the last retry", kRead, "pread", 3, EIO, 0, "", 4},
      {"read recovers on the first retry", kRead, "pread", 1, EIO, 0, "", 2},
      {"write fails 4 times", kWrite, "pwrite", -1, ENOSPC, 5000000000,
       "Error 28 (No space left on device) in Write of file $F at block "
       "9765625 (byte 5000000000)",
       4},
      {"write recovers", kWrite, "pwrite", 2, ENOSPC, 3, "", 3},
      {"read beyond any offset", kRead, "pread", 0, 0, uint64_t{1} << 63,
       "Error 22 (Invalid argument) in FileSeek of file $F at block "
       "18014398509481984 (byte 9223372036854775808)",
       0},
      {"flush", kFlush, "fdatasync", -1, EIO, 0, "Error on Flush for file $F",
       -1},
      {"truncate", kTruncate, "ftruncate", -1, EIO, 0,
       "Error in Truncate of file $F", -1},
      {"size", kSize, "fstat", -1, EIO, 0, "Error getting FileSize for file $F",
       -1},
  };
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, "0123456789");
    // Unshared, so Truncate has full access without a lock.
    DiskFile file(path, true, false);
    file.OpenFile();
    // Retries wait 1 ms apart, keeping the four-attempt cases short.
    file.set_retry_interval_ms(1);
    std::string error;
    {
      // The seam lives only in this block, so the real calls are back before the message is
      // compared and the next case rewrites the file.
      platform::ScopedSysCalls seam(Instrumented());
      // Set after Instrumented, which resets them.
      failures_left = c.failures;
      fail_call = c.call;
      fail_errno = c.err;
      char buf[4] = {};
      error = ErrorOf([&] {
        switch (c.op) {
          case kRead:
            // These checks run only when ReadAt returns; a thrown error skips them and ErrorOf
            // captures it.
            EXPECT_EQ(file.ReadAt(buf, 4, c.offset), 4);
            EXPECT_EQ(std::string(buf, 4), "0123");
            break;
          case kWrite:
            file.WriteAt("abcd", 4, c.offset);
            break;
          case kFlush:
            file.WriteAt("abcd", 4, 0);
            file.FlushFile();
            break;
          case kTruncate:
            file.Truncate(2);
            break;
          case kSize:
            file.FileSize();
            break;
        }
      });
      // pread is counted for reads and pwrite for writes; cases with calls of -1 leave the count
      // unchecked.
      if (c.calls >= 0) {
        EXPECT_EQ(c.op == kRead ? pread_calls.load() : pwrite_calls.load(),
                  c.calls);
      }
    }
    std::string expect = c.expect;
    if (size_t at = expect.find("$F"); at != std::string::npos)
      expect.replace(at, 2, path);
    EXPECT_EQ(error, expect);
  }
}

TEST(DiskFileTest, CloseFlushesWhatWasWritten) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  WriteFile(path, "0123456789");
  struct Case {
    bool write, flush_first;
    int fsyncs;
  } cases[] = {{false, false, 0}, {true, false, 1}, {true, true, 1}};
  // Close syncs only data written since the last flush. No write means no fdatasync, and FlushFile
  // before CloseFile leaves nothing for close, so each writing case makes one sync in total.
  for (const Case& c : cases) {
    DiskFile file(path, true, false);
    file.OpenFile();
    platform::ScopedSysCalls seam(Instrumented());
    if (c.write) file.WriteAt("ab", 2, 0);
    if (c.flush_first) file.FlushFile();
    file.CloseFile();
    EXPECT_EQ(fdatasync_calls, c.fsyncs) << c.write << c.flush_first;
  }
  // A failed flush on close is reported, and the file is closed all the same.
  DiskFile file(path, true, false);
  file.OpenFile();
  platform::ScopedSysCalls seam(Instrumented());
  file.WriteAt("ab", 2, 0);
  // Set after Instrumented, so only fdatasync fails, on every call.
  fail_call = "fdatasync";
  failures_left = -1;
  EXPECT_EQ(ErrorOf([&] { file.CloseFile(); }),
            "Error on Flush for file " + path);
  EXPECT_TRUE(file.closed());
}

TEST(DiskFileTest, RenameReopensUnderTheNewName) {
  TempDir dir;
  const std::string from = dir.File("a.dbf"), to = dir.File("b.dbf");
  WriteFile(from, "data");
  DiskFile file(from, true, false);
  file.OpenFile();
  file.WriteAt("DA", 2, 0);
  // The lock count is 1 before the rename and 0 after it, so renaming drops region locks.
  ASSERT_TRUE(file.LockRegion(1, 1));
  file.RenameFile(to);
  EXPECT_EQ(file.full_name(), to);
  EXPECT_FALSE(file.closed());
  EXPECT_EQ(file.lock_count(), 0);
  EXPECT_FALSE(std::filesystem::exists(from));
  char buf[4] = {};
  // The two bytes written before the rename are read back under the new name.
  EXPECT_EQ(file.ReadAt(buf, 4, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "DAta");

  // A failed rename keeps the old name and leaves the file usable.
  EXPECT_EQ(ErrorOf([&] { file.RenameFile(dir.File("none/c.dbf")); }),
            "Error on Rename of file " + to);
  EXPECT_EQ(file.full_name(), to);
  EXPECT_FALSE(file.closed());
  EXPECT_EQ(file.ReadAt(buf, 4, 0), 4);
}

TEST(DiskFileTest, OpenFileListTracksOpenFilesAndClosesThemAll) {
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  WriteFile(path, "x");
  // CloseAll below closes every listed file, whatever was open before, so the later check is for
  // zero rather than for before.
  const size_t before = OpenFileList::Count();
  auto a = std::make_unique<DiskFile>(path, true, true);
  DiskFile b(path, true, true);
  a->OpenFile();
  b.OpenFile();
  EXPECT_EQ(OpenFileList::Count(), before + 2);
  ASSERT_TRUE(a->LockRegion(100, 1));
  a->AddLockCount();
  // CloseAll must deal with the pending write and the nested lock: the file content shows the
  // write reached disk, and other's later lock shows the region was freed.
  a->WriteAt("y", 1, 0);

  DiskFile other(path, true, true);
  other.OpenFile();
  // While a holds byte 100, another object is refused; closing other takes it off the list.
  EXPECT_FALSE(other.LockRegion(100, 1));
  other.CloseFile();

  OpenFileList::CloseAll();
  EXPECT_EQ(OpenFileList::Count(), 0u);
  EXPECT_TRUE(a->closed());
  EXPECT_TRUE(b.closed());
  EXPECT_EQ(ReadFile(path), "y");
  // Reopening puts other on the list again, hence the count of 1 below.
  other.OpenFile();
  EXPECT_TRUE(other.LockRegion(100, 1));
  a.reset();  // destroying a closed file does nothing more
  EXPECT_EQ(OpenFileList::Count(), 1u);
}

// ---------------------------------------------------------------------------
// Across processes. The test binary re-runs itself as a child that serves
// commands on one DiskFile, read from fd 3 and answered on fd 4.

constexpr char kChildEnv[] = "VPDIR_DISKFILE_CHILD";

// Runs one command on *file; shared by the parent and the child.
//   open PATH shared|unshared rw|ro   lock OFFSET LENGTH   unlock
//   oslock OFFSET LENGTH   osunlock OFFSET LENGTH   close
std::string Execute(std::unique_ptr<DiskFile>& file, const std::string& line) {
  // Reads the command word, then offset and length; commands without numbers leave both at zero.
  // open builds the new object first and then assigns it, so the old one is destroyed before the
  // new one opens.
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  try {
    if (cmd == "open") {
      std::string path, share, access;
      in >> path >> share >> access;
      file =
          std::make_unique<DiskFile>(path, access == "rw", share == "shared");
      file->OpenFile();
      return "ok";
    }
    // Every command but open needs an object; a word that matches no command still answers ok.
    if (!file) return "no file";
    uint64_t offset = 0, length = 0;
    in >> offset >> length;
    if (cmd == "lock")
      return file->LockRegion(offset, length) ? "true" : "false";
    if (cmd == "oslock") return file->OsLock(offset, length) ? "true" : "false";
    if (cmd == "osunlock") file->OsUnlock(offset, length);
    if (cmd == "unlock") file->Unlock();
    // close destroys the object instead of calling CloseFile; the cases across processes rely on
    // destruction releasing its locks and share mode.
    if (cmd == "close") file.reset();
    return "ok";
  } catch (const DbfError& e) {
    return e.what();
  }
}

TEST(DiskFileChild, Serve) {
  // Skipped in a normal run; Child sets the variable and filters the child's run to this test.
  if (std::getenv(kChildEnv) == nullptr) GTEST_SKIP() << "runs only as a child";
  std::unique_ptr<DiskFile> file;
  // fd 3 is the read end of the parent's pipe. EOF on it, once the parent closes its end, ends the
  // loop and the test.
  FILE* in = fdopen(3, "r");
  ASSERT_NE(in, nullptr);
  char line[512];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    std::string command(line);
    // Strips the newline that fgets keeps.
    if (!command.empty() && command.back() == '\n') command.pop_back();
    std::string reply = Execute(file, command) + "\n";
    // Replies go to fd 4 through unbuffered write, one line per command, so the parent's fgets
    // sees each one at once.
    ASSERT_EQ(write(4, reply.data(), reply.size()),
              static_cast<ssize_t>(reply.size()));
  }
  std::fclose(in);
}

// Owns one spawned child running DiskFileChild.Serve. The constructor spawns it with pipes on fds
// 3 and 4, Run sends one command and waits for its one-line reply, and the destructor ends the
// child's input and checks its exit status.
class Child {
 public:
  Child() {
    int to_child[2], from_child[2];
    // Both pipes are close-on-exec; dup2 onto 3 and 4 clears that flag on the copies, so only
    // those two ends reach the child.
    EXPECT_EQ(pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(from_child, O_CLOEXEC), 0);
    // Out of the way of fds 3 and 4, so the dups below cannot clobber them.
    for (int* fd : {&to_child[0], &from_child[1]}) {
      int high = fcntl(*fd, F_DUPFD_CLOEXEC, 100);
      close(*fd);
      *fd = high;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 3);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 4);
    // The child's stdout goes to /dev/null, keeping its test output out of the parent's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env_strings;
    // The child gets the parent's environment plus the variable that makes Serve run.
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    env_strings.push_back(std::string(kChildEnv) + "=1");
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // /proc/self/exe runs this same binary again; the filter selects only the serving test.
    std::string exe = "/proc/self/exe",
                filter = "--gtest_filter=DiskFileChild.Serve";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    EXPECT_EQ(
        posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()),
        0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so the child's exit, or the parent's close, gives EOF to
    // the other side.
    close(to_child[0]);
    close(from_child[1]);
    to_ = fdopen(to_child[1], "w");
    from_ = fdopen(from_child[0], "r");
  }
  ~Child() {
    std::fclose(to_);  // end of input: the child returns
    std::fclose(from_);
    int status = 0;
    // Waits for the child; a nonzero exit, such as from a failed assertion in Serve, fails the
    // parent's test.
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string Run(const std::string& command) {
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
    char line[512];
    // EOF means the child exited before replying.
    if (std::fgets(line, sizeof line, from_) == nullptr) return "<child gone>";
    std::string reply(line);
    if (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

TEST(DiskFileTest, LocksAndShareModesAcrossProcesses) {
  const std::string kDenied = "Access denied to file $F";
  struct Step {
    char who;  // 'P' parent, 'C' child
    std::string command, expect;
  };
  // Each case gets its own child and its own parent object, both destroyed at the end of the case,
  // so no lock or open carries into the next case. Steps run strictly in order, and each waits for
  // its reply.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a region lock is refused until released",
       {{'P', "open $F shared rw", "ok"},
        {'C', "open $F shared rw", "ok"},
        {'P', "lock 1073741829 1", "true"},
        {'C', "lock 1073741829 1", "false"},
        {'C', "lock 1073741830 1", "true"},
        {'C', "unlock", "ok"},
        {'P', "unlock", "ok"},
        {'C', "lock 1073741829 1", "true"},
        {'P', "lock 0 2147483647", "false"},
        {'C', "close", "ok"},
        {'P', "lock 0 2147483647", "true"}}},
      {"the header byte is held against the other process",
       {{'P', "open $F shared rw", "ok"},
        {'C', "open $F shared rw", "ok"},
        {'C', "oslock 2147483646 1", "true"},
        {'P', "oslock 2147483646 1", "false"},
        {'C', "osunlock 2147483646 1", "ok"},
        {'P', "oslock 2147483646 1", "true"}}},
      {"unshared open refused while the file is open shared",
       {{'P', "open $F shared ro", "ok"},
        {'C', "open $F unshared rw", kDenied},
        {'C', "open $F shared rw", "ok"},
        {'P', "close", "ok"},
        {'C', "close", "ok"},
        {'C', "open $F unshared rw", "ok"}}},
      {"shared open refused while the file is open unshared",
       {{'P', "open $F unshared rw", "ok"},
        {'C', "open $F shared rw", kDenied},
        {'C', "open $F shared ro", kDenied},
        {'C', "open $F unshared rw", kDenied},
        {'P', "close", "ok"},
        {'C', "open $F shared ro", "ok"}}},
  };
  TempDir dir;
  const std::string path = dir.File("t.dbf");
  // An unshared open is refused while another process has the file open shared. A shared open,
  // read-only or not, is refused while the file is open unshared. Once the holder closes, the
  // refused mode opens.
  WriteFile(path, "0123456789");
  // Replaces every $F, since both the open commands and the messages name the path.
  auto fill = [&](std::string s) {
    for (size_t at; (at = s.find("$F")) != std::string::npos;)
      s.replace(at, 2, path);
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child;
    std::unique_ptr<DiskFile> mine;
    for (const Step& s : c.steps) {
      const std::string command = fill(s.command);
      // Parent steps run in this process through the same Execute that the child uses.
      const std::string reply =
          s.who == 'P' ? Execute(mine, command) : child.Run(command);
      EXPECT_EQ(reply, fill(s.expect)) << s.who << ": " << command;
    }
  }
}

}  // namespace
}  // namespace vpdir::dbf
