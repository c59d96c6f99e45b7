// Records as dbftool reads them from text and prints them: one value per
// field, checked whole before anything of the record is stored, and
// printed so that reading the text back gives the same bytes.
#ifndef VPDIR_TOOLS_DBFTOOL_RECORD_INPUT_H_
#define VPDIR_TOOLS_DBFTOOL_RECORD_INPUT_H_

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf_fields.h"
#include "text_io.h"

namespace vpdir::dbftool {

// A value a field cannot hold exactly: the field, the value as given and
// why.
class InputError : public std::runtime_error {
 public:
  InputError(const std::string& field, std::string_view value,
             const std::string& why);
};

// Input text -> table bytes, refusing what the conversion would change: a
// character the code page lacks, or bytes that are not UTF-8.
std::string StrictFromInput(std::string_view input, TextMode mode);

// A field's value as dump prints it (table bytes, not yet converted): C,
// N, F and L as stored without surrounding blanks (a blank field empty), D
// as yyyymmdd, memo text exactly, the Visual FoxPro binary kinds as
// numbers and date-times, binary memos as the field access marks them.
std::string FieldText(dbf::DbfFields& t, int n);

// The values of one input line as a record: the record buffer is blanked
// and every field set, memo texts kept aside (Store writes them). Throws
// InputError for the first value a field cannot hold; the table's files
// are untouched until Store.
class RecordInput {
 public:
  RecordInput(dbf::DbfFields* t, TextMode mode) : t_(t), mode_(mode) {}
  // REQUIRES: values.size() == the table's field count.
  void Prepare(const std::vector<std::string_view>& values, bool deleted);
  // Writes the memos, then appends the record; returns its number.
  int32_t Store();

 private:
  void SetField(int n, std::string_view value);
  // value converted to table bytes (a view into bytes_, valid until the
  // next call); throws InputError naming field n when it cannot be exactly.
  std::string_view Convert(int n, std::string_view value);

  dbf::DbfFields* t_;  // not owned; outlives this object
  TextMode mode_;
  std::vector<std::pair<int, std::string>> memos_;
  bool deleted_ = false;
  std::vector<char> bytes_;  // reused for every value converted
};

}  // namespace vpdir::dbftool

#endif  // VPDIR_TOOLS_DBFTOOL_RECORD_INPUT_H_
