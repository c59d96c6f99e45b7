// Code pages: the engine's text is Windows-1251; tables may hold DOS code
// page 866; file names and terminal output are UTF-8. The CP1251<->CP866
// conversion uses fixed 256-byte tables (characters without a counterpart
// map as Windows does: to a close character or '?').
#ifndef VPDIR_TEXT_CODEPAGE_H_
#define VPDIR_TEXT_CODEPAGE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vpdir::text {

// In place over a buffer (the CharToOemBuff / OemToCharBuff pair).
void AnsiToOem(char* buf, size_t len);
void OemToAnsi(char* buf, size_t len);
std::string AnsiToOem(std::string_view s);
std::string OemToAnsi(std::string_view s);

// Windows-1251 leaves byte 0x98 undefined; it is carried as U+0098 so that
// every byte survives the trip through UTF-8.
std::string Cp1251ToUtf8(std::string_view s);
// Characters with no Windows-1251 form, and malformed UTF-8 bytes, become
// '?'.
std::string Utf8ToCp1251(std::string_view s);
std::string Cp866ToUtf8(std::string_view s);
// As Utf8ToCp1251, for code page 866.
std::string Utf8ToCp866(std::string_view s);

// Case conversion of Windows-1251 text: Latin and Cyrillic letters,
// including Ё/ё. The engine's fixed locale.
char UpperAnsi(char c);
char LowerAnsi(char c);
std::string UpperAnsi(std::string_view s);
std::string LowerAnsi(std::string_view s);
// Case-insensitive comparison (<0, 0, >0) of Windows-1251 text: the bytes
// after UpperAnsi, compared as unsigned; a proper prefix sorts first.
int CompareTextI(std::string_view a, std::string_view b);
// The 256-byte upper-case table (for hot loops).
const unsigned char* UpperTable();

// The code page a table's text is stored in.
enum class CodePage : unsigned char {
  kAnsi,  // Windows-1251
  kOem,   // DOS code page 866
};
// The 256-byte case tables of a code page: Latin and Cyrillic letters,
// including Ё/ё (and, in CP866, Є Ї Ў).
const unsigned char* UpperTable(CodePage page);
const unsigned char* LowerTable(CodePage page);

}  // namespace vpdir::text

#endif  // VPDIR_TEXT_CODEPAGE_H_
