// dbftool repair on hand-damaged tables, memo files and index files: what
// it mends, what it reports, and the copies it keeps of what it replaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "dbftool_test_util.h"
#include "support/file_bytes.h"

namespace {

namespace fs = std::filesystem;
using vpdir::test_support::ReadFile;
using vpdir::test_support::WriteFile;
using vpdir::tools::testing::DbftoolFixture;
using vpdir::tools::testing::Result;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class DbftoolRepairTest : public DbftoolFixture {
 public:
  // T.DBF (CODE C 6, NOTE M) of the kind with four records, record 2
  // deleted, and a production index T.MDX over CODE.
  void MakeTable(const std::string& kind) {
    ASSERT_EQ(Run({"create", File("T.DBF"), "--kind", kind, "--schema",
                   "CODE,C,6,0;NOTE,M,10,0"})
                  .rc,
              0);
    ASSERT_EQ(
        Run({"append", File("T.DBF")},
            "B\tfirst memo\nA\t\nC\tthird memo, a longer one\nA\tfourth\n")
            .rc,
        0);
    ASSERT_EQ(Run({"delete", File("T.DBF"), "2"}).rc, 0);
    if (kind != "foxpro2" && kind != "clipper") {
      ASSERT_EQ(Run({"index", File("T.DBF"), "--file", File("T.MDX"), "--tag",
                     "CODE", "--key", "CODE"})
                    .rc,
                0);
    }
    ASSERT_EQ(Check(), "ok\n");
  }
  std::string Check() {
    return Run({"check", File("T.DBF"), "--no-index"}).out;
  }
  std::string Dump() {
    return Run({"dump", File("T.DBF"), "--deleted", "--recno", "--no-index"})
        .out;
  }
  std::string Memo() const {
    for (const char* ext : {"T.DBT", "T.FPT"})
      if (fs::exists(File(ext))) return File(ext);
    return File("T.DBT");
  }
  // The table's header length and record length.
  uint32_t HeaderLength() {
    const std::string b = ReadFile(File("T.DBF"));
    return vpdir::core::DecodeLE16(b.data() + 8);
  }
  uint32_t RecordLength() {
    const std::string b = ReadFile(File("T.DBF"));
    return vpdir::core::DecodeLE16(b.data() + 10);
  }
};

TEST_F(DbftoolRepairTest, SoundFilesAreLeftAlone) {
  MakeTable("dbase4");
  const Result r = Run({"repair", File("T.DBF")});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "nothing to repair\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 3);
}

TEST_F(DbftoolRepairTest, RecountsTheTableFromItsSize) {
  struct Case {
    const char* name;
    // Damages the table; returns the bytes repair is to cut away.
    std::string (*damage)(DbftoolRepairTest* t);
    const char* report;
  };
  const Case cases[] = {
      {"partial last record",
       [](DbftoolRepairTest* t) {
         // A record cut short by a crash in mid-append: its first bytes
         // written over the end-of-file byte, the count not raised.
         std::string b = ReadFile(t->File("T.DBF"));
         b.pop_back();
         b += " Zpart";
         WriteFile(t->File("T.DBF"), b);
         return std::string(" Zpart");
       },
       "6 bytes after the last whole record (a partial record) cut away"},
      {"count beyond the file",
       [](DbftoolRepairTest* t) {
         std::string b = ReadFile(t->File("T.DBF"));
         vpdir::core::EncodeLE32(reinterpret_cast<uint8_t*>(&b[4]), 9);
         WriteFile(t->File("T.DBF"), b);
         return std::string();
       },
       "record count 9 in the header, the file holds 4: recounted"},
      {"count short of the file",
       [](DbftoolRepairTest* t) {
         std::string b = ReadFile(t->File("T.DBF"));
         vpdir::core::EncodeLE32(reinterpret_cast<uint8_t*>(&b[4]), 2);
         WriteFile(t->File("T.DBF"), b);
         return std::string();
       },
       "record count 2 in the header, the file holds 4: recounted"},
      {"count beyond and a partial record",
       [](DbftoolRepairTest* t) {
         std::string b = ReadFile(t->File("T.DBF"));
         vpdir::core::EncodeLE32(reinterpret_cast<uint8_t*>(&b[4]), 5);
         b.pop_back();
         b += " Q";
         WriteFile(t->File("T.DBF"), b);
         return std::string(" Q");
       },
       "record count 5 in the header, the file holds 4: recounted"},
      {"end-of-file byte missing",
       [](DbftoolRepairTest* t) {
         std::string b = ReadFile(t->File("T.DBF"));
         b.pop_back();
         WriteFile(t->File("T.DBF"), b);
         return std::string();
       },
       "the end-of-file byte written after the last record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    MakeTable("dbase4");
    const std::string before = Dump();
    const std::string sound = ReadFile(File("T.DBF"));
    const std::string cut = c.damage(this);
    const Result r = Run({"repair", File("T.DBF")});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Has(r.out, c.report)) << r.out;
    EXPECT_EQ(Check(), "ok\n");
    EXPECT_EQ(Dump(), before);
    // The table is as it was before the damage, byte for byte.
    EXPECT_EQ(ReadFile(File("T.DBF")), sound);
    if (cut.empty()) {
      EXPECT_FALSE(fs::exists(File("T.DBF.cut-record")));
    } else {
      EXPECT_TRUE(Has(r.out, "kept in " + File("T.DBF.cut-record"))) << r.out;
      EXPECT_EQ(ReadFile(File("T.DBF.cut-record")), cut);
    }
  }
}

TEST_F(DbftoolRepairTest, RebuildsADamagedMemoFileFromWhatReads) {
  for (const char* kind : {"dbase3", "dbase4", "foxpro2", "clipper"}) {
    SCOPED_TRACE(kind);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    MakeTable(kind);
    // Record 3's memo pointer names a block far beyond the memo file.
    std::string table = ReadFile(File("T.DBF"));
    const size_t note = HeaderLength() + 2 * RecordLength() + 1 + 6;
    std::memcpy(&table[note], "     99999", 10);
    WriteFile(File("T.DBF"), table);
    const std::string memo = ReadFile(Memo());
    ASSERT_NE(Check(), "ok\n");

    const Result r = Run({"repair", File("T.DBF")});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(Has(r.out,
                    "1 memo unreadable, left empty:\nmemo:   record 3 "
                    "field NOTE\n"))
        << r.out;
    EXPECT_EQ(Check(), "ok\n");
    EXPECT_EQ(Dump(),
              "_RECNO\t_DELETED\tCODE\tNOTE\n1\tF\tB\tfirst memo\n"
              "2\tT\tA\t\n3\tF\tC\t\n4\tF\tA\tfourth\n");
    // The files as they were are kept.
    EXPECT_EQ(ReadFile(File("T.DBF.before-repair")), table);
    EXPECT_EQ(ReadFile(Memo() + ".before-repair"), memo);
    // Nothing of the swap is left behind.
    for (const auto& e : fs::directory_iterator(dir_)) {
      EXPECT_NE(e.path().filename().string()[0], '_') << e.path();
    }
  }
}

TEST_F(DbftoolRepairTest, RebuildsADamagedMemoBlockAndAMissingMemoFile) {
  MakeTable("dbase4");
  // The first memo's block header: its length beyond every limit.
  std::string memo = ReadFile(File("T.DBT"));
  std::memcpy(&memo[512 + 4], "\xff\xff\xff\x7f", 4);
  WriteFile(File("T.DBT"), memo);
  Result r = Run({"repair", File("T.DBF")});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "record 1 field NOTE\n")) << r.out;
  EXPECT_FALSE(Has(r.out, "record 3 field NOTE\n")) << r.out;
  EXPECT_EQ(Check(), "ok\n");
  EXPECT_TRUE(Has(Dump(), "3\tF\tC\tthird memo, a longer one\n"));

  // A memo file that is gone: every memo left is lost (records 3 and 4),
  // and the table opens again.
  fs::remove(File("T.DBT"));
  r = Run({"repair", File("T.DBF")});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "2 memos unreadable")) << r.out;
  EXPECT_EQ(Check(), "ok\n");
  EXPECT_TRUE(fs::exists(File("T.DBT")));
}

