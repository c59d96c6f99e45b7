// Memo replaces under injected faults: the k-th write, flush, truncate or
// lock of the operation fails (a short write, a full disk, an I/O error),
// for k = 1, 2, ... until the operation runs through. After every fault the
// error is the engine's, the files reopen, every other memo reads as
// before, the replaced one reads as its old or its new text, whole, and
// the memo check finds nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/errors.h"
#include "dbf/dbf_fields.h"
#include "dbf/memo_check.h"
#include "gtest/gtest.h"
#include "platform/sys.h"
#include "support/file_bytes.h"
#include "support/make_table.h"
#include "support/temp_dir.h"

namespace vpdir::dbf {
namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

enum class Fault { kShortWrite, kNoSpace, kIoError };

// The injection: calls that change the file or take a lock are counted;
// from the fail_at-th on, every one fails (as a disk stays full).
struct Injection {
  Fault fault = Fault::kNoSpace;
  int fail_at = 0;  // 0: never
  int count = 0;
  bool fired = false;

  bool Fails() {
    ++count;
    if (fail_at == 0 || count < fail_at) return false;
    fired = true;
    return true;
  }
  int Errno() const { return fault == Fault::kIoError ? EIO : ENOSPC; }
};
Injection g_injection;

ssize_t FaultyPwrite(int fd, const void* buf, size_t n, off_t offset) {
  const bool first = !g_injection.fired;
  if (!g_injection.Fails())
    return platform::RealSysCalls().pwrite(fd, buf, n, offset);
  if (g_injection.fault == Fault::kShortWrite && first && n > 1) {
    // Half of the bytes reach the file; the disk is full after that.
    return platform::RealSysCalls().pwrite(fd, buf, n / 2, offset);
  }
  errno = g_injection.Errno();
  return -1;
}

int FaultyFsync(int fd) {
  if (!g_injection.Fails()) return platform::RealSysCalls().fsync(fd);
  errno = EIO;
  return -1;
}

int FaultyFdatasync(int fd) {
  if (!g_injection.Fails()) return platform::RealSysCalls().fdatasync(fd);
  errno = EIO;
  return -1;
}

int FaultyFtruncate(int fd, off_t length) {
  if (!g_injection.Fails())
    return platform::RealSysCalls().ftruncate(fd, length);
  errno = g_injection.Errno();
  return -1;
}

int FaultyLock(int fd, int cmd, struct flock* fl) {
  if (fl->l_type == F_UNLCK || !g_injection.Fails())
    return platform::RealSysCalls().fcntl_lock(fd, cmd, fl);
  errno = EAGAIN;  // refused, as when another program holds it
  return -1;
}

platform::SysCalls Faulty() {
  platform::SysCalls calls = platform::RealSysCalls();
  calls.pwrite = &FaultyPwrite;
  calls.fsync = &FaultyFsync;
  calls.fdatasync = &FaultyFdatasync;
  calls.ftruncate = &FaultyFtruncate;
  calls.fcntl_lock = &FaultyLock;
  return calls;
}

const char* KindName(TableKind kind) {
  return kind == TableKind::kDBaseIII  ? "dBase III"
         : kind == TableKind::kDBaseIV ? "dBase IV"
                                       : "FoxPro";
}

std::string Text(size_t length, char seed) {
  std::string s(length, seed);
  for (size_t i = 0; i < length; i += 11)
    s[i] = static_cast<char>('a' + (i / 11 + seed) % 26);
  return s;
}

// Memos of records 1-5 as the trials start (record 3 has none).
const std::vector<std::string>& Before() {
  static const std::vector<std::string> texts = {
      Text(100, 'a'), Text(1200, 'b'), "", Text(700, 'd'), Text(50, 'e')};
  return texts;
}
const std::string& NewText() {
  static const std::string text = Text(600, 'n');
  return text;
}

// Builds the table: memos as Before(), and (dBase IV) a free chunk of
// three blocks, left by record 5's first memo, for the replace to reuse.
void Build(const std::string& path, TableKind kind) {
  test_support::MakeTable(path, {{"ID", 'N', 4, 0}, {"TXT", 'M', 10, 0}}, kind);
  DbfFields t(path, /*read_write=*/true, /*shared=*/false);
  for (size_t i = 0; i < Before().size(); ++i) {
    t.BlankRecord();
    t.NumberPut(1, static_cast<double>(i + 1));
    t.StringPut(2, i == 4 ? Text(1100, 'x') : Before()[i]);
    t.AppendRec();
  }
  t.GetRec(5);
  t.StringPut(2, Before()[4]);
  t.PutRec(5);
  t.Close();
}

std::vector<std::string> ReadMemos(const std::string& path) {
  DbfFields t(path, /*read_write=*/false, /*shared=*/false);
  std::vector<std::string> texts;
  for (int32_t r = 1; r <= static_cast<int32_t>(t.record_count()); ++r) {
    t.GetRec(r);
    texts.push_back(t.StringGet(2));
  }
  return texts;
}

// The operation: record 2's memo replaced as a program does it.
void ReplaceMemo(const std::string& path, bool shared) {
  DbfFields t(path, /*read_write=*/true, shared);
  t.GetRec(2);
  if (shared && !t.RecLock())
    throw core::DbfError(core::Format(core::msg::kCanNotLock, path.c_str()));
  t.StringPut(2, NewText());
  t.PutRec(2);
  if (shared) t.Unlock();
  t.Close();
}

TEST(MemoFaultTest, ReplaceSurvivesEveryInjectedFault) {
  const uint32_t timeout = DiskFileDefaults::lock_timeout_ms;
  const uint32_t interval = DiskFileDefaults::retry_interval_ms;
  DiskFileDefaults::lock_timeout_ms = 20;
  DiskFileDefaults::retry_interval_ms = 1;
  for (TableKind kind :
       {TableKind::kDBaseIII, TableKind::kDBaseIV, TableKind::kFoxPro2}) {
    TempDir dir;
    const std::string path = dir.File("t.dbf");
    Build(path, kind);
    ASSERT_EQ(ReadMemos(path), Before()) << KindName(kind);
    std::string memo_path;
    for (const char* name : {"t.dbt", "t.DBT", "t.fpt", "t.FPT"})
      if (test_support::Exists(dir.File(name))) memo_path = dir.File(name);
    ASSERT_NE(memo_path, "");
    const std::string table_bytes = ReadFile(path);
    const std::string memo_bytes = ReadFile(memo_path);
    for (bool shared : {false, true}) {
      for (Fault fault :
           {Fault::kShortWrite, Fault::kNoSpace, Fault::kIoError}) {
        int faults = 0;
        for (int k = 1;; ++k) {
          SCOPED_TRACE(testing::Message()
                       << KindName(kind) << (shared ? " shared" : "")
                       << " fault " << static_cast<int>(fault) << " at " << k);
          ASSERT_LT(k, 1000) << "the operation never ran through";
          WriteFile(path, table_bytes);
          WriteFile(memo_path, memo_bytes);
          g_injection = Injection{fault, k};
          std::string error;
          {
            platform::ScopedSysCalls seam(Faulty());
            try {
              ReplaceMemo(path, shared);
            } catch (const core::EngineError& e) {
              error = e.what();
            }
          }
          const bool fired = g_injection.fired;
          g_injection = Injection{};
          if (fired) ++faults;
          // A failure is reported, and only a failure.
          if (!fired) {
            EXPECT_EQ(error, "");
          }
          std::vector<std::string> texts;
          ASSERT_NO_THROW(texts = ReadMemos(path)) << error;
          ASSERT_EQ(texts.size(), Before().size());
          for (size_t i = 0; i < texts.size(); ++i) {
            if (i == 1) {
              EXPECT_TRUE(texts[i] == Before()[i] || texts[i] == NewText())
                  << "record 2 reads " << texts[i].size() << " bytes";
            } else {
              EXPECT_EQ(texts[i], Before()[i]) << "record " << i + 1;
            }
          }
          if (error.empty()) {
            EXPECT_EQ(texts[1], NewText());
          }
          DbfFields t(path, /*read_write=*/false, /*shared=*/false);
          EXPECT_EQ(CheckMemos(&t), std::vector<std::string>{});
          if (!fired) break;
        }
        EXPECT_GT(faults, 3);
      }
    }
  }
  DiskFileDefaults::lock_timeout_ms = timeout;
  DiskFileDefaults::retry_interval_ms = interval;
}

}  // namespace
}  // namespace vpdir::dbf
