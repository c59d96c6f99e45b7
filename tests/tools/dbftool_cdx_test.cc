// dbftool over CDX compound index files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbftool_test_util.h"

namespace {

namespace fs = std::filesystem;
using vpdir::tools::testing::DbftoolFixture;
using vpdir::tools::testing::Result;

class DbftoolCdxTest : public DbftoolFixture {};

TEST_F(DbftoolCdxTest, IndexTagsSeekDumpReindexAndCheck) {
  ASSERT_EQ(
      Run({"create", File("T.DBF"), "--schema", "CODE,C,6,0;NUM,N,5,0"}).rc, 0);
  ASSERT_EQ(Run({"append", File("T.DBF")}, "B\t2\nA\t1\nC\t3\nA\t4\n").rc, 0);
  Result r = Run({"index", File("T.DBF"), "--file", File("T.CDX"), "--tag",
                  "CODE", "--key", "CODE"});
  ASSERT_EQ(r.rc, 0) << r.err;
  r = Run({"index", File("T.DBF"), "--file", File("T.CDX"), "--tag", "NUMD",
           "--key", "NUM", "--for", "NUM > 1", "--descending", "--unique"});
  ASSERT_EQ(r.rc, 0) << r.err;
  r = Run({"tags", File("T.DBF"), "--file", File("T.CDX")});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out,
            "CODE\tCODE\t\tdup\tasc\tC\t6\n"
            "NUMD\tNUM\tNUM > 1\tunique\tdesc\tN\t8\n");
  r = Run({"dump", File("T.DBF"), "--index", File("T.CDX"), "--tag", "CODE",
           "--recno"});
  EXPECT_EQ(r.out, "_RECNO\tCODE\tNUM\n2\tA\t1\n4\tA\t4\n1\tB\t2\n3\tC\t3\n");
  r = Run({"dump", File("T.DBF"), "--index", File("T.CDX"), "--tag", "NUMD"});
  EXPECT_EQ(r.out, "CODE\tNUM\nA\t4\nC\t3\nB\t2\n");
  r = Run(
      {"seek", File("T.DBF"), "--file", File("T.CDX"), "--tag", "CODE", "B"});
  EXPECT_EQ(r.out, "found\t1\nB\t2\n");
  ASSERT_EQ(
      Run({"append", File("T.DBF"), "--index", File("T.CDX")}, "AA\t9\n").rc,
      0);
  EXPECT_EQ(Run({"check", File("T.DBF"), "--file", File("T.CDX")}).out, "ok\n");
  r = Run({"reindex", File("T.DBF"), "--file", File("T.CDX")});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(Run({"check", File("T.DBF"), "--file", File("T.CDX")}).out, "ok\n");
  r = Run({"dump", File("T.DBF"), "--index", File("T.CDX"), "--tag", "CODE",
           "--recno"});
  EXPECT_EQ(
      r.out,
      "_RECNO\tCODE\tNUM\n2\tA\t1\n4\tA\t4\n5\tAA\t9\n1\tB\t2\n3\tC\t3\n");
}

TEST_F(DbftoolCdxTest, CheckNamesTheDamagedTagOfAFixture) {
  const std::string src = VPDIR_SOURCE_DIR "/tests/data/xsharp/corrupt/";
  fs::copy_file(src + "Corrupt3.DBF", File("Corrupt3.DBF"));
  fs::copy_file(src + "Corrupt3.CDX", File("Corrupt3.CDX"));
  const Result r =
      Run({"check", File("Corrupt3.DBF"), "--file", File("Corrupt3.CDX")});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("tag UID of Corrupt3."), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("tag RELATIE of Corrupt3."), std::string::npos)
      << r.out;
}

}  // namespace
