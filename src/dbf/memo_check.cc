/*
 * Checks a table's memo pointers against its memo file. Each memo-type field of every record is
 * read as a block number, checked to lie in the data area, and measured with Locate; its run of
 * blocks becomes an extent. Free-chain chunks join as extents with recno 0. The extents are then
 * sorted by first block and compared for overlap. Faults are collected as lines, and the scan
 * continues past each one.
 */
#include "dbf/memo_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "dbf/memo_file.h"

namespace vpdir::dbf {

namespace {

// A run of blocks and who holds it: a record's field, or the free chain
// (recno 0).
struct Extent {
  uint64_t first;
  uint64_t end;  // one past the last block
  int32_t recno;
  std::string field;
};

std::string Holder(const Extent& e) {
  return e.recno == 0
             ? std::string("the free chain")
             : "record " + std::to_string(e.recno) + " field " + e.field;
}

}  // namespace

std::vector<std::string> CheckMemos(DbfFields* table) {
  std::vector<std::string> faults;
  if (!table->memo_present()) return faults;
  Db3Memo* memo = table->MemoFile();
  std::vector<int> fields;
  for (int n = 1; n <= table->field_count(); ++n) {
    const char type = table->FieldType(n);
    // A 'B' field is taken as a memo pointer only when the table is not VFP.
    if (type == 'M' || type == 'G' || (type == 'B' && !table->is_vfp()))
      fields.push_back(n);
  }
  const uint64_t file_blocks = memo->FileBlocks();
  std::vector<Extent> extents;
  for (uint32_t r = 1; r <= table->record_count(); ++r) {
    table->GetRec(static_cast<int32_t>(r));
    for (int n : fields) {
      const std::string where =
          "record " + std::to_string(r) + " field " + table->FieldName(n);
      double v;
      try {
        v = table->NumberGet(n);
      } catch (const std::exception& e) {
        faults.push_back(where + ": " + e.what());
        continue;
      }
      // Zero means the field holds no memo.
      if (v == 0) continue;
      // The negated range test also rejects NaN; 3.5 fails the trunc test and 4294967296 fails the
      // range test.
      if (!(v > 0 && v <= std::numeric_limits<uint32_t>::max()) ||
          v != std::trunc(v)) {
        faults.push_back(where + ": memo pointer is not a block number");
        continue;
      }
      const auto block = static_cast<uint32_t>(v);
      // A block below FirstDataBlock lies in the header; one at or past file_blocks starts beyond
      // the file's end.
      if (block < memo->FirstDataBlock() || block >= file_blocks) {
        faults.push_back(where + ": memo block " + std::to_string(block) +
                         " is outside the memo file");
        continue;
      }
      uint64_t length;
      uint32_t blocks;
      if (!memo->Locate(block, &length, &blocks)) {
        faults.push_back(where + ": memo at block " + std::to_string(block) +
                         " is damaged (block header or length)");
        continue;
      }
      // The end is widened to 64 bits so that block plus blocks cannot wrap.
      extents.push_back({block, uint64_t{block} + blocks,
                         static_cast<int32_t>(r), table->FieldName(n)});
    }
  }
  std::string chain_fault;
  for (const auto& [first, count] : memo->FreeChunks(&chain_fault))
    extents.push_back({first, uint64_t{first} + count, 0, ""});
  // Chunks read before the chain fault still take part in the overlap check.
  if (!chain_fault.empty()) faults.push_back("memo " + chain_fault);

  // Overlaps: each extent against those that start before it ends.
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) {
              // At the same first block, a free chunk (recno 0) sorts before any record.
              return a.first != b.first ? a.first < b.first : a.recno < b.recno;
            });
  for (size_t i = 0; i < extents.size(); ++i) {
    // The sort by first block lets the scan stop early: if i spans blocks 5-7 (end 8), an extent
    // at 7 overlaps and one at 8 ends the inner loop.
    for (size_t j = i + 1;
         j < extents.size() && extents[j].first < extents[i].end; ++j) {
      // The record's extent goes in a when either side is one, so a recno of 0 in a means both are
      // free chunks.
      const Extent& a = extents[i].recno != 0 ? extents[i] : extents[j];
      const Extent& b = extents[i].recno != 0 ? extents[j] : extents[i];
      if (a.recno == 0) {
        faults.push_back("memo free chain: chunks at blocks " +
                         std::to_string(extents[i].first) + " and " +
                         std::to_string(extents[j].first) + " overlap");
      } else {
        faults.push_back(
            Holder(a) + ": memo blocks " + std::to_string(a.first) + "-" +
            std::to_string(a.end - 1) + " shared with " + Holder(b));
      }
    }
  }
  return faults;
}

}  // namespace vpdir::dbf
