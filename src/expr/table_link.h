// TableLink: a table's link to the expression engine. It holds the
// table's own functions (RECNO, DELETED ...) and variables (its fields),
// and the default number width STR uses.
//
// How a table hooks in when it opens:
//   link_ = std::make_unique<TableLink>();
//   link_->RegisterTableFunctions(source);          // RecordSource*
//   for each field:
//     link_->variables().Register(std::make_shared<FieldVariable>(
//         FieldVariable::NamesFor(name, alias), layout, &record_, source));
// and expressions over the table are compiled with Expression(link_.get(),
// ...). The link must outlive the expressions compiled against it.
#ifndef VPDIR_EXPR_TABLE_LINK_H_
#define VPDIR_EXPR_TABLE_LINK_H_

#include <memory>
#include <string_view>

#include "expr/function_registry.h"
#include "expr/record_source.h"
#include "expr/variable_registry.h"
#include "text/codepage.h"

namespace vpdir::expr {

class TableLink {
 public:
  // STR's number width when no index tag has set another.
  static constexpr int kDefaultNumberWidth = 10;
  // Names are looked up through the link by their first 10 characters (a
  // field name's longest form).
  static constexpr size_t kNameLength = 10;

  TableLink() = default;
  TableLink(const TableLink&) = delete;
  TableLink& operator=(const TableLink&) = delete;

  FunctionRegistry& functions() { return functions_; }
  const FunctionRegistry& functions() const { return functions_; }
  VariableRegistry& variables() { return variables_; }
  const VariableRegistry& variables() const { return variables_; }

  // STR's default length: 10, or what an index tag set before compiling
  // its expressions (MDX and CDX 10, NDX 1, NTX -1 for "the width of the
  // first argument"). The value in force when STR runs counts.
  int number_width() const { return number_width_; }
  void set_number_width(int width) { number_width_ = width; }

  // The code page the table's text is stored in: the case functions and
  // case-insensitive comparisons map letters by it.
  text::CodePage code_page() const { return code_page_; }
  void set_code_page(text::CodePage page) { code_page_ = page; }

  // The table's variable of that name, looked up by its first 10
  // characters (of the part after the "." in an alias-qualified name).
  std::shared_ptr<ExprVariable> FindVariable(std::string_view name) const;
  // The table's function of that name; null when none.
  const ExprFunction* FindFunction(std::string_view name) const;

  // Registers RECNO, DELETED, BOF, EOF, TYPE, LEN and FIELDNO over source.
  // REQUIRES: source outlives the link.
  void RegisterTableFunctions(RecordSource* source);

 private:
  FunctionRegistry functions_;
  VariableRegistry variables_;
  int number_width_ = kDefaultNumberWidth;
  text::CodePage code_page_ = text::CodePage::kAnsi;
};

}  // namespace vpdir::expr

#endif  // VPDIR_EXPR_TABLE_LINK_H_
