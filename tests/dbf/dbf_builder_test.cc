/*
 * Builds new tables with MakeBuilder and DbfBuilder, then checks the raw bytes and reopens the
 * files with DbfFields. The version byte and the memo file depend on the table kind and the memo
 * type. Names, widths and decimals are normalized before the header is written. Definitions the
 * header cannot hold are refused without adding a field. The table is written either by Complete
 * or by the builder's destructor, which replaces any existing file.
 */
#include "dbf/dbf_builder.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/bytes.h"
#include "core/errors.h"
#include "dbf/dbf_fields.h"
#include "gtest/gtest.h"
#include "platform/clock.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace vpdir::dbf {
namespace {

using core::DbfError;
using test_support::ReadFile;
using test_support::TempDir;

// at() makes an index past the end throw instead of reading beyond the string, and the cast lets
// bytes above 0x7F compare as unsigned numbers.
uint8_t Byte(const std::string& s, size_t i) {
  return static_cast<uint8_t>(s.at(i));
}

// Without a memo field every kind writes version 0x03 and no memo file. With one, the version and
// the memo file size depend on the kind. Kind 9, outside the enumeration, is built like Clipper
// and dBase III.
TEST(DbfBuilderTest, VersionAndMemoFileByKind) {
  struct Case {
    TableKind kind;
    char memo_type;  // 0: no memo field
    uint8_t version;
    const char* memo_name;
    size_t memo_size;
  } cases[] = {
      {TableKind::kClipper, 0, 0x03, nullptr, 0},
      {TableKind::kDBaseIII, 0, 0x03, nullptr, 0},
      {TableKind::kDBaseIV, 0, 0x03, nullptr, 0},
      {TableKind::kFoxPro2, 0, 0x03, nullptr, 0},
      {TableKind::kClipper, 'M', 0x83, "T.DBT", 513},
      {TableKind::kDBaseIII, 'B', 0x83, "T.DBT", 513},
      {TableKind::kDBaseIV, 'G', 0x8B, "T.DBT", 24},
      {TableKind::kFoxPro2, 'M', 0xF5, "T.FPT", 512},
      {static_cast<TableKind>(9), 'M', 0x83, "T.DBT", 513},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind)
                                    << " memo " << c.memo_type);
    TempDir dir;
    {
      auto b = MakeBuilder(c.kind, dir.File("T"));
      b->InsertField("NAME", 'C', 10, 0);
      // The width 4 and decimals 2 given here are not what gets stored: the next test shows a memo
      // field stored 10 wide.
      if (c.memo_type != 0) b->InsertField("NOTES", c.memo_type, 4, 2);
    }  // the destructor completes the table
    std::string table = ReadFile(dir.File("T.DBF"));
    ASSERT_GE(table.size(), 32u);
    EXPECT_EQ(Byte(table, 0), c.version);
    if (c.memo_name != nullptr) {
      EXPECT_EQ(ReadFile(dir.File(c.memo_name)).size(), c.memo_size);
      // The table opens with its memo file, and a memo reads back.
      DbfFields t(dir.File("T"), true, false);
      t.BlankRecord();
      ASSERT_TRUE(t.MemoWrite(2, "memo text", 9));
      t.AppendRec();
      t.GetRec(1);
      EXPECT_EQ(t.MemoSize(2), 9u);
      // MemoSize reports the 9 bytes written for every memo type, but StringGet gives the text
      // only for M. B and G fields give fixed placeholder text instead.
      EXPECT_EQ(t.StringGet(2), c.memo_type == 'M'   ? "memo text"
                                : c.memo_type == 'B' ? "--BINARY--"
                                                     : "-GENERAL--");
    } else {
      // Two spellings are checked because the builder's memo names are upper case (T.DBT, T.FPT),
      // while a file system may tell case apart.
      EXPECT_FALSE(std::filesystem::exists(dir.File("T.DBT")));
      EXPECT_FALSE(std::filesystem::exists(dir.File("T.fpt")));
    }
  }
}

