// The function library of the expression language (ABS ... VAL) and the
// table-bound functions (RECNO, DELETED, BOF, EOF, TYPE, LEN, FIELDNO).
#ifndef VPDIR_EXPR_FUNCTION_LIBRARY_H_
#define VPDIR_EXPR_FUNCTION_LIBRARY_H_

#include "expr/function_registry.h"
#include "expr/record_source.h"

namespace vpdir::expr {

// One object of every library function, into registry.
void RegisterLibraryFunctions(FunctionRegistry* registry);

// The table-bound functions over source, into registry. LEN is among them
// but never reached: the global LEN (text length) is found first.
// REQUIRES: source outlives the registry.
void RegisterTableFunctions(FunctionRegistry* registry, RecordSource* source);

}  // namespace vpdir::expr

#endif  // VPDIR_EXPR_FUNCTION_LIBRARY_H_
