/*
 * Binds one open table to the expression engine. The constructor registers one field variable per
 * field, whose layout (type, number, offset, width, decimals, binary flag) points into the table's
 * record buffer. The other methods answer record-state and field questions by passing them on to
 * the DbfFields table, with field numbers counted from 1.
 */
#include "dbf/table_expr_link.h"

#include "dbf/dbf_fields.h"
#include "expr/field_variable.h"

namespace vpdir::dbf {

TableExprLink::TableExprLink(DbfFields* table) : table_(table) {
  link_.RegisterTableFunctions(this);
  // Only Visual FoxPro tables mark fields as binary; for other tables the view is empty, so find
  // gives npos for every type.
  const std::string_view binary_types =
      table_->is_vfp() ? "BGIMTY" : std::string_view();
  for (const auto& f : table_->field_list()) {
    const int n = f->number();
    expr::FieldVariable::Layout layout;
    layout.type = f->type();
    layout.number = n;
    layout.offset = f->offset();
    layout.width = static_cast<size_t>(table_->FieldLen(n));
    layout.decimals = table_->FieldDecimals(n);
    layout.binary = binary_types.find(f->type()) != std::string_view::npos;
    // A name that is there already (two fields of one name in a damaged
    // header) keeps its first field, as the field lookup does.
    link_.variables().Register(std::make_shared<expr::FieldVariable>(
        expr::FieldVariable::NamesFor(f->name(), table_->alias()), layout,
        table_->record_address(), this));
  }
}

int32_t TableExprLink::RecNo() const { return table_->recno(); }
bool TableExprLink::Deleted() const { return table_->IsDeleted(); }
bool TableExprLink::Bof() const { return table_->bof(); }
bool TableExprLink::Eof() const { return table_->eof(); }

int TableExprLink::FieldNumberOf(std::string_view name) const {
  return table_->FieldNo(name);
}

char TableExprLink::FieldTypeOf(int n) const {
  // Out-of-range numbers give 0 rather than failing: with three fields, both 0 and 4 give 0.
  return n >= 1 && n <= table_->field_count() ? table_->fields()[n - 1].type
                                              : 0;
}

int TableExprLink::FieldLengthByteOf(int n) const {
  return n >= 1 && n <= table_->field_count()
             ? table_->fields()[n - 1].width_byte
             : 0;
}

double TableExprLink::FieldNumber(int n) { return table_->NumberGet(n); }
int32_t TableExprLink::FieldDate(int n) { return table_->DateGet(n); }

void TableExprLink::FieldMemo(int n, std::string* out) {
  *out = table_->StringGet(n);
}

}  // namespace vpdir::dbf
