/*
 * Checks the NTX index in five ways, each against a known answer. It decodes and re-encodes
 * headers and pages written by two other runtimes. It converts numbers and dates to key text and
 * back. It walks and seeks fixture files, and compares changes made through the engine with a
 * hand-kept model. It also covers the change counter, deletion down to an empty tree, and number,
 * date, unique, descending and FOR tags. Fixtures are copied into a temporary directory before
 * opening, so appends, replaces and header rewrites only touch the copies. The models are (key,
 * record) vectors, and each is compared with Walk of the tag.
 */
#include "index/ntx_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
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
#include "index/ntx_format.h"
#include "index/ntx_writer.h"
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
using testing::Walked;

const std::string kData = VPDIR_SOURCE_DIR "/tests/data/";

// Reads whitespace-separated record numbers until the first read fails, so a missing or empty file
// gives an empty vector.
std::vector<int32_t> ReadOrder(const std::string& path) {
  std::ifstream in(path);
  std::vector<int32_t> out;
  for (int32_t r; in >> r;) out.push_back(r);
  return out;
}

// Copies each named file from `from + n` (so `from` must end in a slash) into the temporary
// directory.
void CopyInto(const TempDir& dir, const std::string& from,
              const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    test_support::WriteFileBytes(dir.File(n), ReadFileBytes(from + n));
  }
}

