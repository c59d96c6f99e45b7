/*
 * Compiles expression text into an ExprNode tree and evaluates it. Expression strips the table
 * alias and hands the text to Compiler. Compiler scans it left to right into a flat list that
 * alternates operands and unbound operators, recursing for groups, call arguments and negations in
 * mid-expression; Build then binds that list by precedence class. Names are resolved against the
 * global registries first and the table link second. Operand counts and the widest operand go into
 * one Stats shared by every recursion level, which Recompile copies into the Expression. Evaluate
 * runs the tree and records the result type, and the Variant overload converts that result.
 */
#include "expr/expression.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/dbf_date.h"
#include "core/errors.h"
#include "expr/expr_function.h"
#include "expr/function_registry.h"
#include "expr/variable_registry.h"
#include "text/codepage.h"

namespace vpdir::expr {
namespace {

using core::ExpressionError;
using core::Format;
namespace msg = core::msg;

// Every byte up to and including the space counts as blank, control characters included.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Names may hold Windows-1251 letters as well.
bool IsLetter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return IsAsciiLetter(c) || u >= 0xC0 || u == 0xA8 || u == 0xB8;
}
bool IsNameStart(char c) { return IsLetter(c) || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// word must be upper case, since each text byte is upper-cased before comparing; pos must not
// exceed s.size().
bool StartsWithNoCase(std::string_view s, size_t pos, std::string_view word) {
  if (s.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (text::UpperAnsi(s[pos + i]) != word[i]) return false;
  }
  return true;
}

// The closing delimiter of a literal opened by c; 0 when c opens none.
char Closer(char c) {
  // The scanners use this to skip a literal whole, so a comma or a parenthesis inside quotes,
  // brackets or braces is not read as syntax.
  switch (c) {
    case '"':
    case '\'':
      return c;
    case '[':
      return ']';
    case '{':
      return '}';
    default:
      return 0;
  }
}

struct Spelling {
  std::string_view text;
  OpCode code;
};
// Operator matches its scanned symbol whole against each entry, so the order here does not matter;
// "**" and "^" both mean power.
constexpr Spelling kSymbols[] = {
    {"**", OpCode::kPower},        {"^", OpCode::kPower},
    {"*", OpCode::kMultiply},      {"/", OpCode::kDivide},
    {"+", OpCode::kAdd},           {"-", OpCode::kSubtract},
    {"=", OpCode::kEqual},         {"==", OpCode::kEqual},
    {"<>", OpCode::kNotEqual},     {"!=", OpCode::kNotEqual},
    {"#", OpCode::kNotEqual},      {">", OpCode::kGreater},
    {"<", OpCode::kLess},          {">=", OpCode::kGreaterEqual},
    {"=>", OpCode::kGreaterEqual}, {"<=", OpCode::kLessEqual},
    {"=<", OpCode::kLessEqual},    {"$", OpCode::kContained},
};
// These are accepted bare (AND) or between periods (.AND.). NOT is absent because it is read as a
// negation where an operand is expected.
constexpr Spelling kWords[] = {
    {"AND", OpCode::kAnd},         {"OR", OpCode::kOr},
    {"EQ", OpCode::kEqual},        {"NE", OpCode::kNotEqual},
    {"GE", OpCode::kGreaterEqual}, {"LE", OpCode::kLessEqual},
    {"LT", OpCode::kLess},         {"GT", OpCode::kGreater},
};

// One instance serves all recursion levels of a compile. operands counts literals and variables,
// while widths and decimals come from variables and number literals only.
struct Stats {
  int operands = 0;
  int max_width = 0;
  int max_decimals = 0;
};

// Compiles a (sub)expression text into a tree. Groups, call arguments and
// negations in mid-expression are compiled as independent subexpressions
// by recursion, one level per nesting, bounded by Expression::kMaxDepth.
class Compiler {
 public:
  Compiler(const TableLink* link, const OperatorOptions& options, Stats* stats)
      : link_(link), options_(options), stats_(stats) {}

  std::unique_ptr<ExprNode> Compile(std::string_view text, int level);

 private:
  // op_class is an unbound operator's PrecedenceClass (2 to 8), or 0 for an element Build must
  // leave as an operand.
  struct Item {
    std::unique_ptr<ExprNode> node;
    int op_class;  // 0: an operand (or a bound operator)
  };

  std::unique_ptr<ExprNode> Group(std::string_view inner, int level);
  std::unique_ptr<ExprNode> Name(std::string_view text, size_t* pos, int level);
  std::unique_ptr<ExprNode> Call(std::string_view name, std::string_view text,
                                 size_t* pos, int level);
  std::unique_ptr<ExprNode> Variable(std::string_view text, size_t* pos,
                                     std::string_view first);
  std::shared_ptr<ExprVariable> Lookup(const std::string& name) const;
  std::unique_ptr<ExprOperator> Operator(std::string_view text, size_t* pos,
                                         std::string_view whole) const;
  std::unique_ptr<ExprNode> Build(std::vector<Item> items) const;
  void CheckDepth(const ExprNode& node) const;
  void Count(const ExprNode& node);

  const TableLink* link_;
  OperatorOptions options_;
  Stats* stats_;
};

[[noreturn]] void SyntaxError(std::string_view whole) {
  throw ExpressionError(Format(msg::kExprSyntax, std::string(whole).c_str()));
}

[[noreturn]] void TooDeep() {
  throw ExpressionError(Format(msg::kExprTooDeep, Expression::kMaxDepth));
}

// Length of a negation ("!", ".NOT.", the word NOT) at pos; 0 when none.
size_t NegationLength(std::string_view text, size_t pos) {
  // Called only where an operand is expected. The bare word needs a non-name character after it,
  // so a variable named NOTE is not read as NOT E.
  if (text[pos] == '!') return 1;
  if (StartsWithNoCase(text, pos, ".NOT.")) return 5;
  if (StartsWithNoCase(text, pos, "NOT") &&
      (pos + 3 == text.size() || !IsNameChar(text[pos + 3]))) {
    return 3;
  }
  return 0;
}

// The ")" matching the "(" of a group or call at open, skipping over
// quoted, bracketed and braced text (so a group may hold a literal with a
// parenthesis, as a call may); npos when unmatched.
size_t MatchParen(std::string_view text, size_t open) {
  // text[open] must be the "(". depth counts from there, and the scan stops where it returns to 0:
  // "(A(B))" from index 0 gives 5.
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (const char close = Closer(c)) {
      const size_t end = text.find(close, i + 1);
      // An unterminated literal leaves the parenthesis unmatched.
      if (end == std::string_view::npos) return end;
      i = end;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Splits call arguments at the commas outside parentheses, quotes,
// brackets and braces.
std::vector<std::string_view> SplitArguments(std::string_view args) {
  // depth keeps commas inside nested calls together, so "F(A,B),C" splits into "F(A,B)" and "C".
  std::vector<std::string_view> out;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (const char close = Closer(c)) {
      const size_t end = args.find(close, i + 1);
      // An unterminated literal ends the splitting, and the rest of the text becomes the last
      // piece.
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(args.substr(start, i - start));
      start = i + 1;
    }
  }
  // The text after the last comma is always a piece, so "F()" yields one empty piece, which Call
  // skips.
  out.push_back(args.substr(start));
  return out;
}

void Compiler::CheckDepth(const ExprNode& node) const {
  // Called after each group, call and bound operator, so the tree's height is bounded as it grows.
  if (node.depth() > Expression::kMaxDepth) TooDeep();
}

void Compiler::Count(const ExprNode& node) {
  // Groups, calls and operators add nothing here, because their operands were counted when they
  // were compiled.
  switch (node.kind()) {
    case NodeKind::kVariable:
    case NodeKind::kNumberLiteral:
      stats_->max_width = std::max(stats_->max_width, node.width());
      stats_->max_decimals = std::max(stats_->max_decimals, node.decimals());
      [[fallthrough]];
    case NodeKind::kTextLiteral:
    case NodeKind::kDateLiteral:
    case NodeKind::kBoolLiteral:
      ++stats_->operands;
      break;
    default:
      break;
  }
}

std::unique_ptr<ExprNode> Compiler::Compile(std::string_view whole, int level) {
  // Each group or call argument compiles one level down, and passing kMaxDepth raises before any
  // further recursion.
  if (level > Expression::kMaxDepth) TooDeep();
  const std::string_view text = Trim(whole);
  // Blank text compiles to no tree. A whole expression then evaluates to Unknown, and a group "()"
  // evaluates to Empty.
  if (text.empty()) return nullptr;
  std::vector<Item> items;
  size_t pos = 0;
  // The scan alternates operand and operator strictly. An operator where an operand is expected,
  // or a name or parenthesis where an operator is expected, ends in an error.
  bool expect_operand = true;
  while (true) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos >= text.size()) break;
    if (!expect_operand) {
      items.push_back({Operator(text, &pos, text), 0});
      // The precedence class replaces the 0, which marks the item for Build.
      items.back().op_class =
          static_cast<ExprOperator*>(items.back().node.get())->precedence();
      expect_operand = true;
      continue;
    }
    std::unique_ptr<ExprNode> node;
    const char c = text[pos];
    if (const size_t neg = NegationLength(text, pos)) {
      // Only a negation at the start becomes an operator item, of class 6, so "NOT A = B" binds as
      // NOT (A = B), while "NOT A AND B" binds as (NOT A) AND B.
      if (items.empty()) {
        items.push_back({std::make_unique<ExprOperator>(OpCode::kNot, options_),
                         PrecedenceClass(OpCode::kNot)});
        pos += neg;
        continue;
      }
      // A negation after the start covers everything to its right.
      node = Group(text.substr(pos), level);
      pos = text.size();
    } else if (c == '(') {
      const size_t end = MatchParen(text, pos);
      if (end == std::string_view::npos) {
        throw ExpressionError(msg::kExprMissingParen);
      }
      node = Group(text.substr(pos + 1, end - pos - 1), level);
      pos = end + 1;
    } else if (c == '.') {
      // A leading period opens a logical literal, and the next period closes it; .t. and .f. are
      // accepted in either case.
      const size_t end = text.find('.', pos + 1);
      if (end == std::string_view::npos) {
        throw ExpressionError(msg::kExprMissingPeriod);
      }
      const std::string literal =
          text::UpperAnsi(text.substr(pos, end - pos + 1));
      if (literal != ".T." && literal != ".F.") {
        throw ExpressionError(msg::kExprExpectingLogical);
      }
      node = std::make_unique<ExprBoolLiteral>(literal == ".T.");
      pos = end + 1;
    } else if (IsNameStart(c)) {
      node = Name(text, &pos, level);
    } else if (const char close = Closer(c)) {
      // A literal runs to the first closing delimiter; with no escape, a text cannot contain its
      // own delimiter.
      const size_t end = text.find(close, pos + 1);
      if (end == std::string_view::npos) {
        throw ExpressionError(
            Format(msg::kExprMissingDelimiter, std::string(1, c).c_str()));
      }
      const std::string_view inner = text.substr(pos + 1, end - pos - 1);
      if (c == '{') {
        int32_t day;
        try {
          // Date text goes through DbfDate, and a conversion error comes back as an
          // ExpressionError carrying the same message.
          day = core::DbfDate::Instance().DateFromText(inner);
        } catch (const core::DateConversionError& e) {
          throw ExpressionError(e.what());
        }
        node = std::make_unique<ExprDateLiteral>(inner, day);
      } else {
        node = std::make_unique<ExprTextLiteral>(inner);
      }
      pos = end + 1;
    } else if (IsDigit(c) || c == '+' || c == '-') {
      const size_t start = pos;
      if (!IsDigit(c)) {
        // A sign belongs to a number only when digits follow; there is no
        // other unary plus or minus.
        if (pos + 1 >= text.size() || !IsDigit(text[pos + 1])) {
          SyntaxError(text);
        }
        ++pos;
      }
      // Digits and periods are taken greedily, and trailing periods are then given back. So in
      // "5.AND.X" the number is "5", and ".AND." is left for the operator scan.
      while (pos < text.size() && (IsDigit(text[pos]) || text[pos] == '.')) {
        ++pos;
      }
      while (text[pos - 1] == '.') --pos;
      node =
          std::make_unique<ExprNumberLiteral>(text.substr(start, pos - start));
    } else {
      SyntaxError(text);
    }
    // Only operands are counted here; operator items never reach this line.
    Count(*node);
    items.push_back({std::move(node), 0});
    expect_operand = false;
  }
  return Build(std::move(items));
}

std::unique_ptr<ExprNode> Compiler::Group(std::string_view inner, int level) {
  // The inner text compiles one level deeper, and the group's depth is checked once the subtree
  // exists.
  auto group = std::make_unique<ExprGroup>(Compile(inner, level + 1));
  CheckDepth(*group);
  return group;
}

std::unique_ptr<ExprNode> Compiler::Name(std::string_view text, size_t* pos,
                                         int level) {
  const size_t start = *pos;
  size_t end = start;
  while (end < text.size() && IsNameChar(text[end])) ++end;
  const std::string_view name = text.substr(start, end - start);
  *pos = end;
  // A call needs "(" directly after the name. "F (X)" reads F as a variable, and the "(" after it
  // then fails as an operator.
  if (end < text.size() && text[end] == '(') {
    return Call(name, text, pos, level);
  }
  return Variable(text, pos, name);
}

std::unique_ptr<ExprNode> Compiler::Call(std::string_view name,
                                         std::string_view text, size_t* pos,
                                         int level) {
  const size_t open = *pos;
  const size_t close = MatchParen(text, open);
  if (close == std::string_view::npos) {
    throw ExpressionError(msg::kExprMissingParen);
  }
  const std::string upper = text::UpperAnsi(name);
  // Names are matched upper-cased, and global functions take precedence over the table's.
  const ExprFunction* function = GlobalFunctions().Find(upper);
  if (!function && link_) function = link_->FindFunction(upper);
  if (!function) {
    throw ExpressionError(Format(msg::kExprNoFunction, upper.c_str()));
  }
  // This is checked before the arguments compile at level + 1.
  if (level + 1 > Expression::kMaxDepth) TooDeep();
  std::vector<std::unique_ptr<ExprNode>> args;
  for (std::string_view piece :
       SplitArguments(text.substr(open + 1, close - open - 1))) {
    // An empty argument is skipped: the call gets one argument fewer.
    if (Trim(piece).empty()) continue;
    // "F(A,,B)" and "F(A,B,)" both pass two arguments.
    args.push_back(Compile(piece, level + 1));
  }
  *pos = close + 1;
  auto call =
      std::make_unique<ExprFunctionCall>(function, std::move(args), link_);
  CheckDepth(*call);
  return call;
}

std::shared_ptr<ExprVariable> Compiler::Lookup(const std::string& name) const {
  // Global variables shadow the table's.
  std::shared_ptr<ExprVariable> v = GlobalVariables().Find(name);
  if (!v && link_) v = link_->FindVariable(name);
  return v;
}

// A variable name, possibly qualified ("ALIAS.NAME", "ALIAS->NAME"): the
// longest qualified form that names a variable wins, so "T.AND.X" still
// reads a variable T before the operator .AND.
std::unique_ptr<ExprNode> Compiler::Variable(std::string_view text, size_t* pos,
                                             std::string_view first) {
  std::string name = text::UpperAnsi(first);
  std::shared_ptr<ExprVariable> found = Lookup(name);
  size_t found_end = *pos;
  size_t p = *pos;
  // Each round adds one more ".NAME" or "->NAME" part, both stored with "." as the separator, and
  // keeps the longest form that names a variable. Parts after that form are left for the operator
  // scan.
  while (p < text.size()) {
    size_t sep = 0;
    if (text[p] == '.') {
      sep = 1;
    } else if (text.compare(p, 2, "->") == 0) {
      sep = 2;
    } else {
      break;
    }
    size_t q = p + sep;
    // A separator not followed by the start of a name ends the name there.
    if (q >= text.size() || !IsNameStart(text[q])) break;
    const size_t start = q;
    while (q < text.size() && IsNameChar(text[q])) ++q;
    name += '.';
    name += text::UpperAnsi(text.substr(start, q - start));
    if (auto v = Lookup(name)) {
      found = std::move(v);
      found_end = q;
    }
    p = q;
  }
  // When nothing is found, the error names only the first part, and its message differs depending
  // on whether a table link exists.
  if (!found) {
    const std::string upper = text::UpperAnsi(first);
    throw ExpressionError(
        Format(link_ ? msg::kExprNoFunction : msg::kExprUnknownVariable,
               upper.c_str()));
  }
  *pos = found_end;
  return std::make_unique<ExprVariableRef>(std::move(found));
}

std::unique_ptr<ExprOperator> Compiler::Operator(std::string_view text,
                                                 size_t* pos,
                                                 std::string_view whole) const {
  // A symbol starts with a kFirst character and continues greedily with kMore characters, then
  // must match an entry whole. In "A=-5" the scan stops at "=", because - cannot continue a
  // symbol, and -5 becomes a number.
  static constexpr std::string_view kFirst = "!#$*+-/<=>^";
  static constexpr std::string_view kMore = "*<=>";
  const char c = text[*pos];
  if (kFirst.find(c) != std::string_view::npos) {
    size_t end = *pos + 1;
    while (end < text.size() &&
           kMore.find(text[end]) != std::string_view::npos) {
      ++end;
    }
    const std::string_view spelling = text.substr(*pos, end - *pos);
    for (const Spelling& s : kSymbols) {
      if (s.text == spelling) {
        *pos = end;
        return std::make_unique<ExprOperator>(s.code, options_);
      }
    }
    // A greedy run with no exact entry, such as "<>=" or a lone "!", raises.
    SyntaxError(whole);
  }
  size_t start = *pos;
  // Otherwise the operator is a word of ASCII letters, bare (AND) or between periods (.AND.).
  const bool dotted = c == '.';
  if (dotted) ++start;
  size_t end = start;
  while (end < text.size() && IsAsciiLetter(text[end])) ++end;
  if (end == start) SyntaxError(whole);
  const std::string word = text::UpperAnsi(text.substr(start, end - start));
  if (dotted) {
    if (end >= text.size() || text[end] != '.') SyntaxError(whole);
    ++end;
  }
  for (const Spelling& s : kWords) {
    if (s.text == word) {
      // A word operator must be followed by at least one more character.
      if (end >= text.size()) SyntaxError(whole);
      *pos = end;
      return std::make_unique<ExprOperator>(s.code, options_);
    }
  }
  SyntaxError(whole);
}

// Binds the operators class by class (2 .. 8); within a class from the
// left, each taking the element before it (except a negation) and the one
// after it, so every binary operator groups from the left. One pass per
// class does what rescanning from the left would, in linear time.
std::unique_ptr<ExprNode> Compiler::Build(std::vector<Item> items) const {
  // PrecedenceClass only yields 2 to 8, so every operator is bound in some pass, and items of
  // class 0 pass through each pass untouched.
  for (int op_class = 2; op_class <= 8; ++op_class) {
    std::vector<Item> out;
    out.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].op_class != op_class) {
        out.push_back(std::move(items[i]));
        continue;
      }
      std::unique_ptr<ExprNode> node = std::move(items[i].node);
      auto* op = static_cast<ExprOperator*>(node.get());
      std::unique_ptr<ExprNode> left;
      // A negation takes no left operand. Any other operator takes the last finished element,
      // which may already be a subtree, so A - B - C becomes (A - B) - C.
      if (op->code() != OpCode::kNot && !out.empty()) {
        left = std::move(out.back().node);
        out.pop_back();
      }
      std::unique_ptr<ExprNode> right;
      // ++i consumes the next item, always an operand or a bound subtree since items alternate.
      // For an operator at the very end, right stays null, and Evaluate later reports it.
      if (i + 1 < items.size()) right = std::move(items[++i].node);
      op->Bind(std::move(left), std::move(right));
      CheckDepth(*op);
      out.push_back({std::move(node), 0});
    }
    items = std::move(out);
  }
  if (items.size() != 1) throw ExpressionError(msg::kExprCannotEvaluate);
  return std::move(items[0].node);
}

}  // namespace

