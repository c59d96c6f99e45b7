/*
 * Tests the NDX index format and `NdxFile`. The first tests check header and entry bytes of a
 * dBase III fixture against the layout helpers, then open that fixture read-only and walk and seek
 * it. The fixture-based tests build NDX files over an `IndexedMemoryTable` with `Create`, which
 * makes a one-tag file named after the file, and reopen them with `Open`. They cover node splits
 * against a model, the header of an empty rebuild, number and date keys stored as doubles, and
 * unique and FOR indexes. Assigning `table_.indexes()` before appending or replacing is what makes
 * those writes show in the walks.
 */
#include "index/ndx_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/dbf_date.h"
#include "core/errors.h"
#include "index/index_factory.h"
#include "index/ndx_format.h"
#include "indexed_memory_table.h"
#include "single_tag_model.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace vpdir::index {
namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using testing::IndexedMemoryTable;
using testing::Records;
using testing::Walk;

// `VPDIR_SOURCE_DIR` is joined to the literal at compile time.
const std::string kFixtures = VPDIR_SOURCE_DIR "/tests/data/ndbfreaderex/";

// Returns the record the tag found, or 0 when nothing matched (see the "p" seek below).
int32_t Seek(IndexTag* tag, const std::string& text) {
  IndexEntry e;
  e.SetString(text);
  return tag->SeekKey(&e);
}

// The header and node bytes of test_ix.NDX (written by dBase III) against
// the layout.
TEST(NdxFormatTest, FixtureBytesDecodeAndEncodeBack) {
  const std::vector<uint8_t> file = ReadFileBytes(kFixtures + "test_ix.NDX");
  // Block 0 is the header and blocks 1 to 5 are nodes, which fits root 5 and next free block 6.
  ASSERT_EQ(file.size(), 6 * ndx::kBlockSize);
  const ndx::Header h = ndx::Header::Decode(file.data());
  EXPECT_EQ(h.root_block, 5u);
  EXPECT_EQ(h.next_free_block, 6u);
  EXPECT_EQ(h.key_length, 99u);
  EXPECT_EQ(h.max_keys, 4u);
  EXPECT_EQ(h.numeric, 0u);
  EXPECT_EQ(h.entry_size, 108u);
  EXPECT_EQ(ndx::EntrySizeFor(99), 108u);
  EXPECT_EQ(ndx::MaxKeysFor(108), 4u);
  EXPECT_FALSE(h.unique);
  EXPECT_EQ(h.key_expression, "aaa ");
  // Encoding gives back every byte the layout names (dBase leaves blanks
  // after the expression's NUL, which we write as zeros).
  uint8_t again[ndx::kBlockSize];
  // Only bytes the layout names are compared: the first 20, then from the unique flag through the
  // expression's NUL.
  h.Encode(again);
  // Bytes 20-22 (2, 0, 0 in this file) are not ours to name.
  const size_t named = ndx::kOffKeyExpression + h.key_expression.size() + 1;
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 20, again));
  EXPECT_TRUE(std::equal(file.begin() + ndx::kOffUnique, file.begin() + named,
                         again + ndx::kOffUnique));

  struct Entry {
    uint32_t block, i, child, record;
    const char* key_start;
  } const entries[] = {
      {1, 0, 0, 11, "    blanks"}, {1, 3, 0, 2, "3333"}, {4, 2, 0, 4, "xxxx"},
      {5, 0, 1, 0, "3333"},        {5, 2, 3, 0, "gggg"}, {5, 3, 4, 0, ""},
  };
  for (const Entry& e : entries) {
    const uint8_t* block = file.data() + e.block * ndx::kBlockSize;
    const ndx::EntryNumbers n = ndx::DecodeEntry(block, 108, e.i);
    EXPECT_EQ(n.child, e.child) << e.block << "/" << e.i;
    EXPECT_EQ(n.record, e.record) << e.block << "/" << e.i;
    const std::string_view key = ndx::DecodeCharKey(
        block + ndx::EntryOffset(108, e.i) + ndx::kEntryHeaderSize, 99);
    // Only the expected prefix of each 99-byte key is compared.
    EXPECT_EQ(key.substr(0, std::string_view(e.key_start).size()), e.key_start);
    uint8_t copy[ndx::kBlockSize] = {};
    // Encoding the numbers into a zeroed block must reproduce the entry's first 8 bytes exactly.
    ndx::EncodeEntry(copy, 108, e.i, n);
    EXPECT_TRUE(std::equal(copy + ndx::EntryOffset(108, e.i),
                           copy + ndx::EntryOffset(108, e.i) + 8,
                           block + ndx::EntryOffset(108, e.i)));
  }
  EXPECT_EQ(ndx::DecodeKeyCount(file.data() + 4 * ndx::kBlockSize), 3u);
  // Block 5 counts 3 keys, yet its entry 3 still carries child 4.
  EXPECT_EQ(ndx::DecodeKeyCount(file.data() + 5 * ndx::kBlockSize), 3u);
  // Keys as doubles; a blank date sorts last.
  uint8_t d[8];
  ndx::EncodeNumberKey(-2.5, d);
  EXPECT_EQ(ndx::DecodeNumberKey(d), -2.5);
  // A zero date maps to 1e100 and any other day number passes through unchanged.
  EXPECT_EQ(ndx::DateKeyValue(0), 1e100);
  EXPECT_EQ(ndx::DateKeyValue(2451545), 2451545);
}

