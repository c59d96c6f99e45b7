/*
 * Tests UserDb, a layer of numbered work areas over dBase-style table files. It covers name rules,
 * the DB01–DB08 diagnostics shown through the Ui, code-page handling, navigation and record
 * editing, index tags, and the TableService modes: create, describe, list tags, empty, pack, tag
 * uniqueness, rebuild and restructure. The fixture's MakeTable creates a table through
 * TableService and fills it from a second UserDb, so db_ starts each test with no table open.
 * Column walks the current area with GoTop, AtEnd and SkipRecords. RestructureStopTest kills or
 * refuses system calls in the middle of a restructure and checks that the table survives and that
 * a re-run completes the job.
 */
#include "tables/user_db.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "gtest/gtest.h"
#include "platform/sys.h"
#include "support/fault_injection.h"
#include "tables_test_util.h"

namespace vpdir::tables {
namespace {

using testing::Cp;
using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::TestUi;
using testing::WriteFile;

class UserDbTest : public ::testing::Test {
 protected:
  // Creates table name with the schema through TableService mode 1 and
  // appends the rows (values in field order).
  std::string MakeTable(const std::string& name, const std::string& schema,
                        const std::vector<std::vector<std::string>>& rows,
                        const std::string& tag = "",
                        const std::string& key = "", bool oem = true) {
    const std::string file = dir_.File(name);
    std::string text = schema;
    // kCreate takes the schema as NAME,TYPE,LEN,DEC; entries. When a tag and key are given it also
    // builds that index tag, and silent suppresses the question about replacing an existing table.
    EXPECT_TRUE(db_.TableService(UserDb::kCreate, file, text, tag, key,
                                 /*silent=*/true, oem));
    if (!rows.empty()) {
      // A separate UserDb appends the rows, which leaves db_'s areas untouched.
      UserDb other;
      other.SelectArea(1);
      EXPECT_TRUE(other.OpenTable(file, ""));
      // With true, each appended record is posted at once.
      for (const auto& row : rows) other.AppendRecord(row, true);
      EXPECT_TRUE(other.CloseTable());
    }
    return file;
  }
  // GetFieldText(field) of every record of the current area in its order.
  std::vector<std::string> Column(const std::string& field) {
    std::vector<std::string> out;
    // This leaves the area at the end; callers that need a record afterwards move again with GoTop
    // or FindKey.
    for (db_.GoTop(); !db_.AtEnd(); db_.SkipRecords(1))
      out.push_back(db_.GetFieldText(field));
    return out;
  }
  std::string TagList(const std::string& file) {
    std::string text;
    // kListTags writes TAG|KEY; pairs into text, for example TA|A;TB|B;.
    EXPECT_TRUE(
        db_.TableService(UserDb::kListTags, file, text, "", "", true, false));
    return text;
  }

