// Tables exchanged with other programs: tables and memos written here read
// back value for value in python3-dbfread and python3-dbf, and tables those
// programs write read here value for value. Both sides print the tables in
// the canonical form of tests/dbf/py/canon.py and the lines are compared.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/dbf_date.h"
#include "dbf/dbf_builder.h"
#include "dbf/dbf_fields.h"
#include "gtest/gtest.h"
#include "interop_util.h"
#include "support/make_table.h"
#include "support/temp_dir.h"

namespace vpdir::dbf {
namespace {

using interop::EngineDump;
using interop::ExpectSameLines;
using interop::FieldLine;
using interop::Hex;
using interop::Lines;
using interop::PythonDump;
using interop::RunPy;
using test_support::TempDir;

// Text of the given length: Latin and Windows-1251 Cyrillic letters, digits
// and CR LF line breaks (never 0x1A, which ends a dBase III memo).
std::string MemoText(int seed, size_t length) {
  const std::string unit = "\xD1\xF2\xF0\xEE\xEA\xE0 " + std::to_string(seed) +
                           ": water user record;\r\n";
  std::string text;
  while (text.size() < length) text += unit;
  text.resize(length);
  return text;
}

struct Row {
  bool deleted;
  std::string name;
  std::string city;      // Windows-1251
  double amount;         // N(12,2)
  double qty;            // N(6,0)
  double ratio;          // F(16,6)
  int year, month, day;  // 0: blank date
  bool active;
  std::string note;    // memo
  std::string remark;  // memo
};

struct Kind {
  const char* name;
  TableKind kind;
  bool memo;
  uint8_t version;
  size_t one_block;  // the longest text that fits one memo block
  // python3-dbf reads this kind: every kind but dBase IV with memo, which
  // it does not support. (It reads an empty memo written as ten blanks, as
  // dBase writes it, and finds the memo file only in the letter case of the
  // table's extension.)
  bool python_dbf_reads;
};

const Kind kKinds[] = {
    {"dBase III", TableKind::kDBaseIII, false, 0x03, 0, true},
    {"dBase III memo", TableKind::kDBaseIII, true, 0x83, 510, true},
    {"Clipper memo", TableKind::kClipper, true, 0x83, 510, true},
    {"dBase IV", TableKind::kDBaseIV, false, 0x03, 0, true},
    {"dBase IV memo", TableKind::kDBaseIV, true, 0x8B, 504, false},
    {"FoxPro 2 memo", TableKind::kFoxPro2, true, 0xF5, 56, true},
};

std::string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "n:%.17g", v);
  return buf;
}

// The canonical lines of what the rows hold.
std::vector<std::string> Expected(const std::vector<Row>& rows, bool memo) {
  std::vector<std::string> lines = {
      FieldLine(1, "NAME", 'C', 20, 0),   FieldLine(2, "CITY", 'C', 30, 0),
      FieldLine(3, "AMOUNT", 'N', 12, 2), FieldLine(4, "QTY", 'N', 6, 0),
      FieldLine(5, "RATIO", 'F', 16, 6),  FieldLine(6, "BORN", 'D', 8, 0),
      FieldLine(7, "ACTIVE", 'L', 1, 0)};
  if (memo) {
    lines.push_back(FieldLine(8, "NOTE", 'M', 10, 0));
    lines.push_back(FieldLine(9, "REMARK", 'M', 10, 0));
  }
  int recno = 0;
  for (const Row& r : rows) {
    const std::string p = std::to_string(++recno) + "\t";
    auto text = [](const std::string& s) {
      return "s:" + Hex(s.substr(0, s.find_last_not_of(' ') + 1));
    };
    char date[16];
    std::snprintf(date, sizeof date, "d:%04d%02d%02d", r.year, r.month, r.day);
    lines.push_back(p + "0\tdel:" + (r.deleted ? "1" : "0"));
    lines.push_back(p + "1\t" + text(r.name));
    lines.push_back(p + "2\t" + text(r.city));
    lines.push_back(p + "3\t" + Number(r.amount));
    lines.push_back(p + "4\t" + Number(r.qty));
    lines.push_back(p + "5\t" + Number(r.ratio));
    lines.push_back(p + "6\t" + (r.year == 0 ? "null" : date));
    lines.push_back(p + "7\t" + (r.active ? "l:T" : "l:F"));
    if (memo) {
      lines.push_back(p + "8\tm:" + Hex(r.note));
      lines.push_back(p + "9\tm:" + Hex(r.remark));
    }
  }
  return lines;
}

