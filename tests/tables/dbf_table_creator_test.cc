/*
 * Tests DbfTableCreator: how it checks its semicolon-separated field entries, builds tables of
 * three kinds, asks before replacing a table, and refuses when it has no data set or an open one.
 * The last test covers DbfTable's states, its filter and its behaviour after Close. The fixture's
 * Create helper points a DbfDataSet at the temporary directory and configures a creator with the
 * kind, the overwrite flag and the entries. It then runs Execute and turns either the bool result
 * or a DbfError's message into one string, so each case compares as plain text.
 */
#include "tables/dbf_table_creator.h"

#include <string>
#include <vector>

#include "core/errors.h"
#include "gtest/gtest.h"
#include "tables/dbf_data_set.h"
#include "tables/dbf_table.h"
#include "tables_test_util.h"

namespace vpdir::tables {
namespace {

using testing::Exists;
using testing::MakeTable;
using testing::ReadFile;
using testing::TempDir;
using testing::TestUi;

class DbfTableCreatorTest : public ::testing::Test {
 protected:
  // Runs a creation of name with the entries; the result, or the error's
  // message.
  std::string Create(const std::string& name,
                     const std::vector<std::string>& entries,
                     dbf::TableKind kind = dbf::TableKind::kDBaseIII,
                     bool overwrite = true) {
    DbfDataSet ds;
    ds.SetDatabaseName(dir_.path());
    ds.SetTableName(name);
    DbfTableCreator c;
    c.set_dbf_table(&ds);
    c.set_dbf_type(kind);
    c.set_auto_overwrite(overwrite);
    c.create_fields() = entries;
    try {
      const bool ok = c.Execute();
      // A successful Execute must leave the data set open on the new table, so this check runs
      // only on success.
      if (ok) EXPECT_TRUE(ds.active());
      return ok ? "true" : "false";
    } catch (const core::DbfError& e) {
      return e.what();
    }
  }

