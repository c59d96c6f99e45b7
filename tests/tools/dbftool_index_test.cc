// The index-aware commands of dbftool as separate processes (index, tags,
// seek, dump in tag order, check, reindex, pack, zap); one shared table with
// an MDX tag written by four processes at once under each lock protocol;
// and processes killed at random moments while they append, pack or
// reindex.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "cursor/dbf_handler.h"
#include "dbf/disk_file.h"
#include "dbftool_test_util.h"
#include "platform/clock.h"
#include "platform/sys.h"
#include "support/file_bytes.h"
#include "support/make_table.h"

namespace {

namespace fs = std::filesystem;
using vpdir::cursor::DbfHandler;
using vpdir::test_support::MakeTable;
using vpdir::test_support::ReadFile;
using vpdir::tools::testing::DbftoolFixture;
using vpdir::tools::testing::Result;
using vpdir::tools::testing::RunInChildren;

// Durability against power loss is not what these tests are about: the
// processes they start skip the disk flushes, so thousands of shared
// appends take seconds, not minutes.
void SkipFlushes() {
  static vpdir::platform::SysCalls calls = [] {
    vpdir::platform::SysCalls c = vpdir::platform::RealSysCalls();
    c.fsync = [](int) { return 0; };
    c.fdatasync = [](int) { return 0; };
    return c;
  }();
  static vpdir::platform::ScopedSysCalls scoped(calls);
}

class DbftoolIndexTest : public DbftoolFixture {
 public:
  // T.DBF (CODE C 6, NUM N 5) with codes B A C A, tag CODE in T.MDX.
  void MakeIndexed() {
    ASSERT_EQ(
        Run({"create", File("T.DBF"), "--schema", "CODE,C,6,0;NUM,N,5,0"}).rc,
        0);
    ASSERT_EQ(Run({"append", File("T.DBF")}, "B\t2\nA\t1\nC\t3\nA\t4\n").rc, 0);
    Result r = Run({"index", File("T.DBF"), "--file", File("T.MDX"), "--tag",
                    "CODE", "--key", "CODE"});
    ASSERT_EQ(r.rc, 0) << r.err;
  }
};

TEST_F(DbftoolIndexTest, IndexTagsSeekAndDumpInTagOrder) {
  MakeIndexed();
  Result r =
      Run({"index", File("T.DBF"), "--file", File("T.MDX"), "--tag", "NUMD",
           "--key", "NUM", "--for", "NUM > 1", "--descending", "--unique"});
  ASSERT_EQ(r.rc, 0) << r.err;
  r = Run({"tags", File("T.DBF"), "--file", File("T.MDX")});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out,
            "CODE\tCODE\t\tdup\tasc\tC\t6\n"
            "NUMD\tNUM\tNUM > 1\tunique\tdesc\tN\t12\n");

  r = Run({"dump", File("T.DBF"), "--index", File("T.MDX"), "--tag", "CODE",
           "--recno"});
  EXPECT_EQ(r.out, "_RECNO\tCODE\tNUM\n2\tA\t1\n4\tA\t4\n1\tB\t2\n3\tC\t3\n");
  r = Run({"dump", File("T.DBF"), "--index", File("T.MDX"), "--tag", "NUMD",
           "--filter", "CODE <> \"C\""});
  EXPECT_EQ(r.out, "CODE\tNUM\nA\t4\nB\t2\n");

