// Damaged NDX and NTX files give "Index file %s is corrupted", never a
// crash or a hang.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "index/index_factory.h"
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

uint32_t Get32(const Bytes& b, size_t at) { return core::DecodeLE32(&b[at]); }
uint16_t Get16(const Bytes& b, size_t at) { return core::DecodeLE16(&b[at]); }
void Put32(Bytes* b, size_t at, uint32_t v) { core::EncodeLE32(&(*b)[at], v); }
void Put16(Bytes* b, size_t at, uint16_t v) { core::EncodeLE16(&(*b)[at], v); }

// Where things lie in the two formats: the byte offset of the root node, of
// the child number in its first entry, and of a node's count.
struct Shape {
  const char* ext;
  size_t Root(const Bytes& b) const {
    return ext[1] == 'd' ? Get32(b, 0) * 512 : Get32(b, 4);
  }
  // The byte offset of entry i's child field in the node at node.
  size_t ChildField(const Bytes& b, size_t node, uint32_t i) const {
    return ext[1] == 'd' ? node + 4 + 108 * i
                         : node + Get16(b, node + 2 + 2 * i);
  }
  size_t ChildAt(const Bytes& b, size_t node, uint32_t i) const {
    const uint32_t v = Get32(b, ChildField(b, node, i));
    return ext[1] == 'd' ? v * 512 : v;
  }
  uint32_t RootNumber(const Bytes& b) const {
    return ext[1] == 'd' ? Get32(b, 0) : Get32(b, 4);
  }
  size_t RootField() const { return ext[1] == 'd' ? 0 : 4; }
};

class SingleTagDamageTest : public ::testing::TestWithParam<const char*> {
 protected:
  SingleTagDamageTest()
      : shape_{GetParam()},
        table_(dir_.File("d.dbf"), {{"K", 'C', 100}, {"F", 'C', 1}}) {
    // 150 records of 100-byte keys: three levels in either format.
    for (int i = 0; i < 150; ++i) {
      char k[16];
      std::snprintf(k, sizeof k, "K%05d", (i * 37) % 150);
      table_.Append({k});
    }
    table_.Go(1);
    IndexOpenMode mode;
    mode.create = mode.overwrite = true;
    mode.shared = false;
    auto f = OpenIndexFile(&table_, Name(), mode);
    f->AddTag("", "K", "", false, true);
    f->Close();
    good_ = ReadFileBytes(Name());
  }

  std::string Name() { return dir_.File(std::string("d.") + shape_.ext); }

  // Opens the damaged bytes and works the tag: walks both ways, seeks,
  // inserts and deletes. Returns the error message ("" when none).
  std::string Exercise(const Bytes& bytes) {
    WriteFileBytes(Name(), bytes);
    try {
      IndexOpenMode mode;
      mode.shared = false;
      auto f = OpenIndexFile(&table_, Name(), mode);
      table_.indexes() = {f.get()};
      for (const auto& tag : f->tags()) {
        int steps = 0;
        for (int32_t r = tag->Position(core::kNavTop); r != 0 && steps < 100000;
             r = tag->Position(core::kNavNext)) {
          ++steps;
        }
        for (int32_t r = tag->Position(core::kNavBottom);
             r != 0 && steps < 200000; r = tag->Position(core::kNavPrevious)) {
          ++steps;
        }
        IndexEntry key;
        key.SetString("K00050");
        tag->SeekKey(&key);
      }
      table_.Append({"K00050"});
      table_.Replace(3, "K", "ZZZ");
      table_.indexes().clear();
      return "";
    } catch (const core::DbfError& e) {
      table_.indexes().clear();
      return e.what();
    }
  }

  TempDir dir_;
  Shape shape_;
  IndexedMemoryTable table_;
  Bytes good_;
};

