// What every benchmark program does around its runs: its own flags taken
// out of the arguments before Google Benchmark sees them, and a scratch
// directory for its files.
#ifndef VPDIR_BENCH_BENCH_SETUP_H_
#define VPDIR_BENCH_BENCH_SETUP_H_

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace vpdir::bench {

// Takes every "--<name>=<text>" out of argv (the other arguments keep
// their order) and returns the last text; "" when there is none.
inline std::string TakeFlag(int* argc, char** argv, const char* name) {
  const std::string prefix = std::string("--") + name + "=";
  std::string value;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
      value = argv[i] + prefix.size();
    } else {
      argv[kept++] = argv[i];
    }
  }
  if (*argc > 0) *argc = kept;
  return value;
}

// The same for a count: fallback when the flag is absent; a count below 1
// ends the program with a message.
inline int64_t TakeCount(int* argc, char** argv, const char* name,
                         int64_t fallback) {
  const std::string text = TakeFlag(argc, argv, name);
  if (text.empty()) return fallback;
  const int64_t count = std::atoll(text.c_str());
  if (count < 1) {
    std::fprintf(stderr, "%s: --%s needs a positive count\n",
                 *argc > 0 ? argv[0] : "bench", name);
    std::exit(2);
  }
  return count;
}

// A fresh directory /tmp/<prefix>XXXXXX, removed with everything in it
// when the object goes; or, when keep is given, that directory (made if
// missing), left in place.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix, const std::string& keep = "")
      : kept_(!keep.empty()) {
    if (kept_) {
      std::error_code ec;
      std::filesystem::create_directories(keep, ec);
      path_ = keep;
      return;
    }
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror(tmpl.c_str());
      std::exit(2);
    }
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!kept_) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool kept_;
};

}  // namespace vpdir::bench

#endif  // VPDIR_BENCH_BENCH_SETUP_H_
