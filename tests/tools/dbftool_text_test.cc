// dbftool's text paths: the block reader's splitting of TSV and CSV
// records, the exact input conversion against the long way round, CSV in
// and out through the tool, and shared appends committed in batches (two
// appenders at once, and an appender killed mid-batch).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cursor/dbf_handler.h"
#include "dbftool_test_util.h"
#include "support/file_bytes.h"
#include "text/codepage.h"
#include "text_io.h"

namespace {

namespace fs = std::filesystem;
using vpdir::cursor::DbfHandler;
using vpdir::dbftool::ConvertInputExactly;
using vpdir::dbftool::RecordReader;
using vpdir::dbftool::TextFormat;
using vpdir::dbftool::TextMode;
using vpdir::dbftool::TextSyntaxError;
using vpdir::tools::testing::DbftoolFixture;
using vpdir::tools::testing::Result;

class DbftoolTextTest : public DbftoolFixture {
 protected:
  // Every record of text as the reader splits it; "!<line>: <what>" as the
  // last entry when it stops at a syntax error.
  std::vector<std::vector<std::string>> Split(const std::string& text,
                                              TextFormat format) {
    const std::string name = File("input.txt");
    std::ofstream(name, std::ios::binary) << text;
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    std::vector<std::vector<std::string>> records;
    RecordReader reader(fd, format);
    std::vector<std::string_view> values;
    try {
      while (reader.Next(&values))
        records.emplace_back(values.begin(), values.end());
    } catch (const TextSyntaxError& e) {
      records.push_back(
          {"!" + std::to_string(e.line()) + ": " + std::string(e.what())});
    }
    close(fd);
    return records;
  }
};

using Records = std::vector<std::vector<std::string>>;

TEST_F(DbftoolTextTest, ReaderSplitsTsvAndCsvRecords) {
  struct Case {
    const char* what;
    TextFormat format;
    std::string text;
    Records want;
  };
  const std::string big(3 << 20, 'x');  // longer than a read block
  const Case cases[] = {
      {"tsv escapes, CR LF, last line without newline",
       TextFormat::kTsv,
       "a\\tb\tc\\\\d\r\ne\\nf\t\ng",
       {{"a\tb", "c\\d"}, {"e\nf", ""}, {"g"}}},
      {"tsv empty line", TextFormat::kTsv, "a\n\nb\n", {{"a"}, {""}, {"b"}}},
      {"tsv line longer than a block",
       TextFormat::kTsv,
       big + "\tq\nz\n",
       {{big, "q"}, {"z"}}},
      {"a byte-order mark before the first value",
       TextFormat::kCsv,
       "\xEF\xBB\xBFNAME,NUM\r\n",
       {{"NAME", "NUM"}}},
      {"csv quotes, doubled quotes, separators and line breaks",
       TextFormat::kCsv,
       "a,\"b,\"\"c\"\"\",\"d\r\ne\"\r\n,\"\"\n\"x\ny\"",
       {{"a", "b,\"c\"", "d\r\ne"}, {"", ""}, {"x\ny"}}},
      {"csv quoted value longer than a block",
       TextFormat::kCsv,
       "\"" + big + "\n\"\"\",1\n",
       {{big + "\n\"", "1"}}},
      {"csv quote left open",
       TextFormat::kCsv,
       "a\nb,\"c\nd\n",
       {{"a"}, {"!2: a quoted value is not closed"}}},
      {"csv text after the closing quote",
       TextFormat::kCsv,
       "\"a\nb\"c,d\n",
       {{"!2: text after the closing quote of a value"}}},
      {"csv quote inside a plain value",
       TextFormat::kCsv,
       "ok\nab\"c\n",
       {{"ok"}, {"!2: a quote inside a value that does not start with one"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Split(c.text, c.format), c.want);
  }
}

TEST_F(DbftoolTextTest, ExactConversionAgreesWithTheRoundTrip) {
  // Accepted exactly when converting there and back gives the text again.
  const std::vector<std::string> inputs = {
      "",
      "plain ASCII text, longer than one word of eight bytes",
      "Водопользователь № 5 «Исток» — €",
      "ascii run then Ё then run again 0123456789",
      "\xC2\x98",          // U+0098, carried for byte 0x98
      "\xF0\x9F\x98\x80",  // an emoji
      "\xE4\xB8\xAD",      // CJK
      "ab\xFF",            // not UTF-8
      "\xC0\xAF",          // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xD0",              // cut short
      "╔═╗ box drawing",   // CP866 only
  };
  for (TextMode mode : {TextMode::kAnsi, TextMode::kOem}) {
    for (const std::string& in : inputs) {
      SCOPED_TRACE(in + (mode == TextMode::kOem ? " (oem)" : " (ansi)"));
      const std::string bytes = vpdir::dbftool::FromInput(in, mode);
      const bool exact = vpdir::dbftool::ToOutput(bytes, mode) == in;
      std::string out;
      EXPECT_EQ(ConvertInputExactly(in, mode, &out), exact);
      if (exact) {
        EXPECT_EQ(out, bytes);
      }
    }
  }
}

TEST_F(DbftoolTextTest, CsvInAndOut) {
  const std::string table = File("t.dbf");
  ASSERT_EQ(Run({"create", table, "--schema",
                 "NAME,C,40,0;SUM,N,8,2;DAY,D,8,0;OK,L,1,0;NOTE,M,10,0"})
                .rc,
            0);
  // A header row in another letter case, quotes, doubled quotes, commas,
  // line breaks inside a memo, Cyrillic, CR LF and LF line ends.
  const std::string input =
      "name,Sum,DAY,ok,note\r\n"
      "\"ООО \"\"Исток\"\", филиал\",12.50,20240131,T,\"строка 1\r\n"
      "строка 2\"\n"
      "plain,,,,\n"
      "\"tab\there\",-3,,F,\"back\\slash\"\n";
  Result r = Run({"append", table, "--format", "csv"}, input);
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::string csv =
      "NAME,SUM,DAY,OK,NOTE\r\n"
      "\"ООО \"\"Исток\"\", филиал\",12.50,20240131,T,\"строка 1\r\n"
      "строка 2\"\r\n"
      "plain,,,,\r\n"
      "tab\there,-3.00,,F,back\\slash\r\n";
  r = Run({"dump", table, "--format", "csv"});
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, csv);
  r = Run({"dump", table});
  EXPECT_EQ(r.out,
            "NAME\tSUM\tDAY\tOK\tNOTE\n"
            "ООО \"Исток\", филиал\t12.50\t20240131\tT\tстрока 1\r\\nстрока 2\n"
            "plain\t\t\t\t\n"
            "tab\\there\t-3.00\t\tF\tback\\\\slash\n");
  // What dump prints, append takes back: a second table ends up the same.
  const std::string copy = File("copy.dbf");
  ASSERT_EQ(Run({"create", copy, "--schema",
                 "NAME,C,40,0;SUM,N,8,2;DAY,D,8,0;OK,L,1,0;NOTE,M,10,0"})
                .rc,
            0);
  r = Run({"append", copy, "--format", "csv"}, csv);
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(Run({"dump", copy, "--format", "csv"}).out, csv);
}

TEST_F(DbftoolTextTest, BadCsvStopsTheCommandNamingTheLine) {
  struct Case {
    const char* what;
    std::string input;
    std::string message;  // in stderr
    int stored;
  };
  const Case cases[] = {
      {"quote left open", "a,1\n\"b,2\n",
       "line 2: a quoted value is not closed; 1 lines stored", 1},
      {"text after a quote", "a,1\n\"b\"x,2\n",
       "line 2: text after the closing quote of a value; 1 lines stored", 1},
      {"header of other fields", "NAME,COUNT\na,1\n",
       "line 1: the header row does not name the table's fields (NAME,NUM)", 0},
      {"too many values", "a,1\nb,2,3\n",
       "line 2: has 3 values; the table's 2 fields are needed", 1},
      {"bad number after a record of two lines", "\"a\nb\",1\nc,x\n",
       "line 3: field NUM, value \"x\": not a number; 1 lines stored", 1},
      {"too long for the field", "\"abcdef\",1\n",
       "line 1: field NAME, value \"abcdef\": longer than the field's 5 "
       "characters; 0 lines stored",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const std::string table = File("t.dbf");
    ASSERT_EQ(Run({"create", table, "--schema", "NAME,C,5,0;NUM,N,3,0"}).rc, 0);
    Result r = Run({"append", table, "--format", "csv"}, c.input);
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    DbfHandler t(table, false, true);
    EXPECT_EQ(t.record_count(), static_cast<uint32_t>(c.stored));
  }
}

// Lines "<id>\t<key>" for ids from..to.
std::string IdLines(int from, int to) {
  std::string text;
  for (int id = from; id <= to; ++id)
    text +=
        std::to_string(id) + "\tk" + std::to_string(id * 7919 % 1000) + "\n";
  return text;
}

// Starts dbftool append TABLE (shared) with standard input from a file.
pid_t StartAppend(const std::string& table, const std::string& input) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) _exit(3);
    dup2(in, 0);
    dup2(null, 1);
    execl(DBFTOOL_PATH, DBFTOOL_PATH, "append", table.c_str(),
          static_cast<char*>(nullptr));
    _exit(3);
  }
  return pid;
}