  TempDir dir_;
  // Its constructor makes a ScriptedUi the current Ui, so the creator's overwrite question gets
  // the answer the test scripted instead of a real prompt.
  TestUi ui_;
};

// Each entry is NAME;TYPE;LENGTH;DECIMALS. The rejected cases are: names equal apart from case, a
// two-letter type, an empty or non-numeric length or decimals, fewer than four parts, and an empty
// list.
TEST_F(DbfTableCreatorTest, FieldListChecks) {
  struct Case {
    std::vector<std::string> entries;
    std::string result;
  } cases[] = {
      {{"NAME;C;30;0", "AGE;N;5;2"}, "true"},
      {{"NAME;C;30;0", "name;N;5;0"}, "Field list is invalid"},
      {{"NAME;CH;30;0"}, "Field list is invalid"},
      {{"NAME;C;;0"}, "Field list is invalid"},
      {{"NAME;C;3x;0"}, "Field list is invalid"},
      {{"NAME;C;30;x"}, "Field list is invalid"},
      {{"NAME;C;30"}, "Field list is invalid"},
      {{"NAME"}, "Field list is invalid"},
      {{}, "Field list is invalid"},
  };
  // Every case writes T.DBF with overwrite on and only the first succeeds, so the file read
  // afterwards must still be the two-field table: a rejected list leaves the existing file alone.
  for (const Case& c : cases) {
    EXPECT_EQ(Create("T.DBF", c.entries), c.result)
        << ::testing::PrintToString(c.entries);
  }
  // Field numbers start at 1, so field 2 is AGE, with 2 decimals inside a length of 5.
  DbfTable t(dir_.File("T.DBF"), false, true);
  ASSERT_EQ(t.FieldCount(), 2);
  EXPECT_EQ(t.FieldName(2), "AGE");
  EXPECT_EQ(t.FieldType(2), 'N');
  EXPECT_EQ(t.FieldLen(2), 5);
  EXPECT_EQ(t.FieldDecimals(2), 2);
}

TEST_F(DbfTableCreatorTest, KindsAndOverwriting) {
  const std::vector<std::string> fields = {"NAME;C;10;0", "NOTE;M;10;0"};
  ASSERT_EQ(Create("CLIP.DBF", fields, dbf::TableKind::kClipper), "true");
  ASSERT_EQ(Create("DB3.DBF", fields, dbf::TableKind::kDBaseIII), "true");
  ASSERT_EQ(Create("FOX.DBF", fields, dbf::TableKind::kFoxPro2), "true");
  const std::string clip = ReadFile(dir_.File("CLIP.DBF"));
  const std::string db3 = ReadFile(dir_.File("DB3.DBF"));
  // The same bytes but for the date of the last update.
  EXPECT_EQ(clip.substr(4), db3.substr(4));
  // The substr(4) comparison skips byte 0, so it is checked on its own: the Clipper and dBase III
  // kinds also agree there.
  EXPECT_EQ(clip[0], db3[0]);
  // The FoxPro kind starts with a different first byte, and its memo field gets a separate .fpt
  // file, accepted in either case.
  EXPECT_EQ(static_cast<uint8_t>(ReadFile(dir_.File("FOX.DBF"))[0]), 0xF5);
  EXPECT_TRUE(Exists(dir_.File("FOX.fpt")) || Exists(dir_.File("FOX.FPT")));

  // Without AutoOverwrite the user is asked; Cancel changes nothing.
  ui_->AnswerQuestion(false);
  EXPECT_EQ(Create("DB3.DBF", {"X;C;1;0"}, dbf::TableKind::kDBaseIII, false),
            "false");
  EXPECT_EQ(ReadFile(dir_.File("DB3.DBF")), db3);
  // The wording of the recorded question is checked exactly.
  EXPECT_EQ(ui_->CallsOf(core::UiCallKind::kQuestion)[0].text,
            "Table exists.  Do you want to overwrite?");
  ui_->AnswerQuestion(true);
  // Answering Yes lets the same call replace DB3.DBF with the one-field table.
  EXPECT_EQ(Create("DB3.DBF", {"X;C;1;0"}, dbf::TableKind::kDBaseIII, false),
            "true");

  // A creator with no data set assigned throws instead of returning false.
  DbfTableCreator none;
  EXPECT_THROW(none.Execute(), core::DbfError);
  DbfDataSet open;
  open.SetDatabaseName(dir_.path());
  open.SetTableName("DB3.DBF");
  // Opening the data set first makes Execute fail with its own message; ADD_FAILURE catches an
  // Execute that returns normally.
  open.Open();
  none.set_dbf_table(&open);
  try {
    none.Execute();
    ADD_FAILURE();
  } catch (const core::DbfError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on an open table");
  }
}

TEST_F(DbfTableCreatorTest, DbfTableStatesAndFilter) {
  MakeTable(dir_.File("T.DBF"), {{"A", 'N', 3, 0}});
  DbfTable t(dir_.File("T.DBF"), true, false);
  // Each pass appends a record in kAppend state and posts it by going back to kBrowse, giving four
  // records holding 1 to 4.
  for (int i = 1; i <= 4; ++i) {
    t.SetState(DbfTable::State::kAppend);
    t.object().NumberPut(1, i);
    t.SetState(DbfTable::State::kBrowse);
  }
  EXPECT_EQ(t.object().record_count(), 4u);
  t.object().GetRec(2);
  t.SetState(DbfTable::State::kEdit);
  // Record 2 is now being edited, and the filter can only be switched while browsing.
  EXPECT_THROW(t.SetFilterActive(true), core::DbfError);  // not browsing
  t.object().NumberPut(1, 20);
  // Going back to kBrowse posts 20 into record 2.
  t.SetState(DbfTable::State::kBrowse);
  t.SetFilterExpression("A > 3");
  t.SetFilterActive(true);
  std::vector<int> seen;
  for (t.object().GetRec(core::kNavTop); !t.object().eof(); t.object().GetRec(core::kNavNext))
    seen.push_back(static_cast<int>(t.object().NumberGet(1)));
  // The filter A > 3 passes record 2 (20) and record 4 (4), visited in physical order.
  EXPECT_EQ(seen, (std::vector<int>{20, 4}));
  // on_accept is a per-record veto on top of the filter expression: only records that pass both
  // are visited, which leaves 20 alone.
  t.on_accept = [&] { return t.object().NumberGet(1) != 4; };
  seen.clear();
  for (t.object().GetRec(core::kNavTop); !t.object().eof(); t.object().GetRec(core::kNavNext))
    seen.push_back(static_cast<int>(t.object().NumberGet(1)));
  EXPECT_EQ(seen, std::vector<int>{20});
  // After Close, even a field count query throws with the not-assigned message.
  t.Close();
  try {
    t.FieldCount();
    ADD_FAILURE();
  } catch (const core::DbfError& e) {
    EXPECT_STREQ(e.what(), "A table is not assigned to this object");
  }
}

}  // namespace
}  // namespace vpdir::tables
