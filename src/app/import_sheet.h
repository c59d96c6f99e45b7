// ImportSheet: builds a new directory from the workbook "ИНН.xls" (or,
// without one, "ИНН.xlsx") of the working directory when INN.DBF is
// missing from PathSp, and builds the index tag IND whenever inn.mdx is
// missing. The start-up sequence runs it every time; a table that already
// exists is never imported into.
//
// The new table is created with TableService mode 1 (the water-user
// schema, tag IND on INN, which that mode makes unique; text in the DOS
// code page) and opened in work area 1; each data row of the workbook's
// fourth worksheet (ImportWorkbookRows) is appended and posted. The
// workbook is only read, never written.
#ifndef VPDIR_APP_IMPORT_SHEET_H_
#define VPDIR_APP_IMPORT_SHEET_H_

#include "app/settings.h"
#include "app/workbook.h"
#include "tables/user_db.h"

namespace vpdir::app {

// The water-user table's schema string.
inline constexpr char kInnSchema[] =
    "INN,C,12,0;NAME,C,200,0;OKPO,C,10,0;OKPF,C,02,0;OKFS,C,02,0;"
    "OKVED,C,08,0;OKONX,C,05,0;OGRN,C,15,0;UADR,C,160,0;FADR,C,160,0;"
    "TIP,C,2,0;BVU,C,4,0;ERR,C,3,0;GUIV,C,6,0;NEW,C,1,0;SOTR,C,20,0;"
    "DAT,C,8,0;";
inline constexpr char kInnTable[] = "INN.DBF";
inline constexpr char kInnTag[] = "IND";
inline constexpr char kInnKey[] = "INN";

// What one run did (the program itself needs none of it).
struct ImportSheetResult {
  bool table_created = false;  // INN.DBF was missing and was created
  bool rows_read = false;      // the workbook was read to its end
  ImportResult rows;           // the walk (when the table was created)
  bool index_built = false;    // inn.mdx was missing and IND was built
};

// Runs the import on the table layer `db` with PathSp of `state`;
// state.start_dir is taken afresh from the process's working directory,
// where the workbook is looked for. Messages go through ShowMsg. When the
// workbook is missing or cannot be read, the new empty table stays open
// in work area 1 and the index step is skipped; after a full walk area 1
// is closed.
ImportSheetResult ImportSheet(tables::UserDb& db, AppState& state);

}  // namespace vpdir::app

#endif  // VPDIR_APP_IMPORT_SHEET_H_
