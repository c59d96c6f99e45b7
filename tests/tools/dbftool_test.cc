// dbftool as a separate process: its commands, text conversions, exit
// statuses and messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbf/dbf_fields.h"
#include "dbftool_test_util.h"
#include "text/codepage.h"

namespace {

namespace fs = std::filesystem;
using vpdir::tools::testing::DbftoolFixture;
using vpdir::tools::testing::Result;

// Each test works on tables named through Table in the fixture's directory; the looping tests
// empty that directory per case so that no table from a previous case is found.
class DbftoolTest : public DbftoolFixture {
 protected:
  // With no name given this is "t.dbf", the name most tests share.
  std::string Table(const std::string& name = "t.dbf") { return File(name); }
};

// The second input line leaves QTY, WHEN and OK empty, and their dump fields come back empty too;
// QTY holds two decimals, so 3.14159 is stored and dumped as 3.14.
TEST_F(DbftoolTest, CreateAppendDumpRoundTripsEveryTextType) {
  ASSERT_EQ(Run({"create", Table(), "--schema",
                 "NAME,C,20,0;QTY,N,8,2;WHEN,D,8,0;OK,L,1,0;"})
                .rc,
            0);
  // Escaped tab, newline and backslash in a character field; Cyrillic text.
  Result a = Run({"append", Table()},
                 "ООО \"Ёлка\"\t3.14159\t20120229\tT\n"
                 "a\\tb\\nc\\\\d\t\t\t\n");
  ASSERT_EQ(a.rc, 0) << a.err;
  Result d = Run({"dump", Table(), "--recno"});
  ASSERT_EQ(d.rc, 0) << d.err;
  EXPECT_EQ(d.out,
            "_RECNO\tNAME\tQTY\tWHEN\tOK\n"
            "1\tООО \"Ёлка\"\t3.14\t20120229\tT\n"
            "2\ta\\tb\\nc\\\\d\t\t\t\n");
  // The table holds Windows-1251 bytes.
  vpdir::dbf::DbfFields t(Table(), false, true);
  // The raw field bytes are read without any conversion; the three identical Cyrillic letters take
  // one byte each, so the first three bytes are one repeated code.
  t.GetRec(1);
  EXPECT_EQ(t.FieldGetN(1).substr(0, 3), "\xCE\xCE\xCE");
}

// An append that stops says how many lines it stored, shared or not, so
// that whoever feeds it knows where to go on.
TEST_F(DbftoolTest, AppendThatStopsSaysHowManyLinesItStored) {
  // The same input runs through a shared open and then an exclusive one, each on its own table.
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive);
    const std::string table = Table(exclusive ? "e.dbf" : "s.dbf");
    ASSERT_EQ(Run({"create", table, "--schema", "A,C,5,0;"}).rc, 0);
    std::vector<std::string> args = {"append", table};
    if (exclusive) args.push_back("--exclusive");
    // The third line carries a second field the one-field schema lacks, so the append stops there
    // with x and y stored and w never reached.
    const Result a = Run(args, "x\ny\nz\tsurplus\nw\n");
    EXPECT_NE(a.rc, 0);
    EXPECT_NE(a.err.find("2 lines stored"), std::string::npos) << a.err;
    const Result d = Run({"dump", table});
    EXPECT_EQ(d.out, "A\nx\ny\n");
  }
}