TEST_F(DbftoolRepairTest, RebuildsDamagedIndexFiles) {
  MakeTable("dbase4");
  const auto root = [](std::string* mdx) {
    auto* p = reinterpret_cast<uint8_t*>(mdx->data());
    const uint32_t header = vpdir::core::DecodeLE32(p + 544);
    return p + vpdir::core::DecodeLE32(p + header * 512) * 512;
  };
  // A node count beyond every node: rebuilt from the tag's own definition.
  std::string mdx = ReadFile(File("T.MDX"));
  vpdir::core::EncodeLE32(root(&mdx), 60000);
  WriteFile(File("T.MDX"), mdx);
  Result r = Run({"repair", File("T.DBF")});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "index " + File("T.MDX") +
                             ": 1 fault in tag CODE; every tag rebuilt"))
      << r.out;
  EXPECT_EQ(ReadFile(File("T.MDX.before-repair")), mdx);
  EXPECT_EQ(Run({"check", File("T.DBF")}).out, "ok\n");
  EXPECT_EQ(Run({"dump", File("T.DBF"), "--tag", "CODE", "--recno"}).out,
            "_RECNO\tCODE\tNOTE\n4\tA\tfourth\n1\tB\tfirst memo\n"
            "3\tC\tthird memo, a longer one\n");

  // A tag table that cannot be read: only --tag and --key can rebuild it,
  // and without them nothing is touched.
  mdx = ReadFile(File("T.MDX"));
  std::memset(&mdx[512], 0xEE, 512);
  WriteFile(File("T.MDX"), mdx);
  r = Run({"repair", File("T.DBF")});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(Has(r.out, "give --tag and --key")) << r.out;
  EXPECT_EQ(ReadFile(File("T.MDX")), mdx);
  r = Run({"repair", File("T.DBF"), "--tag", "CODE", "--key", "CODE"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "tag CODE built from --key")) << r.out;
  EXPECT_EQ(ReadFile(File("T.MDX.before-repair.2")), mdx);
  EXPECT_EQ(Run({"check", File("T.DBF")}).out, "ok\n");
  EXPECT_EQ(Run({"tags", File("T.DBF"), "--file", File("T.MDX")}).out,
            "CODE\tCODE\t\tdup\tasc\tC\t6\n");

  // A single-tag file named with --file, its header unreadable.
  ASSERT_EQ(Run({"index", File("T.DBF"), "--file", File("C.NTX"), "--key",
                 "CODE", "--exclusive"})
                .rc,
            0);
  WriteFile(File("C.NTX"), std::string(1024, '\xEE'));
  r = Run({"repair", File("T.DBF"), "--file", File("C.NTX"), "--key", "CODE"});
  EXPECT_EQ(r.rc, 0) << r.out << r.err;
  EXPECT_EQ(Run({"check", File("T.DBF"), "--file", File("C.NTX")}).out, "ok\n");
}

TEST_F(DbftoolRepairTest, HelpNamesEveryOption) {
  const Result r = Run({"repair", "--help"});
  EXPECT_EQ(r.rc, 0);
  for (const char* part : {"TABLE", "--file", "--tag", "--key", "--no-index",
                           "cut-record", "before-repair", "nothing to repair"})
    EXPECT_TRUE(Has(r.out, part)) << part << "\n" << r.out;
}

}  // namespace