std::string RemoveAlias(std::string_view text, std::string_view alias) {
  std::string out(text);
  // An empty alias leaves the text as it is.
  if (alias.empty()) return out;
  std::string upper = text::UpperAnsi(text);
  // Matches are found in an upper-cased copy and erased at the same place in both strings, so the
  // text keeps its own letter case. The alias is matched as given, so only its upper-case spelling
  // is found: with alias "T", "t.NAME" becomes "NAME".
  for (const std::string& pattern :
       {std::string(alias) + ".", std::string(alias) + "->"}) {
    size_t at;
    while ((at = upper.find(pattern)) != std::string::npos) {
      upper.erase(at, pattern.size());
      out.erase(at, pattern.size());
    }
  }
  return out;
}

Expression::Expression(const TableLink* link, bool sql_wildcards,
                       std::string_view alias)
    : link_(link), alias_(alias) {
  // SQL wildcards replace * and ? with % and _ for every operator compiled from here on.
  if (sql_wildcards) {
    options_.many = '%';
    options_.one = '_';
  }
}

Expression::Expression(const TableLink* link, bool sql_wildcards,
                       std::string_view alias, std::string_view text)
    : Expression(link, sql_wildcards, alias) {
  Recompile(text);
}

void Expression::Recompile(std::string_view text) {
  // State is cleared before compiling, so after a compile error neither the old tree nor the old
  // result type remains.
  root_.reset();
  evaluated_ = false;
  result_type_ = ExprType::kUnknown;
  text_ = RemoveAlias(text, alias_);
  Stats stats;
  // The link's code page is read at each compile, before the options are copied into the compiler.
  if (link_ != nullptr) options_.code_page = link_->code_page();
  Compiler compiler(link_, options_, &stats);
  // The tree compiles from text_, the copy with the alias removed, starting at level 0.
  root_ = compiler.Compile(text_, 0);
  operand_count_ = stats.operands;
  max_width_ = stats.max_width;
  max_decimals_ = stats.max_decimals;
}

