/*
 * Helpers for text, numbers, dates and file choice. They trim and pad strings, format numbers to
 * fixed widths, uppercase Windows-1251 text, split separated fields and parse integers strictly.
 * They also convert between dd.mm.yyyy text and DbfDate day numbers, and run the file dialog.
 * Messages and the dialog go through CurrentUi, so a Ui must be installed before those run.
 * TextToDate reports a bad date itself and falls back to 1 January of the current year instead of
 * throwing.
 */
#include "core/user_routines.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "core/dbf_date.h"
#include "core/errors.h"
#include "core/ui.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::core {
namespace {

// Every byte up to and including space counts as blank, so tabs and line breaks are trimmed too.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Restores the process's current directory when it goes out of scope.
class CurrentDirectoryGuard {
 public:
  CurrentDirectoryGuard() {
    std::error_code ec;
    dir_ = std::filesystem::current_path(ec);
    // An empty path marks an unknown start directory, so the destructor then restores nothing.
    if (ec) dir_.clear();
  }
  ~CurrentDirectoryGuard() {
    if (dir_.empty()) return;
    std::error_code ec;
    // Changes back only when the directory differs; the error_code overloads keep the destructor
    // from throwing.
    if (std::filesystem::current_path(ec) != dir_) {
      std::filesystem::current_path(dir_, ec);
    }
  }
  CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
  CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

 private:
  std::filesystem::path dir_;
};

// One part of a dd.mm.yyyy text: empty counts as 1, anything that is not a
// whole number as no date at all.
std::optional<int> DatePart(std::string_view part) {
  const std::string trimmed = Trim(part);
  if (trimmed.empty()) return 1;
  try {
    // Signs and surrounding spaces follow StrToInt's rules; its ConversionError becomes no date.
    return StrToInt(trimmed);
  } catch (const ConversionError&) {
    return std::nullopt;
  }
}

std::string FourDigitYear(int year) {
  // Left-pads with zeros and keeps the last four characters: year 987 gives "0987", 12345 gives
  // "2345".
  const std::string text = "0000" + std::to_string(year);
  return text.substr(text.size() - 4);
}

std::string TwoDigits(int n) {
  // Only 0 to 9 get a leading zero; 12 stays "12".
  return (n >= 0 && n < 10 ? "0" : "") + std::to_string(n);
}

}  // namespace

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

void ShowMsg(std::string_view text) {
  // ShowMsg trims its text; ShowErrorMsg shows it unchanged.
  CurrentUi().Message(MsgKind::kInformation, "", Trim(text));
}

void ShowErrorMsg(std::string_view text) {
  CurrentUi().Message(MsgKind::kError, "", std::string(text));
}

std::string PadRight(std::string_view text, int n) {
  if (n <= 0) return "";
  // Cuts text longer than n, then fills with spaces: "abc" at 5 gives "abc  ".
  std::string result(text.substr(0, static_cast<size_t>(n)));
  result.resize(static_cast<size_t>(n), ' ');
  return result;
}

std::string PadCentre(std::string_view text, int n) {
  // The odd space goes right: "ab" in width 5 gives lead 1, then PadRight makes " ab  "; text
  // longer than n gets no lead and is cut.
  const int lead = (n - static_cast<int>(text.size())) / 2;
  std::string result;
  if (lead > 0) result.assign(static_cast<size_t>(lead), ' ');
  result.append(text);
  return PadRight(result, n);
}

std::string Replicate(std::string_view text, int n) {
  std::string result;
  if (n <= 0) return result;
  result.reserve(text.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) result.append(text);
  return result;
}

std::string NumToText(double number, int width, int decimals, int blank_mode) {
  if (number == 0) {
    // -0.0 compares equal to 0; assigning plain 0 drops the sign, so no minus is printed.
    number = 0;  // no "-0"
    // blank_mode 1 shows zero as spaces, 2 as a centred dash, any other value as a normal number.
    if (blank_mode == 1) return Replicate(" ", width);
    if (blank_mode == 2) return PadCentre(" -", width);
  }
  if (width < 0) width = 0;
  if (decimals < 0) decimals = 0;
  // Widths and decimals of table fields are small; keep the text bounded.
  if (width > 1024) width = 1024;
  if (decimals > 64) decimals = 64;
  // With this printf-style format, width 6 and 2 decimals turn 3.5 into "  3.50".
  return Format("%*.*f", width, decimals, number);
}

std::string NumToZeroText(double number, int width, int decimals) {
  std::string text = NumToText(number, width, decimals, 0);
  // Within the first width characters, the leading blanks of a positive number become zeros: 3.5
  // at width 6 and 2 decimals gives "003.50".
  for (int i = 0; i < width && i < static_cast<int>(text.size()); ++i) {
    if (text[i] == ' ') text[i] = '0';
  }
  return text;
}

std::string UpperRu(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Latin a to z and bytes 0xE0 to 0xFF, the Windows-1251 lower-case Cyrillic letters, move down
    // 0x20 to their capitals; all other bytes stay.
    if ((u >= 0x61 && u <= 0x7A) || u >= 0xE0) {
      c = static_cast<char>(u - 0x20);
    }
  }
  return result;
}