  TempDir dir_;
  TestUi ui_;
  UserDb db_;
};

// A name that does not end in .dbf (any case) gets .dbf added, even when it already has a dot, as
// DATA.DB becomes DATA.DB.dbf. The index name replaces that .dbf with .mdx and keeps the path.
TEST_F(UserDbTest, ExtensionRuleAndIndexName) {
  struct Case {
    const char* in;
    const char* table;
    const char* index;
  } cases[] = {
      {"INN", "INN.dbf", "INN.mdx"},
      {"DATA.DB", "DATA.DB.dbf", "DATA.DB.mdx"},
      {"C:\\X\\INN.DBF", "C:\\X\\INN.DBF", "C:\\X\\INN.mdx"},
      {"A.B", "A.B.dbf", "A.B.mdx"},
      {"/d/inn.dbf", "/d/inn.dbf", "/d/inn.mdx"},
  };
  for (const Case& c : cases) {
    const std::string table = UserDb::ApplyExtensionRule(c.in);
    EXPECT_EQ(table, c.table);
    EXPECT_EQ(UserDb::IndexFileName(table), c.index);
  }
}

// Every diagnostic, byte for byte, with the argument it carries.
TEST_F(UserDbTest, DiagnosticsDb01ToDb08) {
  // t has tag IND on INN, plain has no index file, and bad is 40 bytes of 'x' that cannot be
  // opened as a table.
  const std::string t =
      MakeTable("T.DBF", "INN,C,12,0;", {{"1"}}, "IND", "INN");
  const std::string plain = MakeTable("P.DBF", "INN,C,12,0;", {{"1"}});
  const std::string bad = dir_.File("BAD.DBF");
  WriteFile(bad, std::string(40, 'x'));
  struct Case {
    const char* what;
    std::function<bool()> run;
    std::string message;
  } cases[] = {
      {"no area selected", [&] { return db_.OpenTable(t, "IND"); },
       Cp("DB01 Неверно указана область 0")},
      {"area 11",
       [&] {
         // Area 11 is rejected, while areas 1 to 3 are used successfully elsewhere in these tests.
         db_.SelectArea(11);
         return db_.OpenTable(t, "IND");
       },
       Cp("DB01 Неверно указана область 11")},
      {"missing table",
       [&] {
         db_.SelectArea(2);
         // The blanks around the name are trimmed and .dbf is added before the existence check, so
         // the message shows the completed name.
         return db_.OpenTable(" " + dir_.File("NONE") + " ", "IND");
       },
       Cp("DB02 Нет файла ") + dir_.File("NONE.dbf")},
      {"damaged table", [&] { return db_.OpenTable(bad, " IND "); },
       Cp("DB03 Ошибка открытия файла 2:") + bad + "(IND)"},
      {"damaged table, maintenance",
       [&] {
         std::string text;
         // Maintenance modes report the same DB03 with empty parentheses, while kDescribe below
         // reports it without any.
         return db_.TableService(UserDb::kEmpty, bad, text, "", "", true,
                                 false);
       },
       Cp("DB03 Ошибка открытия файла 2:") + bad + "()"},
      {"damaged table, describe",
       [&] {
         std::string text;
         return db_.TableService(UserDb::kDescribe, bad, text, "", "", true,
                                 false);
       },
       Cp("DB03 Ошибка открытия файла 2:") + bad},
      {"no index file", [&] { return db_.OpenTable(plain, "IND"); },
       Cp("DB04 Нет индексного файла ") + dir_.File("P.mdx")},
      {"no such tag", [&] { return db_.OpenTable(t, "NOPE"); },
       Cp("DB05 Неверный индех: NOPE")},
      {"closing twice",
       [&] {
         // The cases share one db_ and area 2 stays selected. This first CloseTable ends whatever
         // the earlier cases left open without any message; only the second reports DB06.
         db_.CloseTable();
         return db_.CloseTable();
       },
       Cp("DB06 Ошибка закрытия файла")},
      {"bad key expression",
       [&] { return !db_.BuildIndexTag(t, "IND2", "INN+", true); },
       Cp("DB07 Неверное индексное выражение: INN+")},
      {"dropping a tag of a missing index",
       [&] { return !db_.BuildIndexTag(plain, "IND", "", true); },
       Cp("DB08 Неверный индекс: IND")},
  };
  for (const Case& c : cases) {
    // Clearing the calls before each case means the message list must hold exactly that case's
    // single message.
    ui_->ClearCalls();
    EXPECT_FALSE(c.run()) << c.what;
    EXPECT_EQ(ui_->Messages(), std::vector<std::string>{c.message}) << c.what;
  }
}

TEST_F(UserDbTest, OpenTableReadsTheCodePageFromTheHeader) {
  const std::string zhe = Cp("Ж");
  struct Case {
    uint8_t language;
    bool open_oem;      // OpenTable
    uint8_t recreated;  // byte 29 after a re-creation (mode 4)
  } cases[] = {{0x00, true, 0x00},
               {0x26, true, 0x26},
               {0x65, true, 0x65},
               {0x57, false, 0x57}};
  for (const Case& c : cases) {
    // The table is created with oem false. Each case starts from a new CP.DBF because a silent
    // kCreate replaces the existing one.
    const std::string file = MakeTable("CP.DBF", "S,C,3,0;", {}, "", "", false);
    // One record holding the OEM code of Ж (0x86).
    UserDb other;
    other.SelectArea(1);
    std::string bytes = ReadFile(file);
    bytes[29] = 0x57;  // not OEM: stored as given
    WriteFile(file, bytes);
    ASSERT_TRUE(other.OpenTable(file, ""));
    // The records are written while byte 29 is 0x57, so both bytes go in unchanged; byte 29 is set
    // to the case's value only afterwards.
    other.AppendRecord({"\x86"}, true);
    // 0xC8 is a letter in Windows-1251 and a box-drawing sign in the OEM
    // code page, which has no way back.
    other.AppendRecord({"\xC8"}, true);
    other.CloseTable();
    bytes = ReadFile(file);
    bytes[29] = static_cast<char>(c.language);
    WriteFile(file, bytes);

    db_.SelectArea(3);
    ASSERT_TRUE(db_.OpenTable(file, ""));
    // With 0x00, 0x26 or 0x65 in byte 29 the area is marked OEM and the stored 0x86 reads back as
    // the Windows-1251 Ж. With 0x57 the byte comes back as stored.
    EXPECT_EQ(db_.oem_flag(3), c.open_oem);
    EXPECT_EQ(db_.GetFieldText("S"), c.open_oem ? zhe : "\x86");
    db_.CloseTable();

    std::string schema = "S,C,4,0;";
    // A restructure to the wider S,C,4,0 keeps byte 29 as it was in every case.
    ASSERT_TRUE(db_.TableService(UserDb::kRestructure, file, schema, "", "",
                                 true, false));
    const std::string recreated = ReadFile(file);
    EXPECT_EQ(static_cast<uint8_t>(recreated[29]), c.recreated)
        << int(c.language);
    // The text bytes are carried unchanged.
    EXPECT_NE(recreated.find(" \x86   "), std::string::npos) << int(c.language);
    // The leading blank is the record's deletion-flag byte, and three blanks pad each value to the
    // new width 4. 0xC8 surviving shows no OEM round trip took place.
    EXPECT_NE(recreated.find(" \xC8   "), std::string::npos) << int(c.language);
  }
}

TEST_F(UserDbTest, OpenTableWithAndWithoutItsIndex) {
  const std::string file =
      MakeTable("T.DBF", "INN,C,12,0;", {{"3"}, {"1"}, {"2"}}, "IND", "INN");
  db_.SelectArea(1);
  ASSERT_TRUE(db_.OpenTable(file, "IND"));
  // Opened with IND, the records come in INN order, and FindKey then lands on the matching record.
  EXPECT_EQ(Column("INN"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(db_.FindKey("2", false, true));
  EXPECT_EQ(db_.GetFieldText("INN"), "2");
  db_.CloseTable();
  // Empty tag, index present: natural order, and the tag kept current.
  ASSERT_TRUE(db_.OpenTable(file, ""));
  EXPECT_EQ(Column("INN"), (std::vector<std::string>{"3", "1", "2"}));
  // This record is appended while the table is open without a tag, yet it sorts first when
  // reopened with IND.
  db_.AppendRecord({"0"}, true);
  db_.CloseTable();
  ASSERT_TRUE(db_.OpenTable(file, "IND"));
  EXPECT_EQ(Column("INN"), (std::vector<std::string>{"0", "1", "2", "3"}));
  db_.CloseTable();
  // Tag without index file: DB04, and the table open in natural order.
  std::remove(dir_.File("T.mdx").c_str());
  EXPECT_FALSE(db_.OpenTable(file, "IND"));
  EXPECT_EQ(Column("INN"), (std::vector<std::string>{"3", "1", "2", "0"}));
  // CloseTable succeeds because the table is open despite OpenTable's false result.
  EXPECT_TRUE(db_.CloseTable());
}

// A posted change of the tag's key keeps the area on the record it was
// made to, and the next record is the one after the new key.
TEST_F(UserDbTest, PostedKeyChangeStaysOnTheRecord) {
  struct Case {
    const char* inn;   // the new INN of B
    const char* next;  // NAME after one skip; nullptr: at the end
  };
  // The IND order starts as A (1111…) < B (2222…) < C (3333…). A Z key moves B after C, so a skip
  // reaches the end. Zeros move B before A, so the next record is A. A key equal to A's sorts
  // after A, so the next is C. 2222222223 keeps B in place, so the next is C.
  const Case cases[] = {
      {"Z222222222", nullptr},
      {"0000000000", "A"},
      {"1111111111", "C"},  // equal to A's: after it
      {"2222222223", "C"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inn);
    // Each case gets its own file, T1.DBF to T4.DBF, so the edits of one case never reach the
    // next.
    const std::string file = MakeTable(
        "T" + std::to_string(++n) + ".DBF", "INN,C,12,0;NAME,C,10,0;",
        {{"1111111111", "A"}, {"2222222222", "B"}, {"3333333333", "C"}});
    ASSERT_TRUE(db_.BuildIndexTag(file, "IND", "INN", true));
    db_.SelectArea(1);
    ASSERT_TRUE(db_.OpenTable(file, "IND"));
    ASSERT_TRUE(db_.FindKey("2222222222", false, true));
    // With true the change is posted at once and the stored value is returned. The area stays on
    // B, now at its new key position.
    EXPECT_EQ(db_.SetFieldText("INN", c.inn, true), c.inn);
    EXPECT_EQ(db_.GetFieldText("NAME"), "B");
    EXPECT_EQ(db_.GetFieldText("INN"), c.inn);
    if (c.next == nullptr) {
      // SkipRecords returns how many records it actually moved: 0 when none follows.
      EXPECT_EQ(db_.SkipRecords(1), 0);
      EXPECT_TRUE(db_.AtEnd());
    } else {
      EXPECT_EQ(db_.SkipRecords(1), 1);
      EXPECT_EQ(db_.GetFieldText("NAME"), c.next);
    }
    ASSERT_TRUE(db_.CloseTable());
  }
}

// A posted change reaches every tag of the file, also those updated after
// a tag whose key did not change.
TEST_F(UserDbTest, PostedChangeReachesEveryTag) {
  const std::string file = MakeTable(
      "T.DBF", "INN,C,12,0;NAME,C,10,0;",
      {{"1111111111", "A"}, {"2222222222", "B"}, {"3333333333", "C"}});
  ASSERT_TRUE(db_.BuildIndexTag(file, "IND", "INN", true));
  ASSERT_TRUE(db_.BuildIndexTag(file, "NAM", "NAME", true));
  db_.SelectArea(1);
  ASSERT_TRUE(db_.OpenTable(file, "NAM"));
  ASSERT_TRUE(db_.FindKey("B", true, false));
  // Opened on NAM, renaming B to X moves it to the end of the NAME order, and the old key B is no
  // longer found.
  db_.SetFieldText("NAME", "X", true);
  EXPECT_EQ(Column("NAME"), (std::vector<std::string>{"A", "C", "X"}));
  EXPECT_FALSE(db_.FindKey("B", true, false));
  ASSERT_TRUE(db_.FindKey("X", true, false));
  // X is the same record as before, so its INN is unchanged.
  EXPECT_EQ(db_.GetFieldText("INN"), "2222222222");
  ASSERT_TRUE(db_.CloseTable());
  ASSERT_TRUE(db_.OpenTable(file, "IND"));
  // The area is on A, the first record in INN order. Giving it 0000000000 keeps it first, and the
  // column shows X where B was, so IND sees the NAME change.
  db_.SetFieldText("INN", "0000000000", true);
  EXPECT_EQ(Column("NAME"), (std::vector<std::string>{"A", "X", "C"}));
  ASSERT_TRUE(db_.CloseTable());
}

TEST_F(UserDbTest, RecordRoutines) {
  const std::string file =
      MakeTable("T.DBF", "A,C,5,0;B,C,5,0;", {{"1", "x"}, {"2", "y"}});
  db_.SelectArea(1);
  ASSERT_TRUE(db_.OpenTable(file, ""));
  // A blank first value: a record with nothing assigned.
  EXPECT_TRUE(db_.AppendRecord({" ", "z"}, true));
  EXPECT_EQ(db_.GetFieldText("B"), "");
  // The blank-first record still counts in a traversal, as the third record, with an empty A.
  EXPECT_EQ(Column("A"), (std::vector<std::string>{"1", "2", ""}));
  db_.GoTop();
  // From the top of three records, a skip of 5 moves only 2, and 2 is what is returned.
  EXPECT_EQ(db_.SkipRecords(5), 2);
  EXPECT_EQ(db_.SkipRecords(1), 0);  // on the last record
  EXPECT_TRUE(db_.AtEnd());
  // Backward skips return a negative count, here -2, back to the first record.
  EXPECT_EQ(db_.SkipRecords(-5), -2);
  EXPECT_EQ(db_.GetFieldText("A"), "1");
  EXPECT_EQ(db_.SetFieldText("B", "new", true), "new");
  db_.SkipRecords(1);
  // This deletes record 2 ('2','y'), and Column no longer visits it.
  EXPECT_TRUE(db_.DeleteRecord());
  EXPECT_EQ(Column("B"), (std::vector<std::string>{"new", ""}));
  // The values of a record appended and not yet posted.
  EXPECT_TRUE(db_.AppendRecord({"3", "w"}, false));
  EXPECT_EQ(db_.GetFieldText("A"), "3");
  EXPECT_EQ(db_.GetFieldText("B"), "w");
  // The unposted record still shows up in a traversal, listed as the third record.
  EXPECT_EQ(Column("B"), (std::vector<std::string>{"new", "", "w"}));
}

TEST_F(UserDbTest, BuildIndexTagBuildsAndDropsTagsAndIndexes) {
  const std::string file =
      MakeTable("T.DBF", "A,C,5,0;B,C,5,0;", {{"2", "x"}, {"1", "x"}});
  const std::string index = dir_.File("T.mdx");
  EXPECT_TRUE(db_.BuildIndexTag(file, "TA", "A", true));
  // The two tags are built with different last arguments, true for TA and false for TB, and
  // kTagUnique below answers differently for them.
  EXPECT_TRUE(db_.BuildIndexTag(file, "TB", "B", false));
  EXPECT_EQ(TagList(file), "TA|A;TB|B;");
  std::string text;
  EXPECT_FALSE(
      db_.TableService(UserDb::kTagUnique, file, text, "ta", "", true, false));
  EXPECT_TRUE(
      db_.TableService(UserDb::kTagUnique, file, text, "tb", "", true, false));
  // An empty expression drops only that tag.
  EXPECT_TRUE(db_.BuildIndexTag(file, "TA", "", true));
  EXPECT_EQ(TagList(file), "TB|B;");
  // An index file the header does not claim is replaced.
  std::string bytes = ReadFile(file);
  bytes[28] = 0;
  WriteFile(file, bytes);
  // The new index holds TA alone, TB is gone, and byte 28 is set again.
  EXPECT_TRUE(db_.BuildIndexTag(file, "TA", "A", true));
  EXPECT_EQ(TagList(file), "TA|A;");
  EXPECT_NE(ReadFile(file)[28], 0);
  // An empty tag drops the index file and clears the header flag.
  EXPECT_TRUE(db_.BuildIndexTag(file, "", "", true));
  EXPECT_FALSE(Exists(index));
  EXPECT_EQ(ReadFile(file)[28], 0);
  // None of these builds or drops produced a Ui message.
  EXPECT_TRUE(ui_->Messages().empty());
}

TEST_F(UserDbTest, CreateAsksBeforeReplacingATable) {
  const std::string file = MakeTable("T.DBF", "A,C,5,0;", {{"1"}}, "IND", "A");
  const std::string before = ReadFile(file);
  const std::string question =
      Cp("Создать новый файл: файл уже сущетвует!!! \r\n" + file +
         "\r\nПри пересоздании данные будут потеряны. Продолжить ?");
  std::string schema = "X,C,2,0;";
  // With silent off, replacing an existing table asks first. No keeps the table bytes and its
  // index file.
  ui_->AnswerQuestion(false);
  EXPECT_FALSE(
      db_.TableService(UserDb::kCreate, file, schema, "", "", false, false));
  ASSERT_EQ(ui_->CallsOf(core::UiCallKind::kQuestion).size(), 1u);
  EXPECT_EQ(ui_->CallsOf(core::UiCallKind::kQuestion)[0].text, question);
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_TRUE(Exists(dir_.File("T.mdx")));
  ui_->AnswerQuestion(true);
  EXPECT_TRUE(
      db_.TableService(UserDb::kCreate, file, schema, "", "", false, false));
  // Yes recreates the table with the new schema and removes the old T.mdx.
  EXPECT_FALSE(Exists(dir_.File("T.mdx")));
  std::string fields;
  EXPECT_TRUE(
      db_.TableService(UserDb::kDescribe, file, fields, "", "", true, false));
  EXPECT_EQ(fields, "X,C,2,0;");
  // Silent: no question. Lower case and a stop at the first empty entry.
  schema = "name,c,200,0;;X,C,1,0;";
  EXPECT_TRUE(
      db_.TableService(UserDb::kCreate, file, schema, "", "", true, true));
  EXPECT_TRUE(
      db_.TableService(UserDb::kDescribe, file, fields, "", "", true, false));
  EXPECT_EQ(fields, "NAME,C,200,0;");
  // With oem true the new header's byte 29 is 0x26.
  EXPECT_EQ(static_cast<uint8_t>(ReadFile(file)[29]), 0x26);
  // The question count stays at 2 from the earlier calls, so the silent call asked nothing.
  EXPECT_EQ(ui_->CallsOf(core::UiCallKind::kQuestion).size(), 2u);
}

TEST_F(UserDbTest, EmptyAndPackAskUnlessSilent) {
  const std::string file =
      MakeTable("T.DBF", "A,C,5,0;", {{"1"}, {"2"}, {"3"}}, "IND", "A");
  db_.SelectArea(1);
  ASSERT_TRUE(db_.OpenTable(file, "IND"));
  // This deletes the second record in IND order, but the file keeps all three records until a
  // pack.
  db_.SkipRecords(1);
  db_.DeleteRecord();
  db_.CloseTable();
  std::string text;
  struct Case {
    int mode;
    bool answer;
    bool result;
    size_t records;  // in the file afterwards
  } cases[] = {{UserDb::kPack, false, false, 3},
               {UserDb::kPack, true, true, 2},
               {UserDb::kEmpty, false, false, 2},
               {UserDb::kEmpty, true, true, 0}};
  for (const Case& c : cases) {
    ui_->ClearCalls();
    ui_->AnswerQuestion(c.answer);
    EXPECT_EQ(db_.TableService(c.mode, file, text, "", "", false, false),
              c.result);
    const auto q = ui_->CallsOf(core::UiCallKind::kQuestion);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].text,
              Cp(c.mode == UserDb::kPack ? "Вы хотите упаковать файл ?\r\n"
                                         : "Вы хотите обнулить файл ?\r\n") +
                  file);
    const std::string bytes = ReadFile(file);
    // Byte 4 is the low byte of the header's record count, which is enough for these small counts.
    EXPECT_EQ(static_cast<uint8_t>(bytes[4]), c.records);
  }
}

TEST_F(UserDbTest, RebuildingTagsMakesThemUnique) {
  const std::string file =
      MakeTable("T.DBF", "A,C,5,0;B,C,5,0;", {{"1", "x"}, {"1", "y"}});
  db_.BuildIndexTag(file, "TA", "A", true);
  db_.BuildIndexTag(file, "TB", "B+A", true);
  std::string text;
  EXPECT_TRUE(
      db_.TableService(UserDb::kRebuildTags, file, text, "", "", true, false));
  EXPECT_EQ(TagList(file), "TA|A;TB|B+A;");
  EXPECT_TRUE(
      db_.TableService(UserDb::kTagUnique, file, text, "TA", "", true, false));
  db_.SelectArea(1);
  ASSERT_TRUE(db_.OpenTable(file, "TA"));
  // Opening on TA shows one record, so the rebuilt tag keeps one of the two equal keys.
  EXPECT_EQ(Column("B"), std::vector<std::string>{"x"});
}

TEST_F(UserDbTest, RestructureKeepsTheDataOfCommonFields) {
  const std::string file =
      MakeTable("T.DBF", "A,C,5,0;B,N,3,0;",
                {{"a1", "1"}, {"a2", "2"}, {"a3", "3"}, {"a4", "4"}});
  // TB's key is an expression over the numeric field B, and it has to survive the restructure.
  db_.BuildIndexTag(file, "TB", "STR(B,3)", true);
  db_.SelectArea(1);
  ASSERT_TRUE(db_.OpenTable(file, ""));
  db_.SkipRecords(2);
  db_.DeleteRecord();  // a3
  db_.CloseTable();
  const std::string old_table = ReadFile(file);
  const std::string old_index = ReadFile(dir_.File("T.mdx"));

  // B is common to both schemas and keeps its data, A is dropped, and C is new and starts blank.
  std::string schema = "B,N,3,0;C,C,8,0;";
  ASSERT_TRUE(db_.TableService(UserDb::kRestructure, file, schema, "", "", true,
                               false));
  EXPECT_TRUE(ui_->Messages().empty());
  // The previous table and index are kept byte for byte as T_old.dbf and T_old.mdx, with no Ui
  // message.
  EXPECT_EQ(ReadFile(dir_.File("T_old.dbf")), old_table);
  EXPECT_EQ(ReadFile(dir_.File("T_old.mdx")), old_index);
  std::string fields;
  db_.TableService(UserDb::kDescribe, file, fields, "", "", true, false);
  EXPECT_EQ(fields, "B,N,3,0;C,C,8,0;");
  EXPECT_EQ(TagList(file), "TB|STR(B,3);");
  db_.SelectArea(1);
  ASSERT_TRUE(db_.OpenTable(file, "TB"));
  // a3 was deleted before the restructure and is not carried over, which leaves 1, 2 and 4 in key
  // order.
  EXPECT_EQ(Column("B"), (std::vector<std::string>{"1", "2", "4"}));
  EXPECT_EQ(Column("C"), (std::vector<std::string>{"", "", ""}));
  // The key is given in STR(B,3) form, right-aligned to three characters.
  EXPECT_TRUE(db_.FindKey("  4", false, false));
  db_.CloseTable();
  // A second re-creation replaces the backups of the first.
  schema = "B,N,5,0;";
  ASSERT_TRUE(db_.TableService(UserDb::kRestructure, file, schema, "", "", true,
                               false));
  // T_old.dbf now holds the result of the first restructure, three records, not the original four.
  EXPECT_EQ(static_cast<uint8_t>(ReadFile(dir_.File("T_old.dbf"))[4]), 3);
}

// A table whose production index is a compound .cdx (as a FoxPro table's
// is) keeps it: the tag list, pack, restructure and the rebuilt index use
// the .cdx, and no .mdx appears.
TEST_F(UserDbTest, ACompoundProductionIndexIsKeptCurrent) {
  const std::string file =
      MakeTable("T.DBF", "A,C,5,0;B,N,3,0;",
                {{"c", "1"}, {"a", "2"}, {"b", "3"}, {"d", "4"}});
  {
    DbfDataSet ds;
    ds.SetDatabaseName(dir_.path());
    ds.SetTableName("T.DBF");
    ds.Open();
    // The tag is written straight into T.cdx through DbfDataSet, so no .mdx exists beside the
    // table.
    ds.CreateTag(dir_.File("T.cdx"), "TA", "A", "", false,
                 cursor::kSortAscending);
    ds.Close();
  }
  // IndexFileName picks the existing .cdx over the .mdx name.
  ASSERT_EQ(UserDb::IndexFileName(file), dir_.File("T.cdx"));
  EXPECT_EQ(TagList(file), "TA|A;");
  db_.SelectArea(1);
  ASSERT_TRUE(db_.OpenTable(file, "TA"));
  EXPECT_EQ(Column("A"), (std::vector<std::string>{"a", "b", "c", "d"}));
  db_.GoTop();
  db_.SkipRecords(1);
  db_.DeleteRecord();  // b
  db_.CloseTable();
  std::string text;
  // The pack keeps the .cdx tag current: the deleted b is gone from TA's order.
  ASSERT_TRUE(db_.TableService(UserDb::kPack, file, text, "", "", true, false));
  ASSERT_TRUE(db_.OpenTable(file, "TA"));
  EXPECT_EQ(Column("A"), (std::vector<std::string>{"a", "c", "d"}));
  db_.CloseTable();
  std::string schema = "A,C,6,0;";
  ASSERT_TRUE(db_.TableService(UserDb::kRestructure, file, schema, "", "", true,
                               false));
  EXPECT_TRUE(Exists(dir_.File("T_old.cdx")));
  EXPECT_FALSE(Exists(dir_.File("T.mdx")));
  EXPECT_FALSE(Exists(dir_.File("T_old.mdx")));
  EXPECT_EQ(TagList(file), "TA|A;");
  ASSERT_TRUE(db_.OpenTable(file, "TA"));
  EXPECT_EQ(Column("A"), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_TRUE(db_.FindKey("c", false, false));
  db_.CloseTable();
}

// Refuses to create any table file (the new table is built under a
// temporary name beside the old one).
int FailingCreate(const char* path, int flags, mode_t mode) {
  const std::string p(path);
  // Only opens that create a file ending in .dbf (any case) fail, with EACCES. Every other call
  // reaches the real system calls, so the old table can still be read.
  if ((flags & O_CREAT) != 0 && p.size() >= 4 &&
      strcasecmp(p.c_str() + p.size() - 4, ".dbf") == 0) {
    errno = EACCES;
    return -1;
  }
  return platform::RealSysCalls().open(path, flags, mode);
}

// When the new table cannot be built, the original table and index come
// back exactly as they were.
TEST_F(UserDbTest, RestructureRestoresTheOldFilesOnFailure) {
  const std::string file =
      MakeTable("T.DBF", "A,C,5,0;", {{"12"}, {"xx"}}, "IND", "A");
  const std::string table = ReadFile(file);
  const std::string index = ReadFile(dir_.File("T.mdx"));
  // Besides identical table and index bytes, no T_old backup may be left behind.
  auto unchanged = [&](const char* what) {
    EXPECT_EQ(ReadFile(file), table) << what;
    EXPECT_EQ(ReadFile(dir_.File("T.mdx")), index) << what;
    EXPECT_FALSE(Exists(dir_.File("T_old.dbf"))) << what;
    EXPECT_FALSE(Exists(dir_.File("T_old.mdx"))) << what;
  };
  std::string schema = "A,C,9,0;";
  {
    platform::SysCalls calls = platform::RealSysCalls();
    calls.open = FailingCreate;
    // The replaced open is active only inside this block.
    platform::ScopedSysCalls scope(calls);
    EXPECT_FALSE(db_.TableService(UserDb::kRestructure, file, schema, "", "",
                                  true, false));
  }
  unchanged("creation refused");
  // A two-letter type makes the restructure throw before the files change.
  schema = "A,CH,5,0;";
  EXPECT_THROW(
      db_.TableService(UserDb::kRestructure, file, schema, "", "", true, false),
      core::DbfError);
  unchanged("invalid schema");
  schema = "A,N,5,0;";  // "xx" is no number
  EXPECT_THROW(
      db_.TableService(UserDb::kRestructure, file, schema, "", "", true, false),
      core::DbfError);
  unchanged("copy failed");
}

// A re-creation stopped at any moment (killed at the k-th write or rename,
// or refused it), then run again, never loses the table: after each stop
// the table opens with its old records (or, once swapped, the new schema
// with the same records), and the re-run leaves the data and a complete
// "_old" copy, with no temporary file behind.
class RestructureStopTest : public UserDbTest {
 protected:
  const std::vector<std::string> kA{"a1", "a2", "a3"};
  const std::vector<std::string> kM{"memo 1", "memo 2", "memo 3"};

  void SetUp() override {
    file_ = dir_.File("T.DBF");
    schema_ = "A,C,5,0;M,M,10,0;X,C,2,0;";
  }
  // Empties the directory and remakes T.DBF with a memo field and tag TA, so every injected run
  // starts from the same files.
  void Fresh() {
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove(e.path());
    MakeTable("T.DBF", "A,C,5,0;M,M,10,0;",
              {{"a1", "memo 1"}, {"a2", "memo 2"}, {"a3", "memo 3"}}, "TA",
              "A");
  }
  // The table answers with every record, in tag order too.
  void ExpectData(const std::string& file, const std::string& what) {
    UserDb reader;
    reader.SelectArea(1);
    ASSERT_TRUE(reader.OpenTable(file, "TA")) << what;
    std::vector<std::string> a, m;
    for (reader.GoTop(); !reader.AtEnd(); reader.SkipRecords(1)) {
      a.push_back(reader.GetFieldText("A"));
      m.push_back(reader.GetFieldText("M"));
    }
    EXPECT_EQ(a, kA) << what;
    EXPECT_EQ(m, kM) << what;
    EXPECT_TRUE(reader.FindKey("a2", true, false)) << what;
    EXPECT_EQ(reader.GetFieldText("M"), "memo 2") << what;
    reader.CloseTable();
  }
  void ExpectNoTemporaries(const std::string& what) {
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      // Names that start with _ or end in ~, or that contain .pack or .new, count as temporaries.
      // The T_old files start with T and pass.
      EXPECT_TRUE(name[0] != '_' && name.back() != '~' &&
                  name.find(".pack") == std::string::npos &&
                  name.find(".new") == std::string::npos)
          << what << ": " << name;
    }
  }
  // The stopped run must leave a readable table. The re-run must then finish with both the table
  // and its _old copy complete and the table on the target schema.
  void RunAgainAndCheck(const std::string& what) {
    ExpectData(file_, what + ", reopened");
    std::string schema = schema_;
    ASSERT_TRUE(db_.TableService(UserDb::kRestructure, file_, schema, "", "",
                                 true, false))
        << what;
    ExpectData(file_, what + ", run again");
    ExpectData(dir_.File("T_old.dbf"), what + ", the _old copy");
    std::string fields;
    db_.TableService(UserDb::kDescribe, file_, fields, "", "", true, false);
    EXPECT_EQ(fields, "A,C,5,0;M,M,10,0;X,C,2,0;") << what;
    ExpectNoTemporaries(what);
  }

  // Every rename, flush and lock; the many record writes sampled.
  static constexpr test_support::FaultSteps kSteps{.dense = 12, .stride = 5};
  std::string file_;
  std::string schema_;
};

TEST_F(RestructureStopTest, KilledAtAnyWriteOrRename) {
  for (test_support::FaultCall call :
       {test_support::FaultCall::kWrite, test_support::FaultCall::kRename,
        test_support::FaultCall::kFsync}) {
    // For each kind of call, the returned count of kills must be above 2, so the restructure
    // really was interrupted several times.
    const int kills = test_support::RunWithCrashes(
        {call}, [&] { Fresh(); },
        [&] {
          std::string schema = schema_;
          // Each interrupted run uses its own UserDb, which leaves db_ for the re-run in the
          // check.
          UserDb db;
          db.TableService(UserDb::kRestructure, file_, schema, "", "", true,
                          false);
        },
        [&](int k) {
          RunAgainAndCheck(std::string(test_support::FaultCallName(call)) +
                           " " + std::to_string(k));
        },
        kSteps);
    EXPECT_GT(kills, 2) << test_support::FaultCallName(call);
  }
}

TEST_F(RestructureStopTest, RefusedWriteOrRenameLeavesTheTable) {
  // The list holds AllFaults(true) plus only the write faults from AllFaults(false).
  std::vector<test_support::Fault> faults = test_support::AllFaults(true);
  for (const test_support::Fault& f : test_support::AllFaults(false))
    if (f.call == test_support::FaultCall::kWrite) faults.push_back(f);
  for (const test_support::Fault& fault : faults) {
    const std::string name = test_support::FaultCallName(fault.call);
    test_support::RunWithFaults(
        fault, [&] { Fresh(); },
        [&] {
          std::string schema = schema_;
          // A false result is thrown, so the refusal reaches the check as an error like any other
          // failure.
          if (!db_.TableService(UserDb::kRestructure, file_, schema, "", "",
                                true, false))
            throw std::runtime_error("refused");
        },
        [&](int k, const std::string& error) {
          // A single failure the disk layer's retries absorb may let the
          // operation succeed; a lasting one must be reported.
          if (fault.persistent) EXPECT_FALSE(error.empty()) << name << " " << k;
          // Whether or not the error was reported, the table must still hold its data and a re-run
          // must complete.
          RunAgainAndCheck(name + " " + std::to_string(k));
        },
        kSteps);
  }
}

}  // namespace
}  // namespace vpdir::tables
