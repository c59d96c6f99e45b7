/*
 * Keeps variables under their upper-cased names. Register splits a variable's ";"-separated names
 * and adds an entry for each only when none of them clashes. Find and Remove look up a single name
 * in any letter case. GlobalVariables builds the shared TRUE, FALSE and PI registry on first use.
 */
#include "expr/variable_registry.h"

#include <vector>

#include "text/codepage.h"

namespace vpdir::expr {
namespace {

std::vector<std::string> SplitNames(std::string_view names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    // Empty pieces are dropped, so "A;;B;" yields A and B, and an empty name list yields nothing,
    // which Register rejects.
    if (end > start) {
      out.push_back(text::UpperAnsi(names.substr(start, end - start)));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

bool VariableRegistry::Register(std::shared_ptr<ExprVariable> variable) {
  if (!variable) return false;
  const std::vector<std::string> names = SplitNames(variable->AllNames());
  if (names.empty()) return false;
  // Every name is checked, against the registry and against the others, before any is added. A
  // rejected variable leaves the registry unchanged.
  for (size_t i = 0; i < names.size(); ++i) {
    if (entries_.count(names[i])) return false;
    for (size_t j = 0; j < i; ++j) {
      if (names[j] == names[i]) return false;
    }
  }
  for (const std::string& name : names) entries_.emplace(name, variable);
  return true;
}

std::shared_ptr<ExprVariable> VariableRegistry::Find(
    std::string_view name) const {
  auto it = entries_.find(text::UpperAnsi(name));
  return it == entries_.end() ? nullptr : it->second;
}

bool VariableRegistry::Remove(std::string_view name) {
  auto it = entries_.find(text::UpperAnsi(name));
  if (it == entries_.end()) return false;
  // Only this name's entry goes; the variable's other names stay registered and keep it alive.
  entries_.erase(it);
  return true;
}

const VariableRegistry& GlobalVariables() {
  // The function-local static is initialised once, even on a first call from several threads, and
  // is destroyed at program exit.
  static const std::unique_ptr<VariableRegistry> registry = [] {
    auto r = std::make_unique<VariableRegistry>();
    ExprValue v;
    v.SetBoolean(true);
    r->Register(std::make_shared<ExprConstant>("TRUE", v));
    v.SetBoolean(false);
    r->Register(std::make_shared<ExprConstant>("FALSE", v));
    v = ExprValue();
    v.SetNumber(3.1415926535897932385);
    r->Register(std::make_shared<ExprConstant>("PI", v));
    return r;
  }();
  return *registry;
}

}  // namespace vpdir::expr