std::string FieldOf(std::string_view text, int k, char separator) {
  // Fields are 1-based: FieldOf("a;b;c", 2, ';') gives "b". The last field has no separator after
  // it and is caught by the check after the loop, and a k beyond the field count gives an empty
  // string.
  int seen = 0;
  std::string collected;
  for (const char c : text) {
    if (c == separator) {
      ++seen;
      if (seen == k) return collected;
      collected.clear();
    } else {
      collected.push_back(c);
    }
  }
  return seen == k - 1 ? collected : std::string();
}

int32_t StrToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const size_t first_digit = i;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Stops once the value passes 2147483648, the largest magnitude an int32 can have, so long
    // digit strings cannot overflow; i then stops short of the end, and the text is rejected
    // below.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) break;
  }
  if (negative) value = -value;
  // Rejects text with no digits, anything after the digits, and values outside int32:
  // "-2147483648" passes, "2147483648" does not.
  if (i == first_digit || i != text.size() ||
      value > std::numeric_limits<int32_t>::max() ||
      value < std::numeric_limits<int32_t>::min()) {
    throw ConversionError(
        Format(msg::kNotValidInteger, std::string(text).c_str()));
  }
  return static_cast<int32_t>(value);
}

int32_t TextToDate(std::string_view text) {
  // Only the first ten characters are read, the length of dd.mm.yyyy.
  const std::string_view head = text.substr(0, 10);
  // Day, month and year: each part ends at the next ".", the year takes
  // what is left.
  size_t dot = head.find('.');
  // Without a dot, day and month parts are empty and count as 1: "2024" is read as 1 January 2024.
  const std::string_view day_part =
      dot == std::string_view::npos ? std::string_view() : head.substr(0, dot);
  const std::string_view rest =
      dot == std::string_view::npos ? head : head.substr(dot + 1);
  dot = rest.find('.');
  const std::string_view month_part =
      dot == std::string_view::npos ? std::string_view() : rest.substr(0, dot);
  const std::string_view year_part =
      dot == std::string_view::npos ? rest : rest.substr(dot + 1);

  const std::optional<int> day = DatePart(day_part);
  const std::optional<int> month = DatePart(month_part);
  const std::optional<int> year = DatePart(year_part);
  // The date is validated first, so DayNumber only ever gets a real calendar date.
  if (day && month && year && DbfDate::IsValidDate(*year, *month, *day)) {
    return DbfDate::DayNumber(*year, *month, *day);
  }
  // Converted once to Windows-1251, the text encoding the Ui expects.
  static const std::string kBadDate =
      text::Utf8ToCp1251("Неверный формат даты ");
  ShowErrorMsg(kBadDate + std::string(text));
  int this_year, this_month, this_day;
  DbfDate::Instance().DateSplit(DbfDate::Instance().Today(), &this_year,
                                &this_month, &this_day);
  // After the error box the caller still gets a day number: 1 January of the current year.
  return DbfDate::DayNumber(this_year, 1, 1);
}

std::string DateToDmy(int32_t date) {
  int year, month, day;
  DbfDate::Instance().DateSplit(date, &year, &month, &day);
  // Example: the day number of 5 March 2024 gives "05.03.2024".
  return TwoDigits(day) + "." + TwoDigits(month) + "." + FourDigitYear(year);
}

std::string DateToKey(int32_t date) {
  int year, month, day;
  DbfDate::Instance().DateSplit(date, &year, &month, &day);
  // Year, month, day with fixed widths, such as "20240305", so keys sort by date as plain text.
  return FourDigitYear(year) + TwoDigits(month) + TwoDigits(day);
}

std::string ExtractFilePath(std::string_view name) {
  return platform::DirectoryOf(name);
}

std::string PickFile(const std::string& current_path, int filter_number,
                     const std::string& default_name) {
  // A file dialog may change the current directory; the table names the
  // program forms are relative to it.
  CurrentDirectoryGuard guard;
  FileDialogRequest request;
  request.filters = {
      {text::Utf8ToCp1251("Выполняемые"), "*.EXE"},
      {"Dbase", "*.DBF;*.DBT;*.MDX"},
      {"TST", "*.TST"},
      {"REZ", "*.REZ"},
  };
  // The literal "Default" asks for a directory: no extra filter is added and the chosen file's
  // directory is returned. Any other default_name is added as a filter mask, and the full chosen
  // name is returned.
  const bool whole_name = default_name != "Default";
  if (whole_name) request.filters.push_back({"File", default_name});
  // 1-based over the list above, so 2 shows the Dbase masks first.
  request.filter_index = filter_number;
  request.initial_dir = ExtractFilePath(current_path);
  request.file_name = default_name;
  const std::optional<std::string> chosen = CurrentUi().ChooseFile(request);
  // Cancelling returns the caller's path unchanged.
  if (!chosen) return current_path;
  if (whole_name) return *chosen;
  std::string dir = ExtractFilePath(*chosen);
  // A chosen name without a directory yields "." plus the separator, the current directory.
  if (dir.empty()) dir = std::string(".") + platform::kPathSeparator;
  return dir;
}

}  // namespace vpdir::core
