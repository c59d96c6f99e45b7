#include "core/record_bit_set.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

namespace vpdir::core {
namespace {

constexpr int64_t kPage = RecordBitSet::kPageBits;

void Fill(RecordBitSet& set, const std::vector<int64_t>& bits) {
  for (int64_t k : bits) set.Include(k);
}

// Every set bit among the probes.
std::set<int64_t> Members(const RecordBitSet& set,
                          const std::vector<int64_t>& probes) {
  std::set<int64_t> out;
  for (int64_t k : probes) {
    if (set.Test(k)) out.insert(k);
  }
  return out;
}

TEST(RecordBitSetTest, IncludeExcludeToggle) {
  RecordBitSet set;
  set.Include(9);
  set.Include(kPage + 3);
  EXPECT_EQ(set.highest(), kPage + 3);
  set.Toggle(9);
  set.Toggle(10);
  set.Exclude(kPage + 3);
  set.Exclude(3 * kPage);  // clearing a bit still raises the highest index
  EXPECT_EQ(set.highest(), 3 * kPage);
  EXPECT_EQ(Members(set, {8, 9, 10, 11, kPage + 3, 3 * kPage}),
            (std::set<int64_t>{10}));
  // Negative indices do nothing.
  set.Include(-1);
  EXPECT_FALSE(set.Test(-1));
  EXPECT_THROW(set.Include(RecordBitSet::kMaxIndex + 1), std::out_of_range);
}

TEST(RecordBitSetTest, TestAboveHighestDoesNotAllocate) {
  RecordBitSet set;
  set.Include(5);
  EXPECT_EQ(set.allocated_pages(), 1);
  EXPECT_FALSE(set.Test(200000));
  EXPECT_FALSE(set.Test(RecordBitSet::kMaxIndex * 4));
  EXPECT_EQ(set.allocated_pages(), 1);
  EXPECT_EQ(set.highest(), 5);
  // A far bit allocates its own page only.
  set.Include(1000000);
  EXPECT_EQ(set.allocated_pages(), 2);
  EXPECT_FALSE(set.Test(500000));
}

TEST(RecordBitSetTest, InvertFlipsWholePages) {
  RecordBitSet set;
  set.Grow(10);
  set.Invert();
  for (int64_t k = 0; k <= 10; ++k) EXPECT_TRUE(set.Test(k)) << k;
  EXPECT_FALSE(set.Test(11));  // above the highest index
  set.Grow(kPage - 1);
  EXPECT_TRUE(set.Test(kPage - 1));  // flipped up to the end of the page
  set.Grow(kPage);
  EXPECT_FALSE(set.Test(kPage));  // a page that did not exist then

  // Pages never touched between two bits are flipped as well.
  RecordBitSet sparse;
  sparse.Include(3 * kPage + 1);
  sparse.Invert();
  EXPECT_TRUE(sparse.Test(0));
  EXPECT_TRUE(sparse.Test(2 * kPage + 77));
  EXPECT_FALSE(sparse.Test(3 * kPage + 1));
  EXPECT_TRUE(sparse.Test(3 * kPage));
}

TEST(RecordBitSetTest, CombineSetsOfDifferentSizes) {
  const std::vector<int64_t> a_bits = {1, 5, 200000};
  const std::vector<int64_t> b_bits = {5, 7};
  const std::vector<int64_t> probes = {0, 1, 5, 7, 8, 200000, 300000};
  struct Case {
    bool intersect;
    bool b_into_a;
    std::set<int64_t> expected;
  } cases[] = {
      {true, true, {5}},
      {true, false, {5}},
      {false, true, {1, 5, 7, 200000}},
      {false, false, {1, 5, 7, 200000}},
  };
  for (const Case& c : cases) {
    RecordBitSet a, b;
    Fill(a, a_bits);
    Fill(b, b_bits);
    RecordBitSet& target = c.b_into_a ? a : b;
    RecordBitSet& source = c.b_into_a ? b : a;
    if (c.intersect) {
      target.IntersectWith(source);
    } else {
      target.UnionWith(source);
    }
    EXPECT_EQ(Members(target, probes), c.expected) << c.intersect << c.b_into_a;
    // The smaller set was grown to the other's highest index.
    EXPECT_EQ(a.highest(), 200000);
    EXPECT_EQ(b.highest(), 200000);
  }
}

TEST(RecordBitSetTest, FilterComplement) {
  // Records 1..300000; the complement of a match set within them.
  RecordBitSet matches;
  Fill(matches, {2, 140000});
  RecordBitSet all;
  all.Grow(300000);
  all.Invert();
  matches.Grow(300000);
  matches.Invert();
  matches.IntersectWith(all);
  EXPECT_EQ(Members(matches, {1, 2, 3, 139999, 140000, 140001, 300000}),
            (std::set<int64_t>{1, 3, 139999, 140001, 300000}));

  matches.Clear();
  EXPECT_EQ(matches.highest(), -1);
  EXPECT_EQ(matches.allocated_pages(), 0);
  EXPECT_FALSE(matches.Test(1));
}

}  // namespace
}  // namespace vpdir::core
