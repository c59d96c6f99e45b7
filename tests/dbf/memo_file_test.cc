/*
 * Tests the layer that stores variable-length record text in memo files of three on-disk layouts:
 * dBase III, dBase IV and FoxPro. Most tests build a MemoFixture, which writes a fresh memo file
 * beside a table name in a temp directory. They open it through OpenMemoFile, write with
 * MemoWrite, read back through MemoSize and then MemoRead, and check the raw bytes with ReadFile
 * and Patch. Other tests patch damaged headers, block numbers or dBase IV free chains and then
 * reopen, and some check locking, rename and zap. The rest read files made by other programs,
 * including Python scripts that are skipped when no interpreter can run them.
 */
#include "dbf/memo_file.h"

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "dbf/dbf_fields.h"
#include "gtest/gtest.h"
#include "support/error_of.h"
#include "support/file_bytes.h"
#include "support/make_table.h"
#include "support/temp_dir.h"

namespace vpdir::dbf {
namespace {

using core::DbfError;
using core::Format;
using test_support::BE32;
using test_support::DataFile;
using test_support::ErrorOf;
using test_support::Hex;
using test_support::LE32;
using test_support::Patch;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// Builds the exact text expected when a memo record or header is refused, formatted with the memo
// file's path, so ErrorOf results compare as plain strings.
std::string Bad(const std::string& path) {
  return Format(core::msg::kMemoBad, path.c_str());
}

// The three memo formats as the table object meets them.
enum class Kind { kDb3, kDb4, kFpt };

// Per-format facts the tests check against: the table version byte OpenMemoFile takes, the kind
// WriteNewMemoFile takes, the memo extension, the first block a fresh file hands out, and the
// block size.
struct KindInfo {
  uint8_t version;
  NewMemoKind new_kind;
  const char* ext;
  // For FoxPro this is 8 because a new file's 512-byte header fills 8 blocks of 64 bytes.
  uint32_t first_block;  // where the first memo of a new file goes
  uint32_t block_size;
};

// kFpt leaves the switch and reaches the final return, so any kind other than the two dBase ones
// gets the FoxPro values. The version-to-format mapping is checked in
// OpenMemoFileChoosesTheFormatByVersion.
KindInfo Info(Kind kind) {
  switch (kind) {
    case Kind::kDb3:
      return {0x83, NewMemoKind::kDb3, ".dbt", 1, 512};
    case Kind::kDb4:
      return {0x8B, NewMemoKind::kDb4, ".dbt", 1, 512};
    case Kind::kFpt:
      break;
  }
  return {0xF5, NewMemoKind::kFoxPro, ".fpt", 8, 64};
}

// Used only to label SCOPED_TRACE output.
const char* KindName(Kind kind) {
  return kind == Kind::kDb3   ? "dBase III"
         : kind == Kind::kDb4 ? "dBase IV"
                              : "FoxPro";
}

// A table name "t.dbf" in a temp directory, with an empty memo file of the
// kind beside it.
struct MemoFixture {
  // The file is written in the body, after kind and dir are both constructed, so MemoPath can use
  // them. The table name "T" goes into the header.
  explicit MemoFixture(Kind k) : kind(k) {
    WriteNewMemoFile(Info(kind).new_kind, MemoPath(), "T");
  }
  std::string TablePath() const { return dir.File("t.dbf"); }
  std::string MemoPath() const {
    return dir.File(std::string("t") + Info(kind).ext);
  }
  // Each call opens a new Db3Memo on the same file. Tests that patch bytes close their first
  // handle in an inner scope and then open again, so the new handle sees the patched header.
  std::unique_ptr<Db3Memo> Open(bool shared = false,
                                LockProtocol protocol = LockProtocol::kDefault,
                                bool read_write = true) const {
    // Only the table path is given; OpenMemoFile finds the memo file beside it from the version
    // byte.
    return OpenMemoFile(TablePath(), Info(kind).version, read_write, shared,
                        protocol);
  }
  // Sizes the buffer with MemoSize, then shrinks it to the count MemoRead actually delivered.
  // Block 0 yields an empty string, since both calls return 0 for it.
  std::string Read(Db3Memo& memo, uint32_t block) const {
    std::string text(memo.MemoSize(block), '\0');
    text.resize(memo.MemoRead(text.data(), block, text.size()));
    return text;
  }
  // An old_block of 0 means the record had no memo. The result is the block where the text now
  // starts, or 0 for empty text.
  uint32_t Write(Db3Memo& memo, const std::string& text,
                 uint32_t old_block = 0) const {
    return memo.MemoWrite(text.data(), old_block, text.size());
  }

