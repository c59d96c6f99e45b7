// The small table several table tests start from.
#ifndef VPDIR_TESTS_DBF_NUMBERED_TABLE_H_
#define VPDIR_TESTS_DBF_NUMBERED_TABLE_H_

#include <string>

#include "dbf/dbf_fields.h"
#include "support/make_table.h"
#include "support/temp_dir.h"

namespace vpdir::dbf {

// Creates name in dir with NAME C(10) and NUM N(5,0) holding "R1".."Rn"
// and 1..n; returns its path.
inline std::string MakeTable(const test_support::TempDir& dir, int records,
                             const std::string& name = "t.dbf") {
  const std::string path = dir.File(name);
  test_support::MakeTable(path, {{"NAME", 'C', 10, 0}, {"NUM", 'N', 5, 0}});
  DbfFields t(path, true, false);
  for (int i = 1; i <= records; ++i) {
    t.BlankRecord();
    t.StringPut(1, "R" + std::to_string(i));
    t.NumberPut(2, i);
    t.AppendRec();
  }
  return path;
}

}  // namespace vpdir::dbf

#endif  // VPDIR_TESTS_DBF_NUMBERED_TABLE_H_
