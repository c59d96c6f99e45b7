// dbftool export, checked in the real databases: the sqlite3 program opens
// the database file, and a PostgreSQL server started here (from Debian's
// postgresql package, in a temporary directory, Unix socket only) runs the
// script through psql. Every value is read back and compared.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_bytes.h"
#include "tools/dbftool_test_util.h"

namespace vpdir::tools::testing {
namespace {

namespace fs = std::filesystem;

const char kPgBin[] = "/usr/lib/postgresql/15/bin";
const char kPython[] = "/usr/bin/python3";

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// A memo longer than any block, with the characters both formats escape.
std::string LongMemo() {
  std::string s;
  for (int i = 0; i < 300; ++i)
    s += "Строка " + std::to_string(i) + "\tс табом, \\ и переводом\n";
  return s;
}

// Tab-separated input for dbftool append, and COPY's text format as
// PostgreSQL writes it back for these texts: \t, \n and \\ escaped.
std::string TsvEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

// A dBase III table with every field type it has, made by dbftool: a full
// record, a blank one, one of negative and odd values, and a deleted one.
// BIG holds 19 significant digits (more than a REAL keeps).
const char kSchema[] =
    "NAME,C,30,0;INN,N,12,0;SUMMA,N,12,2;BIG,N,20,4;RATIO,F,12,4;"
    "BORN,D,8,0;OK,L,1,0;NOTE,M,10,0";

std::string TableInput() {
  return Join({
      "_DELETED\tNAME\tINN\tSUMMA\tBIG\tRATIO\tBORN\tOK\tNOTE",
      "F\tВодоканал Ёлки\t500100732259\t1234.50\t123456789012345.6789\t"
      "0.1000\t20240229\tT\t" +
          TsvEscape(LongMemo()),
      "F\t\t\t\t\t\t\t\t",
      "F\t ведущий пробел\t-1\t-0.05\t-0.0001\t-12.5000\t19000101\tF\t"
      "короткая",
      "T\tУдалённая\t7\t1.00\t1.0000\t1.0000\t20000101\tT\tнет",
  });
}

class ExportSqliteTest : public DbftoolFixture {
 protected:
  // The table file `name` in the test's directory, with the records of
  // TableInput.
  void MakeTable(const std::string& name, bool oem) {
    std::vector<std::string> args = {"create", File(name), "--schema", kSchema};
    if (oem) args.push_back("--oem");
    const Result created = Run(args);
    ASSERT_EQ(created.rc, 0) << created.err;
    const Result r = Run({"append", File(name)}, TableInput());
    ASSERT_EQ(r.rc, 0) << r.err;
  }

