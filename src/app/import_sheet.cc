#include "app/import_sheet.h"

#include <string>

#include "platform/file.h"

namespace vpdir::app {

ImportSheetResult ImportSheet(tables::UserDb& db, AppState& state) {
  ImportSheetResult result;
  const std::string table = state.path_sp + kInnTable;
  // The existence tests name the files in small letters; the platform
  // resolves either case to the same file.
  if (!platform::FileExists(state.path_sp + "inn.dbf")) {
    std::string schema = kInnSchema;
    db.TableService(tables::UserDb::kCreate, table, schema, kInnTag, kInnKey,
                    /*silent=*/true, /*oem=*/true);
    result.table_created = true;
    db.SelectArea(1);
    db.OpenTable(table, kInnTag);

    state.start_dir = CurrentStartDir();
    result.rows =
        ImportWorkbookRows(state.start_dir, [&db](const ImportRow& row) {
          db.AppendRecord(row.Values(), /*post=*/true);
        });
    // Without a workbook the new table stays empty and open in area 1, and
    // the index is left as the creation made it.
    if (result.rows.status != ImportStatus::kDone) return result;
    result.rows_read = true;
    db.CloseTable();
  }
  if (!platform::FileExists(state.path_sp + "inn.mdx")) {
    db.BuildIndexTag(table, kInnTag, kInnKey, /*allow_duplicates=*/true);
    result.index_built = true;
  }
  return result;
}

}  // namespace vpdir::app
