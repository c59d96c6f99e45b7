/*
 * Tests of the MDX index file over an in-memory table. Each test creates or opens an MdxFile on
 * table_ and makes it the table's only index, so Append and Replace keep its tags current. The
 * tags are then checked through seeks, navigation, ranges and matches. Two golden tests read the
 * written file back byte by byte, and one opens files dBase wrote. The last test makes every write
 * fail after a chosen count to show that an interrupted rebuild still leaves whole tags. dir_ is
 * declared before table_ because the table's constructor names a file inside it.
 */
#include "index/mdx_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/dbf_date.h"
#include "core/errors.h"
#include "core/record_bit_set.h"
#include "indexed_memory_table.h"
#include "platform/sys.h"
#include "single_tag_model.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace vpdir::index {
namespace {

using test_support::FieldSpec;
using test_support::ReadFileBytes;
using test_support::TempDir;
using testing::IndexedMemoryTable;
using testing::Records;
using testing::Walk;

// Five fields, one of each type a key can be built on. The golden tests rely on INN being 12
// characters wide, which gives 12-byte keys and 16-byte entries.
std::vector<FieldSpec> Fields() {
  return {{"INN", 'C', 12},
          {"NAME", 'C', 20},
          {"SUM", 'N', 10, 2},
          {"DAT", 'D', 8},
          {"OK", 'L', 1}};
}

// Returns the record number the seek found, or 0 when nothing matches; the tag is left where the
// seek stopped.
int32_t Seek(IndexTag* tag, const std::string& text) {
  IndexEntry e;
  e.SetString(text);
  return tag->SeekKey(&e);
}

class MdxFileTest : public ::testing::Test {
 protected:
  MdxFileTest() : table_(dir_.File("inn.dbf"), Fields()) {}

  std::unique_ptr<MdxFile> Create() {
    // Arguments are create, overwrite, read_write and shared. Replacing the table's index list
    // makes this file the one the table updates on every record change.
    auto f = std::make_unique<MdxFile>(&table_, "inn", true, true, true, false);
    table_.indexes() = {f.get()};
    return f;
  }
  // Opens the existing inn.mdx read-write. With shared set, two MdxFile objects in one process
  // hold the file as two programs would.
  std::unique_ptr<MdxFile> Open(bool shared = false) {
    auto f =
        std::make_unique<MdxFile>(&table_, "inn", false, false, true, shared);
    table_.indexes() = {f.get()};
    return f;
  }

