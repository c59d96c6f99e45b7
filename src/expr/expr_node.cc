/*
 * Builds the leaf and group nodes of a compiled expression tree, and the walks over it that every
 * node shares. CanonicalText and Items visit a node's left operand, then the node, then its right
 * operand; ExprGroup and the literals override the parts they render differently. Constructors
 * fill in the width, decimals, depth and sure type. The compiler reads these for its statistics,
 * for its depth bound and for the AND/OR short cut. SetOperands is where an operator's depth is
 * derived from its operands.
 */
#include "expr/expr_node.h"

#include <algorithm>
#include <charconv>

#include "core/errors.h"

namespace vpdir::expr {

std::string ExprNode::CanonicalText() const {
  std::string out;
  if (left_) out += left_->CanonicalText();
  out += NodeText();
  if (right_) out += right_->CanonicalText();
  return out;
}

// An in-order walk: with variables A and B under one operator, category 16 gives "A;B;", and a
// variable used twice is listed twice.
void ExprNode::Items(int category, std::string* out) const {
  if (left_) left_->Items(category, out);
  if (Category() == category) {
    *out += NodeText();
    *out += ';';
  }
  if (right_) right_->Items(category, out);
}

// A node without its own Evaluate gives an all-default value marked Unknown, so the caller still
// gets a defined type.
void ExprNode::Evaluate(ExprValue* out) {
  *out = ExprValue();
  out->type = ExprType::kUnknown;
}

void ExprNode::SetOperands(std::unique_ptr<ExprNode> left,
                           std::unique_ptr<ExprNode> right) {
  left_ = std::move(left);
  right_ = std::move(right);
  // Height is one more than the taller operand, and a null operand counts as 0. For example, two
  // leaves of depth 1 give 2.
  int below = 0;
  if (left_) below = left_->depth();
  if (right_) below = std::max(below, right_->depth());
  depth_ = below + 1;
}

ExprGroup::ExprGroup(std::unique_ptr<ExprNode> inner)
    : ExprNode(NodeKind::kGroup), inner_(std::move(inner)) {
  // A group takes on its inner node's type, width and decimals, so "(5.25)" reports width 4 and
  // decimals 2 like the bare literal, and it adds one level of depth.
  if (inner_) {
    type_ = inner_->type();
    width_ = inner_->width();
    decimals_ = inner_->decimals();
    depth_ = inner_->depth() + 1;
    sure_type_ = inner_->sure_type();
  } else {
    // Only "()" reaches here; its type and sure type are Empty, which matches what Evaluate gives
    // for it.
    type_ = ExprType::kEmpty;
    sure_type_ = ExprType::kEmpty;
  }
}

std::string ExprGroup::CanonicalText() const {
  return "(" + (inner_ ? inner_->CanonicalText() : std::string()) + ")";
}

// Unlike the base, the group's own text comes before the inner node's; a group's Category is -1,
// so for the variable categories it contributes nothing of its own.
void ExprGroup::Items(int category, std::string* out) const {
  if (Category() == category) {
    *out += NodeText();
    *out += ';';
  }
  if (inner_) inner_->Items(category, out);
}

void ExprGroup::Evaluate(ExprValue* out) {
  if (inner_) {
    inner_->Evaluate(out);
  } else {
    *out = ExprValue();
    out->type = ExprType::kEmpty;
  }
}

ExprTextLiteral::ExprTextLiteral(std::string_view text)
    : ExprNode(NodeKind::kTextLiteral, ExprType::kText), text_(text) {
  // The size is clamped to 2^30 before the cast, so a huge text cannot turn into a negative width.
  width_ = static_cast<int>(std::min<size_t>(text_.size(), 1 << 30));
  sure_type_ = type_;
}

std::string ExprTextLiteral::CanonicalText() const {
  // The delimiter is tried in the order double quote, single quote, brackets: say "hi" comes back
  // as 'say "hi"', and a text holding both kinds of quote goes in brackets.
  if (text_.find('"') == std::string::npos) return "\"" + text_ + "\"";
  if (text_.find('\'') == std::string::npos) return "'" + text_ + "'";
  return "[" + text_ + "]";
}

ExprNumberLiteral::ExprNumberLiteral(std::string_view text)
    : ExprNode(NodeKind::kNumberLiteral, ExprType::kNumber), text_(text) {
  width_ = static_cast<int>(text_.size());
  sure_type_ = type_;
  const size_t dot = text_.find('.');
  if (dot != std::string::npos) {
    // Decimals count every character after the first period, and width includes the sign: "3.250"
    // gives 3 decimals, and "-3.25" gives width 5 with 2 decimals.
    decimals_ = static_cast<int>(text_.size() - dot - 1);
  }
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off and applied afterwards, so "+5" and "-5" both go through the same digit
  // parse.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  double value = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value,
                      std::chars_format::fixed);
  // Only a parse that consumes every character sets the value. Any other failure that is not out
  // of range leaves value_ at 0; for example, "1..2" cannot be consumed whole and stays 0.
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    value_ = negative ? -value : value;
  } else if (ec == std::errc::result_out_of_range &&
             digits.substr(0, digits.find('.')).find_first_not_of('0') !=
                 std::string_view::npos) {
    // Beyond a double: refused rather than taken as 0. (A fraction too
    // small for a double is 0.)
    throw core::ExpressionError(
        core::Format(core::msg::kExprNumberTooLarge, text_.c_str()));
  }
}

ExprDateLiteral::ExprDateLiteral(std::string_view text, double day)
    : ExprNode(NodeKind::kDateLiteral, ExprType::kDate),
      text_(text),
      day_(day) {
  // Every date literal has width 8, whatever was written between the braces.
  width_ = 8;
  sure_type_ = type_;
}

ExprVariableRef::ExprVariableRef(std::shared_ptr<ExprVariable> variable)
    : ExprNode(NodeKind::kVariable), variable_(std::move(variable)) {
  // Width, decimals and sure type all come from the variable, so a constant holding a Boolean
  // value makes a sure Boolean operand that AND and OR may skip.
  width_ = variable_->width();
  decimals_ = variable_->decimals();
  sure_type_ = variable_->SureType();
}

}  // namespace vpdir::expr