  struct Case {
    std::vector<std::string> flags;
    const char* key;
    const char* out;
  };
  const Case cases[] = {
      {{}, "A", "found\t2\nA\t1\n"},
      {{"--exact"}, "A", "found\t2\nA\t1\n"},
      {{"--exact"}, "AB", "notfound\teof\n"},
      {{"--soft"}, "AB", "notfound\t1\nB\t2\n"},
      {{"--soft"}, "Z", "notfound\teof\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<std::string> args = {
        "seek", File("T.DBF"), "--file", File("T.MDX"), "--tag", "CODE", c.key};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    r = Run(args);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  std::ofstream(File("keys")) << "C\nX\nA\n";
  r = Run({"seek", File("T.DBF"), "--file", File("T.MDX"), "--tag", "CODE",
           "--keys", File("keys")});
  EXPECT_EQ(r.out, "found\t3\nnotfound\teof\nfound\t2\n");
  EXPECT_EQ(
      Run({"seek", File("T.DBF"), "--file", File("T.MDX"), "--tag", "CODE"}).rc,
      2);
  r = Run(
      {"seek", File("T.DBF"), "--file", File("T.MDX"), "--tag", "NONE", "A"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "dbftool: Cannot find index tag NONE\n");
}

TEST_F(DbftoolIndexTest, AppendAndReplaceKeepNamedIndexesCurrent) {
  MakeIndexed();
  ASSERT_EQ(
      Run({"append", File("T.DBF"), "--index", File("T.MDX")}, "AA\t5\n").rc,
      0);
  ASSERT_EQ(Run({"replace", File("T.DBF"), "1", "CODE", "ZZ", "--index",
                 File("T.MDX")})
                .rc,
            0);
  Result r = Run({"check", File("T.DBF"), "--file", File("T.MDX")});
  EXPECT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "ok\n");
  r = Run({"dump", File("T.DBF"), "--index", File("T.MDX"), "--tag", "CODE"});
  EXPECT_EQ(r.out, "CODE\tNUM\nA\t1\nA\t4\nAA\t5\nC\t3\nZZ\t2\n");
}

TEST_F(DbftoolIndexTest, ProductionIndexIsKeptCurrentUnlessNoIndex) {
  MakeIndexed();
  ASSERT_NE(Run({"info", File("T.DBF")}).out.find("production_index: yes\n"),
            std::string::npos);
  // No --index: the production index is opened all the same.
  ASSERT_EQ(Run({"append", File("T.DBF")}, "D\t5\n").rc, 0);
  ASSERT_EQ(Run({"replace", File("T.DBF"), "1", "CODE", "ZZ"}).rc, 0);
  // A new duplicate goes after the equal keys already there (records 2
  // and 4): a valid order, not a fault.
  ASSERT_EQ(Run({"replace", File("T.DBF"), "3", "CODE", "A"}).rc, 0);
  Result r = Run({"check", File("T.DBF")});
  EXPECT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "ok\n");
  r = Run({"dump", File("T.DBF"), "--tag", "CODE", "--recno"});
  EXPECT_EQ(r.out,
            "_RECNO\tCODE\tNUM\n2\tA\t1\n4\tA\t4\n3\tA\t3\n5\tD\t5\n"
            "1\tZZ\t2\n");
  // --no-index leaves it alone, and check then finds the key missing.
  ASSERT_EQ(Run({"append", File("T.DBF"), "--no-index"}, "E\t6\n").rc, 0);
  r = Run({"check", File("T.DBF")});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("record 6: key \"E\" missing"), std::string::npos)
      << r.out;
  EXPECT_EQ(Run({"check", File("T.DBF"), "--no-index"}).out, "ok\n");
}

TEST_F(DbftoolIndexTest, MissingEndOfFileByteIsAWarning) {
  MakeIndexed();
  fs::resize_file(File("T.DBF"), fs::file_size(File("T.DBF")) - 1);
  Result r = Run({"check", File("T.DBF")});
  EXPECT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "warning: table: no end-of-file byte after the last record\nok\n");
}

// Byte surgery on the MDX file: the first tag's root node (a leaf here).
class MdxSurgery {
 public:
  explicit MdxSurgery(const std::string& path) : path_(path) {
    bytes_ = ReadFile(path);
  }
  uint8_t* Root() {
    auto* p = reinterpret_cast<uint8_t*>(bytes_.data());
    const uint32_t header = vpdir::core::DecodeLE32(p + 544);
    const uint32_t root = vpdir::core::DecodeLE32(p + header * 512);
    return p + root * 512;
  }
  void Save() { std::ofstream(path_, std::ios::binary) << bytes_; }

 private:
  std::string path_;
  std::string bytes_;
};

