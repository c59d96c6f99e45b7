// ExprOperator: the operators of the expression language.
#ifndef VPDIR_EXPR_EXPR_OPERATOR_H_
#define VPDIR_EXPR_EXPR_OPERATOR_H_

#include <memory>
#include <string>

#include "expr/expr_node.h"
#include "text/codepage.h"

namespace vpdir::expr {

enum class OpCode : int {
  kEqual = 0x81,
  kNotEqual = 0x82,
  kGreater = 0x83,
  kLess = 0x84,
  kGreaterEqual = 0x85,
  kLessEqual = 0x86,
  kContained = 0x87,     // $
  kExactlyEqual = 0x88,  // no spelling in the input syntax
  kAdd = 0x89,
  kSubtract = 0x8A,
  kMultiply = 0x8B,
  kDivide = 0x8C,
  kPower = 0x8D,
  kAnd = 0x90,
  kOr = 0x91,
  kNot = 0x92,
};

// The precedence class of an operator (a lower class binds tighter).
int PrecedenceClass(OpCode code);
// The canonical symbol used in messages ("=", ".AND.", "in string" ...).
const char* OperatorSymbol(OpCode code);

// Options every operator of an expression is compiled with.
struct OperatorOptions {
  bool case_insensitive = false;
  bool pattern = true;
  char many = '*';  // wildcard for any number of characters
  char one = '?';   // wildcard for one character
  // The code page of the texts compared (letter case by it).
  text::CodePage code_page = text::CodePage::kAnsi;
};

class ExprOperator : public ExprNode {
 public:
  ExprOperator(OpCode code, const OperatorOptions& options);

  // Binds the operands (either may be null: evaluation then raises
  // "Target value missing"); the node becomes a bound operator.
  void Bind(std::unique_ptr<ExprNode> left, std::unique_ptr<ExprNode> right);

  std::string NodeText() const override { return OperatorSymbol(code_); }
  // As the base, but "$" for the containment operator so that the text
  // compiles back to the same tree.
  std::string CanonicalText() const override;
  void Evaluate(ExprValue* out) override;

  OpCode code() const { return code_; }
  int precedence() const { return PrecedenceClass(code_); }

 private:
  ExprType SureResult() const;
  bool EvaluateShortCircuit(ExprValue* out);
  void EvaluateBinary(const ExprValue& l, const ExprValue& r, ExprValue* out);
  void EvaluateBoolean(const ExprValue& l, const ExprValue& r, ExprValue* out);
  void EvaluateNumeric(const ExprValue& l, const ExprValue& r, ExprValue* out);
  void EvaluateText(const ExprValue& l, const ExprValue& r, ExprValue* out);
  [[noreturn]] void Invalid(const char* what) const;

  OpCode code_;
  OperatorOptions options_;
  // Working buffers for results built by text operators (reused, so a
  // steady evaluation does not allocate).
  std::string scratch_;
  std::string upper_left_;
  std::string upper_right_;
};

}  // namespace vpdir::expr

#endif  // VPDIR_EXPR_EXPR_OPERATOR_H_
