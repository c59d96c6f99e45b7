// dbftool's strict input and its exact round trip: every input line is
// checked whole before it is stored, and what dump prints, append stores
// back byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "dbf/dbf_fields.h"
#include "dbf/memo_file.h"
#include "dbftool_test_util.h"
#include "support/file_bytes.h"

namespace {

namespace fs = std::filesystem;
using vpdir::tools::testing::DbftoolFixture;
using vpdir::tools::testing::Result;

// Table is the one table each test makes; File, from the fixture, gives its path inside the test's
// directory.
class DbftoolInputTest : public DbftoolFixture {
 protected:
  std::string Table() { return File("t.dbf"); }
};

TEST_F(DbftoolInputTest, BadLineStopsTheCommandAndNothingOfItIsStored) {
  struct Case {
    const char* what;
    const char* schema;
    bool oem;
    std::string bad_line;  // follows one good line
    std::string message;   // expected in stderr after "line 2: "
  };
  // Fills the five fields in schema order, each value within its field: "ok" fits C's 5 characters
  // and 1.50 fits N's width 6 with 2 decimals.
  const std::string good = "ok\t1.50\t20240131\tT\tnote";
  // Each field is given as name, type, length and decimals, with fields separated by ';'.
  const char* schema = "C,C,5,0;N,N,6,2;D,D,8,0;L,L,1,0;M,M,10,0";
  // Number too large: 123456 with 2 decimals needs "123456.00", which is 9 characters against the
  // width of 6. The overlong text is checked only up to "yyyyy", so the message may show the value
  // cut short.
  const Case cases[] = {
      {"impossible date", schema, false, "x\t1\t20241301\tT\t",
       "field D, value \"20241301\": not a date"},
      {"text longer than its field", schema, false,
       std::string(1000000, 'y') + "\t1\t\t\t", "field C, value \"yyyyy"},
      {"emoji", schema, false, "\xF0\x9F\x98\x80\t1\t\t\t",
       "field C, value \"\xF0\x9F\x98\x80\": the character"},
      {"CJK in a memo", schema, false, "x\t1\t\t\t\xE4\xB8\xAD",
       "field M, value \"\xE4\xB8\xAD\": the character"},
      {"guillemet in a DOS table", schema, true, "\xC2\xAB\t1\t\t\t",
       "field C, value \"\xC2\xAB\": the character"},
      {"invalid UTF-8", schema, false, "\xFF\xFE\t1\t\t\t",
       "field C, value \"\xFF\xFE\": the text is not UTF-8"},
      {"too few columns", schema, false, "x\t1",
       "has 2 values; the table's 5 fields are needed"},
      {"blank line", schema, false, "", "an empty line"},
      {"malformed number", schema, false, "x\t1.5x\t\t\t",
       "field N, value \"1.5x\": not a number"},
      {"number too large", schema, false, "x\t123456\t\t\t",
       "field N, value \"123456\": too large"},
      {"bad logical", schema, false, "x\t1\t\tmaybe\t",
       "field L, value \"maybe\": not a logical"},
  };
  // Wiping the directory per case lets every case start from an empty table made by a plain
  // create.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    std::vector<std::string> create = {"create", Table(), "--schema", c.schema};
    if (c.oem) create.push_back("--oem");
    ASSERT_EQ(Run(create).rc, 0);
    std::vector<std::string> append = {"append", Table()};
    if (c.oem) append.push_back("--oem");
    // The trailing good line shows that the command stops at the bad line; if it were stored, dump
    // would show a second row.
    const std::string input = good + "\n" + c.bad_line + "\ngood\t2\t\t\t\n";
    Result r = Run(append, input);
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("line 2: " + c.message), std::string::npos)
        << r.err.substr(0, 300);
    // The count covers only lines before the bad one; here that is the single good line.
    EXPECT_NE(r.err.find("; 1 lines stored before it"), std::string::npos)
        << r.err.substr(0, 300);
    // The good line before it is stored, nothing after.
    std::vector<std::string> dump = {"dump", Table()};
    if (c.oem) dump.push_back("--oem");
    // Dump prints a header of field names, then one line per stored record.
    EXPECT_EQ(Run(dump).out, "C\tN\tD\tL\tM\nok\t1.50\t20240131\tT\tnote\n");
    // --dry-run finds the same line and stores nothing.
    create.push_back("--force");
    ASSERT_EQ(Run(create).rc, 0);
    append.push_back("--dry-run");
    r = Run(append, input);
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("line 2: " + c.message), std::string::npos);
    EXPECT_NE(r.err.find("; 1 lines valid before it"), std::string::npos);
    // Header only: the dry run left the recreated table empty even though its first line was
    // valid.
    EXPECT_EQ(Run(dump).out, "C\tN\tD\tL\tM\n");
  }
  // A whole valid file checked with --dry-run is left unstored.
  Result r = Run({"append", Table(), "--dry-run"}, good + "\n" + good + "\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "2 lines valid\n");
  EXPECT_EQ(Run({"dump", Table()}).out, "C\tN\tD\tL\tM\n");
}

