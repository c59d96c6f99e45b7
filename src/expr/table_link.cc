/*
 * Looks up variables and functions by name in the link's own two registries;
 * RegisterTableFunctions adds the table functions, bound to a RecordSource, to the function
 * registry.
 */
#include "expr/table_link.h"

#include <string>

#include "expr/function_library.h"

namespace vpdir::expr {

std::shared_ptr<ExprVariable> TableLink::FindVariable(
    std::string_view name) const {
  const size_t dot = name.rfind('.');
  const size_t start = dot == std::string_view::npos ? 0 : dot + 1;
  // Only the part after the last dot is cut to kNameLength, so a qualifier before the dot is kept
  // whole.
  if (name.size() - start > kNameLength) {
    name = name.substr(0, start + kNameLength);
  }
  return variables_.Find(name);
}

const ExprFunction* TableLink::FindFunction(std::string_view name) const {
  return functions_.Find(name);
}

void TableLink::RegisterTableFunctions(RecordSource* source) {
  vpdir::expr::RegisterTableFunctions(&functions_, source);
}

}  // namespace vpdir::expr
