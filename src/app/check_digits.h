// Control digits of the taxpayer number (ИНН), the enterprise classifier
// code (ОКПО) and the state registration number (ОГРН, ОГРНИП). A failed
// check only marks a value; nothing is refused because of it.
//
// The digits a check reads are converted one character at a time; a
// character there that is not a digit throws core::ConversionError (the
// record editor lets "." and "-" through its key filter, and the import
// passes cell texts unchanged).
#ifndef VPDIR_APP_CHECK_DIGITS_H_
#define VPDIR_APP_CHECK_DIGITS_H_

#include <string_view>

namespace vpdir::app {

// `kind` is "ЮЛ", "ИП", "ФЛ" (Windows-1251) or empty. A non-empty kind
// fixes the length: 10 characters for "ЮЛ", 12 for any other kind. The
// number is taken as it is, untrimmed. Lengths other than 10 and 12 fail.
bool CheckInn(std::string_view number, std::string_view kind);
// Trimmed; empty is valid. Weights 1, 2, ..., n-1 over the first n-1
// digits, remainder mod 11 (10 counts as 0) against the last digit, for
// any length.
bool CheckOkpo(std::string_view code);
// Trimmed; empty is valid. 13 digits: the first 12 mod 11, 15 digits: the
// first 14 mod 13, a remainder of 10 or more less 10, against the last
// digit. Other lengths fail.
bool CheckOgrn(std::string_view number);

}  // namespace vpdir::app

#endif  // VPDIR_APP_CHECK_DIGITS_H_