  TempDir dir_;
  IndexedMemoryTable table_;
};

// The bytes of a small file as the layout tables give them.
TEST_F(MdxFileTest, GoldenLayoutOfASmallTag) {
  // Records 1 to 3 in this order; the leaf below lists them sorted by key as 2, 3, 1.
  for (const char* inn : {"7702", "0101", "5001"}) table_.Append({inn});
  table_.Go(1);
  {
    // The inner block closes the file before its bytes are read.
    auto f = Create();
    f->AddTag("ind", "INN", "", false, true);
  }
  const std::vector<uint8_t> b = ReadFileBytes(dir_.File("inn.mdx"));
  // 4096 bytes are eight 512-byte units: the header takes units 0 to 3, the tag header 4 and 5,
  // and the root leaf 6 and 7.
  ASSERT_EQ(b.size(), 4096u);  // header, tag header (block 4), root (6)
  int year, month, day;
  const auto& d = core::DbfDate::Instance();
  // The header carries the day of writing, so the expected bytes are computed from today rather
  // than fixed.
  d.DateSplit(d.Today(), &year, &month, &day);
  auto le16 = [&](size_t at) { return core::DecodeLE16(&b[at]); };
  auto le32 = [&](size_t at) { return core::DecodeLE32(&b[at]); };
  auto zero = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      if (b[i] != 0) return false;
    }
    return true;
  };
  // File header.
  EXPECT_EQ(b[0], 2);
  EXPECT_EQ(b[1], year % 100);
  EXPECT_EQ(b[2], month);
  EXPECT_EQ(b[3], day);
  // The table's base name in capitals, zero-terminated.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[4])), "INN");
  EXPECT_TRUE(zero(7, 20));
  EXPECT_EQ(le16(20), 2);
  EXPECT_EQ(le16(22), 1024);
  EXPECT_EQ(b[24], 1);
  EXPECT_EQ(b[25], 48);
  EXPECT_EQ(le16(26), 32);
  EXPECT_EQ(le16(28), 1);
  EXPECT_EQ(le16(30), 0);
  EXPECT_EQ(le32(32), 8u);
  EXPECT_TRUE(zero(36, 44));
  EXPECT_EQ(b[44], year % 100);
  EXPECT_EQ(b[45], month);
  EXPECT_EQ(b[46], day);
  EXPECT_TRUE(zero(47, 512));
  // Tag table: the link slot, then the entry of tag 0.
  EXPECT_TRUE(zero(512, 529));
  EXPECT_EQ(b[529], 1);
  EXPECT_TRUE(zero(530, 544));
  EXPECT_EQ(le32(544), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[548])), "IND");
  EXPECT_TRUE(zero(551, 563));
  EXPECT_EQ(b[563], 2);
  EXPECT_EQ(b[564], 'C');
  EXPECT_TRUE(zero(565, 2048));
  // Tag header at block 4.
  const size_t h = 4 * 512;
  // The tag header begins with the root block, 6.
  EXPECT_EQ(le32(h + 0), 6u);
  EXPECT_TRUE(zero(h + 4, h + 8));
  EXPECT_EQ(b[h + 8], 0x10);
  EXPECT_EQ(b[h + 9], 'C');
  EXPECT_EQ(le16(h + 10), 0);
  EXPECT_EQ(le16(h + 12), 12);
  EXPECT_EQ(le16(h + 14), 62);
  EXPECT_EQ(le16(h + 16), 0);
  EXPECT_EQ(le16(h + 18), 16);
  EXPECT_TRUE(zero(h + 20, h + 24));
  // The key expression as given, at offset 24 of the tag header.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[h + 24])), "INN");
  EXPECT_TRUE(zero(h + 27, h + 246));
  EXPECT_EQ(b[h + 246], 1);
  EXPECT_EQ(b[h + 247], 0);
  // The tag's first and last blocks are both 6, because the single leaf was its only node.
  EXPECT_EQ(le32(h + 248), 6u);
  EXPECT_EQ(le32(h + 252), 6u);
  EXPECT_TRUE(zero(h + 256, h + 1024));
  // The root, a leaf at block 6: count, link, then (record, key) entries.
  const size_t n = 6 * 512;
  // Leaf layout: key count 3 and link 0, then 16-byte entries, each a 4-byte record number
  // followed by the 12-byte key padded with blanks.
  EXPECT_EQ(le32(n + 0), 3u);
  EXPECT_EQ(le32(n + 4), 0u);
  const std::pair<uint32_t, std::string> entries[] = {
      {2, "0101        "}, {3, "5001        "}, {1, "7702        "}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(le32(n + 8 + 16 * i), entries[i].first);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(&b[n + 12 + 16 * i]), 12),
        entries[i].second);
  }
  // Offset 56 is 8 + 16 × 3, the record number of entry [count]; zero there marks the node as a
  // leaf.
  EXPECT_TRUE(zero(n + 56, n + 1024));  // entry 3's number is 0
}

TEST_F(MdxFileTest, GoldenLayoutOfFlagsForAndAnInteriorNode) {
  // 63 keys: one more than a node holds, so the root is interior.
  for (int i = 0; i < 63; ++i) {
    char inn[16];
    std::snprintf(inn, sizeof inn, "%012d", 1000 - i);
    table_.Append({inn, "", std::to_string(i % 2)});
  }
  table_.Go(1);
  {
    auto f = Create();
    f->AddTag("ALL", "INN", "", false, true);
    // UD is unique, descending and filtered by SUM > 0.
    f->AddTag("UD", "INN", "SUM > 0", true, false);
  }
  const std::vector<uint8_t> b = ReadFileBytes(dir_.File("inn.mdx"));
  auto le32 = [&](size_t at) { return core::DecodeLE32(&b[at]); };
  auto key = [&](size_t at) {
    return std::string(reinterpret_cast<const char*>(&b[at]), 12);
  };
  // Tags in name order: ALL, then UD.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[548])), "ALL");
  EXPECT_EQ(b[544 + 17], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[580])), "UD");
  EXPECT_EQ(b[576 + 17], 0);
  // An entry's first word is its tag header's block; multiplying by 512 gives the byte offset.
  const size_t ud = le32(576) * 512;
  // The filtered, unique, descending tag sets bits beyond the 0x10 of the plain tag. Its FOR text
  // is stored at offset 762 of the header.
  EXPECT_EQ(b[ud + 8], 0x10 | 0x40 | 0x08);
  EXPECT_EQ(b[ud + 23], 0x40);
  EXPECT_EQ(b[ud + 245], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[ud + 762])),
            "SUM > 0");

  const size_t all = le32(544) * 512;
  const size_t root = le32(all) * 512;
  // A 12-byte key leaf holds 62 keys, so 63 keys split into two leaves under a root holding one
  // separator.
  ASSERT_EQ(le32(root), 1u);  // one key, two child pointers
  const uint32_t left = le32(root + 8);
  const uint32_t right = le32(root + 8 + 16);
  ASSERT_NE(left, 0u);
  ASSERT_NE(right, 0u);  // non-zero number at entry [count]: interior
  const size_t l = left * 512;
  const size_t r = right * 512;
  const uint32_t nl = le32(l);
  const uint32_t nr = le32(r);
  // However the keys are split, every key lands in one of the two leaves and neither passes the
  // 62-key limit.
  EXPECT_EQ(nl + nr, 63u);
  EXPECT_LE(nl, 62u);
  EXPECT_EQ(le32(l + 8 + 16 * nl), 0u);  // leaves: entry [count] is 0
  EXPECT_EQ(le32(r + 8 + 16 * nr), 0u);
  // The separator is the greatest key of the left subtree.
  EXPECT_EQ(key(root + 12), key(l + 8 + 16 * (nl - 1) + 4));
  EXPECT_LT(key(l + 8 + 16 * (nl - 1) + 4), key(r + 12));
  // Each node links to the node allocated for the tag before it.
  const uint32_t first = le32(all + 248);
  const uint32_t last = le32(all + 252);
  EXPECT_EQ(first, left);
  EXPECT_EQ(last, le32(all));
  // Links follow allocation order: left links to 0, right to left, and root to right.
  EXPECT_EQ(le32(l + 4), 0u);
  EXPECT_EQ(le32(r + 4), left);
  EXPECT_EQ(le32(root + 4), right);
}

