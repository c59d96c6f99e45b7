// Tables dbftool writes, read by the readers Debian ships: GDAL's ogrinfo
// and pgdbf (python3-dbf and python3-dbfread: tests/dbf/interop_test.cc);
// index files it writes, walked by Perl's XBase module.
// Every kind create makes, in both code pages, with a long and an empty
// memo, blank values and a deleted record, read value for value where the
// reader itself reads the field; and every kind read with the code page
// each reader finds itself from the table's language byte.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dbftool_test_util.h"
#include "support/file_bytes.h"
#include "support/run_process.h"

namespace {

using vpdir::test_support::ReadFile;
using vpdir::test_support::ShellQuote;
using vpdir::test_support::WriteFile;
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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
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

// The readers find the code page themselves, from the language byte:
// 0xC9 Windows-1251, 0x26 and 0x65 CP866 (the byte dBase writes for code
// page 866, and the one other DOS programs write). Tables of every kind we
// write (Visual FoxPro: an empty table made by python3-dbf, its records
// appended here), their Cyrillic values compared value for value. dbftool
// itself picks the code page from the same byte when it appends. What the
// readers cannot do is each one's own limit, expected as it is:
// python3-dbf refuses dBase IV tables with memo; dbfread returns a dBase IV
// memo with the 8 bytes after its text; ogrinfo reads no memo; pgdbf has no
// detection and passes the bytes as stored unless told the code page.
TEST_F(DbftoolReadersTest, ReadersDetectTheCodePageFromTheLanguageByte) {
  std::string long_note;
  for (int i = 0; i < 600; ++i) long_note += "жЁё№";
  struct Row {
    std::string name, note;
  };
  const std::vector<Row> rows = {{"Ёлка-Юг", long_note},
                                 {"пусто", ""},
                                 {"Щука ЪЫЬ эюя", "памятка\\nвторая"}};
  std::string input;
  for (const Row& r : rows) input += r.name + "\t" + r.note + "\n";
  // The JSON form the Python readers print a value in (the memo's line
  // break is the input's escape already).
  const auto json = [](const std::string& s) { return "\"" + s + "\""; };

  struct Kind {
    const char* name;
    const char* memo_ext;
  } kinds[] = {{"dbase3", ".dbt"},
               {"clipper", ".dbt"},
               {"dbase4", ".dbt"},
               {"foxpro2", ".fpt"},
               {"vfp", ".fpt"}};
  struct Page {
    int byte;
    const char* python;  // the code page's name in Python and iconv
  } pages[] = {{0xC9, "cp1251"}, {0x26, "cp866"}, {0x65, "cp866"}};
  for (const Kind& k : kinds) {
    for (const Page& p : pages) {
      char trace[64];
      std::snprintf(trace, sizeof trace, "%s, language byte 0x%02X", k.name,
                    p.byte);
      SCOPED_TRACE(trace);
      const std::string stem =
          File(std::string("c_") + k.name + "_" + std::to_string(p.byte));
      const std::string table = stem + ".dbf";
      const std::string memo = stem + k.memo_ext;
      const bool oem = p.byte != 0xC9;
      if (std::string(k.name) == "vfp") {
        Shell(
            "/usr/bin/python3 -c \"import dbf, sys; dbf.Table(sys.argv[1], "
            "'NAME C(20); NOTE M', dbf_type='vfp', codepage=sys.argv[2])"
            ".close()\" " +
            ShellQuote(table) + " " + p.python);
      } else {
        std::vector<std::string> create = {
            "create", table,      "--kind",
            k.name,   "--schema", "NAME,C,20,0;NOTE,M,10,0"};
        if (oem) create.push_back("--oem");
        ASSERT_EQ(Run(create).rc, 0);
      }
      std::string bytes = ReadFile(table);
      ASSERT_GT(bytes.size(), 32u);
      bytes[29] = static_cast<char>(p.byte);
      WriteFile(table, bytes);
      const Result a = Run({"append", table}, input);
      ASSERT_EQ(a.rc, 0) << a.err;

      // python3-dbfread.
      std::vector<std::string> want = {p.python};
      for (const Row& r : rows) {
        std::string note = r.note;
        if (std::string(k.name) == "dbase4" && !note.empty()) {
          for (int i = 0; i < 8; ++i) note += "\\u0000";
        }
        want.push_back("[" + json(r.name) + ", " + json(note) + "]");
      }
      EXPECT_EQ(
          Lines(Shell("/usr/bin/python3 -c \"import dbfread, json, sys\n"
                      "t = dbfread.DBF(sys.argv[1])\nprint(t.encoding)\n"
                      "for r in t: print(json.dumps([r['NAME'], r['NOTE'] or "
                      "''], ensure_ascii=False))\" " +
                      ShellQuote(table))),
          want);

      // python3-dbf.
      const std::string dbf_out = Shell(
          "/usr/bin/python3 -c \"import dbf, json, sys\n"
          "try:\n t = dbf.Table(sys.argv[1]); t.open(dbf.READ_ONLY)\n"
          "except dbf.DbfError as e:\n print('refused:', e); sys.exit()\n"
          "print(t.codepage.name)\n"
          "for r in t: print(json.dumps([r.name.rstrip(), r.note], "
          "ensure_ascii=False))\" " +
          ShellQuote(table));
      if (std::string(k.name) == "dbase4") {
        EXPECT_EQ(dbf_out,
                  "refused: Tables of type (139, 'dBase IV w/memos') not "
                  "supported\n");
      } else {
        want[0] = p.python;
        for (size_t i = 0; i < rows.size(); ++i)
          want[i + 1] =
              "[" + json(rows[i].name) + ", " + json(rows[i].note) + "]";
        EXPECT_EQ(Lines(dbf_out), want);
      }

      // ogrinfo: the names (it reads no memo).
      std::vector<std::string> names;
      for (const std::string& line :
           Lines(Shell("ogrinfo -q -al " + ShellQuote(table)))) {
        if (line.rfind("  NAME (String) = ", 0) == 0)
          names.push_back(line.substr(18));
      }
      EXPECT_EQ(names, (std::vector<std::string>{rows[0].name, rows[1].name,
                                                 rows[2].name}));

      // pgdbf: without -s the bytes as stored, which are the table's code
      // page (read back through iconv).
      const std::vector<std::string> pg = Between(
          Shell("pgdbf -m " + ShellQuote(memo) + " " + ShellQuote(table) +
                " | iconv -f " + p.python + " -t UTF-8"),
          "\\COPY", "\\.");
      ASSERT_EQ(pg.size(), rows.size());
      for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(pg[i].substr(0, pg[i].find('\t')), rows[i].name);
    }
  }
}

// NDX, NTX and CDX files dbftool builds and then maintains (appends,
// a key change), walked by Perl's XBase (libdbd-xbase-perl): the same
// records in the same order as our own walk. Character keys with
// duplicates, numbers with a negative one, ascending and descending.
TEST_F(DbftoolReadersTest, PerlXBaseWalksOurIndexFilesInOurOrder) {
  const std::string script = File("walk.pl");
  {
    FILE* f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(
        "use XBase;\n"
        "my ($dbf, $idx, $tag) = @ARGV;\n"
        "my $t = new XBase $dbf or die XBase->errstr;\n"
        "my $spec = $tag eq '' ? $idx : [$idx, $tag];\n"
        "my $c = $t->prepare_select_with_index($spec, 'CODE', 'NUM')\n"
        "  or die $t->errstr;\n"
        "while (my @d = $c->fetch) { print join(\"\\t\", @d), \"\\n\"; }\n",
        f);
    fclose(f);
  }
  const std::string table = File("T.DBF");
  ASSERT_EQ(Run({"create", table, "--schema", "CODE,C,6,0;NUM,N,5,0"}).rc, 0);
  ASSERT_EQ(Run({"append", table}, "B\t2\nA\t1\nC\t-3\nA\t4\n").rc, 0);
  struct Case {
    const char* file;
    const char* tag;  // "" for a single-tag file
    const char* key;
    bool descending;
  } const cases[] = {
      {"code.ndx", "", "CODE", false}, {"num.ndx", "", "NUM", false},
      {"code.ntx", "", "CODE", false}, {"num.ntx", "", "NUM", false},
      {"desc.ntx", "", "CODE", true},  {"x.cdx", "CODE", "CODE", false},
      {"x.cdx", "NUM", "NUM", false},
  };
  std::vector<std::string> index_args;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"index",      table,   "--file",
                                     File(c.file), "--key", c.key};
    if (*c.tag != 0) {
      args.push_back("--tag");
      args.push_back(c.tag);
    }
    if (c.descending) args.push_back("--descending");
    const Result r = Run(args);
    ASSERT_EQ(r.rc, 0) << c.file << ": " << r.err;
    if (index_args.empty() || index_args.back() != File(c.file)) {
      index_args.push_back("--index");
      index_args.push_back(File(c.file));
    }
  }
  // Maintained: more keys than one node holds in every format, and a key
  // change.
  std::string rows;
  for (int i = 0; i < 300; ++i)
    rows += "K" + std::to_string((i * 37) % 101) + "\t" +
            std::to_string(i % 13 - 6) + "\n";
  std::vector<std::string> append = {"append", table};
  append.insert(append.end(), index_args.begin(), index_args.end());
  Result a = Run(append, rows);
  ASSERT_EQ(a.rc, 0) << a.err;
  std::vector<std::string> replace = {"replace", table, "2", "CODE", "ZZ"};
  replace.insert(replace.end(), index_args.begin(), index_args.end());
  a = Run(replace);
  ASSERT_EQ(a.rc, 0) << a.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.tag);
    std::vector<std::string> dump = {"dump", table, "--index", File(c.file)};
    if (*c.tag != 0) {
      dump.push_back("--tag");
      dump.push_back(c.tag);
    }
    const Result ours = Run(dump);
    ASSERT_EQ(ours.rc, 0) << ours.err;
    // Our dump less its header line; XBase prints numbers as stored.
    std::string want = ours.out.substr(ours.out.find('\n') + 1);
    const std::string theirs =
        Shell("/usr/bin/perl " + ShellQuote(script) + " " + ShellQuote(table) +
              " " + ShellQuote(File(c.file)) + " " + ShellQuote(c.tag));
    std::vector<std::string> got_lines, want_lines;
    std::istringstream g(theirs), w(want);
    for (std::string line; std::getline(g, line);) {
      const size_t tab = line.find('\t');
      // XBase gives CODE without trailing blanks and NUM as its text.
      std::string num = line.substr(tab + 1);
      num.erase(0, num.find_first_not_of(' '));
      got_lines.push_back(line.substr(0, tab) + "\t" + num);
    }
    for (std::string line; std::getline(w, line);) want_lines.push_back(line);
    ASSERT_EQ(want_lines.size(), 304u);
    EXPECT_EQ(got_lines, want_lines);
  }
}

}  // namespace
