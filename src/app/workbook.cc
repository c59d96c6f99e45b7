/*
 * Opens the import workbook and walks its fourth worksheet, handing each data row to a
 * caller-supplied callback. Workbook::Open sends an .xlsx name to OpenXlsxWorkbook and any other
 * name to XlsWorkbook, a FreeXL-backed Workbook that owns its handle and converts each cell to
 * Windows-1251 text. ImportWorkbookRows picks the file, selects the sheet and scans column 1 row
 * by row. ReadRow reads each qualifying row into an ImportRow and then runs the INN check.
 * SelectSheet must succeed before CellText returns anything.
 */
#include "app/workbook.h"

#include <freexl.h>

#include <cctype>
#include <cmath>
#include <cstdio>

#include "app/check_digits.h"
#include "app/code_lists.h"
#include "app/xlsx_workbook.h"
#include "core/errors.h"
#include "core/user_routines.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::app {
namespace {

// The import's messages are written here in UTF-8.
std::string Ansi(const char* utf8) { return text::Utf8ToCp1251(utf8); }

constexpr char kWorkbookBaseName[] = "ИНН.xls";
constexpr char kXlsxSuffix[] = "x";  // ИНН.xls -> ИНН.xlsx
constexpr char kNotFound[] = "Не найден файл ";
constexpr char kStopped[] = " !!! Обработка прекращена!!!";
constexpr char kNoExcel[] =
    "Отсутствует или невозможно создать объект MS EXCEL !";
constexpr char kNoBvu[] = "Не найдено БВУ: ";
constexpr char kDoneHead[] = "*** Обработка закончена. ";
constexpr char kDoneTail[] = " строк.";
constexpr char kInnFailed[] = "И";

constexpr int kImportSheet = 3;  // the fourth worksheet, 0-based
constexpr int kEmptyRowsThatEnd = 5;
constexpr size_t kShortestDataInn = 8;

// Whole numbers up to here are exact in a double and print as digits.
constexpr double kExactWhole = 9007199254740992.0;  // 2^53

// FreeXL gives dates as "YYYY-MM-DD" and date-times as "YYYY-MM-DD
// HH:MM:SS"; the program's dates read dd.mm.yyyy.
std::string DateText(std::string_view iso) {
  // Text that is not in FreeXL's date shape is passed through converted, not reordered.
  if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') {
    return text::Utf8ToCp1251(iso);
  }
  // For example, "2021-03-05 10:20:30" becomes "05.03.2021", and the tail " 10:20:30" from index
  // 10 is appended unchanged.
  std::string text = std::string(iso.substr(8, 2)) + "." +
                     std::string(iso.substr(5, 2)) + "." +
                     std::string(iso.substr(0, 4));
  text += std::string(iso.substr(10));
  return text;
}

// The import's INN check. A number with other characters than digits
// fails it instead of stopping the import half-way.
bool InnPasses(const std::string& inn, const std::string& tip) {
  try {
    return CheckInn(inn, tip);
  } catch (const core::ConversionError&) {
    return false;
  }
}

ImportRow ReadRow(const Workbook& book, int r) {
  ImportRow row;
  row.row = r;
  std::string* const columns[] = {&row.inn,  &row.name,  &row.okpo,  &row.okpf,
                                  &row.okfs, &row.okved, &row.okonx, &row.ogrn,
                                  &row.uadr, &row.fadr,  &row.tip};
  // Sheet columns 1 to 11 fill the fields in the order of `columns`, so column 1 is the INN and
  // column 11 is the kind (TIP).
  for (int c = 0; c < 11; ++c) {
    *columns[c] = core::Trim(book.CellText(r, c + 1));
  }
  const std::string short_name =
      core::UpperRu(core::Trim(book.CellText(r, kColumnBvu)));
  // An unknown short name leaves bvu empty and records the message, but the row is still returned
  // and appended.
  if (const std::optional<std::string> bvu = BvuOfShortName(short_name)) {
    row.bvu = *bvu;
  } else {
    row.message = Ansi(kNoBvu) + short_name;
  }
  if (!InnPasses(row.inn, row.tip)) row.err = Ansi(kInnFailed);
  return row;
}

// A BIFF workbook read with FreeXL.
class XlsWorkbook : public Workbook {
 public:
  explicit XlsWorkbook(const void* handle) : handle_(handle) {
    unsigned int count = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) ==
        FREEXL_OK) {
      sheet_count_ = static_cast<int>(count);
    }
  }
  ~XlsWorkbook() override { freexl_close(handle_); }

  int sheet_count() const override { return sheet_count_; }

  bool SelectSheet(int index) override {
    // Cleared first, so after a failed selection CellText returns empty rather than cells of an
    // earlier sheet.
    sheet_selected_ = false;
    if (index < 0 || index >= sheet_count_) return false;
    sheet_selected_ =
        freexl_select_active_worksheet(
            handle_, static_cast<unsigned short>(index)) == FREEXL_OK;
    return sheet_selected_;
  }

  std::string CellText(int row, int column) const override {
    // FreeXL takes 0-based indexes as unsigned int and unsigned short. Columns above 0xFFFF would
    // not fit after the minus one, so they read as empty.
    if (!sheet_selected_ || row < 1 || column < 1 || column > 0xFFFF) {
      return "";
    }
    FreeXL_CellValue cell;
    if (freexl_get_cell_value(handle_, static_cast<unsigned int>(row - 1),
                              static_cast<unsigned short>(column - 1),
                              &cell) != FREEXL_OK) {
      return "";  // outside the sheet's rows and columns
    }
    switch (cell.type) {
      case FREEXL_CELL_INT:
        return std::to_string(cell.value.int_value);
      case FREEXL_CELL_DOUBLE:
        return WorkbookNumberText(cell.value.double_value);
      case FREEXL_CELL_TEXT:
      case FREEXL_CELL_SST_TEXT:
      case FREEXL_CELL_TIME:
        return cell.value.text_value == nullptr
                   ? ""
                   : text::Utf8ToCp1251(cell.value.text_value);
      case FREEXL_CELL_DATE:
      case FREEXL_CELL_DATETIME:
        return cell.value.text_value == nullptr
                   ? ""
                   : DateText(cell.value.text_value);
      default:
        return "";
    }
  }

 private:
  const void* handle_;  // owned FreeXL handle
  int sheet_count_ = 0;
  bool sheet_selected_ = false;
};

