/*
 * Names are upper-cased once, at construction. The first name serves as display text, and
 * evaluation gives Empty unless a subclass overrides it.
 */
#include "expr/expr_variable.h"

#include "text/codepage.h"

namespace vpdir::expr {

ExprVariable::ExprVariable(std::string_view names, int width, int decimals)
    : names_(text::UpperAnsi(names)), width_(width), decimals_(decimals) {}

std::string ExprVariable::FirstName() const {
  // Without a ';', find gives npos and the whole text is returned.
  return names_.substr(0, names_.find(';'));
}

void ExprVariable::Evaluate(ExprValue* out, std::string* scratch) {
  *out = ExprValue();
  out->type = ExprType::kEmpty;
}

}  // namespace vpdir::expr
