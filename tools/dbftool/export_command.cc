// dbftool export: the records of a table, field by field, as SQL values.
//
// Every field becomes a column of the type that holds its values exactly:
//
//   field                 PostgreSQL            SQLite (declared; stored as)
//   C, V                  text                  TEXT
//   M                     text (whole)          TEXT
//   N with decimals       numeric(p,s)          NUMERIC(p,s); REAL or INTEGER
//   N without, width<=9   integer               INTEGER
//   N without, <=18       bigint                INTEGER
//   N without, wider      numeric(w,0)          NUMERIC(w,0)
//   F, B (Visual FoxPro)  double precision      REAL
//   I                     integer               INTEGER
//   Y                     numeric(19,4)         NUMERIC(19,4)
//   D                     date                  DATE; ISO text YYYY-MM-DD
//   T                     timestamp             TIMESTAMP; ISO text
//   L                     boolean               BOOLEAN; 1 or 0
//   G, Q, B (memo)        bytea                 BLOB
//
// SQLite keeps at most 15 significant digits when it turns a decimal into a
// REAL. A numeric column holding a value of more digits is therefore
// declared TEXT there and holds every value as its exact decimal text. To
// know that before the first row is written, and to widen numeric(p,s) for
// values written wider than the field says (a whole number of all the
// width in a field with decimals), a first pass reads the numeric fields of
// every record. Blank fields (and empty memos) are NULL; a value that is
// neither blank nor valid for its type stops the export with the record
// number and field.
#include "export_command.h"

#include <sqlite3.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/bytes.h"
#include "core/dbf_date.h"
#include "core/navigation.h"
#include "index_commands.h"
#include "text/codepage.h"

namespace vpdir::dbftool {
namespace {

class ExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a column holds, whatever the database.
enum class Kind {
  kText,       // C, V and unknown types: trailing blanks dropped
  kMemo,       // M: the memo text whole
  kInteger,    // N without decimals, I
  kDecimal,    // N with decimals (or too wide for bigint), Y
  kDouble,     // F, and B in Visual FoxPro tables
  kDate,       // D
  kTimestamp,  // T
  kBoolean,    // L
  kBlob,       // G, Q, B outside Visual FoxPro: the bytes whole
  kDeleted,    // the deletion mark (with --deleted)
};

struct Column {
  int field = 0;  // 1-based; 0 for the deletion mark
  char type = 0;
  std::string name;  // UTF-8, lower case, unique in the table
  Kind kind = Kind::kText;
  int width = 0;
  int decimals = 0;
  int null_bit = -1;  // its bit in _NullFlags (Visual FoxPro), -1: none
  // What the records hold (numeric kinds; from the first pass).
  int int_digits = 0;
  int frac_digits = 0;
  bool integral = true;     // no value has a fraction
  bool fits_int64 = true;   // every value is a 64-bit integer
  bool fits_double = true;  // every value has at most 15 significant digits
};

enum class CellKind {
  kNull,
  kText,     // text: UTF-8; date, timestamp: ISO text
  kInteger,  // integer
  kDecimal,  // text: the exact decimal; integer or real as SQLite stores it
  kDouble,   // real; text: the shortest text that reads back as real
  kBoolean,  // integer 0 or 1
  kBlob,     // text: the bytes
};

struct Cell {
  CellKind kind = CellKind::kNull;
  std::string text;
  int64_t integer = 0;
  double real = 0;
};

// A decimal number as text: sign, integer digits without leading zeros,
// fraction digits without trailing zeros.
struct Decimal {
  bool negative = false;
  std::string integer;
  std::string fraction;

