// The table-bound functions: RECNO, DELETED, BOF, EOF, TYPE, LEN, FIELDNO.
#include <string>

#include "expr/expr_function.h"
#include "expr/function_library.h"
#include "expr/library_function.h"
#include "text/codepage.h"

namespace vpdir::expr {
namespace {

// A function over the table's RecordSource.
class TableFunction : public ExprFunction {
 public:
  using Body = void (*)(RecordSource& source, ExprFunctionCall& call,
                        ExprValue* out);
  TableFunction(std::string_view name, Body body, RecordSource* source)
      : name_(name), body_(body), source_(source) {}
  std::string_view Name() const override { return name_; }
  void Evaluate(ExprFunctionCall& call, ExprValue* out) const override {
    body_(*source_, call, out);
  }

 private:
  std::string name_;
  Body body_;
  RecordSource* source_;  // outlives the function (REQUIRES of the owner)
};

// The field number of the name in argument 1 (upper-cased, trailing blanks
// removed); 0 when the table has no such field.
int FieldArg(RecordSource& s, ExprFunctionCall& c) {
  return s.FieldNumberOf(text::UpperAnsi(TrimRight(c.TextArg(0))));
}

void RecNo(RecordSource& s, ExprFunctionCall& c, ExprValue* out) {
  out->SetNumber(s.RecNo());
}
void Deleted(RecordSource& s, ExprFunctionCall& c, ExprValue* out) {
  out->SetBoolean(s.Deleted());
}
void Bof(RecordSource& s, ExprFunctionCall& c, ExprValue* out) {
  out->SetBoolean(s.Bof());
}
void Eof(RecordSource& s, ExprFunctionCall& c, ExprValue* out) {
  out->SetBoolean(s.Eof());
}
// The field's type letter; "U" (undefined) for a name that is no field.
void Type(RecordSource& s, ExprFunctionCall& c, ExprValue* out) {
  const int n = FieldArg(s, c);
  const char letter = n > 0 ? s.FieldTypeOf(n) : 0;
  c.scratch().assign(1, letter ? letter : 'U');
  out->SetText(c.scratch());
}
void FieldLen(RecordSource& s, ExprFunctionCall& c, ExprValue* out) {
  const int n = FieldArg(s, c);
  out->SetNumber(n > 0 ? s.FieldLengthByteOf(n) : 0);
}
void FieldNo(RecordSource& s, ExprFunctionCall& c, ExprValue* out) {
  out->SetNumber(FieldArg(s, c));
}

}  // namespace

void RegisterTableFunctions(FunctionRegistry* registry, RecordSource* source) {
  static constexpr struct {
    const char* name;
    TableFunction::Body body;
  } kFunctions[] = {
      {"RECNO", RecNo},     {"DELETED", Deleted}, {"BOF", Bof},
      {"EOF", Eof},         {"TYPE", Type},       {"LEN", FieldLen},
      {"FIELDNO", FieldNo},
  };
  for (const auto& f : kFunctions) {
    registry->Register(std::make_unique<TableFunction>(f.name, f.body, source));
  }
}

}  // namespace vpdir::expr