  // Each row of the SQL table as "type:value|type:value|...".
  std::string Query(const std::string& db, const std::string& table,
                    const std::vector<std::string>& columns) {
    std::string select;
    for (const std::string& c : columns) {
      if (!select.empty()) select += " || '|' || ";
      select += "CASE typeof(" + c + ") WHEN 'blob' THEN 'blob:' || hex(" + c +
                ") ELSE typeof(" + c + ") || ':' || ifnull(" + c + ", '') END";
    }
    const Result r = test_support::RunProcess(
        "sqlite3",
        {"-batch", db,
         "SELECT " + select + " FROM \"" + table + "\" ORDER BY rowid"},
        "", dir_.string());
    EXPECT_EQ(r.rc, 0) << r.err;
    return r.out;
  }
};

TEST_F(ExportSqliteTest, EveryTypeAndBothCodePages) {
  const std::string memo = LongMemo();
  const std::string want = Join({
      "text:Водоканал Ёлки|integer:500100732259|real:1234.5|"
      "text:123456789012345.6789|real:0.1|text:2024-02-29|integer:1|text:" +
          memo,
      "null:|null:|null:|null:|null:|null:|null:|null:",
      "text: ведущий пробел|integer:-1|real:-0.05|text:-0.0001|real:-12.5|"
      "text:1900-01-01|integer:0|text:короткая",
  });
  const std::vector<std::string> columns = {"name",  "inn",  "summa", "big",
                                            "ratio", "born", "ok",    "note"};
  for (const bool oem : {false, true}) {
    SCOPED_TRACE(oem ? "CP866" : "Windows-1251");
    const std::string table = oem ? "ВОДА866.DBF" : "ВОДА.DBF";
    const std::string sql_table = oem ? "вода866" : "вода";
    MakeTable(table, oem);
    const std::string db = File(sql_table + ".db");
    const Result r =
        Run({"export", File(table), "--to", "sqlite", "--output", db});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(Query(db, sql_table, columns), want);
    // The declared types: BIG holds more digits than a REAL keeps.
    const Result schema = test_support::RunProcess(
        "sqlite3", {"-batch", db, ".schema"}, "", dir_.string());
    EXPECT_NE(schema.out.find("\"summa\" NUMERIC(11,2)"), std::string::npos)
        << schema.out;
    EXPECT_NE(schema.out.find("\"big\" TEXT"), std::string::npos) << schema.out;
    EXPECT_NE(schema.out.find("\"inn\" INTEGER"), std::string::npos);
    EXPECT_NE(schema.out.find("\"born\" DATE"), std::string::npos);
  }
}

TEST_F(ExportSqliteTest, DeletedRecordsOnlyOnRequest) {
  MakeTable("T.DBF", false);
  const std::string db = File("t.db");
  ASSERT_EQ(Run({"export", File("T.DBF"), "--to", "sqlite", "--output", db,
                 "--deleted", "--name", "всё"})
                .rc,
            0);
  EXPECT_EQ(
      Query(db, "всё", {"name", "_deleted"}),
      Join({"text:Водоканал Ёлки|integer:0", "null:|integer:0",
            "text: ведущий пробел|integer:0", "text:Удалённая|integer:1"}));
}

TEST_F(ExportSqliteTest, RefusesAnExistingFileUnlessForced) {
  MakeTable("T.DBF", false);
  const std::string db = File("t.db");
  test_support::WriteFile(db, "keep me");
  Result r = Run({"export", File("T.DBF"), "--to", "sqlite", "--output", db});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
  EXPECT_EQ(test_support::ReadFile(db), "keep me");
  r = Run(
      {"export", File("T.DBF"), "--to", "sqlite", "--output", db, "--force"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(Query(db, "t", {"inn"}),
            Join({"integer:500100732259", "null:", "integer:-1"}));
  EXPECT_FALSE(fs::exists(db + ".part"));
}

TEST_F(ExportSqliteTest, BadValuesAndUsageAreRefused) {
  // A numeric field holding asterisks (an overflow some writers leave) is
  // not a number: the export names the record and field and leaves no file.
  MakeTable("T.DBF", false);
  const std::string name = File("T.DBF");
  std::string bytes = test_support::ReadFile(name);
  const size_t at = bytes.find("500100732259");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 12, "************");
  test_support::WriteFile(name, bytes);
  const std::string db = File("t.db");
  Result r = Run({"export", File("T.DBF"), "--to", "sqlite", "--output", db});
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("record 1, field INN"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists(db + ".part"));

  struct Case {
    std::vector<std::string> args;
    int rc;
  };
  const Case cases[] = {
      {{"export", File("T.DBF"), "--to", "sqlite"}, 2},  // no --output
      {{"export", File("T.DBF"), "--to", "postgres", "--output", db}, 2},
      {{"export", File("T.DBF"), "--to", "mysql"}, 2},
      {{"export", File("NONE.DBF"), "--to", "postgres"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[3]);
    EXPECT_EQ(Run(c.args).rc, c.rc);
  }
}

TEST_F(ExportSqliteTest, FoxProNullFlagsMarkNulls) {
  // Visual FoxPro keeps NULL apart from blank and 0 in the hidden
  // _NullFlags field: one bit per field that allows NULL, in field order
  // (here A bit 0, B bit 1, D bit 2; C allows none).
  const std::string make = R"(
import sys, dbf
t = dbf.Table(sys.argv[1], 'A C(5) null; B I null; C I; D N(5,1) null',
              dbf_type='vfp')
t.open(dbf.READ_WRITE)
for i in range(3):
    t.append(('x', 5, 3, 1.5))
t.close()
)";
  std::ofstream(File("make.py")) << make;
  const std::string table = File("nulls.dbf");
  const Result made = test_support::RunProcess(
      kPython, {File("make.py"), table}, "", dir_.string());
  ASSERT_EQ(made.rc, 0) << made.err;
  std::string bytes = test_support::ReadFile(table);
  const auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  const size_t header = u16(8), record = u16(10);
  // _NullFlags is the last byte of each record.
  const char flags[] = {0x02, 0x05, 0x00};
  for (size_t r = 0; r < 3; ++r)
    bytes[header + r * record + record - 1] = flags[r];
  test_support::WriteFile(table, bytes);
  const std::string db = File("nulls.db");
  const Result r = Run({"export", table, "--to", "sqlite", "--output", db});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(Query(db, "nulls", {"a", "b", "c", "d"}),
            Join({"text:x|null:|integer:3|real:1.5",
                  "null:|integer:5|integer:3|null:",
                  "text:x|integer:5|integer:3|real:1.5"}));
  const Result schema = test_support::RunProcess(
      "sqlite3", {"-batch", db, ".schema"}, "", dir_.string());
  EXPECT_EQ(schema.out.find("nullflags"), std::string::npos) << schema.out;
}

// A PostgreSQL server of its own for the suite: initdb and postgres from
// Debian's package in a temporary directory, listening on a Unix socket
// there only. Run as nobody when the tests run as root (PostgreSQL refuses
// root); it dies with the test process if that is killed.
class PgServer {
 public:
  // Empty on success, else why the server could not start.
  std::string Start(const fs::path& dir) {
    dir_ = dir;
    if (!fs::exists(fs::path(kPgBin) / "postgres"))
      return "PostgreSQL 15 is not installed (package postgresql)";
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec |
                              fs::perms::others_exec);
    fs::create_directories(dir_ / "pg");
    fs::create_directories(dir_ / "scratch");
    fs::permissions(dir_ / "scratch", fs::perms::all);
    if (geteuid() == 0) {
      const passwd* pw = getpwnam("nobody");
      if (pw == nullptr) return "no user nobody to run PostgreSQL as";
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      if (chown((dir_ / "pg").c_str(), uid_, gid_) != 0)
        return "cannot hand the data directory to nobody";
    }
    const std::string data = (dir_ / "pg" / "data").string();
    int rc = Spawn({std::string(kPgBin) + "/initdb", "-D", data, "-U",
                    "postgres", "--auth=trust", "-E", "UTF8",
                    "--locale=C.UTF-8", "--no-sync", "--no-instructions"},
                   true);
    if (rc != 0) return "initdb failed (" + std::to_string(rc) + ")";
    pid_ = SpawnChild({std::string(kPgBin) + "/postgres", "-D", data, "-k",
                       (dir_ / "pg").string(), "-c", "listen_addresses=", "-c",
                       "fsync=off", "-c", "full_page_writes=off"});
    for (int i = 0; i < 300; ++i) {
      if (Psql({"-c", "SELECT 1"}).rc == 0) return "";
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "postgres exited at start";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "postgres did not accept connections within 30 s";
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);  // fast shutdown
    for (int i = 0; i < 200; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // psql on the server's socket; a failing statement stops it (status 3).
  Result Psql(std::vector<std::string> args, const std::string& input = "") {
    std::vector<std::string> all = {
        "-X", "-q",       "-v", "ON_ERROR_STOP=1", "-h", (dir_ / "pg").string(),
        "-U", "postgres", "-d", "postgres"};
    all.insert(all.end(), args.begin(), args.end());
    return test_support::RunProcess(std::string(kPgBin) + "/psql", all, input,
                                    (dir_ / "scratch").string());
  }

 private:
  // Runs argv to its end (as nobody when root); its exit status.
  int Spawn(const std::vector<std::string>& argv, bool quiet) {
    const pid_t pid = SpawnChild(argv, quiet);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t SpawnChild(const std::vector<std::string>& argv, bool quiet = true) {
    std::vector<char*> cargs;
    for (const std::string& a : argv)
      cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (uid_ != 0) {
      if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)
        _exit(126);
    }
    // After the change of user, which clears it: the server goes when the
    // test process goes, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGINT);
    if (getppid() != parent) _exit(125);
    if (chdir(dir_.c_str()) != 0) _exit(124);
    if (quiet) {
      freopen("/dev/null", "w", stdout);
      freopen((dir_ / "scratch" / "server.log").c_str(), "a", stderr);
    }
    execv(cargs[0], cargs.data());
    _exit(127);
  }

  fs::path dir_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t pid_ = -1;
};

class ExportPostgresTest : public ExportSqliteTest {
 protected:
  static void SetUpTestSuite() {
    server_dir_ = new test_support::TempDir();
    server_ = new PgServer();
    start_error_ = server_->Start(server_dir_->path());
  }
  static void TearDownTestSuite() {
    server_->Stop();
    delete server_;
    delete server_dir_;
  }
  void SetUp() override {
    ExportSqliteTest::SetUp();
    if (!start_error_.empty()) GTEST_SKIP() << start_error_;
  }

  // Runs the script of `dbftool export TABLE --to postgres` in psql.
  void Load(const std::vector<std::string>& export_args) {
    std::vector<std::string> args = {"export"};
    args.insert(args.end(), export_args.begin(), export_args.end());
    args.insert(args.end(), {"--to", "postgres"});
    const Result script = Run(args);
    ASSERT_EQ(script.rc, 0) << script.err;
    const Result r = server_->Psql({"-f", "-"}, script.out);
    ASSERT_EQ(r.rc, 0) << r.err;
  }
  // The rows as PostgreSQL writes them (COPY's text format).
  std::string Rows(const std::string& table) {
    const Result r = server_->Psql({"-c", "SET datestyle = ISO", "-c",
                                    "COPY \"" + table + "\" TO STDOUT"});
    EXPECT_EQ(r.rc, 0) << r.err;
    return r.out;
  }
  // "name type, ..." of the table's columns as PostgreSQL has them.
  std::string Columns(const std::string& table) {
    const Result r = server_->Psql(
        {"-At", "-c",
         "SELECT string_agg(attname || ' ' || format_type(atttypid, "
         "atttypmod), ', ' ORDER BY attnum) FROM pg_attribute WHERE "
         "attrelid = '\"" +
             table + "\"'::regclass AND attnum > 0"});
    EXPECT_EQ(r.rc, 0) << r.err;
    return r.out;
  }
  void Drop(const std::string& table) {
    server_->Psql({"-c", "DROP TABLE IF EXISTS \"" + table + "\""});
  }

  static test_support::TempDir* server_dir_;
  static PgServer* server_;
  static std::string start_error_;
};

test_support::TempDir* ExportPostgresTest::server_dir_ = nullptr;
PgServer* ExportPostgresTest::server_ = nullptr;
std::string ExportPostgresTest::start_error_;

TEST_F(ExportPostgresTest, EveryTypeAndBothCodePages) {
  const std::string want = Join({
      "Водоканал Ёлки\t500100732259\t1234.50\t123456789012345.6789\t0.1\t"
      "2024-02-29\tt\t" +
          TsvEscape(LongMemo()),
      "\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N",
      " ведущий пробел\t-1\t-0.05\t-0.0001\t-12.5\t1900-01-01\tf\tкороткая",
  });
  for (const bool oem : {false, true}) {
    SCOPED_TRACE(oem ? "CP866" : "Windows-1251");
    const std::string table = oem ? "ВОДА866.DBF" : "ВОДА.DBF";
    const std::string sql_table = oem ? "вода866" : "вода";
    MakeTable(table, oem);
    Drop(sql_table);
    Load({File(table)});
    EXPECT_EQ(Rows(sql_table), want);
    EXPECT_EQ(Columns(sql_table),
              "name text, inn bigint, summa numeric(11,2), big "
              "numeric(19,4), ratio double precision, born date, ok "
              "boolean, note text\n");
  }
}

// Visual FoxPro tables with the binary types, written by python3-dbf in
// CP866 (language byte 0x65), and three tables of other programs: each value
// compared with what python3-dbf reads, in SQLite and in PostgreSQL.
TEST_F(ExportPostgresTest, FoxProTypesAndOtherProgramsTablesMatchPythonDbf) {
  const std::string make = R"(
import datetime, decimal, sys, dbf
t = dbf.Table(sys.argv[1], 'NAME C(20); CNT I; PRICE Y; RATIO B; STAMP T; '
              'BORN D; OK L; NOTE M; PIC G; AMOUNT N(12,3); TEMP F(10,4)',
              dbf_type='vfp', codepage='cp866')
t.open(dbf.READ_WRITE)
t.append(('Иванов Ёж', -5, decimal.Decimal('12345.6789'), 0.1,
          datetime.datetime(2024, 2, 29, 13, 45, 7, 250000),
          datetime.date(1999, 12, 31), True, sys.argv[2],
          b'\x00\x01\xff\\\tbin', 1234.5, 3.25))
t.append()
t.append(('Щ', 2147483000, decimal.Decimal('-922337203685477.5807'), -1e300,
          datetime.datetime(1900, 1, 1), datetime.date(2000, 2, 29), False,
          'к', b'x', -0.001, -99.5))
t.close()
)";
  {
    std::ofstream(File("make.py")) << make;
    const Result r = test_support::RunProcess(
        kPython, {File("make.py"), File("fox.dbf"), LongMemo()}, "",
        dir_.string());
    ASSERT_EQ(r.rc, 0) << r.err;
  }
  const fs::path data = fs::path(VPDIR_SOURCE_DIR) / "tests/data/infused-dbf";
  for (const char* f : {"dbase_30.dbf", "dbase_30.fpt", "cp1251.dbf",
                        "dbase_83.dbf", "dbase_83.dbt"})
    fs::copy_file(data / f, dir_ / f);
  struct Case {
    const char* file;
    const char* sql_table;
    const char* codepage;  // as python3-dbf names it
  };
  const Case cases[] = {
      {"fox.dbf", "fox", "cp866"},
      {"dbase_30.dbf", "dbase_30", "cp1252"},
      {"cp1251.dbf", "cp1251", "cp1251"},
      // dBase III with .dbt memos and N(19,0) fields (numeric(19,0)); its
      // language byte 0 reads as Windows-1251 here.
      {"dbase_83.dbf", "dbase_83", "cp1251"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Drop(c.sql_table);
    Load({File(c.file)});
    test_support::WriteFile(File("pg_rows.txt"), Rows(c.sql_table));
    const std::string db = File(std::string(c.sql_table) + ".db");
    Result r = Run({"export", File(c.file), "--to", "sqlite", "--output", db});
    ASSERT_EQ(r.rc, 0) << r.err;
    r = test_support::RunProcess(
        kPython,
        {std::string(VPDIR_SOURCE_DIR) + "/tests/tools/export_check.py",
         File(c.file), c.codepage, db, c.sql_table, File("pg_rows.txt")},
        "", dir_.string());
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("values compared"), std::string::npos) << r.out;
  }
  EXPECT_EQ(Columns("fox"),
            "name text, cnt integer, price numeric(19,4), ratio double "
            "precision, stamp timestamp without time zone, born date, ok "
            "boolean, note text, pic bytea, amount numeric(11,3), temp "
            "double precision\n");
  // The Cyrillic of the CP866 table arrived as letters.
  EXPECT_NE(Rows("fox").find("Иванов Ёж\t-5\t12345.6789\t0.1\t"
                             "2024-02-29 13:45:07.25\t1999-12-31\tt\t"),
            std::string::npos);
}

}  // namespace
}  // namespace vpdir::tools::testing
