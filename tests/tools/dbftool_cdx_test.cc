// dbftool over CDX compound index files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbftool_test_util.h"
#include "support/file_bytes.h"

namespace {

namespace fs = std::filesystem;
using vpdir::tools::testing::DbftoolFixture;
using vpdir::tools::testing::Result;

class DbftoolCdxTest : public DbftoolFixture {};

// Builds a four-record table with two tags in one CDX file, then checks tags, dump, seek, indexed
// append, check and reindex in that order; each step reads what the earlier ones wrote.
TEST_F(DbftoolCdxTest, IndexTagsSeekDumpReindexAndCheck) {
  ASSERT_EQ(
      Run({"create", File("T.DBF"), "--schema", "CODE,C,6,0;NUM,N,5,0"}).rc, 0);
  // Records 1 to 4 are B 2, A 1, C 3 and A 4, so CODE holds the key A twice, at records 2 and 4.
  ASSERT_EQ(Run({"append", File("T.DBF")}, "B\t2\nA\t1\nC\t3\nA\t4\n").rc, 0);
  Result r = Run({"index", File("T.DBF"), "--file", File("T.CDX"), "--tag",
                  "CODE", "--key", "CODE"});
  ASSERT_EQ(r.rc, 0) << r.err;
  // NUM > 1 drops record 2 (A 1), so NUMD holds keys 2, 3 and 4 from records 1, 3 and 4, highest
  // first.
  r = Run({"index", File("T.DBF"), "--file", File("T.CDX"), "--tag", "NUMD",
           "--key", "NUM", "--for", "NUM > 1", "--descending", "--unique"});
  ASSERT_EQ(r.rc, 0) << r.err;
  r = Run({"tags", File("T.DBF"), "--file", File("T.CDX")});
  ASSERT_EQ(r.rc, 0) << r.err;
  // Columns are tag, key, filter, dup or unique, direction, key type and key length: CODE keys
  // take the field's 6 bytes, while NUM keys take 8 bytes although the field is 5 wide.
  EXPECT_EQ(r.out,
            "CODE\tCODE\t\tdup\tasc\tC\t6\n"
            "NUMD\tNUM\tNUM > 1\tunique\tdesc\tN\t8\n");
  r = Run({"dump", File("T.DBF"), "--index", File("T.CDX"), "--tag", "CODE",
           "--recno"});
  // The two A keys come out in record order, 2 before 4.
  EXPECT_EQ(r.out, "_RECNO\tCODE\tNUM\n2\tA\t1\n4\tA\t4\n1\tB\t2\n3\tC\t3\n");
  r = Run({"dump", File("T.DBF"), "--index", File("T.CDX"), "--tag", "NUMD"});
  EXPECT_EQ(r.out, "CODE\tNUM\nA\t4\nC\t3\nB\t2\n");
  r = Run(
      {"seek", File("T.DBF"), "--file", File("T.CDX"), "--tag", "CODE", "B"});
  EXPECT_EQ(r.out, "found\t1\nB\t2\n");
  // Appending with --index adds AA 9 as record 5 and updates both tags; NUMD takes it since 9 > 1.
  ASSERT_EQ(
      Run({"append", File("T.DBF"), "--index", File("T.CDX")}, "AA\t9\n").rc,
      0);
  EXPECT_EQ(Run({"check", File("T.DBF"), "--file", File("T.CDX")}).out, "ok\n");
  r = Run({"reindex", File("T.DBF"), "--file", File("T.CDX")});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(Run({"check", File("T.DBF"), "--file", File("T.CDX")}).out, "ok\n");
  r = Run({"dump", File("T.DBF"), "--index", File("T.CDX"), "--tag", "CODE",
           "--recno"});
  // AA lands between the A records and B, after both As.
  EXPECT_EQ(
      r.out,
      "_RECNO\tCODE\tNUM\n2\tA\t1\n4\tA\t4\n5\tAA\t9\n1\tB\t2\n3\tC\t3\n");
}

// A tag on a Visual FoxPro integer field gets the 4-byte keys FoxPro gives
// it (orderdetails.cdx holds one): the new file's tag looks like FoxPro's
// and walks the same, and its directory header is FoxPro's (an empty key
// expression) but for its root.
TEST_F(DbftoolCdxTest, IntegerKeysAndDirectoryAsFoxProWritesThem) {
  const std::string src = VPDIR_SOURCE_DIR "/tests/data/xsharp/northwind-vfp/";
  fs::copy_file(src + "orderdetails.dbf", File("orderdetails.dbf"));
  fs::copy_file(src + "orderdetails.cdx", File("orderdetails.cdx"));
  const std::string table = File("orderdetails.dbf");
  // orderid is a Visual FoxPro integer field; the listing below shows its key as type N with
  // 4-byte keys.
  Result r = Run({"index", table, "--file", File("new.cdx"), "--tag", "ORDERID",
                  "--key", "orderid"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(Run({"tags", table, "--file", File("new.cdx")}).out,
            "ORDERID\torderid\t\tdup\tasc\tN\t4\n");
  const Result ours = Run({"dump", table, "--index", File("new.cdx"), "--tag",
                           "ORDERID", "--recno"});
  const Result theirs = Run({"dump", table, "--index", File("orderdetails.cdx"),
                             "--tag", "ORDERID", "--recno"});
  ASSERT_EQ(ours.rc, 0) << ours.err;
  // The new tag must walk the records in the same order as FoxPro's own ORDERID tag.
  EXPECT_EQ(ours.out, theirs.out);
  r = Run(
      {"seek", table, "--file", File("new.cdx"), "--tag", "ORDERID", "10249"});
  // Seeking 10249 finds record 4; only that first line is checked.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "found\t4");
  EXPECT_EQ(Run({"check", table, "--file", File("new.cdx")}).out, "ok\n");
  const std::vector<uint8_t> mine =
      vpdir::test_support::ReadFileBytes(File("new.cdx"));
  const std::vector<uint8_t> fox =
      vpdir::test_support::ReadFileBytes(File("orderdetails.cdx"));
  // The size check keeps the slice within the new file.
  ASSERT_GE(mine.size(), 1024u);
  // Past the root and the change counter: key length, options, signature,
  // collation, order and expression lengths, and the empty expression.
  EXPECT_EQ(std::vector<uint8_t>(mine.begin() + 12, mine.begin() + 1024),
            std::vector<uint8_t>(fox.begin() + 12, fox.begin() + 1024));
}

// Check exits with 1 and names the UID tag of the damaged fixture but not its RELATIE tag.
TEST_F(DbftoolCdxTest, CheckNamesTheDamagedTagOfAFixture) {
  const std::string src = VPDIR_SOURCE_DIR "/tests/data/xsharp/corrupt/";
  fs::copy_file(src + "Corrupt3.DBF", File("Corrupt3.DBF"));
  fs::copy_file(src + "Corrupt3.CDX", File("Corrupt3.CDX"));
  const Result r =
      Run({"check", File("Corrupt3.DBF"), "--file", File("Corrupt3.CDX")});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("tag UID of Corrupt3."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("tag RELATIE of Corrupt3."), std::string::npos) << r.out;
}

}  // namespace