std::string Expression::Text() const {
  // The text is rebuilt from the tree, so spelling variants come back in one form: "A == B"
  // returns as "A=B".
  return root_ ? root_->CanonicalText() : std::string();
}

ExprType Expression::Evaluate(ExprValue* out) {
  *out = ExprValue();
  if (root_) root_->Evaluate(out);
  evaluated_ = true;
  result_type_ = out->type;
  return result_type_;
}

ExprType Expression::Evaluate(core::Variant* out) {
  ExprValue v;
  Evaluate(&v);
  switch (v.type) {
    case ExprType::kText:
      out->SetString(v.text);
      break;
    case ExprType::kNumber:
    case ExprType::kInteger:
    // DateTime is passed on as a plain float.
    case ExprType::kDateTime:
      out->SetFloat(v.number);
      break;
    case ExprType::kDate: {
      // Day numbers are cut to whole days, so 2451545.7 becomes 2451545.
      const double day = std::trunc(v.number);
      // The blank date (and anything no day number can hold) is empty.
      out->SetDate(day >= 1 && day <= INT32_MAX ? static_cast<int32_t>(day)
                                                : 0);
      break;
    }
    case ExprType::kBoolean:
      out->SetBoolean(v.boolean);
      break;
    // Any other type clears out and reports Unknown, whatever type the tree produced.
    default:
      out->Clear();
      result_type_ = ExprType::kUnknown;
      break;
  }
  return result_type_;
}

std::string Expression::Items(int category) const {
  // Gives each matching node's NodeText followed by ";", in the order the tree is walked.
  std::string out;
  if (root_) root_->Items(category, &out);
  return out;
}

}  // namespace vpdir::expr
