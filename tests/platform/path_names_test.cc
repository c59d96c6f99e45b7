/*
 * Checks the path-splitting helpers against one table of names. Each case gives the expected
 * directory (with its trailing separator), file name, stem and extension. The loop also checks
 * that the parts join back into the path and that replacing the extension keeps the directory and
 * the stem. A second test covers the separator predicates.
 */
#include "platform/path_names.h"

#include <gtest/gtest.h>

#include <string>

namespace vpdir::platform {
namespace {

// The directory keeps its trailing separator, and the extension keeps its dot. Parts that are
// absent are "".
struct PathCase {
  const char* path;
  const char* directory;
  const char* file_name;
  const char* stem;
  const char* extension;
};

// Both separators, a dot in a directory, names without a directory or an
// extension, a dot file and a name that is only a directory.
constexpr PathCase kCases[] = {
    {"INN.DBF", "", "INN.DBF", "INN", ".DBF"},
    {"/data/inn.dbf", "/data/", "inn.dbf", "inn", ".dbf"},
    {"C:\\DATA\\INN.MDX", "C:\\DATA\\", "INN.MDX", "INN", ".MDX"},
    {"dir\\sub/t.a.b", "dir\\sub/", "t.a.b", "t.a", ".b"},
    {"v1.2/TABLE", "v1.2/", "TABLE", "TABLE", ""},
    {"v1.2\\TABLE", "v1.2\\", "TABLE", "TABLE", ""},
    {"dir/.hidden", "dir/", ".hidden", "", ".hidden"},
    {"name.", "", "name.", "name", "."},
    {"dir/", "dir/", "", "", ""},
    {"/", "/", "", "", ""},
    {"", "", "", "", ""},
};

TEST(PathNamesTest, PartsOfAName) {
  for (const PathCase& c : kCases) {
    SCOPED_TRACE(c.path);
    const std::string path = c.path;
    EXPECT_EQ(DirectoryOf(path), c.directory);
    EXPECT_EQ(FileNameOf(path), c.file_name);
    EXPECT_EQ(StemOf(path), c.stem);
    EXPECT_EQ(ExtensionOf(path), c.extension);
    // The file name starts right after the directory, so "/data/inn.dbf" gives 6.
    EXPECT_EQ(FileNameStart(path), std::string(c.directory).size());
    EXPECT_EQ(HasExtension(path), *c.extension != '\0');
    EXPECT_EQ(HasDirectory(path), *c.directory != '\0');
    // The parts put together give the name back.
    EXPECT_EQ(DirectoryOf(path) + StemOf(path) + ExtensionOf(path), path);
    EXPECT_EQ(WithoutExtension(path) + ExtensionOf(path), path);
    // With an empty stem, "dir/.hidden" becomes "dir/.fpt"; "name." becomes "name.fpt".
    EXPECT_EQ(WithExtension(path, ".fpt"),
              std::string(c.directory) + c.stem + ".fpt");
  }
}

TEST(PathNamesTest, Separators) {
  EXPECT_TRUE(IsPathSeparator('/'));
  EXPECT_TRUE(IsPathSeparator('\\'));
  // A drive colon is not a separator, so "C:" only ends a directory when a backslash follows it.
  EXPECT_FALSE(IsPathSeparator(':'));
  EXPECT_TRUE(EndsWithSeparator("C:\\DATA\\"));
  EXPECT_TRUE(EndsWithSeparator("/data/"));
  EXPECT_FALSE(EndsWithSeparator("/data"));
  EXPECT_FALSE(EndsWithSeparator(""));
}

}  // namespace
}  // namespace vpdir::platform
