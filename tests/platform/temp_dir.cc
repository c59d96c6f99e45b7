/*
 * Implements the UTF-8 file helpers with std::filesystem; Ansi gives the same path in
 * Windows-1251.
 */
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/file_bytes.h"
#include "text/codepage.h"

namespace vpdir::platform::testing {

std::string TempDir::Ansi(const std::string& name) const {
  return text::Utf8ToCp1251(Path(name));
}

// Parent directories are made first and any existing file is cut to empty. A failed write fails
// the test and names the path.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadFileBytes(const std::string& path) {
  return test_support::ReadFile(path);
}

bool PathExists(const std::string& path) {
  // symlink_status makes a dangling link count as present; the error code turns a failure into
  // false instead of an exception.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace vpdir::platform::testing