TEST(NdxFixtureTest, DBaseFileWalksAndSeeksEveryRecord) {
  TempDir dir;
  // The test works on copies in a fresh directory.
  for (const char* name : {"test_ix.DBF", "test_ix.NDX"}) {
    test_support::WriteFileBytes(dir.File(name),
                                 ReadFileBytes(kFixtures + name));
  }
  auto table = IndexedMemoryTable::FromDbf(dir.File("test_ix.DBF"));
  // Exact matching makes each seek below need the whole trimmed field text.
  table->set_exact(true);
  IndexOpenMode mode;
  mode.read_write = false;
  std::unique_ptr<IndexFile> f =
      OpenIndexFile(table.get(), dir.File("test_ix.NDX"), mode);
  ASSERT_EQ(f->tag_count(), 1);
  IndexTag* tag = f->tags()[0].get();
  EXPECT_EQ(tag->name(), "TEST_IX");
  EXPECT_EQ(tag->kind_text(), "NDX");
  EXPECT_EQ(tag->key_type(), 'C');
  const auto walk = Walk(tag);
  ASSERT_EQ(walk.size(), 15u);
  EXPECT_EQ(walk.front(), (std::pair<std::string, int32_t>{"    blanks", 11}));
  EXPECT_EQ(walk.back().second, 4);  // "xxx..."
  for (size_t i = 0; i < walk.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(walk[i - 1].first, walk[i].first);
    }
    table->Go(walk[i].second);
    std::string field = table->Get("AAA");
    while (!field.empty() && field.back() == ' ') field.pop_back();
    EXPECT_EQ(walk[i].first, field) << walk[i].second;
    EXPECT_EQ(Seek(tag, field), walk[i].second) << field;
  }
  // With exact off, "ooo" matches as a prefix. "p" finds nothing and returns 0, yet the tag stays
  // on the next key, record 6.
  table->set_exact(false);
  EXPECT_EQ(Seek(tag, "ooo"), 9);
  EXPECT_EQ(Seek(tag, "p"), 0);
  EXPECT_EQ(tag->Position(core::kNavCurrent), 6);  // soft: on "qqq..."
  EXPECT_EQ(tag->Position(core::kNavBottom), 4);
}

class NdxFileTest : public ::testing::Test {
 protected:
  // INN is C 12, SUM is N 10 with 2 decimals, DAT is D 8 and F is C 1.
  NdxFileTest()
      : table_(dir_.File("t.dbf"), {{"INN", 'C', 12},
                                    {"SUM", 'N', 10, 2},
                                    {"DAT", 'D', 8},
                                    {"F", 'C', 1}}) {}

  std::unique_ptr<IndexFile> Create(const std::string& name,
                                    const std::string& key, bool unique = false,
                                    const std::string& for_expr = "") {
    IndexOpenMode mode;
    // Create plus overwrite replaces any file of that name; the tag is named by
    // `NdxFile::TagNameOf`.
    mode.create = mode.overwrite = true;
    mode.shared = false;
    std::unique_ptr<IndexFile> f =
        OpenIndexFile(&table_, dir_.File(name), mode);
    f->AddTag(NdxFile::TagNameOf(name), key, for_expr, unique, true);
    return f;
  }
  std::unique_ptr<IndexFile> Open(const std::string& name) {
    IndexOpenMode mode;
    mode.shared = false;
    return OpenIndexFile(&table_, dir_.File(name), mode);
  }

  TempDir dir_;
  IndexedMemoryTable table_;
};

// Inserts (in several orders) at and around the node limit (25 keys of a
// 12-byte key), equal keys after the existing ones, deletions back down,
// and the bulk build of the same table giving the same walk.
TEST_F(NdxFileTest, SplitsAroundTheMaximumKeysMatchTheModel) {
  // With 25 keys per node, checkpoints 24 to 27 and 48 to 52 straddle the first splits, and 625
  // and 626 straddle 25 × 25.
  testing::RunSplitModel({
      .create =
          [](IndexedMemoryTable* table) {
            return std::make_unique<NdxFile>(table, "s", true, true, true,
                                             false);
          },
      .max_keys = 25,
      .entry_size = 20,
      .keys = 700,
      .checkpoints = {24, 25, 26, 27, 48, 49, 50, 51, 52, 625, 626},
      .directions = {true},
      .moved_key = "~",  // moves to the end
      .touch_other_field = false,
      .check_every = 97,
  });
}