TEST_F(DbftoolTextTest, TwoSharedBulkAppendersBothFinishWithTheIndexCurrent) {
  // Several batches each (at most 16,384 records), taken in turn. Together
  // they go about as fast as one appender of all the lines, a few seconds
  // here; an appender that waits per record instead of per batch took
  // minutes, which the limit below catches before the suite's timeout.
  constexpr int kLines = 40000;
  constexpr int kLimitSeconds = 120;
  const std::string table = File("B.DBF");
  ASSERT_EQ(Run({"create", table, "--schema", "ID,N,9,0;KEY,C,6,0"}).rc, 0);
  ASSERT_EQ(Run({"index", table, "--file", File("B.MDX"), "--tag", "KEY",
                 "--key", "KEY"})
                .rc,
            0);
  std::ofstream(File("one.txt"), std::ios::binary) << IdLines(1, kLines);
  std::ofstream(File("two.txt"), std::ios::binary)
      << IdLines(kLines + 1, 2 * kLines);
  std::vector<pid_t> running = {StartAppend(table, File("one.txt")),
                                StartAppend(table, File("two.txt"))};
  const auto start = std::chrono::steady_clock::now();
  while (!running.empty()) {
    if (std::chrono::steady_clock::now() - start >
        std::chrono::seconds(kLimitSeconds)) {
      for (pid_t pid : running) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
      FAIL() << running.size() << " appenders still running after "
             << kLimitSeconds << " s";
    }
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      if (waitpid(*it, &status, WNOHANG) == *it) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    usleep(20000);
  }
  {
    DbfHandler t(table, false, true);
    ASSERT_EQ(t.record_count(), static_cast<uint32_t>(2 * kLines));
    std::vector<bool> seen(2 * kLines + 1, false);
    // Runs of records from one input: more than two means one appender's
    // batch landed between two of the other's.
    int runs = 0;
    bool last_from_one = false;
    for (uint32_t r = 1; r <= t.record_count(); ++r) {
      t.GetRec(static_cast<int32_t>(r));
      const int id = static_cast<int>(t.NumberGetN("ID"));
      ASSERT_TRUE(id >= 1 && id <= 2 * kLines && !seen[id]) << id;
      seen[id] = true;
      const bool from_one = id <= kLines;
      if (r == 1 || from_one != last_from_one) ++runs;
      last_from_one = from_one;
    }
    EXPECT_GT(runs, 2);
  }
  Result r = Run({"check", table, "--file", File("B.MDX")});
  EXPECT_EQ(r.out, "ok\n") << r.err;
}

