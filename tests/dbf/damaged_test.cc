// Damaged tables and memo files: byte surgery on a freshly built table. Every
// case gives the engine's error (never a crash, a hang or an allocation
// sized by a damaged number).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "dbf/dbf_builder.h"
#include "dbf/dbf_fields.h"
#include "dbf/memo_check.h"
#include "gtest/gtest.h"
#include "interop_util.h"
#include "support/error_of.h"
#include "support/file_bytes.h"
#include "support/make_table.h"
#include "support/temp_dir.h"

namespace vpdir::dbf {
namespace {

using core::Format;
using test_support::ErrorOf;
using test_support::LE16;
using test_support::LE32;
using test_support::Patch;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// The table: NAME C(10), QTY N(5,0), NOTE M; three records with memos.
// Header length 32 * 3 + 33 = 129 (terminator at 128), record length 26,
// file 129 + 3 * 26 + 1 = 208 bytes.
constexpr uint32_t kHeaderLength = 129;
constexpr uint32_t kRecordLength = 26;
constexpr uint32_t kNoteOffset = 16;  // in the record

const std::string kMemos[] = {"first memo", std::string(1500, 'm'),
                              "third memo"};

struct Table {
  explicit Table(TableKind kind) {
    test_support::MakeTable(
        path(),
        {{"NAME", 'C', 10, 0}, {"QTY", 'N', 5, 0}, {"NOTE", 'M', 10, 0}}, kind);
    DbfFields t(path(), true, false);
    int i = 0;
    for (const std::string& memo : kMemos) {
      t.BlankRecord();
      t.StringPut(1, "rec" + std::to_string(++i));
      t.NumberPut(2, i);
      t.StringPut(3, memo);
      t.AppendRec();
    }
  }
  std::string path() const { return dir.File("t.dbf"); }
  std::string memo_path() const {
    for (const char* name : {"t.DBT", "t.dbt", "t.fpt", "t.FPT"})
      if (std::filesystem::exists(dir.File(name))) return dir.File(name);
    return "";
  }
  TempDir dir;
};

TEST(DamagedTest, DamagedHeadersAreRefusedOnOpen) {
  auto read_error = [](const std::string& p) {
    return Format(core::msg::kErrorOnRead, p.c_str());
  };
  auto invalid = [](const std::string& p) {
    return Format(core::msg::kHeaderInvalid, p.c_str());
  };
  auto encrypted = [](const std::string& p) {
    return Format(core::msg::kTableEncrypted, p.c_str());
  };
  auto truncate = [](uint64_t size) {
    return
        [size](const std::string& p) { std::filesystem::resize_file(p, size); };
  };
  auto at = [](uint64_t offset, std::string bytes) {
    return [offset, bytes](const std::string& p) { Patch(p, offset, bytes); };
  };
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
    std::function<std::string(const std::string&)> message;
    // A second message that is as right: a header longer than the file is
    // a short read of the descriptors and a header that does not fit.
    std::function<std::string(const std::string&)> or_message = nullptr;
  } cases[] = {
      {"file shorter than the header", truncate(20), read_error},
      {"file ends inside the descriptors", truncate(100), read_error, invalid},
      {"version byte unknown", at(0, std::string(1, '\0')), invalid},
      {"version byte 0xFF", at(0, "\xFF"), invalid},
      {"encrypted", at(15, "\x01"), encrypted},
      {"header length 0", at(8, LE16(0)), invalid},
      {"header length below the fixed part", at(8, LE16(32)), invalid},
      {"header length without descriptors", at(8, LE16(33)), invalid},
      {"header length cuts a descriptor", at(8, LE16(kHeaderLength - 16)),
       invalid},
      {"header length one descriptor more", at(8, LE16(kHeaderLength + 32)),
       invalid},
      {"header length beyond the file", at(8, LE16(0xFFFF)), read_error,
       invalid},
      // The terminator overwritten and the header 16 bytes longer: the
      // descriptor area is not a whole number of descriptors.
      {"descriptor area not whole descriptors",
       [](const std::string& p) {
         Patch(p, 128, "X");
         Patch(p, 8, LE16(kHeaderLength + 16));
       },
       invalid},
      {"record length 0", at(10, LE16(0)), invalid},
      {"record length one more than the fields",
       at(10, LE16(kRecordLength + 1)), invalid},
      {"record length one less than the fields",
       at(10, LE16(kRecordLength - 1)), invalid},
      {"record length 65535", at(10, LE16(0xFFFF)), invalid},
      {"field wider than the record", at(32 + 16, "\xC8"), invalid},
      {"C field width with a high byte", at(32 + 17, "\x01"), invalid},
      {"record count one beyond the file", at(4, LE32(4)), invalid},
      {"record count 2^32 - 1", at(4, LE32(0xFFFFFFFF)), invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table table(TableKind::kDBaseIII);
    c.damage(table.path());
    const std::string error =
        ErrorOf([&] { DbfFields t(table.path(), false, true); });
    if (c.or_message && error == c.or_message(table.path())) continue;
    EXPECT_EQ(error, c.message(table.path()));
  }
}

TEST(DamagedTest, FileCutInsideTheLastRecordIsRefused) {
  // The header is whole and counts three records, but the file ends inside
  // the last one.
  Table table(TableKind::kDBaseIII);
  std::filesystem::resize_file(table.path(),
                               kHeaderLength + 3 * kRecordLength - 5);
  EXPECT_EQ(ErrorOf([&] { DbfFields t(table.path(), false, true); }),
            Format(core::msg::kHeaderInvalid, table.path().c_str()));
}

TEST(DamagedTest, DamagedMemoReferencesAreReported) {
  struct Kind {
    const char* name;
    TableKind kind;
  } kinds[] = {{"dBase III", TableKind::kDBaseIII},
               {"dBase IV", TableKind::kDBaseIV},
               {"FoxPro 2", TableKind::kFoxPro2}};
  // The NOTE field of record 2 is overwritten with these ten bytes.
  struct Case {
    const char* what;
    std::string field;
    bool bad_memo;  // "Memo record is bad" (else an invalid number)
  } cases[] = {
      {"block beyond the memo file", "     99999", true},
      {"block 2^32 - 1", "4294967295", true},
      {"block beyond 32 bits", "4294967296", true},
      {"negative block", "        -3", true},
      {"block number with letters", "     12abc", false},
  };
  for (const Kind& k : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.name) + ": " + c.what);
      Table table(k.kind);
      Patch(table.path(), kHeaderLength + kRecordLength + kNoteOffset, c.field);
      DbfFields t(table.path(), false, true);
      t.GetRec(1);
      EXPECT_EQ(t.StringGet(3), kMemos[0]);
      t.GetRec(2);
      const std::string expected =
          c.bad_memo ? Format(core::msg::kMemoBad, table.memo_path().c_str())
                     : Format(core::msg::kInvalidNumeric,
                              ("t->NOTE (" + c.field + ")").c_str());
      EXPECT_EQ(ErrorOf([&] { t.StringGet(3); }), expected);
      EXPECT_EQ(ErrorOf([&] { t.MemoSize(3); }), expected);
      t.GetRec(3);
      EXPECT_EQ(t.StringGet(3), kMemos[2]);
    }
  }
}

