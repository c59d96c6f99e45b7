// The spreadsheet side of the import: the workbook "ИНН.xls" of the
// working directory, or "ИНН.xlsx" when there is no "ИНН.xls", read
// without a spreadsheet application (FreeXL for .xls, xlsx_workbook.h for
// .xlsx), and the walk over its fourth worksheet that yields the water
// users to append. Writing them into the table is the caller's part.
#ifndef VPDIR_APP_WORKBOOK_H_
#define VPDIR_APP_WORKBOOK_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vpdir::app {

// An open workbook with one active worksheet. Resource class.
class Workbook {
 public:
  // Opens a workbook (Windows-1251 name): an .xlsx (any letter case) as
  // Office Open XML, any other as a BIFF .xls through FreeXL. nullptr when
  // it cannot be read (missing, not a workbook, damaged, encrypted or
  // password-protected).
  static std::unique_ptr<Workbook> Open(const std::string& file_name);
  virtual ~Workbook() = default;
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  virtual int sheet_count() const = 0;
  // Makes the 0-based `index` the active worksheet; false when there is no
  // such sheet or it cannot be read.
  virtual bool SelectSheet(int index) = 0;
  // The value of a cell of the active sheet (1-based row and column) as
  // Windows-1251 text, untrimmed: empty for an empty cell or one outside
  // the sheet; a whole number below 2^53 in plain digits (500100732259,
  // never in exponent form), other numbers with up to 15 significant
  // digits (WorkbookNumberText); a number formatted as a date as
  // dd.mm.yyyy, with " hh:mm:ss" for a date and time.
  virtual std::string CellText(int row, int column) const = 0;

 protected:
  Workbook() = default;
};

// A number cell as CellText gives it.
std::string WorkbookNumberText(double value);

// The columns of the sheet the import reads.
inline constexpr int kColumnInn = 1;
inline constexpr int kColumnTip = 11;
inline constexpr int kColumnBvu = 14;  // the administration's short name

// One water user read from the sheet, ready to append.
struct ImportRow {
  int row = 0;  // 1-based sheet row
  std::string inn, name, okpo, okpf, okfs, okved, okonx, ogrn, uadr, fadr, tip;
  std::string bvu;  // "CC00", or empty when the short name is unknown
  std::string err;  // "И" when the INN fails its check, else empty
  // "Не найдено БВУ: " and the capitalised short name when it is unknown;
  // empty otherwise. Shown before the row is appended.
  std::string message;

  // The 13 values INN, NAME, OKPO, OKPF, OKFS, OKVED, OKONX, OGRN, UADR,
  // FADR, TIP, BVU, ERR: the first 13 fields of a water-user record.
  std::vector<std::string> Values() const;
};

// start_dir, a separator and "ИНН.xls" (Windows-1251).
std::string WorkbookFileName(std::string_view start_dir);
// The workbook the import reads: WorkbookFileName when that file exists
// (in any letter case), else the same name with ".xlsx" when that one
// exists, else WorkbookFileName (which the "not found" message names).
std::string ImportWorkbookFileName(std::string_view start_dir);

enum class ImportStatus {
  kNoWorkbook,  // "Не найден файл ... !!! Обработка прекращена!!!" shown
  kCannotOpen,  // "Отсутствует или невозможно создать объект MS EXCEL !"
  kDone,  // "*** Обработка закончена. n / r строк." shown
};

struct ImportResult {
  ImportStatus status = ImportStatus::kNoWorkbook;
  int appended = 0;  // n: rows handed to `append`
  int end_row = 0;   // r: the row at which the walk ended
};

// Reads the workbook of `start_dir` and hands each data row of its fourth
// worksheet to `append`, showing the import's messages through ShowMsg.
// The walk starts at row 1. Where column 1 is empty, up to four more rows
// are probed; five empty rows in a row end the walk on the fifth of them.
// A column 1 of fewer than 8 characters (headings, row numbers) is
// skipped. Every other row is a water user: its cells trimmed, BVU from
// its short name (column 14, capitalised), ERR from the INN check with
// column 11 as the kind.
ImportResult ImportWorkbookRows(
    std::string_view start_dir,
    const std::function<void(const ImportRow&)>& append);

}  // namespace vpdir::app

#endif  // VPDIR_APP_WORKBOOK_H_
