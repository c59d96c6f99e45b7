// Expression: one compiled expression of the dBase expression language,
// evaluated against the current record of a table (or none).
//
//   Expression e(link, false, "INN", "INN->NAME = 'IVAN*'");
//   ExprValue v;
//   e.Evaluate(&v);   // v.type == ExprType::kBoolean
//
// Compile and evaluation errors raise core::ExpressionError.
#ifndef VPDIR_EXPR_EXPRESSION_H_
#define VPDIR_EXPR_EXPRESSION_H_

#include <memory>
#include <string>
#include <string_view>

#include "core/variant.h"
#include "expr/expr_node.h"
#include "expr/expr_operator.h"
#include "expr/expr_value.h"
#include "expr/table_link.h"

namespace vpdir::expr {

class Expression {
 public:
  // The deepest tree (and the most nested parentheses, calls and
  // negations) compilation accepts; deeper text raises "Expression is
  // nested too deeply", so evaluation never exhausts the stack.
  static constexpr int kMaxDepth = 400;

  // A handler with no tree yet (set the flags, then Recompile).
  // link: the table's link, or null; it must outlive the expression.
  // sql_wildcards: "%" and "_" instead of "*" and "?" (no caller sets it).
  // alias: removed from the text before compiling ("ALIAS." and
  // "ALIAS->", searched for in the upper-cased text).
  explicit Expression(const TableLink* link = nullptr,
                      bool sql_wildcards = false, std::string_view alias = {});
  // As above, then compiles text at once.
  Expression(const TableLink* link, bool sql_wildcards, std::string_view alias,
             std::string_view text);
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  // Discards the tree and compiles text (an empty text gives no tree, whose
  // evaluations give type Unknown). On an error the handler has no tree.
  void Recompile(std::string_view text);

  // The canonical text of the tree (empty without a tree).
  std::string Text() const;
  // The text compiled, after alias removal.
  const std::string& source_text() const { return text_; }

  // Evaluates the tree into out and returns its type. out->text stays valid
  // until the next evaluation of this expression or a change of the record
  // it may point into.
  ExprType Evaluate(ExprValue* out);
  // Evaluates into a Variant: Text gives a character value, Number, Integer
  // and DateTime a double, Date a date (the blank date 1e100 as the empty
  // date 0), Boolean a logical; any other type an empty value, and the
  // result type becomes Unknown.
  ExprType Evaluate(core::Variant* out);
  ExprType ResultType() const { return result_type_; }
  bool evaluated() const { return evaluated_; }

  // NodeText() + ";" of every node of the category, left to right
  // (Items(kCategoryField) lists the fields the expression uses).
  std::string Items(int category) const;

  // Compile options: set them before (re)compiling.
  bool case_insensitive() const { return options_.case_insensitive; }
  void set_case_insensitive(bool on) { options_.case_insensitive = on; }
  bool pattern() const { return options_.pattern; }
  void set_pattern(bool on) { options_.pattern = on; }

  // Operands seen while compiling (fields, variables, literals), and the
  // greatest width and decimals among variables and numeric literals.
  int operand_count() const { return operand_count_; }
  int max_width() const { return max_width_; }
  int max_decimals() const { return max_decimals_; }

  const TableLink* link() const { return link_; }
  const ExprNode* root() const { return root_.get(); }

 private:
  const TableLink* link_;
  std::string alias_;
  std::string text_;
  OperatorOptions options_;
  std::unique_ptr<ExprNode> root_;
  ExprType result_type_ = ExprType::kUnknown;
  bool evaluated_ = false;
  int operand_count_ = 0;
  int max_width_ = 0;
  int max_decimals_ = 0;
};

// Removes every "ALIAS." and then every "ALIAS->" (alias as given, the text
// searched upper-cased) from text. Exposed for tests.
std::string RemoveAlias(std::string_view text, std::string_view alias);

}  // namespace vpdir::expr

#endif  // VPDIR_EXPR_EXPRESSION_H_
