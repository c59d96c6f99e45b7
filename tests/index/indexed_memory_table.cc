/*
 * Builds the tests' in-memory table from a field list, or by copying the fields and raw records of
 * a DBF file. It then passes each record write on to every index file in indexes(), and
 * RecordChanged() reports true while those updates run. The fuzz helpers supply a fixed field
 * layout and a repeatable set of rows for it.
 */
#include "indexed_memory_table.h"

#include <cstdio>
#include <utility>

#include "dbf/dbf_file.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::index::testing {

IndexedMemoryTable::IndexedMemoryTable(std::string file_name,
                                       std::vector<FieldSpec> fields)
    : MemoryTable(std::move(fields),
                  text::UpperAnsi(platform::StemOf(file_name))),
      file_name_(std::move(file_name)) {}

std::unique_ptr<IndexedMemoryTable> IndexedMemoryTable::FromDbf(
    const std::string& path) {
  dbf::DbfFile dbf(path, false, true);
  std::vector<FieldSpec> specs;
  for (const dbf::FieldDescriptor& d : dbf.fields()) {
    // Character fields get 0 decimals; every other type keeps the decimals byte from its field
    // descriptor.
    specs.push_back({d.name, d.type, static_cast<int>(d.width),
                     d.type == 'C' ? 0 : d.decimals_byte});
  }
  auto table = std::make_unique<IndexedMemoryTable>(path, specs);
  // Records are numbered from 1, and each raw record image is appended unchanged.
  for (uint32_t r = 1; r <= dbf.record_count(); ++r) {
    dbf.GetRec(static_cast<int32_t>(r));
    table->AppendImage(std::string_view(dbf.record(), dbf.record_length()));
  }
  table->production_ = (dbf.header().flags & dbf::kFlagProduction) != 0;
  // Go(0) leaves the table on no record, which is the state BuildEof() treats as the end.
  table->Go(0);
  return table;
}

void IndexedMemoryTable::RecordWritten(int32_t recno, bool appended) {
  // This is true only while the indexes update, so RecordChanged() answers true to them during
  // UpdateForRecord.
  changed_ = true;
  // As the record handler does: each write under the index-file lock.
  for (IndexFile* f : indexes_) {
    f->LockIndex();
    // If an update fails, the index lock is released before the error is passed on.
    try {
      f->UpdateForRecord(recno, appended);
    } catch (...) {
      f->UnlockIndex();
      throw;
    }
    f->UnlockIndex();
  }
  changed_ = false;
}

std::vector<FieldSpec> FuzzTableFields() {
  return {{"K", 'C', 100},
          {"INN", 'C', 12},
          {"N", 'N', 10, 2},
          {"D", 'D', 8},
          {"F", 'C', 1}};
}

void AppendFuzzRows(IndexedMemoryTable* table, int records) {
  for (int i = 0; i < records; ++i) {
    char k[16], inn[16], n[16];
    // (i*37)%101 repeats keys after 101 rows; for example, i=3 gives 111%101=10, so the key is
    // "K00010".
    std::snprintf(k, sizeof k, "K%05d", (i * 37) % 101);
    std::snprintf(inn, sizeof inn, "%012d", 7700000 + (i * 13) % 29);
    // N runs from -6.00 to 6.00 in steps of 1.5; i=0 gives (0-4)*1.5, which is "-6.00".
    std::snprintf(n, sizeof n, "%.2f", (i % 9 - 4) * 1.5);
    // When i%5 is 0 the date is left blank; F alternates, with "N" for even i and "Y" for odd i.
    table->Append({k, inn, n,
                   i % 5 ? "2024010" + std::to_string(i % 9 + 1) : "",
                   i % 2 ? "Y" : "N"});
  }
}

}  // namespace vpdir::index::testing
