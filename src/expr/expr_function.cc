/*
 * Evaluates function-call nodes. The constructor records the call's depth and sure type, and
 * Evaluate hands the node to the shared ExprFunction. The function then pulls its arguments
 * through Arg and its typed helpers, which evaluate an argument subtree only when asked and check
 * its type.
 */
#include "expr/expr_function.h"

#include <algorithm>

#include "core/errors.h"

namespace vpdir::expr {

void ExprFunction::Evaluate(ExprFunctionCall& call, ExprValue* out) const {
  *out = ExprValue();
  out->type = ExprType::kEmpty;
}

ExprFunctionCall::ExprFunctionCall(const ExprFunction* function,
                                   std::vector<std::unique_ptr<ExprNode>> args,
                                   const TableLink* link)
    : ExprNode(NodeKind::kFunctionCall),
      function_(function),
      args_(std::move(args)),
      link_(link) {
  int below = 0;
  for (const auto& a : args_) below = std::max(below, a->depth());
  // The depth is one more than the deepest argument: arguments of depth 1 and 3 give 4, and no
  // arguments give 1.
  depth_ = below + 1;
  // This comes last because SureType reads the finished node, its arguments included.
  sure_type_ = function_->SureType(*this);
}

std::string ExprFunctionCall::CanonicalText() const {
  std::string out(function_->Name());
  out += '(';
  for (size_t i = 0; i < args_.size(); ++i) {
    if (i > 0) out += ',';
    out += args_[i]->CanonicalText();
  }
  out += ')';
  return out;
}

void ExprFunctionCall::Items(int category, std::string* out) const {
  if (Category() == category) {
    *out += NodeText();
    *out += ';';
  }
  for (const auto& a : args_) a->Items(category, out);
}

void ExprFunctionCall::Evaluate(ExprValue* out) {
  *out = ExprValue();
  function_->Evaluate(*this, out);
}

const ExprNode* ExprFunctionCall::ArgNode(int i) const {
  return i >= 0 && i < ArgCount() ? args_[i].get() : nullptr;
}

void ExprFunctionCall::Arg(int i, ExprType required, ExprValue* out) {
  if (i < ArgCount()) {
    args_[i]->Evaluate(out);
  } else {
    *out = ExprValue();
    out->type = ExprType::kEmpty;
  }
  if (required != ExprType::kAny && !TypesAgree(required, out->type)) {
    const std::string name(function_->Name());
    throw core::ExpressionError(core::Format(core::msg::kExprArgumentType,
                                             ExprTypeName(required), i + 1,
                                             name.c_str()));
  }
}

double ExprFunctionCall::NumberArg(int i) {
  ExprValue v;
  Arg(i, ExprType::kNumber, &v);
  return v.number;
}

std::string_view ExprFunctionCall::TextArg(int i) {
  ExprValue v;
  Arg(i, ExprType::kText, &v);
  return v.text;
}

bool ExprFunctionCall::OptionalNumber(int i, double* value) {
  // An absent argument is not evaluated. A present one of another type is evaluated but raises
  // nothing, and *value is left as it was.
  if (i >= ArgCount()) return false;
  ExprValue v;
  Arg(i, ExprType::kAny, &v);
  if (v.type != ExprType::kNumber) return false;
  *value = v.number;
  return true;
}

}  // namespace vpdir::expr
