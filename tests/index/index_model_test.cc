// The tags of an MDX or CDX file against an ordered in-memory model, over
// thousands of random appends, replaces and rebuilds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/bytes.h"
#include "core/dbf_date.h"
#include "index/index_factory.h"
#include "index/mdx_file.h"
#include "index/mdx_format.h"
#include "indexed_memory_table.h"
#include "support/temp_dir.h"

namespace vpdir::index {
namespace {

using test_support::FieldSpec;
using test_support::TempDir;
using testing::IndexedMemoryTable;

// A key as the model orders it: text (trimmed) or a number.
struct Key {
  // Only one field is set for a given tag type: text for C tags, number for N and D. The other
  // stays at its default, so == and < in effect compare the field that is set.
  std::string text;
  double number = 0;
  bool operator==(const Key& o) const {
    return text == o.text && number == o.number;
  }
  bool operator<(const Key& o) const {
    return text != o.text ? text < o.text : number < o.number;
  }
};

struct TagSpec {
  std::string name;
  char type;  // C, N or D
  bool unique;
  bool ascending;
  bool with_for;
};

struct Row {
  std::string k, n, d, f;
};

// The model of one tag: record -> key of the entries it holds.
class ModelTag {
 public:
  // format chooses how numbers and blank dates are normalized, so the model's keys equal the ones
  // the engine stores for that file type.
  ModelTag(TagSpec spec, IndexFormat format)
      : spec_(std::move(spec)), format_(format) {}

  const TagSpec& spec() const { return spec_; }

  // For C tags the padding of the 100-wide field is trimmed, so the text equals what TagGroups
  // reads back from the tag.
  Key KeyOf(const Row& r) const {
    Key k;
    switch (spec_.type) {
      case 'C': {
        k.text = r.k;
        while (!k.text.empty() && k.text.back() == ' ') k.text.pop_back();
        break;
      }
      case 'N':
        // CDX keeps the double; MDX rounds through its packed decimal.
        k.number = format_ == IndexFormat::kCdx
                       ? std::stod(r.n)
                       : mdx::NormalizeNumberKey(std::stod(r.n));
        break;
      default: {
        // A day below 1 is taken as a blank date.
        const double day = core::DbfDate::Instance().DateFromText(r.d);
        // A blank date: 0 in CDX, 1e100 in MDX.
        k.number = format_ == IndexFormat::kCdx ? (day >= 1 ? day : 0.0)
                                                : mdx::DateKeyValue(day);
        break;
      }
    }
    return k;
  }
  // Mirrors the FOR expression F = 'Y' that the test gives every tag with with_for.
  bool ForHolds(const Row& r) const { return !spec_.with_for || r.f == "Y"; }

  // A linear scan over all entries; it is used only to turn away a second record with a key a
  // unique tag already holds.
  bool Holds(const Key& k) const {
    for (const auto& [rec, key] : entries_) {
      if (key == k) return true;
    }
    return false;
  }
  // A unique tag keeps the first record that brought a key. A later record with that key stays
  // out, even after the first one leaves, until a Rebuild or its own Replace lets it try again.
  void Insert(int32_t rec, const Key& k) {
    if (spec_.unique && Holds(k)) return;
    entries_[rec] = k;
  }
  void Append(int32_t rec, const Row& r) {
    if (ForHolds(r)) Insert(rec, KeyOf(r));
  }
  // The update of a tag when record rec changes from old to now.
  void Replace(int32_t rec, const Row& old, const Row& now) {
    const bool found = entries_.count(rec) != 0;
    const bool holds = ForHolds(now);
    bool insert_due = true;
    if (!(KeyOf(old) == KeyOf(now)) || !holds) {
      entries_.erase(rec);
    } else {
      insert_due = !found;
    }
    if (holds && insert_due) Insert(rec, KeyOf(now));
  }
  // Records are numbered from 1 in row order, so a unique tag keeps the lowest-numbered record of
  // each key, as a fresh build would.
  void Rebuild(const std::vector<Row>& rows) {
    entries_.clear();
    for (size_t i = 0; i < rows.size(); ++i) {
      Append(static_cast<int32_t>(i + 1), rows[i]);
    }
  }
  // Groups of equal keys in tag order, each with its set of records.
  std::vector<std::pair<Key, std::vector<int32_t>>> Groups() const {
    std::map<Key, std::vector<int32_t>> by_key;
    for (const auto& [rec, key] : entries_) by_key[key].push_back(rec);
    std::vector<std::pair<Key, std::vector<int32_t>>> out(by_key.begin(),
                                                          by_key.end());
    if (!spec_.ascending) std::reverse(out.begin(), out.end());
    return out;
  }