  std::string Text() const {
    std::string s = negative ? "-" : "";
    s += integer.empty() ? "0" : integer;
    if (!fraction.empty()) s += "." + fraction;
    return s;
  }
  int SignificantDigits() const {
    if (!integer.empty())
      return static_cast<int>(integer.size() + fraction.size());
    size_t lead = 0;
    while (lead < fraction.size() && fraction[lead] == '0') ++lead;
    return static_cast<int>(fraction.size() - lead);
  }
};

constexpr int kDoubleDigits = 15;  // what a REAL keeps of a decimal exactly
constexpr int kInt64Digits = 18;   // every number of 18 digits is an int64

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
    s.remove_suffix(1);
  return s;
}

// [+-]digits[.digits], at least one digit; blanks around it already gone.
std::optional<Decimal> ParseDecimal(std::string_view s) {
  Decimal d;
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    d.negative = s[i] == '-';
    ++i;
  }
  size_t digits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
    if (!(d.integer.empty() && s[i] == '0')) d.integer += s[i];
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits)
      d.fraction += s[i];
  }
  if (i != s.size() || digits == 0) return std::nullopt;
  while (!d.fraction.empty() && d.fraction.back() == '0') d.fraction.pop_back();
  if (d.integer.empty() && d.fraction.empty()) d.negative = false;  // -0
  return d;
}

