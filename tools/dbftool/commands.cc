#include "commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/dbf_date.h"
#include "core/errors.h"
#include "core/ui.h"
#include "dbf/dbf_builder.h"
#include "dbf/dbf_fields.h"
#include "expr/expression.h"
#include "index_commands.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "record_input.h"
#include "tables/user_db.h"
#include "text/codepage.h"

namespace vpdir::dbftool {
namespace {

constexpr uint64_t kLanguageByteOffset = 29;

// Names on the command line are UTF-8; the engine's names are
// Windows-1251 (converted back to UTF-8 at the platform boundary).
std::string EngineName(const std::string& utf8) {
  return text::Utf8ToCp1251(utf8);
}

// The table through the record handler, with the index files of --index
// kept current and the order of --tag selected.
std::unique_ptr<ToolTable> OpenTable(const Options& o, bool write) {
  return OpenToolTable(o, write);
}

// Splits a schema "NAME,TYPE,LEN,DEC;..." up to its first empty
// specification.
struct FieldSpec {
  std::string name;
  char type;
  int width;
  int decimals;
};

int ParseCount(const std::string& s, const std::string& spec) {
  size_t used = 0;
  int v = 0;
  try {
    v = std::stoi(s, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != s.size() || v < 0 || v > 65535) {
    throw UsageError("bad number '" + s + "' in field specification '" + spec +
                     "'");
  }
  return v;
}

std::vector<FieldSpec> ParseSchema(const std::string& schema) {
  std::vector<FieldSpec> specs;
  size_t start = 0;
  while (start <= schema.size()) {
    size_t end = schema.find(';', start);
    if (end == std::string::npos) end = schema.size();
    std::string spec = schema.substr(start, end - start);
    if (spec.empty()) break;
    std::vector<std::string> parts;
    size_t p = 0;
    while (true) {
      size_t comma = spec.find(',', p);
      parts.push_back(spec.substr(
          p, comma == std::string::npos ? std::string::npos : comma - p));
      if (comma == std::string::npos) break;
      p = comma + 1;
    }
    if (parts.size() != 4 || parts[0].empty() || parts[1].size() != 1) {
      throw UsageError("field specification '" + spec +
                       "' is not NAME,TYPE,LEN,DEC");
    }
    specs.push_back({parts[0], parts[1][0], ParseCount(parts[2], spec),
                     ParseCount(parts[3], spec)});
    start = end + 1;
  }
  if (specs.empty()) throw UsageError("the schema names no field");
  return specs;
}

// What each kind of table can hold: its field types and the widest
// character field (only Clipper uses the decimals byte as the width's high
// byte). Other readers crash on or misread anything beyond.
struct KindLimits {
  const char* types;
  int max_char_width;
};

KindLimits LimitsOf(const std::string& kind) {
  if (kind == "clipper") return {"CNFDLM", 65535};
  if (kind == "foxpro2") return {"CNFDLMG", 254};
  return {"CNFDLM", 254};  // dbase3, dbase4
}

constexpr int kMaxNameLength = 10;
constexpr int kMaxNumericWidth = 20;
constexpr int kMaxDecimals = 15;

// Refuses a field the table kind cannot hold, naming it.
void CheckFields(const std::vector<FieldSpec>& specs, const std::string& kind) {
  const KindLimits limits = LimitsOf(kind);
  std::vector<std::string> names;
  for (const FieldSpec& f : specs) {
    const auto refuse = [&](const std::string& why) {
      throw UsageError("field " + f.name + ": " + why);
    };
    bool name_ok = f.name.size() <= static_cast<size_t>(kMaxNameLength) &&
                   std::isalpha(static_cast<unsigned char>(f.name[0]));
    for (char c : f.name) {
      const unsigned char u = static_cast<unsigned char>(c);
      name_ok = name_ok && u < 0x80 && (std::isalnum(u) || c == '_');
    }
    if (!name_ok) {
      refuse(
          "a field name is 1 to 10 ASCII letters, digits or _, "
          "starting with a letter");
    }
    std::string upper = f.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    for (const std::string& n : names) {
      if (n == upper) refuse("the name is given twice");
    }
    names.push_back(upper);
    const char type = static_cast<char>(std::toupper(f.type));
    if (std::string_view(limits.types).find(type) == std::string_view::npos) {
      refuse(std::string("type ") + f.type + " cannot be held by a " + kind +
             " table (it holds " + limits.types + ")");
    }
    if (type == 'C' && (f.width < 1 || f.width > limits.max_char_width)) {
      refuse("width " + std::to_string(f.width) + " is outside 1.." +
             std::to_string(limits.max_char_width) +
             " for a character field of a " + kind + " table");
    }
    if (type == 'N' || type == 'F') {
      if (f.width < 1 || f.width > kMaxNumericWidth) {
        refuse("width " + std::to_string(f.width) +
               " is outside 1..20 for a numeric field");
      }
      if (f.decimals > kMaxDecimals ||
          (f.decimals > 0 && f.decimals > f.width - 2)) {
        refuse(std::to_string(f.decimals) + " decimals do not fit width " +
               std::to_string(f.width));
      }
    }
  }
}

dbf::TableKind KindOf(const std::string& kind) {
  if (kind == "dbase4") return dbf::TableKind::kDBaseIV;
  if (kind == "clipper") return dbf::TableKind::kClipper;
  if (kind == "foxpro2") return dbf::TableKind::kFoxPro2;
  return dbf::TableKind::kDBaseIII;
}

std::string Hex(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

int32_t CheckedRecno(int64_t recno) {
  if (recno <= 0 || recno > INT32_MAX) {
    throw UsageError("record number " + std::to_string(recno) +
                     " is out of range");
  }
  return static_cast<int32_t>(recno);
}

void LockRecord(dbf::DbfFields& t) {
  if (!t.RecLock()) throw core::DbfError("Record is locked by another user");
}

}  // namespace

TextMode TableTextMode(const std::string& table) {
  try {
    dbf::DbfFile t(EngineName(table), /*read_write=*/false, /*shared=*/true);
    const uint8_t lang = t.header().language;
    return lang == dbf::kLanguageCp866 || lang == dbf::kLanguageFoxCp866
               ? TextMode::kOem
               : TextMode::kAnsi;
  } catch (const core::EngineError&) {
    return TextMode::kAnsi;
  }
}

int Info(const Options& o) {
  Options ro = o;
  auto t = OpenTable(ro, false);
  const dbf::TableHeader& h = t->header();
  const int year = dbf::YearOfHeader(h.year);
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, h.month, h.day);
  std::cout << "version: " << Hex(h.version) << "\n"
            << "records: " << t->record_count() << "\n"
            << "header_length: " << t->header_length() << "\n"
            << "record_length: " << t->record_length() << "\n"
            << "production_index: " << (t->production_index() ? "yes" : "no")
            << "\n"
            << "memo: " << (t->memo_present() ? "yes" : "no") << "\n"
            << "language_byte: " << Hex(h.language) << "\n"
            << "last_update: " << date << "\n";
  for (int n = 1; n <= t->field_count(); ++n) {
    std::cout << "field: " << t->FieldName(n) << " " << t->FieldType(n) << " "
              << t->FieldLen(n) << " " << t->FieldDecimals(n) << "\n";
  }
  return 0;
}

int Create(const Options& o) {
  std::vector<FieldSpec> specs = ParseSchema(o.schema);
  CheckFields(specs, o.kind);
  std::string name = EngineName(o.table);
  if (!platform::HasExtension(name)) name += ".DBF";
  if (!o.force && platform::FileExists(name)) {
    throw std::runtime_error("table " + o.table +
                             " exists; --force replaces it");
  }
  {
    auto builder = dbf::MakeBuilder(KindOf(o.kind), name);
    for (const FieldSpec& f : specs) {
      builder->InsertField(f.name, f.type, f.width, f.decimals);
    }
    builder->Complete();
    name = builder->table_name();
  }
  {
    // The code page the table's text is in: CP866 with --oem, else
    // Windows-1251, which readers then recognise by themselves.
    platform::File f;
    if (f.Open(name, platform::Access::kReadWrite,
               platform::Share::kExclusive) != 0) {
      throw core::DbfError(
          core::Format(core::msg::kAccessDenied, name.c_str()));
    }
    char lang =
        static_cast<char>(o.oem ? dbf::kLanguageCp866 : dbf::kLanguageCp1251);
    if (f.WriteAt(&lang, 1, kLanguageByteOffset) != 1) {
      throw core::DbfError(core::Format(core::msg::kErrorInWrite,
                                        platform::LastError(), name.c_str(),
                                        static_cast<int>(kLanguageByteOffset)));
    }
  }
  return 0;
}

namespace {

// The first line of a dump: the field names, after _RECNO and _DELETED
// when dump printed them. Sets which of the two it has.
bool IsHeader(dbf::DbfFields& t, const std::vector<std::string_view>& values,
              TextMode mode, bool* recno_column, bool* deleted_column) {
  size_t i = 0;
  const bool recno = i < values.size() && values[i] == "_RECNO";
  if (recno) ++i;
  const bool deleted = i < values.size() && values[i] == "_DELETED";
  if (deleted) ++i;
  if (values.size() - i != static_cast<size_t>(t.field_count())) return false;
  for (int n = 1; n <= t.field_count(); ++n, ++i) {
    if (text::UpperAnsi(values[i]) !=
        text::UpperAnsi(ToOutput(t.FieldName(n), mode)))
      return false;
  }
  *recno_column = recno;
  *deleted_column = deleted;
  return true;
}

// Whether a first CSV row is meant as a row of names rather than data:
// every value could be a field name (a letter, then letters, digits or _,
// at most 10) and one of them names a field of the table (or is _RECNO or
// _DELETED).
bool NamesFields(dbf::DbfFields& t, const std::vector<std::string_view>& values,
                 TextMode mode) {
  bool names_one = false;
  for (std::string_view v : values) {
    const bool special = v == "_RECNO" || v == "_DELETED";
    bool name = !v.empty() && v.size() <= 10 &&
                std::isalpha(static_cast<unsigned char>(v[0]));
    for (char c : v)
      name = name && static_cast<unsigned char>(c) < 0x80 &&
             (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!name && !special) return false;
    for (int n = 1; n <= t.field_count() && !names_one; ++n)
      names_one = special || text::UpperAnsi(v) == text::UpperAnsi(ToOutput(
                                                       t.FieldName(n), mode));
  }
  return names_one;
}

std::string FieldNames(dbf::DbfFields& t, TextMode mode) {
  std::string names;
  for (int n = 1; n <= t.field_count(); ++n) {
    if (n > 1) names += ',';
    names += ToOutput(t.FieldName(n), mode);
  }
  return names;
}

}  // namespace

// Records of a shared append committed together (one header lock and one
// flush each): about this many bytes of records, and at most this many
// records, so that others wait for the header lock some milliseconds only.
constexpr size_t kBatchBytes = 8 << 20;
constexpr size_t kBatchRecords = 16384;
// A batch that keeps index files current holds their locks too, and
// others poll for those at the retry interval: such a batch ends after
// this long, and leaves two retry intervals free before the next.
constexpr uint64_t kIndexedBatchMs = 500;

int Append(const Options& o) {
  auto t = OpenTable(o, !o.dry_run);
  const size_t fields = static_cast<size_t>(t->field_count());
  // A shared table takes the records in batches; others append between
  // them. (Nothing to batch for an unshared table: it defers every write
  // to the close.)
  const bool batched = !o.dry_run && t->shared();
  const int64_t batch_records = static_cast<int64_t>(std::max<size_t>(
      1, kBatchBytes / std::max<uint32_t>(1, t->record_length())));
  const bool indexed = batched && t->index_file_count() > 0;
  int64_t in_batch = 0;
  uint64_t batch_start = 0;
  int64_t committed = 0;  // lines stored durably
  bool commit_failed = false;
  RecordInput input(t.get(), o.mode);
  RecordReader reader(0, o.format);
  std::vector<std::string_view> values;
  int64_t line_no = 0;
  int64_t stored = 0;
  bool recno_column = false;
  bool deleted_column = false;
  // A bad line stops the command; nothing of it has been stored.
  const auto commit = [&] {
    try {
      t->EndAppendBatch();
    } catch (...) {
      commit_failed = true;
      throw;
    }
    in_batch = 0;
    committed = stored;
  };
  const auto fail = [&](const std::string& what) {
    throw UsageError("line " + std::to_string(line_no) + ": " + what + "; " +
                     std::to_string(stored) +
                     (o.dry_run ? " lines valid" : " lines stored") +
                     " before it");
  };
  try {
    while (true) {
      try {
        if (!reader.Next(&values)) break;
      } catch (const TextSyntaxError& e) {
        line_no = e.line();
        fail(e.what());
      }
      line_no = reader.line();
      if (line_no == 1) {
        if (IsHeader(*t, values, o.mode, &recno_column, &deleted_column))
          continue;
        // A row of names that are not the table's fields is a mistake,
        // not data.
        if (o.format == TextFormat::kCsv && NamesFields(*t, values, o.mode))
          fail("the header row does not name the table's fields (" +
               FieldNames(*t, o.mode) + ")");
      }
      if (reader.empty_line()) fail("an empty line");
      const size_t extra = (recno_column ? 1 : 0) + (deleted_column ? 1 : 0);
      if (values.size() != fields + extra) {
        fail("has " + std::to_string(values.size()) + " values; " +
             (extra > 0 ? std::to_string(extra) + " columns and " : "") +
             "the table's " + std::to_string(fields) + " fields are needed");
      }
      bool deleted = false;
      if (deleted_column) {
        const std::string_view mark = values[recno_column ? 1 : 0];
        if (mark != "T" && mark != "F")
          fail("_DELETED is \"" + std::string(mark) + "\", not T or F");
        deleted = mark == "T";
      }
      values.erase(values.begin(),
                   values.begin() + static_cast<std::ptrdiff_t>(extra));
      try {
        input.Prepare(values, deleted);
      } catch (const InputError& e) {
        fail(e.what());
      }
      if (batched && in_batch == 0) {
        t->BeginAppendBatch();
        if (indexed) batch_start = platform::TickMs();
      }
      if (!o.dry_run) input.Store();
      ++stored;
      if (batched && (++in_batch == batch_records ||
                      (indexed && (in_batch & 63) == 0 &&
                       platform::TickMs() - batch_start >= kIndexedBatchMs))) {
        commit();
        if (indexed) platform::SleepMs(2 * t->retry_interval_ms());
      }
    }
    if (batched) commit();
  } catch (const UsageError&) {
    // The lines before the bad one are stored: the open batch is
    // committed first.
    if (batched) {
      try {
        commit();
      } catch (...) {
        std::fprintf(stderr, "%lld to %lld lines stored before the error\n",
                     static_cast<long long>(committed),
                     static_cast<long long>(stored));
        throw;
      }
    }
    throw;  // says how many lines were stored
  } catch (...) {
    // Whoever feeds the input must know where to go on: the lines before
    // this one are in the table.
    if (batched && !commit_failed) {
      try {
        commit();
      } catch (...) {
      }
    }
    if (!commit_failed) {
      std::fprintf(stderr, "%lld lines stored before the error\n",
                   static_cast<long long>(stored));
    } else {
      std::fprintf(stderr, "%lld to %lld lines stored before the error\n",
                   static_cast<long long>(committed),
                   static_cast<long long>(stored));
    }
    throw;
  }
  try {
    t->Close();  // an unshared table writes what it deferred
  } catch (...) {
    std::fprintf(stderr, "at most %lld lines stored\n",
                 static_cast<long long>(stored));
    throw;
  }
  if (o.dry_run) std::cout << stored << " lines valid\n";
  return 0;
}

int Dump(const Options& o) {
  auto t = OpenTable(o, false);
  std::fflush(stdout);
  BlockWriter writer(1);
  TextBuffer* out = writer.buffer();
  const char sep = o.format == TextFormat::kCsv ? ',' : '\t';
  if (o.recno) out->Append("_RECNO"), out->Append(sep);
  if (o.deleted) out->Append("_DELETED"), out->Append(sep);
  for (int n = 1; n <= t->field_count(); ++n) {
    if (n > 1) out->Append(sep);
    AppendOutput(t->FieldName(n), o.mode, o.format, out);
  }
  out->Append(o.format == TextFormat::kCsv ? "\r\n" : "\n");
  if (!o.filter.empty()) {
    t->SetFilterActive(true);
    t->SetFilter(FromInput(o.filter, o.mode), false, false, true);
  }
  LineFormatter line(t.get(), o);
  t->GetRec(core::kNavTop);
  while (!t->eof() && t->record_count() > 0) {
    if (o.deleted || !t->IsDeleted()) {
      line.Append(out);
      writer.Written();
    }
    t->GetRec(core::kNavNext);
  }
  writer.Flush();
  return 0;
}

std::string RecordLine(dbf::DbfFields& t, const Options& o) {
  TextBuffer out;
  AppendRecordLine(t, o, &out);
  return std::string(out.view());
}

LineFormatter::LineFormatter(dbf::DbfFields* t, const Options& o)
    : t_(t),
      o_(o),
      coder_(o.mode, o.format),
      separator_(o.format == TextFormat::kCsv ? ',' : '\t') {
  // Character fields come straight from the record (the engine's view of
  // the text without its trailing blanks); the others as FieldText makes
  // them.
  const bool vfp = t->is_vfp();
  for (int n = 1; n <= t->field_count(); ++n) {
    const bool plain = t->FieldType(n) == 'C' && !vfp;
    plain_.push_back(plain);
    if (plain)
      room_ += OutputCoder::MaxSize(static_cast<size_t>(t->FieldLen(n))) + 1;
  }
  room_ += 40;  // record number, deletion mark, separators, line end
}

void LineFormatter::Append(TextBuffer* out) {
  char* p = out->Reserve(room_);
  if (o_.recno) {
    p = std::to_chars(p, p + 16, t_->recno()).ptr;
    *p++ = separator_;
  }
  if (o_.deleted) {
    *p++ = t_->IsDeleted() ? 'T' : 'F';
    *p++ = separator_;
  }
  const int fields = static_cast<int>(plain_.size());
  for (int n = 1; n <= fields; ++n) {
    if (n > 1) *p++ = separator_;
    if (plain_[static_cast<size_t>(n - 1)]) {
      p = coder_.Put(t_->StringGetView(n), p);
    } else {
      // Any length (a memo): through the buffer, then room again.
      out->Commit(p);
      AppendOutput(FieldText(*t_, n), o_.mode, o_.format, out);
      p = out->Reserve(room_);
    }
  }
  if (o_.format == TextFormat::kCsv) *p++ = '\r';
  *p++ = '\n';
  out->Commit(p);
}

void AppendRecordLine(dbf::DbfFields& t, const Options& o, TextBuffer* out) {
  LineFormatter(&t, o).Append(out);
}

int SetDeleted(const Options& o, bool deleted) {
  auto t = OpenTable(o, true);
  for (int64_t r : o.recnos) {
    int32_t recno = CheckedRecno(r);
    t->GetRec(recno);
    LockRecord(*t);
    try {
      t->GetRec(core::kNavCurrent);  // the record as it is now that we hold it
      if (deleted) {
        t->Delete();
      } else {
        t->Undelete();
      }
    } catch (...) {
      t->FileUnlock();
      throw;
    }
    t->FileUnlock();
  }
  return 0;
}

int Replace(const Options& o) {
  auto t = OpenTable(o, true);
  int32_t recno = CheckedRecno(o.recno_value);
  t->GetRec(recno);
  LockRecord(*t);
  try {
    t->GetRec(core::kNavCurrent);
    t->StringPutN(o.field, FromInput(o.value, o.mode));
    t->PutRec(recno);
  } catch (...) {
    t->FileUnlock();
    throw;
  }
  t->FileUnlock();
  return 0;
}

namespace {

// TYPE<TAB>VALUE: Text as is, Number by %.15g, Date as YYYYMMDD (eight
// blanks when blank), Boolean as T or F.
std::string EvalLine(expr::ExprType type, const expr::ExprValue& v,
                     TextMode mode) {
  std::string out = expr::ExprTypeName(type);
  out += '\t';
  switch (type) {
    case expr::ExprType::kText:
    case expr::ExprType::kMemo:
      out += Escape(ToOutput(v.text, mode));
      break;
    case expr::ExprType::kNumber:
    case expr::ExprType::kInteger:
    case expr::ExprType::kDateTime: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", v.number);
      out += buf;
      break;
    }
    case expr::ExprType::kDate: {
      const double day = v.number;
      out += core::DbfDate::Instance().DateToText(
          day >= 1 && day <= INT32_MAX ? static_cast<int32_t>(day) : 0);
      break;
    }
    case expr::ExprType::kBoolean:
      out += v.boolean ? "T" : "F";
      break;
    default:
      break;
  }
  out += '\n';
  return out;
}

}  // namespace

int Eval(const Options& o) {
  auto t = OpenTable(o, false);
  expr::Expression e(t->link(), false, t->alias(),
                     FromInput(o.expression, o.mode));
  expr::ExprValue v;
  auto print = [&] {
    const std::string line = EvalLine(e.Evaluate(&v), v, o.mode);
    std::fwrite(line.data(), 1, line.size(), stdout);
  };
  if (o.recno) {
    t->GetRec(CheckedRecno(o.recno_value));
    print();
  } else {
    t->GetRec(core::kNavTop);
    while (!t->eof() && t->record_count() > 0) {
      print();
      t->GetRec(core::kNavNext);
    }
  }
  std::fflush(stdout);
  return 0;
}

namespace {

// The helper layer's messages on stderr; a question (never asked by the
// silent maintenance the tool runs) is answered No.
class ConsoleUi : public core::Ui {
 public:
  void Message(core::MsgKind, const std::string&,
               const std::string& text) override {
    std::cerr << "dbftool: " << ToOutput(text, TextMode::kAnsi) << "\n";
  }
  bool Question(const std::string&, const std::string&) override {
    return false;
  }
  std::optional<std::string> ChooseFile(
      const core::FileDialogRequest&) override {
    return std::nullopt;
  }
  core::ModalResult ShowModal(core::ModalWindow&) override {
    return core::ModalResult::kCancel;
  }
  void SetBusy(bool) override {}
  void SetFocus(std::string_view) override {}
  void Repaint() override {}
};

}  // namespace

int Restructure(const Options& o) {
  ConsoleUi ui;
  core::ScopedUi scope(&ui);
  tables::UserDb db;
  std::string schema = text::Utf8ToCp1251(o.schema);
  const std::string name = platform::FullPath(EngineName(o.table));
  return db.TableService(tables::UserDb::kRestructure, name, schema, "", "",
                         /*silent=*/true, /*oem=*/false)
             ? 0
             : 1;
}

}  // namespace vpdir::dbftool