// Writes the rows into a new table of the kind, then replaces some memos so
// that blocks are reused (dBase IV), rewritten in place (dBase III) or
// appended (FoxPro). rows is updated to what the table holds in the end.
void WriteTable(const Kind& k, const std::string& path,
                std::vector<Row>* rows) {
  std::vector<test_support::FieldSpec> fields = {
      {"name", 'C', 20, 0}, {"city", 'C', 30, 0},  {"amount", 'N', 12, 2},
      {"qty", 'N', 6, 0},   {"ratio", 'F', 16, 6}, {"born", 'D', 0, 0},
      {"active", 'L', 0, 0}};
  if (k.memo) {
    fields.push_back({"note", 'M', 0, 0});
    fields.push_back({"remark", 'M', 0, 0});
  }
  test_support::MakeTable(path, fields, k.kind);
  DbfFields t(path, true, false);
  ASSERT_EQ(t.version(), k.version);
  for (const Row& r : *rows) {
    t.BlankRecord();
    t.StringPut(1, r.name);
    t.StringPut(2, r.city);
    t.NumberPut(3, r.amount);
    t.NumberPut(4, r.qty);
    t.NumberPut(5, r.ratio);
    t.DatePut(
        6, r.year == 0 ? 0 : core::DbfDate::DayNumber(r.year, r.month, r.day));
    t.LogicPut(7, r.active);
    if (k.memo) {
      ASSERT_TRUE(t.MemoWrite(8, r.note.data(), r.note.size()));
      ASSERT_TRUE(t.MemoWrite(9, r.remark.data(), r.remark.size()));
    }
    t.AppendRec();
    if (r.deleted) t.Delete();
  }
  if (!k.memo) return;
  // Shorter, longer and emptied memos; then a new memo that may take the
  // blocks given back.
  struct Change {
    int recno, field;
    std::string text;
  } changes[] = {{1, 8, MemoText(11, 100)},
                 {4, 9, MemoText(12, 7000)},
                 {3, 9, ""},
                 {2, 8, MemoText(13, 1200)}};
  for (const Change& c : changes) {
    t.GetRec(c.recno);
    ASSERT_TRUE(t.MemoWrite(c.field, c.text.data(), c.text.size()));
    t.PutRec(c.recno);
    Row& r = (*rows)[c.recno - 1];
    (c.field == 8 ? r.note : r.remark) = c.text;
  }
}

TEST(InteropTest, TablesWrittenHereReadBackInPython) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    const std::string path = dir.File("water.dbf");
    // "Водоканал", "Юг", "Ёлкино", "Конец" in Windows-1251.
    std::vector<Row> rows = {
        {false, "Alpha", "\xC2\xEE\xE4\xEE\xEA\xE0\xED\xE0\xEB", 1234.56, 42,
         3.141593, 2024, 2, 29, true, MemoText(1, 1500), "short"},
        {false, "", "", -0.5, -7, -1.25, 0, 0, 0, false, "", ""},
        {true, "Deleted", "\xDE\xE3", 0.01, 0, 0.000001, 1900, 1, 1, true,
         MemoText(3, 40), MemoText(3, 600)},
        {false, "Omega", "\xA8\xEB\xEA\xE8\xED\xEE", 0, 0, 0, 1999, 12, 31,
         false, MemoText(4, k.one_block), MemoText(4, 5000)},
        {false, "Full width text ok!!", "x", 99999999.99, 999999, 123456.5,
         2000, 1, 1, true, MemoText(5, k.one_block + 1), "z"},
        {true, "Last", "\xCA\xEE\xED\xE5\xF6", -999999.99, -99999, -0.5, 2100,
         12, 31, false, "x", MemoText(6, 3000)},
    };
    WriteTable(k, path, &rows);
    const std::vector<std::string> want = Expected(rows, k.memo);
    {
      SCOPED_TRACE("python3-dbfread");
      ExpectSameLines(want, PythonDump(path, "dbfread"));
    }
    if (k.python_dbf_reads) {
      SCOPED_TRACE("python3-dbf");
      ExpectSameLines(want, PythonDump(path, "dbf"));
    }
    // And this engine reads what it wrote.
    DbfFields t(path, false, true);
    ExpectSameLines(want, EngineDump(t));
  }
}

TEST(InteropTest, TablesWrittenByPythonDbfReadHere) {
  // python3-dbf's kinds: dBase III and Clipper (0x83 with ".dbt"), FoxPro
  // (0xF5 with ".fpt") and Visual FoxPro (0x30 with ".fpt", and binary I, Y,
  // T, B fields). dbf_write.py prints the values it stored. Its FoxPro
  // tables carry Visual FoxPro's 263-byte area after the header terminator,
  // and its Visual FoxPro tables leave out the memo flag (0x02 of byte 28)
  // although they have a memo file.
  struct Case {
    const char* kind;
    uint8_t version;
  } cases[] = {{"db3", 0x83}, {"clp", 0x83}, {"fp", 0xF5}, {"vfp", 0x30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    const interop::PyResult made =
        RunPy("dbf_write.py", {c.kind, "py.dbf"}, dir.path());
    ASSERT_EQ(made.status, 0) << "dbf_write.py failed:\n" << made.out;
    try {
      DbfFields t(dir.File("py.dbf"), false, true);
      EXPECT_EQ(t.version(), c.version);
      // python3-dbf marks the table as Windows-1251 (language byte 0xC9).
      EXPECT_EQ(t.header().language, 0xC9);
      ExpectSameLines(Lines(made.out), EngineDump(t));
    } catch (const core::DbfError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

}  // namespace
}  // namespace vpdir::dbf