  // Declared before dir, so it is set before the temp directory is made.
  Kind kind;
  TempDir dir;
};

// Deterministic text with a letter every 7 bytes, so a shifted or misplaced block shows as a
// mismatch. Example: Text(10) is "axxxxxxhxx", with 'a' at 0 and 'a' + 7 = 'h' at 7.
std::string Text(size_t length, char fill = 'x') {
  std::string s(length, fill);
  for (size_t i = 0; i < length; i += 7) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// New files --------------------------------------------------------------

TEST(MemoFileTest, NewFilesHaveTheBytesOfTheirKind) {
  // Returns size zero bytes with each string laid over them at its offset.
  auto with = [](size_t size, std::vector<std::pair<size_t, std::string>> at) {
    std::string bytes(size, '\0');
    for (const auto& [offset, s] : at) bytes.replace(offset, s.size(), s);
    return bytes;
  };
  // A new dBase IV file is only this 24-byte header. It holds next free block 1 at 0, the first 8
  // characters of the table name at 8 ("TABLENAME9" becomes "TABLENAM"), two fixed bytes at 18,
  // and block size 512 at 20.
  const std::string db4_header = with(
      24, {{0, LE32(1)}, {8, "TABLENAM"}, {18, "\x02\x01"}, {20, LE32(512)}});
  // A dBase III file is its 512-byte header plus one 0x1A byte, 513 in all. FoxPro stores next
  // free block 8 and block size 64 big-endian. The two copy kinds pad a header to a full 512
  // bytes.
  struct Case {
    NewMemoKind kind;
    std::string expected;
  } cases[] = {
      {NewMemoKind::kDb3,
       with(513, {{0, LE32(1)}, {8, "TABLENAM"}, {512, "\x1A"}})},
      {NewMemoKind::kDb4, db4_header},
      {NewMemoKind::kFoxPro, with(512, {{0, BE32(8)}, {4, BE32(64)}})},
      {NewMemoKind::kCopyDb4, db4_header + std::string(512 - 24, '\0')},
      {NewMemoKind::kCopyOther, with(512, {{0, LE32(1)}, {8, "TABLENAM"}})},
  };
  // A fresh TempDir per case keeps each kind's file apart.
  for (const Case& c : cases) {
    TempDir dir;
    WriteNewMemoFile(c.kind, dir.File("m"), "TABLENAME9");
    EXPECT_EQ(ReadFile(dir.File("m")), c.expected)
        << "kind " << static_cast<int>(c.kind);
  }
}

// A read-write open extends the 24-byte dBase IV header with zeros to one full 512-byte block. A
// read-only open leaves the file at 24 bytes but still reports the block size stored at offset 20.
TEST(MemoFileTest, NewDb4FileIsMadeOneBlockLongWhenOpenedForWriting) {
  MemoFixture rw(Kind::kDb4);
  rw.Open(false, LockProtocol::kDefault, /*read_write=*/true);
  const std::string bytes = ReadFile(rw.MemoPath());
  ASSERT_EQ(bytes.size(), 512u);
  // Everything past the 24 header bytes is the zero padding the open added.
  EXPECT_EQ(bytes.substr(24), std::string(512 - 24, '\0'));

  MemoFixture ro(Kind::kDb4);
  auto memo = ro.Open(false, LockProtocol::kDefault, /*read_write=*/false);
  EXPECT_EQ(memo->block_size(), 512u);
  EXPECT_EQ(ReadFile(ro.MemoPath()).size(), 24u);
}

// Writing and reading ----------------------------------------------------

TEST(MemoFileTest, TextTakesTheBlocksItNeeds) {
  // blocks is how many blocks a memo of length bytes takes, checked by where the next memo lands.
  // dBase III adds two terminators: 510 + 2 = 512 fits one block, but 511 + 2 = 513 needs two.
  // dBase IV: 504 + 8 = 512. FoxPro: 56 + 8 = 64, and 3000 + 8 = 3008 = 47 × 64.
  struct Case {
    Kind kind;
    size_t length;
    uint32_t blocks;
  } cases[] = {
      // dBase III: text + two terminators.
      {Kind::kDb3, 1, 1},
      {Kind::kDb3, 510, 1},
      {Kind::kDb3, 511, 2},
      {Kind::kDb3, 1022, 2},
      {Kind::kDb3, 1023, 3},
      // dBase IV, 512-byte blocks: 8-byte block header + text.
      {Kind::kDb4, 504, 1},
      {Kind::kDb4, 505, 2},
      // FoxPro, 64-byte blocks: 8-byte block header + text.
      {Kind::kFpt, 56, 1},
      {Kind::kFpt, 57, 2},
      {Kind::kFpt, 3000, 47},
  };
  // Each case gets a fresh file, so the first memo always lands at the kind's first block.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << KindName(c.kind) << " " << c.length);
    MemoFixture f(c.kind);
    auto memo = f.Open();
    const std::string text = Text(c.length);
    const uint32_t first = f.Write(*memo, text);
    EXPECT_EQ(first, Info(c.kind).first_block);
    // The write after a memo goes straight behind it, which shows how many blocks the first text
    // used.
    EXPECT_EQ(f.Write(*memo, "next"), first + c.blocks);
    EXPECT_EQ(memo->MemoSize(first), c.length);
    EXPECT_EQ(f.Read(*memo, first), text);
    // The written memo is whole blocks, so the file ends at a block end.
    EXPECT_EQ(ReadFile(f.MemoPath()).size(),
              (first + c.blocks + 1) * uint64_t{Info(c.kind).block_size});
  }
}

// MemoRead copies at most the count asked for and adds no terminator, so buf[5] keeps its '?'. A
// count of 0 gives 0. Block 0 gives 0 and writes a NUL at buf[0], and MemoSize(0) is 0.
TEST(MemoFileTest, ReadDeliversAtMostTheRequestedBytes) {
  for (Kind kind : {Kind::kDb3, Kind::kDb4, Kind::kFpt}) {
    SCOPED_TRACE(KindName(kind));
    MemoFixture f(kind);
    auto memo = f.Open();
    const uint32_t block = f.Write(*memo, "Hello, memo");
    char buf[6] = {'?', '?', '?', '?', '?', '?'};
    EXPECT_EQ(memo->MemoRead(buf, block, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "Hello");
    EXPECT_EQ(buf[5], '?');
    EXPECT_EQ(memo->MemoRead(buf, block, 0), 0u);
    EXPECT_EQ(memo->MemoRead(buf, 0, 6), 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(memo->MemoSize(0), 0u);
  }
}

// Empty text is never stored: a first write returns 0, and replacing an existing memo with empty
// text returns 0 without growing the file.
TEST(MemoFileTest, EmptyTextStoresNoMemo) {
  for (Kind kind : {Kind::kDb3, Kind::kDb4, Kind::kFpt}) {
    SCOPED_TRACE(KindName(kind));
    MemoFixture f(kind);
    auto memo = f.Open();
    EXPECT_EQ(f.Write(*memo, ""), 0u);
    const uint32_t block = f.Write(*memo, Text(600));
    const size_t size_before = ReadFile(f.MemoPath()).size();
    EXPECT_EQ(f.Write(*memo, "", block), 0u);
    EXPECT_EQ(ReadFile(f.MemoPath()).size(), size_before);
  }
}

// In dBase IV the header's next-free field is the head of a chain of freed chunks. Text(600) needs
// 608 bytes, which is two blocks. Once released, block 1 holds a chunk header with next 3 (the
// file end) and count 2. Text(900), at 908 bytes, needs exactly two blocks, so it reuses block 1.
TEST(MemoFileTest, EmptyTextGivesDb4BlocksBackToTheChain) {
  MemoFixture f(Kind::kDb4);
  auto memo = f.Open();
  const uint32_t block = f.Write(*memo, Text(600));  // 2 blocks at 1
  ASSERT_EQ(f.Write(*memo, "", block), 0u);
  memo->ReleaseMemo(block);  // the record no longer points at it
  const std::string bytes = ReadFile(f.MemoPath());
  EXPECT_EQ(bytes.substr(0, 4), LE32(1));
  EXPECT_EQ(bytes.substr(512, 8), LE32(3) + LE32(2));
  EXPECT_EQ(f.Write(*memo, Text(900)), 1u);  // reused
}

TEST(MemoFileTest, ReplacementNeverOverwritesTheOldMemo) {
  // A replacement written over the old text in place would, cut short,
  // leave neither text: every kind writes it to blocks of its own, and the
  // old memo reads as before until its blocks are released.
  for (Kind kind : {Kind::kDb3, Kind::kDb4, Kind::kFpt}) {
    SCOPED_TRACE(KindName(kind));
    MemoFixture f(kind);
    auto memo = f.Open();
    const uint32_t first = Info(kind).first_block;
    ASSERT_EQ(f.Write(*memo, Text(600)), first);
    const uint32_t other = f.Write(*memo, "other");
    // Replacing the 600-byte memo at first returns a new block past "other", and the old text
    // stays readable until ReleaseMemo.
    const uint32_t shorter = f.Write(*memo, Text(100, 'y'), first);
    EXPECT_GT(shorter, other);
    EXPECT_EQ(f.Read(*memo, first), Text(600));
    memo->ReleaseMemo(first);
    EXPECT_EQ(f.Read(*memo, shorter), Text(100, 'y'));
    EXPECT_EQ(f.Read(*memo, other), "other");
  }
  // dBase III: the next free block moves past each new memo.
  MemoFixture f(Kind::kDb3);
  auto memo = f.Open();
  ASSERT_EQ(f.Write(*memo, Text(600)), 1u);  // blocks 1-2
  ASSERT_EQ(f.Write(*memo, "other"), 3u);
  // 1100 bytes plus 2 terminators takes 3 blocks, 4 to 6, so the header's next free block becomes
  // 7.
  EXPECT_EQ(f.Write(*memo, Text(1100, 'w'), 1), 4u);
  EXPECT_EQ(ReadFile(f.MemoPath()).substr(0, 4), LE32(7));
}

// 1100 + 8 = 1108 bytes takes 3 blocks of 512. Each later size works out the same way: 1508 bytes
// takes 3 blocks and 2008 bytes takes 4.
TEST(MemoFileTest, Db4FreedChunkIsSplitAndReused) {
  MemoFixture f(Kind::kDb4);
  auto memo = f.Open();
  ASSERT_EQ(f.Write(*memo, Text(1100)), 1u);  // 3 blocks: 1-3
  ASSERT_EQ(f.Write(*memo, "b"), 4u);         // end of the file is now 5
  // Prints the chain head from header bytes 0-3. When the head block lies within the file, it adds
  // that block's next and count fields. A bare number means the head is the file end, with no free
  // chunk.
  auto chain = [&] {
    const std::string bytes = ReadFile(f.MemoPath());
    const uint32_t head = core::DecodeLE32(bytes.data());
    std::string out = std::to_string(head);
    if (head * 512 + 8 <= bytes.size()) {
      out += ": next " + std::to_string(core::DecodeLE32(&bytes[head * 512])) +
             " count " +
             std::to_string(core::DecodeLE32(&bytes[head * 512 + 4]));
    }
    return out;
  };
  // The replacing memo goes elsewhere (here: the end); once released, the
  // old memo's three blocks are the chain's first chunk.
  ASSERT_EQ(f.Write(*memo, "elsewhere", 1), 5u);
  EXPECT_EQ(chain(), "6");
  memo->ReleaseMemo(1);
  EXPECT_EQ(chain(), "1: next 6 count 3");
  // A 1-block memo takes the freed chunk's first block and leaves its
  // other two blocks free.
  EXPECT_EQ(f.Write(*memo, "short"), 1u);
  EXPECT_EQ(chain(), "2: next 6 count 2");
  // An exact fit takes the whole chunk; its successor becomes the head.
  EXPECT_EQ(f.Write(*memo, Text(600)), 2u);
  EXPECT_EQ(chain(), "6");
  // Nothing free: appended, and the chain's end moves behind the new memo.
  EXPECT_EQ(f.Write(*memo, Text(1500)), 6u);
  EXPECT_EQ(chain(), "9");
  EXPECT_EQ(f.Read(*memo, 1), "short");
  EXPECT_EQ(f.Read(*memo, 2), Text(600));
  EXPECT_EQ(f.Read(*memo, 4), "b");
  EXPECT_EQ(f.Read(*memo, 6), Text(1500));
  // A chunk too small for the new memo stays in the chain ahead of it.
  EXPECT_EQ(f.Write(*memo, Text(2000), 2), 9u);
  // Released after the 4-block write at 9 to 12, the old 2-block memo becomes the head and links
  // to the new end, 13.
  memo->ReleaseMemo(2);
  EXPECT_EQ(chain(), "2: next 13 count 2");
}

// FoxPro writes even a replacement to the header's next free block and never reuses the old
// blocks.
TEST(MemoFileTest, FoxProAlwaysWritesAtTheNextFreeBlock) {
  MemoFixture f(Kind::kFpt);
  auto memo = f.Open();
  ASSERT_EQ(memo->block_size(), 64u);
  EXPECT_EQ(f.Write(*memo, "first"), 8u);
  EXPECT_EQ(f.Write(*memo, "again", 8), 9u);
  EXPECT_EQ(f.Read(*memo, 8), "first");
  EXPECT_EQ(f.Read(*memo, 9), "again");
  const std::string bytes = ReadFile(f.MemoPath());
  // The header's next free block is big-endian, unlike dBase: 10, after "again" took block 9.
  EXPECT_EQ(bytes.substr(0, 4), BE32(10));
  // Block 9 starts at 9 × 64 = 576 with a big-endian type of 1 for text and a length of 5 that
  // does not count the 8-byte block header.
  EXPECT_EQ(bytes.substr(576, 8), BE32(1) + BE32(5));
}

// A dBase III file whose memo at block 1 runs through 140 blocks of 'x' and 100 'y' bytes with no
// 0x1A, 71780 bytes in all.
TEST(MemoFileTest, Db3LengthIsCappedWithoutTerminator) {
  TempDir dir;
  std::string bytes(512, '\0');
  bytes.replace(0, 4, LE32(200));
  bytes += std::string(140 * 512, 'x');
  bytes += std::string(100, 'y');  // a last memo cut short, no 0x1A
  WriteFile(dir.File("t.dbt"), bytes);
  auto memo = OpenMemoFile(dir.File("t.dbf"), 0x83, false, false,
                           LockProtocol::kDefault);
  // With no terminator in reach, the size is capped at kMaxDb3Length.
  EXPECT_EQ(memo->MemoSize(1), Db3Memo::kMaxDb3Length);
  std::string text(70000, '\0');
  // The read stops at 65519 bytes even with a 70000-byte buffer.
  EXPECT_EQ(memo->MemoRead(text.data(), 1, text.size()), 65519u);
  // Block 141 starts at the 'y' bytes: a memo that ends at the end of the file without a
  // terminator still reads its 100 bytes.
  EXPECT_EQ(memo->MemoSize(141), 100u);
}

// Damaged files ----------------------------------------------------------

TEST(MemoFileTest, DamagedMemoRecordsAreReported) {
  // Offsets name the fields of the first memo block. dBase IV block 1 starts at 512 with two
  // marker bytes and a length at 516; FoxPro block 8 starts at 512 with a type and a length at
  // 516. The dBase IV length counts its 8 header bytes, so 512 gives 504 text bytes, while the
  // FoxPro length does not, so 56 stays 56.
  struct Case {
    const char* what;
    Kind kind;
    uint64_t offset;    // patched bytes (in a file holding "hello" at the
    std::string bytes;  // kind's first block and nothing after it)
    uint32_t block;
    int64_t size;  // -1: "Memo record is bad"
  } cases[] = {
      {"dBase III block beyond the file", Kind::kDb3, 0, "", 2, -1},
      {"dBase IV block beyond the file", Kind::kDb4, 0, "", 2, -1},
      {"FoxPro block beyond the file", Kind::kFpt, 0, "", 9, -1},
      {"huge block number", Kind::kDb4, 0, "", 0xFFFFFFFF, -1},
      {"FoxPro block inside the header", Kind::kFpt, 0, "", 7, -1},
      {"dBase IV block without FF FF", Kind::kDb4, 513, std::string(1, '\0'), 1,
       -1},
      {"dBase IV stored length below 8", Kind::kDb4, 516, LE32(3), 1, -1},
      {"FoxPro record type 2", Kind::kFpt, 512, BE32(2), 8, -1},
      {"FoxPro record type 0 is text", Kind::kFpt, 512, BE32(0), 8, 5},
      // Refused rather than read to the end of the file (into the memos
      // behind it).
      {"dBase IV stored length beyond the file", Kind::kDb4, 516,
       LE32(0xFFFFFFF0), 1, -1},
      {"FoxPro stored length beyond the file", Kind::kFpt, 516,
       BE32(0xFFFFFFFF), 8, -1},
      {"dBase IV stored length to the end of its block", Kind::kDb4, 516,
       LE32(512), 1, 504},
      {"FoxPro stored length to the end of its block", Kind::kFpt, 516,
       BE32(56), 8, 56},
  };
  // Cases with an empty patch keep the file as written and only read a block number that is out of
  // range.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoFixture f(c.kind);
    {
      auto memo = f.Open();
      ASSERT_EQ(f.Write(*memo, "hello"), Info(c.kind).first_block);
    }
    Patch(f.MemoPath(), c.offset, c.bytes);
    auto memo = f.Open();
    // A refused record must fail in both MemoSize and MemoRead, not in just one of them.
    if (c.size < 0) {
      EXPECT_EQ(ErrorOf([&] { memo->MemoSize(c.block); }), Bad(f.MemoPath()));
      char buf[16];
      EXPECT_EQ(ErrorOf([&] { memo->MemoRead(buf, c.block, sizeof buf); }),
                Bad(f.MemoPath()));
    } else {
      EXPECT_EQ(memo->MemoSize(c.block), static_cast<size_t>(c.size));
      EXPECT_EQ(f.Read(*memo, c.block).size(), static_cast<size_t>(c.size));
    }
  }
}

// A refused header must fail the open and leave the file byte for byte as it was. No dBase IV
// padding to 512 is added, unlike the read-write open in
// NewDb4FileIsMadeOneBlockLongWhenOpenedForWriting.
TEST(MemoFileTest, UnusableHeadersAreRefusedOnOpen) {
  struct Case {
    const char* what;
    Kind kind;
    std::string file;
  } cases[] = {
      {"dBase IV block size 0", Kind::kDb4,
       std::string(20, '\0') + LE32(0) + std::string(488, '\0')},
      {"dBase IV block size 8", Kind::kDb4,
       std::string(20, '\0') + LE32(8) + std::string(488, '\0')},
      {"dBase IV block size 2 GB", Kind::kDb4,
       std::string(20, '\0') + LE32(0x7FFFFFFF) + std::string(488, '\0')},
      {"dBase IV header cut short", Kind::kDb4, std::string(10, '\0')},
      {"FoxPro block size 0", Kind::kFpt, BE32(8) + BE32(0x12340000)},
      {"FoxPro header cut short", Kind::kFpt, BE32(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoFixture f(c.kind);
    WriteFile(f.MemoPath(), c.file);
    EXPECT_EQ(ErrorOf([&] { f.Open(); }), Bad(f.MemoPath()));
    EXPECT_EQ(ReadFile(f.MemoPath()), c.file);
  }
}

// Each damaged chain must neither loop forever nor hand out blocks that hold live memos.
TEST(MemoFileTest, DamagedDb4FreeChainEndsAtTheFileEnd) {
  // Memos at blocks 1, 2, 3; block 1 is then overwritten with a damaged
  // free-chunk header. The file ends at block 4.
  struct Case {
    const char* what;
    uint32_t head;
    std::string chunk1;  // free-chunk header at block 1 (next, count)
    std::string chunk2;  // at block 2 (empty: the memo stays)
  } cases[] = {
      {"chunk linked to itself", 1, LE32(1) + LE32(1), ""},
      {"two chunks in a loop", 1, LE32(2) + LE32(1), LE32(1) + LE32(1)},
      {"head far past the end", 0x7FFFFFFF, LE32(4) + LE32(1), ""},
      {"head in the header", 0, LE32(4) + LE32(1), ""},
      {"chunk longer than the file", 1, LE32(4) + LE32(100), ""},
      {"chunk of no blocks", 1, LE32(4) + LE32(0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoFixture f(Kind::kDb4);
    {
      auto memo = f.Open();
      ASSERT_EQ(f.Write(*memo, "one"), 1u);
      ASSERT_EQ(f.Write(*memo, "two"), 2u);
      ASSERT_EQ(f.Write(*memo, "three"), 3u);
    }
    // The head goes into header bytes 0-3, and chunk headers go at the start of block 1 (512) and
    // block 2 (1024).
    Patch(f.MemoPath(), 0, LE32(c.head));
    Patch(f.MemoPath(), 512, c.chunk1);
    if (!c.chunk2.empty()) Patch(f.MemoPath(), 1024, c.chunk2);
    auto memo = f.Open();
    // Two blocks fit nowhere in the chain: the memo goes at the end, and
    // the chain is well formed afterwards, so further writes end too.
    EXPECT_EQ(f.Write(*memo, Text(700)), 4u);
    // Writes of 100, 400 and 700 bytes must also end. The checks below show they left memos 3 and
    // 4 alone.
    for (int i = 0; i < 3; ++i) f.Write(*memo, Text(100 + 300 * i));
    EXPECT_EQ(f.Read(*memo, 4), Text(700));
    EXPECT_EQ(f.Read(*memo, 3), "three");
    // Block 2 is checked only when no chunk header was patched over it. Block 1 always is patched.
    if (c.chunk2.empty()) {
      EXPECT_EQ(f.Read(*memo, 2), "two");
    }
  }
}

// After the write, 512 + 5 bytes keep the header plus "one" and its two terminators without
// padding, and the header is set to claim block 1 is free.
TEST(MemoFileTest, NextFreeBlockInAPartlyWrittenLastBlockIsNotTrusted) {
  // Other programs leave the last memo without padding: its block is in use
  // although the file ends inside it.
  MemoFixture f(Kind::kDb3);
  {
    auto memo = f.Open();
    ASSERT_EQ(f.Write(*memo, "one"), 1u);
  }
  std::filesystem::resize_file(f.MemoPath(), 512 + 5);
  Patch(f.MemoPath(), 0, LE32(1));
  auto memo = f.Open();
  // Block 1 is in use because the file holds data inside it, so the new memo goes to 2.
  EXPECT_EQ(f.Write(*memo, "two"), 2u);
  EXPECT_EQ(f.Read(*memo, 1), "one");
}

// Each next-free value here is zero, points into the header (FoxPro 5) or at a memo (dBase III 1,
// FoxPro 8), or lies far past the end. Writes must still land right after the two memos.
TEST(MemoFileTest, DamagedNextFreeBlockDoesNotOverwriteMemos) {
  struct Case {
    Kind kind;
    uint32_t next_free;
  } cases[] = {
      {Kind::kDb3, 0},          {Kind::kDb3, 1}, {Kind::kDb3, 0xFFFFFFF0},
      {Kind::kFpt, 0},          {Kind::kFpt, 5}, {Kind::kFpt, 8},
      {Kind::kFpt, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << KindName(c.kind) << " next free " << c.next_free);
    MemoFixture f(c.kind);
    const uint32_t first = Info(c.kind).first_block;
    {
      auto memo = f.Open();
      ASSERT_EQ(f.Write(*memo, "one"), first);
      ASSERT_EQ(f.Write(*memo, "two"), first + 1);
    }
    // FoxPro stores this field big-endian, dBase little-endian.
    Patch(f.MemoPath(), 0,
          c.kind == Kind::kFpt ? BE32(c.next_free) : LE32(c.next_free));
    auto memo = f.Open();
    EXPECT_EQ(f.Write(*memo, "new"), first + 2);
    EXPECT_EQ(f.Read(*memo, first), "one");
    EXPECT_EQ(f.Read(*memo, first + 1), "two");
    EXPECT_EQ(f.Write(*memo, "next"), first + 3);
  }
}

// Locks, rename, zap -----------------------------------------------------

TEST(MemoFileTest, MemoLockRegionFollowsTheProtocol) {
  // offset and length are the bytes a writer locks under each protocol. A second handle holds OS
  // locks to show which bytes block a write.
  struct Case {
    LockProtocol protocol;
    uint64_t offset;
    uint64_t length;
  } cases[] = {
      {LockProtocol::kDefault, 0x40000000, 1},
      {LockProtocol::kFoxLock, 0x40000000, 1},
      {LockProtocol::kDB4Lock, 0xEFFFFFFE, 2},
      {LockProtocol::kClipLock, 1000000000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.protocol));
    MemoFixture f(Kind::kDb3);
    auto memo = f.Open(/*shared=*/true, c.protocol);
    // A short timeout with 20 ms retries makes the blocked write fail quickly with kCanNotLock.
    memo->set_lock_timeout_ms(60);
    memo->set_retry_interval_ms(20);
    DiskFile other(f.MemoPath(), true, true);
    other.OpenFile();
    const std::string cannot_lock =
        Format(core::msg::kCanNotLock, memo->full_name().c_str());
    // Every byte of the region keeps the writer out ...
    for (uint64_t byte = c.offset; byte < c.offset + c.length; ++byte) {
      ASSERT_TRUE(other.OsLock(byte, 1));
      EXPECT_EQ(ErrorOf([&] { f.Write(*memo, "text"); }), cannot_lock);
      other.OsUnlock(byte, 1);
    }
    // ... and the bytes beside it do not.
    ASSERT_TRUE(other.OsLock(c.offset - 1, 1));
    ASSERT_TRUE(other.OsLock(c.offset + c.length, 1));
    EXPECT_EQ(f.Write(*memo, "text"), 1u);
    // The successful write leaves no locks counted on the memo.
    EXPECT_EQ(memo->lock_count(), 0);
    // The writer let go of the region.
    EXPECT_TRUE(other.OsLock(c.offset, c.length));
  }
}

// The memo files are made with upper-case extensions. RenameMemo keeps that case for the new name,
// as renamed_table.DBT or .FPT shows.
TEST(MemoFileTest, RenameMemoKeepsItsExtensionAndRenamesTheHeader) {
  for (Kind kind : {Kind::kDb3, Kind::kDb4, Kind::kFpt}) {
    SCOPED_TRACE(KindName(kind));
    TempDir dir;
    const std::string ext = kind == Kind::kFpt ? ".FPT" : ".DBT";
    WriteNewMemoFile(Info(kind).new_kind, dir.File("old" + ext), "OLD");
    auto memo = OpenMemoFile(dir.File("old.dbf"), Info(kind).version, true,
                             false, LockProtocol::kDefault);
    const uint32_t block = memo->MemoWrite("kept", 0, 4);
    const std::string header_before = ReadFile(dir.File("old" + ext));

    memo->RenameMemo(dir.File("renamed_table.dbf"));

    EXPECT_FALSE(std::filesystem::exists(dir.File("old" + ext)));
    const std::string bytes = ReadFile(dir.File("renamed_table" + ext));
    ASSERT_GE(bytes.size(), 512u);
    if (kind == Kind::kFpt) {
      EXPECT_EQ(bytes, header_before);
    } else {
      // The dBase name field at bytes 8-16 now holds the first 8 characters of the new table name
      // and a NUL. All other bytes stay as they were.
      EXPECT_EQ(bytes.substr(8, 9), std::string("renamed_") + '\0');
      EXPECT_EQ(bytes.substr(0, 8), header_before.substr(0, 8));
      EXPECT_EQ(bytes.substr(17), header_before.substr(17));
    }
    char buf[8];
    // The open handle still reads the memo after the rename.
    EXPECT_EQ(std::string(buf, memo->MemoRead(buf, block, sizeof buf)), "kept");
  }
}

// Four 700-byte memos grow each file past 512 bytes. Zap cuts it back to 512, resets the next free
// block and keeps header bytes 4-511 as they were.
TEST(MemoFileTest, ZapLeavesAnEmptyMemoFile) {
  struct Case {
    Kind kind;
    std::string next_free;
  } cases[] = {
      {Kind::kDb3, LE32(1)},
      {Kind::kDb4, LE32(1)},
      {Kind::kFpt, BE32(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(KindName(c.kind));
    MemoFixture f(c.kind);
    auto memo = f.Open();
    for (int i = 0; i < 4; ++i) f.Write(*memo, Text(700));
    const std::string before = ReadFile(f.MemoPath());
    memo->Zap();
    const std::string bytes = ReadFile(f.MemoPath());
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(bytes.substr(0, 4), c.next_free);
    EXPECT_EQ(bytes.substr(4), before.substr(4, 508));
    EXPECT_EQ(f.Write(*memo, "again"), Info(c.kind).first_block);
    EXPECT_EQ(f.Read(*memo, Info(c.kind).first_block), "again");
  }
}

// A memo opened shared may not be zapped. The error names the "Truncate" operation and the file
// stays unchanged.
TEST(MemoFileTest, ZapNeedsFullAccess) {
  MemoFixture f(Kind::kDb3);
  auto memo = f.Open(/*shared=*/true);
  f.Write(*memo, Text(700));
  const std::string before = ReadFile(f.MemoPath());
  EXPECT_EQ(ErrorOf([&] { memo->Zap(); }),
            Format(core::msg::kRequiresFullAccess, "Truncate",
                   memo->full_name().c_str()));
  EXPECT_EQ(ReadFile(f.MemoPath()), before);
}

// With 64-byte blocks, the 512 bytes a zap keeps end at block 8 = 512 / 64, which becomes the next
// free block and gets the next write.
TEST(MemoFileTest, ZapOfSmallDb4BlocksClearsTheKeptBlocks) {
  // 64-byte blocks: the 512 bytes a zap keeps hold blocks 1 to 7, which
  // held memos; they are cleared and the chain starts past them.
  TempDir dir;
  WriteFile(dir.File("t.dbt"),
            ReadFile(std::string(VPDIR_SOURCE_DIR) +
                     "/tests/data/ndbfreaderex/BDE_TEST_4_64.DBT"));
  auto memo = OpenMemoFile(dir.File("t.dbf"), 0x8B, true, false,
                           LockProtocol::kDefault);
  ASSERT_EQ(memo->block_size(), 64u);
  memo->Zap();
  const std::string bytes = ReadFile(dir.File("t.dbt"));
  ASSERT_EQ(bytes.size(), 512u);
  EXPECT_EQ(bytes.substr(0, 4), LE32(8));
  EXPECT_EQ(bytes.substr(64), std::string(448, '\0'));
  EXPECT_EQ(memo->MemoWrite("again", 0, 5), 8u);
}

// Opening ----------------------------------------------------------------

TEST(MemoFileTest, OpenMemoFileChoosesTheFormatByVersion) {
  // file is the exact name on disk. Opening through "t.dbf" still finds it whatever its case, and
  // full_name reports that on-disk name. Version 0x30 also opens the FoxPro layout, and the lock
  // protocol passed in is kept.
  struct Case {
    uint8_t version;
    const char* file;  // as it exists on disk
    NewMemoKind kind;
    uint32_t block_size;
  } cases[] = {
      {0x83, "T.DBT", NewMemoKind::kDb3, 512},
      {0x8B, "t.DBT", NewMemoKind::kDb4, 512},
      {0xF5, "T.fpt", NewMemoKind::kFoxPro, 64},
      {0x30, "t.FPT", NewMemoKind::kFoxPro, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    WriteNewMemoFile(c.kind, dir.File(c.file), "T");
    auto memo = OpenMemoFile(dir.File("t.dbf"), c.version, true, false,
                             LockProtocol::kDB4Lock);
    EXPECT_EQ(memo->full_name(), dir.File(c.file));
    EXPECT_EQ(memo->block_size(), c.block_size);
    EXPECT_EQ(memo->lock_protocol(), LockProtocol::kDB4Lock);
    EXPECT_EQ(memo->MemoWrite("x", 0, 1) > 0, true);
  }
}

// With no memo file, the error names the expected path, t.dbt. Once a dBase IV memo file exists,
// versions 0x03, 0x8C and 0x02 are refused with an invalid-header error naming the table, so the
// refusal comes from the version.
TEST(MemoFileTest, OpenMemoFileRefusesMissingFilesAndOtherVersions) {
  TempDir dir;
  EXPECT_EQ(ErrorOf([&] {
              OpenMemoFile(dir.File("t.dbf"), 0x83, true, false,
                           LockProtocol::kDefault);
            }),
            Format(core::msg::kFileNotFound, dir.File("t.dbt").c_str()));
  WriteNewMemoFile(NewMemoKind::kDb4, dir.File("t.dbt"), "T");
  for (uint8_t version : {0x03, 0x8C, 0x02}) {
    EXPECT_EQ(ErrorOf([&] {
                OpenMemoFile(dir.File("t.dbf"), version, true, false,
                             LockProtocol::kDefault);
              }),
              Format(core::msg::kHeaderInvalid, dir.File("t.dbf").c_str()));
  }
}

// Files written by other programs ----------------------------------------

// Just enough of a table file to find its memo block numbers.
struct TableImage {
  // The table's first byte, passed to OpenMemoFile.
  uint8_t version = 0;
  // Per live record, the block numbers of its memo fields in field order.
  std::vector<std::vector<uint32_t>> memo_blocks;
};

// Reads the record count at 4, the header length at 8 and the record length at 10. It walks the
// 32-byte field descriptors from 32 until a 0x0D byte or the header end. A field's type is at +11
// and its width at +16. Offsets start at 1 to skip each record's deletion byte.
TableImage ParseTable(const std::string& path) {
  const std::string b = ReadFile(path);
  TableImage t;
  // A file shorter than the fixed header yields version 0 and no records.
  if (b.size() < 32) return t;
  t.version = static_cast<uint8_t>(b[0]);
  const uint32_t count = core::DecodeLE32(&b[4]);
  const uint16_t header_length = core::DecodeLE16(&b[8]);
  const uint16_t record_length = core::DecodeLE16(&b[10]);
  struct Field {
    size_t offset, width;
  };
  std::vector<Field> memo_fields;
  size_t offset = 1;
  for (size_t d = 32; d + 32 <= header_length && b[d] != '\r'; d += 32) {
    const char type = b[d + 11];
    const size_t width = static_cast<uint8_t>(b[d + 16]);
    if (type == 'M' || type == 'G' || type == 'B')
      memo_fields.push_back({offset, width});
    offset += width;
  }
  for (uint32_t r = 0; r < count; ++r) {
    const size_t at = header_length + size_t{r} * record_length;
    // Records cut off by the file end, or whose deletion byte is not a blank, are skipped.
    if (at + record_length > b.size() || b[at] != ' ') continue;
    std::vector<uint32_t> blocks;
    for (const Field& field : memo_fields) {
      const std::string raw = b.substr(at + field.offset, field.width);
      // A 4-byte memo field holds a binary little-endian block number. Wider fields hold
      // right-aligned ASCII digits, and an all-blank field counts as block 0.
      if (field.width == 4) {
        blocks.push_back(core::DecodeLE32(raw.data()));
      } else {
        const size_t digits = raw.find_first_not_of(' ');
        blocks.push_back(
            digits == std::string::npos
                ? 0
                : static_cast<uint32_t>(std::stoul(raw.substr(digits))));
      }
    }
    t.memo_blocks.push_back(blocks);
  }
  return t;
}

TEST(MemoFileTest, ReadsMemoFilesOfOtherPrograms) {
  // Count, total length and FNV-1a hash (each text followed by a NUL) of
  // the non-empty memos of the live records, as python3-dbfread reads them
  // (its dBase IV reader ignores the stored length, so dBase IV is checked
  // on its own below).
  struct Case {
    const char* table;
    size_t memos;
    uint64_t total;
    uint64_t hash;
  } cases[] = {
      {"infused-dbf/dbase_83.dbf", 67, 24754, 0x63dcf357e81ffbc3},
      {"infused-dbf/dbase_f5.dbf", 211, 27470, 0x4a23c22fbbab557a},
      {"infused-dbf/dbase_30.dbf", 303, 33909, 0xa6e7f6e444cd381f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const TableImage table = ParseTable(DataFile(c.table));
    // Opened read-only and shared, so the data files are never changed.
    auto memo = OpenMemoFile(DataFile(c.table), table.version, false, true,
                             LockProtocol::kDefault);
    size_t memos = 0;
    uint64_t total = 0;
    // FNV-1a 64: start from the offset basis, and for each byte xor it in and multiply by the FNV
    // prime.
    uint64_t hash = 0xcbf29ce484222325;
    for (const auto& record : table.memo_blocks) {
      for (uint32_t block : record) {
        std::string text(memo->MemoSize(block), '\0');
        text.resize(memo->MemoRead(text.data(), block, text.size()));
        // Empty memos, including block 0 fields, are left out of the count.
        if (text.empty()) continue;
        ++memos;
        total += text.size();
        for (char ch : text + '\0') {
          hash ^= static_cast<uint8_t>(ch);
          hash *= 0x100000001b3;
        }
      }
    }
    EXPECT_EQ(memos, c.memos);
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(hash, c.hash);
  }
}

TEST(MemoFileTest, Db4TextIsTheStoredLengthNotTheOldTextBehindIt) {
  // Several memos of this file were shortened in place: the bytes of the
  // longer text they replaced follow the stored length.
  const char* expected[] = {"First memo\r\n", "Second memo",
                            "Thierd memo",    "Fourth memo",
                            "Fifth memo",     "Sixth memo",
                            "Seventh memo",   "Eigth memo",
                            "Nineth memo",    ""};
  const std::string path = DataFile("infused-dbf/dbase_8b.dbf");
  const TableImage t = ParseTable(path);
  // The table has ten live records, one per expected text. The last one's memo reads as empty.
  ASSERT_EQ(t.memo_blocks.size(), std::size(expected));
  auto memo =
      OpenMemoFile(path, t.version, false, true, LockProtocol::kDefault);
  EXPECT_EQ(memo->block_size(), 512u);
  for (size_t r = 0; r < t.memo_blocks.size(); ++r) {
    // Only the first memo field of each record is read.
    const uint32_t block = t.memo_blocks[r][0];
    std::string text(memo->MemoSize(block), '\0');
    text.resize(memo->MemoRead(text.data(), block, text.size()));
    EXPECT_EQ(text, expected[r]) << "record " << r + 1;
  }
}

TEST(MemoFileTest, ReadsTheSameTextsFromDbaseIIIAndIVFiles) {
  // One table saved by the BDE as dBase III, as dBase IV with 512-byte and
  // with 64-byte blocks; records 3 and 4 have no memo.
  const std::string first = ">aAaA aAaA aAaA aAaA aAaA aAaA aAaA aAaA>";
  std::string second;
  for (const char* table :
       {"ndbfreaderex/BDE_TEST_3_512.dbf", "ndbfreaderex/BDE_TEST_4_512.dbf",
        "ndbfreaderex/BDE_TEST_4_64.dbf"}) {
    SCOPED_TRACE(table);
    const TableImage t = ParseTable(DataFile(table));
    ASSERT_EQ(t.memo_blocks.size(), 4u);
    auto memo = OpenMemoFile(DataFile(table), t.version, false, true,
                             LockProtocol::kDefault);
    auto read = [&](uint32_t block) {
      std::string text(memo->MemoSize(block), '\0');
      text.resize(memo->MemoRead(text.data(), block, text.size()));
      return text;
    };
    EXPECT_EQ(read(t.memo_blocks[0][0]), first);
    const std::string text = read(t.memo_blocks[1][0]);
    EXPECT_EQ(text.size(), 1180u);
    EXPECT_EQ(text.substr(0, 14), ">\r\nbBbBbBbbbbB");
    EXPECT_EQ(text.substr(text.size() - 20), "bbBBBbbBBBBbbBBBBBB>");
    // The first table's second memo becomes the reference, so all three formats must yield
    // byte-identical text.
    if (second.empty()) second = text;
    EXPECT_EQ(text, second);
    // Records 3 and 4 hold block 0, which means no memo.
    EXPECT_EQ(t.memo_blocks[2][0], 0u);
    EXPECT_EQ(t.memo_blocks[3][0], 0u);
  }
}

// Runs a Python 3 script with the system interpreter (where the Debian
// packages python3-dbf and python3-dbfread live); returns its output, or
// nullopt when it could not run.
std::optional<std::string> RunPython(const std::string& dir,
                                     const std::string& script) {
  // The script is written into dir and run with dir as the working directory. The 2>&1 makes a
  // Python error part of the output.
  const std::string path = dir + "/script.py";
  WriteFile(path, script);
  FILE* pipe = popen(
      ("cd '" + dir + "' && /usr/bin/python3 script.py 2>&1").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // A failed start or a nonzero exit, such as a missing module, gives nullopt.
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// The text python3-dbf is asked to store in record i: n bytes.
std::string PyText(int i, size_t n) {
  std::string unit = std::string(1, static_cast<char>('A' + i)) + "xyz";
  std::string s;
  while (s.size() < n) s += unit;
  return s.substr(0, n);
}

TEST(MemoFileTest, ExchangesMemosWithPythonDbf) {
  // python3-dbf writes the tables and memos; we read them, then replace
  // memos and add new ones; python3-dbfread reads the result.
  const size_t lengths[] = {1, 510, 511, 512, 2000};
  for (const char* kind : {"db3", "fp"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    const auto made = RunPython(dir.File(""), std::string(R"(
import dbf
t = dbf.Table('t', 'NAME C(10); NOTE M', dbf_type=')") +
                                                  kind + R"(')
t.open(dbf.READ_WRITE)
for i, n in enumerate((1, 510, 511, 512, 2000)):
    unit = chr(65 + i) + 'xyz'
    t.append(('r%d' % i, (unit * n)[:n]))
t.close()
)");
    // Without python3-dbf the test is skipped, not failed.
    if (!made) GTEST_SKIP() << "python3-dbf is not available";

    const std::string table_path = dir.File("t.dbf");
    const TableImage t = ParseTable(table_path);
    ASSERT_EQ(t.memo_blocks.size(), std::size(lengths));
    std::vector<std::string> expected;
    {
      // Opened read-write in an inner scope, so the handle is closed before dbfread reads the
      // files.
      auto memo = OpenMemoFile(table_path, t.version, true, false,
                               LockProtocol::kDefault);
      for (size_t i = 0; i < std::size(lengths); ++i) {
        const uint32_t block = t.memo_blocks[i][0];
        std::string text(memo->MemoSize(block), '\0');
        text.resize(memo->MemoRead(text.data(), block, text.size()));
        EXPECT_EQ(text, PyText(static_cast<int>(i), lengths[i]))
            << "record " << i;
        expected.push_back(text);
      }
      // Replace the memos of records 1 and 3 (shorter, longer) and store the
      // new block numbers in the records.
      const std::string table_bytes = ReadFile(table_path);
      const size_t header_length = core::DecodeLE16(&table_bytes[8]);
      const size_t record_length = core::DecodeLE16(&table_bytes[10]);
      for (size_t i : {size_t{0}, size_t{2}}) {
        // Record 1 grows from 1 byte to 700 'k'-filled bytes. Record 3 shrinks from 511 bytes to
        // 100 'm'-filled bytes.
        expected[i] = Text(i == 0 ? 700 : 100, static_cast<char>('k' + i));
        const uint32_t block = memo->MemoWrite(
            expected[i].data(), t.memo_blocks[i][0], expected[i].size());
        char field[11];
        // The new block number is written as ten right-aligned digits over the NOTE field, which
        // follows the deletion byte and the 10-byte NAME field.
        std::snprintf(field, sizeof field, "%10u", block);
        Patch(table_path, header_length + i * record_length + 1 + 10,
              std::string(field, 10));
      }
    }
    // dbfread prints each NOTE hex-encoded from latin-1, one line per record, in record order.
    const auto read = RunPython(dir.File(""), R"(
import binascii, dbfread
for r in dbfread.DBF('t.dbf', encoding='latin-1'):
    print(binascii.hexlify(r['NOTE'].encode('latin-1')).decode())
)");
    ASSERT_TRUE(read.has_value());
    std::string want;
    for (const std::string& text : expected) want += Hex(text) + "\n";
    EXPECT_EQ(*read, want);
  }
}

TEST(MemoFileTest, DbaseSevenMemoIsRefused) {
  const TableImage t = ParseTable(DataFile("ndbfreaderex/BDE_TEST_7_64.dbf"));
  // 0x8C is the version OpenMemoFile refuses with an invalid-header error naming the table.
  ASSERT_EQ(t.version, 0x8C);
  const std::string table = DataFile("ndbfreaderex/BDE_TEST_7_64.dbf");
  EXPECT_EQ(ErrorOf([&] {
              OpenMemoFile(table, t.version, false, true,
                           LockProtocol::kDefault);
            }),
            Format(core::msg::kHeaderInvalid, table.c_str()));
}

// Names and empty memos as other readers expect them ---------------------

TEST(MemoFileTest, MemoFileNameTakesTheLetterCaseOfTheTableExtension) {
  // The memo extension follows the case of the table extension: all upper gives upper, and mixed
  // "Dbf" gives lower. A name with no extension, "T", gets ".DBT". A FoxPro ".dbc" maps to ".dct"
  // and other extensions to ".fpt", and a dot in a directory name does not count.
  struct Case {
    const char* table;
    bool foxpro;
    const char* memo;
  } cases[] = {
      {"/d/t.dbf", false, "/d/t.dbt"},        {"/d/T.DBF", false, "/d/T.DBT"},
      {"/d/t.dbf", true, "/d/t.fpt"},         {"/d/T.DBF", true, "/d/T.FPT"},
      {"/d/t.Dbf", false, "/d/t.dbt"},        {"/d/T", false, "/d/T.DBT"},
      {"/d/x.dbc", true, "/d/x.dct"},         {"/d/X.DBC", true, "/d/X.DCT"},
      {"/D.DIR/t.tab", true, "/D.DIR/t.fpt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(MemoFileName(c.table, c.foxpro), c.memo);
  }
}

// MakeTable writes the memo file in the case of the table name. After it is renamed to the other
// case, DbfFields must still find it to store and read text.
TEST(MemoFileTest, NewMemoFileTakesTheTableCaseAndOpeningFindsEither) {
  struct Case {
    dbf::TableKind kind;
    const char* table;
    const char* memo;        // as the builder writes it
    const char* other_case;  // the same file renamed, still found
  } cases[] = {
      {TableKind::kDBaseIII, "t.dbf", "t.dbt", "t.DBT"},
      {TableKind::kDBaseIV, "T.DBF", "T.DBT", "T.dbt"},
      {TableKind::kFoxPro2, "t.dbf", "t.fpt", "t.FPT"},
      {TableKind::kFoxPro2, "T.DBF", "T.FPT", "T.fpt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    TempDir dir;
    test_support::MakeTable(dir.File(c.table), {{"NOTES", 'M'}}, c.kind);
    ASSERT_TRUE(std::filesystem::exists(dir.File(c.memo)));
    std::filesystem::rename(dir.File(c.memo), dir.File(c.other_case));
    DbfFields t(dir.File(c.table), true, false);
    t.BlankRecord();
    t.StringPut(1, "text");
    t.AppendRec();
    t.GetRec(1);
    EXPECT_EQ(t.StringGet(1), "text");
  }
}

// In each table kind, an empty memo leaves the field as ten blanks, both for a new record and
// after clearing existing text.
TEST(MemoFileTest, EmptyMemoIsStoredAsTenBlanksAndZeroReadsAsEmpty) {
  for (TableKind kind :
       {TableKind::kDBaseIII, TableKind::kDBaseIV, TableKind::kFoxPro2}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempDir dir;
    const std::string name = dir.File("t.dbf");
    test_support::MakeTable(name, {{"NOTES", 'M'}, {"N", 'C', 1}}, kind);
    DbfFields t(name, true, false);
    // The memo field is bytes 1-10 of the record buffer, right after the deletion byte.
    auto field = [&] { return std::string(t.record() + 1, 10); };
    t.BlankRecord();
    t.StringPut(1, "");  // never had a memo
    EXPECT_EQ(field(), std::string(10, ' '));
    t.AppendRec();
    t.StringPut(1, "some text");
    t.PutRec(1);
    EXPECT_NE(field(), std::string(10, ' '));
    t.StringPut(1, "");  // had one
    t.PutRec(1);
    t.GetRec(1);
    EXPECT_EQ(field(), std::string(10, ' '));
    EXPECT_EQ(t.StringGet(1), "");
    // What the engine once wrote for an empty memo still reads as empty.
    t.FieldPutN(1, "0");
    t.PutRec(1);
    t.GetRec(1);
    EXPECT_EQ(field(), "         0");
    EXPECT_EQ(t.StringGet(1), "");
    EXPECT_EQ(t.MemoSize(1), 0u);
  }
}

}  // namespace
}  // namespace vpdir::dbf
