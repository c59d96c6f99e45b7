// The Office Open XML side of the import: a workbook "ИНН.xlsx" read with
// libzip and libxml2. The package's parts are found the way the format
// names them, not by file names: the workbook through the package's
// relationships, its worksheets in the order of <sheets> and their parts
// through the workbook's relationships, with the shared strings and the
// styles (which tell dates from other numbers).
//
// Nothing read from the file sizes an allocation unchecked: every part is
// read in blocks up to kMaxXlsxPartSize, and row and column numbers are
// checked against the format's limits.
#ifndef VPDIR_APP_XLSX_WORKBOOK_H_
#define VPDIR_APP_XLSX_WORKBOOK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "app/workbook.h"

namespace vpdir::app {

// The largest part (uncompressed) the reader takes: far above the XML of
// a worksheet of 100,000 water users, far below what would strain memory.
inline constexpr uint64_t kMaxXlsxPartSize = uint64_t{256} << 20;

// Opens an .xlsx workbook (Windows-1251 name); nullptr when it cannot be
// read: missing, not a ZIP package, damaged, encrypted, or without a
// readable workbook part. A worksheet that turns out damaged fails its
// SelectSheet.
std::unique_ptr<Workbook> OpenXlsxWorkbook(const std::string& file_name);

}  // namespace vpdir::app

#endif  // VPDIR_APP_XLSX_WORKBOOK_H_