bool EndsWithXlsx(const std::string& name) {
  if (name.size() < 5) return false;
  std::string tail = name.substr(name.size() - 5);
  for (char& c : tail) c = static_cast<char>(std::tolower(c));
  return tail == ".xlsx";
}

}  // namespace

std::string WorkbookNumberText(double value) {
  // Comparing equal to zero is true for -0.0 as well, and the assignment turns it into +0.0 so it
  // prints "0".
  if (value == 0) value = 0;  // no "-0"
  // For example, 500100732259.0 prints as "500100732259" through "%.0f". Both 0.1 and 1e20 fall to
  // "%.15g" and print as "0.1" and "1e+20".
  if (std::isfinite(value) && value == std::floor(value) &&
      std::fabs(value) < kExactWhole) {
    return core::Format("%.0f", value);
  }
  return core::Format("%.15g", value);
}

std::unique_ptr<Workbook> Workbook::Open(const std::string& file_name) {
  if (EndsWithXlsx(file_name)) return OpenXlsxWorkbook(file_name);
  const void* handle = nullptr;
  if (freexl_open(platform::NativeName(file_name).c_str(), &handle) !=
      FREEXL_OK) {
    // FreeXL may hand back a handle even when opening fails, so it is closed here.
    if (handle != nullptr) freexl_close(handle);
    return nullptr;
  }
  // The handle is wrapped before the password check so that returning nullptr below still closes
  // it through the destructor.
  auto book = std::make_unique<XlsWorkbook>(handle);
  unsigned int password = 0;
  if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK &&
      password == FREEXL_BIFF_OBFUSCATED) {
    return nullptr;  // its cells cannot be read
  }
  return book;
}

std::vector<std::string> ImportRow::Values() const {
  return {inn,  name, okpo, okpf, okfs, okved, okonx,
          ogrn, uadr, fadr, tip,  bvu,  err};
}

std::string WorkbookFileName(std::string_view start_dir) {
  return std::string(start_dir) + platform::kPathSeparator +
         Ansi(kWorkbookBaseName);
}

std::string ImportWorkbookFileName(std::string_view start_dir) {
  const std::string xls = WorkbookFileName(start_dir);
  if (platform::FileExists(xls)) return xls;
  const std::string xlsx = xls + kXlsxSuffix;
  return platform::FileExists(xlsx) ? xlsx : xls;
}

ImportResult ImportWorkbookRows(
    std::string_view start_dir,
    const std::function<void(const ImportRow&)>& append) {
  ImportResult result;
  const std::string file_name = ImportWorkbookFileName(start_dir);
  // This is only reached with the .xls name when neither file exists, so the message names the
  // .xls file.
  if (!platform::FileExists(file_name)) {
    core::ShowMsg(Ansi(kNotFound) + file_name + Ansi(kStopped));
    result.status = ImportStatus::kNoWorkbook;
    return result;
  }
  std::unique_ptr<Workbook> book = Workbook::Open(file_name);
  // A workbook without a fourth sheet cannot be imported either; it gets
  // the same message rather than an error half-way.
  if (book == nullptr || !book->SelectSheet(kImportSheet)) {
    core::ShowMsg(Ansi(kNoExcel));
    result.status = ImportStatus::kCannotOpen;
    return result;
  }

  // r is the 1-based sheet row under inspection, and n counts the rows handed to `append`.
  int r = 1;
  int n = 0;
  for (;;) {
    // Up to four empty rows are passed over; the fifth ends the walk.
    bool ended = false;
    // For example, if the last data row is 20 and rows 21 to 25 are empty, probing stops at r =
    // 25. That row is reported as the end row.
    for (int probed = 1;; ++probed) {
      if (!core::Trim(book->CellText(r, kColumnInn)).empty()) break;
      if (probed == kEmptyRowsThatEnd) {
        ended = true;
        break;
      }
      ++r;
    }
    if (ended) break;
    // A non-empty INN cell shorter than eight characters is skipped without counting toward the
    // five empty rows.
    if (core::Trim(book->CellText(r, kColumnInn)).size() < kShortestDataInn) {
      ++r;  // a heading or a row of column numbers
      continue;
    }
    const ImportRow row = ReadRow(*book, r);
    // The unknown-BVU message is shown before the row is appended, matching the order ImportRow
    // documents.
    if (!row.message.empty()) core::ShowMsg(row.message);
    append(row);
    ++n;
    ++r;
  }
  // The done message reports the appended count and the end row, for example "20 / 25" in the case
  // traced above.
  core::ShowMsg(Ansi(kDoneHead) + std::to_string(n) + " / " +
                std::to_string(r) + Ansi(kDoneTail));
  result.status = ImportStatus::kDone;
  result.appended = n;
  result.end_row = r;
  return result;
}

}  // namespace vpdir::app
