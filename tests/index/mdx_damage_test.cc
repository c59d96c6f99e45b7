// Damaged MDX files give "Index file %s is corrupted", never a crash or a
// hang.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "index/mdx_file.h"
#include "indexed_memory_table.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace vpdir::index {
namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;
using testing::IndexedMemoryTable;

using Bytes = std::vector<uint8_t>;

// These read and write little-endian values at a byte offset in the file image.
uint32_t Get32(const Bytes& b, size_t at) { return core::DecodeLE32(&b[at]); }
void Put32(Bytes* b, size_t at, uint32_t v) { core::EncodeLE32(&(*b)[at], v); }
void Put16(Bytes* b, size_t at, uint16_t v) { core::EncodeLE16(&(*b)[at], v); }

// Offsets in a file of one tag (entry size 104: a 100-byte key).
constexpr size_t kEntry = 104;
// The file header holds the tag header's block number at byte 544, and these helpers count in
// 512-byte blocks, so block 3 starts at byte 1536.
size_t TagHeader(const Bytes& b) { return Get32(b, 544) * 512; }
// The first four bytes of the tag header give the root block.
size_t Root(const Bytes& b) { return Get32(b, TagHeader(b)) * 512; }
// Entries start 8 bytes into a node, each 104 bytes long with its child block number first; entry
// 2 of a node at byte 4096 is read at 4096+8+208 = 4312.
size_t Child(const Bytes& b, size_t node, uint32_t i) {
  return Get32(b, node + 8 + kEntry * i) * 512;
}

class MdxDamageTest : public ::testing::Test {
 protected:
  // Since 37 and 120 share no factor, (i*37)%120 yields each of the 120 keys once, in scrambled
  // order.
  MdxDamageTest()
      : table_(dir_.File("d.dbf"), {{"K", 'C', 100}, {"F", 'C', 1}}) {
    // 120 records under 8 keys a node: a tree three levels deep.
    for (int i = 0; i < 120; ++i) {
      char k[16];
      std::snprintf(k, sizeof k, "K%05d", (i * 37) % 120);
      table_.Append({k});
    }
    table_.Go(1);
    MdxFile f(&table_, "d", true, true, true, false);
    f.AddTag("IND", "K", "", false, true);
    f.Close();
    // This is the intact image that each test copies before damaging it.
    good_ = ReadFileBytes(dir_.File("d.mdx"));
  }

  // Opens the damaged bytes and works every tag: walks both ways, seeks,
  // inserts. Returns the error message ("" when nothing failed).
  std::string Exercise(const Bytes& bytes) {
    WriteFileBytes(dir_.File("d.mdx"), bytes);
    try {
      MdxFile f(&table_, "d", false, false, true, false);
      // Registering the file makes the Append and Replace below update it through RecordWritten.
      table_.indexes() = {&f};
      for (const auto& tag : f.tags()) {
        int steps = 0;
        // steps is not reset between the walks, so the two caps bound both walks together; a
        // damaged tree with a cycle stops here instead of hanging.
        for (int32_t r = tag->Position(core::kNavTop); r != 0 && steps < 100000;
             r = tag->Position(core::kNavNext)) {
          ++steps;
        }
        for (int32_t r = tag->Position(core::kNavBottom); r != 0 && steps < 200000;
             r = tag->Position(core::kNavPrevious)) {
          ++steps;
        }
        IndexEntry key;
        key.SetString("K00050");
        tag->SeekKey(&key);
      }
      table_.Append({"K00050"});
      table_.Replace(3, "K", "ZZZ");
      // The list is cleared before f goes out of scope so the table keeps no pointer to a
      // destroyed file; the catch clears it too, because f is already gone there.
      table_.indexes().clear();
      return "";
    } catch (const core::DbfError& e) {
      table_.indexes().clear();
      return e.what();
    }
  }

  TempDir dir_;
  IndexedMemoryTable table_;
  Bytes good_;
};

TEST_F(MdxDamageTest, TheUndamagedFileWorks) {
  const Bytes b = good_;
  // These checks confirm that a root, a child and a grandchild exist, so the cases that follow
  // child pointers reach real nodes.
  ASSERT_NE(Child(b, Root(b), 0), 0u);
  ASSERT_NE(Get32(b, Child(b, Root(b), 0) + 8 + kEntry * 0), 0u);
  EXPECT_EQ(Exercise(good_), "");
}

