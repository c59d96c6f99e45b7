// The engine's exceptions and its message table. what() is the English
// message with its arguments filled in.
#ifndef VPDIR_CORE_ERRORS_H_
#define VPDIR_CORE_ERRORS_H_

#include <stdexcept>
#include <string>

namespace vpdir::core {

// Base of DbfError and ExpressionError, so one catch of EngineError takes both; what() holds the
// text given at construction.
class EngineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Failures of tables, memo files, index files and values.
class DbfError : public EngineError {
 public:
  using EngineError::EngineError;
};

// Failures to compile or evaluate an expression.
class ExpressionError : public EngineError {
 public:
  using EngineError::EngineError;
};

// printf-style formatting into a std::string (used with the message table).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The message table: every text the engine raises, as format strings.
namespace msg {
// Disk files.
inline constexpr char kFileNotFound[] = "File %s could not be found";
// Takes one C string, the file name, for its %s, as do the file messages down to kCanNotLock, save
// kRequiresFullAccess and the three with %d.
inline constexpr char kAccessDenied[] = "Access denied to file %s";
inline constexpr char kCouldNotCreate[] = "Could not create file %s";
inline constexpr char kErrorInClose[] = "Error in Close of file %s";
inline constexpr char kErrorOnRename[] = "Error on Rename of file %s";
inline constexpr char kErrorFileSize[] = "Error getting FileSize for file %s";
inline constexpr char kErrorOnFlush[] = "Error on Flush for file %s";
// Takes two C strings: the first fills the opening %s, the second is the file name.
inline constexpr char kRequiresFullAccess[] = "%s requires full access to file %s";
inline constexpr char kErrorInTruncate[] = "Error in Truncate of file %s";
inline constexpr char kAnotherLockActive[] = "Another lock active on file %s";
inline constexpr char kErrorInUnlock[] = "Error in Unlock of file %s";
inline constexpr char kCanNotLock[] = "Can not Lock file %s";
// Arguments in order are an int error number, the file name and an int block number; the same
// holds for kErrorInRead and kErrorInWrite.
inline constexpr char kErrorInSeek[] = "Error %d in FileSeek of file %s at block %d";
inline constexpr char kErrorInRead[] = "Error %d in Read of file %s at block %d";
inline constexpr char kErrorInWrite[] = "Error %d in Write of file %s at block %d";
// Tables.
inline constexpr char kErrorOnRead[] = "Error on Read of file %s";
inline constexpr char kHeaderInvalid[] = "Table Header for %s is invalid";
// Takes an int record number, then the table name.
inline constexpr char kRecordNotInTable[] = "Record number %d is not in table %s";
inline constexpr char kTableEncrypted[] =
    "Table %s is encrypted; encrypted tables are not supported";
// Takes the table name, then a text that fills "is a %s table".
inline constexpr char kTableKindUnsupported[] =
    "Table %s is a %s table, which is not supported";
inline constexpr char kIndexNotTable[] =
    "File %s is an index file, not a table";
// Takes only the table name; the 65535 limit is fixed in the text.
inline constexpr char kRecordTooLong[] =
    "Record of table %s is longer than 65535 bytes";
inline constexpr char kTooManyFields[] = "Table %s has too many fields";
// Takes an int width, then the field name.
inline constexpr char kFieldWidthInvalid[] = "Invalid width %d for field %s";
// Fields.
inline constexpr char kNoFieldName[] = "There is no field name %s";
inline constexpr char kIncorrectType[] = "Field %s is the incorrect type";
inline constexpr char kInvalidNumeric[] = "Invalid numeric value in field %s";
inline constexpr char kNumericTooBig[] = "numeric value too big in field %s";
inline constexpr char kInvalidDate[] = "Invalid date in field %s";
// Takes a text put before "value", then the field name.
inline constexpr char kInvalidValue[] = "Invalid %s value for field %s";
// Memo files.
inline constexpr char kMemoBad[] = "Memo record is bad in %s";
// Values.
inline constexpr char kVariantMismatch[] = "Variant types mismatch for compare";
// Host conversions of text (dates in the short date format, numbers).
inline constexpr char kNotValidDate[] = "'%s' is not a valid date";
// Takes the rejected text for its %s, like kNotValidDate, which DateFromText raises with the
// trimmed input.
inline constexpr char kNotValidFloat[] =
    "'%s' is not a valid floating point value";
// Expressions: compiling.
inline constexpr char kExprSyntax[] = "Syntax Error in expression \"%s\"";
// Has no conversions, so Format returns it unchanged when given no further arguments.
inline constexpr char kExprMissingParen[] = "Missing closing parentheses";
inline constexpr char kExprMissingPeriod[] = "Missing closing period";
// Takes the literal's text as a C string, not a number.
inline constexpr char kExprNumberTooLarge[] =
    "Numeric literal %s is too large";
inline constexpr char kExprExpectingLogical[] =
    "Expecting \".T.\" or \".F.\"";
inline constexpr char kExprMissingDelimiter[] =
    "Missing closing \"%s\" on literal";
inline constexpr char kExprNoFunction[] = "There is no function for %s";
inline constexpr char kExprUnknownVariable[] = "Field/variable %s is unknown";
inline constexpr char kExprCannotEvaluate[] = "Expression cannot be evaluated";
// Its %d is the nesting limit, an int.
inline constexpr char kExprTooDeep[] =
    "Expression is nested too deeply (more than %d levels)";
// Expressions: evaluating.
inline constexpr char kExprTargetMissing[] =
    "Target value missing for %s operation";
inline constexpr char kExprSidesMismatch[] =
    "The two sides of an operation do not match";
inline constexpr char kExprValueInvalid[] =
    "A %s value is required but invalid";
// Takes a type name, an int argument position, then the function name, in that order.
inline constexpr char kExprArgumentType[] = "%s needed for Argument %d of %s";
inline constexpr char kExprArgumentRange[] = "Argument for %s must be %s";
inline constexpr char kExprValueRequired[] = "A value is required for %s";
inline constexpr char kExprSameType[] =
    "All arguments for %s must be of the same type";
// Takes the function name, then an int character limit.
inline constexpr char kExprTextTooLong[] =
    "Text result of %s is longer than %d characters";
// Index files.
inline constexpr char kIndexCorrupted[] = "Index file %s is corrupted";
inline constexpr char kCannotFindTag[] = "Cannot find index tag %s";
// Takes the file name, then an int tag count.
inline constexpr char kTooManyTags[] =
    "Index file %s cannot hold more than %d tags";
// Takes the offered name, then the int maximum length.
inline constexpr char kTagNameInvalid[] =
    "Tag name \"%s\" must have 1 to %d characters";
// Takes a text put before "expression", the tag name, then an int length limit.
inline constexpr char kTagExpressionTooLong[] =
    "%s expression of tag %s is longer than %d characters";
// Takes the tag name, an int upper limit, then the int actual length.
inline constexpr char kTagKeyLength[] =
    "Key of tag %s must be 1-%d bytes long, is %d";
inline constexpr char kTagKeyType[] =
    "Key of tag %s must be text, a number, a date or a logical value";
// Record handler.
inline constexpr char kFilterNotBoolean[] =
    "Filter expression must return boolean result";
// Takes the table name, then the int limit of open index files.
inline constexpr char kTooManyIndexFiles[] =
    "Table %s cannot have more than %d index files open";
inline constexpr char kIndexKindUnsupported[] =
    "Index file %s is of a kind that is not supported";
inline constexpr char kIndexRebuildInterrupted[] =
    "Rebuilding index file %s was interrupted; reindex it";
// Index key sorting.
inline constexpr char kSortKeyLength[] =
    "Sort key length must be 1-%d bytes, is %d";
inline constexpr char kSortAddAfterFetch[] =
    "Cannot add sort keys after beginning retrieval";
inline constexpr char kSortBadType[] = "Variant type cannot be sorted";
// Datasets and the record-cursor framework.
inline constexpr char kDataSetClosed[] =
    "Cannot perform this operation on a closed dataset";
inline constexpr char kDataSetOpen[] =
    "Cannot perform this operation on an open dataset";
inline constexpr char kDataSetEmpty[] =
    "Cannot perform this operation on an empty dataset";
// Dataset messages without %s go to Format bare; those with %s, like kFieldNotFound, put it inside
// quotes.
inline constexpr char kNotEditing[] = "Dataset not in edit or insert mode";
inline constexpr char kNotBrowsing[] = "Dataset is not in browse mode";
inline constexpr char kFieldNotFound[] = "Field '%s' not found";
inline constexpr char kFieldNotIndexed[] =
    "Field '%s' is not indexed and cannot be modified";
inline constexpr char kFieldReadOnly[] = "Field '%s' cannot be modified";
inline constexpr char kNotValidInteger[] = "'%s' is not a valid integer value";
// Takes the rejected text, then the field name.
inline constexpr char kNotValidBoolean[] =
    "'%s' is not a valid boolean value for field '%s'";
// Takes the value text and the field name, then two long long bounds; %lld reads long long, so
// narrower integers must be widened first.
inline constexpr char kFieldRange[] =
    "%s is not a valid value for field '%s'. The allowed range is %lld to "
    "%lld";
// Takes the field name, then a text that fills "as %s".
inline constexpr char kFieldConversion[] =
    "Field '%s' cannot be read or written as %s";
inline constexpr char kCircularLinks[] = "Circular datalinks are not allowed";
inline constexpr char kTableNameMissing[] = "Table name missing";
// Takes one C string, the file name.
inline constexpr char kCannotFindFile[] = "Cannot find file %s";
inline constexpr char kIndexAlreadyOpen[] = "Index file %s already open";
inline constexpr char kErrorGetting[] = "Error getting %s";
inline constexpr char kRecordLocked[] = "Record is locked by another user";
inline constexpr char kCannotDelete[] = "Cannot delete the record";
inline constexpr char kCannotRecall[] = "Cannot recall the record";
inline constexpr char kBeyondRange[] = "Record request beyond range of table";
inline constexpr char kNoIndexForFind[] =
    "No index is assigned for Find operation";
// One C string fills %s; kMasterFieldMismatch takes the same.
inline constexpr char kMasterNoIndex[] =
    "Master/Detail relation failed, no index open for %s";
inline constexpr char kMasterFieldMismatch[] =
    "Master/Detail relation failed, field missmatch for %s";
inline constexpr char kBusyIndexing[] = "Table is busy building an index";
inline constexpr char kBusyCopying[] = "Table is busy copying";
inline constexpr char kEncryptionKey[] =
    "Table %s cannot be opened with an encryption key; encrypted tables are "
    "not supported";
// Table objects and table creation.
inline constexpr char kTableNotAssigned[] =
    "A table is not assigned to this object";
inline constexpr char kTableIsOpen[] =
    "Cannot perform this operation on an open table";
// Holds no conversion, and its text asks a yes/no question rather than reporting a failure.
inline constexpr char kTableExistsOverwrite[] =
    "Table exists.  Do you want to overwrite?";
inline constexpr char kFieldListInvalid[] = "Field list is invalid";
// Arithmetic faults.
inline constexpr char kDivisionByZero[] = "Division by zero";
// Takes one C string, put after "to".
inline constexpr char kInvalidArgument[] = "Invalid argument to %s";
}  // namespace msg

}  // namespace vpdir::core

#endif  // VPDIR_CORE_ERRORS_H_
