// RecordSource: what the expression engine needs of a table beyond the
// bytes of its current record. The table layer implements it and hands it
// to TableLink::RegisterTableFunctions and to its field variables.
#ifndef VPDIR_EXPR_RECORD_SOURCE_H_
#define VPDIR_EXPR_RECORD_SOURCE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vpdir::expr {

class RecordSource {
 public:
  virtual ~RecordSource() = default;

  // The current record: its number, deletion mark, and the table's
  // beginning- and end-of-file flags.
  virtual int32_t RecNo() const = 0;
  virtual bool Deleted() const = 0;
  virtual bool Bof() const = 0;
  virtual bool Eof() const = 0;

  // Field descriptors. name is upper-cased, trailing blanks removed.
  // Returns the 1-based field number, 0 when the table has no such field.
  virtual int FieldNumberOf(std::string_view name) const = 0;
  // The type letter of field n (1-based); 0 when out of range.
  virtual char FieldTypeOf(int n) const = 0;
  // The length byte of field n's descriptor; 0 when out of range.
  virtual int FieldLengthByteOf(int n) const = 0;

  // Field values that are not plain text of the record: a number stored in
  // binary or text that does not read as a number (which raises the
  // table's error), a date text in the short date format or unreadable
  // (likewise), and memo contents.
  virtual double FieldNumber(int n) = 0;
  virtual int32_t FieldDate(int n) = 0;
  virtual void FieldMemo(int n, std::string* out) = 0;
};

}  // namespace vpdir::expr

#endif  // VPDIR_EXPR_RECORD_SOURCE_H_