// TEST.DBF and TEST.MDX as dBase wrote them.
TEST(MdxFixtureTest, DBaseFileOpensSeeksAndWalks) {
  // The dBase files are copied into a temporary directory, so the test never opens the checked-in
  // copies.
  TempDir dir;
  const std::string src = VPDIR_SOURCE_DIR "/tests/data/jdbfdriver/";
  for (const char* name : {"TEST.DBF", "TEST.MDX"}) {
    test_support::WriteFileBytes(dir.File(name), ReadFileBytes(src + name));
  }
  auto table = IndexedMemoryTable::FromDbf(dir.File("TEST.DBF"));
  // With exact matching on, the seeks below must match the whole key.
  table->set_exact(true);
  // Opened read-only and shared: create, overwrite and read_write are all false.
  MdxFile f(table.get(), "TEST.MDX", false, false, false, true);
  ASSERT_EQ(f.tag_count(), 2);
  // FindTag matches names regardless of case, as the lower- and upper-case lookups show.
  IndexTag* t1 = f.FindTag("test1");
  IndexTag* t2 = f.FindTag("TEST2");
  ASSERT_NE(t1, nullptr);
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(t1->key_type(), 'C');
  EXPECT_EQ(t1->key_length(), 50u);
  EXPECT_EQ(t2->key_type(), 'N');
  EXPECT_EQ(t2->key_expression(), "test2");

  EXPECT_EQ(Seek(t1, "test2"), 2);
  // Key order differs from record order: top is record 3, then 1, then 2. Stepping past the last
  // key returns 0 and sets EOF.
  EXPECT_EQ(t1->Position(core::kNavTop), 3);
  EXPECT_EQ(t1->Position(core::kNavNext), 1);
  EXPECT_EQ(t1->Position(core::kNavNext), 2);
  EXPECT_EQ(t1->Position(core::kNavNext), 0);
  EXPECT_TRUE(t1->eof());
  EXPECT_EQ(t1->Position(core::kNavBottom), 2);

  IndexEntry key;
  // An exact number key returns its record. 30 is above every key, so it returns 0 and leaves the
  // tag at EOF.
  const std::pair<double, int32_t> seeks[] = {
      {10, 1}, {15, 3}, {20, 2}, {30, 0}};
  for (const auto& [value, recno] : seeks) {
    key.SetFloat(value);
    EXPECT_EQ(t2->SeekKey(&key), recno) << value;
  }
  EXPECT_TRUE(t2->eof());
  // The tag's keys agree with the records' values.
  for (int32_t r = t2->Position(core::kNavTop); r != 0;
       r = t2->Position(core::kNavNext)) {
    table->Go(r);
    EXPECT_EQ(t2->current().AsFloat(), std::stod(table->Get("TEST2")));
  }
}

