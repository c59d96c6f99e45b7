// Writes the seed corpus of fuzz/index_fuzz.cc into tests/index/corpus/
// (MDX seeds, and CDX seeds named cdx_*).
// Disabled: run it only to change the seeds, with
//   index_test --gtest_also_run_disabled_tests --gtest_filter='*FuzzCorpus*'
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "index/cdx_file.h"
#include "index/mdx_file.h"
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

const std::string kCorpus = VPDIR_SOURCE_DIR "/tests/index/corpus/";

// Builds a File (MdxFile, CdxFile) named t beside a table of `records`
// records, lets add_tags define its tags, writes the file's bytes into the
// corpus as seed and returns them.
template <class File, class AddTags>
std::vector<uint8_t> MakeSeed(const TempDir& dir, const char* extension,
                              const char* seed, int records, AddTags add_tags) {
  IndexedMemoryTable table(dir.File("t.dbf"), FuzzTableFields());
  AppendFuzzRows(&table, records);
  table.Go(1);
  {
    File f(&table, "t", true, true, true, false);
    add_tags(f);
  }
  const std::vector<uint8_t> bytes =
      ReadFileBytes(dir.File(std::string("t") + extension));
  WriteFileBytes(kCorpus + seed, bytes);
  return bytes;
}

// Tags of every key type, unique, descending, FOR and an expression.
void AddMixedTags(IndexFile& f) {
  f.AddTag("KU", "K", "F = 'Y'", true, false);
  f.AddTag("NUM", "N", "", false, true);
  f.AddTag("DAT", "D", "", false, false);
  f.AddTag("LOG", "F = 'Y'", "", false, true);
  f.AddTag("EXPR", "INN + K", "N > 0", false, true);
}

TEST(FuzzCorpus, DISABLED_WriteSeeds) {
  const std::string& out = kCorpus;
  TempDir dir;
  auto make = [&](const char* seed, int records, auto add_tags) {
    return MakeSeed<MdxFile>(dir, ".mdx", seed, records, add_tags);
  };
  make("no_tags", 3, [](MdxFile&) {});
  make("empty_tag", 0,
       [](MdxFile& f) { f.AddTag("IND", "INN", "", false, true); });
  make("inn_12", 12,
       [](MdxFile& f) { f.AddTag("IND", "INN", "", false, true); });
  std::vector<uint8_t> deep = make("deep_c100", 120, [](MdxFile& f) {
    f.AddTag("K", "K", "", false, true);
  });
  make("mixed_tags", 40, AddMixedTags);
  // Damaged: the root beyond the file, and a child naming the root.
  const size_t header = core::DecodeLE32(&deep[544]) * 512;
  std::vector<uint8_t> b = deep;
  core::EncodeLE32(&b[header], 0x00FFFFFF);
  WriteFileBytes(out + "bad_root_beyond", b);
  b = deep;
  const size_t root = core::DecodeLE32(&deep[header]) * 512;
  core::EncodeLE32(&b[root + 8], core::DecodeLE32(&deep[header]));
  WriteFileBytes(out + "bad_child_loop", b);
  b = deep;
  core::EncodeLE16(&b[28], 48);
  WriteFileBytes(out + "bad_tag_count", b);
  WriteFileBytes(
      out + "dbase_test_mdx",
      ReadFileBytes(VPDIR_SOURCE_DIR "/tests/data/jdbfdriver/TEST.MDX"));
}

TEST(FuzzCorpus, DISABLED_WriteCdxSeeds) {
  const std::string& out = kCorpus;
  TempDir dir;
  auto make = [&](const char* seed, int records, auto add_tags) {
    return MakeSeed<CdxFile>(dir, ".cdx", seed, records, add_tags);
  };
  make("cdx_no_tags", 3, [](CdxFile&) {});
  make("cdx_inn_12", 12,
       [](CdxFile& f) { f.AddTag("IND", "INN", "", false, true); });
  std::vector<uint8_t> deep = make("cdx_deep_c100", 60, [](CdxFile& f) {
    f.AddTag("K", "K + INN + K", "", false, true);
  });
  make("cdx_mixed_tags", 40, AddMixedTags);
  // Damaged: the directory's root beyond the file, and a leaf that claims
  // more keys than its area holds.
  std::vector<uint8_t> b = deep;
  core::EncodeLE32(&b[0], 0x00FFFE00);
  WriteFileBytes(out + "cdx_bad_root_beyond", b);
  b = deep;
  core::EncodeLE16(&b[b.size() - 512 + 2], 400);
  WriteFileBytes(out + "cdx_bad_leaf_count", b);
  WriteFileBytes(
      out + "cdx_foxpro_employees",
      ReadFileBytes(VPDIR_SOURCE_DIR
                    "/tests/data/xsharp/northwind-vfp/employees.cdx"));
}

}  // namespace
}  // namespace vpdir::index
