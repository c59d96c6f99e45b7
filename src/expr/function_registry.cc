/*
 * Keeps functions in a map keyed by upper-cased name that supports lookup by string_view, and
 * builds the library's registry lazily on first request.
 */
#include "expr/function_registry.h"

#include "expr/function_library.h"
#include "text/codepage.h"

namespace vpdir::expr {

bool FunctionRegistry::Register(std::unique_ptr<ExprFunction> function) {
  if (!function) return false;
  std::string name = text::UpperAnsi(function->Name());
  // Names are compared after upper-casing, so "abs" and "ABS" collide; a refused function is freed
  // when its pointer goes out of scope.
  if (entries_.count(name)) return false;
  entries_.emplace(std::move(name), std::move(function));
  return true;
}

const ExprFunction* FunctionRegistry::Find(std::string_view name) const {
  auto it = entries_.find(name);
  // The exact name is tried first, so an upper-case name needs no copy; the second lookup covers
  // other letter cases.
  if (it == entries_.end()) it = entries_.find(text::UpperAnsi(name));
  return it == entries_.end() ? nullptr : it->second.get();
}

const FunctionRegistry& GlobalFunctions() {
  // As a function-local static, the lambda runs once, on the first call, even with concurrent
  // callers.
  static const std::unique_ptr<FunctionRegistry> registry = [] {
    auto r = std::make_unique<FunctionRegistry>();
    RegisterLibraryFunctions(r.get());
    return r;
  }();
  return *registry;
}

}  // namespace vpdir::expr