TEST_F(MdxFileTest, SeekExactAndPartial) {
  // Key order is ABC (1), ABD (2), B (3).
  for (const char* inn : {"ABC", "ABD", "B"}) table_.Append({inn});
  auto f = Create();
  IndexTag* tag = f->AddTag("IND", "INN", "", false, true);
  // For each seek text and exact setting: the record returned, and the record the tag stands on
  // afterwards.
  struct Case {
    const char* key;
    bool exact;
    int32_t found;   // SeekKey result
    int32_t stands;  // Position(-5) after it, 0 at EOF
  } const cases[] = {
      {"AB", false, 1, 1}, {"AB", true, 0, 1},   {"ABC  ", true, 1, 1},
      {"ABD", true, 2, 2}, {"ABE", false, 0, 3}, {"C", false, 0, 0},
      {"", false, 0, 1},   {"A", true, 0, 1},
  };
  // A failed seek still leaves the tag on the next greater key. AB with exact on finds nothing but
  // stands on ABC, ABE stands on B, and C, past every key, leaves EOF. The trailing blanks of ABC
  // still match because keys are blank-padded to 12.
  for (const Case& c : cases) {
    table_.set_exact(c.exact);
    EXPECT_EQ(Seek(tag, c.key), c.found) << c.key << " " << c.exact;
    EXPECT_EQ(tag->Position(core::kNavCurrent), c.stands) << c.key;
  }
  EXPECT_EQ(Seek(tag, "C"), 0);
  EXPECT_TRUE(tag->eof());
}

TEST_F(MdxFileTest, NavigationAtTheEnds) {
  auto f = Create();
  IndexTag* tag = f->AddTag("IND", "INN", "", false, true);
  // An empty tag: BOF and EOF at once.
  EXPECT_EQ(tag->Position(core::kNavTop), 0);
  EXPECT_TRUE(tag->bof() && tag->eof());
  EXPECT_EQ(Seek(tag, "X"), 0);
  EXPECT_TRUE(tag->eof());
  // Key order is 10 (record 2), 20 (1), 30 (3).
  for (const char* inn : {"20", "10", "30"}) table_.Append({inn});
  EXPECT_EQ(tag->Position(core::kNavBottom), 3);
  EXPECT_EQ(tag->Position(core::kNavNext), 0);
  EXPECT_TRUE(tag->eof());
  EXPECT_FALSE(tag->bof());
  // Previous from EOF steps back onto the last key.
  EXPECT_EQ(tag->Position(core::kNavPrevious), 3);
  EXPECT_EQ(tag->Position(core::kNavTop), 2);
  EXPECT_EQ(tag->Position(core::kNavPrevious), 0);
  EXPECT_TRUE(tag->bof());
  EXPECT_FALSE(tag->eof());
  EXPECT_EQ(tag->Position(core::kNavNext), 2);
  EXPECT_EQ(tag->Position(-7), 0);
  // A tag re-finds its place after the tree was dropped.
  tag->DiscardTree();
  EXPECT_EQ(tag->Position(core::kNavNext), 1);
  table_.Go(3);
  // SyncToRecord puts the tag on record 3's key, so Previous gives record 1, the key before it.
  EXPECT_EQ(tag->SyncToRecord(3), 3);
  EXPECT_EQ(tag->Position(core::kNavPrevious), 1);
}

TEST_F(MdxFileTest, DuplicatesKeepInsertionOrderAndUniqueKeepsTheFirst) {
  auto f = Create();
  IndexTag* dup = f->AddTag("DUP", "INN", "", false, true);
  IndexTag* uni = f->AddTag("UNI", "INN", "", true, true);
  IndexTag* desc = f->AddTag("DESC", "INN", "", false, false);
  // Records 1, 3 and 4 share key A; record 2 is B.
  for (const char* inn : {"A", "B", "A", "A"}) table_.Append({inn});
  table_.Replace(1, "NAME", "x");  // key unchanged: stays put
  table_.Replace(3, "INN", "B");   // moves to the end of the Bs
  table_.Replace(3, "INN", "A");   // and back, after 1 and 4
  // New and changed keys go after equal ones, so record 3 returns to A behind 1 and 4. The unique
  // tag never took 3 or 4, because A and B each already had a record.
  EXPECT_EQ(Records(dup), (std::vector<int32_t>{1, 4, 3, 2}));
  EXPECT_EQ(Records(uni), (std::vector<int32_t>{1, 2}));
  // The descending tag lists B first; within A it keeps insertion order 1, 4, 3.
  EXPECT_EQ(Records(desc), (std::vector<int32_t>{2, 1, 4, 3}));
  // A rebuild orders equal keys by record number (descending tags
  // backwards) and keeps each unique key's lowest record.
  f->RebuildAll();
  // After the rebuild, ascending duplicates come as 1, 3, 4, and the descending tag reverses them
  // to 4, 3, 1.
  EXPECT_EQ(Records(f->FindTag("DUP")), (std::vector<int32_t>{1, 3, 4, 2}));
  EXPECT_EQ(Records(f->FindTag("UNI")), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Records(f->FindTag("DESC")), (std::vector<int32_t>{2, 4, 3, 1}));
}

