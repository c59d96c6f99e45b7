// TableExprLink: an open table's link to the expression engine. It owns
// the table's expr::TableLink, with one field variable per field (under
// the field name and under alias.name) and the table-bound functions
// (RECNO, DELETED, BOF, EOF, TYPE, LEN, FIELDNO), and answers what those
// need of the table (the expr::RecordSource side).
#ifndef VPDIR_DBF_TABLE_EXPR_LINK_H_
#define VPDIR_DBF_TABLE_EXPR_LINK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "expr/record_source.h"
#include "expr/table_link.h"

namespace vpdir::dbf {

class DbfFields;

class TableExprLink : public expr::RecordSource {
 public:
  // Registers the fields of table (its field list must be built) and the
  // table-bound functions. table owns this object, so the pointer never
  // outlives it; expressions compiled against link() must not be
  // evaluated after the table is gone.
  explicit TableExprLink(DbfFields* table);
  TableExprLink(const TableExprLink&) = delete;
  TableExprLink& operator=(const TableExprLink&) = delete;

  expr::TableLink* link() { return &link_; }

  int32_t RecNo() const override;
  bool Deleted() const override;
  bool Bof() const override;
  bool Eof() const override;
  int FieldNumberOf(std::string_view name) const override;
  char FieldTypeOf(int n) const override;
  int FieldLengthByteOf(int n) const override;
  double FieldNumber(int n) override;
  int32_t FieldDate(int n) override;
  void FieldMemo(int n, std::string* out) override;

 private:
  DbfFields* table_;
  expr::TableLink link_;
};

}  // namespace vpdir::dbf

#endif  // VPDIR_DBF_TABLE_EXPR_LINK_H_
