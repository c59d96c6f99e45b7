/*
 * Implements the operators of the expression language: precedence classes for the compiler,
 * binding to operands, the sure result type, and evaluation. Bind turns an unbound operator into a
 * subtree and derives its type and sure type. Evaluate gets the operand values and lets AND and OR
 * take a short cut where skipping an operand cannot be seen. It then hands both values to
 * EvaluateBinary, which checks that the types agree and dispatches to the Boolean, numeric or text
 * routine. Text results are built in the node's own scratch_ buffer, so they stay valid until this
 * node is evaluated again.
 */
#include "expr/expr_operator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "expr/text_compare.h"

namespace vpdir::expr {
namespace {

using core::ExpressionError;
using core::Format;
namespace msg = core::msg;

// Covers only = # > < >= <=, the consecutive codes 0x81 to 0x86; $ at 0x87 is not a comparison
// here.
bool IsComparison(OpCode c) {
  return c >= OpCode::kEqual && c <= OpCode::kLessEqual;
}

// The result of a comparison given the three-way result of left vs right.
bool CompareResult(OpCode c, int cmp) {
  // cmp is negative, zero or positive as the left side is less than, equal to or greater than the
  // right; for example, cmp -1 with >= gives false.
  switch (c) {
    case OpCode::kEqual:
    case OpCode::kExactlyEqual:
      return cmp == 0;
    case OpCode::kNotEqual:
      return cmp != 0;
    case OpCode::kGreater:
      return cmp > 0;
    case OpCode::kLess:
      return cmp < 0;
    case OpCode::kGreaterEqual:
      return cmp >= 0;
    case OpCode::kLessEqual:
      return cmp <= 0;
    default:
      return false;
  }
}

// base to the power n: n - 1 multiplications of the base for n >= 1 (the
// language's rule), 1 for n == 0, 1 / base^|n| below. Exponents too large
// for a loop go through pow, which the loop would reach anyway (the result
// is then 0, 1, infinite or NaN).
double Power(double base, double exponent) {
  // The exponent is cut toward zero first: 2^3.9 uses n = 3 and gives 8, 2^-2 gives 1/4, and any
  // base to the power 0.5 gives 1.
  const double n = std::trunc(exponent);
  if (std::isnan(n)) return n;
  const double magnitude = std::fabs(n);
  double result;
  // Up to 1024 the loop runs magnitude - 1 multiplications; the bound of 1024 caps how long the
  // loop can run.
  if (magnitude <= 1024) {
    result = 1;
    if (magnitude >= 1) {
      result = base;
      for (int i = 1; i < static_cast<int>(magnitude); ++i) result *= base;
    }
  } else {
    result = std::pow(base, magnitude);
  }
  // A negative exponent inverts the positive power computed above, so 2^-3 gives 1/8.
  return n < 0 ? 1 / result : result;
}

}  // namespace

// Build binds the classes 2 to 8 in that order, so ^ binds first and .OR. last. In A + B * C,
// class 3 binds B * C before class 4 binds the +.
int PrecedenceClass(OpCode code) {
  switch (code) {
    case OpCode::kPower:
      return 2;
    case OpCode::kMultiply:
    case OpCode::kDivide:
      return 3;
    case OpCode::kAdd:
    case OpCode::kSubtract:
      return 4;
    case OpCode::kNot:
      return 6;
    case OpCode::kAnd:
      return 7;
    case OpCode::kOr:
      return 8;
    default:
      return 5;  // comparisons and $
  }
}

// These symbols serve messages and NodeText. Because $ is named "in string" here, CanonicalText
// has to print $ itself.
const char* OperatorSymbol(OpCode code) {
  switch (code) {
    case OpCode::kEqual:
      return "=";
    case OpCode::kNotEqual:
      return "#";
    case OpCode::kGreater:
      return ">";
    case OpCode::kLess:
      return "<";
    case OpCode::kGreaterEqual:
      return ">=";
    case OpCode::kLessEqual:
      return "<=";
    case OpCode::kContained:
      return "in string";
    case OpCode::kExactlyEqual:
      return "exactly equal";
    case OpCode::kAdd:
      return "+";
    case OpCode::kSubtract:
      return "-";
    case OpCode::kMultiply:
      return "*";
    case OpCode::kDivide:
      return "/";
    case OpCode::kPower:
      return "^";
    case OpCode::kAnd:
      return ".AND.";
    case OpCode::kOr:
      return ".OR.";
    case OpCode::kNot:
      return ".NOT.";
  }
  // Reached only for a code outside the listed values.
  return "";
}

ExprOperator::ExprOperator(OpCode code, const OperatorOptions& options)
    : ExprNode(NodeKind::kOperator), code_(code), options_(options) {}

void ExprOperator::Bind(std::unique_ptr<ExprNode> left,
                        std::unique_ptr<ExprNode> right) {
  // SetOperands also fixes depth_, which the compiler checks right after Bind.
  SetOperands(std::move(left), std::move(right));
  kind_ = NodeKind::kBoundOperator;
  // = # > < >= <=, $ and the logical operators are typed Boolean. Any other operator takes the
  // right operand's type; for example, a Date on the right of + makes the node a Date.
  if (IsComparison(code_) || code_ == OpCode::kContained ||
      code_ == OpCode::kAnd || code_ == OpCode::kOr || code_ == OpCode::kNot) {
    type_ = ExprType::kBoolean;
  } else if (right_) {
    type_ = right_->type();
  }
  // This comes last, after the operands are in place, because SureResult reads their sure types.
  sure_type_ = SureResult();
}

ExprType ExprOperator::SureResult() const {
  // Without a right operand Evaluate always raises, so nothing about the result is sure.
  if (!right_) return ExprType::kUnknown;
  const ExprType r = right_->sure_type();
  // .NOT. is sure only over a sure Boolean operand.
  if (code_ == OpCode::kNot) {
    return r == ExprType::kBoolean ? r : ExprType::kUnknown;
  }
  if (!left_) return ExprType::kUnknown;
  const ExprType l = left_->sure_type();
  if (l == ExprType::kUnknown || r == ExprType::kUnknown) {
    return ExprType::kUnknown;
  }
  // Text sides must have the very same type, so Text with Memo does not count. Numeric sides may
  // mix: Date > Number is a sure Boolean.
  const bool text = l == r && IsTextType(l);
  const bool numeric = IsNumericType(l) && IsNumericType(r);
  const bool boolean = l == ExprType::kBoolean && r == ExprType::kBoolean;
  switch (code_) {
    case OpCode::kEqual:
    case OpCode::kNotEqual:
    case OpCode::kExactlyEqual:
      return text || numeric || boolean ? ExprType::kBoolean
                                        : ExprType::kUnknown;
    case OpCode::kGreater:
    case OpCode::kLess:
    case OpCode::kGreaterEqual:
    case OpCode::kLessEqual:
      // Ordering needs texts or numbers; two Booleans raise in EvaluateBoolean, so that case is
      // not sure.
      return text || numeric ? ExprType::kBoolean : ExprType::kUnknown;
    case OpCode::kContained:
      return text ? ExprType::kBoolean : ExprType::kUnknown;
    case OpCode::kAnd:
    case OpCode::kOr:
      return boolean ? ExprType::kBoolean : ExprType::kUnknown;
    case OpCode::kAdd:
    case OpCode::kSubtract:
    case OpCode::kMultiply:
    case OpCode::kPower:
      // Text + and - may exceed the text limit; division may divide by 0.
      return numeric ? r : ExprType::kUnknown;
    default:
      return ExprType::kUnknown;
  }
}

std::string ExprOperator::CanonicalText() const {
  // Only $ differs from the base, because its NodeText "in string" would not compile back to the
  // same tree.
  if (code_ != OpCode::kContained) return ExprNode::CanonicalText();
  std::string out;
  if (left_) out += left_->CanonicalText();
  out += '$';
  if (right_) out += right_->CanonicalText();
  return out;
}

void ExprOperator::Invalid(const char* what) const {
  // Every path into Invalid ends the evaluation with an ExpressionError; it never returns.
  throw ExpressionError(Format(msg::kExprValueInvalid, what));
}

void ExprOperator::Evaluate(ExprValue* out) {
  // A missing right operand, as in "A +" at the end of the text, raises before any operand is
  // evaluated.
  if (!right_) {
    throw ExpressionError(Format(msg::kExprTargetMissing, NodeText().c_str()));
  }
  // When the short cut runs, it has already produced the full result, errors included. Otherwise
  // evaluation falls through to the general path.
  if ((code_ == OpCode::kAnd || code_ == OpCode::kOr) &&
      EvaluateShortCircuit(out)) {
    return;
  }
  ExprValue r;
  // The right operand is evaluated before the left. Both values' texts stay valid together because
  // they come from different nodes.
  right_->Evaluate(&r);
  // The negation reads only the right operand, and a non-Boolean value there raises.
  if (code_ == OpCode::kNot) {
    if (r.type != ExprType::kBoolean) Invalid("assigned");
    out->SetBoolean(!r.boolean);
    return;
  }
  if (!left_) {
    throw ExpressionError(Format(msg::kExprTargetMissing, NodeText().c_str()));
  }
  ExprValue l;
  left_->Evaluate(&l);
  EvaluateBinary(l, r, out);
}

// AND and OR skip an operand when its value cannot change the result and
// it surely gives a Boolean without error, so skipping it cannot be seen:
// the result (and any error) is what evaluating both would give.
bool ExprOperator::EvaluateShortCircuit(ExprValue* out) {
  // Returns false, leaving the work to Evaluate, only when neither side is a sure Boolean. Once it
  // gets past that check, it always produces the result itself.
  if (!left_ || !right_) return false;
  const bool sure_left = left_->sure_type() == ExprType::kBoolean;
  const bool sure_right = right_->sure_type() == ExprType::kBoolean;
  if (!sure_left && !sure_right) return false;
  // OR is decided by true, and AND by false.
  const bool decisive = code_ == OpCode::kOr;  // the value that decides
  // The operand that is not sure must be evaluated in any case, so it goes
  // first; of two sure ones, the left.
  const bool left_first = sure_right;
  ExprValue first;
  (left_first ? left_ : right_)->Evaluate(&first);
  // With a non-sure X and a sure Boolean Y, X .OR. Y evaluates X first, and if X is true, Y is
  // skipped. If X is not a Boolean, nothing is skipped: Y is evaluated, and EvaluateBinary raises
  // the same error it would without the short cut.
  if (first.type == ExprType::kBoolean && first.boolean == decisive) {
    out->SetBoolean(decisive);
    return true;
  }
  ExprValue second;
  (left_first ? right_ : left_)->Evaluate(&second);
  // The values go back in source order, left then right, whatever order they were evaluated in.
  if (left_first) {
    EvaluateBinary(first, second, out);
  } else {
    EvaluateBinary(second, first, out);
  }
  return true;
}

void ExprOperator::EvaluateBinary(const ExprValue& l, const ExprValue& r,
                                  ExprValue* out) {
  // Types agree when they are equal or both in the numeric family; Text with Number, or Text with
  // Memo, raises the sides-mismatch error.
  if (!TypesAgree(l.type, r.type)) {
    throw ExpressionError(msg::kExprSidesMismatch);
  }
  // Dispatching on the left type is enough, since agreement puts the right side in the same
  // family.
  if (l.type == ExprType::kBoolean) {
    EvaluateBoolean(l, r, out);
  } else if (IsNumericType(l.type)) {
    EvaluateNumeric(l, r, out);
  } else if (IsTextType(l.type)) {
    EvaluateText(l, r, out);
  } else {
    // Two values of another type, for example two Empty values, raise here.
    Invalid("assigned");
  }
}

void ExprOperator::EvaluateBoolean(const ExprValue& l, const ExprValue& r,
                                   ExprValue* out) {
  switch (code_) {
    case OpCode::kEqual:
    case OpCode::kExactlyEqual:
      return out->SetBoolean(l.boolean == r.boolean);
    case OpCode::kNotEqual:
      return out->SetBoolean(l.boolean != r.boolean);
    case OpCode::kAnd:
      return out->SetBoolean(l.boolean && r.boolean);
    case OpCode::kOr:
      return out->SetBoolean(l.boolean || r.boolean);
    case OpCode::kAdd:
    case OpCode::kSubtract:
    case OpCode::kMultiply:
    case OpCode::kDivide:
    case OpCode::kPower:
      // Arithmetic on Booleans raises. Invalid never returns, so this case does not fall into
      // default.
      Invalid("number");
    default:
      Invalid("assigned");
  }
}

void ExprOperator::EvaluateNumeric(const ExprValue& l, const ExprValue& r,
                                   ExprValue* out) {
  if (IsComparison(code_)) {
    // The three-way result comes from the difference. A NaN operand, or infinity minus infinity,
    // makes the difference NaN, which gives cmp 2.
    const double d = l.number - r.number;
    const int cmp = d > 0 ? 1 : (d < 0 ? -1 : (d == 0 ? 0 : 2));
    // NaN (cmp 2) is unequal and unordered: only # holds.
    out->SetBoolean(cmp == 2 ? code_ == OpCode::kNotEqual
                             : CompareResult(code_, cmp));
    return;
  }
  double v;
  switch (code_) {
    case OpCode::kAdd:
      v = l.number + r.number;
      break;
    case OpCode::kSubtract:
      v = l.number - r.number;
      break;
    case OpCode::kMultiply:
      v = l.number * r.number;
      break;
    case OpCode::kDivide:
      // Division by exactly zero raises instead of producing an infinity or a NaN.
      if (r.number == 0) throw ExpressionError(msg::kDivisionByZero);
      v = l.number / r.number;
      break;
    case OpCode::kPower:
      v = Power(l.number, r.number);
      break;
    default:
      // $ on numbers, or any other code without arithmetic meaning, raises; v is never read on
      // that path because Invalid does not return.
      Invalid("assigned");
  }
  // The result takes the right operand's type, as Bind does: {date} - 1 is a Number, while 1 +
  // {date} is a Date.
  out->SetNumber(v, r.type);
}

void ExprOperator::EvaluateText(const ExprValue& l, const ExprValue& r,
                                ExprValue* out) {
  if (IsComparison(code_)) {
    int cmp;
    if (code_ == OpCode::kExactlyEqual) {
      cmp = l.text == r.text ? 0 : 1;
    } else {
      // = # and the orderings go through CompareTexts with the compiled options: case, pattern
      // flag, wildcards and code page. Its flag argument is true only for = and #, and upper_left_
      // and upper_right_ are reusable buffers handed to it.
      cmp = CompareTexts(l.text, r.text, options_.case_insensitive,
                         options_.pattern, options_.many, options_.one,
                         &upper_left_, &upper_right_,
                         code_ == OpCode::kEqual || code_ == OpCode::kNotEqual,
                         options_.code_page);
    }
    out->SetBoolean(CompareResult(code_, cmp));
    return;
  }
  switch (code_) {
    case OpCode::kContained:
      // l $ r holds when l occurs inside r, so "BC" $ "ABCD" is true. An empty left text never
      // counts as contained.
      out->SetBoolean(!l.text.empty() &&
                      r.text.find(l.text) != std::string_view::npos);
      return;
    case OpCode::kAdd: {
      // The length is checked before anything is built, so an over-long result raises without
      // being allocated.
      CheckTextLength(l.text.size() + r.text.size(), "+");
      // The operands may point into scratch_ only through other nodes, so
      // building here never overwrites them.
      scratch_.assign(l.text);
      scratch_.append(r.text);
      out->SetText(scratch_, r.type);
      return;
    }
    case OpCode::kSubtract: {
      const size_t total = l.text.size() + r.text.size();
      CheckTextLength(total, "-");
      // The left text as TrimTrailingBlanks gives it comes first, then the right text. resize then
      // pads with blanks back to the combined length of the two operands.
      scratch_.assign(TrimTrailingBlanks(l.text));
      scratch_.append(r.text);
      scratch_.resize(total, ' ');
      out->SetText(scratch_, r.type);
      return;
    }
    default:
      // Multiplying, dividing or raising texts to a power raises.
      Invalid("assigned");
  }
}

}  // namespace vpdir::expr
