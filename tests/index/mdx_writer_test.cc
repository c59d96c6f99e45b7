/*
 * Tests MdxWriter, which turns keys arriving in key order into a tree of MDX nodes written through
 * a BlockStore. MemoryStore keeps the file in memory and records every allocation and write.
 * TreeWalker reads the nodes back and checks their shape, and CheckBlocks checks the allocation
 * chain. Later tests feed keys through KeySorter with progress reports and reject header shapes
 * that cannot fit a block. The last test bulk-builds every tag of a real MdxFile and reads it back
 * through the tag's own navigation, before and after reopening.
 */
#include "index/mdx_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/errors.h"
#include "core/variant.h"
#include "index/index_table.h"
#include "index/index_tag.h"
#include "index/key_sorter.h"
#include "index/mdx_file.h"
#include "index/mdx_format.h"
#include "index/mdx_tag.h"
#include "support/memory_table.h"
#include "support/recording_progress.h"
#include "support/temp_dir.h"

namespace vpdir::index {
namespace {

using core::Variant;

// An index file in memory: blocks are appended from block 4 on, as in a new
// MDX file with a 2048-byte header. Records every write.
class MemoryStore : public MdxWriter::BlockStore {
 public:
  // Starts with the header bytes, so block numbers map to the same offsets as in the file.
  explicit MemoryStore(uint32_t block_size) : block_size_(block_size) {
    bytes_.resize(mdx::kHeaderLength);
  }
  // Hands out blocks one after another. A block spans block_size_ / kUnit units, so block numbers
  // advance by that many.
  uint32_t AllocateBlock() override {
    const uint32_t block = next_free_;
    next_free_ += block_size_ / mdx::kUnit;
    allocated_.push_back(block);
    return block;
  }
  // Takes whole blocks only. It counts the writes of each block and the number of calls, so tests
  // can check that every block is written once and that runs of blocks are batched.
  void WriteBlocks(uint32_t block, const uint8_t* bytes, size_t size) override {
    ASSERT_EQ(size % block_size_, 0u);
    const size_t offset = size_t{block} * mdx::kUnit;
    if (bytes_.size() < offset + size) bytes_.resize(offset + size);
    std::memcpy(bytes_.data() + offset, bytes, size);
    for (size_t i = 0; i < size / block_size_; ++i) {
      ++writes_[block + static_cast<uint32_t>(i * block_size_ / mdx::kUnit)];
    }
    ++calls_;
  }
  const uint8_t* Block(uint32_t block) const {
    return bytes_.data() + size_t{block} * mdx::kUnit;
  }
  // A block is in the file when it lies past the header and wholly within the bytes written so
  // far.
  bool Holds(uint32_t block) const {
    return block >= mdx::kFirstFreeBlock &&
           size_t{block} * mdx::kUnit + block_size_ <= bytes_.size();
  }

  uint32_t block_size_;
  uint32_t next_free_ = mdx::kFirstFreeBlock;
  std::vector<uint8_t> bytes_;
  std::vector<uint32_t> allocated_;
  std::map<uint32_t, int> writes_;
  int calls_ = 0;
};

// A header with the entry size and key count that the layout functions give for this key length
// and block size.
mdx::TagHeader Shape(char type, uint16_t key_length,
                     uint32_t block_size = mdx::kBlockSize) {
  mdx::TagHeader h;
  h.key_type = type;
  h.key_length = key_length;
  h.entry_size = static_cast<uint16_t>(mdx::EntrySizeFor(key_length));
  h.max_keys = static_cast<uint16_t>(mdx::MaxKeysFor(block_size, h.entry_size));
  return h;
}

struct Entry {
  std::string key;  // key bytes as stored
  uint32_t record;
  bool operator==(const Entry&) const = default;
};

// Walks the tree the writer made and checks it node by node: every block
// inside the file and reached once, all leaves at one depth, every
// interior key the greatest key of its child's subtree, key counts within
// the maximum. Returns the leaf entries in tree order.
class TreeWalker {
 public:
  TreeWalker(const MemoryStore& store, const mdx::TagHeader& h)
      : store_(store), h_(h) {}