TEST(NtxFormatTest, HeadersOfRuntimeFilesDecodeAndEncodeBack) {
  struct Case {
    const char* file;
    const char* expression;
    uint16_t key_length, decimals, max_keys;
    bool unique, descending;
    const char* for_expression;
  } const cases[] = {
      {"harbour/hbntx_inn.ntx", "INN", 12, 0, 44, false, false, ""},
      {"harbour/hbntx_qty.ntx", "QTY", 10, 2, 50, false, false, ""},
      {"harbour/hbntx_born.ntx", "BORN", 8, 0, 54, false, false, ""},
      {"harbour/hbntx_name.ntx", "UPPER( NAME ) + INN", 52, 0, 14, false, false,
       ""},
      {"harbour/hbntx_uniq.ntx", "INN", 12, 0, 44, true, false, ""},
      {"harbour/hbntx_desc.ntx", "INN", 12, 0, 44, false, true, ""},
      {"xsharp/ntx/byor/CUSTNAME.NTX", "lastname + firstname", 20, 0, 32, false,
       false, "!Deleted()"},
      {"xsharp/test10k/10kSalary.ntx", "-Salary", 13, 2, 42, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> file = ReadFileBytes(kData + c.file);
    // The root page is read at `h.root`, so the file needs at least the header page and one more
    // page.
    ASSERT_GE(file.size(), 2 * ntx::kPageSize);
    const ntx::Header h = ntx::Header::Decode(file.data());
    EXPECT_EQ(h.key_expression, c.expression);
    EXPECT_EQ(h.key_length, c.key_length);
    // Each entry takes 8 bytes beyond the key, e.g. 20 bytes for a 12-byte key.
    EXPECT_EQ(h.entry_size, c.key_length + 8);
    EXPECT_EQ(h.decimals, c.decimals);
    EXPECT_EQ(h.max_keys, c.max_keys);
    // The maximum key count follows from the key length alone: 12 gives 44, 52 gives 14, 8 gives
    // 54.
    EXPECT_EQ(ntx::MaxKeysFor(c.key_length), c.max_keys);
    EXPECT_EQ(h.unique, c.unique);
    EXPECT_EQ(h.descending, c.descending);
    EXPECT_EQ(h.for_expression, c.for_expression);
    // The root is a byte offset, not a page number, and must fall on a page boundary.
    EXPECT_EQ(h.root % ntx::kPageSize, 0u);
    // Only files under `harbour/` (a prefix test, since `rfind` starts at 0) are compared byte for
    // byte after re-encoding; the other runtime's files are checked field by field only.
    if (std::string(c.file).rfind("harbour/", 0) == 0) {
      // Every byte of the header page as the runtime wrote it.
      uint8_t again[ntx::kPageSize];
      h.Encode(again);
      EXPECT_TRUE(
          std::equal(file.begin(), file.begin() + ntx::kPageSize, again));
    }
    // The root page decodes, and encodes to a page that decodes the same.
    ntx::Page root;
    ASSERT_TRUE(
        ntx::DecodePage(file.data() + h.root, h.key_length, h.max_keys, &root));
    uint8_t page[ntx::kPageSize];
    // The round trip is compared item by item and by the right pointer, not byte by byte, so
    // unused bytes in the page may differ.
    ntx::EncodePage(root, h.key_length, h.max_keys, page);
    ntx::Page again;
    ASSERT_TRUE(ntx::DecodePage(page, h.key_length, h.max_keys, &again));
    ASSERT_EQ(again.items.size(), root.items.size());
    for (size_t i = 0; i < root.items.size(); ++i) {
      EXPECT_EQ(again.items[i].key, root.items[i].key);
      EXPECT_EQ(again.items[i].record, root.items[i].record);
      EXPECT_EQ(again.items[i].child, root.items[i].child);
    }
    EXPECT_EQ(again.right, root.right);
  }
}

TEST(NtxFormatTest, KeyTexts) {
  struct Case {
    double value;
    uint32_t length, decimals;
    const char* key;
  } const numbers[] = {
      {12.5, 10, 2, "0000012.50"}, {0, 5, 0, "00000"},
      {-1, 10, 2, ",,,,,,+.,,"},   {-9.5, 6, 1, ",,,#.'"},
      {123, 3, 0, "123"},          {-0.0, 4, 0, "0000"},
  };
  for (const Case& c : numbers) {
    EXPECT_EQ(ntx::NumberKey(c.value, c.length, c.decimals), c.key) << c.value;
    // Decoding reverses the encoding for negative values too; -0.0 encodes like 0 and compares
    // equal to it.
    EXPECT_EQ(ntx::NumberOfKey(c.key), c.value) << c.key;
  }
  // Negative numbers sort below zero, and the more negative the lower.
  EXPECT_LT(ntx::NumberKey(-2, 8, 2), ntx::NumberKey(-1, 8, 2));
  EXPECT_LT(ntx::NumberKey(-0.01, 8, 2), ntx::NumberKey(0, 8, 2));
  EXPECT_EQ(ntx::DateKey(core::DbfDate::DayNumber(2024, 1, 5)), "20240105");
  // A zero day number is the empty date and gives eight blanks.
  EXPECT_EQ(ntx::DateKey(0), "        ");
  EXPECT_EQ(ntx::MaxKeysFor(5), 66u);
  EXPECT_EQ(ntx::MaxKeysFor(2), 84u);
  // 100 keys at a limit of 44 take three leaves of at most 34 keys each. Exactly 44 keys fill two
  // leaves of 22, and 43 keys stay in one full leaf.
  EXPECT_EQ(NtxWriter::LeafFill(100, 44), 34u);  // 3 pages
  EXPECT_EQ(NtxWriter::LeafFill(44, 44), 22u);
  EXPECT_EQ(NtxWriter::LeafFill(43, 44), 43u);
}

// The six files a Clipper-compatible runtime wrote over 20,000 records
// walk in its order; seeks land on the first record of each key; appends
// and key changes through our engine keep the walk in the runtime's rules
// (a new duplicate after the existing equal keys).
TEST(NtxFixtureTest, HarbourFilesWalkSeekAndStayRightAfterChanges) {
  TempDir dir;
  const std::vector<std::string> names = {"inn",  "qty",  "born",
                                          "name", "uniq", "desc"};
  std::vector<std::string> files = {"hbntx.dbf"};
  for (const std::string& n : names) files.push_back("hbntx_" + n + ".ntx");
  CopyInto(dir, kData + "harbour/", files);
  auto table = IndexedMemoryTable::FromDbf(dir.File("hbntx.dbf"));
  // `set_exact(true)` is applied to the table before any index is opened.
  table->set_exact(true);
  std::vector<std::unique_ptr<IndexFile>> open;
  IndexOpenMode mode;
  // The fixtures are opened exclusively.
  mode.shared = false;
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    open.push_back(
        OpenIndexFile(table.get(), dir.File("hbntx_" + n + ".ntx"), mode));
    IndexTag* tag = open.back()->tags()[0].get();
    EXPECT_EQ(tag->kind_text(), "NTX");
    // The tag name is the file's base name in upper case, e.g. `HBNTX_INN`.
    EXPECT_EQ(tag->name(), "HBNTX_" + text::UpperAnsi(n));
    const std::vector<int32_t> want =
        ReadOrder(kData + "harbour/order_" + n + ".txt");
    const Walked walk = Walk(tag);
    std::vector<int32_t> got;
    for (const auto& e : walk) got.push_back(e.second);
    ASSERT_EQ(got, want);
    // Every 997th key seeks to the first record that has it.
    for (size_t i = 0; i < walk.size(); i += 997) {
      size_t first = i;
      while (first > 0 && walk[first - 1].first == walk[i].first) --first;
      IndexEntry key;
      key.SetString(walk[i].first);
      EXPECT_EQ(tag->SeekKey(&key), walk[first].second) << walk[i].first;
    }
  }
  EXPECT_EQ(open[1]->tags()[0]->key_type(), 'N');
  EXPECT_EQ(open[2]->tags()[0]->key_type(), 'D');
  IndexEntry number;
  // The sixth key's text is turned back into a number, so the seek goes through the numeric key
  // path; a nonzero record means the key was found.
  number.SetFloat(ntx::NumberOfKey(Walk(open[1]->tags()[0].get())[5].first));
  EXPECT_NE(open[1]->tags()[0]->SeekKey(&number), 0);

  // Changes through the engine.
  std::vector<IndexFile*> all;
  for (auto& f : open) all.push_back(f.get());
  // Registering the files with the table makes its Append and Replace calls update every tag.
  table->indexes() = all;
  IndexTag* inn = open[0]->tags()[0].get();
  IndexTag* desc = open[5]->tags()[0].get();
  IndexTag* uniq = open[4]->tags()[0].get();
  Walked inn_model = Walk(inn);
  Walked desc_model = Walk(desc);
  const size_t uniq_before = Walk(uniq).size();
  // The new key goes before the first strictly greater key (strictly smaller when descending), so
  // a duplicate lands after all existing equal keys.
  auto insert = [](Walked* model, const std::string& key, int32_t rec,
                   bool descending) {
    auto at = std::find_if(model->begin(), model->end(), [&](const auto& e) {
      return descending ? e.first < key : e.first > key;
    });
    model->insert(at, {key, rec});
  };
  // Finds the entry by record number, so it works whatever key the record held.
  auto erase = [](Walked* model, int32_t rec) {
    model->erase(std::find_if(model->begin(), model->end(),
                              [&](const auto& e) { return e.second == rec; }));
  };
  // Every third append reuses this key, so duplicates pile up in the middle of the tree.
  const std::string dup = inn_model[100].first;  // a key held already
  // A fixed seed keeps the keys, and so the tree shapes, the same on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    char buf[16];
    // Twelve zero-padded digits fill the 12-byte INN key exactly.
    std::snprintf(buf, sizeof buf, "%012u", static_cast<unsigned>(rng()));
    const std::string key = i % 3 == 0 ? dup : std::string(buf);
    const int32_t rec = table->Append({key, "NEW", "1.5", "20200101"});
    insert(&inn_model, key, rec, false);
    insert(&desc_model, key, rec, true);
  }
  for (int i = 0; i < 300; ++i) {
    // Only original records 1 to 20000 are replaced. A record picked twice is first erased at its
    // current key, so the model stays right.
    const int32_t rec = static_cast<int32_t>(rng() % 20000) + 1;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%012u", static_cast<unsigned>(rng()));
    table->Replace(rec, "INN", buf);
    erase(&inn_model, rec);
    erase(&desc_model, rec);
    insert(&inn_model, buf, rec, false);
    insert(&desc_model, buf, rec, true);
  }
  EXPECT_EQ(Walk(inn), inn_model);
  EXPECT_EQ(Walk(desc), desc_model);
  // Two hundred new distinct keys (of the 300 appended, a third repeat one
  // key), each replaced key new too unless it left its last record.
  EXPECT_GE(Walk(uniq).size(), uniq_before + 200);
  // Closing writes back the headers read below.
  for (auto& f : open) f->Close();
  // The change counter moved, and the files open again the same.
  const ntx::Header h =
      ntx::Header::Decode(ReadFileBytes(dir.File("hbntx_inn.ntx")).data());
  // The change counter lives in the `version` field; after 600 changes it is past 1.
  EXPECT_GT(h.version, 1u);
  auto again = OpenIndexFile(table.get(), dir.File("hbntx_inn.ntx"), mode);
  EXPECT_EQ(Walk(again->tags()[0].get()), inn_model);
}

