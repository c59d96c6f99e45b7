// DbfTableCreator: creates a new, empty table file from a field list and
// opens the dataset that names it.
#ifndef VPDIR_TABLES_DBF_TABLE_CREATOR_H_
#define VPDIR_TABLES_DBF_TABLE_CREATOR_H_

#include <string>
#include <vector>

#include "dbf/dbf_builder.h"

namespace vpdir::tables {

class DbfDataSet;

class DbfTableCreator {
 public:
  DbfTableCreator() = default;
  DbfTableCreator(const DbfTableCreator&) = delete;
  DbfTableCreator& operator=(const DbfTableCreator&) = delete;

  // An existing file is replaced without a question.
  bool auto_overwrite() const { return auto_overwrite_; }
  void set_auto_overwrite(bool on) { auto_overwrite_ = on; }
  // One entry per field, in field order: NAME;T;LEN;DEC.
  std::vector<std::string>& create_fields() { return create_fields_; }
  const std::vector<std::string>& create_fields() const {
    return create_fields_;
  }
  // Names the file to create (its resolved directory and TableName, taken
  // as it is) and is opened after a successful creation. Not owned; it
  // outlives every Execute.
  DbfDataSet* dbf_table() const { return dbf_table_; }
  void set_dbf_table(DbfDataSet* table) { dbf_table_ = table; }
  dbf::TableKind dbf_type() const { return dbf_type_; }
  void set_dbf_type(dbf::TableKind kind) { dbf_type_ = kind; }

  // Creates the file; true on success (then DBFTable is open). Raises "A
  // table is not assigned to this object", "Cannot perform this operation
  // on an open table", "Field list is invalid"; an existing file without
  // AutoOverwrite asks the user (through the current Ui), and a refusal
  // gives false with nothing changed. A file that cannot be written gives
  // false.
  bool Execute();

 private:
  struct FieldSpec {
    std::string name;
    char type;
    int width;
    int decimals;
  };
  std::vector<FieldSpec> ParseFields() const;

  bool auto_overwrite_ = false;
  std::vector<std::string> create_fields_;
  DbfDataSet* dbf_table_ = nullptr;
  dbf::TableKind dbf_type_ = dbf::TableKind::kClipper;
};

}  // namespace vpdir::tables

#endif  // VPDIR_TABLES_DBF_TABLE_CREATOR_H_
