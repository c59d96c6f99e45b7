// Runs a libFuzzer target once over every file of its seed corpus, without
// libFuzzer: the test build (g++, AddressSanitizer and
// UndefinedBehaviorSanitizer) links this main with the target's source.
//
// Usage: <target>_corpus DIR|FILE...
// Each file (directories: each regular file in them, in name order) is fed
// to LLVMFuzzerTestOneInput once. A finding aborts the process (sanitizer
// report, trap or escaped exception); the name of the input being run is
// printed before it runs, so the failing one is the last name printed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
    __attribute__((weak));

// A seed corpus is a handful of small files: an allocation beyond this is a
// finding, as under the fuzzer's malloc limit (used when built with
// AddressSanitizer).
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=2048:allocator_may_return_null=0";
}

namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in),
                std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR|FILE...\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg(argv[i]);
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      std::vector<fs::path> files;
      for (const fs::directory_entry& e : fs::directory_iterator(arg, ec))
        if (e.is_regular_file()) files.push_back(e.path());
      if (files.empty()) {
        std::fprintf(stderr, "%s: no seed inputs in %s\n", argv[0], argv[i]);
        return 1;
      }
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (fs::is_regular_file(arg, ec)) {
      inputs.push_back(arg);
    } else {
      std::fprintf(stderr, "%s: %s does not exist\n", argv[0], argv[i]);
      return 1;
    }
  }
  std::vector<uint8_t> bytes;
  for (const fs::path& p : inputs) {
    if (!ReadFile(p, &bytes)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], p.c_str());
      return 1;
    }
    std::printf("running %s (%zu bytes)\n", p.c_str(), bytes.size());
    std::fflush(stdout);
    // A copy of exactly the input's size, so that a read past its end is
    // seen by the sanitizer.
    std::vector<uint8_t> input(bytes);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("%zu passed, 0 failed\n", inputs.size());
  return 0;
}
