/*
 * Runs a single-tag index through a model test. Keys made in several orders are appended to an
 * in-memory table, and the tag's walk is compared with a vector kept in tag order. After that, a
 * full rebuild is checked against the record order that insertion produced. Random seeks are then
 * checked against the walk. Last, every record's key is moved to one shared value in shuffled
 * order. Walk and Records read the tag from top to bottom through Position. RunSplitModel updates
 * its model on each table change, so a failure reports the count at which the walk first differed.
 */
#include "single_tag_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "support/temp_dir.h"

namespace vpdir::index::testing {

// Starts with kNavTop and steps with kNavNext, pairing the current entry's text with the record
// number. A position of 0 ends the loop, so an empty tag gives an empty vector.
Walked Walk(IndexTag* tag) {
  Walked out;
  for (int32_t r = tag->Position(core::kNavTop); r != 0;
       r = tag->Position(core::kNavNext)) {
    out.emplace_back(tag->current().AsText(), r);
  }
  return out;
}

std::vector<int32_t> Records(IndexTag* tag) {
  std::vector<int32_t> out;
  for (const auto& e : Walk(tag)) out.push_back(e.second);
  return out;
}

void RunSplitModel(const SplitModel& m) {
  struct Order {
    const char* name;
    // Maps insert index i of n to the number that becomes the key. In "interleaved" with n = 10, i
    // = 3 gives 3 and i = 4 gives 14, so even inserts sort after all odd ones. In "duplicates", i
    // % 7 yields only seven distinct keys, so i = 0, 7 and 14 all share key 0.
    int (*key)(int i, int n);
  } const orders[] = {
      {"ascending", [](int i, int) { return i; }},
      {"descending", [](int i, int n) { return n - i; }},
      {"interleaved", [](int i, int n) { return i % 2 ? i : n + i; }},
      {"duplicates", [](int i, int) { return i % 7; }},
  };
  for (bool ascending : m.directions) {
    for (const Order& order : orders) {
      SCOPED_TRACE(std::string(order.name) + (ascending ? " asc" : " desc"));
      test_support::TempDir dir;
      IndexedMemoryTable table(dir.File("s.dbf"),
                               {{"INN", 'C', 12}, {"F", 'C', 1}});
      std::unique_ptr<IndexFile> f = m.create(&table);
      table.indexes() = {f.get()};
      IndexTag* tag = f->AddTag("S", "INN", "", false, ascending);
      ASSERT_EQ(tag->max_keys(), m.max_keys);
      ASSERT_EQ(tag->entry_size(), m.entry_size);
      Walked model;
      auto insert = [&](const std::string& key, int32_t rec) {
        auto at = std::find_if(model.begin(), model.end(), [&](const auto& e) {
          // Inserts before the first entry that sorts strictly after the key in the tag's
          // direction, so an equal key lands after the existing ones. For example, a second "…000"
          // in ascending order goes after the first.
          return ascending ? e.first > key : e.first < key;
        });
        model.insert(at, {key, rec});
      };
      for (int i = 0; i < m.keys; ++i) {
        char buf[16];
        // Zero-padding to 12 digits fills the C(12) field exactly, so text order matches numeric
        // order; "descending" gives n down to 1 and never a negative number.
        std::snprintf(buf, sizeof buf, "%012d", order.key(i, m.keys));
        insert(buf, table.Append({buf}));
        const int count = i + 1;
        // The walk is compared only at the listed counts and after the last key, which keeps large
        // runs affordable.
        if (std::find(m.checkpoints.begin(), m.checkpoints.end(), count) !=
                m.checkpoints.end() ||
            count == m.keys) {
          ASSERT_EQ(Walk(tag), model) << count;
        }
      }
      // Record order as left by insertion, which the rebuild must reproduce.
      const std::vector<int32_t> inserted = Records(tag);
      f->RebuildAll();
      // The tag is read again from the file after RebuildAll rather than reused from AddTag.
      tag = f->tags()[0].get();
      // The build orders equal keys by record number; insertion kept the
      // order of arrival, which is the same here.
      EXPECT_EQ(Records(tag), inserted);
      // Seeks in a row over the unchanged file (long enough for the upper
      // levels to be searched as one): each lands on the first entry of
      // its key in walk order, and a step goes on to the entry after it.
      table.set_exact(true);
      // A fixed seed makes the same 100 picks on every run, so a failing seek repeats.
      std::mt19937 pick(3);
      const Walked walked = Walk(tag);
      for (int s = 0; s < 100; ++s) {
        const size_t i = pick() % walked.size();
        // With duplicate keys, several walk entries share the text, and the expected seek result
        // is the first of them in walk order, not the picked one.
        const auto first = std::find_if(
            walked.begin(), walked.end(),
            [&](const auto& e) { return e.first == walked[i].first; });
        IndexEntry e;
        e.SetString(walked[i].first);
        ASSERT_EQ(tag->SeekKey(&e), first->second) << walked[i].first;
        const auto after = first + 1;
        ASSERT_EQ(tag->Position(core::kNavNext),
                  after == walked.end() ? 0 : after->second)
            << walked[i].first;
      }
      std::vector<int32_t> live;
      // Record numbers 1 through keys, shuffled with a fixed seed so every record is moved once in
      // a repeatable order.
      for (int i = 1; i <= m.keys; ++i) live.push_back(i);
      std::shuffle(live.begin(), live.end(), std::mt19937(5));
      for (size_t k = 0; k < live.size(); ++k) {
        // A change outside the key field comes first; the walk check after it still expects the
        // record only at its key's new place.
        if (m.touch_other_field) table.Replace(live[k], "F", "x");
        table.Replace(live[k], "INN", m.moved_key);
        // The old entry is dropped and the record re-added after every record already holding
        // moved_key, so moved records line up in the order they were changed.
        model.erase(std::find_if(model.begin(), model.end(),
                                 [&](auto& e) { return e.second == live[k]; }));
        insert(m.moved_key, live[k]);
        // Compared every check_every moves and after the final one.
        if (k % m.check_every == 0 || k + 1 == live.size()) {
          ASSERT_EQ(Walk(tag), model) << k;
        }
      }
    }
  }
}

}  // namespace vpdir::index::testing
