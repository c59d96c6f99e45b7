// VariableRegistry: variables by upper-case name; a variable with several
// names has one entry per name and lives while any entry (or a compiled
// expression) refers to it. And the global registry of TRUE, FALSE and PI.
#ifndef VPDIR_EXPR_VARIABLE_REGISTRY_H_
#define VPDIR_EXPR_VARIABLE_REGISTRY_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "expr/expr_variable.h"

namespace vpdir::expr {

class VariableRegistry {
 public:
  VariableRegistry() = default;
  VariableRegistry(const VariableRegistry&) = delete;
  VariableRegistry& operator=(const VariableRegistry&) = delete;

  // Adds one entry per name of the variable (split at ";", upper-cased).
  // When any of the names is present already, nothing is added: false.
  bool Register(std::shared_ptr<ExprVariable> variable);
  // The variable of that name (any letter case); null when none.
  std::shared_ptr<ExprVariable> Find(std::string_view name) const;
  // Removes one entry; false when there is none.
  bool Remove(std::string_view name);
  size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, std::shared_ptr<ExprVariable>, std::less<>> entries_;
};

// TRUE, FALSE and PI; filled on first use, freed at program end.
const VariableRegistry& GlobalVariables();

}  // namespace vpdir::expr

#endif  // VPDIR_EXPR_VARIABLE_REGISTRY_H_