TEST_F(DbftoolTextTest, AppenderKilledMidBatchLeavesTableAndIndexAgreeing) {
  std::mt19937 rng(4242);
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE(trial);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const std::string table = File("K.DBF");
    ASSERT_EQ(Run({"create", table, "--schema", "ID,N,9,0;KEY,C,6,0"}).rc, 0);
    ASSERT_EQ(Run({"index", table, "--file", File("K.MDX"), "--tag", "KEY",
                   "--key", "KEY"})
                  .rc,
              0);
    std::ofstream(File("in.txt"), std::ios::binary) << IdLines(1, 200000);
    const pid_t pid = StartAppend(table, File("in.txt"));
    usleep(200000 + static_cast<useconds_t>(rng() % 1500000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Whatever the table counts is whole and in order, and the index
    // names no record beyond it: a record reaches the file and the count
    // before its key reaches the index, so at most the last record counted
    // can lack its key.
    uint32_t count = 0;
    {
      DbfHandler t(table, false, true);
      count = t.record_count();
      for (uint32_t r = 1; r <= count; ++r) {
        t.GetRec(static_cast<int32_t>(r));
        ASSERT_EQ(t.NumberGetN("ID"), static_cast<double>(r));
      }
    }
    // A kill between a record's write and its count's leaves bytes after
    // the records counted (the next append writes over them; whole records
    // there are only a warning); at most the last record counted lacks its
    // key.
    Result r = Run({"check", table});
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const bool allowed =
          line == "ok" ||
          (line.rfind("table: ", 0) == 0 &&
           line.find(" bytes after the last record") != std::string::npos) ||
          (line.rfind("warning: table: ", 0) == 0 &&
           line.find(" whole record(s) after the last record counted") !=
               std::string::npos) ||
          line == "warning: table: no end-of-file byte after the last record" ||
          line.rfind(
              "tag KEY of K.mdx: record " + std::to_string(count) + ": key ",
              0) == 0;
      EXPECT_TRUE(allowed) << line;
    }
  }
}

}  // namespace
