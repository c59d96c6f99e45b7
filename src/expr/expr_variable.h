// ExprVariable: a named value an expression can refer to (a table's field,
// or a constant such as TRUE, FALSE and PI).
#ifndef VPDIR_EXPR_EXPR_VARIABLE_H_
#define VPDIR_EXPR_EXPR_VARIABLE_H_

#include <string>
#include <string_view>

#include "expr/expr_value.h"

namespace vpdir::expr {

inline constexpr int kCategoryVariable = 16;
inline constexpr int kCategoryField = 17;

class ExprVariable {
 public:
  // names: one or more names separated by ";" (stored upper-cased).
  explicit ExprVariable(std::string_view names, int width = 0,
                        int decimals = 0);
  virtual ~ExprVariable() = default;
  ExprVariable(const ExprVariable&) = delete;
  ExprVariable& operator=(const ExprVariable&) = delete;

  // All names, separated by ";".
  virtual const std::string& AllNames() const { return names_; }
  // The text before the first ";".
  virtual std::string FirstName() const;
  // The category Expression::Items lists by: kCategoryVariable, or
  // kCategoryField for a table's field variables.
  virtual int Category() const { return kCategoryVariable; }
  // Fills out. scratch belongs to the referring node: a value that must be
  // built (a memo's text) goes there, so out->text stays valid as long as
  // that node's value does. The base gives an empty value of type Empty.
  virtual void Evaluate(ExprValue* out, std::string* scratch);
  // The type every evaluation gives without fail, or Unknown when an
  // evaluation may fail or give another type. Lets AND and OR skip an
  // operand whose value cannot matter (see ExprNode::sure_type).
  virtual ExprType SureType() const { return ExprType::kUnknown; }

  int width() const { return width_; }
  int decimals() const { return decimals_; }

 private:
  std::string names_;
  int width_;
  int decimals_;
};

// A variable with a fixed value (TRUE, FALSE, PI).
class ExprConstant : public ExprVariable {
 public:
  ExprConstant(std::string_view names, const ExprValue& value)
      : ExprVariable(names), value_(value) {}
  void Evaluate(ExprValue* out, std::string* scratch) override {
    *out = value_;
  }
  ExprType SureType() const override { return value_.type; }

 private:
  ExprValue value_;
};

}  // namespace vpdir::expr

#endif  // VPDIR_EXPR_EXPR_VARIABLE_H_
