// Scenario fixture of the record editor, settings window and import tests:
// a fresh working directory under /tmp that is the process's current
// directory for the test, its tarnel.ini opened into a private AppState,
// a private table layer, a ScriptedUi installed, and helpers that make a
// real INN.DBF/inn.mdx, write workbooks with the sample generator and read
// records back.
#ifndef VPDIR_TESTS_APP_EDITOR_TEST_UTIL_H_
#define VPDIR_TESTS_APP_EDITOR_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/import_sheet.h"
#include "app/settings.h"
#include "core/scripted_ui.h"
#include "core/ui.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "tables/user_db.h"

namespace vpdir::app::testing {

inline std::string W(const std::string& utf8) {
  return platform::Utf8ToCp1251(utf8);
}
inline std::string U(const std::string& ansi) {
  return platform::Cp1251ToUtf8(ansi);
}
inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The 17 fields of a water-user record, in order.
inline const std::vector<std::string>& InnFields() {
  static const std::vector<std::string> fields = {
      "INN",  "NAME", "OKPO", "OKPF", "OKFS", "OKVED", "OKONX", "OGRN", "UADR",
      "FADR", "TIP",  "BVU",  "ERR",  "GUIV", "NEW",   "SOTR",  "DAT"};
  return fields;
}

// A record as field -> value (UTF-8), for readable failures.
using Record = std::map<std::string, std::string>;

// A cell of a test sheet: empty, a number or a text (UTF-8).
using Cell = std::variant<std::monostate, double, std::string>;
using Sheet = std::vector<std::vector<Cell>>;

class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vpdir_scenario.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    scope_ = std::make_unique<core::ScopedUi>(&ui_);
    OpenSettings(state_, dir_);
  }
  void TearDown() override {
    db_.reset();  // closes every table before the files go
    scope_.reset();
    EXPECT_EQ(ui_.failures(), std::vector<std::string>());
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    std::filesystem::remove_all(dir_);
  }

  std::string table() const { return state_.path_sp + kInnTable; }
  // inn.mdx as it is named on disk (the table layer names it INN.mdx).
  std::string index() const {
    return platform::ResolveName(state_.path_sp + "inn.mdx");
  }
  tables::UserDb& db() { return *db_; }

  // Creates INN.DBF as the import does (OEM text, unique tag IND) with the
  // given records, and opens it in area 1 with tag IND. `reindexed`
  // rebuilds IND with duplicates allowed first, as the settings window
  // does.
  void MakeTable(const std::vector<Record>& records, bool reindexed = true) {
    std::string schema = kInnSchema;
    ASSERT_TRUE(db().TableService(tables::UserDb::kCreate, table(), schema,
                                  kInnTag, kInnKey, true, true));
    db().SelectArea(1);
    ASSERT_TRUE(db().OpenTable(table(), kInnTag));
    for (const Record& r : records) Append(r);
    ASSERT_TRUE(db().CloseTable());
    if (reindexed) db().BuildIndexTag(table(), kInnTag, kInnKey, true);
    db().SelectArea(1);
    ASSERT_TRUE(db().OpenTable(table(), kInnTag));
  }

  // Appends and posts a record in the current area.
  void Append(const Record& r) {
    std::vector<std::string> values;
    for (const std::string& f : InnFields()) {
      auto it = r.find(f);
      values.push_back(it == r.end() ? "" : W(it->second));
    }
    ASSERT_TRUE(db().AppendRecord(values, true));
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
  void Generate(const std::string& args) {
    const std::string command = "/usr/bin/python3 " +
                                Quote(std::string(VPDIR_SOURCE_DIR) +
                                      "/tools/sample/make_workbook.py") +
                                " " + args;
    ASSERT_EQ(std::system(command.c_str()), 0)
        << command << " (needs python3-xlwt)";
  }
  // Writes "ИНН.xls" in the working directory with `rows` on its fourth
  // sheet (of `sheets`).
  void WriteSheet(const Sheet& rows, int sheets = 4) {
    std::string json =
        "{\"sheets\": " + std::to_string(sheets) + ", \"rows\": [";
    for (size_t r = 0; r < rows.size(); ++r) {
      json += r ? ",[" : "[";
      for (size_t c = 0; c < rows[r].size(); ++c) {
        json += (c ? "," : "") + JsonCell(rows[r][c]);
      }
      json += "]";
    }
    json += "]}";
    const std::string cells = dir_ + "/cells.json";
    std::ofstream(cells) << json;
    Generate(Quote(book()) + " --cells " + Quote(cells));
  }
  std::string book() const { return dir_ + "/ИНН.xls"; }  // UTF-8

  std::string dir_;  // the working directory (ASCII)
  AppState state_;
  core::ScriptedUi ui_;
  std::unique_ptr<tables::UserDb> db_ = std::make_unique<tables::UserDb>();

 private:
  static std::string JsonCell(const Cell& cell) {
    if (std::holds_alternative<std::monostate>(cell)) return "null";
    if (const double* d = std::get_if<double>(&cell)) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", *d);
      return buf;
    }
    std::string out = "\"";
    for (char c : std::get<std::string>(cell)) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  std::string old_cwd_;
  std::unique_ptr<core::ScopedUi> scope_;
};

}  // namespace vpdir::app::testing

#endif  // VPDIR_TESTS_APP_EDITOR_TEST_UTIL_H_