TEST_F(MdxDamageTest, DamagedFilesAreReportedAsCorrupted) {
  struct Case {
    const char* what;
    std::function<void(Bytes*)> damage;
    const char* message;  // null: any "... is corrupted"
  };
  // A tag-level failure names the tag before the file, while a file-level one names only the file;
  // cases with no fixed message accept either.
  const std::string tag_msg = "Index file IND->d.mdx is corrupted";
  const std::string file_msg = "Index file d.mdx is corrupted";
  const Case cases[] = {
      {"root block beyond the file",
       [](Bytes* b) { Put32(b, TagHeader(*b), 0x00FFFFFF); },
       "Index file IND->d.mdx is corrupted"},
      {"root block 0", [](Bytes* b) { Put32(b, TagHeader(*b), 0); }, nullptr},
      {"child beyond the file",
       [](Bytes* b) { Put32(b, Root(*b) + 8, 0x7FFFFFF0); }, nullptr},
      {"child pointing at the root",
       [](Bytes* b) { Put32(b, Root(*b) + 8, Get32(*b, TagHeader(*b))); },
       nullptr},
      {"grandchild pointing back up",
       [](Bytes* b) {
         const size_t child = Child(*b, Root(*b), 0);
         Put32(b, child + 8 + kEntry, Get32(*b, Root(*b) + 8));
       },
       nullptr},
      {"leaf key count above the maximum",
       [](Bytes* b) {
         // This is the first leaf under the root's first child, and 9 exceeds the 8 keys a node
         // holds.
         const size_t leaf = Child(*b, Child(*b, Root(*b), 0), 0);
         Put32(b, leaf, 9);
       },
       nullptr},
      {"huge key count",
       [](Bytes* b) {
         const size_t leaf = Child(*b, Child(*b, Root(*b), 1), 0);
         Put32(b, leaf, 0xFFFFFFFF);
       },
       nullptr},
      {"interior key count above the maximum",
       [](Bytes* b) { Put32(b, Root(*b), 200); }, nullptr},
      {"tag table claiming more tags than fit",
       [](Bytes* b) { Put16(b, 28, 48); }, nullptr},
      {"tag table claiming 65535 tags", [](Bytes* b) { Put16(b, 28, 0xFFFF); },
       nullptr},
      {"tag header beyond the file", [](Bytes* b) { Put32(b, 544, 99999); },
       nullptr},
      {"tag header inside the file header", [](Bytes* b) { Put32(b, 544, 1); },
       nullptr},
      {"key length 0", [](Bytes* b) { Put16(b, TagHeader(*b) + 12, 0); },
       nullptr},
      {"entry size below the key length",
       [](Bytes* b) { Put16(b, TagHeader(*b) + 18, 8); }, nullptr},
      {"maximum keys beyond the block",
       [](Bytes* b) { Put16(b, TagHeader(*b) + 14, 5000); }, nullptr},
      {"unknown key type", [](Bytes* b) { (*b)[TagHeader(*b) + 9] = 'X'; },
       nullptr},
      {"block size of no whole units", [](Bytes* b) { Put16(b, 22, 1000); },
       nullptr},
      {"block size 0", [](Bytes* b) { Put16(b, 20, 0); }, nullptr},
      {"file cut inside the tag table", [](Bytes* b) { b->resize(560); },
       nullptr},
      {"file cut after the header", [](Bytes* b) { b->resize(2048); }, nullptr},
      {"file cut inside the tree",
       [](Bytes* b) { b->resize(b->size() - 1536); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a fresh copy, so damage never carries over from one case to the next.
    Bytes b = good_;
    c.damage(&b);
    const std::string message = Exercise(b);
    if (c.message != nullptr) {
      EXPECT_EQ(message, c.message);
    } else {
      EXPECT_TRUE(message == tag_msg || message == file_msg) << message;
    }
  }
}

TEST_F(MdxDamageTest, ChildrenSharedByManyEntriesEndTheWalk) {
  // Every entry of the root names the same child: a walk visits it again
  // and again but ends.
  Bytes b = good_;
  const size_t root = Root(b);
  const uint32_t first = Get32(b, root + 8);
  // The loop runs to the key count inclusive, so key count plus one entries all end up naming the
  // first child.
  for (uint32_t i = 0; i <= Get32(b, root); ++i)
    Put32(&b, root + 8 + kEntry * i, first);
  const std::string message = Exercise(b);
  // Either the walk ends normally or the tag reports corruption; the test requires only that it
  // ends.
  EXPECT_TRUE(message.empty() ||
              message == "Index file IND->d.mdx is corrupted")
      << message;
}

}  // namespace
}  // namespace vpdir::index