TEST_P(SingleTagDamageTest, DamagedFilesAreReportedAsCorrupted) {
  const Shape& s = shape_;
  // The file is three levels deep.
  ASSERT_NE(Get32(good_, s.ChildField(good_, s.Root(good_), 0)), 0u);
  const size_t child = s.ChildAt(good_, s.Root(good_), 0);
  ASSERT_NE(Get32(good_, s.ChildField(good_, child, 0)), 0u);
  EXPECT_EQ(Exercise(good_), "");
  const bool ndx = s.ext[1] == 'd';
  struct Case {
    const char* what;
    std::function<void(Bytes*)> damage;
  };
  const Case cases[] = {
      {"root beyond the file",
       [&](Bytes* b) {
         Put32(b, s.RootField(), ndx ? 0x00FFFFFF : 0x7FFFFC00);
       }},
      {"root 0", [&](Bytes* b) { Put32(b, s.RootField(), 0); }},
      {"root inside a page",
       [&](Bytes* b) { Put32(b, s.RootField(), 1536 + 8); }},
      {"child beyond the file",
       [&](Bytes* b) {
         Put32(b, s.ChildField(*b, s.Root(*b), 0),
               ndx ? 0x7FFFFFF0 : 0x7FFFFC00);
       }},
      {"child naming the root",
       [&](Bytes* b) {
         Put32(b, s.ChildField(*b, s.Root(*b), 0), s.RootNumber(*b));
       }},
      {"grandchild naming its grandparent",
       [&](Bytes* b) {
         const size_t c = s.ChildAt(*b, s.Root(*b), 0);
         Put32(b, s.ChildField(*b, c, 0), s.RootNumber(*b));
       }},
      {"count above the maximum", [&](Bytes* b) { Put16(b, s.Root(*b), 200); }},
      {"huge count", [&](Bytes* b) { Put16(b, s.Root(*b), 0xFFFF); }},
      {"key length 0", [&](Bytes* b) { Put16(b, ndx ? 12 : 14, 0); }},
      {"entry size below the key",
       [&](Bytes* b) { Put16(b, ndx ? 18 : 12, 8); }},
      {"maximum keys 0", [&](Bytes* b) { Put16(b, ndx ? 14 : 18, 0); }},
      {"maximum keys beyond the page",
       [&](Bytes* b) { Put16(b, ndx ? 14 : 18, 900); }},
      {"file cut to its header",
       [&](Bytes* b) { b->resize(ndx ? 512 : 1024); }},
      {"file cut inside the tree", [&](Bytes* b) { b->resize(b->size() / 2); }},
      {"all bytes 0xFF",
       [&](Bytes* b) { std::fill(b->begin(), b->end(), 0xFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good_;
    c.damage(&b);
    const std::string message = Exercise(b);
    EXPECT_NE(message.find(" is corrupted"), std::string::npos) << message;
    EXPECT_EQ(message.rfind("Index file ", 0), 0u) << message;
  }
  if (!ndx) {
    // An item offset pointing out of its page.
    Bytes b = good_;
    Put16(&b, s.Root(b) + 2, 1020);
    EXPECT_NE(Exercise(b).find(" is corrupted"), std::string::npos);
  }
}

// A next free block far beyond the file's end (a damaged NDX header) is
// not where new blocks go: the file would grow sparse to gigabytes and the
// node cache with it.
TEST_P(SingleTagDamageTest, NewBlocksGoAtTheEndWhateverTheHeaderSays) {
  if (shape_.ext[1] != 'd') GTEST_SKIP() << "NTX keeps no next free block";
  Bytes b = good_;
  Put32(&b, 4, 0x00FFFFF0);
  WriteFileBytes(Name(), b);
  {
    IndexOpenMode mode;
    mode.shared = false;
    auto f = OpenIndexFile(&table_, Name(), mode);
    table_.indexes() = {f.get()};
    // Enough keys of 100 bytes to split leaves.
    for (int i = 0; i < 40; ++i) {
      char k[16];
      std::snprintf(k, sizeof k, "K%05d", 200 + i);
      table_.Append({k});
    }
    table_.indexes().clear();
    f->Close();
  }
  const Bytes after = ReadFileBytes(Name());
  EXPECT_LT(after.size(), good_.size() + 64 * 512);
  EXPECT_LE(Get32(after, 4) * 512u, after.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, SingleTagDamageTest,
                         ::testing::Values("ndx", "ntx"));

}  // namespace
}  // namespace vpdir::index
