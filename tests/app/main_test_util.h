// Fixture of the main window's scenario tests: a fresh working directory
// under /tmp that is the process's current directory for the test, a
// private AppState and table layer, a ScriptedUi installed, and helpers
// that make a real INN.DBF/inn.mdx, read files back and look at the list.
#ifndef VPDIR_TESTS_APP_MAIN_TEST_UTIL_H_
#define VPDIR_TESTS_APP_MAIN_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/import_sheet.h"
#include "app/list_line.h"
#include "app/settings.h"
#include "app/tfm_main.h"
#include "core/scripted_ui.h"
#include "core/ui.h"
#include "core/user_routines.h"
#include "platform/codepage.h"
#include "tables/user_db.h"

namespace vpdir::app::testing {

inline std::string W(const std::string& utf8) {
  return platform::Utf8ToCp1251(utf8);
}
inline std::string U(const std::string& ansi) {
  return platform::Cp1251ToUtf8(ansi);
}

// A water user as field -> value (UTF-8); missing fields are blank.
using Rec = std::map<std::string, std::string>;

inline const std::vector<std::string>& InnFieldNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const ListField& f : kListFields) n.push_back(f.name);
    return n;
  }();
  return names;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vpdir_main.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    scope_ = std::make_unique<core::ScopedUi>(&ui_);
  }
  void TearDown() override {
    main_.reset();
    db_.reset();  // closes every table before the files go
    scope_.reset();
    EXPECT_EQ(ui_.failures(), std::vector<std::string>());
    EXPECT_EQ(ui_.pending_answers(), 0u);
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    std::filesystem::remove_all(dir_);
  }

  // A new main window with the command-line argument, activated.
  TfmMain& Start(const std::string& argument = "") {
    main_ = std::make_unique<TfmMain>(*db_, state_, argument);
    main_->FormActivate();
    return *main_;
  }
  TfmMain& main() { return *main_; }
  tables::UserDb& db() { return *db_; }

  // INN.DBF and inn.mdx in the working directory, made as the import makes
  // them (OEM text, tag IND on INN) through a table layer of their own.
  // `unique_tag`: IND stays the unique tag the creation builds; otherwise
  // it is rebuilt with duplicates allowed, as the settings window does.
  void MakeTable(const std::vector<Rec>& records, bool unique_tag = false) {
    tables::UserDb maker;
    const std::string table = dir_ + "/" + kInnTable;
    std::string schema = kInnSchema;
    ASSERT_TRUE(maker.TableService(tables::UserDb::kCreate, table, schema,
                                   kInnTag, kInnKey, true, true));
    maker.SelectArea(1);
    ASSERT_TRUE(maker.OpenTable(table, kInnTag));
    for (const Rec& r : records)
      ASSERT_TRUE(maker.AppendRecord(Values(r), true));
    ASSERT_TRUE(maker.CloseTable());
    if (!unique_tag) maker.BuildIndexTag(table, kInnTag, kInnKey, true);
  }

  static std::vector<std::string> Values(const Rec& r) {
    std::vector<std::string> values;
    for (const std::string& f : InnFieldNames()) {
      const auto it = r.find(f);
      values.push_back(it == r.end() ? std::string() : W(it->second));
    }
    return values;
  }

  // The INN parts (trimmed, UTF-8) of the main window's lines, in order.
  std::vector<std::string> Inns() const {
    std::vector<std::string> out;
    for (const std::string& line : state_.lines)
      out.push_back(U(core::Trim(LinePart(line, 1, 14))));
    return out;
  }
  // The NAME parts (trimmed, UTF-8).
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const std::string& line : state_.lines)
      out.push_back(U(core::Trim(LinePart(line, 15, 214))));
    return out;
  }

  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  std::string ReadBytes(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void WriteBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
  }
  bool Exists(const std::string& name) const {
    return std::filesystem::exists(File(name));
  }
  // A tarnel.ini with SP = the working directory and the given BVU and BR.
  void WriteIni(const std::string& bvu, const std::string& br) const {
    WriteBytes("tarnel.ini",
               "[PATH]\r\nSP=" + dir_ + "\r\n[SAVE]\r\nBVU=" + bvu +
                   "\r\nOVR=-1\r\nSOTR=\r\n[EXIT]\r\nBR=" + br + "\r\n");
  }
  std::string Ini(const char* section, const char* key) const {
    return Settings(File("tarnel.ini")).ReadString(section, key, "<missing>");
  }

  // The texts of the message boxes shown (UTF-8), and forgets them.
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> out;
    for (const std::string& m : ui_.Messages()) out.push_back(U(m));
    ui_.ClearCalls();
    return out;
  }

  std::string dir_;  // the working directory (ASCII)
  AppState state_;
  core::ScriptedUi ui_;
  std::unique_ptr<tables::UserDb> db_ = std::make_unique<tables::UserDb>();

 private:
  std::string old_cwd_;
  std::unique_ptr<core::ScopedUi> scope_;
  std::unique_ptr<TfmMain> main_;
};

}  // namespace vpdir::app::testing

#endif  // VPDIR_TESTS_APP_MAIN_TEST_UTIL_H_
