/*
 * Checks how tarnel.ini is handled, using files in a fresh temporary directory. It covers creating
 * the file with default keys, reading writes back through a second Settings object, OpenSettings
 * filling an AppState, and the path helpers. The tests compare whole files as raw bytes, so the
 * expected contents include CRLF endings and Windows-1251 text.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "text/codepage.h"

namespace vpdir::app {
namespace {

// Test texts are written in UTF-8 and converted here, because the settings file holds Windows-1251
// bytes.
std::string W(const std::string& utf8) { return text::Utf8ToCp1251(utf8); }

class SettingsTest : public ::testing::Test {
 protected:
  std::string Bytes() const { return test_support::ReadFile(ini_); }
  void Put(const std::string& bytes) const {
    test_support::WriteFile(ini_, bytes);
  }

  // Declaration order matters: dir_ and ini_ are initialised from temp_, so temp_ must come first.
  test_support::TempDir temp_{"settings_test."};
  const std::string dir_ = temp_.path();
  const std::string ini_ = dir_ + "/tarnel.ini";
};

TEST_F(SettingsTest, CreatedWithTheFiveKeysInOrder) {
  EXPECT_EQ(Settings::FileNameIn(dir_), ini_);
  ASSERT_TRUE(Settings::CreateIfMissing(ini_, dir_));
  // A created file has SP set to the directory without a trailing separator, BVU and OVR set to
  // -1, and SOTR and BR empty.
  EXPECT_EQ(Bytes(), "[PATH]\r\nSP=" + dir_ +
                         "\r\n[SAVE]\r\nBVU=-1\r\nOVR=-1\r\nSOTR=\r\n"
                         "[EXIT]\r\nBR=\r\n");
  // An existing file is left as it is, unknown lines included.
  const std::string mine = "; mine\n[PATH]\nSP=/x\n[OTHER]\nK=V\n";
  Put(mine);
  ASSERT_TRUE(Settings::CreateIfMissing(ini_, dir_));
  EXPECT_EQ(Bytes(), mine);
  // A directory that cannot hold the file.
  EXPECT_FALSE(Settings::CreateIfMissing(dir_ + "/none/tarnel.ini", dir_));
}

TEST_F(SettingsTest, WritesReachTheFileAtOnce) {
  ASSERT_TRUE(Settings::CreateIfMissing(ini_, dir_));
  Settings writer(ini_);
  // A second object on the same file shows that each write is already in the file when the other
  // object reads it.
  Settings reader(ini_);
  const std::string sotr = W("Иванова И.И.");
  ASSERT_TRUE(writer.WriteString(kSectionSave, kKeySotr, sotr));
  ASSERT_TRUE(writer.WriteString(kSectionExit, kKeyBr, "2,5,0"));
  EXPECT_EQ(reader.ReadString(kSectionSave, kKeySotr, ""), sotr);
  EXPECT_EQ(reader.ReadString(kSectionExit, kKeyBr, ""), "2,5,0");
  EXPECT_EQ(reader.ReadString(kSectionSave, "NONE", "0"), "0");
  EXPECT_EQ(Bytes(), "[PATH]\r\nSP=" + dir_ +
                         "\r\n[SAVE]\r\nBVU=-1\r\nOVR=-1\r\nSOTR=" + sotr +
                         "\r\n[EXIT]\r\nBR=2,5,0\r\n");
}

TEST_F(SettingsTest, OpenSettingsReadsTheState) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file yet
    std::string path_sp, exit_br, bvu;
  } cases[] = {
      {"created", nullptr, dir_ + "/", "", "-1"},
      {"separator appended", "[PATH]\nSP=/data/sp\n[SAVE]\nBVU=3\n",
       "/data/sp/", "", "3"},
      {"backslash kept", "[PATH]\nSP=C:\\VP\\\n[EXIT]\nBR=1,3\n", "C:\\VP\\",
       "1,3", "-1"},
      {"empty SP stays empty", "[PATH]\nSP=\n", "", "", "-1"},
      {"missing SP is StartDir", "[EXIT]\nBR=2,5,0\n", dir_ + "/", "2,5,0",
       "-1"},
  };
  // Each case starts either with no file or with a freshly written one. state.lines is preset so
  // the test can show that OpenSettings clears it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(ini_);
    if (c.file != nullptr) Put(c.file);
    AppState state;
    state.lines = {"old"};
    // The directory is passed with a separator: start_dir drops it again, while path_sp gains one,
    // so /data/sp becomes /data/sp/.
    EXPECT_EQ(OpenSettings(state, dir_ + "/"), c.bvu);
    EXPECT_EQ(state.start_dir, dir_);
    EXPECT_EQ(state.path_sp, c.path_sp);
    EXPECT_EQ(state.exit_br, c.exit_br);
    ASSERT_NE(state.settings, nullptr);
    EXPECT_EQ(state.settings->file_name(), ini_);
    EXPECT_TRUE(state.lines.empty());
  }
}

TEST(SettingsPathTest, StartDirAndTrailingSeparators) {
  struct Case {
    std::string in, start_dir, with_separator;
  } cases[] = {
      {"/", "", "/"},
      {"/work/dir/", "/work/dir", "/work/dir/"},
      {"/work/dir", "/work/dir", "/work/dir/"},
      {"C:\\", "C:", "C:\\"},
      {"", "", ""},
  };
  // StartDirOf drops one trailing separator, and WithTrailingSeparator adds one unless it is
  // present or the text is empty.
  for (const Case& c : cases) {
    EXPECT_EQ(StartDirOf(c.in), c.start_dir) << c.in;
    EXPECT_EQ(WithTrailingSeparator(c.in), c.with_separator) << c.in;
  }
  // The root gives an empty start directory, so its settings file is /tarnel.ini.
  EXPECT_EQ(Settings::FileNameIn(StartDirOf("/")), "/tarnel.ini");
  // CurrentStartDir is compared with the process's current path converted to Windows-1251.
  EXPECT_EQ(
      CurrentStartDir(),
      StartDirOf(text::Utf8ToCp1251(std::filesystem::current_path().string())));
}

}  // namespace
}  // namespace vpdir::app
