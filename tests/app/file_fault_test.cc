// The program's own small files under injected faults: the settings file
// tarnel.ini and the hand-off file Sel_VP.prm. Each write replaces the file
// whole or not at all: after any failing write, flush, rename or create the
// old bytes are there and no temporary file is left beside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/hand_off.h"
#include "app/settings.h"
#include "support/fault_injection.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace vpdir::app {
namespace {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  return names;
}

TEST(FileFaultTest, SettingsAndHandOffWritesAreWholeOrNothing) {
  struct Case {
    const char* what;
    const char* file;  // as it exists before the write
    std::string before;
    std::string after;  // the bytes a successful write leaves
    std::function<void(const std::string& dir)> write;  // throws on failure
  };
  const Case cases[] = {
      {"settings", "tarnel.ini",
       "[PATH]\r\nSP=/x\r\n; mine\r\n[SAVE]\r\nBVU=3\r\n",
       "[PATH]\r\nSP=/x\r\n; mine\r\n[SAVE]\r\nBVU=7\r\n",
       [](const std::string& dir) {
         Settings s(dir + "/tarnel.ini");
         if (!s.WriteString(kSectionSave, kKeyBvu, "7"))
           throw std::runtime_error("settings not written");
       }},
      // The file exists in the other letter case: that one is replaced.
      {"hand-off", "Sel_vp.prm", "\r\n\r\n\r\n\r\n",
       "1234567890\r\nName\r\nUL\r\nStreet 1\r\n",
       [](const std::string& dir) {
         SaveHandOff(dir + "/" + kHandOffFile,
                     {"1234567890", "Name", "UL", "Street 1"});
       }},
  };
  std::vector<test_support::Fault> faults = test_support::AllFaults(true);
  for (const test_support::Fault& f : test_support::AllFaults(false))
    faults.push_back(f);
  for (const Case& c : cases) {
    for (const test_support::Fault& fault : faults) {
      const std::string name = std::string(c.what) + " " +
                               test_support::FaultCallName(fault.call) +
                               (fault.persistent ? " lasting" : " once");
      test_support::TempDir dir("file_fault_test.");
      const std::string path = dir.File(c.file);
      test_support::RunWithFaults(
          fault, [&] { test_support::WriteFile(path, c.before); },
          [&] { c.write(dir.path()); },
          [&](int k, const std::string& error) {
            const std::string what = name + " " + std::to_string(k);
            EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{c.file})
                << what;
            EXPECT_EQ(test_support::ReadFile(path),
                      error.empty() ? c.after : c.before)
                << what << ": " << error;
          });
    }
    // And without a fault the new bytes are there.
    test_support::TempDir dir("file_fault_test.");
    test_support::WriteFile(dir.File(c.file), c.before);
    c.write(dir.path());
    EXPECT_EQ(test_support::ReadFile(dir.File(c.file)), c.after) << c.what;
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{c.file});
  }
}

}  // namespace
}  // namespace vpdir::app