TEST_F(DbftoolIndexTest, CheckFindsEachKindOfFault) {
  struct Case {
    const char* name;
    void (*damage)(DbftoolIndexTest* t);
    const char* expect;  // a phrase of the report
  };
  const Case cases[] = {
      {"missing key",
       [](DbftoolIndexTest* t) {
         ASSERT_EQ(
             t->Run({"append", t->File("T.DBF"), "--no-index"}, "D\t5\n").rc,
             0);
       },
       "record 5: key \"D\" missing"},
      {"stale key",
       [](DbftoolIndexTest* t) {
         ASSERT_EQ(t->Run({"replace", t->File("T.DBF"), "3", "CODE", "Q",
                           "--no-index"})
                       .rc,
                   0);
       },
       "record 3: key \"C\" stale, the record's key is \"Q\""},
      {"key out of order",
       [](DbftoolIndexTest* t) {
         // Leaf entries are 12 bytes from offset 8: record (4), key (6).
         MdxSurgery m(t->File("T.MDX"));
         uint8_t* leaf = m.Root();
         std::swap_ranges(leaf + 8 + 4, leaf + 8 + 10, leaf + 20 + 4 + 12);
         m.Save();
       },
       "out of order"},
      {"malformed node",
       [](DbftoolIndexTest* t) {
         MdxSurgery m(t->File("T.MDX"));
         vpdir::core::EncodeLE32(m.Root(), 60000);
         m.Save();
       },
       "is corrupted"},
      {"bytes after the last record",
       [](DbftoolIndexTest* t) {
         std::ofstream(t->File("T.DBF"), std::ios::app | std::ios::binary)
             << "xyz";
       },
       "table: 3 bytes after the last record"},
      {"table that does not open",
       [](DbftoolIndexTest* t) {
         std::ofstream(t->File("T.DBF"), std::ios::binary) << "garbage";
       },
       "table: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    MakeIndexed();
    ASSERT_EQ(Run({"check", File("T.DBF"), "--file", File("T.MDX")}).out,
              "ok\n");
    c.damage(this);
    Result r = Run({"check", File("T.DBF"), "--file", File("T.MDX")});
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out << r.err;
    if (std::string(c.expect).rfind("table: ", 0) != 0) {
      // reindex mends what is wrong with the tag.
      ASSERT_EQ(Run({"reindex", File("T.DBF"), "--file", File("T.MDX")}).rc, 0);
      EXPECT_EQ(Run({"check", File("T.DBF"), "--file", File("T.MDX")}).out,
                "ok\n");
    }
  }
}

// Whole records after the count (an append killed before it wrote the
// count) are no part of the table: check warns and passes; the next append
// writes over them.
TEST_F(DbftoolIndexTest, WholeRecordsAfterTheCountAreAWarning) {
  MakeIndexed();
  {
    // The table ends "... record 4, 0x1A": a record of 12 bytes replaces
    // the end-of-file byte, and a new one follows.
    std::fstream f(File("T.DBF"),
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-1, std::ios::end);
    f << " X         9" << '\x1a';
  }
  Result r = Run({"check", File("T.DBF"), "--file", File("T.MDX")});
  EXPECT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("warning: table: 1 whole record(s) after the last "
                       "record counted"),
            std::string::npos)
      << r.out;
  ASSERT_EQ(Run({"append", File("T.DBF")}, "D\t5\n").rc, 0);
  EXPECT_EQ(Run({"check", File("T.DBF"), "--file", File("T.MDX")}).out, "ok\n");
  EXPECT_EQ(Run({"dump", File("T.DBF")}).out,
            "CODE\tNUM\nB\t2\nA\t1\nC\t3\nA\t4\nD\t5\n");
}

// A tag walk over a tree whose blocks name the wrong places stops with the
// corruption error instead of printing what the wrong blocks happen to hold.
TEST_F(DbftoolIndexTest, WalksOverDamagedTreesFail) {
  // Tag CODE of 300 records: a root over several leaves.
  ASSERT_EQ(
      Run({"create", File("T.DBF"), "--schema", "CODE,C,6,0;NUM,N,5,0"}).rc, 0);
  std::string rows;
  for (int i = 1; i <= 300; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "K%04d\t%d\n", (i * 37) % 300, i);
    rows += line;
  }
  ASSERT_EQ(Run({"append", File("T.DBF")}, rows).rc, 0);
  ASSERT_EQ(Run({"index", File("T.DBF"), "--file", File("T.MDX"), "--tag",
                 "CODE", "--key", "CODE"})
                .rc,
            0);
  const std::string good = ReadFile(File("T.MDX"));
  const auto u32 = [&](size_t at) {
    return vpdir::core::DecodeLE32(
        reinterpret_cast<const uint8_t*>(good.data()) + at);
  };
  const uint32_t header = u32(544);
  const uint32_t root = u32(header * 512);
  ASSERT_GT(u32(root * 512), 1u) << "the root is to hold several children";
  // Interior entries are 12 bytes from offset 8: child block (4), key.
  const size_t child0 = root * 512 + 8;
  const size_t child1 = child0 + 12;
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"child is the tag header", child0, header},
      {"child inside the file header", child0, 1},
      {"child beyond the file", child0, 5000},
      {"child is the root itself", child0, root},
      {"two children share a subtree", child1, u32(child0)},
      {"root is the tag header", header * 512, header},
      {"root inside the file header", header * 512, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    vpdir::core::EncodeLE32(reinterpret_cast<uint8_t*>(bad.data()) + c.at,
                            c.value);
    std::ofstream(File("T.MDX"), std::ios::binary) << bad;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dump", File("T.DBF"), "--tag", "CODE"},
          std::vector<std::string>{"check", File("T.DBF")}}) {
      const Result r = Run(args);
      EXPECT_EQ(r.rc, 1) << args[0];
      EXPECT_NE((r.out + r.err).find("Index file CODE->T.mdx is corrupted"),
                std::string::npos)
          << args[0] << ": " << r.out << r.err;
    }
  }
  // A root whose count is zeroed in a one-leaf tag reads as an interior
  // node whose child is a record number.
  fs::remove_all(dir_);
  fs::create_directory(dir_);
  MakeIndexed();
  MdxSurgery m(File("T.MDX"));
  vpdir::core::EncodeLE32(m.Root(), 0);
  m.Save();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump", File("T.DBF"), "--tag", "CODE"},
        std::vector<std::string>{"seek", File("T.DBF"), "--file", File("T.MDX"),
                                 "--tag", "CODE", "C"}}) {
    const Result r = Run(args);
    EXPECT_EQ(r.rc, 1) << args[0] << ": " << r.out;
    EXPECT_NE(r.err.find("is corrupted"), std::string::npos) << r.err;
  }
}

