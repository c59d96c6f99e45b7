// CDX files written by Visual FoxPro, a Clipper-compatible runtime and
// other programs, read against their tables.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "index/cdx_file.h"
#include "indexed_memory_table.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace vpdir::index {
namespace {

using testing::IndexedMemoryTable;

const std::string kData = VPDIR_SOURCE_DIR "/tests/data/";

struct Fixture {
  const char* dir;
  const char* table;
  const char* index;
  int tags;
};

// Every CDX fixture that has its table.
const Fixture kFixtures[] = {
    {"go-dbase", "employees.dbf", "employees.CDX", 5},
    {"go-dbase", "expense categories.dbf", "expense categories.CDX", 1},
    {"go-dbase", "expense details.dbf", "expense details.CDX", 3},
    {"go-dbase", "expense reports.dbf", "expense reports.CDX", 3},
    {"infused-dbf", "calls.dbf", "calls.CDX", 2},
    {"infused-dbf", "contacts.dbf", "contacts.CDX", 2},
    {"infused-dbf", "setup.dbf", "setup.CDX", 1},
    {"infused-dbf", "types.dbf", "types.CDX", 1},
    {"xsharp/northwind-vfp", "categories.dbf", "Categories.CDX", 2},
    {"xsharp/northwind-vfp", "customers.dbf", "Customers.CDX", 5},
    {"xsharp/northwind-vfp", "customercustomerdemo.dbf",
     "customercustomerdemo.cdx", 2},
    {"xsharp/northwind-vfp", "customerdemographics.dbf",
     "customerdemographics.cdx", 1},
    {"xsharp/northwind-vfp", "employees.dbf", "employees.cdx", 4},
    {"xsharp/northwind-vfp", "employeeterritories.dbf",
     "employeeterritories.cdx", 2},
    {"xsharp/northwind-vfp", "orderdetails.dbf", "orderdetails.cdx", 3},
    {"xsharp/northwind-vfp", "orders.dbf", "orders.cdx", 6},
    {"xsharp/northwind-vfp", "products.dbf", "products.cdx", 4},
    {"xsharp/northwind-vfp", "region.dbf", "region.cdx", 1},
    {"xsharp/northwind-vfp", "shippers.dbf", "shippers.cdx", 1},
    {"xsharp/northwind-vfp", "suppliers.dbf", "suppliers.cdx", 3},
    {"xsharp/northwind-vfp", "territories.dbf", "territories.cdx", 2},
    {"xsharp/test10k", "TEST10K.DBF", "TEST10K.CDX", 7},
    {"harbour", "hbcdx.dbf", "hbcdx.cdx", 7},
};

// Tags that the sample files hold empty although their tables have
// records (another reader sees them empty too).
bool EmptyInTheFile(const std::string& index, const std::string& tag) {
  return (index == "Customers.CDX" && tag == "CUSTOMERID") ||
         (index == "Categories.CDX" && tag == "CATEGORYID");
}

// Tags whose keys the test table cannot compute: a datetime field, and
// Visual FoxPro's NULL values (stored as zero bytes; the test table reads
// them blank).
bool WalkOnly(const std::string& index, const std::string& tag) {
  return (index == "expense reports.CDX" && tag == "DATESUBMIT") ||
         (index == "Customers.CDX" && (tag == "REGION" || tag == "POSTALCODE"));
}

std::string KeyText(const core::Variant& key) {
  return key.kind() == core::VariantKind::kNumeric
             ? std::to_string(key.AsFloat())
             : key.AsText();
}

std::vector<int32_t> WalkRecords(IndexTag* tag, bool backwards) {
  std::vector<int32_t> out;
  const int start = backwards ? core::kNavBottom : core::kNavTop;
  const int step = backwards ? core::kNavPrevious : core::kNavNext;
  for (int32_t r = tag->Position(start); r != 0; r = tag->Position(step))
    out.push_back(r);
  return out;
}

// Every tag: walks both ways to the same records; every record it holds
// belongs to it by the FOR condition and carries the key the tag has for
// it; every record that belongs is there (once, or its key once in a unique
// tag); a seek of each key lands on an entry with that key.
TEST(CdxFixtureTest, EveryTagMatchesItsTable) {
  int tags_seen = 0;
  std::vector<std::string> unordered;
  for (const Fixture& fx : kFixtures) {
    SCOPED_TRACE(std::string(fx.dir) + "/" + fx.index);
    const std::string dir = kData + fx.dir + "/";
    std::unique_ptr<IndexedMemoryTable> table;
    try {
      table = IndexedMemoryTable::FromDbf(dir + fx.table);
    } catch (const core::DbfError& e) {
      // A table kind the engine refuses (Visual FoxPro's 0x31): the file
      // still opens without it and every tag walks in its stored order.
      CdxFile alone(nullptr, dir + fx.index, false, false, false, true);
      ASSERT_EQ(alone.tag_count(), fx.tags);
      for (const auto& t : alone.tags()) {
        std::vector<int32_t> back = WalkRecords(t.get(), true);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(WalkRecords(t.get(), false), back);
        tags_seen++;
      }
      continue;
    }
    CdxFile f(table.get(), dir + fx.index, false, false, false, true);
    ASSERT_EQ(f.tag_count(), fx.tags);
    for (const auto& t : f.tags()) {
      IndexTag* tag = t.get();
      auto* cdx_tag = static_cast<CdxTag*>(tag);
      SCOPED_TRACE(tag->name() + " " + tag->key_expression() + " " +
                   std::string(1, tag->key_type()) +
                   std::to_string(tag->key_length()) + " " +
                   cdx_tag->collation());
      ++tags_seen;
      const std::vector<int32_t> forward = WalkRecords(tag, false);
      std::vector<int32_t> backward = WalkRecords(tag, true);
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(forward, backward);
      std::set<int32_t> seen;
      const int32_t count = static_cast<int32_t>(table->RecordCount());
      for (int32_t r : forward) {
        ASSERT_GE(r, 1);
        ASSERT_LE(r, count);
        EXPECT_TRUE(seen.insert(r).second) << r;
      }
      if (WalkOnly(fx.index, tag->name())) continue;
      if (!cdx_tag->read_only_reason().empty()) {
        // Stored order only: no key can be computed to compare with.
        EXPECT_THROW(
            {
              IndexEntry e;
              e.SetString("A");
              tag->SeekKey(&e);
            },
            core::DbfError);
        continue;
      }
      // Keys as the tag holds them, in walk order.
      std::vector<IndexEntry> held;
      for (int32_t r = tag->Position(core::kNavTop); r != 0;
           r = tag->Position(core::kNavNext)) {
        held.push_back(tag->current());
      }
      if (EmptyInTheFile(fx.index, tag->name())) {
        EXPECT_TRUE(forward.empty());
        continue;
      }
      // Whether the stored order is the machine order (a file written by a
      // program that sorted by its own rules is walked, not searched).
      bool ordered = true;
      for (size_t i = 1; i < held.size(); ++i) {
        const int c = held[i - 1].Compare(&held[i], nullptr, nullptr, -1);
        if (tag->ascending() ? c > 0 : c < 0) ordered = false;
      }
      if (!ordered)
        unordered.push_back(std::string(fx.index) + "#" + tag->name());
      std::set<std::string> unique_keys;
      int32_t belong = 0;
      for (int32_t r = 1; r <= count; ++r) {
        table->Go(r);
        if (!tag->EvaluateFor()) {
          EXPECT_EQ(seen.count(r), 0u) << r;
          continue;
        }
        IndexEntry key;
        tag->EvaluateKey(&key);
        tag->NormalizeKey(&key, true);
        const bool first = unique_keys.insert(KeyText(key)).second;
        if (tag->unique() && !first) continue;
        ++belong;
        EXPECT_EQ(seen.count(r), 1u) << "record " << r << " missing";
      }
      EXPECT_EQ(static_cast<int32_t>(forward.size()), belong);
      for (size_t i = 0; i < forward.size(); ++i) {
        table->Go(forward[i]);
        IndexEntry key;
        tag->EvaluateKey(&key);
        tag->NormalizeKey(&key, true);
        EXPECT_EQ(0, key.Compare(&held[i], nullptr, nullptr, -1))
            << "record " << forward[i] << " key " << key.AsText() << " held "
            << held[i].AsText();
        if (ordered && i % 7 == 0) {
          IndexEntry probe = held[i];
          table->set_exact(true);
          const int32_t found = tag->SeekKey(&probe);
          EXPECT_NE(found, 0) << KeyText(held[i]);
          if (found != 0)
            EXPECT_EQ(0,
                      tag->current().Compare(&held[i], nullptr, nullptr, -1));
        }
      }
    }
  }
  EXPECT_GE(tags_seen, 60);
  // Written by a program that orders text by its own rules (case and
  // accents folded), though the files name no collation.
  const std::vector<std::string> own_rules = {
      "Customers.CDX#CITY", "Customers.CDX#COMPANYNAM", "TEST10K.CDX#CITY",
      "TEST10K.CDX#FIRST", "TEST10K.CDX#LAST"};
  EXPECT_EQ(unordered, own_rules);
}

std::vector<int32_t> ReadOrder(const std::string& path) {
  std::ifstream in(path);
  std::vector<int32_t> out;
  int32_t r;
  while (in >> r) out.push_back(r);
  return out;
}

// The runtime's own walk order of every tag of its multi-level file,
// descending, unique, FOR, expression and date tags among them.
TEST(CdxFixtureTest, HarbourTagsWalkInTheRuntimesOrder) {
  const std::string dir = kData + "harbour/";
  auto table = IndexedMemoryTable::FromDbf(dir + "hbcdx.dbf");
  CdxFile f(table.get(), dir + "hbcdx.cdx", false, false, false, true);
  for (const char* name :
       {"INN", "INNDESC", "INNUNIQ", "NAMEINN", "QTYPOS", "BORN", "BORNINN"}) {
    SCOPED_TRACE(name);
    IndexTag* tag = f.FindTag(name);
    ASSERT_NE(tag, nullptr);
    const std::vector<int32_t> want =
        ReadOrder(dir + "order_" + std::string(name) + ".txt");
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(WalkRecords(tag, false), want);
    std::vector<int32_t> back = WalkRecords(tag, true);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, want);
  }
}