TEST_F(DbftoolInputTest, BlankValuesAndMemoTextsRoundTripExactly) {
  ASSERT_EQ(Run({"create", Table(), "--schema",
                 "C,C,5,0;N,N,6,2;F,F,10,4;D,D,8,0;L,L,1,0;M,M,10,0"})
                .rc,
            0);
  // The input starts with the header dump prints, and append accepts it. That lets the whole of
  // dump's output be compared with the input. In the memo, "\\n" is the escape for a line break;
  // the leading and trailing blanks must survive.
  const std::string lines =
      "C\tN\tF\tD\tL\tM\n"
      "\t\t\t\t\t\n"  // every field blank
      " a\t-1.50\t0.1250\t19991231\t?\t  two blanks before, two after  \n"
      "b\t\t\t\tY\tline one\\nline two\\n\\n\n";
  Result a = Run({"append", Table()}, lines);
  ASSERT_EQ(a.rc, 0) << a.err;
  EXPECT_EQ(Run({"dump", Table()}).out, lines);
  // Blank fields are stored blank, not as 0 or F.
  vpdir::dbf::DbfFields t(Table(), false, true);
  // Record 1 is the all-blank line. Byte 0 of the record is skipped; every one of the other
  // record_length() - 1 bytes must be a blank.
  t.GetRec(1);
  EXPECT_EQ(std::string(t.record() + 1, t.record_length() - 1),
            std::string(t.record_length() - 1, ' '));
}

