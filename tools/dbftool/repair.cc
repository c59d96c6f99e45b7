// dbftool repair: salvages what check reports, in three steps, each only
// when check's verification finds its part damaged:
//
//   1. the table: a record count that disagrees with the file's size is
//      set from the size; a partial last record is cut away (its bytes
//      kept in "<table>.cut-record") and the end-of-file byte written;
//   2. the memo file: rebuilt beside the table from every memo that still
//      reads whole (the others become empty and are listed), then swapped
//      in together with the table whose pointers name the new blocks;
//   3. each index file: rebuilt from its own tag definitions, or, when its
//      tag table cannot be read, from the --tag/--key given.
//
// Nothing is thrown away without a copy: every file repair rewrites is
// first copied to "<file>.before-repair" ("<file>.before-repair.2", ... when
// that name is taken). The table is held unshared throughout.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "core/bytes.h"
#include "core/errors.h"
#include "core/scope_exit.h"
#include "cursor/file_swap.h"
#include "dbf/dbf_file.h"
#include "dbf/memo_check.h"
#include "dbf/memo_file.h"
#include "index/index_file.h"
#include "index/index_tag.h"
#include "index_commands.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::dbftool {
namespace {

// Header fields of a table file (see dbf/dbf_file.h).
constexpr size_t kOffCount = 4;
constexpr size_t kOffHeaderLength = 8;
constexpr size_t kOffRecordLength = 10;
constexpr size_t kMinHeader = 32;

std::string Out(const std::string& engine_text) {
  return ToOutput(engine_text, TextMode::kAnsi);
}

// The first free name of file + suffix, + ".2", + ".3", ...
std::string SideName(const std::string& file, const std::string& suffix) {
  std::string name = file + suffix;
  for (int n = 2; platform::FileExists(name); ++n)
    name = file + suffix + "." + std::to_string(n);
  return name;
}

// Copies file to its "before-repair" name; returns that name.
std::string KeepCopy(const std::string& file) {
  const std::string copy = SideName(file, ".before-repair");
  if (platform::CopyFileBytes(file, copy) != 0)
    throw core::DbfError("cannot copy " + file + " to " + copy + ": " +
                         std::strerror(platform::LastError()));
  return copy;
}

void Report(const std::string& line) { std::cout << Out(line) << "\n"; }

// Step 1. Returns false when nothing needed doing.
bool RepairTableFile(const std::string& table) {
  platform::File f;
  const int rc =
      f.Open(table, platform::Access::kReadWrite, platform::Share::kExclusive);
  if (rc == platform::kShareConflict)
    throw core::DbfError("the table " + table +
                         " is open elsewhere: repair needs it to itself");
  if (rc != 0)
    throw core::DbfError("cannot open " + table + ": " + std::strerror(rc));
  const int64_t size = f.Size();
  uint8_t h[kMinHeader];
  if (size < static_cast<int64_t>(kMinHeader) ||
      f.ReadAt(h, sizeof h, 0) != static_cast<int64_t>(sizeof h))
    throw core::DbfError("the header of " + table +
                         " is cut short: nothing to repair from");
  const uint32_t count = core::DecodeLE32(h + kOffCount);
  const uint32_t header_length = core::DecodeLE16(h + kOffHeaderLength);
  const uint32_t record_length = core::DecodeLE16(h + kOffRecordLength);
  if (header_length <= kMinHeader || record_length == 0 ||
      size < static_cast<int64_t>(header_length))
    throw core::DbfError("the header of " + table +
                         " is damaged: its lengths do not fit the file");
  const int64_t data = size - header_length;
  const int64_t records = data / record_length;
  const int64_t rest = data % record_length;
  char last = 0;
  if (rest > 0) f.ReadAt(&last, 1, static_cast<uint64_t>(size - 1));
  const bool end_byte_only = rest == 1 && last == dbf::kEndOfFile;
  if (records > UINT32_MAX)
    throw core::DbfError("the table " + table + " is too large to recount");
  if (records == count && (rest == 0 || end_byte_only)) {
    if (rest == 0) {
      // Only the end-of-file byte is missing, which every reader accepts:
      // it is written, nothing else changes.
      const char end = dbf::kEndOfFile;
      if (f.WriteAt(&end, 1, static_cast<uint64_t>(size)) != 1 ||
          f.Flush() != 0)
        throw core::DbfError("cannot write " + table);
      Report("table: the end-of-file byte written after the last record");
      return true;
    }
    return false;
  }
  const uint64_t end =
      header_length + static_cast<uint64_t>(records) * record_length;
  if (!end_byte_only && rest > 0) {
    // The bytes after the last whole record are kept before they go.
    const std::string cut = SideName(table, ".cut-record");
    std::string bytes(static_cast<size_t>(rest), '\0');
    platform::File side;
    if (f.ReadAt(bytes.data(), bytes.size(), end) != rest ||
        side.Create(cut, platform::Share::kExclusive) != 0 ||
        side.WriteAt(bytes.data(), bytes.size(), 0) != rest ||
        side.Flush() != 0)
      throw core::DbfError("cannot keep the bytes after the last record in " +
                           cut);
    Report("table: " + std::to_string(rest) +
           " bytes after the last whole record (a partial record) cut away, "
           "kept in " +
           cut);
  }
  uint8_t n[4];
  core::EncodeLE32(n, static_cast<uint32_t>(records));
  const char eof = dbf::kEndOfFile;
  if (f.Truncate(end) != 0 || f.WriteAt(&eof, 1, end) != 1 ||
      f.WriteAt(n, 4, kOffCount) != 4 || f.Flush() != 0)
    throw core::DbfError("cannot write " + table);
  if (records != count)
    Report("table: record count " + std::to_string(count) +
           " in the header, the file holds " + std::to_string(records) +
           ": recounted");
  return true;
}

bool IsMemoField(const cursor::DbfHandler& t, char type) {
  return type == 'M' || type == 'G' || (type == 'B' && !t.is_vfp());
}

// Step 2, when the memo file is damaged (or missing). Returns false when it
// is sound.
bool RepairMemoFile(const std::string& table) {
  auto t = std::make_unique<ToolTable>(table, /*read_write=*/true,
                                       /*shared=*/false);
  if (!t->memo_present()) return false;
  std::vector<std::string> faults;
  std::string memo;  // the memo file's name, "" when it does not open
  try {
    memo = t->MemoFile()->full_name();
    faults = dbf::CheckMemos(t.get());
  } catch (const std::exception& e) {
    faults.push_back(e.what());
  }
  if (faults.empty()) return false;
  const std::string table_name = t->full_name();
  const bool fox = t->version() == dbf::kVersionFoxMemo || t->is_vfp();
  std::string ext = fox ? ".fpt" : ".dbt";
  if (!memo.empty()) {
    ext = platform::ExtensionOf(memo);
  } else if (const std::string te = platform::ExtensionOf(table_name);
             !te.empty() && te == text::UpperAnsi(te)) {
    ext = text::UpperAnsi(ext);
  }
  if (memo.empty()) memo = platform::WithoutExtension(table_name) + ext;
  const std::string dir = platform::DirectoryOf(table_name);
  std::string temp;
  for (int n = 0;; ++n) {
    temp = dir + "_repair" + std::to_string(n) + ".dbf";
    if (!platform::FileExists(temp) &&
        !platform::FileExists(platform::WithoutExtension(temp) + ext))
      break;
  }
  const std::string temp_memo = platform::WithoutExtension(temp) + ext;

  cursor::FileSwap swap(table_name, temp);
  swap.Announce({temp, temp_memo});
  swap.AddCompanion(temp_memo, memo, temp_memo + "~");
  core::ScopeExit discard([&] { swap.Discard(); });
  {
    std::vector<uint8_t> header(t->header_length());
    if (t->ReadAt(header.data(), header.size(), 0) <
        static_cast<int64_t>(header.size()))
      throw core::DbfError("cannot read " + table_name);
    std::fill(header.begin() + kOffCount, header.begin() + kOffCount + 4, 0);
    platform::File out;
    const char end = dbf::kEndOfFile;
    if (out.Create(temp, platform::Share::kExclusive) != 0 ||
        out.WriteAt(header.data(), header.size(), 0) !=
            static_cast<int64_t>(header.size()) ||
        out.WriteAt(&end, 1, header.size()) != 1 || out.Flush() != 0)
      throw core::DbfError("cannot write " + temp);
  }
  dbf::WriteNewMemoFile(fox ? dbf::NewMemoKind::kFoxPro
                        : t->version() == dbf::kVersionDb4Memo
                            ? dbf::NewMemoKind::kCopyDb4
                            : dbf::NewMemoKind::kCopyOther,
                        temp_memo, t->alias());
  std::vector<int> fields;
  for (int n = 1; n <= t->field_count(); ++n)
    if (IsMemoField(*t, t->FieldType(n))) fields.push_back(n);
  std::vector<std::string> lost;  // "record R field F"
  {
    auto copy = std::make_unique<cursor::DbfHandler>(temp, true, false);
    std::string text;
    for (uint32_t r = 1; r <= t->record_count(); ++r) {
      t->GetRec(static_cast<int32_t>(r));
      std::memcpy(copy->record(), t->record(), t->record_length());
      for (int n : fields) {
        bool read = false;
        bool blank = false;
        try {
          blank = t->NumberGet(n) == 0;
          read = blank || t->MemoReadAll(n, &text);
        } catch (const std::exception&) {
          read = false;
        }
        if (blank) continue;  // no memo: the field as it is
        if (!read) {
          lost.push_back("record " + std::to_string(r) + " field " +
                         t->FieldName(n));
          text.clear();
        }
        if (text.empty()) {
          if (t->is_vfp())
            copy->NumberPut(n, 0);
          else
            copy->FieldPutN(n, "");
          continue;
        }
        copy->NumberPut(n, 0);
        copy->MemoWrite(n, text.data(), text.size());
      }
      // An append writes the record live: its own mark goes back after.
      const char mark = t->record()[0];
      const int32_t n = copy->AppendRec();
      if (mark != dbf::kLiveMark) {
        copy->record()[0] = mark;
        copy->PutRec(n);
      }
    }
    copy->Close();
  }
  for (const std::string& fault : faults) Report("memo: " + fault);
  const bool had_memo = platform::FileExists(memo);
  const std::string kept_table = KeepCopy(table_name);
  const std::string kept_memo = had_memo ? KeepCopy(memo) : std::string();
  t->Close();
  t.reset();
  discard.Dismiss();
  swap.Commit();
  Report("memo: " + memo +
         " rebuilt from the readable memos (the old files "
         "kept as " +
         kept_table +
         (kept_memo.empty() ? std::string() : " and " + kept_memo) + ")");
  if (lost.empty()) {
    Report("memo: every memo was read whole");
  } else {
    Report("memo: " + std::to_string(lost.size()) +
           (lost.size() == 1 ? " memo" : " memos") +
           " unreadable, left empty:");
    for (const std::string& l : lost) Report("memo:   " + l);
  }
  return true;
}

// The production index beside the table (flagged in its header and there).
std::string ProductionIndex(const cursor::DbfHandler& t) {
  if (!t.production_index()) return std::string();
  for (const char* ext : {".mdx", ".cdx"}) {
    const std::string name = platform::WithExtension(t.full_name(), ext);
    if (platform::FileExists(name)) return platform::ResolveName(name);
  }
  return std::string();
}

// Step 3 for one index file. Returns 1 when it could not be rebuilt, else 0;
// *done is set when something was rebuilt.
int RepairIndexFile(const std::string& table, const std::string& file,
                    const Options& o, bool* done) {
  auto t = std::make_unique<ToolTable>(table, true, false);
  UseTextCodePage(t.get(), o.mode);
  bool opened = true;
  std::string why;
  try {
    t->IndexFileOpen(file);
  } catch (const std::exception& e) {
    opened = false;
    why = e.what();
  }
  if (opened) {
    int faults = 0;
    std::vector<std::string> names;
    for (int p = 1;; ++p) {
      index::IndexTag* tag = t->TagByPosition(p);
      if (tag == nullptr) break;
      const int n = CountTagFaults(*t, tag);
      if (n > 0) names.push_back(tag->name());
      faults += n;
    }
    if (faults == 0) return 0;
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    const std::string kept = KeepCopy(file);
    t->Reindex();
    t->Close();
    Report("index " + file + ": " + std::to_string(faults) +
           (faults == 1 ? " fault" : " faults") + " in tag" +
           (names.size() > 1 ? "s " : " ") + list +
           "; every tag rebuilt from its definition (the old file kept as " +
           kept + ")");
    *done = true;
    return 0;
  }
  if (o.key_expression.empty()) {
    Report("index " + file + ": " + why);
    Report("index " + file +
           ": its tag definitions cannot be read; give --tag and --key to "
           "rebuild it");
    return 1;
  }
  // The damaged file moves aside whole; the tag is built in a new one.
  const std::string kept = SideName(file, ".before-repair");
  if (platform::RenameFile(file, kept) != 0)
    throw core::DbfError("cannot move " + file + " to " + kept);
  t->IndexOn(file, FromInput(o.tag, o.mode), cursor::kSortAscending,
             cursor::kDuplicateKeys, "", FromInput(o.key_expression, o.mode));
  t->Close();
  Report("index " + file + ": " + why);
  Report(
      "index " + file + ": its tag definitions cannot be read; tag " +
      (o.tag.empty() ? std::string("of the file") : FromInput(o.tag, o.mode)) +
      " built from --key (the old file kept as " + kept + ")");
  *done = true;
  return 0;
}

}  // namespace

int Repair(const Options& o) {
  const std::string table_arg = text::Utf8ToCp1251(o.table);
  std::string table;
  {
    // The name as every open finds it (".dbf" added, any letter case).
    std::string name = table_arg;
    if (!platform::HasExtension(name)) name += ".dbf";
    table = platform::ResolveName(dbf::DiskFile::ExpandName(name));
  }
  bool done = RepairTableFile(table);
  done = RepairMemoFile(table) || done;
  std::vector<std::string> files;
  {
    cursor::DbfHandler t(table, false, false);
    if (!o.no_index) {
      const std::string production = ProductionIndex(t);
      if (!production.empty()) files.push_back(production);
    }
  }
  for (const std::string& f : o.index_files) {
    const std::string name =
        platform::ResolveName(dbf::DiskFile::ExpandName(text::Utf8ToCp1251(f)));
    if (std::find(files.begin(), files.end(), name) == files.end())
      files.push_back(name);
  }
  int rc = 0;
  for (const std::string& f : files)
    rc = std::max(rc, RepairIndexFile(table, f, o, &done));
  if (!done && rc == 0) std::cout << "nothing to repair\n";
  return rc;
}

}  // namespace vpdir::dbftool
