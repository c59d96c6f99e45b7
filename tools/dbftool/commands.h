// The commands of dbftool. Each returns the process exit status and throws
// the engine's errors (status 1) or UsageError (status 2).
#ifndef VPDIR_TOOLS_DBFTOOL_COMMANDS_H_
#define VPDIR_TOOLS_DBFTOOL_COMMANDS_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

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
  bool raw = false;
  bool exclusive = false;
  bool deleted = false;
  bool recno = false;
  std::vector<int64_t> recnos;
  int64_t recno_value = 0;
  std::string field;
  std::string value;
  std::string expression;
  TextMode mode = TextMode::kAnsi;
};

int Info(const Options& o);
int Create(const Options& o);
int Append(const Options& o);
int Dump(const Options& o);
int SetDeleted(const Options& o, bool deleted);
int Replace(const Options& o);
// eval TABLE EXPR [--recno N]: one TYPE<TAB>VALUE line for record N (when
// recno is set), else for every record in physical order.
int Eval(const Options& o);

}  // namespace vpdir::dbftool

#endif  // VPDIR_TOOLS_DBFTOOL_COMMANDS_H_
