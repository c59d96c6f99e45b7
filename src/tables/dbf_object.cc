#include "tables/dbf_object.h"

namespace vpdir::tables {

DbfObject::DbfObject(const std::string& name, bool read_write, bool shared)
    : cursor::DbfHandler(name, read_write, shared) {}

bool DbfObject::FilterAccepts() {
  if (table_state() == dbf::TableState::kBuildingIndex) return true;
  if (!cursor::DbfHandler::FilterAccepts()) return false;
  return !accept_hook_ || accept_hook_();
}

void DbfObject::StatusReport(int a, int b, int c) {
  if (status_hook_)
    status_hook_(a, b, c);
  else
    cursor::DbfHandler::StatusReport(a, b, c);
}

}  // namespace vpdir::tables
