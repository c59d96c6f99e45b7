// The main window's list line: one 620-character line per water user that
// passed the filters, each field of the record cut or padded with blanks to
// its width, INN widened to 14:
//
//   position  width  field        position  width  field
//   1         14     INN          417       160    FADR
//   15        200    NAME         577       2      TIP
//   215       10     OKPO         579       4      BVU
//   225       2      OKPF         583       3      ERR
//   227       2      OKFS         586       6      GUIV
//   229       8      OKVED        592       1      NEW
//   237       5      OKONX        593       20     SOTR
//   242       15     OGRN         613       8      DAT
//   257       160    UADR
//
// Positions are 1-based. The search, the details, the selection and the
// deletion read the line back in this layout.
#ifndef VPDIR_APP_LIST_LINE_H_
#define VPDIR_APP_LIST_LINE_H_

#include <array>
#include <string>
#include <string_view>

namespace vpdir::app {

struct ListField {
  const char* name;  // the table field
  int position;      // 1-based first position in the line
  int width;
};

inline constexpr int kListFieldCount = 17;
inline constexpr std::array<ListField, kListFieldCount> kListFields = {{
    {"INN", 1, 14},
    {"NAME", 15, 200},
    {"OKPO", 215, 10},
    {"OKPF", 225, 2},
    {"OKFS", 227, 2},
    {"OKVED", 229, 8},
    {"OKONX", 237, 5},
    {"OGRN", 242, 15},
    {"UADR", 257, 160},
    {"FADR", 417, 160},
    {"TIP", 577, 2},
    {"BVU", 579, 4},
    {"ERR", 583, 3},
    {"GUIV", 586, 6},
    {"NEW", 592, 1},
    {"SOTR", 593, 20},
    {"DAT", 613, 8},
}};
inline constexpr int kLineLength = 620;
// INN and NAME: the part the search and the text filter look at, and the
// key by which the record editor finds a saved line again.
inline constexpr int kHeadLength = 214;
// The part of a line the list box shows after its marker.
inline constexpr int kDisplayLength = 100;

// Positions first..last (1-based, inclusive) of a line; the part that lies
// within the line (a short line gives a short or empty part).
std::string_view LinePart(std::string_view line, int first, int last);

// The list box item of a line: a marker, "-" when the ERR part is not
// blank after trimming and a blank otherwise, then the first 100
// characters of the line.
std::string DisplayItem(std::string_view line);
// DisplayItem into `out`, reusing its storage.
void DisplayItemInto(std::string_view line, std::string* out);

// The text of the error line for an ERR part: "ИНН, ", "ОКПО, ", "ОГРН, "
// for the letters И, О, Г it contains, the last two characters dropped,
// after "Ошибки: "; empty when it holds none of them.
std::string ErrorText(std::string_view err);

// The lists' case-insensitive comparison (<0, 0, >0), the collation both
// sorts of the main window use: Latin and Cyrillic letters compare without
// regard to case, Cyrillic in alphabet order with Ё after Е and before Ж;
// other characters by their code. A proper prefix sorts first.
int CompareListText(std::string_view a, std::string_view b);

// UpperRu (core/user_routines.h) of text into `out` (resized to fit),
// without allocating when `out` is large enough: for hot loops.
void UpperRuInto(std::string_view text, std::string* out);

}  // namespace vpdir::app

#endif  // VPDIR_APP_LIST_LINE_H_
