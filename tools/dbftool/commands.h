// The commands of dbftool. Each returns the process exit status and throws
// the engine's errors (status 1) or UsageError (status 2).
#ifndef VPDIR_TOOLS_DBFTOOL_COMMANDS_H_
#define VPDIR_TOOLS_DBFTOOL_COMMANDS_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbf/dbf_fields.h"
#include "text_io.h"

namespace vpdir::dbftool {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::string table;
  std::string schema;
  std::string kind = "dbase3";
  bool oem = false;
  bool ansi = false;
  bool raw = false;
  bool exclusive = false;
  bool force = false;     // create: replace an existing table
  bool dry_run = false;   // append: check the input, store nothing
  bool no_index = false;  // leave the production index closed
  bool deleted = false;
  bool recno = false;
  std::vector<int64_t> recnos;
  int64_t recno_value = 0;
  std::string field;
  std::string value;
  std::string expression;
  TextMode mode = TextMode::kAnsi;
  TextFormat format = TextFormat::kTsv;  // --format of append and dump
  // Index files and orders (index_commands.h).
  std::vector<std::string> index_files;  // --index / --file, repeatable
  std::string index_file;                // --file of one index file
  std::string tag;
  std::string filter;
  std::string key_expression;
  std::string for_expression;
  bool unique = false;
  bool descending = false;
  bool exact = false;
  bool soft = false;
  std::string seek_key;
  std::string keys_file;
};

// The text mode a table asks for by its language byte: CP866 for 0x26 and
// 0x65 (the DOS code pages dBase marks so), Windows-1251 for anything else
// (0xC9, and 0 as this program has always read it); Windows-1251 when the
// table cannot be read (the command then reports why).
TextMode TableTextMode(const std::string& table);

int Info(const Options& o);
int Create(const Options& o);
int Append(const Options& o);
int Dump(const Options& o);
int SetDeleted(const Options& o, bool deleted);
int Replace(const Options& o);

// A record as dump prints it (with the columns o asks for), newline ended.
std::string RecordLine(dbf::DbfFields& t, const Options& o);
// The same appended to *out.
void AppendRecordLine(dbf::DbfFields& t, const Options& o, TextBuffer* out);

// Formats the current record of a table as dump prints it, for many
// records: the fields' kinds looked up once, each line written straight
// into the output buffer.
class LineFormatter {
 public:
  // t and o outlive the formatter.
  LineFormatter(dbf::DbfFields* t, const Options& o);
  void Append(TextBuffer* out);

 private:
  dbf::DbfFields* t_;
  const Options& o_;
  OutputCoder coder_;
  char separator_;
  std::vector<bool> plain_;  // field n - 1 is written from the record
  size_t room_ = 0;          // bytes a line of the plain fields may take
};
// eval TABLE EXPR [--recno N]: one TYPE<TAB>VALUE line for record N (when
// recno is set), else for every record in physical order.
int Eval(const Options& o);
// restructure TABLE --schema S: the table re-created with the fields of S,
// keeping the data of the fields it shares with the old ones (the helper
// layer's TableService mode 4, silent); the old files stay beside it as
// *_old.dbf / *_old.mdx and the production index's tags are rebuilt.
int Restructure(const Options& o);
// repair TABLE [--file INDEX]... [--tag T --key EXPR]: recounts the table
// from its size (a partial last record cut away into a side file), rebuilds
// a damaged memo file from its readable memos and damaged index files from
// their tag definitions (or from --tag/--key when those cannot be read);
// reports what it did and keeps a copy of every file it rewrites.
int Repair(const Options& o);

}  // namespace vpdir::dbftool

#endif  // VPDIR_TOOLS_DBFTOOL_COMMANDS_H_
