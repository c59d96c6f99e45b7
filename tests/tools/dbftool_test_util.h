// Fixture of the dbftool tests: a fresh directory under /tmp, and dbftool
// run in it as a separate process.
#ifndef VPDIR_TESTS_TOOLS_DBFTOOL_TEST_UTIL_H_
#define VPDIR_TESTS_TOOLS_DBFTOOL_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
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

// Runs child(1) .. child(n), each in a process of its own forked from this
// one (a child that throws prints why and exits 1), and expects every one
// to exit 0.
inline void RunInChildren(int n, const std::function<void(int)>& child) {
  std::vector<pid_t> pids;
  for (int id = 1; id <= n; ++id) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int rc = 0;
      try {
        child(id);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child %d: %s\n", id, e.what());
        rc = 1;
      }
      _exit(rc);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace vpdir::tools::testing

#endif  // VPDIR_TESTS_TOOLS_DBFTOOL_TEST_UTIL_H_
