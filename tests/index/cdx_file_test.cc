#include "index/cdx_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "index/cdx_format.h"
#include "indexed_memory_table.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace vpdir::index {
namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;
using testing::IndexedMemoryTable;

std::vector<int32_t> Records(IndexTag* tag) {
  std::vector<int32_t> out;
  for (int32_t r = tag->Position(core::kNavTop); r != 0;
       r = tag->Position(core::kNavNext)) {
    out.push_back(r);
  }
  return out;
}

// The record numbers of a tag's leaves read along their right links from
// the leftmost one, checking each leaf's left link on the way.
std::vector<int32_t> AlongTheLinks(const std::vector<uint8_t>& file,
                                   uint32_t header, uint32_t key_length) {
  const cdx::TagHeader h = cdx::TagHeader::Decode(&file[header]);
  uint32_t node = h.root;
  for (int depth = 0; depth < 32; ++depth) {
    const cdx::NodeHeader nh = cdx::NodeHeader::Decode(&file[node]);
    if (nh.leaf()) break;
    node = cdx::DecodeInteriorEntry(&file[node], key_length, 0).child;
  }
  std::vector<int32_t> out;
  int32_t left = cdx::kNoNode;
  for (int32_t at = static_cast<int32_t>(node); at != cdx::kNoNode;) {
    const cdx::NodeHeader nh = cdx::NodeHeader::Decode(&file[at]);
    EXPECT_TRUE(nh.leaf());
    EXPECT_EQ(nh.left, left);
    std::vector<cdx::LeafKey> keys;
    EXPECT_TRUE(cdx::DecodeLeaf(&file[at], key_length, ' ', &keys));
    for (const auto& k : keys) out.push_back(static_cast<int32_t>(k.recno));
    left = at;
    at = nh.right;
  }
  return out;
}

class CdxFileTest : public ::testing::Test {
 protected:
  CdxFileTest()
      : table_(dir_.File("t.dbf"), {{"NAME", 'C', 40}, {"NUM", 'N', 8}}) {}

  TempDir dir_;
  IndexedMemoryTable table_;
};

// Keys that share long prefixes and differ in length fill leaves to their
// packed size: the tree built key by key and the one built bottom-up walk
// alike, and both keep their leaves linked in order.
TEST_F(CdxFileTest, InsertedAndBulkBuiltTreesAgreeAndStayLinked) {
  auto row = [](int i) -> std::vector<std::string> {
    const int v = (i * 7919) % 3000;
    return {"PREFIX" + std::string(v % 29, 'X') + std::to_string(v),
            std::to_string(v % 17)};
  };
  for (int i = 0; i < 3000; ++i) table_.Append(row(i));
  table_.Go(1);
  std::vector<int32_t> built;
  int32_t built_header = 0;
  {
    CdxFile f(&table_, "t", true, true, true, false);
    IndexTag* tag = f.AddTag("NAME", "NAME", "", false, true);
    built = Records(tag);
    built_header = tag->header_block();
  }
  ASSERT_EQ(built.size(), 3000u);
  // The same tag grown key by key.
  IndexedMemoryTable grown_table(dir_.File("u.dbf"),
                                 {{"NAME", 'C', 40}, {"NUM", 'N', 8}});
  CdxFile g(&grown_table, "u", true, true, true, false);
  grown_table.indexes() = {&g};
  IndexTag* grown = g.AddTag("NAME", "NAME", "", false, true);
  for (int i = 0; i < 3000; ++i) grown_table.Append(row(i));
  EXPECT_EQ(Records(grown), built);
  const int32_t grown_header = grown->header_block();
  g.Close();
  EXPECT_EQ(AlongTheLinks(ReadFileBytes(dir_.File("u.cdx")),
                          static_cast<uint32_t>(grown_header) * cdx::kUnit, 40),
            built);
  EXPECT_EQ(AlongTheLinks(ReadFileBytes(dir_.File("t.cdx")),
                          static_cast<uint32_t>(built_header) * cdx::kUnit, 40),
            built);
}

// A record update that changes a tag raises the change counter at once; a
// shared reader sees the change once.
TEST_F(CdxFileTest, ChangeCounterFollowsUpdates) {
  table_.Append({"B", "1"});
  table_.Go(1);
  CdxFile w(&table_, "t", true, true, true, true);
  table_.indexes() = {&w};
  w.AddTag("NAME", "NAME", "", false, true);
  CdxFile r(&table_, "t", false, false, false, true);
  EXPECT_FALSE(r.ChangedOnDisk());
  const uint32_t before = w.counter();
  table_.Append({"A", "2"});
  EXPECT_EQ(w.counter(), before + 1);
  const std::vector<uint8_t> bytes = ReadFileBytes(dir_.File("t.cdx"));
  EXPECT_EQ(core::DecodeBE32(&bytes[cdx::kOffCounter]), before + 1);
  EXPECT_TRUE(r.ChangedOnDisk());
  EXPECT_FALSE(r.ChangedOnDisk());
  table_.Replace(2, "NUM", "5");  // no key changes
  EXPECT_EQ(w.counter(), before + 1);
}

// A tag of a collation the engine cannot reproduce walks in its stored
// order; a seek by a computed key and an insertion are refused, naming
// the tag and the collation.
TEST_F(CdxFileTest, ForeignCollationWalksButRefusesComputedKeys) {
  for (const char* n : {"C", "A", "B"}) table_.Append({n, "1"});
  table_.Go(1);
  int32_t header = 0;
  {
    CdxFile f(&table_, "t", true, true, true, false);
    header = f.AddTag("NAME", "NAME", "", false, true)->header_block();
  }
  std::vector<uint8_t> bytes = ReadFileBytes(dir_.File("t.cdx"));
  const size_t at = static_cast<size_t>(header) * cdx::kUnit;
  std::memcpy(&bytes[at + cdx::kOffCollation], "GENERAL", 7);
  bytes[at + cdx::kOffSignature] = 2;
  WriteFileBytes(dir_.File("t.cdx"), bytes);
  CdxFile f(&table_, "t", false, false, true, false);
  table_.indexes() = {&f};
  IndexTag* tag = f.FindTag("NAME");
  EXPECT_EQ(Records(tag), (std::vector<int32_t>{2, 3, 1}));
  const std::string want =
      "Index tag NAME uses the collation GENERAL, which cannot be reproduced "
      "here: it can be read in its stored order only";
  IndexEntry key;
  key.SetString("B");
  try {
    tag->SeekKey(&key);
    ADD_FAILURE() << "seek not refused";
  } catch (const core::DbfError& e) {
    EXPECT_EQ(std::string(e.what()), want);
  }
  EXPECT_THROW(table_.Append({"D", "1"}), core::DbfError);
  EXPECT_EQ(Records(tag), (std::vector<int32_t>{2, 3, 1}));
}

}  // namespace
}  // namespace vpdir::index