// Each case gives the version byte and memo flag that info must report for a kind and schema; the
// language byte is the same for every kind.
TEST_F(DbftoolTest, InfoDescribesHeaderAndFieldsForEachKind) {
  struct Case {
    const char* kind;
    const char* schema;
    const char* version;
    const char* memo;
  };
  const Case cases[] = {
      {"dbase3", "A,C,5,0;", "0x03", "no"},
      {"dbase3", "A,C,5,0;M,M,10,0;", "0x83", "yes"},
      {"clipper", "A,C,5,0;M,M,10,0;", "0x83", "yes"},
      {"dbase4", "A,C,5,0;M,M,10,0;", "0x8B", "yes"},
      {"foxpro2", "A,C,5,0;M,M,10,0;", "0xF5", "yes"},
      {"clipper", "A,C,300,0;", "0x03", "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.schema);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    ASSERT_EQ(
        Run({"create", Table(), "--kind", c.kind, "--schema", c.schema}).rc, 0);
    Result r = Run({"info", Table()});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("version: ") + c.version + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(std::string("memo: ") + c.memo + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("records: 0\n"), std::string::npos);
    // Windows-1251 as dBase marks it, so that other readers detect it.
    EXPECT_NE(r.out.find("language_byte: 0xC9\n"), std::string::npos);
  }
  // The table left from the last case is the clipper one with a 300-wide character field; 301 is
  // those 300 bytes plus the record's leading deletion-flag byte.
  Result r = Run({"info", Table()});
  EXPECT_NE(r.out.find("field: A C 300 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("record_length: 301\n"), std::string::npos) << r.out;
}

// The 1500-character memo needs more than one memo block, the escaped newline must come back
// escaped, and record 2's empty memo must dump as empty.
TEST_F(DbftoolTest, MemoFieldsOfEveryKindDumpTheirText) {
  const std::string long_text(1500, 'x');
  for (const char* kind : {"dbase3", "dbase4", "foxpro2"}) {
    SCOPED_TRACE(kind);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    ASSERT_EQ(
        Run({"create", Table(), "--kind", kind, "--schema", "A,C,3,0;M,M,10,0"})
            .rc,
        0);
    ASSERT_EQ(Run({"append", Table()},
                  "1\tзаметка\\nвторая строка\n2\t\n3\t" + long_text + "\n")
                  .rc,
              0);
    Result d = Run({"dump", Table()});
    ASSERT_EQ(d.rc, 0) << d.err;
    EXPECT_EQ(d.out,
              "A\tM\n1\tзаметка\\nвторая строка\n2\t\n3\t" + long_text + "\n");
  }
}

// Each case damages a sound table in one place; check must name the fault exactly and exit 1, and
// pack must leave a table that checks ok with the expected text.
TEST_F(DbftoolTest, CheckNamesDamagedMemosAndPackRebuildsThem) {
  // dBase IV, A C(3) and M: header 97 bytes, records 14, the memo pointer
  // at 4 in the record. Memos: "one" at block 1, the long one at 2-4,
  // "three" at 5.
  const std::string long_text(1500, 'x');
  // Record 3's pointer, for instance, is at 97 + 2 * 14 + 4 = 129: past the deletion byte and A's
  // three bytes.
  auto pointer_of = [](int recno) { return 97 + (recno - 1) * 14 + 4; };
  struct Case {
    const char* what;
    bool in_table;  // else in the memo file
    uint64_t offset;
    std::string bytes;
    std::string check;
    std::string dump;  // after the pack
  } cases[] = {
      {"two records share a memo", true, static_cast<uint64_t>(pointer_of(3)),
       "         1",
       "table: record 1 field M: memo blocks 1-1 shared with record 3 field "
       "M\n",
       "A\tM\n1\tone\n2\t" + long_text + "\n3\tone\n"},
      {"free chain leads to a memo", false, 0, vpdir::test_support::LE32(5),
       "table: memo free chain leads to the memo at block 5\n",
       "A\tM\n1\tone\n2\t" + long_text + "\n3\tthree\n"},
  };
  // In the first case record 3's pointer is rewritten to block 1, so after pack record 3 reads
  // "one"; in the second the memo file's first four bytes become 5, pointing the free chain at
  // "three", and the dump after pack is unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    ASSERT_EQ(Run({"create", Table(), "--kind", "dbase4", "--schema",
                   "A,C,3,0;M,M,10,0"})
                  .rc,
              0);
    ASSERT_EQ(
        Run({"append", Table()}, "1\tone\n2\t" + long_text + "\n3\tthree\n").rc,
        0);
    ASSERT_EQ(Run({"check", Table()}).out, "ok\n");
    // The memo file may be named in either letter case, so both names are tried.
    const std::string memo =
        fs::exists(File("t.dbt")) ? File("t.dbt") : File("t.DBT");
    vpdir::test_support::Patch(c.in_table ? Table() : memo, c.offset, c.bytes);
    Result r = Run({"check", Table()});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, c.check);
    r = Run({"pack", Table()});
    ASSERT_EQ(r.rc, 0) << r.err;
    r = Run({"check", Table()});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(Run({"dump", Table()}).out, c.dump);
  }
}

