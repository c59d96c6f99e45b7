// dbftool --version and --help: every command, and every option and
// argument of every command, is described.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tools/dbftool_test_util.h"

namespace vpdir::tools::testing {
namespace {

using DbftoolHelpTest = DbftoolFixture;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The entries of the help's sections (Positionals, Options, Subcommands)
// that have no description: an entry is a line indented by two blanks,
// its description after two or more blanks on the same line or alone on
// the next, further indented.
std::vector<std::string> Undescribed(const std::string& help) {
  std::vector<std::string> missing;
  const std::vector<std::string> lines = Lines(help);
  bool in_section = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l == "Positionals:" || l == "Options:" || l == "Subcommands:") {
      in_section = true;
      continue;
    }
    if (l.empty() || l[0] != ' ') {
      in_section = false;
      continue;
    }
    if (!in_section || l.size() < 3 || l[2] == ' ') continue;
    const size_t gap = l.find("  ", 2);
    const bool same_line = gap != std::string::npos &&
                           l.find_first_not_of(' ', gap) != std::string::npos;
    const bool next_line =
        i + 1 < lines.size() && lines[i + 1].rfind("     ", 0) == 0 &&
        lines[i + 1].find_first_not_of(' ') != std::string::npos;
    if (!same_line && !next_line) missing.push_back(l);
  }
  return missing;
}

TEST_F(DbftoolHelpTest, VersionAndEveryCommandAndOptionDescribed) {
  Result r = Run({"--version"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out.rfind("dbftool ", 0), 0u) << r.out;
  EXPECT_GT(r.out.find_first_of("0123456789"), 0u);

  r = Run({"--help"});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(Undescribed(r.out), std::vector<std::string>());
  // The commands, from the list of subcommands.
  std::vector<std::string> commands;
  bool in_list = false;
  for (const std::string& l : Lines(r.out)) {
    if (l == "Subcommands:") {
      in_list = true;
    } else if (in_list && l.size() > 2 && l[0] == ' ' && l[2] != ' ') {
      commands.push_back(l.substr(2, l.find(' ', 2) - 2));
    }
  }
  const std::vector<std::string> expected = {
      "info",    "create", "append",      "dump",   "delete", "undelete",
      "replace", "eval",   "restructure", "export", "index",  "reindex",
      "tags",    "seek",   "check",       "pack",   "zap"};
  for (const std::string& c : expected) {
    EXPECT_NE(std::find(commands.begin(), commands.end(), c), commands.end())
        << c;
  }
  for (const std::string& c : commands) {
    SCOPED_TRACE(c);
    r = Run({c, "--help"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.out.find("Options:"), std::string::npos) << r.out;
    EXPECT_EQ(Undescribed(r.out), std::vector<std::string>()) << r.out;
  }
}

}  // namespace
}  // namespace vpdir::tools::testing
