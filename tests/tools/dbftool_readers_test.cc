// Tables dbftool writes, read by the readers Debian ships: GDAL's ogrinfo
// and pgdbf (python3-dbf and python3-dbfread: tests/dbf/interop_test.cc).
// Every kind create makes, in both code pages, with a long and an empty
// memo, blank values and a deleted record, read value for value where the
// reader itself reads the field.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dbftool_test_util.h"
#include "support/run_process.h"

namespace {

using vpdir::test_support::ShellQuote;
using vpdir::tools::testing::DbftoolFixture;
using vpdir::tools::testing::Result;

// Runs a shell command line, returning its standard output.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// The lines of text from the one starting with first up to the one
// starting with last (both excluded); with field, only the lines that
// start with it (leading blanks ignored).
std::vector<std::string> Between(const std::string& text,
                                 const std::string& first,
                                 const std::string& last) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (inside && line.rfind(last, 0) == 0) break;
    if (inside) lines.push_back(line);
    if (line.rfind(first, 0) == 0) inside = true;
  }
  return lines;
}

class DbftoolReadersTest : public DbftoolFixture {};

TEST_F(DbftoolReadersTest, OgrinfoAndPgdbfReadEveryKindInBothCodePages) {
  std::string memo;
  for (int i = 0; i < 2000; ++i) memo += "ж";
  const std::string input =
      "Ёлка-Юг\t3.14\t20240229\tT\tпамятка\\nвторая\n"
      "пусто\t\t\t\t\n"
      "long\t-1.5\t19991231\tF\t" +
      memo +
      "\n"
      "удалено\t1\t20000101\tT\tx\n";
  struct Kind {
    const char* name;
    const char* memo_ext;
    bool pgdbf_memo;  // pgdbf reads this kind's memos (not dBase IV's)
  } kinds[] = {{"dbase3", ".dbt", true},
               {"clipper", ".dbt", true},
               {"dbase4", ".dbt", false},
               {"foxpro2", ".fpt", true}};
  for (const Kind& k : kinds) {
    for (const bool oem : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (oem ? " CP866" : " Windows-1251"));
      const std::string table =
          File(std::string("t_") + k.name + (oem ? "_oem" : "_ansi") + ".dbf");
      std::vector<std::string> create = {
          "create",   table,
          "--kind",   k.name,
          "--schema", "NAME,C,20,0;QTY,N,8,2;WHEN,D,8,0;OK,L,1,0;NOTE,M,10,0"};
      std::vector<std::string> append = {"append", table};
      if (oem) {
        create.push_back("--oem");
        append.push_back("--oem");
      }
      ASSERT_EQ(Run(create).rc, 0);
      Result a = Run(append, input);
      ASSERT_EQ(a.rc, 0) << a.err;
      ASSERT_EQ(Run({"delete", table, "4"}).rc, 0);

      // pgdbf: the rows of its COPY block (the deleted record left out).
      // Its own rules: a blank logical is f, a blank number or date \N.
      const std::string memo_file =
          table.substr(0, table.size() - 4) + k.memo_ext;
      const std::vector<std::string> pg = Between(
          Shell("pgdbf -s " + std::string(oem ? "cp866" : "cp1251") + " -m " +
                ShellQuote(memo_file) + " " + ShellQuote(table)),
          "\\COPY", "\\.");
      const auto m = [&](const std::string& text) {
        return k.pgdbf_memo ? text : std::string();
      };
      EXPECT_EQ(pg,
                (std::vector<std::string>{
                    "Ёлка-Юг\t3.14\t2024-02-29\tt\t" + m("памятка\\nвторая"),
                    "пусто\t\\N\t\\N\tf\t",
                    "long\t-1.50\t1999-12-31\tf\t" + m(memo)}));

      // ogrinfo: every field but the memo, which GDAL's DBF reader does not
      // read (it shows the block number); blank values are null.
      std::vector<std::string> ogr;
      for (const std::string& line :
           Between(Shell("ogrinfo -q -al -oo ENCODING=" +
                         std::string(oem ? "CP866" : "CP1251") + " " +
                         ShellQuote(table)) +
                       "\nEND\n",
                   "Layer name", "END")) {
        if (line.rfind("  ", 0) == 0 && line.find("NOTE") == std::string::npos)
          ogr.push_back(line.substr(2));
      }
      ASSERT_FALSE(ogr.empty());
      EXPECT_EQ(ogr, (std::vector<std::string>{
                         "DBF_DATE_LAST_UPDATE=" + ogr.front().substr(21),
                         "NAME (String) = Ёлка-Юг", "QTY (Real) = 3.14",
                         "WHEN (Date) = 2024/02/29", "OK (String) = T",
                         "NAME (String) = пусто", "QTY (Real) = (null)",
                         "OK (String) = (null)", "NAME (String) = long",
                         "QTY (Real) = -1.50", "WHEN (Date) = 1999/12/31",
                         "OK (String) = F"}));
    }
  }
}

}  // namespace
