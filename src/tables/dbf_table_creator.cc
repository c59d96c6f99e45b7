/*
 * Creates an empty table file from a list of "NAME;T;LEN;DEC" field entries and then opens the
 * assigned dataset on it. Execute first checks that a dataset is assigned and closed. It builds
 * the path from the dataset's resolved database directory and table name, and asks before
 * replacing an existing file unless overwriting is on. It then parses and checks every entry and
 * feeds the fields to a builder for the chosen table kind. The dataset is opened only after the
 * builder has completed and been released.
 */
#include "tables/dbf_table_creator.h"

#include <cctype>
#include <memory>

#include "core/errors.h"
#include "core/ui.h"
#include "platform/file.h"
#include "tables/alias_list.h"
#include "tables/dbf_data_set.h"
#include "text/codepage.h"

namespace vpdir::tables {

using core::DbfError;
namespace msg = core::msg;

namespace {

// A whole decimal number: optional leading blanks and sign, then digits
// only.
bool ParseInt(std::string_view s, int* out) {
  // Blanks are skipped only before the sign. " -12" gives -12, while "12 ", "-" and "" fail. A
  // value above 1000000000 fails, so the cast to int cannot overflow.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
    if (v > 1000000000) return false;
  }
  *out = static_cast<int>(negative ? -v : v);
  return true;
}

}  // namespace

// For "NAME;C;10;2", the first ";" at 4 ends the name, the type is 'C', and the rest "10;2" splits
// into width 10 and decimals 2. At most three characters after the width's separator are read as
// decimals. Names that are equal once upper-cased count as duplicates and make the list invalid.
std::vector<DbfTableCreator::FieldSpec> DbfTableCreator::ParseFields() const {
  if (create_fields_.empty()) throw DbfError(msg::kFieldListInvalid);
  std::vector<FieldSpec> specs;
  std::vector<std::string> upper_names;
  for (const std::string& entry : create_fields_) {
    const std::string_view e(entry);
    const size_t p1 = e.find(';');
    if (p1 == std::string_view::npos || p1 == 0)
      throw DbfError(msg::kFieldListInvalid);
    FieldSpec spec;
    spec.name = entry.substr(0, p1);
    // Exactly one type letter, then ";".
    if (e.size() < p1 + 3 || e[p1 + 2] != ';')
      throw DbfError(msg::kFieldListInvalid);
    spec.type = e[p1 + 1];
    const std::string_view rest = e.substr(p1 + 3);
    const size_t p3 = rest.find(';');
    if (p3 == std::string_view::npos ||
        !ParseInt(rest.substr(0, p3), &spec.width))
      throw DbfError(msg::kFieldListInvalid);
    if (!ParseInt(rest.substr(p3 + 1, 3), &spec.decimals))
      throw DbfError(msg::kFieldListInvalid);
    std::string upper = text::UpperAnsi(spec.name);
    for (const std::string& seen : upper_names)
      if (seen == upper) throw DbfError(msg::kFieldListInvalid);
    upper_names.push_back(std::move(upper));
    specs.push_back(std::move(spec));
  }
  return specs;
}

// The dataset checks and the overwrite question come before the field list is parsed. An invalid
// list therefore raises after the user has agreed, but still before any file is written. Errors
// from InsertField are not caught; only a DbfError from Complete becomes false.
bool DbfTableCreator::Execute() {
  if (dbf_table_ == nullptr) throw DbfError(msg::kTableNotAssigned);
  if (dbf_table_->active()) throw DbfError(msg::kTableIsOpen);
  const std::string path =
      AliasList::Instance().Resolve(dbf_table_->database_name()) +
      dbf_table_->table_name();
  if (platform::FileExists(path) && !auto_overwrite_ &&
      !core::CurrentUi().Question("", msg::kTableExistsOverwrite))
    return false;
  const std::vector<FieldSpec> specs = ParseFields();
  std::unique_ptr<dbf::DbfBuilder> builder = dbf::MakeBuilder(dbf_type_, path);
  for (const FieldSpec& f : specs)
    builder->InsertField(f.name, f.type, f.width, f.decimals);
  try {
    builder->Complete();
  } catch (const DbfError&) {
    // The file could not be written.
    return false;
  }
  // The builder is released before the dataset opens the file that the builder wrote.
  builder.reset();
  dbf_table_->Open();
  return true;
}

}  // namespace vpdir::tables