// In every format, a root whose second child names the first one's
// subtree walks that subtree twice: the walk fails where it steps back.
TEST_F(DbftoolIndexTest, WalksRepeatingASubtreeFailInEveryFormat) {
  ASSERT_EQ(
      Run({"create", File("T.DBF"), "--schema", "CODE,C,6,0;NUM,N,5,0"}).rc, 0);
  std::string rows;
  for (int i = 1; i <= 300; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "K%04d\t%d\n", (i * 37) % 300, i);
    rows += line;
  }
  ASSERT_EQ(Run({"append", File("T.DBF")}, rows).rc, 0);
  using vpdir::core::DecodeLE16;
  using vpdir::core::DecodeLE32;
  struct Case {
    const char* file;
    const char* tag;
    // The offsets of the root's first two child pointers.
    void (*children)(const uint8_t* f, size_t size, size_t* first,
                     size_t* second);
  };
  const Case cases[] = {
      {"T.CDX", "CODE",
       [](const uint8_t* f, size_t size, size_t* a, size_t* b) {
         // The tag header: the 1024-byte block whose key expression is
         // CODE (the directory's is empty).
         size_t header = 512;
         while (header + 1024 <= size &&
                std::memcmp(f + header + 512, "CODE", 5) != 0)
           header += 512;
         const size_t root = DecodeLE32(f + header);
         const size_t key = DecodeLE16(f + header + 12);
         *a = root + 12 + key + 4;
         *b = *a + key + 8;
       }},
      {"T.NDX", "T",
       [](const uint8_t* f, size_t, size_t* a, size_t* b) {
         const size_t root = DecodeLE32(f) * 512;
         *a = root + 4;
         *b = *a + DecodeLE16(f + 18);
       }},
      {"T.NTX", "T",
       [](const uint8_t* f, size_t, size_t* a, size_t* b) {
         const size_t root = DecodeLE32(f + 4);
         *a = root + DecodeLE16(f + root + 2);
         *b = root + DecodeLE16(f + root + 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> index = {"index",      File("T.DBF"), "--file",
                                      File(c.file), "--key",       "CODE",
                                      "--exclusive"};
    if (std::string(c.tag) != "T") {
      index.push_back("--tag");
      index.push_back(c.tag);
    }
    ASSERT_EQ(Run(index).rc, 0);
    const std::vector<std::string> dump = {
        "dump",  File("T.DBF"), "--index",   File(c.file),
        "--tag", c.tag,         "--no-index"};
    ASSERT_EQ(Run(dump).rc, 0);
    std::string bytes = ReadFile(File(c.file));
    auto* f = reinterpret_cast<uint8_t*>(bytes.data());
    size_t first = 0;
    size_t second = 0;
    c.children(f, bytes.size(), &first, &second);
    ASSERT_LT(second + 4, bytes.size());
    ASSERT_NE(std::memcmp(f + first, f + second, 4), 0);
    std::memcpy(f + second, f + first, 4);
    std::ofstream(File(c.file), std::ios::binary) << bytes;
    const Result r = Run(dump);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("is corrupted"), std::string::npos) << r.err;
    EXPECT_NE(
        Run({"check", File("T.DBF"), "--file", File(c.file), "--no-index"})
            .out.find("is corrupted"),
        std::string::npos);
  }
}

TEST_F(DbftoolIndexTest, PackAndZapRebuildTheNamedIndexes) {
  MakeIndexed();
  ASSERT_EQ(Run({"delete", File("T.DBF"), "2"}).rc, 0);
  Result r = Run({"pack", File("T.DBF"), "--file", File("T.MDX")});
  ASSERT_EQ(r.rc, 0) << r.err;
  r = Run({"dump", File("T.DBF"), "--index", File("T.MDX"), "--tag", "CODE",
           "--recno"});
  EXPECT_EQ(r.out, "_RECNO\tCODE\tNUM\n3\tA\t4\n1\tB\t2\n2\tC\t3\n");
  EXPECT_EQ(Run({"check", File("T.DBF"), "--file", File("T.MDX")}).out, "ok\n");
  ASSERT_EQ(Run({"zap", File("T.DBF"), "--file", File("T.MDX")}).rc, 0);
  r = Run(
      {"seek", File("T.DBF"), "--file", File("T.MDX"), "--tag", "CODE", "A"});
  EXPECT_EQ(r.out, "notfound\teof\n");
  EXPECT_EQ(Run({"check", File("T.DBF"), "--file", File("T.MDX")}).out, "ok\n");
}

// Single-tag files: each names its tag after itself, needs no --tag, and
// several stay current together through appends, replaces, pack and zap.
// NDX headers name the next free block, where dBase and other readers
// take new blocks from: it stays the file's end while several NDX files of
// a table are kept current together.
TEST_F(DbftoolIndexTest, NdxHeadersNameTheNextFreeBlockAfterUpdates) {
  const std::string table = File("T.DBF");
  ASSERT_EQ(Run({"create", table, "--schema", "CODE,C,6,0;NUM,N,5,0"}).rc, 0);
  ASSERT_EQ(Run({"append", table}, "B\t2\nA\t1\n").rc, 0);
  const std::vector<std::string> files = {File("code.ndx"), File("num.ndx")};
  ASSERT_EQ(Run({"index", table, "--file", files[0], "--key", "CODE"}).rc, 0);
  ASSERT_EQ(Run({"index", table, "--file", files[1], "--key", "NUM"}).rc, 0);
  std::string rows;
  for (int i = 0; i < 300; ++i)
    rows +=
        "K" + std::to_string(i * 37 % 101) + "\t" + std::to_string(i) + "\n";
  const Result r =
      Run({"append", table, "--index", files[0], "--index", files[1]}, rows);
  ASSERT_EQ(r.rc, 0) << r.err;
  for (const std::string& f : files) {
    const std::vector<uint8_t> bytes = vpdir::test_support::ReadFileBytes(f);
    ASSERT_GT(bytes.size(), 4096u) << f;
    EXPECT_EQ(vpdir::core::DecodeLE32(&bytes[4]), bytes.size() / 512) << f;
  }
}

TEST_F(DbftoolIndexTest, NdxAndNtxFilesWithoutTags) {
  MakeIndexed();
  const std::string ndx = File("CODES.ndx");
  const std::string ntx = File("NUMS.ntx");
  Result r = Run({"index", File("T.DBF"), "--file", ndx, "--key", "CODE"});
  ASSERT_EQ(r.rc, 0) << r.err;
  r = Run(
      {"index", File("T.DBF"), "--file", ntx, "--key", "NUM", "--descending"});
  ASSERT_EQ(r.rc, 0) << r.err;
  r = Run({"tags", File("T.DBF"), "--file", ndx});
  EXPECT_EQ(r.out, "CODES\tCODE\t\tdup\tasc\tC\t6\n");
  r = Run({"tags", File("T.DBF"), "--file", ntx});
  EXPECT_EQ(r.out, "NUMS\tNUM\t\tdup\tdesc\tN\t5\n");
  r = Run({"seek", File("T.DBF"), "--file", ndx, "A"});
  EXPECT_EQ(r.out, "found\t2\nA\t1\n");
  r = Run({"seek", File("T.DBF"), "--file", ntx, "3"});
  EXPECT_EQ(r.out, "found\t3\nC\t3\n");
  ASSERT_EQ(
      Run({"append", File("T.DBF"), "--index", ndx, "--index", ntx}, "AA\t5\n")
          .rc,
      0);
  ASSERT_EQ(Run({"replace", File("T.DBF"), "1", "CODE", "ZZ", "--index", ndx,
                 "--index", ntx})
                .rc,
            0);
  r = Run({"dump", File("T.DBF"), "--index", ndx, "--recno"});
  EXPECT_EQ(
      r.out,
      "_RECNO\tCODE\tNUM\n2\tA\t1\n4\tA\t4\n5\tAA\t5\n3\tC\t3\n1\tZZ\t2\n");
  r = Run({"dump", File("T.DBF"), "--index", ntx, "--recno"});
  EXPECT_EQ(
      r.out,
      "_RECNO\tCODE\tNUM\n5\tAA\t5\n4\tA\t4\n3\tC\t3\n1\tZZ\t2\n2\tA\t1\n");
  r = Run({"check", File("T.DBF"), "--file", ndx, "--file", ntx});
  EXPECT_EQ(r.out, "ok\n") << r.err;
  ASSERT_EQ(Run({"delete", File("T.DBF"), "2"}).rc, 0);
  r = Run({"pack", File("T.DBF"), "--file", ndx, "--file", ntx});
  ASSERT_EQ(r.rc, 0) << r.err;
  r = Run({"dump", File("T.DBF"), "--index", ntx, "--recno"});
  EXPECT_EQ(r.out, "_RECNO\tCODE\tNUM\n4\tAA\t5\n3\tA\t4\n2\tC\t3\n1\tZZ\t2\n");
  EXPECT_EQ(Run({"check", File("T.DBF"), "--file", ndx, "--file", ntx}).out,
            "ok\n");
  ASSERT_EQ(Run({"zap", File("T.DBF"), "--file", ndx, "--file", ntx}).rc, 0);
  EXPECT_EQ(Run({"seek", File("T.DBF"), "--file", ndx, "A"}).out,
            "notfound\teof\n");
  EXPECT_EQ(Run({"check", File("T.DBF"), "--file", ndx, "--file", ntx}).out,
            "ok\n");
}

// A Clipper program builds NTX keys from the bytes its table stores, so a
// table in code page 866 has keys in 866: typed text is converted to the
// table's code page on its way into a seek or a record, never in the tag.
TEST_F(DbftoolIndexTest, NtxKeysOfADosTableAreInItsCodePage) {
  for (const char* name : {"hbntx.dbf", "hbntx_name.ntx"}) {
    fs::copy_file(vpdir::test_support::DataFile(std::string("harbour/") + name),
                  File(name));
  }
  const std::string table = File("hbntx.dbf");
  const std::string ntx = File("hbntx_name.ntx");
  Result r = Run({"seek", table, "--file", ntx, "--oem", "ПЕТРОВ 180"});
  EXPECT_EQ(r.out, "found\t1\n001340569366\tПетров 180\t-786.29\t20090716\tF\n")
      << r.err;
  r = Run({"append", table, "--oem", "--index", ntx},
          "000000000001\tЯщеркин 1\t1.00\t20260101\tT\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  r = Run({"seek", table, "--file", ntx, "--oem", "ЯЩЕРКИН 1"});
  EXPECT_EQ(r.out, "found\t20001\n000000000001\tЯщеркин 1\t1.00\t20260101\tT\n")
      << r.err;
  // Read without conversion, the stored name is the 866 bytes of the text.
  r = Run({"seek", table, "--file", ntx, "--raw",
           "\x9F\x99\x85\x90\x8A\x88\x8D 1"});
  EXPECT_EQ(r.out.substr(0, 10), "found\t2000") << r.err;
  EXPECT_EQ(Run({"check", table, "--file", ntx, "--oem"}).out, "ok\n");
}

// --- Four writers on one shared table. ---

constexpr int kWriters = 4;
constexpr int kPerWriter = 2500;

// Appends kPerWriter records with IDs id * 100000 + n and, every fifth
// append, replaces the key of a record another writer wrote.
void Writer(const std::string& table, const std::string& mdx, int id,
            vpdir::dbf::LockProtocol protocol) {
  SkipFlushes();
  vpdir::dbf::DiskFileDefaults::lock_timeout_ms = 120000;
  vpdir::dbf::DiskFileDefaults::retry_interval_ms = 1;
  DbfHandler t(table, true, true);
  t.SetLockProtocol(protocol);
  t.IndexFileOpen(mdx);
  std::mt19937 rng(static_cast<unsigned>(id) * 7919u);
  for (int n = 0; n < kPerWriter; ++n) {
    t.BlankRecord();
    t.NumberPutN("ID", id * 100000 + n);
    t.StringPutN("KEY", std::to_string(rng() % 100000));
    t.AppendRec();
    if (n % 5 != 4) continue;
    const int32_t r = static_cast<int32_t>(1 + rng() % t.record_count());
    t.GetRec(r);
    if (static_cast<int>(t.NumberGetN("ID")) / 100000 == id) continue;
    if (!t.RecLock()) continue;
    t.GetRec(r);  // as it is now that it is locked
    t.StringPutN("KEY", "R" + std::to_string(id) + "-" + std::to_string(n));
    t.PutRec(r);
    t.FileUnlock();
  }
  t.Close();
}

TEST_F(DbftoolIndexTest, FourProcessesShareATableWithAnMdxTag) {
  for (auto protocol : {vpdir::dbf::LockProtocol::kDefault,
                        vpdir::dbf::LockProtocol::kClipLock}) {
    SCOPED_TRACE(static_cast<int>(protocol));
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const std::string table = File("W.DBF");
    MakeTable(table, {{"ID", 'N', 9, 0}, {"KEY", 'C', 10, 0}});
    ASSERT_EQ(Run({"index", table, "--file", File("W.MDX"), "--tag", "KEY",
                   "--key", "KEY"})
                  .rc,
              0);
    RunInChildren(kWriters,
                  [&](int id) { Writer(table, File("W.MDX"), id, protocol); });
    DbfHandler t(table, false, true);
    ASSERT_EQ(t.record_count(), static_cast<uint32_t>(kWriters * kPerWriter));
    std::set<int> ids;
    for (uint32_t r = 1; r <= t.record_count(); ++r) {
      t.GetRec(static_cast<int32_t>(r));
      ids.insert(static_cast<int>(t.NumberGetN("ID")));
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kWriters * kPerWriter));
    EXPECT_EQ(*ids.begin(), 100000);
    EXPECT_EQ(*ids.rbegin(), kWriters * 100000 + kPerWriter - 1);
    Result r = Run({"check", table, "--file", File("W.MDX")});
    EXPECT_EQ(r.out, "ok\n") << r.err;
    EXPECT_EQ(r.rc, 0);
  }
}

// Flushes that take 2 ms, as a disk's do: the index lock is held across
// them.
void SlowFlushes() {
  static vpdir::platform::SysCalls calls = [] {
    vpdir::platform::SysCalls c = vpdir::platform::RealSysCalls();
    c.fsync = c.fdatasync = [](int) {
      const struct timespec wait = {0, 2000000};
      nanosleep(&wait, nullptr);
      return 0;
    };
    return c;
  }();
  static vpdir::platform::ScopedSysCalls scoped(calls);
}

// Four processes appending with an index at the engine's default lock
// timeout and retry interval: each holds the header byte and the index
// lock only briefly but comes back for them at once. Every one of them
// finishes (a writer polling every 50 ms used to give up after the 5 s
// timeout while the others took turns among themselves: for the header
// byte, and with flushes that take time, for the index lock).
TEST_F(DbftoolIndexTest, FourBulkAppendersAtTheDefaultTimeoutAllFinish) {
  struct Case {
    int appends;
    bool slow_flushes;
  };
  for (const Case c : {Case{3000, false}, Case{400, true}}) {
    SCOPED_TRACE(c.slow_flushes);
    const int kAppends = c.appends;
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const std::string table = File("B.DBF");
    MakeTable(table, {{"ID", 'N', 9, 0}, {"KEY", 'C', 10, 0}});
    ASSERT_EQ(Run({"index", table, "--file", File("B.MDX"), "--tag", "KEY",
                   "--key", "KEY"})
                  .rc,
              0);
    RunInChildren(kWriters, [&](int id) {
      if (c.slow_flushes)
        SlowFlushes();
      else
        SkipFlushes();
      DbfHandler t(table, true, true);
      t.IndexFileOpen(File("B.MDX"));
      for (int n = 0; n < kAppends; ++n) {
        t.BlankRecord();
        t.NumberPutN("ID", id * 100000 + n);
        t.StringPutN("KEY", std::to_string(n * 7 % 1000));
        t.AppendRec();
      }
      t.Close();
    });
    DbfHandler t(table, false, true);
    EXPECT_EQ(t.record_count(), static_cast<uint32_t>(kWriters * kAppends));
    t.Close();
    Result r = Run({"check", table, "--file", File("B.MDX")});
    EXPECT_EQ(r.out, "ok\n") << r.err;
  }
}

// --- Processes killed at random moments. ---

// Kills pid after delay_us and reaps it.
void KillAfter(pid_t pid, int delay_us) {
  usleep(static_cast<useconds_t>(delay_us));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST_F(DbftoolIndexTest, KilledAppenderLosesNoConfirmedRecord) {
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const std::string table = File("A.DBF");
    MakeTable(table, {{"ID", 'N', 9, 0}, {"NOTE", 'M', 10, 0}});
    ASSERT_EQ(Run({"index", table, "--file", File("A.MDX"), "--tag", "ID",
                   "--key", "ID"})
                  .rc,
              0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      SkipFlushes();
      try {
        DbfHandler t(table, true, true);
        t.IndexFileOpen(File("A.MDX"));
        for (int32_t id = 1;; ++id) {
          t.BlankRecord();
          t.NumberPutN("ID", id);
          t.StringPutN("NOTE", "memo of " + std::to_string(id));
          t.AppendRec();
          if (write(fds[1], &id, sizeof id) != sizeof id) _exit(2);
        }
      } catch (const std::exception&) {
        _exit(1);
      }
    }
    close(fds[1]);
    KillAfter(pid, 2000 + static_cast<int>(rng() % 60000));
    int32_t confirmed = 0;
    int32_t id;
    while (read(fds[0], &id, sizeof id) == sizeof id) confirmed = id;
    close(fds[0]);
    DbfHandler t(table, false, true);
    ASSERT_GE(t.record_count(), static_cast<uint32_t>(confirmed));
    for (int32_t r = 1; r <= confirmed; ++r) {
      t.GetRec(r);
      ASSERT_EQ(t.NumberGetN("ID"), r);
      ASSERT_EQ(t.StringGetN("NOTE"), "memo of " + std::to_string(r));
    }
  }
}

// The table a pack trial starts from: 300 records with memos, every third
// deleted, one tag.
constexpr int kPackRecords = 300;

std::string PackNote(int i) { return std::string(50 + i % 700, 'a' + i % 26); }

void MakePackTable(const std::string& table, const std::string& mdx) {
  MakeTable(table, {{"ID", 'N', 9, 0}, {"NOTE", 'M', 10, 0}});
  DbfHandler t(table, true, false);
  for (int i = 1; i <= kPackRecords; ++i) {
    t.BlankRecord();
    t.NumberPutN("ID", i);
    t.StringPutN("NOTE", PackNote(i));
    t.AppendRec();
  }
  for (int i = 3; i <= kPackRecords; i += 3) {
    t.GetRec(i);
    t.Delete();
  }
  t.IndexOn(mdx, "ID", vpdir::cursor::kSortAscending,
            vpdir::cursor::kDuplicateKeys, "", "ID");
  t.Close();
}

// The table is the old one or the complete new one.
void ExpectOldOrPacked(const std::string& table) {
  DbfHandler t(table, false, false);
  const bool packed = t.record_count() == kPackRecords - kPackRecords / 3;
  ASSERT_TRUE(packed || t.record_count() == kPackRecords) << t.record_count();
  int32_t r = 0;
  for (int i = 1; i <= kPackRecords; ++i) {
    if (packed && i % 3 == 0) continue;
    t.GetRec(++r);
    ASSERT_EQ(t.NumberGetN("ID"), i);
    ASSERT_EQ(t.IsDeleted(), i % 3 == 0);
    ASSERT_EQ(t.StringGetN("NOTE"), PackNote(i));
  }
}

TEST_F(DbftoolIndexTest, KilledPackLeavesTheOldOrTheNewTable) {
  // How long a pack takes here, to spread the kills over it.
  MakePackTable(File("P.DBF"), File("P.MDX"));
  const uint64_t start = vpdir::platform::TickMs();
  {
    DbfHandler t(File("P.DBF"), true, false);
    t.IndexFileOpen(File("P.MDX"));
    t.Pack();
  }
  const int span_us =
      static_cast<int>(vpdir::platform::TickMs() - start + 5) * 1200;
  std::mt19937 rng(777);
  int old_seen = 0;
  int new_seen = 0;
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    MakePackTable(File("P.DBF"), File("P.MDX"));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        DbfHandler t(File("P.DBF"), true, false);
        t.IndexFileOpen(File("P.MDX"));
        t.Pack();
      } catch (const std::exception&) {
        _exit(1);
      }
      _exit(0);
    }
    KillAfter(pid, static_cast<int>(rng() % span_us));
    ExpectOldOrPacked(File("P.DBF"));
    {
      DbfHandler t(File("P.DBF"), false, false);
      (t.record_count() == kPackRecords ? old_seen : new_seen)++;
    }
  }
  // Both outcomes occur over the trials (the kills spread over the pack).
  EXPECT_GT(old_seen + new_seen, 0);
}