TEST_F(MdxFileTest, RecordUpdatesFollowKeysAndForConditions) {
  auto f = Create();
  IndexTag* all = f->AddTag("ALL", "INN", "", false, true);
  IndexTag* pos = f->AddTag("POS", "INN", "SUM > 0", false, true);
  table_.Append({"10", "", "1"});
  // changed() reports whether the last record update touched the tag. Record 1 passes SUM > 0;
  // record 2 does not.
  EXPECT_TRUE(pos->changed());
  table_.Append({"20", "", "0"});
  EXPECT_FALSE(pos->changed());
  EXPECT_EQ(Records(pos), (std::vector<int32_t>{1}));
  // Unchanged key, condition still true: the tags are untouched.
  table_.Replace(1, "NAME", "new name");
  EXPECT_FALSE(all->changed());
  EXPECT_FALSE(pos->changed());
  // The condition turns false: removed from that tag only.
  table_.Replace(1, "SUM", "-5");
  EXPECT_TRUE(pos->changed());
  EXPECT_FALSE(all->changed());
  EXPECT_EQ(Records(pos), (std::vector<int32_t>{}));
  EXPECT_EQ(Records(all), (std::vector<int32_t>{1, 2}));
  table_.Replace(2, "SUM", "3");
  // Record 2 now passes the FOR condition, and its key 05 sorts before 10 in ALL.
  table_.Replace(2, "INN", "05");
  EXPECT_EQ(Walk(pos),
            (std::vector<std::pair<std::string, int32_t>>{{"05", 2}}));
  EXPECT_EQ(Records(all), (std::vector<int32_t>{2, 1}));
}

TEST_F(MdxFileTest, NumberDateAndLogicalKeys) {
  const char* sums[] = {"3", "-2.5", "0", "0.00001", "-1"};
  const char* dates[] = {"20120229", "", "19991231", "20240101", ""};
  const char* oks[] = {"T", "F", "T", "F", "F"};
  // Records 1 to 5, with INN and NAME left empty.
  for (int i = 0; i < 5; ++i)
    table_.Append({"", "", sums[i], dates[i], oks[i]});
  auto f = Create();
  IndexTag* num = f->AddTag("NUM", "SUM", "", false, true);
  IndexTag* dat = f->AddTag("DAT", "DAT", "", false, true);
  IndexTag* ok = f->AddTag("OK", "OK", "", false, true);
  EXPECT_EQ(num->key_type(), 'N');
  // Number keys take 12 bytes whatever the field width, and a logical field is keyed as one
  // character.
  EXPECT_EQ(num->key_length(), 12u);
  EXPECT_EQ(dat->key_type(), 'D');
  EXPECT_EQ(dat->key_length(), 8u);
  EXPECT_EQ(ok->key_type(), 'C');
  EXPECT_EQ(ok->key_length(), 1u);
  // Sorted numerically: -2.5 (2), -1 (5), 0 (3), 0.00001 (4), 3 (1).
  EXPECT_EQ(Records(num), (std::vector<int32_t>{2, 5, 3, 4, 1}));
  // Ascending dates: 19991231 (3), 20120229 (1), 20240101 (4), then records 2 and 5.
  EXPECT_EQ(Records(dat), (std::vector<int32_t>{3, 1, 4, 2, 5}));  // blank last
  // F sorts before T, and record 2 is the first F.
  EXPECT_EQ(Walk(ok).front(), (std::pair<std::string, int32_t>{"F", 2}));
  IndexEntry key;
  key.SetFloat(0.00001);
  EXPECT_EQ(num->SeekKey(&key), 4);
  key.SetString("-2.5");  // a seek text converts to the key's type
  EXPECT_EQ(num->SeekKey(&key), 2);
  // A date key is given as a day number.
  key.SetDate(core::DbfDate::DayNumber(2024, 1, 1));
  EXPECT_EQ(dat->SeekKey(&key), 4);
  key.SetString("19991231");
  EXPECT_EQ(dat->SeekKey(&key), 3);
}

