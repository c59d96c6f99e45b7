// Fixture of the main window's scenario tests: the shared working-directory
// set-up, a main window started on it, and helpers that make a real
// INN.DBF/inn.mdx, read files back and look at the list.
#ifndef VPDIR_TESTS_APP_MAIN_TEST_UTIL_H_
#define VPDIR_TESTS_APP_MAIN_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/import_sheet.h"
#include "app/list_line.h"
#include "app/settings.h"
#include "app/tfm_main.h"
#include "core/user_routines.h"
#include "scenario_test_util.h"
#include "support/file_bytes.h"
#include "tables/user_db.h"

namespace vpdir::app::testing {

using Rec = Record;

class MainWindowTest : public WorkingDirTest {
 protected:
  MainWindowTest() : WorkingDirTest("vpdir_main.") {}

  void TearDown() override {
    main_.reset();
    WorkingDirTest::TearDown();
    EXPECT_EQ(ui_.pending_answers(), 0u);
  }

  // A new main window with the command-line argument, activated.
  TfmMain& Start(const std::string& argument = "") {
    main_ = std::make_unique<TfmMain>(*db_, state_, argument);
    main_->FormActivate();
    return *main_;
  }
  TfmMain& main() { return *main_; }

  // INN.DBF and inn.mdx in the working directory, made as the import makes
  // them (OEM text, tag IND on INN) through a table layer of their own.
  // `unique_tag`: IND stays the unique tag the creation builds; otherwise
  // it is rebuilt with duplicates allowed, as the settings window does.
  void MakeTable(const std::vector<Rec>& records, bool unique_tag = false) {
    tables::UserDb maker;
    CreateInnTable(maker, dir_ + "/" + kInnTable, records, !unique_tag);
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
    return test_support::ReadFile(File(name));
  }
  void WriteBytes(const std::string& name, const std::string& bytes) const {
    test_support::WriteFile(File(name), bytes);
  }
  bool Exists(const std::string& name) const {
    return test_support::Exists(File(name));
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

 private:
  std::unique_ptr<TfmMain> main_;
};

}  // namespace vpdir::app::testing

#endif  // VPDIR_TESTS_APP_MAIN_TEST_UTIL_H_
