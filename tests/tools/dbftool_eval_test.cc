// dbftool eval: expressions over a real table, through the table's field
// variables and table-bound functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbftool_test_util.h"

namespace {

using vpdir::tools::testing::DbftoolFixture;
using vpdir::tools::testing::Result;

// Each test starts from water.dbf with two records; the second leaves AGE, SUM, BORN and NOTE
// blank and is marked deleted.
class DbftoolEvalTest : public DbftoolFixture {
 protected:
  void SetUp() override {
    DbftoolFixture::SetUp();
    // The base name water becomes the table's alias, which the water->INN and WATER.INN case
    // relies on.
    table_ = (dir_ / "water.dbf").string();
    ASSERT_EQ(Run({"create", table_, "--schema",
                   "INN,C,12,0;NAME,C,40,0;AGE,N,5,0;SUM,N,10,2;BORN,D,8,0;"
                   "OK,L,1,0;NOTE,M,10,0"})
                  .rc,
              0);
    ASSERT_EQ(Run({"append", table_},
                  "770100732259\tООО Ромашка\t42\t12.5\t19800115\tT\tпамятка\n"
                  "77\tИП Иванов\t\t\t\tF\t\n")
                  .rc,
              0);
    // Record 2 stays in the table, only deleted, so evaluating every record still yields two lines
    // and DELETED() is true for it.
    ASSERT_EQ(Run({"delete", table_, "2"}).rc, 0);
  }
  std::string table_;
};

// Worked values: AGE + SUM on record 1 is 42 + 12.5 = 54.5; blank AGE reads as 0 and blank BORN as
// eight spaces; STR(RECNO()) pads 2 to width 10, and FIELDNO('OK') is 6, the sixth field.
TEST_F(DbftoolEvalTest, EveryRecordOrOne) {
  struct {
    std::string expr;
    std::string recno;  // empty: every record
    std::string out;
  } cases[] = {
      {"UPPER(NAME) = 'ООО*' .AND. INN = '77'", "", "Boolean\tF\nBoolean\tF\n"},
      {"TRIM(NAME)", "", "Text\tООО Ромашка\nText\tИП Иванов\n"},
      {"AGE + SUM", "1", "Number\t54.5\n"},
      {"AGE", "2", "Number\t0\n"},
      {"BORN", "1", "Date\t19800115\n"},
      {"BORN", "2", "Date\t        \n"},
      {"OK .OR. DELETED()", "", "Boolean\tT\nBoolean\tT\n"},
      {"NOTE + '|'", "", "Text\tпамятка|\nText\t|\n"},
      // The table's alias (its base name) qualifies its fields.
      {"water->INN + WATER.INN", "2", "Text\t77          77          \n"},
      {"STR(RECNO()) + TYPE('born') + STR(FIELDNO('OK'), 2)", "2",
       "Text\t         2D 6\n"},
      {"STR(SUM, 8, 2) + DTOS(BORN)", "1", "Text\t   12.5019800115\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"eval", table_, c.expr};
    // With no record number eval runs over every record and prints one Type, tab, value line for
    // each.
    if (!c.recno.empty()) {
      args.push_back("--recno");
      args.push_back(c.recno);
    }
    const Result r = Run(args);
    EXPECT_EQ(r.rc, 0) << c.expr << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.expr;
  }
}

// UPPER (NAME) fails because of the space before the parenthesis.
TEST_F(DbftoolEvalTest, ErrorsGoToStandardErrorWithStatusOne) {
  struct {
    std::string expr;
    std::string err;
  } cases[] = {
      {"UPPER (NAME)", "dbftool: There is no function for UPPER\n"},
      {"AGE / 0", "dbftool: Division by zero\n"},
      {"NAME + 1", "dbftool: The two sides of an operation do not match\n"},
      {"(NAME", "dbftool: Missing closing parentheses\n"},
  };
  for (const auto& c : cases) {
    const Result r = Run({"eval", table_, c.expr, "--recno", "1"});
    EXPECT_EQ(r.rc, 1) << c.expr;
    EXPECT_EQ(r.out, "") << c.expr;
    EXPECT_EQ(r.err, c.err) << c.expr;
  }
  // With no expression the status is 2, apart from the 1 of an expression that fails.
  EXPECT_EQ(Run({"eval", table_}).rc, 2);
}

}  // namespace
