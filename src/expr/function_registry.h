// FunctionRegistry: functions by upper-case name, duplicates refused; and
// the global registry that holds the function library.
#ifndef VPDIR_EXPR_FUNCTION_REGISTRY_H_
#define VPDIR_EXPR_FUNCTION_REGISTRY_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "expr/expr_function.h"

namespace vpdir::expr {

class FunctionRegistry {
 public:
  FunctionRegistry() = default;
  FunctionRegistry(const FunctionRegistry&) = delete;
  FunctionRegistry& operator=(const FunctionRegistry&) = delete;

  // Stores the function under its upper-cased name. A name already present
  // is refused: false, the registry unchanged (the function is freed).
  bool Register(std::unique_ptr<ExprFunction> function);
  // The function of that name (any letter case); null when none.
  const ExprFunction* Find(std::string_view name) const;
  size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, std::unique_ptr<ExprFunction>, std::less<>> entries_;
};

// The registry of the function library, filled on first use and freed at
// program end.
const FunctionRegistry& GlobalFunctions();

}  // namespace vpdir::expr

#endif  // VPDIR_EXPR_FUNCTION_REGISTRY_H_
