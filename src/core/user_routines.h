// The small text, number, date and dialog routines that the directory
// program's windows and the table helper layer share. Free functions
// without state. Text is Windows-1251 and positions are 1-based.
//
// To trim, throughout the program, is to remove every character with a
// code of 0x20 or below (the blank and the control characters) from both
// ends of a text; nothing inside it is touched.
//
// Dates are day numbers as DbfDate counts them (core/dbf_date.h).
#ifndef VPDIR_CORE_USER_ROUTINES_H_
#define VPDIR_CORE_USER_ROUTINES_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vpdir::core {

// The host's error for text that is not a whole number ("'%s' is not a
// valid integer value"). The windows let it reach the default error box.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Trim(std::string_view text);

// The text trimmed, in an information box with an OK button (through the
// current Ui); returns when the user has closed it.
void ShowMsg(std::string_view text);
// The text as it is, in an error box with an OK button.
void ShowErrorMsg(std::string_view text);

// Blanks appended until the text has n characters, then its first n
// characters (longer texts are cut). Empty for n <= 0.
std::string PadRight(std::string_view text, int n);
// (n - length) div 2 blanks before the text when that is positive, then
// PadRight to n.
std::string PadCentre(std::string_view text, int n);
// The text n times; empty for n <= 0.
std::string Replicate(std::string_view text, int n);

// The number right-aligned in `width` with `decimals` decimals (fixed
// point, leading blanks; a wider number is not cut). For the number 0,
// blank_mode 1 gives `width` blanks and blank_mode 2 " -" centred in the
// width; blank_mode 0 keeps the formatted zero.
std::string NumToText(double number, int width, int decimals, int blank_mode);
// NumToText with blank mode 0, then every blank within the first `width`
// characters becomes "0" (7 with width 2 gives "07").
std::string NumToZeroText(double number, int width, int decimals);

inline std::string Choose(bool flag, const std::string& if_true,
                          const std::string& if_false) {
  return flag ? if_true : if_false;
}

// Byte by byte: a-z (0x61-0x7A) and а-я (0xE0-0xFF) lowered by 0x20 to
// their capitals; every other byte stays, including ё (0xB8).
std::string UpperRu(std::string_view text);

// The k-th (1-based) field of the text between `separator`s; a field
// between two adjacent separators is empty, and so is every k beyond the
// last field (and k <= 0).
std::string FieldOf(std::string_view text, int k, char separator);

// A whole decimal number: optional leading blanks, an optional sign,
// digits. Throws ConversionError for anything else or a value beyond 32
// bits.
int32_t StrToInt(std::string_view text);

// A date from text in the form dd.mm.yyyy: of the first 10 characters, the
// text before the first "." is the day, the text before the next "." the
// month and the rest the year (a text without "." is all year); an empty
// part counts as 1. Text that is no date shows "Неверный формат даты " and
// the whole text in an error box and gives 1 January of the current year.
int32_t TextToDate(std::string_view text);
// dd.mm.yyyy (the year as its last four digits, zero-padded).
std::string DateToDmy(int32_t date);
// yyyymmdd, the same fields as DateToDmy.
std::string DateToKey(int32_t date);

// The file dialog of the settings window. Filters "Выполняемые" (*.EXE),
// "Dbase" (*.DBF;*.DBT;*.MDX), "TST" and "REZ", the `filter_number`-th
// (1-based) shown first; it opens in the directory part of `current_path`
// with `default_name` as the file name. When `default_name` is not
// "Default" a fifth filter "File" with `default_name` as its mask is added
// and the result is the chosen file's full name; otherwise it is the
// chosen file's directory with a trailing separator. Cancel gives
// `current_path` unchanged. The process's current directory is the same
// afterwards.
std::string PickFile(const std::string& current_path, int filter_number,
                     const std::string& default_name);

// The directory part of a name, up to and including its last separator
// ('/' or '\'); empty when it has none.
std::string ExtractFilePath(std::string_view name);

}  // namespace vpdir::core

#endif  // VPDIR_CORE_USER_ROUTINES_H_
