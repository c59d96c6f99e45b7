// Evaluating a compiled expression on the common paths allocates nothing:
// fields, literals, comparisons, AND, OR, NOT, and UPPER, TRIM, SUBSTR and
// LEFT on short texts reuse the nodes' own buffers from one record to the
// next.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "expr/expression.h"
#include "support/memory_table.h"

namespace {

// Counts the allocations made while counting_ is on (this binary only).
bool counting = false;
long allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vpdir::expr {
namespace {

TEST(AllocationTest, CommonPathsReuseTheirBuffers) {
  test_support::MemoryTable table({{"INN", 'C', 12, 0},
                                   {"NAME", 'C', 60, 0},
                                   {"AGE", 'N', 5, 0},
                                   {"OK", 'L', 1, 0}},
                                  "WU");
  table.Append({"77", "ооо Ромашка", "42", "T"});
  table.Append({"770100732259", "ЗАО Водоканал", "7", "F"});
  table.Append({"", "", "", ""});
  const char* texts[] = {
      "INN = '77' .AND. UPPER(NAME) = 'ООО*'",
      "TRIM(NAME) = 'ЗАО*' .OR. .NOT. OK",
      "SUBSTR(INN, 1, 2) = '77' .AND. LEFT(NAME, 3) # 'ИП'",
      "AGE > 10 .AND. AGE * 2 + 1 <= 100 .OR. WU->OK",
      "UPPER(LEFT(TRIM(NAME), 8)) $ 'ЗАО ВОДОКАНАЛ'",
  };
  for (const char* text : texts) {
    Expression e(&table.link(), false, "WU", text);
    ExprValue v;
    // The first pass over the records lets the buffers grow.
    for (int32_t n = 1; n <= 3; ++n) {
      table.Go(n);
      e.Evaluate(&v);
    }
    allocations = 0;
    counting = true;
    for (int round = 0; round < 3; ++round) {
      for (int32_t n = 1; n <= 3; ++n) {
        table.Go(n);
        e.Evaluate(&v);
      }
    }
    counting = false;
    EXPECT_EQ(allocations, 0) << text;
  }
}

}  // namespace
}  // namespace vpdir::expr
