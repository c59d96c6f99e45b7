// Scenario fixture of the record editor, settings window and import tests:
// the shared working-directory set-up with its tarnel.ini opened into the
// AppState, and helpers that make a real INN.DBF/inn.mdx open in area 1,
// write workbooks with the sample generator and read records back.
#ifndef VPDIR_TESTS_APP_EDITOR_TEST_UTIL_H_
#define VPDIR_TESTS_APP_EDITOR_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/import_sheet.h"
#include "app/settings.h"
#include "platform/file.h"
#include "scenario_test_util.h"
#include "tables/user_db.h"
#include "workbook_util.h"

namespace vpdir::app::testing {

class ScenarioTest : public WorkingDirTest {
 protected:
  ScenarioTest() : WorkingDirTest("vpdir_scenario.") {}

  void SetUp() override {
    WorkingDirTest::SetUp();
    if (HasFatalFailure()) return;
    OpenSettings(state_, dir_);
  }

  std::string table() const { return state_.path_sp + kInnTable; }
  // inn.mdx as it is named on disk (the table layer names it INN.mdx).
  std::string index() const {
    return platform::ResolveName(state_.path_sp + "inn.mdx");
  }

  // Creates INN.DBF as the import does (OEM text, unique tag IND) with the
  // given records, and opens it in area 1 with tag IND. `reindexed`
  // rebuilds IND with duplicates allowed first, as the settings window
  // does.
  void MakeTable(const std::vector<Record>& records, bool reindexed = true) {
    ASSERT_NO_FATAL_FAILURE(CreateInnTable(db(), table(), records, reindexed));
    db().SelectArea(1);
    ASSERT_TRUE(db().OpenTable(table(), kInnTag));
  }

  // Appends and posts a record in the current area.
  void Append(const Record& r) {
    ASSERT_TRUE(db().AppendRecord(InnValues(r), true));
  }

  // The current record of the current area.
  Record Current() {
    Record r;
    for (const std::string& f : InnFields()) r[f] = U(db().GetFieldText(f));
    return r;
  }

  // Every record of INN.DBF in area 9: in tag IND order, or in physical
  // order for an empty tag. Leaves the area that was current current.
  std::vector<Record> Records(const std::string& tag = "") {
    const uint8_t was = db().SelectArea(9);
    std::vector<Record> out;
    if (db().OpenTable(table(), tag)) {
      for (db().GoTop(); !db().AtEnd(); db().SkipRecords(1)) {
        out.push_back(Current());
      }
    }
    db().CloseTable();
    db().SelectArea(was);
    return out;
  }

  // Puts area 1 on the record of `inn` and `name` (UTF-8).
  void PositionOn(const std::string& inn, const std::string& name) {
    db().SelectArea(1);
    ASSERT_TRUE(db().FindKey(W(inn), false, true));
    while (!db().AtEnd() && U(db().GetFieldText("NAME")) != name) {
      db().SkipRecords(1);
    }
    ASSERT_FALSE(db().AtEnd()) << inn << " " << name;
  }

  std::string Ini(const char* section, const char* key) {
    return state_.settings->ReadString(section, key, "<missing>");
  }
  void SetIni(const char* section, const char* key, const std::string& v) {
    state_.settings->WriteString(section, key, v);
  }

  // The texts of the message boxes shown, in UTF-8.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const std::string& m : ui_.Messages()) out.push_back(U(m));
    return out;
  }

  // Runs the sample workbook generator with Debian's Python.
  void Generate(const std::string& args) { GenerateWorkbook(args); }
  // Writes "ИНН.xls" in the working directory with `rows` on its fourth
  // sheet (of `sheets`).
  void WriteSheet(const Sheet& rows, int sheets = 4) {
    WriteSheetWorkbook(book(), rows, sheets, dir_ + "/cells.json");
  }
  std::string book() const { return dir_ + "/ИНН.xls"; }  // UTF-8
};

}  // namespace vpdir::app::testing

#endif  // VPDIR_TESTS_APP_EDITOR_TEST_UTIL_H_
