/*
 * Tests IniFile reading and writing of settings files. Section and key lookups ignore letter case.
 * Writes keep lines the parser does not know, keep the file's line ends and existing spelling, and
 * refuse entries that would not read back. Any failure on the write path leaves the old file whole
 * with nothing left beside it. Failures are injected by replacing one call in a copy of
 * RealSysCalls under ScopedSysCalls, and WindowsDirectory is checked against environment
 * variables.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "temp_dir.h"
#include "text/codepage.h"

namespace vpdir::platform {
namespace {

using testing::PathExists;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Converts a UTF-8 literal into Windows-1251, the code page the tests hand to IniFile.
std::string Ansi(const char* utf8) { return text::Utf8ToCp1251(utf8); }

// Names in the test directory. Callers compare against a single name, so iteration order does not
// matter.
std::vector<std::string> Entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

TEST(IniFile, MissingFile) {
  TempDir dir;
  IniFile ini(dir.Ansi("tarnel.ini"));
  EXPECT_EQ(ini.ReadString("PATH", "SP", "none"), "none");
  EXPECT_TRUE(ini.ReadSectionValues("PATH").empty());
  ASSERT_TRUE(ini.WriteString("PATH", "SP", "/data"));
  ASSERT_TRUE(ini.WriteString("SAVE", "BVU", "-1"));
  ASSERT_TRUE(ini.WriteString("PATH", "XX", ""));
  // A new file gets CRLF line ends, sections appear in the order they were first written, and an
  // empty value is written as "XX=".
  EXPECT_EQ(ReadFileBytes(dir.Path("tarnel.ini")),
            "[PATH]\r\nSP=/data\r\nXX=\r\n[SAVE]\r\nBVU=-1\r\n");
  EXPECT_EQ(ini.ReadString("path", "sp", "none"), "/data");
  EXPECT_EQ(ini.ReadString("PATH", "XX", "none"), "");
}

TEST(IniFile, KeepsWhatItDoesNotKnow) {
  TempDir dir;
  const std::string original = Ansi(
      "; settings of the directory\n"
      "[PATH]\n"
      "  SP = C:\\DATA  \n"
      "garbage line\n"
      "\n"
      "[SAVE]\n"
      ";BVU=commented out\n"
      "BVU=-1\n"
      "Sotr=\"Иванов И.И.\"\n"
      "[EXIT]");
  WriteFileBytes(dir.Path("tarnel.ini"), original);
  IniFile ini(dir.Ansi("tarnel.ini"));

  // Spaces around key and value are trimmed, and surrounding quotes are dropped from the Sotr
  // value. The commented-out BVU line is skipped, so the live one reads -1.
  EXPECT_EQ(ini.ReadString("path", "sp", ""), "C:\\DATA");
  EXPECT_EQ(ini.ReadString("SAVE", "SOTR", ""), Ansi("Иванов И.И."));
  EXPECT_EQ(ini.ReadString("SAVE", "OVR", "-1"), "-1");
  EXPECT_EQ(ini.ReadString("EXIT", "BR", "x"), "x");
  // Section values come back as "key=value" with blanks trimmed and quotes removed. A line without
  // "=" is kept as it stands, while comments and blank lines are left out.
  EXPECT_EQ(ini.ReadSectionValues("Path"),
            (std::vector<std::string>{"SP=C:\\DATA", "garbage line"}));
  EXPECT_EQ(ini.ReadSectionValues("SAVE"),
            (std::vector<std::string>{"BVU=-1", Ansi("Sotr=Иванов И.И.")}));

  ASSERT_TRUE(ini.WriteString("path", "sp", "D:\\NEW"));
  ASSERT_TRUE(ini.WriteString("save", "OVR", Ansi("Отдел 7")));
  ASSERT_TRUE(ini.WriteString("Exit", "BR", ""));
  // Only the changed line takes the normalised form. A new key goes at the end of its section,
  // after Sotr and before [EXIT]. The last line gains a line end before BR is added, and the LF
  // line ends stay.
  EXPECT_EQ(ReadFileBytes(dir.Path("tarnel.ini")),
            Ansi("; settings of the directory\n"
                 "[PATH]\n"
                 "SP=D:\\NEW\n"
                 "garbage line\n"
                 "\n"
                 "[SAVE]\n"
                 ";BVU=commented out\n"
                 "BVU=-1\n"
                 "Sotr=\"Иванов И.И.\"\n"
                 "OVR=Отдел 7\n"
                 "[EXIT]\n"
                 "BR=\n"));
}

TEST(IniFile, KeepsWindowsLineEnds) {
  TempDir dir;
  WriteFileBytes(dir.Path("dbalias.cfg"), "[Alias]\r\nDATA=D:\\TABLES\r\n");
  IniFile ini(dir.Ansi("dbalias.cfg"));
  // "ALIAS" finds "[Alias]", and the added line uses the file's CRLF ends.
  ASSERT_TRUE(ini.WriteString("ALIAS", "WORK", "/work"));
  EXPECT_EQ(ReadFileBytes(dir.Path("dbalias.cfg")),
            "[Alias]\r\nDATA=D:\\TABLES\r\nWORK=/work\r\n");
  EXPECT_EQ(ini.ReadSectionValues("alias"),
            (std::vector<std::string>{"DATA=D:\\TABLES", "WORK=/work"}));
}

TEST(IniFile, FindsTheFileInAnyLetterCase) {
  TempDir dir;
  WriteFileBytes(dir.Path("TARNEL.INI"), "[PATH]\nSP=x\n");
  IniFile ini(dir.Ansi("Tarnel.ini"));
  EXPECT_EQ(ini.ReadString("PATH", "SP", ""), "x");
  ASSERT_TRUE(ini.WriteString("PATH", "SP", "y"));
  // The write goes back under the spelling found on disk, with no second file in another case.
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"TARNEL.INI"});
  EXPECT_EQ(ReadFileBytes(dir.Path("TARNEL.INI")), "[PATH]\nSP=y\n");
}

TEST(IniFile, RefusesEntriesThatWouldNotReadBack) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // Each entry would change how the file reads back: a newline in a value would add a key, a CR
  // would end the line, "=" would split the key, "]" would end the section name, and a blank key
  // or a newline in a section name would not survive a read.
  const Case cases[] = {
      {"PATH", "SP", "a\nB=b"}, {"PATH", "SP", "a\r"}, {"PATH", "S=P", "a"},
      {"PA]TH", "SP", "a"},     {"PATH", " ", "a"},    {"PA\nTH", "SP", "a"},
  };
  TempDir dir;
  WriteFileBytes(dir.Path("tarnel.ini"), "[PATH]\nSP=x\n");
  IniFile ini(dir.Ansi("tarnel.ini"));
  for (const Case& c : cases) {
    EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value)) << c.value;
  }
  EXPECT_EQ(ReadFileBytes(dir.Path("tarnel.ini")), "[PATH]\nSP=x\n");
}

// Faults while writing: the old file stays whole and no temporary file is
// left behind.
int g_fail_errno = 0;
ssize_t FailingPwrite(int, const void*, size_t, off_t) {
  errno = g_fail_errno;
  return -1;
}
// The first call, at offset 0, writes only half the bytes. The follow-up call at a non-zero offset
// then fails with ENOSPC, so the write dies part-way. This case sets g_fail_errno to 0, which
// HalfPwrite never reads.
ssize_t HalfPwrite(int fd, const void* buf, size_t n, off_t offset) {
  if (offset > 0) {
    errno = ENOSPC;
    return -1;
  }
  return RealSysCalls().pwrite(fd, buf, n / 2, offset);
}
int FailingRename(const char*, const char*) {
  errno = g_fail_errno;
  return -1;
}
int FailingFsync(int) {
  errno = g_fail_errno;
  return -1;
}
// The settings file exists but cannot be read.
int UnreadableOpen(const char* path, int flags, mode_t mode) {
  // Only opens without O_CREAT of the settings file are refused; any other open passes to the real
  // call.
  if ((flags & O_CREAT) == 0 && std::strstr(path, "tarnel.ini") != nullptr) {
    errno = g_fail_errno;
    return -1;
  }
  return RealSysCalls().open(path, flags, mode);
}

TEST(IniFile, FailedWriteKeepsTheOldFile) {
  struct Case {
    const char* label;
    void (*apply)(SysCalls&);
    int error;
  };
  const Case cases[] = {
      {"full disk", [](SysCalls& c) { c.pwrite = FailingPwrite; }, ENOSPC},
      {"full disk half-way", [](SysCalls& c) { c.pwrite = HalfPwrite; }, 0},
      {"data never reaches the disk",
       [](SysCalls& c) { c.fsync = FailingFsync; }, EIO},
      {"rename refused", [](SysCalls& c) { c.rename = FailingRename; }, EXDEV},
      {"unreadable file", [](SysCalls& c) { c.open = UnreadableOpen; }, EIO},
  };
  const std::string original = "[PATH]\nSP=x\n; keep me\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    WriteFileBytes(dir.Path("tarnel.ini"), original);
    IniFile ini(dir.Ansi("tarnel.ini"));
    g_fail_errno = c.error;
    SysCalls calls = RealSysCalls();
    c.apply(calls);
    {
      ScopedSysCalls scoped(calls);
      EXPECT_FALSE(ini.WriteString("PATH", "SP", "new value"));
    }
    // Unchanged bytes and a single entry show that the old file survived and that nothing else was
    // left behind.
    EXPECT_EQ(ReadFileBytes(dir.Path("tarnel.ini")), original);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"tarnel.ini"});
  }
}

TEST(IniFile, WriteIntoAMissingDirectoryFails) {
  TempDir dir;
  IniFile ini(dir.Ansi("no/such/tarnel.ini"));
  EXPECT_FALSE(ini.WriteString("PATH", "SP", "x"));
}

TEST(IniFile, WindowsDirectory) {
  struct Saved {
    std::optional<std::string> value;
    const char* name;
    explicit Saved(const char* n) : name(n) {
      // Restores each variable on scope exit, even when an expectation fails, so later tests see
      // the original environment.
      if (const char* v = getenv(n)) value = v;
    }
    ~Saved() {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  };
  Saved xdg("XDG_CONFIG_HOME");
  Saved home("HOME");
  setenv("XDG_CONFIG_HOME", "/etc/конфиг", 1);
  EXPECT_EQ(WindowsDirectory(), Ansi("/etc/конфиг"));
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/home/user", 1);
  EXPECT_EQ(WindowsDirectory(), "/home/user/.config");
  unsetenv("XDG_CONFIG_HOME");
  // With XDG_CONFIG_HOME unset, the result falls back to HOME plus "/.config".
  EXPECT_EQ(WindowsDirectory(), "/home/user/.config");
}

}  // namespace
}  // namespace vpdir::platform
