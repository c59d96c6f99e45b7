// The value an expression node produces, and the type codes of the
// expression language.
#ifndef VPDIR_EXPR_EXPR_VALUE_H_
#define VPDIR_EXPR_EXPR_VALUE_H_

#include <cstddef>
#include <string_view>

namespace vpdir::expr {

// Type codes; the numbers appear in argument checks and messages.
enum class ExprType : int {
  kUnknown = 0,  // no value
  kEmpty = 1,    // a missing argument
  kAny = 2,      // argument checks only: any type accepted
  kText = 3,
  kNumber = 4,
  kInteger = 5,
  kDate = 6,  // Julian day number
  kDateTime = 7,
  kBoolean = 8,
  kMemo = 9,  // other field types, delivered as their text
  kPointer = 10,
};

// Inside expressions a blank date is this day number (a blank date field
// gives day 0; a date made from empty text gives kBlankDate).
inline constexpr double kBlankDate = 1e100;

// The longest text an operator or function builds. Longer results raise an
// error instead of growing without bound (memo texts read as they are).
inline constexpr size_t kMaxTextLength = size_t{1} << 20;
// Raises "Text result of %s is longer than ..." when n > kMaxTextLength.
void CheckTextLength(size_t n, const char* where);

// The name of a type code as messages spell it ("Invalid Value" above 10).
const char* ExprTypeName(int code);
inline const char* ExprTypeName(ExprType type) {
  return ExprTypeName(static_cast<int>(type));
}

// Codes 4 to 7 form the numeric family.
inline bool IsNumericType(ExprType t) {
  return t >= ExprType::kNumber && t <= ExprType::kDateTime;
}
// Two types agree when equal or both of the numeric family.
inline bool TypesAgree(ExprType a, ExprType b) {
  return a == b || (IsNumericType(a) && IsNumericType(b));
}
// Text and Memo values carry text.
inline bool IsTextType(ExprType t) {
  return t == ExprType::kText || t == ExprType::kMemo;
}

// The result of evaluating a node. Invariant: text is valid until the node
// that produced it is evaluated again (it points into a literal, a record
// buffer or the producing node's own buffer), so a parent may hold its
// children's values while it works, and nothing is copied on the way up.
struct ExprValue {
  ExprType type = ExprType::kUnknown;
  bool boolean = false;   // Boolean
  double number = 0;      // Number, Integer, Date, DateTime
  std::string_view text;  // Text, Memo

  void SetText(std::string_view t, ExprType as = ExprType::kText) {
    type = as;
    text = t;
  }
  void SetNumber(double n, ExprType as = ExprType::kNumber) {
    type = as;
    number = n;
  }
  void SetBoolean(bool b) {
    type = ExprType::kBoolean;
    boolean = b;
  }
};

}  // namespace vpdir::expr

#endif  // VPDIR_EXPR_EXPR_VALUE_H_