TEST(DbfBuilderTest, HeaderAndDescriptorsOfANewTable) {
  TempDir dir;
  const std::string name = dir.File("new.dbf");
  {
    DbfBuilder b("  " + name + "  ");            // the name is trimmed
    b.InsertField("abcdefghijkl", 'c', 300, 0);  // cut to 10, upper case
    b.InsertField("amount", 'N', 12, 2);
    b.InsertField("when", 'D', 3, 3);  // D is always 8 wide
    b.InsertField("flag", 'L', 5, 0);  // L is always 1 wide
    b.InsertField("", 'C', 10, 0);     // an empty name adds nothing
    b.InsertField("memo", 'M', 1, 1);  // memo fields are 10 wide
    EXPECT_EQ(b.base_name(), "new");
    b.Complete();
  }
  const std::string f = ReadFile(name);
  const size_t n = 5;
  // 32 fixed header bytes, plus 5 descriptors of 32, plus the 0x0D terminator and the 0x1A end
  // marker, with no records: 194 bytes. The empty-named field added no descriptor.
  ASSERT_EQ(f.size(), 32 * n + 34);
  platform::LocalTime now = platform::Now();
  EXPECT_EQ(Byte(f, 0), 0x83);
  EXPECT_EQ(Byte(f, 1), now.year - 1900);  // as dBase: 2026 is 126
  EXPECT_EQ(Byte(f, 2), now.month);
  EXPECT_EQ(core::DecodeLE32(f.data() + 4), 0u);
  EXPECT_EQ(core::DecodeLE16(f.data() + 8), 32 * n + 33);
  // One deletion byte plus the stored widths: 1 + 300 + 12 + 8 + 1 + 10 = 332.
  EXPECT_EQ(core::DecodeLE16(f.data() + 10), 1 + 300 + 12 + 8 + 1 + 10);
  for (size_t i = 12; i < 32; ++i) EXPECT_EQ(Byte(f, i), 0) << i;
  EXPECT_EQ(f.substr(32, 11), std::string("ABCDEFGHIJ\0", 11));
  EXPECT_EQ(f[32 + 11], 'C');
  EXPECT_EQ(Byte(f, 32 + 16), 44);  // 300 = 44 + 256 * 1
  // For a C field, byte 17 carries the width's high byte rather than decimals, so FieldDecimals
  // reads 0 below.
  EXPECT_EQ(Byte(f, 32 + 17), 1);
  EXPECT_EQ(Byte(f, 64 + 16), 12);
  EXPECT_EQ(Byte(f, 64 + 17), 2);
  EXPECT_EQ(Byte(f, 96 + 16), 8);
  EXPECT_EQ(Byte(f, 128 + 16), 1);
  EXPECT_EQ(f.substr(160, 5), std::string("MEMO\0", 5));
  EXPECT_EQ(Byte(f, 160 + 16), 10);
  // With no records, the terminator at 32 * 6 = 192 is directly followed by the end-of-file byte.
  EXPECT_EQ(Byte(f, 32 * (n + 1)), 0x0D);
  EXPECT_EQ(Byte(f, 32 * (n + 1) + 1), 0x1A);

  DbfFields t(name, false, true);
  EXPECT_EQ(t.field_count(), 5);
  EXPECT_EQ(t.FieldName(1), "ABCDEFGHIJ");
  // FieldLen joins both descriptor bytes back into 300, and the next field starts after the
  // deletion byte and those 300 bytes.
  EXPECT_EQ(t.FieldLen(1), 300);
  EXPECT_EQ(t.FieldDecimals(1), 0);
  EXPECT_EQ(t.FieldOffset(2), 301);
  EXPECT_EQ(t.record_count(), 0u);
}

// An N width over 255 and decimals over 255 are refused, and so is a C width over 65535. C2 brings
// the record to 65001 bytes, so C3 would make it 66001, past what the 16-bit record length holds.
// Each refusal adds nothing, leaving only C2.
TEST(DbfBuilderTest, DefinitionsTheHeaderCannotHoldAreRefused) {
  TempDir dir;
  DbfBuilder b(dir.File("bad"));
  EXPECT_THROW(b.InsertField("N1", 'N', 300, 0), DbfError);
  EXPECT_THROW(b.InsertField("N2", 'N', 10, 256), DbfError);
  EXPECT_THROW(b.InsertField("C1", 'C', 70000, 0), DbfError);
  b.InsertField("C2", 'C', 65000, 0);
  EXPECT_THROW(b.InsertField("C3", 'C', 1000, 0), DbfError);
  EXPECT_EQ(b.field_count(), 1u);
  b.Complete();
  DbfFields t(dir.File("bad"), false, false);
  EXPECT_EQ(t.record_length(), 65001u);
}

TEST(DbfBuilderTest, DestructionCompletesAndAnExistingFileIsReplaced) {
  TempDir dir;
  {
    DbfBuilder b(dir.File("t.dbf"));
    b.InsertField("A", 'C', 100, 0);
  }
  // One descriptor, terminator and end marker: 32 + 32 + 2 = 66 bytes, written though Complete was
  // never called.
  EXPECT_EQ(ReadFile(dir.File("t.dbf")).size(), 32u + 34u);
  {
    DbfBuilder b(dir.File("t.dbf"));
    b.InsertField("A", 'C', 1, 0);
    b.InsertField("B", 'C', 1, 0);
  }
  const std::string f = ReadFile(dir.File("t.dbf"));
  // The second builder's two-field file is what remains, with record length 1 + 1 + 1 = 3.
  EXPECT_EQ(f.size(), 2u * 32 + 34);
  EXPECT_EQ(core::DecodeLE16(f.data() + 10), 3);
}

}  // namespace
}  // namespace vpdir::dbf
