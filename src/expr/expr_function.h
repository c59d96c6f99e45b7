// ExprFunction: a function the expression language calls by name, and
// ExprFunctionCall, the node of a call with its argument subtrees.
#ifndef VPDIR_EXPR_EXPR_FUNCTION_H_
#define VPDIR_EXPR_EXPR_FUNCTION_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expr/expr_node.h"

namespace vpdir::expr {

class ExprFunctionCall;
class TableLink;

// Base of every function. One object serves every call of its name (the
// global registry holds one per library function), so a function keeps no
// state of its own: per-call working text lives in the call node.
class ExprFunction {
 public:
  ExprFunction() = default;
  virtual ~ExprFunction() = default;
  ExprFunction(const ExprFunction&) = delete;
  ExprFunction& operator=(const ExprFunction&) = delete;

  // The upper-case spelling used in expressions; empty for the base.
  virtual std::string_view Name() const { return {}; }
  // Fills out for the call; the base gives an empty value of type Empty.
  virtual void Evaluate(ExprFunctionCall& call, ExprValue* out) const;
  // The type every evaluation of the call gives without fail (judged from
  // the arguments' sure types), or Unknown.
  virtual ExprType SureType(const ExprFunctionCall& call) const {
    return ExprType::kUnknown;
  }
};

class ExprFunctionCall : public ExprNode {
 public:
  // function: owned by a registry that outlives the call. link: the table
  // link the expression was compiled against (may be null).
  ExprFunctionCall(const ExprFunction* function,
                   std::vector<std::unique_ptr<ExprNode>> args,
                   const TableLink* link);

  std::string NodeText() const override {
    return std::string(function_->Name());
  }
  // Name, "(", the arguments' texts separated by ",", ")".
  std::string CanonicalText() const override;
  // The call itself, then its arguments in order.
  void Items(int category, std::string* out) const override;
  void Evaluate(ExprValue* out) override;

  int ArgCount() const { return static_cast<int>(args_.size()); }
  // The subtree of argument i (0-based); null when there is none.
  const ExprNode* ArgNode(int i) const;
  // Evaluates argument i (0-based) into out; a missing argument has type
  // Empty. Unless required is Any, a type that does not agree raises
  // "%s needed for Argument %d of %s".
  void Arg(int i, ExprType required, ExprValue* out);
  // As Arg with Number required; the value.
  double NumberArg(int i);
  // As Arg with Text required; the text (valid until the argument's node
  // is evaluated again).
  std::string_view TextArg(int i);
  // True when argument i is present and of type Number (the rule for
  // "numeric" optional arguments); its value in *value.
  bool OptionalNumber(int i, double* value);

  // The call's own working buffers; a function's text result goes here.
  std::string& scratch() { return scratch_; }
  std::string& scratch2() { return scratch2_; }
  const TableLink* link() const { return link_; }
  const ExprFunction& function() const { return *function_; }

 private:
  const ExprFunction* function_;
  std::vector<std::unique_ptr<ExprNode>> args_;
  const TableLink* link_;
  std::string scratch_;
  std::string scratch2_;
};

}  // namespace vpdir::expr

#endif  // VPDIR_EXPR_EXPR_FUNCTION_H_