// Every fixture table the engine opens: dump --deleted of it appended to
// an empty copy gives the same records (memo fields compared by their text,
// since the copy's memo file numbers its blocks afresh).
TEST_F(DbftoolInputTest, DumpAppendRoundTripOfEveryFixtureTable) {
  const char* tables[] = {
      "infused-dbf/dbase_03.dbf",
      "infused-dbf/dbase_03_cyrillic.dbf",
      "infused-dbf/dbase_30.dbf",
      "infused-dbf/dbase_83.dbf",
      "infused-dbf/dbase_8b.dbf",
      "infused-dbf/dbase_f5.dbf",
      "infused-dbf/cp1251.dbf",
      "infused-dbf/calls.dbf",
      "infused-dbf/contacts.dbf",
      "infused-dbf/setup.dbf",
      "infused-dbf/types.dbf",
      "go-dbase/employees.dbf",
      "go-dbase/expense categories.dbf",
      "go-dbase/expense details.dbf",
      "go-dbase/expense reports.dbf",
      "jdbfdriver/TEST.DBF",
      "ndbfreaderex/BDE_TEST_3_512.dbf",
      "ndbfreaderex/BDE_TEST_4_512.dbf",
      "ndbfreaderex/BDE_TEST_4_64.dbf",
      "ndbfreaderex/TEST1.DBF",
      "ndbfreaderex/TEST1C.DBF",
      "ndbfreaderex/TEST2.DBF",
      "ndbfreaderex/TEST2C.DBF",
      "ndbfreaderex/TEST3.DBF",
      "ndbfreaderex/TEST3C.DBF",
      "ndbfreaderex/TEST4D.DBF",
      "xsharp/northwind-vfp/customers.dbf",
      "xsharp/northwind-vfp/employeeterritories.dbf",
      "xsharp/northwind-vfp/orderdetails.dbf",
      "xsharp/northwind-vfp/territories.dbf",
      "xsharp/test10k/TEST10K.DBF",
  };
  for (const char* name : tables) {
    SCOPED_TRACE(name);
    const std::string source = vpdir::test_support::DataFile(name);
    const std::string bytes = vpdir::test_support::ReadFile(source);
    // The 32 bytes are enough to read the version at byte 0, the header length at bytes 8 and 9,
    // and bytes 28 and 29.
    ASSERT_GE(bytes.size(), 32u);
    const uint8_t version = static_cast<uint8_t>(bytes[0]);
    const uint16_t header_length = vpdir::core::DecodeLE16(bytes.data() + 8);
    // The copy keeps the source's header and fields. Its record count at bytes 4 to 7 is zeroed,
    // and the end-of-file byte 0x1A is added, so it is an empty table of the same kind.
    std::string empty = bytes.substr(0, header_length);
    std::memset(empty.data() + 4, 0, 4);
    empty += '\x1A';
    const std::string copy = File("copy.dbf");
    vpdir::test_support::WriteFile(copy, empty);
    // Only these versions get a new memo file, and 0x30 only when bit 0x02 of byte 28 is set.
    // Version 0x83 maps to kCopyOther, 0x8B to kCopyDb4, and the rest to kFoxPro; fox chooses the
    // memo file's name.
    if (version == 0x83 || version == 0x8B || version == 0xF5 ||
        (version == 0x30 && (bytes[28] & 0x02) != 0)) {
      const bool fox = version == 0xF5 || version == 0x30;
      vpdir::dbf::WriteNewMemoFile(
          version == 0x83   ? vpdir::dbf::NewMemoKind::kCopyOther
          : version == 0x8B ? vpdir::dbf::NewMemoKind::kCopyDb4
                            : vpdir::dbf::NewMemoKind::kFoxPro,
          vpdir::dbf::MemoFileName(copy, fox), "COPY");
    }
    // --deleted includes the deleted records, so the copy must get them back with their deletion
    // marks; n == 0 below checks this.
    Result d = Run({"dump", source, "--deleted"});
    ASSERT_EQ(d.rc, 0) << d.err;
    Result a = Run({"append", copy}, d.out);
    ASSERT_EQ(a.rc, 0) << a.err;
    vpdir::dbf::DbfFields x(source, false, true);
    vpdir::dbf::DbfFields y(copy, false, true);
    ASSERT_EQ(y.record_count(), x.record_count());
    for (uint32_t r = 1; r <= x.record_count(); ++r) {
      x.GetRec(static_cast<int32_t>(r));
      y.GetRec(static_cast<int32_t>(r));
      // Index 0 stands for record byte 0, the deletion mark, and fields run from 1 to field_count
      // inclusive. Memos are compared by text because their block numbers differ between the two
      // files.
      for (int n = 0; n <= x.field_count(); ++n) {
        const bool memo = n > 0 && (x.FieldType(n) == 'M');
        if (memo) {
          EXPECT_EQ(y.StringGet(n), x.StringGet(n))
              << "record " << r << " field " << x.FieldName(n);
        } else if (n == 0) {
          EXPECT_EQ(y.record()[0], x.record()[0]) << "record " << r;
        } else {
          EXPECT_EQ(y.FieldGetN(n), x.FieldGetN(n))
              << "record " << r << " field " << x.FieldName(n);
        }
      }
    }
  }
}

}  // namespace