// An empty rebuild writes the header block and one empty root leaf, so the file is two blocks.
TEST_F(NdxFileTest, EmptyRebuildLeavesRootOneAndNextFreeTwo) {
  auto f = Create("empty.ndx", "INN");
  f->RebuildAll();
  f->Close();
  const std::vector<uint8_t> bytes = ReadFileBytes(dir_.File("empty.ndx"));
  ASSERT_EQ(bytes.size(), 2 * ndx::kBlockSize);
  const ndx::Header h = ndx::Header::Decode(bytes.data());
  EXPECT_EQ(h.root_block, 1u);
  EXPECT_EQ(h.next_free_block, 2u);
  // The INN width of 12 gives an entry size of 20 and 25 keys per node, the same numbers the split
  // model uses.
  EXPECT_EQ(h.key_length, 12u);
  EXPECT_EQ(h.entry_size, 20u);
  EXPECT_EQ(h.max_keys, 25u);
  EXPECT_EQ(h.key_expression, "INN");
  auto g = Open("empty.ndx");
  EXPECT_EQ(g->tags()[0]->Position(core::kNavTop), 0);
  EXPECT_TRUE(g->tags()[0]->eof());
}

TEST_F(NdxFileTest, NumberAndDateKeysAsDoubles) {
  const char* rows[][3] = {{"a", "3", "20240105"},
                           {"b", "-2.5", ""},
                           {"c", "0", "19991231"},
                           {"d", "-1", "20240105"}};
  // Each row gives INN, SUM and DAT; F stays blank.
  for (const auto& r : rows) table_.Append({r[0], r[1], r[2]});
  {
    auto num = Create("num.ndx", "SUM");
    auto dat = Create("dat.ndx", "DAT");
    // SUM ascending: -2.5 (2), -1 (4), 0 (3), 3 (1).
    EXPECT_EQ(Records(num->tags()[0].get()),
              (std::vector<int32_t>{2, 4, 3, 1}));
    // The blank date is 1e100: last.
    EXPECT_EQ(Records(dat->tags()[0].get()),
              (std::vector<int32_t>{3, 1, 4, 2}));
  }
  const std::vector<uint8_t> bytes = ReadFileBytes(dir_.File("num.ndx"));
  const ndx::Header h = ndx::Header::Decode(bytes.data());
  // The header states 8 for numeric keys while the entries stay sized for a 12-byte key.
  EXPECT_EQ(h.key_length, 8u);   // defined as 12 ...
  EXPECT_EQ(h.entry_size, 20u);  // ... which the entry size shows
  EXPECT_EQ(h.numeric, 1u);
  auto num = Open("num.ndx");
  auto dat = Open("dat.ndx");
  EXPECT_EQ(num->tags()[0]->key_type(), 'N');
  EXPECT_EQ(dat->tags()[0]->key_type(), 'D');
  table_.indexes() = {num.get(), dat.get()};
  // Record 5 has the smallest SUM, -3, and its date falls between 19991231 and 20240105.
  table_.Append({"e", "-3", "20000101"});
  EXPECT_EQ(Records(num->tags()[0].get()),
            (std::vector<int32_t>{5, 2, 4, 3, 1}));
  EXPECT_EQ(Records(dat->tags()[0].get()),
            (std::vector<int32_t>{3, 5, 1, 4, 2}));
  IndexEntry key;
  key.SetFloat(-1);
  EXPECT_EQ(num->tags()[0]->SeekKey(&key), 4);
  key.SetDate(core::DbfDate::DayNumber(1999, 12, 31));
  EXPECT_EQ(dat->tags()[0]->SeekKey(&key), 3);
}

TEST_F(NdxFileTest, UniqueKeepsTheFirstAndForSelects) {
  // Records are 1 B, 2 A, 3 B, 4 C, all with SUM 1; record 4 then gets -1.
  for (const char* inn : {"B", "A", "B", "C"}) table_.Append({inn, "1"});
  table_.Replace(4, "SUM", "-1");
  auto uni = Create("uni.ndx", "INN", true);
  auto pos = Create("pos.ndx", "INN", false, "SUM > 0");
  // The unique index drops record 3 as a second B. The FOR index drops record 4, whose SUM is not
  // above 0.
  EXPECT_EQ(Records(uni->tags()[0].get()), (std::vector<int32_t>{2, 1, 4}));
  EXPECT_EQ(Records(pos->tags()[0].get()), (std::vector<int32_t>{2, 1, 3}));
  table_.indexes() = {uni.get(), pos.get()};
  // Record 5 repeats A, so the unique index keeps record 2 and omits it. Record 3 leaves the FOR
  // index once its SUM turns negative.
  table_.Append({"A", "2"});
  table_.Replace(3, "SUM", "-5");
  EXPECT_EQ(Records(uni->tags()[0].get()), (std::vector<int32_t>{2, 1, 4}));
  EXPECT_EQ(Records(pos->tags()[0].get()), (std::vector<int32_t>{2, 5, 1}));
  uni->Close();
  // The unique flag reaches the header on disk once the file is closed.
  EXPECT_TRUE(
      ndx::Header::Decode(ReadFileBytes(dir_.File("uni.ndx")).data()).unique);
}

}  // namespace
}  // namespace vpdir::index
