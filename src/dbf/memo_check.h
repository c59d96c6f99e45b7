// Verification of a table's memo file against its records: every memo
// pointer lies in the file and leads to a memo whose length fits the file,
// no block belongs to two records' memos or to a memo and the free chain,
// and the free chain is well formed.
#ifndef VPDIR_DBF_MEMO_CHECK_H_
#define VPDIR_DBF_MEMO_CHECK_H_

#include <string>
#include <vector>

#include "dbf/dbf_fields.h"

namespace vpdir::dbf {

// One line per fault found, naming the record and field ("record 3 field
// NOTE: …") or the free chain; empty for a sound memo file or a table
// without one. Moves the table's current record.
std::vector<std::string> CheckMemos(DbfFields* table);

}  // namespace vpdir::dbf

#endif  // VPDIR_DBF_MEMO_CHECK_H_
