// Helpers of the interoperability, real-file and damaged-input tests: the
// Python readers and writers of tests/dbf/py/, and a table printed in the
// canonical form of tests/dbf/py/canon.py as this engine reads it.
#ifndef VPDIR_TESTS_DBF_INTEROP_UTIL_H_
#define VPDIR_TESTS_DBF_INTEROP_UTIL_H_

#include <stdio.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/dbf_date.h"
#include "core/errors.h"
#include "dbf/dbf_fields.h"
#include "gtest/gtest.h"
#include "support/file_bytes.h"
#include "support/run_process.h"

namespace vpdir::dbf::interop {

using test_support::Hex;

struct PyResult {
  int status = -1;  // exit status; -1 when the interpreter did not run
  std::string out;  // stdout and stderr
};

// Runs a script of tests/dbf/py/ with Debian's Python (where python3-dbf
// and python3-dbfread live) in directory dir.
inline PyResult RunPy(const std::string& script,
                      const std::vector<std::string>& args,
                      const std::string& dir = "/tmp") {
  const auto quote = test_support::ShellQuote;
  std::string cmd =
      "cd " + quote(dir) + " && /usr/bin/python3 " +
      quote(std::string(VPDIR_SOURCE_DIR) + "/tests/dbf/py/" + script);
  for (const std::string& a : args) cmd += " " + quote(a);
  cmd += " 2>&1";
  PyResult r;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The value of field n of the current record in the canonical form.
inline std::string EngineValue(DbfFields& t, int n) {
  const char type = t.FieldType(n);
  const std::string raw = t.FieldGetN(n);
  const bool blank = raw.find_first_not_of(' ') == std::string::npos;
  char num[64];
  auto number = [&](double v) {
    std::snprintf(num, sizeof num, "n:%.17g", v);
    return std::string(num);
  };
  if (type == 'M' || type == 'G' || (type == 'B' && !t.is_vfp())) {
    size_t size = t.MemoSize(n);
    std::string text(size, '\0');
    t.MemoRead(n, text.data(), &size);
    text.resize(size);
    return "m:" + Hex(text);
  }
  const core::DbfDate& dates = core::DbfDate::Instance();
  switch (type) {
    case 'L':
      return t.LogicGet(n) ? "l:T" : "l:F";
    case 'D': {
      const int32_t day = t.DateGet(n);
      return day == 0 ? "null" : "d:" + dates.DateToText(day);
    }
    case 'N':
    case 'F':
      return blank ? "null" : number(t.NumberGet(n));
    case 'C':
      return "s:" + Hex(t.StringGet(n));
    default:
      break;
  }
  if (t.is_vfp()) {
    switch (type) {
      case 'I':
      case 'Y':
      case 'B':
        return number(t.NumberGet(n));
      case 'T': {
        if (raw == std::string(8, '\0')) return "null";
        // Milliseconds since day 1721425, as the engine gives them.
        const double v = t.NumberGet(n);
        const double days = std::floor(v / 86400000.0);
        const int64_t ms = static_cast<int64_t>(v - days * 86400000.0);
        char time[32];
        std::snprintf(
            time, sizeof time, " %02d:%02d:%02d.%03d",
            static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
            static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
        return "t:" + dates.DateToText(static_cast<int32_t>(days) + 1721425) +
               time;
      }
      default:
        break;
    }
  }
  return "x:" + Hex(raw);
}

inline std::string FieldLine(int n, std::string_view name, char type,
                             int length, int decimals) {
  return "field\t" + std::to_string(n) + "\t" + Hex(name) + "\t" +
         std::string(1, type) + "\t" + std::to_string(length) + "\t" +
         std::to_string(decimals);
}

// The field definitions and every record (in physical order, deleted ones
// too) of an open table, in the canonical form.
inline std::vector<std::string> EngineDump(DbfFields& t) {
  std::vector<std::string> lines;
  for (int n = 1; n <= t.field_count(); ++n)
    lines.push_back(FieldLine(n, t.FieldName(n), t.FieldType(n), t.FieldLen(n),
                              t.FieldDecimals(n)));
  for (t.GetRec(core::kNavTop); !t.eof(); t.GetRec(core::kNavNext)) {
    const std::string r = std::to_string(t.recno());
    lines.push_back(r + "\t0\tdel:" + (t.IsDeleted() ? "1" : "0"));
    for (int n = 1; n <= t.field_count(); ++n)
      lines.push_back(r + "\t" + std::to_string(n) + "\t" + EngineValue(t, n));
  }
  return lines;
}

// Compares two canonical dumps line by line, reporting at most 20
// differences; lines for which skip() is true are left out of both.
inline void ExpectSameLines(
    const std::vector<std::string>& want, const std::vector<std::string>& got,
    const std::function<bool(const std::string&)>& skip = nullptr) {
  std::vector<std::string> a, b;
  for (const auto& l : want)
    if (!skip || !skip(l)) a.push_back(l);
  for (const auto& l : got)
    if (!skip || !skip(l)) b.push_back(l);
  EXPECT_EQ(a.size(), b.size()) << "number of lines";
  int reported = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()) && reported < 20; ++i) {
    if (a[i] != b[i]) {
      ADD_FAILURE() << "line " << i + 1 << "\n  expected: " << a[i]
                    << "\n  read here: " << b[i];
      ++reported;
    }
  }
}

// Runs dbf_dump.py on a table; a missing reader package or any other
// failure of the script fails the test with the script's own message.
inline std::vector<std::string> PythonDump(const std::string& table,
                                           const std::string& reader) {
  const PyResult r = RunPy("dbf_dump.py", {table, "--reader", reader});
  EXPECT_EQ(r.status, 0) << "dbf_dump.py (" << reader << ") on " << table
                         << " failed:\n"
                         << r.out;
  return r.status == 0 ? Lines(r.out) : std::vector<std::string>();
}

}  // namespace vpdir::dbf::interop

#endif  // VPDIR_TESTS_DBF_INTEROP_UTIL_H_