// Several record numbers can go to one delete; dump hides deleted records unless --deleted is
// given.
TEST_F(DbftoolTest, DeleteUndeleteAndReplace) {
  ASSERT_EQ(Run({"create", Table(), "--schema", "A,C,4,0;N,N,5,1"}).rc, 0);
  ASSERT_EQ(Run({"append", Table()}, "a\t1\nb\t2\nc\t3\n").rc, 0);
  ASSERT_EQ(Run({"delete", Table(), "1", "3"}).rc, 0);
  EXPECT_EQ(Run({"dump", Table()}).out, "A\tN\nb\t2.0\n");
  EXPECT_EQ(Run({"dump", Table(), "--deleted", "--recno"}).out,
            "_RECNO\t_DELETED\tA\tN\n1\tT\ta\t1.0\n2\tF\tb\t2.0\n"
            "3\tT\tc\t3.0\n");
  ASSERT_EQ(Run({"undelete", Table(), "3"}).rc, 0);
  // The field name matches regardless of case; 12.25 is dumped as 12.3 because N holds one
  // decimal.
  Result r = Run({"replace", Table(), "3", "n", "12.25"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(Run({"dump", Table()}).out, "A\tN\nb\t2.0\nc\t12.3\n");
}

// --oem marks the table with language byte 0x26 and converts text both ways; --raw shows the
// stored bytes unconverted.
TEST_F(DbftoolTest, OemTablesConvertBothWaysAndRawPassesBytes) {
  ASSERT_EQ(Run({"create", Table(), "--oem", "--schema", "A,C,10,0"}).rc, 0);
  EXPECT_NE(Run({"info", Table()}).out.find("language_byte: 0x26\n"),
            std::string::npos);
  ASSERT_EQ(Run({"append", Table(), "--oem"}, "Жук\n").rc, 0);
  EXPECT_EQ(Run({"dump", Table(), "--oem"}).out, "A\nЖук\n");
  // In CP866 Ж, у, к are 0x86, 0xE3, 0xAA.
  EXPECT_EQ(Run({"dump", Table(), "--raw"}).out, "A\n\x86\xE3\xAA\n");
  // Without an option the language byte decides, both ways: the text goes
  // in as CP866 and comes out right; --ansi overrides it.
  ASSERT_EQ(Run({"append", Table()}, "Ёж\n").rc, 0);
  EXPECT_EQ(Run({"dump", Table()}).out, "A\nЖук\nЁж\n");
  EXPECT_EQ(Run({"dump", Table(), "--raw"}).out,
            "A\n\x86\xE3\xAA\n\xF0\xA6\n");
  // --ansi together with --raw is a usage error, status 2.
  EXPECT_EQ(Run({"dump", Table(), "--ansi", "--raw"}).rc, 2);
  fs::remove(Table());
  // A table created without --oem takes the default language byte, so the same text is stored as
  // other bytes.
  ASSERT_EQ(Run({"create", Table(), "--schema", "A,C,10,0"}).rc, 0);
  ASSERT_EQ(Run({"append", Table()}, "Ёж\n").rc, 0);
  EXPECT_EQ(Run({"dump", Table(), "--raw"}).out, "A\n\xA8\xE6\n");
}

// Status 1 is for failures on the data and status 2 for bad usage; an empty message is found in
// any stderr, so those cases check only the status.
TEST_F(DbftoolTest, ExitStatusesAndMessages) {
  ASSERT_EQ(Run({"create", Table(), "--schema", "A,C,4,0"}).rc, 0);
  ASSERT_EQ(Run({"append", Table()}, "x\n").rc, 0);
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* message;  // expected in stderr
  };
  const Case cases[] = {
      {{"dump", Table("missing.dbf")}, 1, "could not be found"},
      {{"replace", Table(), "1", "NOPE", "v"}, 1, "There is no field name"},
      {{"replace", Table(), "9", "A", "v"},
       1,
       "Record number 9 is not in table"},
      {{"delete", Table(), "0"}, 2, "out of range"},
      {{"create", Table("b.dbf"), "--schema", "A,C"}, 2, "NAME,TYPE,LEN,DEC"},
      {{"create", Table("b.dbf"), "--schema", "A,C,x,0"}, 2, "bad number"},
      {{"frobnicate", Table()}, 2, ""},
      {{"dump"}, 2, ""},
      {{"dump", Table(), "--oem", "--raw"}, 2, "exclude"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args.back() : ""));
    Result r = Run(c.args);
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Three fields against a one-field schema is bad input, so the status is 2.
  Result bad = Run({"append", Table()}, "a\tb\tc\n");
  EXPECT_EQ(bad.rc, 2);
}

// An empty message means the schema must be accepted; a refusal exits 2, names the field and
// leaves no table file behind.
TEST_F(DbftoolTest, CreateRefusesFieldsTheKindCannotHoldNamingThem) {
  struct Case {
    const char* kind;
    const char* schema;
    const char* message;  // empty: created
  };
  const Case cases[] = {
      {"dbase3", "A,C,5,0;AGE,I,4,0", "field AGE: type I"},
      {"dbase4", "A,C,5,0;WHEN,T,8,0", "field WHEN: type T"},
      {"foxpro2", "PRICE,Y,8,4", "field PRICE: type Y"},
      {"clipper", "BIN,B,10,0", "field BIN: type B"},
      {"dbase3", "NOTE,C,255,0", "field NOTE: width 255"},
      {"foxpro2", "NOTE,C,300,0", "field NOTE: width 300"},
      {"dbase4", "NOTE,C,0,0", "field NOTE: width 0"},
      {"dbase3", "Q,N,21,0", "field Q: width 21"},
      {"dbase3", "Q,N,5,4", "field Q: 4 decimals"},
      {"dbase3", "LONGERNAME1,C,5,0", "field LONGERNAME1: a field name"},
      {"dbase3", "A,C,5,0;a,N,5,0", "field a: the name is given twice"},
      {"clipper", "NOTE,C,300,0", ""},
      {"foxpro2", "PIC,G,10,0;Q,F,20,15", ""},
      {"dbase3", "Q,N,20,15;D,D,8,0;L,L,1,0;M,M,10,0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.schema);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    Result r = Run({"create", Table(), "--kind", c.kind, "--schema", c.schema});
    if (*c.message == '\0') {
      EXPECT_EQ(r.rc, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Table()));
  }
}

// The existing table is found under any of the three spellings; each refusal exits 1, mentions
// --force and leaves the data untouched until --force is given.
TEST_F(DbftoolTest, CreateRefusesAnExistingTableWithoutForce) {
  ASSERT_EQ(Run({"create", Table(), "--schema", "A,C,4,0"}).rc, 0);
  ASSERT_EQ(Run({"append", Table()}, "x\n").rc, 0);
  // Found in either letter case, with or without the extension.
  for (const std::string& name : {Table(), Table("T.DBF"), File("t")}) {
    SCOPED_TRACE(name);
    Result r = Run({"create", name, "--schema", "B,C,9,0"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Run({"dump", Table()}).out, "A\nx\n");
  ASSERT_EQ(Run({"create", Table(), "--force", "--schema", "B,C,9,0"}).rc, 0);
  EXPECT_EQ(Run({"dump", Table()}).out, "B\n");
}

// The holder in this process locks record 2 only; the separate dbftool process is refused that
// record but can still replace record 1.
TEST_F(DbftoolTest, ReplaceIsRefusedWhileAnotherProgramHoldsTheRecord) {
  ASSERT_EQ(Run({"create", Table(), "--schema", "A,C,4,0"}).rc, 0);
  ASSERT_EQ(Run({"append", Table()}, "x\ny\n").rc, 0);
  {
    vpdir::dbf::DbfFields holder(Table(), true, true);
    holder.GetRec(2);
    ASSERT_TRUE(holder.RecLock());
    Result r = Run({"replace", Table(), "2", "A", "z"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("Record is locked by another user"), std::string::npos)
        << r.err;
    // Another record is free.
    EXPECT_EQ(Run({"replace", Table(), "1", "A", "w"}).rc, 0);
    // Once the lock is released the same replace succeeds; the holder goes out of scope before the
    // final dump.
    holder.FileUnlock();
    EXPECT_EQ(Run({"replace", Table(), "2", "A", "z"}).rc, 0);
  }
  EXPECT_EQ(Run({"dump", Table()}).out, "A\nw\nz\n");
}

// While this process keeps the table open, an exclusive open from dbftool fails with status 1, yet
// a shared append still works.
TEST_F(DbftoolTest, ExclusiveOpenIsRefusedWhileTheTableIsShared) {
  ASSERT_EQ(Run({"create", Table(), "--schema", "A,C,4,0"}).rc, 0);
  vpdir::dbf::DbfFields holder(Table(), false, true);
  Result r = Run({"append", Table(), "--exclusive"}, "q\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("Access denied to file"), std::string::npos) << r.err;
  EXPECT_EQ(Run({"append", Table()}, "q\n").rc, 0);
}

}  // namespace