TEST_F(MdxFileTest, RangesAndMatches) {
  // Blank-padded, 77 sorts before 7701, so key order is 5001 (5), 77 (4), 7701 (1), 7702 (2), 7801
  // (3).
  for (const char* inn : {"7701", "7702", "7801", "77", "5001"})
    table_.Append({inn});
  auto f = Create();
  IndexTag* tag = f->AddTag("IND", "INN", "", false, true);
  core::Variant low, high;
  low.SetString("77");
  high.SetString("77");
  // One prefix: both bounds the same text, all flags set.
  ASSERT_TRUE(tag->SetRange(&low, &high, true, true, true));
  // Navigation and seeks stay within the range: its bottom is 7702, and 7801 lies outside it, so
  // that seek fails.
  EXPECT_EQ(Records(tag), (std::vector<int32_t>{4, 1, 2}));
  EXPECT_EQ(tag->Position(core::kNavBottom), 2);
  EXPECT_EQ(Seek(tag, "7801"), 0);
  EXPECT_TRUE(tag->eof());
  EXPECT_EQ(Seek(tag, "7702"), 2);
  high.SetString("7701");
  // Narrowing the high bound to 7701 leaves only 77 and 7701.
  ASSERT_TRUE(tag->SetRange(&low, &high, false, true, true));
  EXPECT_EQ(Records(tag), (std::vector<int32_t>{4, 1}));
  // Null bounds clear the range.
  ASSERT_TRUE(tag->SetRange(nullptr, nullptr, false, false, false));
  EXPECT_FALSE(tag->has_range());
  EXPECT_EQ(Records(tag).size(), 5u);

  // Each relation is matched against 7702 with exact matching on. Relation 0 selects nothing.
  struct Case {
    int relation;
    std::vector<int64_t> records;
  } const cases[] = {
      {kMatchEqual, {2}},
      {kMatchGreater, {3}},
      {kMatchLess, {1, 4, 5}},
      {kMatchGreaterEqual, {2, 3}},
      {kMatchLessEqual, {1, 2, 4, 5}},
      {0, {}},
  };
  core::Variant value;
  value.SetString("7702");
  table_.set_exact(true);
  for (const Case& c : cases) {
    core::RecordBitSet bits;
    // The stray bit 99 shows that CollectMatches replaces the set's contents rather than adding to
    // them.
    bits.Include(99);
    tag->CollectMatches(c.relation, value, &bits);
    std::vector<int64_t> got;
    for (int64_t r = 1; r <= 10; ++r) {
      if (bits.Test(r)) got.push_back(r);
    }
    EXPECT_EQ(got, c.records) << c.relation;
    EXPECT_FALSE(bits.Test(99));
  }
}

TEST_F(MdxFileTest, SeekTagExactKeepsThePosition) {
  for (const char* inn : {"1", "2", "3"}) table_.Append({inn});
  auto f = Create();
  IndexTag* tag = f->AddTag("IND", "INN", "", false, true);
  EXPECT_EQ(tag->Position(core::kNavTop), 1);
  IndexEntry key;
  key.SetString("3");
  // SeekTagExact returns the record of an exact match but leaves the tag where it stood, so Next
  // still goes from record 1 to record 2.
  EXPECT_EQ(tag->SeekTagExact(&key), 3);
  key.SetString("");
  EXPECT_EQ(tag->SeekTagExact(&key), 0);
  EXPECT_EQ(tag->Position(core::kNavNext), 2);
}

TEST_F(MdxFileTest, TagsPersistAcrossReopen) {
  for (const char* inn : {"b", "a"}) table_.Append({inn});
  {
    auto f = Create();
    f->AddTag("T1", "INN", "", false, true);
    // Lower-case name t0; the tag is unique, descending and has a FOR condition.
    f->AddTag("t0", "UPPER(INN)", "INN <> 'z'", true, false);
  }
  // Cleared so that the reopen below has to set it again.
  table_.set_production(false);
  auto f = Open();
  EXPECT_TRUE(table_.production());  // same base name as the table
  ASSERT_EQ(f->tag_count(), 2);
  // Names are stored in capitals and tags are listed in name order, so T0 comes before T1.
  EXPECT_EQ(f->tags()[0]->name(), "T0");
  IndexTag* t0 = f->FindTag("T0");
  EXPECT_EQ(t0->for_expression(), "INN <> 'z'");
  EXPECT_TRUE(t0->unique());
  EXPECT_FALSE(t0->ascending());
  // Descending: b (1) before a (2).
  EXPECT_EQ(Records(t0), (std::vector<int32_t>{1, 2}));
  // The reopened file is the table's index, so the new record joins T1 after a and b.
  table_.Append({"c"});
  EXPECT_EQ(Records(f->FindTag("T1")), (std::vector<int32_t>{2, 1, 3}));
}

