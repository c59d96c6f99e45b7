/*
 * Gives type codes the names used in messages, and enforces the limit on the length of built text.
 */
#include "expr/expr_value.h"

#include "core/errors.h"

namespace vpdir::expr {

const char* ExprTypeName(int code) {
  static constexpr const char* kNames[] = {
      "Unknown", "Empty",    "Any",     "Text", "Number", "Integer",
      "Date",    "DateTime", "Boolean", "Memo", "Pointer"};
  // Codes outside 0 to 10 get the fallback name instead of indexing past the table.
  if (code < 0 || code > 10) return "Invalid Value";
  return kNames[code];
}

void CheckTextLength(size_t n, const char* where) {
  // Exactly kMaxTextLength bytes is still allowed; one byte more raises.
  if (n > kMaxTextLength) {
    throw core::ExpressionError(core::Format(core::msg::kExprTextTooLong, where,
                                             static_cast<int>(kMaxTextLength)));
  }
}

}  // namespace vpdir::expr