  // Returns the leaf entries in order and sets *depth to the leaves' level, counting the root as
  // 1. depth stays -1 when no leaf is reached.
  std::vector<Entry> Walk(uint32_t root, int* depth) {
    entries_.clear();
    leaf_depth_ = -1;
    Node(root, 1);
    *depth = leaf_depth_;
    return entries_;
  }

 private:
  // Returns the greatest key of the subtree.
  std::string Node(uint32_t block, int depth) {
    EXPECT_TRUE(store_.Holds(block)) << block;
    EXPECT_TRUE(visited_.insert(block).second) << "block reached twice";
    // Stops at a block outside the file or deeper than 40 levels, so a bad pointer or a cycle
    // cannot recurse forever.
    if (!store_.Holds(block) || depth > 40) return {};
    const uint8_t* p = store_.Block(block);
    const uint32_t count = mdx::NodeHeader::Decode(p).key_count;
    EXPECT_LE(count, h_.max_keys);
    auto key = [&](uint32_t i) {
      return std::string(reinterpret_cast<const char*>(
                             p + mdx::EntryOffset(h_.entry_size, i) + 4),
                         h_.key_length);
    };
    // A node is interior when entry [count], the extra child pointer, holds a non-zero block.
    const bool interior = mdx::DecodeEntryNumber(p, h_.entry_size, count) != 0;
    if (!interior) {
      if (leaf_depth_ < 0) leaf_depth_ = depth;
      EXPECT_EQ(leaf_depth_, depth) << "leaves at different depths";
      for (uint32_t i = 0; i < count; ++i) {
        entries_.push_back(
            {key(i), mdx::DecodeEntryNumber(p, h_.entry_size, i)});
      }
      // An empty leaf, as in an empty tree, has no greatest key.
      return count > 0 ? key(count - 1) : std::string();
    }
    // Nodes of two entries cannot be rebalanced; any larger ones are.
    if (h_.max_keys >= 3) {
      EXPECT_GE(count, 1u) << "an interior node with one child";
    }
    std::string greatest;
    // count keys separate count + 1 children. Each child's greatest key must equal the separator
    // before it, and the last child's greatest key is the node's.
    for (uint32_t i = 0; i <= count; ++i) {
      greatest = Node(mdx::DecodeEntryNumber(p, h_.entry_size, i), depth + 1);
      if (i < count) EXPECT_EQ(greatest, key(i)) << "separator of " << block;
    }
    return greatest;
  }