TEST_F(MdxFileTest, AddReplaceDeleteAndTheTagLimit) {
  table_.Append({"1"});
  auto f = Create();
  f->AddTag("A", "INN", "", false, true);
  f->AddTag("a", "NAME", "", false, true);  // replaces A
  ASSERT_EQ(f->tag_count(), 1);
  // A key expression that does not parse throws and leaves the tag set unchanged.
  EXPECT_THROW(f->AddTag("BAD", "INN +", "", false, true),
               core::ExpressionError);
  EXPECT_EQ(f->tag_count(), 1);
  EXPECT_EQ(f->FindTag("A")->key_expression(), "NAME");
  // Adds T1 to T46, which together with A reaches the limit of 47 tags.
  for (int i = 1; i < 47; ++i) {
    f->AddTag("T" + std::to_string(i), "INN", "", false, true);
  }
  EXPECT_EQ(f->tag_count(), 47);
  try {
    f->AddTag("T47", "INN", "", false, true);
    FAIL() << "a 48th tag was added";
  } catch (const core::DbfError& e) {
    EXPECT_STREQ(e.what(), "Index file inn.mdx cannot hold more than 47 tags");
  }
  f->AddTag("T5", "NAME", "", false, true);  // a replacement still fits
  // A name longer than ten characters is refused.
  EXPECT_THROW(f->AddTag("ELEVENCHARS", "INN", "", false, true),
               core::DbfError);
  EXPECT_EQ(f->tag_count(), 47);
  for (int i = 1; i < 47; ++i)
    EXPECT_TRUE(f->DeleteTag("T" + std::to_string(i)));
  // Deleting an unknown name returns false.
  EXPECT_FALSE(f->DeleteTag("NONE"));
  EXPECT_TRUE(f->DeleteTag("A"));
  EXPECT_EQ(f->tag_count(), 0);
  EXPECT_EQ(f->FileSize(), 2048);  // no tag left: cut back to the header
}

TEST_F(MdxFileTest, RenameWritesTheNewBaseName) {
  auto f = Create();
  f->AddTag("IND", "INN", "", false, true);
  // Rename takes the table's new path and derives the index file name from its base name.
  f->Rename(dir_.File("water_users.dbf"));
  EXPECT_EQ(f->file_name(), "water_users.mdx");
  f->Close();
  const std::vector<uint8_t> b = ReadFileBytes(dir_.File("water_users.mdx"));
  ASSERT_GE(b.size(), 2048u);
  // The header keeps the base name in capitals, cut to 8 characters and followed by a zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[4])), "WATER_US");
  EXPECT_EQ(b[12], 0);
}

TEST_F(MdxFileTest, IndexLockByProtocol) {
  auto f = Create();
  // The byte range locked under each protocol. The out-of-range protocol value leaves the previous
  // settings in place.
  struct Case {
    dbf::LockProtocol protocol;
    uint64_t offset, length;
  } const cases[] = {
      {dbf::LockProtocol::kDefault, 0x7FFFFFFE, 1},
      {dbf::LockProtocol::kDB4Lock, 0xEFFFFFFE, 2},
      {dbf::LockProtocol::kClipLock, 1000000000, 1},
      {dbf::LockProtocol::kFoxLock, 0x7FFFFFFE, 1},
      {static_cast<dbf::LockProtocol>(4), 0x7FFFFFFE, 1},  // kept
  };
  for (const Case& c : cases) {
    f->SetLockProtocol(c.protocol);
    EXPECT_EQ(f->IndexLockOffset(), c.offset);
    EXPECT_EQ(f->IndexLockLength(), c.length);
  }
  // The created file is closed before it is opened twice in shared mode.
  f.reset();
  // Two shared opens of the file conflict like two programs.
  auto a = Open(true);
  auto b = std::make_unique<MdxFile>(&table_, "inn", false, false, true, true);
  // b waits at most 120 ms, retrying every 40 ms, before it throws.
  b->set_lock_timeout_ms(120);
  b->set_retry_interval_ms(40);
  a->LockIndex();
  try {
    b->LockIndex();
    FAIL() << "both got the index lock";
  } catch (const core::DbfError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Can not Lock file ", 0), 0u);
  }
  // Once a releases the lock, b gets it.
  a->UnlockIndex();
  b->LockIndex();
  b->UnlockIndex();
}