// The shortest text that reads back as the same double.
std::string DoubleText(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "YYYYMMDD" of a real calendar day (years 1..9999) -> "YYYY-MM-DD".
std::optional<std::string> IsoDate(std::string_view s) {
  if (s.size() != 8) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  const auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  const int y = num(0, 4), m = num(4, 2), d = num(6, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
  if (d > kDays[m - 1] + (m == 2 && LeapYear(y) ? 1 : 0)) return std::nullopt;
  std::string iso(s.substr(0, 4));
  iso += '-';
  iso += s.substr(4, 2);
  iso += '-';
  iso += s.substr(6, 2);
  return iso;
}

std::string Lower(const std::string& utf8) {
  return text::Cp1251ToUtf8(text::LowerAnsi(text::Utf8ToCp1251(utf8)));
}

// "name" with inner quotes doubled: an identifier both databases take as
// written.
std::string QuoteId(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

class Exporter {
 public:
  Exporter(const Options& o, const ExportOptions& e) : o_(o), e_(e) {}

  int Run() {
    Options plain = o_;
    plain.index_files.clear();
    plain.tag.clear();
    plain.no_index = true;  // physical order; a damaged index does not matter
    t_ = OpenToolTable(plain, false);
    table_name_ =
        e_.table_name.empty() ? SqlTableName(o_.table) : e_.table_name;
    MakeColumns();
    MeasureNumbers();
    if (e_.to == "sqlite") return ToSqlite();
    return ToPostgres();
  }

 private:
  void MakeColumns() {
    std::vector<std::string> taken;
    auto unique = [&](std::string name) {
      std::string candidate = name;
      for (int k = 2;; ++k) {
        bool clash = false;
        for (const std::string& n : taken) clash = clash || n == candidate;
        if (!clash) break;
        candidate = name + "_" + std::to_string(k);
      }
      taken.push_back(candidate);
      return candidate;
    };
    const bool vfp = t_->is_vfp();
    // Visual FoxPro marks the NULL values of the fields it allows them in
    // (flag 0x02 of the descriptor) by bits of the hidden _NullFlags field,
    // one bit per such field in field order. Varying-length fields take
    // bits there too; those tables are refused rather than misread.
    int null_bits = 0;
    for (int n = 1; vfp && n <= t_->field_count(); ++n) {
      if (t_->FieldType(n) == '0') null_field_ = n;
    }
    for (int n = 1; n <= t_->field_count(); ++n) {
      Column c;
      const size_t flags_at = static_cast<size_t>(n - 1) * 32 + 18;
      if (null_field_ > 0 && flags_at < t_->descriptor_area().size() &&
          (t_->descriptor_area()[flags_at] & 0x02) != 0 &&
          t_->FieldType(n) != '0') {
        c.null_bit = null_bits++;
      }
      if (null_field_ > 0 &&
          (t_->FieldType(n) == 'V' || t_->FieldType(n) == 'Q')) {
        throw ExportError("field " + ToOutput(t_->FieldName(n), o_.mode) +
                          " is of varying length, which cannot be exported");
      }
      c.field = n;
      c.type = t_->FieldType(n);
      c.width = t_->FieldLen(n);
      c.decimals = t_->FieldDecimals(n);
      switch (c.type) {
        case '0':
          continue;  // Visual FoxPro's hidden _NullFlags
        case 'C':
        case 'V':
          c.kind = Kind::kText;
          break;
        case 'M':
          c.kind = Kind::kMemo;
          break;
        case 'N':
          c.kind = c.decimals > 0 || c.width > kInt64Digits ? Kind::kDecimal
                                                            : Kind::kInteger;
          break;
        case 'F':
          c.kind = Kind::kDouble;
          break;
        case 'B':
          c.kind = vfp ? Kind::kDouble : Kind::kBlob;
          break;
        case 'I':
          c.kind = vfp ? Kind::kInteger : Kind::kText;
          break;
        case 'Y':
          c.kind = vfp ? Kind::kDecimal : Kind::kText;
          break;
        case 'T':
          c.kind = vfp ? Kind::kTimestamp : Kind::kText;
          break;
        case 'D':
          c.kind = Kind::kDate;
          break;
        case 'L':
          c.kind = Kind::kBoolean;
          break;
        case 'G':
        case 'Q':
          c.kind = Kind::kBlob;
          break;
        case 'P':
        case 'W':
          throw ExportError("field " + ToOutput(t_->FieldName(n), o_.mode) +
                            " is of type " + std::string(1, c.type) +
                            ", which cannot be exported");
        default:
          c.kind = Kind::kText;
          break;
      }
      const uint32_t binary = vfp ? dbf::VfpBinaryWidth(c.type) : 0;
      if (binary > 0 && static_cast<uint32_t>(c.width) != binary &&
          c.kind != Kind::kMemo && c.kind != Kind::kBlob) {
        throw ExportError("field " + ToOutput(t_->FieldName(n), o_.mode) +
                          " of type " + std::string(1, c.type) + " is " +
                          std::to_string(c.width) + " bytes wide, not " +
                          std::to_string(binary));
      }
      c.name = unique(Lower(ToOutput(t_->FieldName(n), o_.mode)));
      columns_.push_back(c);
    }
    if (e_.include_deleted) {
      Column c;
      c.kind = Kind::kDeleted;
      c.name = unique("_deleted");
      columns_.push_back(c);
    }
  }

  // Walks the records to export (physical order; deleted ones only with
  // --deleted), calling f for each.
  template <typename F>
  void ForEachRecord(F f) {
    if (t_->record_count() == 0) return;
    t_->GetRec(core::kNavTop);
    while (!t_->eof()) {
      if (e_.include_deleted || !t_->IsDeleted()) f();
      t_->GetRec(core::kNavNext);
    }
  }

  [[noreturn]] void Fail(const Column& c, const std::string& what) const {
    throw ExportError("record " + std::to_string(t_->recno()) + ", field " +
                      ToOutput(t_->FieldName(c.field), o_.mode) + ": " + what);
  }

  // The field's bytes as stored, full width.
  std::string Raw(const Column& c) const { return t_->FieldGetN(c.field); }

  // The decimal of an N or Y field; nullopt when blank.
  std::optional<Decimal> DecimalOf(const Column& c) const {
    if (c.type == 'Y') {
      const int64_t v = static_cast<int64_t>(core::DecodeLE64(Raw(c).data()));
      Decimal d;
      d.negative = v < 0;
      // The magnitude as unsigned: -INT64_MIN does not fit an int64.
      const uint64_t m =
          d.negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      if (m / 10000 != 0) d.integer = std::to_string(m / 10000);
      char frac[8];
      std::snprintf(frac, sizeof frac, "%04u",
                    static_cast<unsigned>(m % 10000));
      d.fraction = frac;
      while (!d.fraction.empty() && d.fraction.back() == '0')
        d.fraction.pop_back();
      if (m == 0) d.negative = false;
      return d;
    }
    const std::string raw = Raw(c);
    const std::string_view s = Trim(raw);
    if (s.empty()) return std::nullopt;
    std::optional<Decimal> d = ParseDecimal(s);
    if (!d) Fail(c, "\"" + std::string(s) + "\" is not a number");
    return d;
  }

  void MeasureNumbers() {
    bool any = false;
    for (const Column& c : columns_)
      any = any || c.kind == Kind::kInteger || c.kind == Kind::kDecimal;
    if (!any) return;
    ForEachRecord([&] {
      for (Column& c : columns_) {
        if (c.type != 'N' && !(c.type == 'Y' && c.kind == Kind::kDecimal))
          continue;
        if (IsNull(c)) continue;
        const std::optional<Decimal> d = DecimalOf(c);
        if (!d) continue;
        c.int_digits =
            std::max(c.int_digits, static_cast<int>(d->integer.size()));
        c.frac_digits =
            std::max(c.frac_digits, static_cast<int>(d->fraction.size()));
        c.integral = c.integral && d->fraction.empty();
        c.fits_int64 = c.fits_int64 && d->fraction.empty() &&
                       d->integer.size() <= static_cast<size_t>(kInt64Digits);
        c.fits_double =
            c.fits_double && d->SignificantDigits() <= kDoubleDigits;
      }
    });
    for (Column& c : columns_) {
      if (c.kind == Kind::kInteger && c.type == 'N' && !c.fits_int64)
        c.kind = Kind::kDecimal;  // a fraction where the field has none
    }
  }

  // numeric(p,s) holding every value of the field as declared and as found.
  std::pair<int, int> Precision(const Column& c) const {
    if (c.type == 'Y') return {19, 4};
    const int scale = std::max(c.decimals, c.frac_digits);
    int precision = c.decimals > 0 ? c.width - 1 : c.width;
    precision = std::max({precision, c.int_digits + scale, scale, 1});
    return {precision, scale};
  }

  std::string PostgresType(const Column& c) const {
    switch (c.kind) {
      case Kind::kText:
      case Kind::kMemo:
        return "text";
      case Kind::kInteger:
        return c.type == 'I' || c.width <= 9 ? "integer" : "bigint";
      case Kind::kDecimal: {
        const auto [p, s] = Precision(c);
        return "numeric(" + std::to_string(p) + "," + std::to_string(s) + ")";
      }
      case Kind::kDouble:
        return "double precision";
      case Kind::kDate:
        return "date";
      case Kind::kTimestamp:
        return "timestamp";
      case Kind::kBoolean:
      case Kind::kDeleted:
        return "boolean";
      case Kind::kBlob:
        return "bytea";
    }
    return "text";
  }

  std::string SqliteType(const Column& c) const {
    switch (c.kind) {
      case Kind::kText:
      case Kind::kMemo:
        return "TEXT";
      case Kind::kInteger:
        return "INTEGER";
      case Kind::kDecimal: {
        if (!c.fits_double && !c.fits_int64) return "TEXT";
        const auto [p, s] = Precision(c);
        return "NUMERIC(" + std::to_string(p) + "," + std::to_string(s) + ")";
      }
      case Kind::kDouble:
        return "REAL";
      case Kind::kDate:
        return "DATE";
      case Kind::kTimestamp:
        return "TIMESTAMP";
      case Kind::kBoolean:
      case Kind::kDeleted:
        return "BOOLEAN";
      case Kind::kBlob:
        return "BLOB";
    }
    return "TEXT";
  }

  // The memo of field c whole; nullopt when it has none.
  std::optional<std::string> Memo(const Column& c) {
    std::string memo;
    if (!t_->MemoReadAll(c.field, &memo)) {
      // No memo file: only a field that points at no memo is understood.
      const std::string raw = Raw(c);
      bool none = true;
      for (char ch : Trim(raw)) none = none && ch == '0';
      if (!(none || (t_->is_vfp() && raw.size() >= 4 &&
                     core::DecodeLE32(raw.data()) == 0))) {
        Fail(c, "the memo file cannot be read");
      }
      return std::nullopt;
    }
    if (memo.empty()) return std::nullopt;
    return memo;
  }

  // Whether _NullFlags marks the field's value NULL.
  bool IsNull(const Column& c) const {
    if (c.null_bit < 0) return false;
    const std::string flags = t_->FieldGetN(null_field_);
    const size_t byte = static_cast<size_t>(c.null_bit / 8);
    return byte < flags.size() &&
           (static_cast<unsigned char>(flags[byte]) >> (c.null_bit % 8) & 1);
  }

  Cell Read(const Column& c) {
    Cell cell;
    if (IsNull(c)) return cell;
    switch (c.kind) {
      case Kind::kDeleted:
        cell.kind = CellKind::kBoolean;
        cell.integer = t_->IsDeleted() ? 1 : 0;
        return cell;
      case Kind::kText: {
        const std::string raw = Raw(c);
        std::string_view s = raw;
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
          s.remove_suffix(1);
        if (s.empty()) return cell;
        cell.kind = CellKind::kText;
        cell.text = ToOutput(s, o_.mode);
        return cell;
      }
      case Kind::kMemo: {
        std::optional<std::string> memo = Memo(c);
        if (!memo) return cell;
        cell.kind = CellKind::kText;
        cell.text = ToOutput(*memo, o_.mode);
        return cell;
      }
      case Kind::kBlob: {
        if (c.type == 'Q') {
          cell.kind = CellKind::kBlob;
          cell.text = std::string(Raw(c));
          return cell;
        }
        std::optional<std::string> memo = Memo(c);
        if (!memo) return cell;
        cell.kind = CellKind::kBlob;
        cell.text = std::move(*memo);
        return cell;
      }
      case Kind::kInteger: {
        if (c.type == 'I') {
          cell.kind = CellKind::kInteger;
          cell.integer = static_cast<int32_t>(core::DecodeLE32(Raw(c).data()));
          return cell;
        }
        const std::optional<Decimal> d = DecimalOf(c);
        if (!d) return cell;
        cell.kind = CellKind::kInteger;
        const std::string text = d->Text();
        std::from_chars(text.data(), text.data() + text.size(), cell.integer);
        cell.text = text;
        return cell;
      }
      case Kind::kDecimal: {
        const std::optional<Decimal> d = DecimalOf(c);
        if (!d) return cell;
        cell.kind = CellKind::kDecimal;
        cell.text = d->Text();
        if (d->fraction.empty() &&
            d->integer.size() <= static_cast<size_t>(kInt64Digits)) {
          std::from_chars(cell.text.data(), cell.text.data() + cell.text.size(),
                          cell.integer);
          cell.real = static_cast<double>(cell.integer);
        } else {
          cell.integer = INT64_MIN;  // not a whole number: the real counts
          std::from_chars(cell.text.data(), cell.text.data() + cell.text.size(),
                          cell.real);
        }
        return cell;
      }
      case Kind::kDouble: {
        if (c.type == 'B') {
          cell.real = core::DecodeLEDouble(Raw(c).data());
        } else {
          const std::string raw = Raw(c);
          std::string_view s = Trim(raw);
          if (s.empty()) return cell;
          const std::string_view given = s;
          if (s.front() == '+') s.remove_prefix(1);
          const auto r =
              std::from_chars(s.data(), s.data() + s.size(), cell.real);
          if (r.ec != std::errc() || r.ptr != s.data() + s.size())
            Fail(c, "\"" + std::string(given) + "\" is not a number");
        }
        cell.kind = CellKind::kDouble;
        cell.text = DoubleText(cell.real);
        return cell;
      }
      case Kind::kDate: {
        const std::string s = Raw(c);
        const std::string_view trimmed = Trim(s);
        if (trimmed.empty() || trimmed == "00000000") return cell;
        const std::optional<std::string> iso = IsoDate(s);
        if (!iso) Fail(c, "\"" + std::string(s) + "\" is not a date");
        cell.kind = CellKind::kText;
        cell.text = *iso;
        return cell;
      }
      case Kind::kTimestamp: {
        const std::string raw = Raw(c);
        const char* p = raw.data();
        const int32_t day = static_cast<int32_t>(core::DecodeLE32(p));
        const int32_t ms = static_cast<int32_t>(core::DecodeLE32(p + 4));
        if (day == 0 && ms == 0) return cell;
        const std::optional<std::string> date =
            day > 0 ? IsoDate(core::DbfDate::Instance().DateToText(day))
                    : std::nullopt;
        if (!date || ms < 0 || ms >= 86400000)
          Fail(c, "day " + std::to_string(day) + ", millisecond " +
                      std::to_string(ms) + " is not a date and time");
        char time[32];
        std::snprintf(time, sizeof time, " %02d:%02d:%02d", ms / 3600000,
                      ms / 60000 % 60, ms / 1000 % 60);
        cell.kind = CellKind::kText;
        cell.text = *date + time;
        if (ms % 1000 != 0) {
          std::snprintf(time, sizeof time, ".%03d", ms % 1000);
          cell.text += time;
        }
        return cell;
      }
      case Kind::kBoolean: {
        const std::string raw = Raw(c);
        const char b = raw.empty() ? ' ' : raw[0];
        if (b == 'T' || b == 't' || b == 'Y' || b == 'y') {
          cell.kind = CellKind::kBoolean;
          cell.integer = 1;
        } else if (b == 'F' || b == 'f' || b == 'N' || b == 'n') {
          cell.kind = CellKind::kBoolean;
          cell.integer = 0;
        }
        return cell;  // blank or '?': not known
      }
    }
    return cell;
  }

  // --- SQLite ---

  int ToSqlite() {
    namespace fs = std::filesystem;
    const fs::path output(e_.output);
    std::error_code ec;
    if (fs::exists(output, ec) && !o_.force) {
      throw ExportError(e_.output + " exists; --force replaces it");
    }
    // Built beside it under another name and renamed when complete: a failed
    // export leaves no half-filled database, and --force loses the old one
    // only to a complete new one.
    const fs::path part = fs::path(e_.output + ".part");
    fs::remove(part, ec);
    struct Db {
      sqlite3* db = nullptr;
      ~Db() { sqlite3_close(db); }
    } db;
    const auto check = [&](int rc, const char* what) {
      if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw ExportError(
            std::string("SQLite: ") + what + ": " +
            (db.db != nullptr ? sqlite3_errmsg(db.db) : sqlite3_errstr(rc)));
      }
    };
    try {
      check(
          sqlite3_open_v2(part.c_str(), &db.db,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
          "open");
      std::string create = "CREATE TABLE " + QuoteId(table_name_) + " (";
      std::string insert = "INSERT INTO " + QuoteId(table_name_) + " VALUES (";
      for (size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) {
          create += ", ";
          insert += ", ";
        }
        create += QuoteId(columns_[i].name) + " " + SqliteType(columns_[i]);
        insert += "?";
      }
      create += ")";
      insert += ")";
      check(sqlite3_exec(db.db, "PRAGMA journal_mode=MEMORY", nullptr, nullptr,
                         nullptr),
            "journal mode");
      check(sqlite3_exec(db.db, "BEGIN", nullptr, nullptr, nullptr), "begin");
      check(sqlite3_exec(db.db, create.c_str(), nullptr, nullptr, nullptr),
            "create table");
      sqlite3_stmt* raw_stmt = nullptr;
      check(sqlite3_prepare_v2(db.db, insert.c_str(), -1, &raw_stmt, nullptr),
            "prepare");
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(
          raw_stmt, sqlite3_finalize);
      ForEachRecord([&] {
        for (size_t i = 0; i < columns_.size(); ++i) {
          Bind(stmt.get(), static_cast<int>(i) + 1, columns_[i],
               Read(columns_[i]), check);
        }
        check(sqlite3_step(stmt.get()), "insert");
        sqlite3_reset(stmt.get());
      });
      stmt.reset();
      check(sqlite3_exec(db.db, "COMMIT", nullptr, nullptr, nullptr), "commit");
      check(sqlite3_close(db.db), "close");
      db.db = nullptr;
      fs::rename(part, output);
    } catch (...) {
      sqlite3_close(db.db);
      db.db = nullptr;
      fs::remove(part, ec);
      throw;
    }
    return 0;
  }

  template <typename Check>
  void Bind(sqlite3_stmt* stmt, int i, const Column& c, const Cell& cell,
            const Check& check) {
    int rc = SQLITE_OK;
    switch (cell.kind) {
      case CellKind::kNull:
        rc = sqlite3_bind_null(stmt, i);
        break;
      case CellKind::kText:
        rc = sqlite3_bind_text64(stmt, i, cell.text.data(), cell.text.size(),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case CellKind::kInteger:
      case CellKind::kBoolean:
        rc = sqlite3_bind_int64(stmt, i, cell.integer);
        break;
      case CellKind::kDecimal:
        if (!c.fits_double && !c.fits_int64) {
          rc = sqlite3_bind_text64(stmt, i, cell.text.data(), cell.text.size(),
                                   SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (cell.integer != INT64_MIN) {
          rc = sqlite3_bind_int64(stmt, i, cell.integer);
        } else {
          rc = sqlite3_bind_double(stmt, i, cell.real);
        }
        break;
      case CellKind::kDouble:
        rc = sqlite3_bind_double(stmt, i, cell.real);
        break;
      case CellKind::kBlob:
        rc = sqlite3_bind_blob64(stmt, i, cell.text.data(), cell.text.size(),
                                 SQLITE_TRANSIENT);
        break;
    }
    check(rc, "bind");
  }

  // --- PostgreSQL ---

  // COPY's text format: backslash, newline, carriage return and tab
  // escaped.
  static void AppendCopyText(std::string_view s, std::string* out) {
    for (char ch : s) {
      switch (ch) {
        case '\\':
          *out += "\\\\";
          break;
        case '\n':
          *out += "\\n";
          break;
        case '\r':
          *out += "\\r";
          break;
        case '\t':
          *out += "\\t";
          break;
        default:
          *out += ch;
      }
    }
  }

  void AppendCopyCell(const Column& c, const Cell& cell, std::string* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (cell.kind) {
      case CellKind::kNull:
        *out += "\\N";
        break;
      case CellKind::kText:
        if (cell.text.find('\0') != std::string::npos)
          Fail(c, "PostgreSQL text cannot hold the byte 0");
        AppendCopyText(cell.text, out);
        break;
      case CellKind::kInteger:
        *out += std::to_string(cell.integer);
        break;
      case CellKind::kBoolean:
        *out += cell.integer != 0 ? 't' : 'f';
        break;
      case CellKind::kDecimal:
      case CellKind::kDouble:
        *out += cell.text;
        break;
      case CellKind::kBlob:
        *out += "\\\\x";
        for (unsigned char b : cell.text) {
          *out += kHex[b >> 4];
          *out += kHex[b & 15];
        }
        break;
    }
  }

  void Write(std::string* out) {
    if (std::fwrite(out->data(), 1, out->size(), stdout) != out->size())
      throw ExportError("cannot write the script to standard output");
    out->clear();
  }

  int ToPostgres() {
    std::string out;
    out += "-- " + table_name_ + ": exported by dbftool from " +
           std::filesystem::path(o_.table).filename().string() + "\n";
    out +=
        "SET client_encoding = 'UTF8';\n"
        "SET standard_conforming_strings = on;\n"
        "BEGIN;\n";
    out += "CREATE TABLE " + QuoteId(table_name_) + " (\n";
    std::string names;
    for (size_t i = 0; i < columns_.size(); ++i) {
      out += "  " + QuoteId(columns_[i].name) + " " +
             PostgresType(columns_[i]) +
             (i + 1 < columns_.size() ? ",\n" : "\n");
      names += (i > 0 ? ", " : "") + QuoteId(columns_[i].name);
    }
    out += ");\n";
    out += "COPY " + QuoteId(table_name_) + " (" + names + ") FROM stdin;\n";
    constexpr size_t kChunk = 1 << 20;
    ForEachRecord([&] {
      for (size_t i = 0; i < columns_.size(); ++i) {
        if (i > 0) out += '\t';
        AppendCopyCell(columns_[i], Read(columns_[i]), &out);
      }
      out += '\n';
      if (out.size() >= kChunk) Write(&out);
    });
    out += "\\.\nCOMMIT;\n";
    Write(&out);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
      throw ExportError("cannot write the script to standard output");
    return 0;
  }

  const Options& o_;
  const ExportOptions& e_;
  std::unique_ptr<ToolTable> t_;
  std::string table_name_;
  std::vector<Column> columns_;
  int null_field_ = 0;  // the _NullFlags field, 0: none
};

}  // namespace

std::string SqlTableName(const std::string& table_file) {
  return Lower(std::filesystem::path(table_file).stem().string());
}

CLI::App* AddExportCommand(CLI::App* app, Options* o, ExportOptions* e) {
  auto* cmd = app->add_subcommand(
      "export",
      "copy the table into an SQLite database file (--to sqlite --output "
      "FILE.db) or print it as a PostgreSQL script of CREATE TABLE and COPY "
      "(--to postgres; run it with psql -f -)");
  cmd->footer(
      "Each field becomes a column of the type that holds its values "
      "exactly: C and M to text, N to integer, bigint or numeric(p,s), F and "
      "B to double precision, D to date, T to timestamp, L to boolean, I to "
      "integer, Y to numeric(19,4), G and binary memos to bytea (BLOB in "
      "SQLite). Blank values become NULL; text is converted to UTF-8 from "
      "the table's code page. In SQLite, dates and date-times are ISO text "
      "and booleans 1 or 0; a numeric field holding a value of more than 15 "
      "significant digits becomes a TEXT column of exact decimals (SQLite "
      "would round it). The SQL table is named after the table file, in "
      "lower case. Deleted records are left out unless --deleted.");
  cmd->add_option("TABLE", o->table, "table file")->required();
  cmd->add_option("--to", e->to, "the database: sqlite or postgres")
      ->required()
      ->check(CLI::IsMember({"sqlite", "postgres"}));
  cmd->add_option("--output", e->output,
                  "the SQLite database file to create (needed with --to "
                  "sqlite; the PostgreSQL script goes to standard output)");
  cmd->add_flag("--force", o->force,
                "replace an existing database file (--to sqlite)");
  cmd->add_option("--name", e->table_name,
                  "the SQL table's name (default: the table file's name "
                  "without extension, in lower case)");
  cmd->add_flag("--deleted", e->include_deleted,
                "export deleted records too, with a boolean column "
                "_deleted");
  cmd->add_flag("--oem", o->oem,
                "table text is in DOS code page 866 (default: as the "
                "table's language byte says)");
  cmd->add_flag("--ansi", o->ansi, "table text is in Windows-1251");
  return cmd;
}

int Export(const Options& o, const ExportOptions& e) {
  if (e.to == "sqlite" && e.output.empty())
    throw UsageError("export --to sqlite needs --output FILE");
  if (e.to == "postgres" && !e.output.empty())
    throw UsageError(
        "export --to postgres writes to standard output; --output is for "
        "sqlite");
  if (o.raw)
    throw UsageError(
        "export converts text to UTF-8; --raw is not "
        "allowed");
  return Exporter(o, e).Run();
}

}  // namespace vpdir::dbftool