 private:
  TagSpec spec_;
  IndexFormat format_;
  std::map<int32_t, Key> entries_;
};

// Walks the tag from top to bottom and starts a new group whenever the key differs from the last
// one. Each group's records are then sorted, because the order within equal keys is not compared.
// Date keys are read as numbers.
std::vector<std::pair<Key, std::vector<int32_t>>> TagGroups(IndexTag* tag) {
  std::vector<std::pair<Key, std::vector<int32_t>>> out;
  for (int32_t r = tag->Position(core::kNavTop); r != 0;
       r = tag->Position(core::kNavNext)) {
    Key k;
    if (tag->key_type() == 'C') {
      k.text = tag->current().AsText();
    } else {
      k.number = tag->current().AsFloat();
    }
    if (out.empty() || !(out.back().first == k)) out.push_back({k, {}});
    out.back().second.push_back(r);
  }
  for (auto& g : out) std::sort(g.second.begin(), g.second.end());
  return out;
}

// The parameters are the file format and whether the file is opened shared.
class IndexModelTest
    : public ::testing::TestWithParam<std::tuple<IndexFormat, bool>> {};

TEST_P(IndexModelTest, RandomChangesMatchTheModel) {
  const IndexFormat format = std::get<0>(GetParam());
  const bool shared = std::get<1>(GetParam());
  const int steps = shared ? 600 : 2500;
  // Fixed seeds make every run repeat the same sequence of operations.
  std::mt19937 rng(shared ? 7 : 11);
  auto pick = [&](int n) {
    return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(rng));
  };
  // pick(3) gives 0 to 2, and the loop runs one more time than that, so keys are 1 to 3 letters
  // from ABC.
  auto random_k = [&] {
    static const char* kAlphabet = "ABC";
    std::string s;
    for (int i = pick(3); i >= 0; --i) s += kAlphabet[pick(3)];
    return s;
  };
  auto random_n = [&] {
    char buf[32];
    // pick(41) - 20 runs from -20 to 20, so the values run from -10.00 to 10.00 in steps of 0.5.
    // Those 41 values repeat often, so non-unique tags get groups of several records.
    std::snprintf(buf, sizeof buf, "%.2f", (pick(41) - 20) / 2.0);
    return std::string(buf);
  };
  auto random_d = [&] {
    // One row in eight gets a blank date; the others fall within the 30 days from 2020-01-01.
    if (pick(8) == 0) return std::string();
    return core::DbfDate::Instance().DateToText(
        core::DbfDate::DayNumber(2020, 1, 1) + pick(30));
  };
  auto random_row = [&] {
    return Row{random_k(), random_n(), random_d(), pick(2) ? "Y" : "N"};
  };