TEST(DamagedTest, DamagedMemoBlocksAreReported) {
  // Record 2's memo block: dBase IV at block 2, FoxPro at block 9 (after
  // the 512-byte header and record 1's one 64-byte block).
  struct Case {
    const char* what;
    TableKind kind;
    uint64_t offset;
    std::string bytes;
    bool bad_memo;  // else the text reads whole
  } cases[] = {
      {"dBase IV block without its marker", TableKind::kDBaseIV, 2 * 512,
       std::string(2, '\0'), true},
      // Read to the end of the file, such a memo would hand out the bytes
      // of the memos behind it.
      {"dBase IV stored length beyond the file", TableKind::kDBaseIV,
       2 * 512 + 4, LE32(0x7FFFFFF0), true},
      {"FoxPro record type unknown", TableKind::kFoxPro2, 9 * 64,
       std::string("\x00\x00\x00\x07", 4), true},
      {"FoxPro stored length beyond the file", TableKind::kFoxPro2, 9 * 64 + 4,
       "\x7F\xFF\xFF\xF0", true},
      {"dBase IV memo intact", TableKind::kDBaseIV, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table table(c.kind);
    Patch(table.memo_path(), c.offset, c.bytes);
    const auto memo_size = std::filesystem::file_size(table.memo_path());
    DbfFields t(table.path(), false, true);
    t.GetRec(2);
    std::string text;
    const std::string error = ErrorOf([&] { text = t.StringGet(3); });
    if (c.bad_memo) {
      EXPECT_EQ(error, Format(core::msg::kMemoBad, table.memo_path().c_str()));
    } else {
      EXPECT_EQ(error, "");
      EXPECT_LE(text.size(), memo_size);
      EXPECT_EQ(text.substr(0, kMemos[1].size()), kMemos[1]);
    }
  }
}

TEST(DamagedTest, LoopingDb4FreeChainDoesNotHang) {
  // One more block at the end of the memo file is made a free chunk whose
  // link points back to itself, and the file header's chain starts there.
  // A memo too large for it must still be written (at the end) and every
  // memo read back.
  Table table(TableKind::kDBaseIV);
  const std::string memo_path = table.memo_path();
  std::string bytes = ReadFile(memo_path);
  ASSERT_EQ(bytes.size() % 512, 0u);
  const uint32_t loop = static_cast<uint32_t>(bytes.size() / 512);
  bytes += LE32(loop) + LE32(1) + std::string(504, '\0');
  WriteFile(memo_path, bytes);
  Patch(memo_path, 0, LE32(loop));

  const std::string big(3000, 'b');
  {
    DbfFields t(table.path(), true, false);
    t.GetRec(3);
    ASSERT_TRUE(t.MemoWrite(3, big.data(), big.size()));
    t.PutRec(3);
    t.GetRec(1);
    ASSERT_TRUE(t.StringPut(3, "new first"));
    t.PutRec(1);
  }
  DbfFields t(table.path(), false, true);
  t.GetRec(1);
  EXPECT_EQ(t.StringGet(3), "new first");
  t.GetRec(2);
  EXPECT_EQ(t.StringGet(3), kMemos[1]);
  t.GetRec(3);
  EXPECT_EQ(t.StringGet(3), big);
}

TEST(DamagedTest, MemoCheckNamesEachDamagedRecord) {
  // dBase IV memos: record 1 at block 1, record 2 at blocks 2-4, record 3
  // at block 5; FoxPro: 8, 9-32, 33. The pointer field of record r lies at
  // kHeaderLength + (r - 1) * kRecordLength + kNoteOffset.
  auto pointer_of = [](int recno) {
    return kHeaderLength + (recno - 1) * kRecordLength + kNoteOffset;
  };
  struct Case {
    const char* what;
    TableKind kind;
    bool in_table;  // else in the memo file
    uint64_t offset;
    std::string bytes;
    std::vector<std::string> faults;
    uint32_t chain_head = 0;  // set in the dBase IV header when not 0
  } cases[] = {
      {"intact dBase IV", TableKind::kDBaseIV, false, 0, "", {}},
      {"intact FoxPro", TableKind::kFoxPro2, false, 0, "", {}},
      {"intact dBase III", TableKind::kDBaseIII, false, 0, "", {}},
      {"two records share a memo",
       TableKind::kDBaseIV,
       true,
       pointer_of(2),
       "         1",
       {"record 1 field NOTE: memo blocks 1-1 shared with record 2 field "
        "NOTE"}},
      {"pointer beyond the file",
       TableKind::kDBaseIII,
       true,
       pointer_of(3),
       "       999",
       {"record 3 field NOTE: memo block 999 is outside the memo file"}},
      {"pointer into the FoxPro header",
       TableKind::kFoxPro2,
       true,
       pointer_of(1),
       "         3",
       {"record 1 field NOTE: memo block 3 is outside the memo file"}},
      {"length beyond the file",
       TableKind::kDBaseIV,
       false,
       2 * 512 + 4,
       LE32(0x7FFFFFF0),
       {"record 2 field NOTE: memo at block 2 is damaged (block header or "
        "length)"}},
      {"free chain at a live memo",
       TableKind::kDBaseIV,
       false,
       0,
       LE32(5),
       {"memo free chain leads to the memo at block 5"}},
      {"free chunk inside a memo",
       TableKind::kDBaseIV,
       false,
       3 * 512,
       LE32(6) + LE32(1),
       {"record 2 field NOTE: memo blocks 2-4 shared with the free chain"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table table(c.kind);
    Patch(c.in_table ? table.path() : table.memo_path(), c.offset, c.bytes);
    if (c.chain_head != 0) Patch(table.memo_path(), 0, LE32(c.chain_head));
    DbfFields t(table.path(), false, true);
    std::vector<std::string> faults;
    EXPECT_NO_THROW(faults = CheckMemos(&t));
    EXPECT_EQ(faults, c.faults);
  }
}

TEST(DamagedTest, FreeChainLeadingToALiveMemoIsRefused) {
  // The chain's head names record 3's block: a new memo must not go there.
  Table table(TableKind::kDBaseIV);
  Patch(table.memo_path(), 0, LE32(5));
  const std::string before = ReadFile(table.memo_path());
  {
    DbfFields t(table.path(), true, true);
    t.GetRec(1);
    EXPECT_EQ(ErrorOf([&] { t.StringPut(3, "new"); }),
              Format(core::msg::kMemoBad, table.memo_path().c_str()));
  }
  EXPECT_EQ(ReadFile(table.memo_path()), before);
  DbfFields t(table.path(), false, true);
  for (int r = 1; r <= 3; ++r) {
    t.GetRec(r);
    EXPECT_EQ(t.StringGet(3), kMemos[r - 1]);
  }
}

}  // namespace
}  // namespace vpdir::dbf
