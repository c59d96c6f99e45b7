// Helpers of the tables tests: a temporary directory, whole-file reads and
// writes, Windows-1251 text from UTF-8 literals, tables made from a field
// list, and a scripted Ui installed for the test's lifetime.
#ifndef VPDIR_TESTS_TABLES_TABLES_TEST_UTIL_H_
#define VPDIR_TESTS_TABLES_TABLES_TEST_UTIL_H_

#include <string>
#include <vector>

#include "core/scripted_ui.h"
#include "core/ui.h"
#include "gtest/gtest.h"
#include "support/file_bytes.h"
#include "support/make_table.h"
#include "support/temp_dir.h"
#include "text/codepage.h"

namespace vpdir::tables::testing {

// The temporary directory, whole-file and table helpers shared by every
// test tree.
using test_support::Exists;
using test_support::FieldSpec;
using test_support::MakeTable;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// Windows-1251 bytes of a UTF-8 literal.
inline std::string Cp(const std::string& utf8) {
  return text::Utf8ToCp1251(utf8);
}

// A ScriptedUi that is the current Ui while the object lives.
class TestUi {
 public:
  TestUi() : scope_(&ui_) {}
  core::ScriptedUi& ui() { return ui_; }
  core::ScriptedUi* operator->() { return &ui_; }

 private:
  core::ScriptedUi ui_;
  core::ScopedUi scope_;
};

}  // namespace vpdir::tables::testing

#endif  // VPDIR_TESTS_TABLES_TABLES_TEST_UTIL_H_