  TempDir dir;
  // K is 100 wide: its tags hold 8 keys a node and grow deep trees.
  IndexedMemoryTable table(dir.File("model.dbf"), {{"K", 'C', 100},
                                                   {"N", 'N', 10, 2},
                                                   {"D", 'D', 8},
                                                   {"F", 'C', 1},
                                                   {"X", 'C', 4}});
  // Three types, each unique or not and ascending or not, make 12 tags. Only those where exactly
  // one of u and a is set get the FOR condition. For example, u=0, a=1 makes CDAF, and u=1, a=1
  // makes CUA.
  std::vector<ModelTag> model;
  for (char type : {'C', 'N', 'D'}) {
    for (int u = 0; u < 2; ++u) {
      for (int a = 0; a < 2; ++a) {
        const bool with_for = (u + a) % 2 == 1;
        model.emplace_back(TagSpec{std::string(1, type) + (u ? "U" : "D") +
                                       (a ? "A" : "Z") + (with_for ? "F" : ""),
                                   type, u == 1, a == 1, with_for},
                           format);
      }
    }
  }
  // create also overwrites any earlier file, and false reopens the one on disk. Setting indexes()
  // lets the table's Append and Replace update this file's tags; the test never updates them
  // directly.
  auto open = [&](bool create) {
    IndexOpenMode mode;
    mode.create = mode.overwrite = create;
    mode.shared = shared;
    auto f = OpenIndexFile(
        &table,
        dir.File(format == IndexFormat::kCdx ? "model.cdx" : "model.mdx"),
        mode);
    table.indexes() = {f.get()};
    return f;
  };
  auto file = open(true);
  std::vector<Row> rows;
  for (int i = 0; i < 20; ++i) {
    rows.push_back(random_row());
    table.Append({rows.back().k, rows.back().n, rows.back().d, rows.back().f});
  }
  table.Go(1);
  for (ModelTag& m : model) {
    const TagSpec& s = m.spec();
    const char* key = s.type == 'C' ? "K" : s.type == 'N' ? "N" : "D";
    file->AddTag(s.name, key, s.with_for ? "F = 'Y'" : "", s.unique,
                 s.ascending);
    // The 20 rows were appended before any tag existed, so each tag is built from them at AddTag,
    // and the model is rebuilt from the same rows.
    m.Rebuild(rows);
  }

