// Writes the seed corpora of fuzz/ndx_fuzz.cc and fuzz/ntx_fuzz.cc into
// tests/ndx/corpus/ and tests/ntx/corpus/. Disabled: run it only to change
// the seeds, with
//   index_test --gtest_also_run_disabled_tests
//   --gtest_filter='*SingleTagSeeds*'
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "index/index_factory.h"
#include "indexed_memory_table.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace vpdir::index {
namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;
using testing::AppendFuzzRows;
using testing::FuzzTableFields;
using testing::IndexedMemoryTable;

struct Seed {
  const char* name;
  int records;
  const char* key;
  const char* for_expression;
  bool unique;
  bool ascending;
};

// The file of a seed over the fuzz harness's table.
std::vector<uint8_t> Make(const std::string& ext, const Seed& s) {
  TempDir dir;
  IndexedMemoryTable table(dir.File("t.dbf"), FuzzTableFields());
  AppendFuzzRows(&table, s.records);
  table.Go(1);
  IndexOpenMode mode;
  mode.create = mode.overwrite = true;
  mode.shared = false;
  {
    auto f = OpenIndexFile(&table, dir.File("t." + ext), mode);
    f->AddTag("T", s.key, s.for_expression, s.unique, s.ascending);
    f->Close();
  }
  return ReadFileBytes(dir.File("t." + ext));
}

TEST(SingleTagSeeds, DISABLED_Write) {
  const Seed seeds[] = {
      {"empty", 0, "INN", "", false, true},
      {"inn_12", 12, "INN", "", false, true},
      {"deep_k", 150, "K", "", false, true},
      {"number", 40, "N", "F = 'Y'", false, true},
      {"date", 30, "D", "", true, true},
      {"inn_desc", 60, "INN", "", false, false},
  };
  for (const char* ext : {"ndx", "ntx"}) {
    const std::string out =
        std::string(VPDIR_SOURCE_DIR "/tests/") + ext + "/corpus/";
    for (const Seed& s : seeds) {
      std::vector<uint8_t> bytes = Make(ext, s);
      WriteFileBytes(out + s.name, bytes);
      if (std::string(s.name) != "deep_k") continue;
      // Damage: a root beyond the file, and a child naming the root.
      const uint32_t page = ext == std::string("ndx") ? 512 : 1024;
      std::vector<uint8_t> beyond = bytes;
      core::EncodeLE32(beyond.data() + (page == 512 ? 0 : 4), 0x7FFFFC00);
      WriteFileBytes(out + "bad_root_beyond", beyond);
      std::vector<uint8_t> loop = bytes;
      const uint32_t root =
          core::DecodeLE32(loop.data() + (page == 512 ? 0 : 4));
      const size_t root_at = page == 512 ? root * 512 : root;
      // The first entry's child of the root (its first item in NTX).
      const size_t first =
          page == 512 ? root_at + 4
                      : root_at + core::DecodeLE16(loop.data() + root_at + 2);
      core::EncodeLE32(loop.data() + first, root);
      WriteFileBytes(out + "bad_child_loop", loop);
    }
  }
}

}  // namespace
}  // namespace vpdir::index
