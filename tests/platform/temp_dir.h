// A fresh directory under /tmp for one test, removed with everything in it
// when the test ends; and small helpers to put files into it.
#ifndef VPDIR_TESTS_PLATFORM_TEMP_DIR_H_
#define VPDIR_TESTS_PLATFORM_TEMP_DIR_H_

#include <string>

#include "support/temp_dir.h"

namespace vpdir::platform::testing {

class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("vpdir_platform_") {}

  // path() + "/" + name (name in UTF-8).
  std::string Path(const std::string& name) const { return File(name); }
  // The same in Windows-1251, the form the platform layer takes.
  std::string Ansi(const std::string& name) const;
};

// Whole-file helpers on UTF-8 paths, independent of the code under test.
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
bool PathExists(const std::string& path);

}  // namespace vpdir::platform::testing

#endif  // VPDIR_TESTS_PLATFORM_TEMP_DIR_H_