// A rebuild stopped after any number of its writes (as by a killed
// process: every write from then on fails, the file is not closed) leaves
// a file that opens with every tag whole. Cases: trees as long as before,
// and trees that grow (the index was not kept current while records were
// added).
TEST_F(MdxFileTest, RebuildStoppedAtAnyWriteLeavesAWholeFile) {
  // Number of writes still allowed. It is static so the capture-free hooks can reach it.
  static int writes_left;
  platform::SysCalls calls = platform::RealSysCalls();
  // pwrite and ftruncate both count as writes. Once the count is used up they fail with ENOSPC, as
  // on a full disk.
  calls.pwrite = [](int fd, const void* buf, size_t n, off_t at) -> ssize_t {
    if (writes_left-- <= 0) {
      errno = ENOSPC;
      return -1;
    }
    return platform::RealSysCalls().pwrite(fd, buf, n, at);
  };
  calls.ftruncate = [](int fd, off_t length) {
    if (writes_left-- <= 0) {
      errno = ENOSPC;
      return -1;
    }
    return platform::RealSysCalls().ftruncate(fd, length);
  };
  // The same checks run for trees that keep their size and for trees that must grow.
  for (const bool grows : {false, true}) {
    SCOPED_TRACE(grows ? "growing" : "same size");
    IndexedMemoryTable table(dir_.File(grows ? "g.dbf" : "s.dbf"), Fields());
    auto append = [&](int n) {
      for (int i = 0; i < n; ++i) {
        // Multiplying the record count by 7919 modulo 100000 scatters the keys: records 0, 1 and 2
        // get 100000, 107919 and 115838.
        const int k = (static_cast<int>(table.RecordCount()) * 7919) % 100000;
        table.Append({std::to_string(100000 + k), "N" + std::to_string(k)});
      }
    };
    // 400 records fill several nodes. In the growing case only 20 are indexed before 600 more are
    // added.
    append(grows ? 20 : 400);
    const std::string name = grows ? "g" : "s";
    {
      MdxFile f(&table, name, true, true, true, false);
      f.AddTag("INN", "INN", "", false, true);
      // Once this file closes, the records appended next are not added to its tags, so the rebuild
      // must make larger trees.
      f.AddTag("NAME", "NAME", "", false, false);
    }
    if (grows) append(600);
    // Every tag's records in key order, as the table holds them.
    std::vector<std::vector<int32_t>> want(2);
    for (int t = 0; t < 2; ++t) {
      std::vector<std::pair<std::string, int32_t>> keys;
      for (int32_t r = 1; r <= static_cast<int32_t>(table.RecordCount()); ++r) {
        table.Go(r);
        keys.emplace_back(table.Get(t == 0 ? "INN" : "NAME"), r);
      }
      std::sort(keys.begin(), keys.end());
      // The NAME tag is descending, so its expected order is reversed, which also reverses equal
      // keys.
      if (t == 1) std::reverse(keys.begin(), keys.end());
      for (const auto& k : keys) want[t].push_back(k.second);
    }
    bool finished = false;
    // stop is the number of writes allowed before failure. It counts up from 0 until a rebuild
    // completes.
    for (int stop = 0; !finished; ++stop) {
      SCOPED_TRACE(stop);
      {
        MdxFile f(&table, name, false, false, true, false);
        // Set after opening, so only the rebuild's writes are counted.
        writes_left = stop;
        // The failing hooks apply only while this scope is open.
        platform::ScopedSysCalls scoped(calls);
        try {
          f.RebuildAll();
          finished = true;
        } catch (const core::DbfError&) {
        }
      }
      // Reopened with real system calls; after every stopped rebuild both tags must still be
      // readable.
      MdxFile f(&table, name, false, false, true, false);
      ASSERT_EQ(f.tag_count(), 2);
      const std::vector<int32_t> inn = Records(f.FindTag("INN"));
      const std::vector<int32_t> names = Records(f.FindTag("NAME"));
      // Same-size trees must read in full order whatever the stop. Growing trees may show the old
      // 20 records or all of them, but both tags must show the same count.
      if (!grows || finished) {
        EXPECT_EQ(inn, want[0]);
        EXPECT_EQ(names, want[1]);
      } else {
        // The old trees hold the first 20 records, the new ones all.
        EXPECT_TRUE(inn.size() == 20 || inn == want[0]);
        EXPECT_TRUE(names.size() == 20 || names == want[1]);
        EXPECT_EQ(inn.size(), names.size());
      }
      if (finished) {
        // Cut back to the header and the new trees.
        f.Close();
        // A file built from scratch with the same tags gives the size that a finished rebuild
        // should cut back to.
        MdxFile fresh(&table, name + "2", true, true, true, false);
        fresh.AddTag("INN", "INN", "", false, true);
        fresh.AddTag("NAME", "NAME", "", false, false);
        fresh.Close();
        EXPECT_EQ(ReadFileBytes(dir_.File(name + ".mdx")).size(),
                  ReadFileBytes(dir_.File(name + "2.mdx")).size());
      }
    }
  }
}

}  // namespace
}  // namespace vpdir::index
