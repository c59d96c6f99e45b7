// Workbooks for the import tests, written by the sample generator
// tools/sample/make_workbook.py with Debian's Python: a generated
// directory with its expected rows, or a sheet of given cells.
#ifndef VPDIR_TESTS_APP_WORKBOOK_UTIL_H_
#define VPDIR_TESTS_APP_WORKBOOK_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "support/run_process.h"

namespace vpdir::app::testing {

using test_support::ShellQuote;

// A number shown as a date: {year, month, day}, or with hours, minutes
// and seconds after them for a date and time.
struct DateCell {
  std::vector<int> parts;
};

// A cell of a test sheet: empty, a number, a text (UTF-8) or a date.
using Cell = std::variant<std::monostate, double, std::string, DateCell>;
using Sheet = std::vector<std::vector<Cell>>;

// Runs the generator with args (already quoted for the shell).
inline void GenerateWorkbook(const std::string& args) {
  const std::string command = "/usr/bin/python3 " +
                              ShellQuote(std::string(VPDIR_SOURCE_DIR) +
                                         "/tools/sample/make_workbook.py") +
                              " " + args;
  ASSERT_EQ(std::system(command.c_str()), 0)
      << command << " (needs python3-xlwt)";
}

inline std::string JsonCell(const Cell& cell) {
  if (std::holds_alternative<std::monostate>(cell)) return "null";
  if (const DateCell* date = std::get_if<DateCell>(&cell)) {
    std::string out =
        date->parts.size() > 3 ? "{\"datetime\": [" : "{\"date\": [";
    for (size_t i = 0; i < date->parts.size(); ++i)
      out += (i ? "," : "") + std::to_string(date->parts[i]);
    return out + "]}";
  }
  if (const double* d = std::get_if<double>(&cell)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", *d);
    return buf;
  }
  std::string out = "\"";
  for (char c : std::get<std::string>(cell)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Writes the workbook `book` (UTF-8 path; .xls or .xlsx) with `rows` on
// its fourth sheet (of `sheets`); the cells pass through the JSON file
// `cells`. `more_args` go to the generator as they are ("--damage KIND").
inline void WriteSheetWorkbook(const std::string& book, const Sheet& rows,
                               int sheets, const std::string& cells,
                               const std::string& more_args = "") {
  std::string json = "{\"sheets\": " + std::to_string(sheets) + ", \"rows\": [";
  for (size_t r = 0; r < rows.size(); ++r) {
    json += r ? ",[" : "[";
    for (size_t c = 0; c < rows[r].size(); ++c) {
      json += (c ? "," : "") + JsonCell(rows[r][c]);
    }
    json += "]";
  }
  json += "]}";
  std::ofstream(cells) << json;
  GenerateWorkbook(ShellQuote(book) + " --cells " + ShellQuote(cells) +
                   (more_args.empty() ? "" : " " + more_args));
}

// Reads the generator's --expect file: one line of 14 tab-separated values
// per data row (sheet row number first) into *want, and the row the
// import must stop at into *end_row.
inline void ReadExpectedRows(const std::string& path,
                             std::vector<std::vector<std::string>>* want,
                             int* end_row) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) fields.push_back(field);
    if (line.back() == '\t') fields.push_back("");
    if (fields[0] == "#end_row") {
      *end_row = std::stoi(fields[1]);
      continue;
    }
    ASSERT_EQ(fields.size(), 14u) << line;
    want->push_back(fields);
  }
}

}  // namespace vpdir::app::testing

#endif  // VPDIR_TESTS_APP_WORKBOOK_UTIL_H_
