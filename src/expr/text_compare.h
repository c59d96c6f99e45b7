// Text comparison of the expression language: the locale's collation, the
// rules for empty texts and trailing blanks, and the wildcard patterns.
#ifndef VPDIR_EXPR_TEXT_COMPARE_H_
#define VPDIR_EXPR_TEXT_COMPARE_H_

#include <string>
#include <string_view>

#include "text/codepage.h"

namespace vpdir::expr {

// The locale's case-sensitive collation of Windows-1251 text: letters in
// alphabetical order regardless of case (Latin before Cyrillic, Ё after Е),
// after digits, after every other character; among texts that differ only
// in letter case the first differing letter decides, lower case first; a
// proper prefix sorts first. Two texts collate equal only when their bytes
// are equal. Returns -1, 0 or 1.
int CollateText(std::string_view a, std::string_view b);

// Wildcard pattern match of text against pattern (both already trimmed):
// an empty pattern never matches; a text shorter than the pattern (counted
// with its wildcards) never matches; a pattern of one `many` matches
// everything; one leading and one trailing `many` are removed; after a
// leading `many` the rest must occur anywhere in the text, otherwise the
// pattern must match the start of the text with `one` matching any single
// character.
bool PatternMatch(std::string_view text, std::string_view pattern, char many,
                  char one);

inline std::string_view TrimTrailingBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The comparison behind the operators = # < > <= >= on texts. Returns -1, 0
// or 1. An empty left text is less than a non-empty right one, a non-empty
// left greater than an empty right; otherwise both lose their trailing
// blanks and, with case_insensitive, are upper-cased by code_page (into
// upper_left and upper_right); with pattern on, a right text beginning or
// ending with `many` is a pattern: 0 on a match, -1 otherwise. Else
// CollateText.
// With equality_only the result is 0 or 1 for equal or not: the same test
// for = and #, since the collation is 0 only for equal bytes.
int CompareTexts(std::string_view left, std::string_view right,
                 bool case_insensitive, bool pattern, char many, char one,
                 std::string* upper_left, std::string* upper_right,
                 bool equality_only = false,
                 text::CodePage code_page = text::CodePage::kAnsi);

}  // namespace vpdir::expr

#endif  // VPDIR_EXPR_TEXT_COMPARE_H_
