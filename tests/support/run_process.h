// Runs a program as a separate process through the shell, with a given
// standard input, and collects its exit status and both outputs.
#ifndef VPDIR_TESTS_SUPPORT_RUN_PROCESS_H_
#define VPDIR_TESTS_SUPPORT_RUN_PROCESS_H_

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_bytes.h"

namespace vpdir::test_support {

// s in single quotes for /bin/sh, a quote in it as '\''.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct ProcessResult {
  int rc;  // exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs program with args, input on its standard input. The three streams
// pass through the files stdin, stdout and stderr of scratch_dir, which are
// removed again before it returns.
inline ProcessResult RunProcess(const std::string& program,
                                const std::vector<std::string>& args,
                                const std::string& input,
                                const std::string& scratch_dir) {
  const std::string in = scratch_dir + "/stdin", out = scratch_dir + "/stdout",
                    err = scratch_dir + "/stderr";
  std::ofstream(in, std::ios::binary) << input;
  std::string cmd = ShellQuote(program);
  for (const std::string& a : args) cmd += " " + ShellQuote(a);
  cmd +=
      " <" + ShellQuote(in) + " >" + ShellQuote(out) + " 2>" + ShellQuote(err);
  const int status = std::system(cmd.c_str());
  ProcessResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out),
                  ReadFile(err)};
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

}  // namespace vpdir::test_support

#endif  // VPDIR_TESTS_SUPPORT_RUN_PROCESS_H_
