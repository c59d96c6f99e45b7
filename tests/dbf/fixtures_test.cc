// Tables and memo files written by other xBase programs (tests/data, see
// THIRD_PARTY_NOTICES.md): the kinds the engine opens read with the field
// definitions their source lists and every value as python3-dbfread reads
// it; the kinds it does not open are refused with a clear error.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dbf_date.h"
#include "core/errors.h"
#include "dbf/dbf_fields.h"
#include "gtest/gtest.h"
#include "interop_util.h"
#include "support/error_of.h"
#include "support/file_bytes.h"

namespace vpdir::dbf {
namespace {

using core::Format;
using interop::EngineDump;
using interop::ExpectSameLines;
using interop::PythonDump;
using test_support::DataFile;
using test_support::ErrorOf;

// One table the engine must open, with the header values it must report before its records are
// compared with the reference dump.
struct Readable {
  const char* file;  // under tests/data
  // Expected version byte; for example 0x83 and 0x8B tables carry memos here, while 0x30 is the
  // only Visual FoxPro kind in the list.
  uint8_t version;
  // Expected record count; several entries are 0, so empty tables must still open and dump only
  // their field lines.
  uint32_t records;
  // Expected header length in bytes; TEST1 and TEST1C have the same record layout but differ here
  // (161 against 162), and each must match its own file.
  uint32_t header_length;
  uint32_t record_length;
  // The table whose python3-dbfread reading this one must equal: itself
  // unless set. dbfread reads dBase IV memos as 512-byte blocks, so the
  // BDE's dBase IV table with 64-byte blocks is compared with the same data
  // saved as dBase III.
  const char* reference = nullptr;
};

// Every table here must open read-only and shared without error.
const Readable kReadable[] = {
    {"infused-dbf/dbase_03.dbf", 0x03, 14, 1025, 590},
    {"infused-dbf/dbase_03_cyrillic.dbf", 0x03, 2, 97, 41},
    {"infused-dbf/cp1251.dbf", 0x30, 4, 360, 105},
    {"infused-dbf/dbase_30.dbf", 0x30, 34, 4936, 3907},
    {"infused-dbf/dbase_83.dbf", 0x83, 67, 513, 805},
    {"infused-dbf/dbase_8b.dbf", 0x8B, 10, 225, 160},
    {"infused-dbf/dbase_f5.dbf", 0xF5, 975, 1921, 969},
    {"infused-dbf/calls.dbf", 0x30, 16, 488, 283},
    {"infused-dbf/contacts.dbf", 0x30, 5, 1224, 1845},
    {"infused-dbf/setup.dbf", 0x30, 3, 360, 55},
    {"infused-dbf/types.dbf", 0x30, 2, 360, 55},
    {"ndbfreaderex/TEST1.DBF", 0x03, 0, 161, 28},
    {"ndbfreaderex/TEST1C.DBF", 0x03, 0, 162, 28},
    {"ndbfreaderex/TEST2.DBF", 0x03, 1, 161, 28},
    {"ndbfreaderex/TEST2C.DBF", 0x03, 1, 162, 28},
    {"ndbfreaderex/TEST3.DBF", 0x03, 3, 161, 28},
    {"ndbfreaderex/TEST3C.DBF", 0x03, 3, 162, 28},
    {"ndbfreaderex/TEST4D.DBF", 0x83, 3, 193, 38},
    {"ndbfreaderex/BDE_TEST_3_512.dbf", 0x83, 4, 257, 56},
    {"ndbfreaderex/BDE_TEST_4_512.dbf", 0x8B, 4, 257, 56},
    {"ndbfreaderex/BDE_TEST_4_64.dbf", 0x8B, 4, 257, 56,
     "ndbfreaderex/BDE_TEST_3_512.dbf"},
    {"go-dbase/employees.dbf", 0x30, 3, 808, 523},
    {"go-dbase/expense categories.dbf", 0x30, 5, 392, 59},
    {"go-dbase/expense details.dbf", 0x30, 6, 488, 79},
    {"go-dbase/expense reports.dbf", 0x30, 3, 584, 140},
    {"xsharp/northwind-vfp/customercustomerdemo.dbf", 0x30, 0, 360, 16},
    {"xsharp/northwind-vfp/customerdemographics.dbf", 0x30, 0, 392, 16},
    {"xsharp/northwind-vfp/customers.dbf", 0x30, 91, 680, 271},
    {"xsharp/northwind-vfp/employeeterritories.dbf", 0x30, 49, 360, 25},
    {"xsharp/northwind-vfp/orderdetails.dbf", 0x30, 2155, 456, 41},
    {"xsharp/northwind-vfp/territories.dbf", 0x30, 53, 392, 75},
    {"xsharp/test10k/TEST10K.DBF", 0x03, 10000, 386, 200},
    {"xsharp/corrupt/Corrupt3.DBF", 0x03, 1134, 546, 386},
};

// Each table is checked on its own: the trace names the file, and a failure in one table does not
// stop the loop.
TEST(FixtureTest, TablesOfOtherProgramsReadValueForValue) {
  for (const Readable& c : kReadable) {
    SCOPED_TRACE(c.file);
    const std::string path = DataFile(c.file);
    // The reference is read before the engine opens the table. For example, BDE_TEST_4_64 is
    // compared with BDE_TEST_3_512's dbfread lines. When dbf_dump.py fails, PythonDump gives no
    // lines, so the comparison also reports a line-count mismatch.
    const std::vector<std::string> want =
        PythonDump(DataFile(c.reference ? c.reference : c.file), "dbfread");
    try {
      // The two flags are read_write and shared, as the memo fault test names them: read-only and
      // shared.
      DbfFields t(path, false, true);
      EXPECT_EQ(t.version(), c.version);
      EXPECT_EQ(t.record_count(), c.records);
      EXPECT_EQ(t.header_length(), c.header_length);
      EXPECT_EQ(t.record_length(), c.record_length);
      ExpectSameLines(want, EngineDump(t));
    } catch (const core::DbfError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// What a summary of the source project lists for a table.
struct Summary {
  // -1 matches no version byte, so a summary without a "Type: (" line fails the version check
  // instead of passing by default.
  int version = -1;
  bool memo = false;
  uint32_t records = 0;
  // One row below the dashes line: name, type, length and decimals, separated by whitespace.
  struct Field {
    std::string name;
    char type;
    int length, decimals;
  };
  std::vector<Field> fields;
};

// Reads the file line by line and matches prefixes with rfind(..., 0) == 0, that is, "starts
// with". An unopened file leaves every default, which the empty-fields assertion below catches.
Summary ReadSummary(const std::string& path) {
  std::ifstream in(path);
  Summary s;
  std::string line;
  bool in_fields = false;
  while (std::getline(in, line)) {
    if (line.rfind("Type: (", 0) == 0) {
      // Takes the two hex digits after "Type: (". For example, "Type: (8b)" gives 0x8B, which is
      // 139.
      s.version = std::stoi(line.substr(7, 2), nullptr, 16);
    } else if (line.rfind("Memo File: ", 0) == 0) {
      // Only the exact text "true" sets memo; any other value leaves it false.
      s.memo = line.substr(11) == "true";
    } else if (line.rfind("Records: ", 0) == 0) {
      s.records = static_cast<uint32_t>(std::stoul(line.substr(9)));
    } else if (line.rfind("-----", 0) == 0) {
      // Every non-empty line after the first dashes line is taken as a field row, so the field
      // list must end the summary.
      in_fields = true;
    } else if (in_fields && !line.empty()) {
      std::istringstream f(line);
      Summary::Field field;
      std::string type;
      f >> field.name >> type >> field.length >> field.decimals;
      // Only the first character of the type token is kept, since field types are single letters.
      field.type = type[0];
      s.fields.push_back(field);
    }
  }
  return s;
}

TEST(FixtureTest, FieldDefinitionsAreTheOnesTheSourceLists) {
  // The summaries name the version byte, whether there is a memo file, the
  // record count and every field (names as stored: dbase_03_cyrillic
  // stores them in UTF-8, as the summary is written).
  for (const char* name : {"dbase_03", "dbase_03_cyrillic", "cp1251",
                           "dbase_30", "dbase_83", "dbase_8b", "dbase_f5"}) {
    SCOPED_TRACE(name);
    const Summary s = ReadSummary(DataFile(
        std::string("infused-dbf/summaries/") + name + "_summary.txt"));
    // Stops here when no field rows were parsed, for example when the summary path is wrong.
    ASSERT_FALSE(s.fields.empty());
    DbfFields t(DataFile(std::string("infused-dbf/") + name + ".dbf"), false,
                true);
    EXPECT_EQ(t.version(), s.version);
    EXPECT_EQ(t.memo_present(), s.memo);
    EXPECT_EQ(t.record_count(), s.records);
    // An assertion rather than an expectation, so the loop below never indexes past s.fields.
    ASSERT_EQ(t.field_count(), static_cast<int>(s.fields.size()));
    // Field numbers start at 1, while the summary's rows start at index 0.
    for (int n = 1; n <= t.field_count(); ++n) {
      const Summary::Field& f = s.fields[n - 1];
      EXPECT_EQ(t.FieldName(n), f.name) << "field " << n;
      EXPECT_EQ(t.FieldType(n), f.type) << f.name;
      EXPECT_EQ(t.FieldLen(n), f.length) << f.name;
      EXPECT_EQ(t.FieldDecimals(n), f.decimals) << f.name;
    }
  }
}

TEST(FixtureTest, BdeTablesHoldTheInsertedValues) {
  // The values the source's BDE_TestData.sql inserted, saved by the BDE as
  // dBase III and as dBase IV with 512- and 64-byte memo blocks.
  struct Row {
    // Member names follow the table's field names: C10, D, L, I, N5, N10.
    const char* c10;
    int y, m, d;
    bool l;
    double i, n5, n10;
  } rows[] = {{"AAA", 2015, 1, 1, true, 111, 1111, 11111.11},
              {"BBB", 2015, 2, 8, false, 222, 2222, 22222.22},
              {"CCC", 2015, 3, 13, false, 333, 3333, 33333.33},
              {"DDD", 2015, 4, 24, false, 444, 4444, 44444.44}};
  // All three files must hold the same four rows, whatever their version byte or memo block size.
  for (const char* file :
       {"ndbfreaderex/BDE_TEST_3_512.dbf", "ndbfreaderex/BDE_TEST_4_512.dbf",
        "ndbfreaderex/BDE_TEST_4_64.dbf"}) {
    SCOPED_TRACE(file);
    DbfFields t(DataFile(file), false, true);
    int recno = 0;
    for (const Row& r : rows) {
      t.GetRec(++recno);
      EXPECT_EQ(t.StringGetN("C10"), r.c10);
      // Dates are compared as day numbers, so DateGetN must give the same number
      // DbfDate::DayNumber computes for the inserted year, month and day.
      EXPECT_EQ(t.DateGetN("D"), core::DbfDate::DayNumber(r.y, r.m, r.d));
      EXPECT_EQ(t.LogicGetN("L"), r.l);
      // Exact double equality: the text "11111.11" in the file must convert to the same double as
      // the literal.
      EXPECT_EQ(t.NumberGetN("I"), r.i);
      EXPECT_EQ(t.NumberGetN("N5"), r.n5);
      EXPECT_EQ(t.NumberGetN("N10"), r.n10);
    }
    // B is read as a string through the memo. Record 1 has text, and record 3 must read as empty
    // rather than fail.
    t.GetRec(1);
    EXPECT_EQ(t.StringGetN("B"), ">aAaA aAaA aAaA aAaA aAaA aAaA aAaA aAaA>");
    t.GetRec(3);
    EXPECT_EQ(t.StringGetN("B"), "");
  }
}

TEST(FixtureTest, KindsNotOpenedAreRefusedClearly) {
  // Builds the whole expected message from the full data path and the kind name, so the refusal
  // text is compared exactly, not only the fact that opening fails.
  auto kind = [](const char* file, const char* name) {
    return Format(core::msg::kTableKindUnsupported, DataFile(file).c_str(),
                  name);
  };
  const char* kVfp8 = "Visual FoxPro 8 (autoincrement fields)";
  const char* kVfp9 = "Visual FoxPro 9 (varchar or varbinary fields)";
  struct Case {
    const char* file;
    std::string message;
  } cases[] = {
      {"infused-dbf/dbase_02.dbf",
       kind("infused-dbf/dbase_02.dbf", "dBase II")},
      {"infused-dbf/dbase_8c.dbf", kind("infused-dbf/dbase_8c.dbf", "dBase 7")},
      {"ndbfreaderex/Seged7.dbf", kind("ndbfreaderex/Seged7.dbf", "dBase 7")},
      {"ndbfreaderex/BDE_TEST_7_64.dbf",
       kind("ndbfreaderex/BDE_TEST_7_64.dbf", "dBase 7")},
      {"ndbfreaderex/BDE_TEST_7_1024.dbf",
       kind("ndbfreaderex/BDE_TEST_7_1024.dbf", "dBase 7")},
      {"ndbfreaderex/BDE_TEST_7_2048.dbf",
       kind("ndbfreaderex/BDE_TEST_7_2048.dbf", "dBase 7")},
      // Visual FoxPro's later versions (0x31 autoincrement, 0x32 varchar
      // and varbinary fields): only 0x30 is a table kind the engine opens,
      // and the refusal names the kind.
      {"infused-dbf/dbase_31.dbf", kind("infused-dbf/dbase_31.dbf", kVfp8)},
      {"infused-dbf/dbase_32.dbf", kind("infused-dbf/dbase_32.dbf", kVfp9)},
      {"go-dbase/TEST.DBF", kind("go-dbase/TEST.DBF", kVfp9)},
      {"xsharp/northwind-vfp/categories.dbf",
       kind("xsharp/northwind-vfp/categories.dbf", kVfp8)},
      {"xsharp/northwind-vfp/employees.dbf",
       kind("xsharp/northwind-vfp/employees.dbf", kVfp8)},
      {"xsharp/northwind-vfp/orders.dbf",
       kind("xsharp/northwind-vfp/orders.dbf", kVfp8)},
      {"xsharp/northwind-vfp/products.dbf",
       kind("xsharp/northwind-vfp/products.dbf", kVfp8)},
      {"xsharp/northwind-vfp/region.dbf",
       kind("xsharp/northwind-vfp/region.dbf", kVfp8)},
      {"xsharp/northwind-vfp/shippers.dbf",
       kind("xsharp/northwind-vfp/shippers.dbf", kVfp8)},
      {"xsharp/northwind-vfp/suppliers.dbf",
       kind("xsharp/northwind-vfp/suppliers.dbf", kVfp8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Only constructing the table runs inside ErrorOf; the refusal must come from opening, before
    // any record is read.
    EXPECT_EQ(ErrorOf([&] { DbfFields t(DataFile(c.file), false, true); }),
              c.message);
  }
}

TEST(FixtureTest, MissingMemoFileIsReportedWhenAMemoIsRead) {
  const std::string path = DataFile("infused-dbf/dbase_83_missing_memo.dbf");
  // Opening succeeds even though the memo file is absent; the failure is deferred until a memo is
  // read.
  DbfFields t(path, false, true);
  t.GetRec(1);
  // A character field of the same record still reads.
  EXPECT_NO_THROW(t.StringGetN("NAME"));
  const std::string error = ErrorOf([&] { t.StringGetN("DESC"); });
  // The expected message names the memo path derived from the table name: the same base name with
  // ".dbt".
  EXPECT_EQ(error,
            Format(core::msg::kFileNotFound,
                   DataFile("infused-dbf/dbase_83_missing_memo.dbt").c_str()));
}

}  // namespace
}  // namespace vpdir::dbf
