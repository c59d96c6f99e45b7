// The fixed code lists of the directory: administrations and departments,
// regions, the import's short names of the administrations, and the
// classifiers the record editor offers (ОКОПФ, ОКФС, ОКВЭД, kinds of
// person). All entries are Windows-1251 text.
#ifndef VPDIR_APP_CODE_LISTS_H_
#define VPDIR_APP_CODE_LISTS_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vpdir::app {

// The administrations and their departments (the main window's hidden list
// sp_bvu0): 99 entries "CCDD;name", CC the administration 01..15, DD 00
// for the administration itself and the department number otherwise.
const std::vector<std::string>& SpBvu0();
// The 15 administration names (the DD = 00 entries) in number order: the
// main window's list, where position p stands for administration p + 1.
const std::vector<std::string>& Administrations();
// The 90 regions, "NN name" with NN the first two digits of a taxpayer
// number registered there, by code.
const std::vector<std::string>& Regions();

// The choice line of an sp_bvu0 entry: its name (from position 6) padded
// or cut to 80 characters, then its code, so that CC stands in positions
// 81-82 and DD in 83-84.
std::string ChoiceLine(std::string_view sp_bvu0_entry);

// "АМУРБВУ,01;БАЙКАЛ,02;...;НОБВУ,15;": short name, comma, administration
// number, semicolon.
const std::string& ShortNameMap();
// BVU of an imported row: `upper_name` (already in capitals) is looked for
// as a substring anywhere in ShortNameMap; from the first place it occurs,
// the two characters after the next comma followed by "00" (so "НЛБВУ"
// gives "1300", and a piece of a longer name finds that name's number).
// Nothing when it does not occur; empty text occurs nowhere.
std::optional<std::string> BvuOfShortName(std::string_view upper_name);

// Organisational-legal forms: 40 entries, code in positions 1-2, then 2
// blanks for the headings 39, 70 and 99, 4 for 40 and 48, 6 for the rest,
// then the name.
const std::vector<std::string>& OkpfList();
// Forms of ownership: 33 entries, code, 2 blanks, name.
const std::vector<std::string>& OkfsList();
// Kinds of person: "ЮЛ", "ИП", "ФЛ".
const std::vector<std::string>& TipList();

// Kinds of economic activity: the code padded to 10 characters, then the
// name; the last entry is a single blank. Read once from the program's
// data file okved.txt (UTF-8), found by OkvedFileName. Throws
// CodeListError when the file is missing or damaged.
const std::vector<std::string>& OkvedList();

class CodeListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;  // Windows-1251 message
};

inline constexpr char kOkvedFileName[] = "okved.txt";
// The okved.txt the program ships, looked for beside the executable (in
// its directory, its data/ subdirectory, and ../share/vpdir, where
// `cmake --install` puts it), then, for a program run from the build tree
// it was built in, in the data/ directory of the source tree. A native
// (UTF-8) path. Throws
// CodeListError naming the places looked at when there is none.
std::string OkvedFileName();
// Reads an okved.txt (native path). Throws CodeListError when it cannot be
// read, is not UTF-8 text in the Windows-1251 repertoire, or does not end
// with the blank entry.
std::vector<std::string> LoadOkved(const std::string& native_path);

}  // namespace vpdir::app

#endif  // VPDIR_APP_CODE_LISTS_H_
