// A new empty table made by the engine's own builder from a field list.
#ifndef VPDIR_TESTS_SUPPORT_MAKE_TABLE_H_
#define VPDIR_TESTS_SUPPORT_MAKE_TABLE_H_

#include <string>
#include <vector>

#include "dbf/dbf_builder.h"
#include "support/table_field.h"

namespace vpdir::test_support {

// Creates the table at path (an existing file is replaced) with the fields
// in order, each given to the builder as it stands (so the builder's own
// rules apply: D is 8 wide, M 10 and so on). Builders write language byte
// 0.
inline void MakeTable(const std::string& path,
                      const std::vector<FieldSpec>& fields,
                      dbf::TableKind kind = dbf::TableKind::kDBaseIII) {
  auto b = dbf::MakeBuilder(kind, path);
  for (const FieldSpec& f : fields)
    b->InsertField(f.name, f.type, f.width, f.decimals);
  b->Complete();
}

}  // namespace vpdir::test_support

#endif  // VPDIR_TESTS_SUPPORT_MAKE_TABLE_H_