// A file damaged on purpose: its tag UID holds two entries more than the
// table has records (dbftool check names it); the file still walks.
TEST(CdxFixtureTest, DamagedFileWalksWithItsExtraEntries) {
  const std::string dir = kData + "xsharp/corrupt/";
  auto table = IndexedMemoryTable::FromDbf(dir + "Corrupt3.DBF");
  CdxFile f(table.get(), dir + "Corrupt3.CDX", false, false, false, true);
  IndexTag* uid = f.FindTag("UID");
  ASSERT_NE(uid, nullptr);
  EXPECT_EQ(WalkRecords(uid, false).size(), table->RecordCount() + 2);
}

// Structural damage names the tag.
TEST(CdxFixtureTest, StructuralDamageNamesTheTag) {
  test_support::TempDir tmp;
  const std::string src = kData + "xsharp/northwind-vfp/";
  std::vector<uint8_t> bytes = test_support::ReadFileBytes(src + "region.cdx");
  // The tag's root leaf (the last node) claims more keys than fit.
  bytes[bytes.size() - 512 + 2] = 0xFF;
  bytes[bytes.size() - 512 + 3] = 0x01;
  test_support::WriteFileBytes(tmp.File("region.cdx"), bytes);
  std::string message;
  try {
    CdxFile f(nullptr, tmp.File("region.cdx"), false, false, false, true);
    for (const auto& t : f.tags()) WalkRecords(t.get(), false);
  } catch (const core::DbfError& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "Index file REGIONID->region.cdx is corrupted");
}

}  // namespace
}  // namespace vpdir::index
