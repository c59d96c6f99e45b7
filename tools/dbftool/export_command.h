// dbftool export: a table into an SQLite database file, or as a PostgreSQL
// script (CREATE TABLE and COPY data) for psql.
#ifndef VPDIR_TOOLS_DBFTOOL_EXPORT_COMMAND_H_
#define VPDIR_TOOLS_DBFTOOL_EXPORT_COMMAND_H_

#include <string>

#include "commands.h"

namespace CLI {
class App;
}

namespace vpdir::dbftool {

struct ExportOptions {
  std::string to;          // "sqlite" or "postgres"
  std::string output;      // the database file (sqlite)
  std::string table_name;  // the SQL table; default: the file's base name
  bool include_deleted = false;
};

// The subcommand "export" with its options; *o and *e receive them.
CLI::App* AddExportCommand(CLI::App* app, Options* o, ExportOptions* e);

// Runs the export. Throws the engine's errors and ExportError (status 1),
// UsageError (status 2).
int Export(const Options& o, const ExportOptions& e);

// The SQL name of a table file: its base name without the extension, in
// lower case (Cyrillic letters too), as UTF-8.
std::string SqlTableName(const std::string& table_file);

}  // namespace vpdir::dbftool

#endif  // VPDIR_TOOLS_DBFTOOL_EXPORT_COMMAND_H_
