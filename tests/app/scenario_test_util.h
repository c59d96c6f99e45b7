// The set-up the application's scenario tests share: a fresh working
// directory under /tmp that is the process's current directory for the
// test, a private AppState and table layer, a ScriptedUi installed that
// must end with no unscripted call; and a real INN.DBF/inn.mdx made as the
// import makes it.
#ifndef VPDIR_TESTS_APP_SCENARIO_TEST_UTIL_H_
#define VPDIR_TESTS_APP_SCENARIO_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/import_sheet.h"
#include "app/settings.h"
#include "core/scripted_ui.h"
#include "core/ui.h"
#include "support/temp_dir.h"
#include "tables/user_db.h"
#include "text/codepage.h"

namespace vpdir::app::testing {

inline std::string W(const std::string& utf8) {
  return text::Utf8ToCp1251(utf8);
}
inline std::string U(const std::string& ansi) {
  return text::Cp1251ToUtf8(ansi);
}

// The 17 fields of a water-user record, in order.
inline const std::vector<std::string>& InnFields() {
  static const std::vector<std::string> fields = {
      "INN",  "NAME", "OKPO", "OKPF", "OKFS", "OKVED", "OKONX", "OGRN", "UADR",
      "FADR", "TIP",  "BVU",  "ERR",  "GUIV", "NEW",   "SOTR",  "DAT"};
  return fields;
}

// A water user as field -> value (UTF-8); missing fields are blank.
using Record = std::map<std::string, std::string>;

// The record's values in field order, in Windows-1251.
inline std::vector<std::string> InnValues(const Record& r) {
  std::vector<std::string> values;
  for (const std::string& f : InnFields()) {
    const auto it = r.find(f);
    values.push_back(it == r.end() ? std::string() : W(it->second));
  }
  return values;
}

// Creates the table `table` as the import does (OEM text, unique tag IND
// on INN) with the given records, through db's area 1, and closes it.
// `allow_duplicates` then rebuilds IND with duplicates allowed, as the
// settings window does.
inline void CreateInnTable(tables::UserDb& db, const std::string& table,
                           const std::vector<Record>& records,
                           bool allow_duplicates) {
  std::string schema = kInnSchema;
  ASSERT_TRUE(db.TableService(tables::UserDb::kCreate, table, schema, kInnTag,
                              kInnKey, true, true));
  db.SelectArea(1);
  ASSERT_TRUE(db.OpenTable(table, kInnTag));
  for (const Record& r : records)
    ASSERT_TRUE(db.AppendRecord(InnValues(r), true));
  ASSERT_TRUE(db.CloseTable());
  if (allow_duplicates) db.BuildIndexTag(table, kInnTag, kInnKey, true);
}

class WorkingDirTest : public ::testing::Test {
 protected:
  // The directory is /tmp/<prefix> and six random characters.
  explicit WorkingDirTest(const char* prefix) : prefix_(prefix) {}

  void SetUp() override {
    temp_ = std::make_unique<test_support::TempDir>(prefix_);
    dir_ = temp_->path();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    scope_ = std::make_unique<core::ScopedUi>(&ui_);
  }
  void TearDown() override {
    db_.reset();  // closes every table before the files go
    scope_.reset();
    EXPECT_EQ(ui_.failures(), std::vector<std::string>());
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    temp_.reset();
  }

  tables::UserDb& db() { return *db_; }

  std::string dir_;  // the working directory (ASCII)
  AppState state_;
  core::ScriptedUi ui_;
  std::unique_ptr<tables::UserDb> db_ = std::make_unique<tables::UserDb>();

 private:
  std::string prefix_;
  std::unique_ptr<test_support::TempDir> temp_;
  std::string old_cwd_;
  std::unique_ptr<core::ScopedUi> scope_;
};

}  // namespace vpdir::app::testing

#endif  // VPDIR_TESTS_APP_SCENARIO_TEST_UTIL_H_
