// A fresh directory under /tmp for one test, removed with everything in it
// when the object goes.
#ifndef VPDIR_TESTS_SUPPORT_TEMP_DIR_H_
#define VPDIR_TESTS_SUPPORT_TEMP_DIR_H_

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vpdir::test_support {

class TempDir {
 public:
  // The name is /tmp/<prefix> and six random characters.
  explicit TempDir(const std::string& prefix = "vpdir_test_") {
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    // Without a directory of its own a test would write where it must not:
    // the test fails here, before it has written anything.
    if (mkdtemp(tmpl.data()) == nullptr)
      throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = tmpl;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, without a trailing '/'.
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace vpdir::test_support

#endif  // VPDIR_TESTS_SUPPORT_TEMP_DIR_H_
