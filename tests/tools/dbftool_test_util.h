// Fixture of the dbftool tests: a fresh directory under /tmp, and dbftool
// run in it as a separate process.
#ifndef VPDIR_TESTS_TOOLS_DBFTOOL_TEST_UTIL_H_
#define VPDIR_TESTS_TOOLS_DBFTOOL_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace vpdir::tools::testing {

using Result = test_support::ProcessResult;

class DbftoolFixture : public ::testing::Test {
 public:
  // Runs dbftool with args (UTF-8) and the given standard input.
  Result Run(const std::vector<std::string>& args,
             const std::string& input = "") {
    return test_support::RunProcess(DBFTOOL_PATH, args, input, dir_.string());
  }
  std::string File(const std::string& name) const {
    return (dir_ / name).string();
  }

  std::filesystem::path dir_;

 protected:
  void SetUp() override {
    temp_ = std::make_unique<test_support::TempDir>();
    dir_ = temp_->path();
  }
  void TearDown() override { temp_.reset(); }

 private:
  std::unique_ptr<test_support::TempDir> temp_;
};

}  // namespace vpdir::tools::testing

#endif  // VPDIR_TESTS_TOOLS_DBFTOOL_TEST_UTIL_H_