  // An ASSERT inside this lambda leaves only the lambda, which is why the loop checks
  // HasFatalFailure after each call.
  auto check = [&](ModelTag& m, int step) {
    IndexTag* tag = file->FindTag(m.spec().name);
    ASSERT_NE(tag, nullptr);
    const auto want = m.Groups();
    const auto got = TagGroups(tag);
    ASSERT_EQ(got.size(), want.size()) << m.spec().name << " step " << step;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].first.text, want[i].first.text)
          << m.spec().name << " step " << step << " group " << i;
      ASSERT_EQ(got[i].first.number, want[i].first.number)
          << m.spec().name << " step " << step << " group " << i;
      ASSERT_EQ(got[i].second, want[i].second)
          << m.spec().name << " step " << step << " group " << i;
    }
    // An exact seek of a held key finds one of its records; of a key not
    // held it finds nothing.
    if (!want.empty()) {
      const auto& g =
          want[static_cast<size_t>(pick(static_cast<int>(want.size())))];
      IndexEntry e;
      if (tag->key_type() == 'C') {
        e.SetString(g.first.text);
      } else {
        e.SetFloat(g.first.number);
      }
      table.set_exact(true);
      const int32_t r = tag->SeekKey(&e);
      // Group records are sorted, so binary_search can test membership. Any record of the group
      // counts as a hit.
      ASSERT_TRUE(std::binary_search(g.second.begin(), g.second.end(), r))
          << m.spec().name << " step " << step;
    }
  };

  // A run of seeks with nothing changed in between (long enough for the
  // tree's upper levels to be searched as one), each followed by a step
  // on: every held key is found with its group's records and the step
  // lands on the same group or the next; a key held nowhere is not found.
  auto seek_run = [&](ModelTag& m, int step) {
    IndexTag* tag = file->FindTag(m.spec().name);
    ASSERT_NE(tag, nullptr);
    const auto want = m.Groups();
    if (want.empty()) return;
    table.set_exact(true);
    auto key_of = [&](const Key& k) {
      IndexEntry e;
      if (tag->key_type() == 'C') {
        e.SetString(k.text);
      } else {
        e.SetFloat(k.number);
      }
      return e;
    };
    auto group_of = [&](IndexTag* t) {
      Key k;
      if (t->key_type() == 'C') {
        k.text = t->current().AsText();
      } else {
        k.number = t->current().AsFloat();
      }
      return k;
    };
    // 120 seeks in a row of random groups. After each one a single step forward must stay in the
    // group or move into the next group. It returns 0 only from the last group.
    for (int i = 0; i < 120; ++i) {
      const size_t g = static_cast<size_t>(pick(static_cast<int>(want.size())));
      IndexEntry e = key_of(want[g].first);
      const int32_t r = tag->SeekKey(&e);
      const auto& recs = want[g].second;
      ASSERT_TRUE(std::binary_search(recs.begin(), recs.end(), r))
          << m.spec().name << " step " << step << " seek " << i;
      ASSERT_TRUE(group_of(tag) == want[g].first) << m.spec().name;
      const int32_t next = tag->Position(core::kNavNext);
      if (next == 0) {
        ASSERT_EQ(g + 1, want.size()) << m.spec().name << " step " << step;
        continue;
      }
      const Key k = group_of(tag);
      const size_t h = k == want[g].first ? g : g + 1;
      ASSERT_LT(h, want.size()) << m.spec().name << " step " << step;
      ASSERT_TRUE(k == want[h].first) << m.spec().name << " step " << step;
      ASSERT_TRUE(std::binary_search(want[h].second.begin(),
                                     want[h].second.end(), next))
          << m.spec().name << " step " << step;
    }
    if (tag->key_type() == 'C') {
      IndexEntry e;
      // random_k makes at most 3 letters, so this key is never held.
      e.SetString("ABCD");  // longer than any key made
      ASSERT_EQ(tag->SeekKey(&e), 0) << m.spec().name;
    }
  };

  for (int step = 0; step < steps; ++step) {
    // Out of 100: 0–44 append, 45–96 replace one field, 97–98 rebuild everything, 99 close and
    // reopen. An empty table always appends.
    const int op = pick(100);
    if (op < 45 || rows.empty()) {
      rows.push_back(random_row());
      const Row& r = rows.back();
      table.Append({r.k, r.n, r.d, r.f});
      for (ModelTag& m : model) m.Append(static_cast<int32_t>(rows.size()), r);
    } else if (op < 97) {
      // Record numbers are 1-based and index into rows.
      const int32_t rec = pick(static_cast<int>(rows.size())) + 1;
      Row& row = rows[static_cast<size_t>(rec - 1)];
      const Row old = row;
      std::string field;
      std::string value;
      switch (pick(6)) {
        case 0:
          field = "K", value = row.k = random_k();
          break;
        case 1:
          // Writes back the unchanged key, which takes Replace through its equal-key branch.
          field = "K", value = row.k;  // the same key again
          break;
        case 2:
          field = "N", value = row.n = random_n();
          break;
        case 3:
          field = "D", value = row.d = random_d();
          break;
        case 4:
          field = "F", value = row.f = row.f == "Y" ? "N" : "Y";
          break;
        default:
          // X is in no tag, so no tag may change.
          field = "X", value = "x";  // no key changes
          break;
      }
      // The engine's tags follow through the table, and the model is updated from the same old and
      // new rows.
      table.Replace(rec, field, value);
      for (ModelTag& m : model) m.Replace(rec, old, row);
    } else if (op < 99) {
      table.Go(1);
      // A shared file is cut back only under the whole-file lock.
      ASSERT_TRUE(file->LockWhole());
      file->RebuildAll();
      file->Unlock();
      for (ModelTag& m : model) m.Rebuild(rows);
    } else {
      // The old file is destroyed before the same path is opened again.
      file.reset();
      file = open(false);
    }
    // One random tag is checked every step. Every 250th step, all 12 tags are checked and also get
    // a seek run.
    check(model[static_cast<size_t>(pick(static_cast<int>(model.size())))],
          step);
    if (::testing::Test::HasFatalFailure()) return;
    if (step % 250 == 249) {
      for (ModelTag& m : model) {
        check(m, step);
        if (::testing::Test::HasFatalFailure()) return;
        seek_run(m, step);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// Four instances: MDX and CDX, each opened shared and unshared.
INSTANTIATE_TEST_SUITE_P(
    FormatsSharedAndUnshared, IndexModelTest,
    ::testing::Combine(::testing::Values(IndexFormat::kMdx, IndexFormat::kCdx),
                       ::testing::Bool()));

// Node splits at and around the maximum keys per node (62 for a 12-byte
// key), in ascending, descending and interleaved insertion orders, and
// deletions back down.
TEST(IndexSplitTest, SplitsAroundTheMaximumKeysPerNode) {
  // The root block's first word is its key count, followed by 16-byte entries from offset 8. The
  // root counts as a leaf when the word after the last entry is zero, or when that word lies past
  // the block.
  auto root_is_leaf = [](MdxFile* f, IndexTag* tag) {
    std::vector<uint8_t> block(f->block_size());
    f->ReadBlock(tag->root_block(), block.data(), block.size(), tag);
    const uint32_t count = core::DecodeLE32(block.data());
    const size_t next = 8 + 16 * count;
    return next + 4 > block.size() || core::DecodeLE32(&block[next]) == 0;
  };
  struct Order {
    const char* name;
    int (*key)(int i, int n);
  } const orders[] = {
      {"ascending", [](int i, int) { return i; }},
      {"descending", [](int i, int n) { return n - i; }},
      {"interleaved", [](int i, int n) { return i % 2 ? i : n + i; }},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    TempDir dir;
    IndexedMemoryTable table(dir.File("s.dbf"),
                             {{"INN", 'C', 12}, {"F", 'C', 1}});
    MdxFile f(&table, "s", true, true, true, false);
    table.indexes() = {&f};
    // Appended rows set only INN, so F is blank and every row passes F <> 'N'. Setting F to N
    // later takes a record out of the tag.
    IndexTag* tag = f.AddTag("IND", "INN", "F <> 'N'", false, true);
    ASSERT_EQ(tag->max_keys(), 62u);
    const int n = 200;
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) {
      char buf[16];
      // The zero padding fills all 12 characters, so text order is numeric order.
      std::snprintf(buf, sizeof buf, "%012d", order.key(i, n));
      table.Append({buf});
      keys.push_back(buf);
      const int count = i + 1;
      // 62 keys still fit in the root leaf; the 63rd forces a split.
      if (count == 62) EXPECT_TRUE(root_is_leaf(&f, tag));
      if (count == 63) EXPECT_FALSE(root_is_leaf(&f, tag));
      // The full order is checked around one node's worth of keys, around two nodes' worth, and at
      // the end.
      if ((count >= 60 && count <= 66) || (count >= 122 && count <= 128) ||
          count == n) {
        std::vector<std::string> want(keys);
        std::sort(want.begin(), want.end());
        std::vector<std::string> got;
        for (int32_t r = tag->Position(core::kNavTop); r != 0;
             r = tag->Position(core::kNavNext)) {
          got.push_back(tag->current().AsText());
        }
        ASSERT_EQ(got, want) << count;
      }
    }
    // Remove every other record, then the rest, checking as the tree
    // shrinks through the same sizes.
    std::vector<int32_t> live;
    for (int i = 1; i <= n; ++i) live.push_back(i);
    std::mt19937 rng(3);
    // Records leave in a shuffled order with a fixed seed, so the deletions reach many different
    // nodes.
    std::shuffle(live.begin(), live.end(), rng);
    while (!live.empty()) {
      table.Replace(live.back(), "F", "N");
      live.pop_back();
      std::vector<std::string> want;
      for (int32_t r : live) want.push_back(keys[static_cast<size_t>(r - 1)]);
      std::sort(want.begin(), want.end());
      // Checks every 17th size, the last few keys, and sizes around one node's worth, walking both
      // ways.
      if (live.size() % 17 == 0 || live.size() < 5 ||
          (live.size() >= 60 && live.size() <= 64)) {
        std::vector<std::string> got;
        for (int32_t r = tag->Position(core::kNavTop); r != 0;
             r = tag->Position(core::kNavNext)) {
          got.push_back(tag->current().AsText());
        }
        ASSERT_EQ(got, want) << live.size();
        std::vector<std::string> back;
        for (int32_t r = tag->Position(core::kNavBottom); r != 0;
             r = tag->Position(core::kNavPrevious)) {
          back.push_back(tag->current().AsText());
        }
        std::reverse(back.begin(), back.end());
        ASSERT_EQ(back, want) << live.size();
      }
    }
    EXPECT_EQ(tag->Position(core::kNavTop), 0);
    // An empty tag reports both bof and eof.
    EXPECT_TRUE(tag->bof() && tag->eof());
    // Record 5 returns to the tag when F becomes Y, and it is the only entry, so the top lands on
    // it.
    table.Replace(5, "F", "Y");  // an emptied tree takes keys again
    EXPECT_EQ(tag->Position(core::kNavTop), 5);
  }
}

}  // namespace
}  // namespace vpdir::index
