/*
 * Acceptance runs the handler's own visibility test before the hook. Progress goes to the
 * installed sink, or else to the handler's own handling.
 */
#include "tables/dbf_object.h"

namespace vpdir::tables {

DbfObject::DbfObject(const std::string& name, bool read_write, bool shared)
    : cursor::DbfHandler(name, read_write, shared) {}

bool DbfObject::FilterAccepts() {
  // Building an index must see every record, so neither the handler's test nor the hook is
  // consulted.
  if (table_state() == dbf::TableState::kBuildingIndex) return true;
  if (!cursor::DbfHandler::FilterAccepts()) return false;
  return !accept_hook_ || accept_hook_();
}

core::ProgressSink& DbfObject::Progress() {
  return progress_ != nullptr ? *progress_ : cursor::DbfHandler::Progress();
}

}  // namespace vpdir::tables