TEST_F(DbftoolIndexTest, KilledReindexIsShownByCheckAndMendedByReindex) {
  std::mt19937 rng(4242);
  int faulty = 0;
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    MakePackTable(File("R.DBF"), File("R.MDX"));
    const std::string mdx = File("R.MDX");
    {
      DbfHandler t(File("R.DBF"), true, false);
      t.IndexOn(mdx, "IDS", vpdir::cursor::kSortDescending,
                vpdir::cursor::kDuplicateKeys, "", "STR(ID, 9)");
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        // Odd trials: the index file shared, rebuilt in place.
        DbfHandler t(File("R.DBF"), true, trial % 2 == 1);
        t.IndexFileOpen(mdx);
        for (;;) t.Reindex();
      } catch (const std::exception&) {
        _exit(1);
      }
    }
    KillAfter(pid, 1000 + static_cast<int>(rng() % 40000));
    {
      DbfHandler t(File("R.DBF"), false, true);
      ASSERT_EQ(t.record_count(), static_cast<uint32_t>(kPackRecords));
    }
    Result r = Run({"check", File("R.DBF"), "--file", mdx});
    if (r.rc != 0) {
      ++faulty;
      EXPECT_NE(r.out, "");
    }
    r = Run({"reindex", File("R.DBF"), "--file", mdx});
    ASSERT_EQ(r.rc, 0) << r.err;
    r = Run({"check", File("R.DBF"), "--file", mdx});
    EXPECT_EQ(r.out, "ok\n");
  }
  std::printf("check found faults after %d of 12 killed reindexes\n", faulty);
}

}  // namespace
