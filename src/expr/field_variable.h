// FieldVariable: a table field as an expression variable. It reads the
// field straight from the table's current record image, so evaluating it
// allocates nothing (except memo contents, built in the caller's buffer).
#ifndef VPDIR_EXPR_FIELD_VARIABLE_H_
#define VPDIR_EXPR_FIELD_VARIABLE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "expr/expr_variable.h"
#include "expr/record_source.h"

namespace vpdir::expr {

class FieldVariable : public ExprVariable {
 public:
  struct Layout {
    char type = 'C';    // descriptor type letter
    int number = 0;     // 1-based field number
    size_t offset = 0;  // in the record image (deletion byte at 0)
    size_t width = 0;   // C: length byte + 256 * decimal-count byte
    int decimals = 0;
    bool binary = false;  // stored in binary (Visual FoxPro B G I M T Y)
  };

  // record: the address of the table's pointer to its current record image
  // (read at every evaluation, so the table may point it elsewhere).
  // REQUIRES: *record, when evaluated, holds at least offset + width bytes;
  // record and source outlive every evaluation of the variable.
  FieldVariable(std::string_view names, const Layout& layout,
                const char* const* record, RecordSource* source);

  // The two names a table registers a field under: "NAME;ALIAS.NAME" (just
  // "NAME" without an alias).
  static std::string NamesFor(std::string_view field, std::string_view alias);

  int Category() const override { return kCategoryField; }
  // C: Text, the full field; D: Date (day 0 when blank); N, F, I, Y:
  // Number; L: Boolean; M: Text holding the memo; other types: Memo (type
  // 9) with the field's bytes.
  void Evaluate(ExprValue* out, std::string* scratch) override;
  // C, L and the other-type fields read their bytes and cannot fail;
  // numbers, dates and memos may.
  ExprType SureType() const override;

  const Layout& layout() const { return layout_; }

 private:
  enum class Read {
    kText,
    kDate,
    kNumber,
    kSourceNumber,
    kLogical,
    kMemo,
    kOther
  };

  Layout layout_;
  Read read_;
  const char* const* record_;
  RecordSource* source_;
};

// Reads a number stored as text in a record: blanks, an optional sign,
// digits with an optional fraction after '.', an optional exponent, blanks.
// All blanks read as 0. Returns false for anything else.
bool ParseFieldNumber(std::string_view text, double* value);

}  // namespace vpdir::expr

#endif  // VPDIR_EXPR_FIELD_VARIABLE_H_