  const MemoryStore& store_;
  mdx::TagHeader h_;
  std::vector<Entry> entries_;
  std::set<uint32_t> visited_;
  int leaf_depth_ = -1;
};

// The stored form of a character key of the given length, encoded as the writer encodes it.
std::string CharKey(const std::string& text, uint32_t length) {
  std::string out(length, ' ');
  mdx::EncodeCharKey(text, length, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// Checks what every build shares: each block written exactly once, linked
// to the block allocated before it, first and last blocks right, the root
// written last.
void CheckBlocks(const MemoryStore& store, const MdxWriter& writer,
                 uint32_t previous_last) {
  // The first block must link to previous_last, the tag's last block before the build. Links are
  // not checked for an empty tree, whose single block stays all zero.
  ASSERT_FALSE(store.allocated_.empty());
  for (size_t i = 0; i < store.allocated_.size(); ++i) {
    const uint32_t block = store.allocated_[i];
    EXPECT_EQ(store.writes_.count(block) ? store.writes_.at(block) : 0, 1)
        << "block " << block;
    const uint32_t link =
        mdx::NodeHeader::Decode(store.Block(block)).previous_block;
    if (writer.keys_written() > 0) {
      EXPECT_EQ(link, i == 0 ? previous_last : store.allocated_[i - 1]);
    }
  }
  EXPECT_EQ(writer.first_block(), store.allocated_.front());
  EXPECT_EQ(writer.last_block(), store.allocated_.back());
  // The root is written after its children, so it is the last block allocated.
  EXPECT_EQ(writer.root_block(), store.allocated_.back());
}

TEST(MdxWriterTest, CharacterTreesOfEverySize) {
  // 62 keys fill one leaf of a 12-byte key; interior nodes take 61 keys.
  struct Case {
    int keys;
    int depth;
  };
  // Key counts with the depth each must produce: 62 keys fill one leaf, 63 need a root, and beyond
  // 62 × 62 keys a third level appears.
  const Case cases[] = {{0, 0},      {1, 1},     {62, 1},      {63, 2},
                        {124, 2},    {125, 2},   {62 * 62, 2}, {62 * 62 + 1, 3},
                        {100000, 3}, {250000, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const mdx::TagHeader h = Shape('C', 12);
    ASSERT_EQ(h.max_keys, 62);
    MemoryStore store(mdx::kBlockSize);
    MdxWriter writer(&store, h, mdx::kBlockSize, "IND->inn.mdx");
    std::vector<Entry> expected;
    Variant v;
    for (int i = 0; i < c.keys; ++i) {
      char text[16];
      // Keys rise with i, because the writer takes them in order; records run from 1 to keys.
      std::snprintf(text, sizeof text, "%010d", i * 7);
      v.SetString(text);
      writer.Add(v, i + 1);
      expected.push_back({CharKey(text, 12), static_cast<uint32_t>(i + 1)});
    }
    const uint32_t root = writer.Finish();
    CheckBlocks(store, writer, 0);
    TreeWalker walker(store, h);
    int depth;
    EXPECT_EQ(walker.Walk(root, &depth), expected);
    if (c.keys == 0) {
      // An empty tag still gets one all-zero block as its root.
      EXPECT_EQ(store.allocated_.size(), 1u);
      const uint8_t* p = store.Block(root);
      EXPECT_TRUE(std::all_of(p, p + mdx::kBlockSize,
                              [](uint8_t b) { return b == 0; }));
    } else {
      EXPECT_EQ(depth, c.depth);
      EXPECT_EQ(writer.levels(), c.depth);
    }
    if (c.keys == 63) {
      EXPECT_EQ(mdx::NodeHeader::Decode(store.Block(root)).key_count, 1u);
    }
    // Consecutive blocks reach the store together.
    EXPECT_LT(store.calls_,
              1 + static_cast<int>(store.allocated_.size()) / 8 + 2);
  }
}

// Nodes of 512-byte blocks with wide keys hold only two or three entries:
// every count of keys up to a few levels builds a sound tree.
TEST(MdxWriterTest, TinyNodes) {
  // With 512-byte blocks, a 164-byte key leaves room for 2 entries per node and a 100-byte key for
  // 3.
  for (uint16_t key_length : {164, 100}) {
    const mdx::TagHeader h = Shape('C', key_length, 512);
    ASSERT_EQ(h.max_keys, key_length == 164 ? 2 : 3);
    // Every count from 1 to 40 covers the cases where the last node of a level is nearly empty.
    for (int keys = 1; keys <= 40; ++keys) {
      SCOPED_TRACE(testing::Message() << key_length << " " << keys);
      MemoryStore store(512);
      MdxWriter writer(&store, h, 512, "W->w.mdx");
      std::vector<Entry> expected;
      Variant v;
      for (int i = 0; i < keys; ++i) {
        const std::string text = std::to_string(1000 + i);
        v.SetString(text);
        writer.Add(v, i + 1);
        expected.push_back(
            {CharKey(text, key_length), static_cast<uint32_t>(i + 1)});
      }
      writer.Finish();
      CheckBlocks(store, writer, 0);
      TreeWalker walker(store, h);
      int depth;
      ASSERT_EQ(walker.Walk(writer.root_block(), &depth), expected);
    }
  }
}

TEST(MdxWriterTest, NumberAndDateKeysAndTheTagsLinks) {
  struct Case {
    char type;
    uint16_t key_length;
    std::vector<double> values;
  };
  const Case cases[] = {
      {'N', 12, {-2.5, -1, 0, 1e-5, 0.5, 3, 123, 1e20}},
      {'D', 8, {2415021, 2456000, 2456001, 0}},  // blank date last
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    mdx::TagHeader h = Shape(c.type, c.key_length);
    h.first_block = 0;
    // The tag's previous last block is 2, so the first node the writer allocates must link to it.
    h.last_block = 2;  // the tag header's block, allocated before
    MemoryStore store(mdx::kBlockSize);
    MdxWriter writer(&store, h, mdx::kBlockSize, "T->t.mdx");
    std::vector<Entry> expected;
    for (size_t i = 0; i < c.values.size(); ++i) {
      Variant v;
      v.SetFloat(c.values[i]);
      writer.Add(v, static_cast<int32_t>(i + 10));
      // The expected key bytes come straight from the format's encoders.
      std::string key(c.key_length, '\0');
      auto* out = reinterpret_cast<uint8_t*>(key.data());
      if (c.type == 'N') {
        mdx::EncodeNumberKey(c.values[i], out);
      } else {
        mdx::EncodeDateKey(c.values[i], out);
      }
      expected.push_back({key, static_cast<uint32_t>(i + 10)});
    }
    writer.Finish();
    CheckBlocks(store, writer, 2);
    TreeWalker walker(store, h);
    int depth;
    const std::vector<Entry> got = walker.Walk(writer.root_block(), &depth);
    EXPECT_EQ(got, expected);
    if (c.type == 'D') {
      // Day number 0 is stored as the blank date key and sorts last.
      EXPECT_EQ(mdx::DecodeDateKey(
                    reinterpret_cast<const uint8_t*>(got.back().key.data())),
                mdx::kBlankDateKey);
    }
    mdx::TagHeader applied;
    // ApplyTo copies the built tree's root, first and last blocks into a header.
    writer.ApplyTo(&applied);
    EXPECT_EQ(applied.root_block, writer.root_block());
    EXPECT_EQ(applied.first_block, store.allocated_.front());
    EXPECT_EQ(applied.last_block, store.allocated_.back());
  }
}

// The whole second phase: scrambled keys through the sorter into the tree,
// with the progress reports of a build.
TEST(MdxWriterTest, SortedKeysWithProgress) {
  std::vector<std::string> keys;
  std::mt19937 random(3);
  for (int i = 0; i < 5000; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u%08u", random() % 90 + 10,
                  random() % 100000000);
    keys.push_back(text);
  }
  // Record 18 gets record 4001's key. Both stay in the plain tag; only record 18 stays in the
  // unique one.
  keys[17] = keys[4000];  // a duplicate: both kept, in record order
  for (bool unique : {false, true}) {
    SCOPED_TRACE(unique);
    KeySorter sorter(13, nullptr, true, unique);
    for (size_t i = 0; i < keys.size(); ++i) {
      Variant v;
      v.SetString(keys[i]);
      sorter.Add(v, static_cast<int32_t>(i + 1));
    }
    const mdx::TagHeader h = Shape('C', 12);
    MemoryStore store(mdx::kBlockSize);
    MdxWriter writer(&store, h, mdx::kBlockSize, "IND->inn.mdx");
    test_support::RecordingProgress progress;
    // Moves every key from the sorter into the writer, reporting progress against the key count.
    writer.AddSorted(&sorter, progress, static_cast<int64_t>(keys.size()));
    const auto& reports = progress.reports();
    writer.Finish();

    std::vector<Entry> expected;
    for (size_t i = 0; i < keys.size(); ++i) {
      expected.push_back({CharKey(keys[i], 12), static_cast<uint32_t>(i + 1)});
    }
    std::sort(expected.begin(), expected.end(),
              [](const Entry& a, const Entry& b) {
                return std::tie(a.key, a.record) < std::tie(b.key, b.record);
              });
    // Entries are sorted by key, then record, so std::unique keeps the lowest record of a
    // duplicated key.
    if (unique) {
      expected.erase(std::unique(expected.begin(), expected.end(),
                                 [](const Entry& a, const Entry& b) {
                                   return a.key == b.key;
                                 }),
                     expected.end());
    }
    TreeWalker walker(store, h);
    int depth;
    EXPECT_EQ(walker.Walk(writer.root_block(), &depth), expected);

    // One report opens the phase, one follows each key written, and one closes it.
    ASSERT_EQ(reports.size(), expected.size() + 2);
    EXPECT_EQ(reports.front(),
              std::make_tuple(-1, 2, static_cast<int>(keys.size())));
    EXPECT_EQ(reports[1], std::make_tuple(2, 1, 0));
    EXPECT_EQ(reports[expected.size()],
              std::make_tuple(2, static_cast<int>(expected.size()), 0));
    EXPECT_EQ(reports.back(), std::make_tuple(0, 0, 0));
  }
}

TEST(MdxWriterTest, ShapesThatDoNotFitABlockAreRefused) {
  struct Case {
    const char* name;
    mdx::TagHeader h;
    uint32_t block_size;
  };
  auto shape = [](uint16_t max_keys, uint16_t entry_size, char type = 'C',
                  uint16_t key_length = 12) {
    mdx::TagHeader h = Shape(type, key_length);
    h.max_keys = max_keys;
    h.entry_size = entry_size;
    return h;
  };
  // Each shape conflicts with its block size in one way, and the constructor must refuse it with
  // the file's corrupted error.
  const Case bad[] = {
      {"more keys than fit", shape(64, 16), 1024},
      {"entry shorter than its key", shape(62, 12), 1024},
      {"one key per node", shape(1, 16), 1024},
      {"block size not whole units", shape(20, 16), 1000},
      {"a short N key", shape(40, 12, 'N', 8), 1024},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    MemoryStore store(1024);
    try {
      MdxWriter writer(&store, c.h, c.block_size, "IND->inn.mdx");
      ADD_FAILURE() << "accepted";
    } catch (const core::DbfError& e) {
      EXPECT_STREQ(e.what(), "Index file IND->inn.mdx is corrupted");
    }
  }
  // dBase's own files may fill a leaf to the block's end.
  MemoryStore store(1024);
  // 63 entries of 16 bytes are accepted in a 1024-byte block, one more than MaxKeysFor gives. An
  // empty tree's root is then the first free block.
  MdxWriter writer(&store, shape(63, 16), 1024, "IND->inn.mdx");
  EXPECT_EQ(writer.Finish(), mdx::kFirstFreeBlock);
}

// A table in memory with INN (C 12), SUM (N 10.2) and DAT (D).
class TestTable : public IndexTable {
 public:
  explicit TestTable(std::string dir)
      : rows_({{"INN", 'C', 12, 0}, {"SUM", 'N', 10, 2}, {"DAT", 'D', 8, 0}},
              "T"),
        dir_(std::move(dir)) {}

  test_support::MemoryTable& rows() { return rows_; }
  test_support::RecordingProgress recorder;

  expr::TableLink* ExpressionLink() override { return &rows_.link(); }
  std::string Alias() const override { return "T"; }
  std::string TableFileName() const override { return dir_ + "/T.DBF"; }
  bool HasRecordBuffer() const override { return true; }
  bool RecordChanged() const override { return false; }
  void UseOldImage(bool) override {}
  int32_t CurrentRecord() const override { return rows_.RecNo(); }
  uint32_t RecordCount() override {
    return static_cast<uint32_t>(rows_.count());
  }
  // A build walks records 1 to count through BuildTop, BuildSkip and BuildEof.
  void BuildTop() override { rows_.Go(1); }
  void BuildSkip() override { rows_.Go(rows_.RecNo() + 1); }
  bool BuildEof() const override {
    return rows_.RecNo() < 1 ||
           static_cast<size_t>(rows_.RecNo()) > rows_.count();
  }
  // Build progress goes to recorder, so tests can check its reports.
  core::ProgressSink& BuildProgress() override { return recorder; }
  bool ExactMatch() const override { return false; }
  bool ProductionIndex() const override { return production_; }
  void SetProductionIndex() override { production_ = true; }

 private:
  test_support::MemoryTable rows_;
  std::string dir_;
  bool production_ = false;
};

struct Row {
  std::string inn;  // as stored, without trailing blanks
  double sum;
  std::string date;  // yyyymmdd or empty
};

// Record numbers of a tag in tree order, walked with the tag's own
// navigation, and the keys of a C tag.
std::vector<int32_t> WalkTag(IndexTag* tag, std::vector<std::string>* keys) {
  std::vector<int32_t> records;
  for (int32_t r = tag->Position(core::kNavTop); r != 0;
       r = tag->Position(core::kNavNext)) {
    records.push_back(r);
    if (keys) keys->push_back(std::string(tag->current().text()));
    // Bounds the walk, so a cycle in the tree ends the test instead of hanging it.
    if (records.size() > 100000) break;
  }
  return records;
}

// The bulk build read back through the index file itself: every tag's
// entries come out of its navigation in key order, equal keys in record
// order (reversed in a descending tag), a unique tag with the first record
// of each key, a FOR tag with the records that pass; and again after the
// file is closed and opened.
TEST(MdxWriterTest, BuiltTagsReadBackThroughTheIndexFile) {
  const test_support::TempDir temp("mdx_writer_test_");
  const std::string dir = temp.path();

  TestTable table(dir);
  std::vector<Row> rows;
  std::mt19937 random(11);
  for (int i = 0; i < 4000; ++i) {
    Row row;
    // About one row in eight repeats an earlier row, giving duplicate keys. Of the rest, INN is
    // cut to 10 characters in about a third and left empty in one in fifty, and about one in ten
    // has no date.
    if (i > 0 && random() % 8 == 0) {
      row = rows[random() % rows.size()];  // duplicate keys
    } else {
      row.inn = std::to_string(random() % 90 + 10) +
                std::to_string(random() % 100000000 + 100000000);
      if (random() % 3 == 0) row.inn.resize(10);
      if (random() % 50 == 0) row.inn.clear();
      // Sums run from -1000.00 to 1000.00 in steps of 0.01.
      row.sum =
          static_cast<double>(static_cast<int>(random() % 200001) - 100000) /
          100;
      if (random() % 10 > 0) {
        char date[9];
        std::snprintf(date, sizeof date, "%04u%02u%02u", 1990 + random() % 35,
                      1 + random() % 12, 1 + random() % 28);
        row.date = date;
      }
    }
    rows.push_back(row);
    char sum[16];
    std::snprintf(sum, sizeof sum, "%.2f", row.sum);
    table.rows().Append({row.inn, sum, row.date});
  }

  struct TagCase {
    const char* name;
    const char* key;
    const char* condition;
    bool unique;
    bool ascending;
  };
  const TagCase cases[] = {
      {"INNA", "INN", "", false, true}, {"INND", "INN", "", false, false},
      {"INNU", "INN", "", true, true},  {"INNUD", "INN", "", true, false},
      {"SUMA", "SUM", "", false, true}, {"SUMD", "SUM", "", false, false},
      {"DATA", "DAT", "", false, true}, {"POS", "INN", "SUM > 0", false, true},
  };
  // Three-way comparison of two rows under a tag's key.
  auto compare = [&](const TagCase& c, const Row& a, const Row& b) {
    if (std::string_view(c.key) == "SUM") {
      return a.sum < b.sum ? -1 : a.sum > b.sum ? 1 : 0;
    }
    if (std::string_view(c.key) == "DAT") {  // blank dates last
      // ~ sorts after every digit, which puts blank dates last, as the index stores them.
      const std::string x = a.date.empty() ? "~" : a.date;
      const std::string y = b.date.empty() ? "~" : b.date;
      return x.compare(y) < 0 ? -1 : x.compare(y) > 0 ? 1 : 0;
    }
    std::string x = a.inn, y = b.inn;
    // INN keys are compared blank-padded to 12, as they are stored.
    x.resize(12, ' ');
    y.resize(12, ' ');
    return x < y ? -1 : x > y ? 1 : 0;
  };
  auto expected_records = [&](const TagCase& c) {
    std::vector<int32_t> records;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (*c.condition && !(rows[i].sum > 0)) continue;
      records.push_back(static_cast<int32_t>(i + 1));
    }
    std::stable_sort(records.begin(), records.end(), [&](int32_t x, int32_t y) {
      const int k = compare(c, rows[x - 1], rows[y - 1]);
      if (k != 0) return c.ascending ? k < 0 : k > 0;
      // Equal keys come in record order, reversed in a descending tag. A unique descending tag
      // still keeps the lowest record, so its duplicates are sorted ascending for std::unique to
      // drop the rest.
      return c.ascending || c.unique ? x < y : x > y;
    });
    if (c.unique) {
      records.erase(std::unique(records.begin(), records.end(),
                                [&](int32_t x, int32_t y) {
                                  return compare(c, rows[x - 1], rows[y - 1]) ==
                                         0;
                                }),
                    records.end());
    }
    return records;
  };

  {
    table.rows().Go(1);
    MdxFile file(&table, "t", /*create=*/true, /*overwrite=*/true,
                 /*read_write=*/true, /*shared=*/false);
    for (const TagCase& c : cases) {
      SCOPED_TRACE(c.name);
      table.rows().Go(1);
      auto* tag = static_cast<MdxTag*>(
          file.AddTag(c.name, c.key, c.condition, c.unique, c.ascending));
      ASSERT_NE(tag, nullptr);
      // Whatever AddTag built, build the tag again in bulk.
      table.recorder = test_support::RecordingProgress();
      // Allocating a block shows how far the file reaches; the bulk-built root must lie beyond it.
      const int32_t blocks_before = file.AllocateBlock();
      // BuildTag rebuilds the tag's tree from the table, and WriteHeader stores the new root and
      // block range.
      MdxWriter::BuildTag(tag);
      tag->WriteHeader();
      EXPECT_GT(tag->root_block(), blocks_before);
      EXPECT_EQ(tag->root_block(), tag->last_block());
      const auto& progress = table.recorder.reports();
      ASSERT_GE(progress.size(), 4u);
      // The first phase reports once per record between its opening report and (0, 0, 0) at index
      // 4001. The second phase opens at 4002.
      EXPECT_EQ(progress.front(), std::make_tuple(-1, 1, 4000));
      EXPECT_EQ(progress[4001], std::make_tuple(0, 0, 0));
      EXPECT_EQ(progress[4002], std::make_tuple(-1, 2, 4000));
      EXPECT_EQ(progress.back(), std::make_tuple(0, 0, 0));

      std::vector<std::string> keys;
      const std::vector<int32_t> got = WalkTag(tag, &keys);
      EXPECT_EQ(got, expected_records(c));
      if (std::string_view(c.key) == "INN" && !got.empty()) {
        // The first key read back equals that record's INN without the padding blanks.
        std::string stored = rows[got[0] - 1].inn;
        EXPECT_EQ(keys[0], stored);
      }
    }
  }
  // Reopened read-only and shared, so the tags must read the same from disk.
  MdxFile reopened(&table, "t", /*create=*/false, /*overwrite=*/false,
                   /*read_write=*/false, /*shared=*/true);
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    IndexTag* tag = reopened.FindTag(c.name);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(WalkTag(tag, nullptr), expected_records(c));
  }
}

}  // namespace
}  // namespace vpdir::index
