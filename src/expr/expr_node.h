// ExprNode: a node of a compiled expression tree, and the operand nodes
// (groups, literals, variable references). Operators are in
// expr_operator.h, function calls in expr_function.h.
#ifndef VPDIR_EXPR_EXPR_NODE_H_
#define VPDIR_EXPR_EXPR_NODE_H_

#include <memory>
#include <string>
#include <string_view>

#include "expr/expr_value.h"
#include "expr/expr_variable.h"

namespace vpdir::expr {

enum class NodeKind : int {
  kGroup = 1,
  kBoundOperator = 2,
  kOperator = 3,  // not yet bound to its operands
  kFunctionCall = 4,
  kVariable = 5,
  kTextLiteral = 6,
  kNumberLiteral = 7,
  kDateLiteral = 8,
  kBoolLiteral = 9,
};

class ExprNode {
 public:
  explicit ExprNode(NodeKind kind, ExprType type = ExprType::kUnknown)
      : kind_(kind), type_(type) {}
  virtual ~ExprNode() = default;
  ExprNode(const ExprNode&) = delete;
  ExprNode& operator=(const ExprNode&) = delete;

  // Operator symbol, literal text, function or variable name.
  virtual std::string NodeText() const { return {}; }
  // The category Items() lists by; -1 unless a variable.
  virtual int Category() const { return -1; }
  // Left operand's text, node text, right operand's text.
  virtual std::string CanonicalText() const;
  // Appends NodeText() + ";" for every node of the category, left operand
  // first, then the node, then the right operand.
  virtual void Items(int category, std::string* out) const;
  // Fills out with the node's value; the base gives type Unknown.
  virtual void Evaluate(ExprValue* out);

  NodeKind kind() const { return kind_; }
  ExprType type() const { return type_; }
  // The width of a variable, a text literal, a numeric literal (its text
  // length) or a group around one; 0 for computed values.
  int width() const { return width_; }
  int decimals() const { return decimals_; }
  // Height of the subtree (1 for a leaf); compilation bounds it so that
  // evaluation and destruction recurse a bounded number of times.
  int depth() const { return depth_; }
  // The type every evaluation of the subtree gives without raising an
  // error, known from its structure; Unknown when not sure. Evaluating
  // such a subtree has no effect but its value, so it may be skipped when
  // its value cannot change the result.
  ExprType sure_type() const { return sure_type_; }
  const ExprNode* left() const { return left_.get(); }
  const ExprNode* right() const { return right_.get(); }

 protected:
  void SetOperands(std::unique_ptr<ExprNode> left,
                   std::unique_ptr<ExprNode> right);

  NodeKind kind_;
  ExprType type_;
  int width_ = 0;
  int decimals_ = 0;
  int depth_ = 1;
  ExprType sure_type_ = ExprType::kUnknown;
  std::unique_ptr<ExprNode> left_;
  std::unique_ptr<ExprNode> right_;
};

// A parenthesised group; inner is null for "()", which evaluates to Empty.
class ExprGroup : public ExprNode {
 public:
  explicit ExprGroup(std::unique_ptr<ExprNode> inner);
  std::string CanonicalText() const override;
  void Items(int category, std::string* out) const override;
  void Evaluate(ExprValue* out) override;

 private:
  std::unique_ptr<ExprNode> inner_;
};

class ExprTextLiteral : public ExprNode {
 public:
  explicit ExprTextLiteral(std::string_view text);
  std::string NodeText() const override { return text_; }
  // The text in double quotes (single quotes or brackets when it holds a
  // double quote, so that the canonical text compiles back to the same).
  std::string CanonicalText() const override;
  void Evaluate(ExprValue* out) override { out->SetText(text_); }

 private:
  std::string text_;
};

class ExprNumberLiteral : public ExprNode {
 public:
  // text: digits and periods, optionally signed; a text that is no valid
  // number has the value 0.
  explicit ExprNumberLiteral(std::string_view text);
  std::string NodeText() const override { return text_; }
  void Evaluate(ExprValue* out) override { out->SetNumber(value_); }
  double value() const { return value_; }

 private:
  std::string text_;
  double value_ = 0;
};

class ExprDateLiteral : public ExprNode {
 public:
  // text: what stood between the braces; day: its day number.
  ExprDateLiteral(std::string_view text, double day);
  std::string NodeText() const override { return text_; }
  std::string CanonicalText() const override { return "{" + text_ + "}"; }
  void Evaluate(ExprValue* out) override {
    out->SetNumber(day_, ExprType::kDate);
  }

 private:
  std::string text_;
  double day_;
};

class ExprBoolLiteral : public ExprNode {
 public:
  explicit ExprBoolLiteral(bool value)
      : ExprNode(NodeKind::kBoolLiteral, ExprType::kBoolean), value_(value) {
    sure_type_ = type_;
  }
  std::string NodeText() const override { return value_ ? ".T." : ".F."; }
  void Evaluate(ExprValue* out) override { out->SetBoolean(value_); }

 private:
  bool value_;
};

// A reference to a variable of a registry. Shares the variable's ownership
// with the registries, so it stays valid even if the table's link goes
// first.
class ExprVariableRef : public ExprNode {
 public:
  explicit ExprVariableRef(std::shared_ptr<ExprVariable> variable);
  std::string NodeText() const override { return variable_->FirstName(); }
  int Category() const override { return variable_->Category(); }
  void Evaluate(ExprValue* out) override {
    variable_->Evaluate(out, &scratch_);
  }
  const ExprVariable& variable() const { return *variable_; }

 private:
  std::shared_ptr<ExprVariable> variable_;
  std::string scratch_;
};

}  // namespace vpdir::expr

#endif  // VPDIR_EXPR_EXPR_NODE_H_