// Files of another runtime: key counts, first and last keys (KEYS.txt).
TEST(NtxFixtureTest, XSharpFilesWalkWithTheirKeyCounts) {
  struct Case {
    const char* dir;
    const char* table;
    const char* index;
    size_t keys;
    const char* first;
    int32_t first_record;
    int32_t last_record;
  } const cases[] = {
      {"xsharp/ntx/byor/", "customer.dbf", "CUSTNUM.NTX", 20, "00001", 1, 20},
      {"xsharp/ntx/explorer/", "Orders.dbf", "Ordcust.ntx", 93, "00001", 1, 93},
      {"xsharp/ntx/explorer/", "Orders.dbf", "Ordernum.ntx", 93, "00001", 1,
       93},
      {"xsharp/ntx/testntx2/", "TESTNTX2.DBF", "TESTNTX2.NTX", 5, "00001", 4,
       3},
      {"xsharp/test10k/", "TEST10K.DBF", "10kDate.ntx", 10000, "19810101", 2337,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    TempDir dir;
    CopyInto(dir, kData + c.dir, {c.table, c.index});
    auto table = IndexedMemoryTable::FromDbf(dir.File(c.table));
    IndexOpenMode mode;
    // These fixtures are only read, never written.
    mode.read_write = false;
    auto f = OpenIndexFile(table.get(), dir.File(c.index), mode);
    const Walked walk = Walk(f->tags()[0].get());
    ASSERT_EQ(walk.size(), c.keys);
    EXPECT_EQ(walk.front().first, c.first);
    EXPECT_EQ(walk.front().second, c.first_record);
    // A zero `last_record` skips the last-record check (the 10,000-record date file).
    if (c.last_record != 0) EXPECT_EQ(walk.back().second, c.last_record);
    // Every walk must be in non-decreasing key order.
    for (size_t i = 1; i < walk.size(); ++i) {
      EXPECT_LE(walk[i - 1].first, walk[i].first);
    }
  }
}

// `dir_` is declared before `table_`, so it is built first and `dir_.File` is valid in `table_`'s
// initializer.
class NtxFileTest : public ::testing::Test {
 protected:
  NtxFileTest()
      : table_(dir_.File("t.dbf"), {{"INN", 'C', 12},
                                    {"SUM", 'N', 10, 2},
                                    {"DAT", 'D', 8},
                                    {"F", 'C', 1}}) {}

  // Creates or overwrites the file exclusively and adds one unnamed tag. The tag is built from the
  // records already in the table.
  std::unique_ptr<IndexFile> Create(const std::string& name,
                                    const std::string& key, bool unique = false,
                                    bool ascending = true,
                                    const std::string& for_expr = "") {
    IndexOpenMode mode;
    mode.create = mode.overwrite = true;
    mode.shared = false;
    std::unique_ptr<IndexFile> f =
        OpenIndexFile(&table_, dir_.File(name), mode);
    f->AddTag("", key, for_expr, unique, ascending);
    return f;
  }

  TempDir dir_;
  IndexedMemoryTable table_;
};

// Inserts in several orders at and around the page limit (44 keys of 12
// bytes), with keys moving up into new roots; deletions through every
// borrow and merge back down to nothing; the bulk build of the same table
// walking the same; every state checked against a model.
TEST_F(NtxFileTest, SplitsAndMergesAroundThePageLimitMatchTheModel) {
  // `entry_size` 20 is the 12-byte INN key plus 8, matching `max_keys` 44. The checkpoints sit
  // just around one full page (44) and two (88).
  testing::RunSplitModel({
      .create =
          [](IndexedMemoryTable* table) {
            return std::make_unique<NtxFile>(table, "s", true, true, true,
                                             false);
          },
      .max_keys = 44,
      .entry_size = 20,
      .keys = 2100,  // three levels
      .checkpoints = {43, 44, 45, 46, 88, 89, 90, 91, 92, 990, 1036},
      .directions = {true, false},
      .moved_key = "",            // to the blank key's end
      .touch_other_field = true,  // key unchanged: nothing moves
      .check_every = 101,
  });
}

// Every change of the tree raises the header's change counter at once; a
// shared reader sees another program's change once, and a seek there finds
// the key that change added.
TEST_F(NtxFileTest, ChangeCounterFollowsUpdates) {
  table_.Append({"B"});
  table_.Go(1);
  NtxFile w(&table_, "c", true, true, true, true);
  table_.indexes() = {&w};
  w.AddTag("", "INN", "", false, true);
  NtxFile r(&table_, "c", false, false, false, true);
  EXPECT_FALSE(r.ChangedOnDisk());
  IndexEntry key;
  key.SetString("A");
  // Before the writer's change the reader finds no "A", shown by the 0 result.
  EXPECT_EQ(r.tag()->SeekTagExact(&key), 0);
  const uint16_t before = w.tag()->change_counter();
  table_.Append({"A"});
  // One append raises the counter by exactly one.
  EXPECT_EQ(w.tag()->change_counter(), before + 1);
  const std::vector<uint8_t> bytes = ReadFileBytes(dir_.File("c.ntx"));
  // The new counter is already in the file's header, not only in memory.
  EXPECT_EQ(core::DecodeLE16(&bytes[ntx::kOffVersion]), before + 1);
  // The seek finds the appended record 2 from disk. Because the seek has already picked up the
  // change, the next ChangedOnDisk reports nothing.
  EXPECT_EQ(r.tag()->SeekTagExact(&key), 2);
  EXPECT_FALSE(r.ChangedOnDisk());
  // A change to a non-key field moves neither the counter nor the reader.
  table_.Replace(2, "F", "x");  // no key changes
  EXPECT_EQ(w.tag()->change_counter(), before + 1);
  EXPECT_FALSE(r.ChangedOnDisk());
  table_.Replace(2, "INN", "C");
  EXPECT_TRUE(r.ChangedOnDisk());
  // A change is reported once; the second call finds nothing new.
  EXPECT_FALSE(r.ChangedOnDisk());
}

TEST_F(NtxFileTest, DeletionsDownToAnEmptyTree) {
  IndexedMemoryTable table(dir_.File("d.dbf"),
                           {{"INN", 'C', 12}, {"F", 'C', 1}});
  NtxFile f(&table, "d", true, true, true, false);
  table.indexes() = {&f};
  IndexTag* tag = f.AddTag("D", "INN", "F <> 'N'", false, true);
  const int n = 3000;
  for (int i = 0; i < n; ++i) {
    char buf[16];
    // 7919 is prime and does not divide 3000, so `(i * 7919) % 3000` visits each of 0 to 2999
    // once. This gives 3000 distinct keys in scattered order.
    std::snprintf(buf, sizeof buf, "%012d", (i * 7919) % n);
    table.Append({buf});
  }
  std::vector<int32_t> live;
  for (int i = 1; i <= n; ++i) live.push_back(i);
  // Removal order is shuffled with a fixed seed, so deletions hit leaves and inner nodes in no
  // pattern.
  std::shuffle(live.begin(), live.end(), std::mt19937(11));
  std::map<std::string, int32_t> model;
  for (int32_t r : live) {
    table.Go(r);
    model.emplace(table.Get("INN"), r);
  }
  for (size_t k = 0; k < live.size(); ++k) {
    table.Go(live[k]);
    model.erase(table.Get("INN"));
    // With F set to "N" the FOR condition fails, so the record leaves the tag while staying in the
    // table.
    table.Replace(live[k], "F", "N");  // leaves the tag
    // Checks every 127th step and the last four steps (k from 2996 to 2999), where the tree
    // shrinks to a few keys and then none.
    if (k % 127 == 0 || k + 1 >= live.size() - 3) {
      Walked want;
      for (const auto& [key, r] : model) {
        std::string trimmed = key;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        want.emplace_back(trimmed, r);
      }
      ASSERT_EQ(Walk(tag), want) << k;
    }
  }
  // On an empty tree, moving to the top finds no record and sets both bof and eof.
  EXPECT_EQ(tag->Position(core::kNavTop), 0);
  EXPECT_TRUE(tag->bof() && tag->eof());
}

TEST_F(NtxFileTest, NumberDateUniqueAndForKeys) {
  const char* rows[][3] = {{"b", "3", "20240105"},
                           {"a", "-2.5", ""},
                           {"b", "0", "19991231"},
                           {"c", "-1", "20240105"}};
  for (const auto& r : rows) table_.Append({r[0], r[1], r[2]});
  auto num = Create("num.ntx", "SUM");
  auto dat = Create("dat.ntx", "DAT");
  auto uni = Create("uni.ntx", "INN", true);
  auto des = Create("des.ntx", "INN", false, false);
  auto pos = Create("pos.ntx", "INN", false, true, "SUM >= 0");
  // The SUM order is -2.5 (record 2), -1 (4), 0 (3), 3 (1).
  EXPECT_EQ(Records(num->tags()[0].get()), (std::vector<int32_t>{2, 4, 3, 1}));
  // Record 2's empty date sorts first. Records 1 and 4 share 20240105 and stay in record order.
  EXPECT_EQ(Records(dat->tags()[0].get()), (std::vector<int32_t>{2, 3, 1, 4}));
  // A unique tag keeps only the first record of each key, so record 3's "b" is left out.
  EXPECT_EQ(Records(uni->tags()[0].get()), (std::vector<int32_t>{2, 1, 4}));
  // Equal keys of a descending tag in record order, as the runtimes keep
  // them.
  EXPECT_EQ(Records(des->tags()[0].get()), (std::vector<int32_t>{4, 1, 3, 2}));
  // Only SUM >= 0 passes: records 1 (3) and 3 (0), both "b", in record order.
  EXPECT_EQ(Records(pos->tags()[0].get()), (std::vector<int32_t>{1, 3}));
  // The lowest numeric key is the text of -2.5 in a 10-byte key with 2 decimals.
  EXPECT_EQ(Walk(num->tags()[0].get())[0].first, ",,,,,,*.',");
  table_.indexes() = {num.get(), dat.get(), uni.get(), des.get(), pos.get()};
  // Adds record 5 ("a", -3). Record 2's SUM then becomes 7, moving it to the end of the number
  // order and into the FOR tag.
  table_.Append({"a", "-3", "20000101"});
  table_.Replace(2, "SUM", "7");
  EXPECT_EQ(Records(num->tags()[0].get()),
            (std::vector<int32_t>{5, 4, 3, 1, 2}));
  EXPECT_EQ(Records(dat->tags()[0].get()),
            (std::vector<int32_t>{2, 3, 5, 1, 4}));
  // Record 5 repeats record 2's "a", so the unique tag does not take it.
  EXPECT_EQ(Records(uni->tags()[0].get()), (std::vector<int32_t>{2, 1, 4}));
  // The new "a" of record 5 goes after record 2's equal key even though the tag is descending.
  EXPECT_EQ(Records(des->tags()[0].get()),
            (std::vector<int32_t>{4, 1, 3, 2, 5}));
  // Record 2 now passes SUM >= 0 and comes first by INN; record 5, at -3, does not pass.
  EXPECT_EQ(Records(pos->tags()[0].get()), (std::vector<int32_t>{2, 1, 3}));
  IndexEntry key;
  key.SetFloat(-1);
  EXPECT_EQ(num->tags()[0]->SeekKey(&key), 4);
  key.SetDate(core::DbfDate::DayNumber(1999, 12, 31));
  EXPECT_EQ(dat->tags()[0]->SeekKey(&key), 3);
  for (auto* f : {num.get(), dat.get(), uni.get(), des.get(), pos.get()})
    f->Close();
  const ntx::Header h =
      ntx::Header::Decode(ReadFileBytes(dir_.File("num.ntx")).data());
  // The key length and decimals come from the SUM field's N 10,2 definition.
  EXPECT_EQ(h.key_length, 10u);
  EXPECT_EQ(h.decimals, 2u);
  // A tag with a FOR condition is written with the FOR signature.
  EXPECT_EQ(
      ntx::Header::Decode(ReadFileBytes(dir_.File("pos.ntx")).data()).signature,
      ntx::kSignatureFor);
  EXPECT_TRUE(ntx::Header::Decode(ReadFileBytes(dir_.File("des.ntx")).data())
                  .descending);
}

}  // namespace
}  // namespace vpdir::index
