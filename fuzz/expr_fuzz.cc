// Fuzz target of the expression engine: compiles the input as expression
// text against a small in-memory table and evaluates it on each record.
//
// Input: one option byte, then the expression text (Windows-1251 bytes).
// Option bits: 1 case-insensitive comparisons, 2 patterns off, 4 the "%"
// and "_" wildcards, 8 the alias "T" removed, 16 and 32 the number width
// STR uses (10, 1, -1, 0).
//
// Compile and evaluation errors (core::EngineError) are expected. Anything
// else is a finding: a crash or sanitizer report, another exception (it
// escapes and aborts), a hang, a stack overflow, an allocation beyond the
// fuzzer's malloc limit, or a check below (__builtin_trap): the canonical
// text of a compiled expression that does not compile again, an evaluation
// whose result type differs from the Variant evaluation's, or a Text value
// longer than the engine's limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/variant.h"
#include "expr/expression.h"
#include "support/memory_table.h"

namespace {

using vpdir::core::EngineError;
using vpdir::expr::Expression;
using vpdir::expr::ExprType;
using vpdir::expr::ExprValue;
using vpdir::test_support::MemoryTable;

MemoryTable& Table() {
  static MemoryTable* table = [] {
    auto* t = new MemoryTable({{"NAME", 'C', 20, 0},
                               {"INN", 'C', 12, 0},
                               {"AGE", 'N', 5, 0},
                               {"SUM", 'N', 10, 2},
                               {"BORN", 'D', 8, 0},
                               {"OK", 'L', 1, 0},
                               {"NOTE", 'M', 10, 0},
                               {"STAMP", 'T', 8, 0}},
                              "T");
    t->Append({"IVANOV", "770100732259", "42", "12.50", "19800115", "T",
               "memo text", "ABCDEFGH"});
    t->Append({});
    // Damaged values: the table's errors come through.
    t->Append({"\xCE\xCE\xCE \xD0\xEE\xEC\xE0\xF8\xEA\xE0", "77", "4x2",
               "-1e308", "2024AB01", "?", "", "\x01\x02"},
              /*deleted=*/true);
    return t;
  }();
  return *table;
}

void Evaluate(Expression& e) {
  for (int32_t recno = 1; recno <= 3; ++recno) {
    Table().Go(recno);
    try {
      ExprValue v;
      const ExprType type = e.Evaluate(&v);
      if (vpdir::expr::IsTextType(type) &&
          v.text.size() > vpdir::expr::kMaxTextLength) {
        __builtin_trap();
      }
      vpdir::core::Variant variant;
      const ExprType again = e.Evaluate(&variant);
      if (again != type && again != ExprType::kUnknown) __builtin_trap();
    } catch (const EngineError&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1),
                              size - 1);
  MemoryTable& table = Table();
  static constexpr int kWidths[] = {10, 1, -1, 0};
  table.link().set_number_width(kWidths[(options >> 4) & 3]);
  Expression e(&table.link(), (options & 4) != 0, (options & 8) ? "T" : "");
  e.set_case_insensitive((options & 1) != 0);
  e.set_pattern((options & 2) == 0);
  try {
    e.Recompile(text);
  } catch (const EngineError&) {
    return 0;
  }
  e.Items(vpdir::expr::kCategoryField);
  Evaluate(e);
  // The canonical text compiles again (without the alias, already gone).
  const std::string canonical = e.Text();
  Expression again(&table.link(), (options & 4) != 0, "");
  again.set_case_insensitive((options & 1) != 0);
  again.set_pattern((options & 2) == 0);
  try {
    again.Recompile(canonical);
  } catch (const EngineError&) {
    __builtin_trap();
  }
  Evaluate(again);
  return 0;
}
