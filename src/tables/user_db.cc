/*
 * Keeps numbered work areas that each hold an open DbfDataSet, plus a selected area whose table
 * the record routines act on. It also offers maintenance services that empty, pack, create,
 * describe, list or rebuild tags for, or restructure a table given by file name. File names get
 * ".dbf" when they lack a dot-and-three-letter ending, and the production index is the .mdx or
 * .cdx beside the table. The language byte and production flag are read and patched directly in
 * the file header. Area and tag routines report failures through core::ShowMsg with the layer's
 * numbered texts, while the record routines let engine errors pass to the caller.
 */
#include "tables/user_db.h"

#include <exception>
#include <utility>

#include "core/errors.h"
#include "core/scope_exit.h"
#include "core/ui.h"
#include "core/user_routines.h"
#include "cursor/file_swap.h"
#include "index/mdx_file.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "tables/dbf_table.h"
#include "tables/dbf_table_creator.h"
#include "text/codepage.h"

namespace vpdir::tables {

using core::DbfError;
using core::Format;
namespace msg = core::msg;

namespace {

// The layer's texts, written here in UTF-8 and shown in Windows-1251.
struct Texts {
  std::string db01 = Cp("DB01 Неверно указана область ");
  std::string db02 = Cp("DB02 Нет файла ");
  std::string db03 = Cp("DB03 Ошибка открытия файла ");
  std::string db04 = Cp("DB04 Нет индексного файла ");
  std::string db05 = Cp("DB05 Неверный индех: ");
  std::string db06 = Cp("DB06 Ошибка закрытия файла");
  std::string db07 = Cp("DB07 Неверное индексное выражение: ");
  std::string db08 = Cp("DB08 Неверный индекс: ");
  std::string ask_zap = Cp("Вы хотите обнулить файл ?\r\n");
  std::string ask_pack = Cp("Вы хотите упаковать файл ?\r\n");
  std::string ask_create = Cp("Создать новый файл: файл уже сущетвует!!! \r\n");
  std::string ask_create_tail =
      Cp("При пересоздании данные будут потеряны. Продолжить ?");

  // Converts each UTF-8 literal once, when Texts is built.
  static std::string Cp(const char* utf8) { return text::Utf8ToCp1251(utf8); }
};

// A function-local static, so the texts are built on first use and shared afterwards.
const Texts& Text() {
  static const Texts texts;
  return texts;
}

// The directory part without its trailing separator.
std::string DirectoryPart(const std::string& name) {
  const size_t start = platform::FileNameStart(name);
  return start == 0 ? std::string() : name.substr(0, start - 1);
}

// The name without its last four characters: the helper layer takes every
// table name as ending in a dot and three letters (see ApplyExtensionRule),
// so this is not platform::WithoutExtension.
std::string WithoutLastFour(const std::string& name) {
  return name.size() >= 4 ? name.substr(0, name.size() - 4) : std::string();
}

// The entries of a ";"-separated list up to the first empty one.
std::vector<std::string> Entries(const std::string& text) {
  std::vector<std::string> out;
  for (int k = 1;; ++k) {
    std::string e = core::FieldOf(text, k, ';');
    if (e.empty()) break;
    out.push_back(std::move(e));
  }
  return out;
}

// A tag list entry TAG|EXPRESSION.
std::pair<std::string, std::string> SplitTagEntry(const std::string& entry) {
  const size_t bar = entry.find('|');
  if (bar == std::string::npos) return {entry, std::string()};
  return {entry.substr(0, bar), entry.substr(bar + 1)};
}

std::string AreaText(uint8_t area) { return std::to_string(area); }

// The memo file beside a table (".dbt" or ".fpt" in any letter case), or
// nothing.
std::optional<std::string> MemoFileOf(const std::string& table) {
  for (const char* ext : {".dbt", ".fpt"}) {
    const std::string name = WithoutLastFour(table) + ext;
    if (platform::FileExists(name)) return name;
  }
  return std::nullopt;
}

}  // namespace

UserDb::UserDb() = default;
UserDb::~UserDb() = default;

UserDb& UserDb::Instance() {
  static UserDb instance;
  return instance;
}

// "T.DBF" stays as it is, and "T" becomes "T.dbf". "ARCH.GZ" has no dot fourth from the end and so
// becomes "ARCH.GZ.dbf".
std::string UserDb::ApplyExtensionRule(const std::string& file) {
  // The fourth character from the end must be the point of an extension.
  if (file.size() < 4 || file[file.size() - 4] != '.') return file + ".dbf";
  return file;
}

// An existing .mdx wins over an existing .cdx. When neither exists, the first header byte decides:
// one of the four listed values gives .cdx, and anything else, or a file that cannot be read,
// gives .mdx.
std::string UserDb::IndexFileName(const std::string& table_file) {
  const std::string stem = WithoutLastFour(table_file);
  if (platform::FileExists(stem + ".mdx")) return stem + ".mdx";
  if (platform::FileExists(stem + ".cdx")) return stem + ".cdx";
  // A FoxPro or Visual FoxPro table gets a compound index.
  platform::File f;
  uint8_t version = 0;
  if (f.Open(table_file, platform::Access::kReadOnly,
             platform::Share::kShared) == 0 &&
      f.ReadAt(&version, 1, 0) == 1) {
    for (uint8_t fox : {0x30, 0x31, 0x32, 0xF5})
      if (version == fox) return stem + ".cdx";
  }
  return stem + ".mdx";
}

// Areas are numbered from 1. An out-of-range number, or an area with no dataset, gives null.
DbfDataSet* UserDb::area(int n) const {
  return n >= 1 && n <= kAreas ? areas_[n - 1].get() : nullptr;
}

bool UserDb::oem_flag(int n) const {
  return n >= 1 && n <= kAreas && oem_[n - 1];
}

// current_ is null after CloseTable, or after selecting an area that is empty or out of range.
DbfDataSet& UserDb::Table() const {
  if (current_ == nullptr) throw DbfError(msg::kDataSetClosed);
  return *current_;
}

// Gives nothing when the file cannot be opened or is shorter than the header. Callers then keep
// their previous OEM flag.
std::optional<uint8_t> UserDb::LanguageByte(const std::string& file) {
  platform::File f;
  if (f.Open(file, platform::Access::kReadOnly, platform::Share::kShared) != 0)
    return std::nullopt;
  uint8_t header[kHeaderBytes];
  if (f.ReadAt(header, kHeaderBytes, 0) != static_cast<int64_t>(kHeaderBytes))
    return std::nullopt;
  return header[kLanguageByte];
}

template <typename Patch>
bool UserDb::PatchHeader(const std::string& file, Patch patch) {
  platform::File f;
  if (f.Open(file, platform::Access::kReadWrite, platform::Share::kShared) != 0)
    return false;
  uint8_t header[kHeaderBytes];
  if (f.ReadAt(header, kHeaderBytes, 0) != static_cast<int64_t>(kHeaderBytes))
    return false;
  if (patch(header))
    return f.WriteAt(header, kHeaderBytes, 0) ==
           static_cast<int64_t>(kHeaderBytes);
  return true;
}

// --- Work areas. ---

uint8_t UserDb::SelectArea(uint8_t n) {
  const uint8_t previous = current_area_;
  current_area_ = n;
  current_ = area(n);
  has_current_ = current_ != nullptr;
  if (current_ != nullptr) current_->set_translate_ascii(oem_[n - 1]);
  return previous;
}

// The area's dataset is replaced and made current before anything can fail. After a missing file
// or a failed open, the area holds a fresh dataset that is not open.
bool UserDb::OpenTable(const std::string& file_arg,
                       const std::string& tag_arg) {
  const uint8_t a = current_area_;
  if (a < 1 || a > kAreas) {
    core::ShowMsg(Text().db01 + AreaText(a));
    return false;
  }
  areas_[a - 1] = std::make_unique<DbfDataSet>();
  areas_[a - 1]->on_status = &core::UiProgress();
  current_ = areas_[a - 1].get();
  has_current_ = true;
  DbfDataSet& ds = *current_;
  ds.set_use_deleted(false);
  const std::string tag = core::Trim(tag_arg);
  const std::string file = ApplyExtensionRule(core::Trim(file_arg));
  if (!platform::FileExists(file)) {
    core::ShowMsg(Text().db02 + file);
    return false;
  }
  // Three language byte values turn on OEM translation, and any other readable value turns it off.
  // An unreadable header keeps the area's earlier flag. The flag is set before Open so that the
  // first record read is already translated.
  if (const auto lang = LanguageByte(file))
    oem_[a - 1] = *lang == 0x00 || *lang == 0x26 || *lang == 0x65;
  ds.set_translate_ascii(oem_[a - 1]);
  try {
    ds.SetDatabaseName(DirectoryPart(file));
    ds.SetTableName(platform::FileNameOf(file));
    ds.SetIndexName(tag);
    ds.set_exclusive(false);
    ds.Open();
  } catch (const core::EngineError&) {
    core::ShowMsg(Text().db03 + AreaText(a) + ":" + file + "(" + tag + ")");
    return false;
  }
  const std::string index = IndexFileName(file);
  const bool index_exists = platform::FileExists(index);
  // A named tag needs the index file. Without a tag, an existing index is still opened with an
  // empty tag name.
  if (!tag.empty() && !index_exists) {
    core::ShowMsg(Text().db04 + index);
    return false;
  }
  if (index_exists) {
    try {
      ds.OpenIndex(index, tag);
    } catch (const core::EngineError&) {
      core::ShowMsg(Text().db05 + tag);
      return false;
    }
  }
  return true;
}

// current_ is cleared before anything can fail, and the dataset is moved out of its area. The area
// is therefore empty even when Close throws, and the dataset is destroyed as the try block ends.
bool UserDb::CloseTable() {
  if (!has_current_) return true;
  const uint8_t a = current_area_;
  current_ = nullptr;
  try {
    if (a < 1 || a > kAreas || !areas_[a - 1])
      throw DbfError(msg::kDataSetClosed);
    std::unique_ptr<DbfDataSet> ds = std::move(areas_[a - 1]);
    ds->Close();
  } catch (const core::EngineError&) {
    core::ShowMsg(Text().db06);
    return false;
  }
  return true;
}

// --- Record routines. ---

std::string UserDb::GetFieldText(const std::string& field) {
  return Table().FieldByName(field).AsString();
}

// Without edit_and_post, the table must already be in a state that accepts writes, because the
// field's setter goes through the dataset's state check. The given value is returned as it was
// passed in.
std::string UserDb::SetFieldText(const std::string& field,
                                 const std::string& value, bool edit_and_post) {
  DbfDataSet& t = Table();
  if (edit_and_post) t.Edit();
  t.FieldByName(field).SetAsString(value);
  if (edit_and_post) t.Post();
  return value;
}

// A blank first value appends a record and sets no fields. Values beyond the field count are
// ignored, and missing ones leave those fields as Append set them. With post false, the record
// stays open for further writes.
bool UserDb::AppendRecord(const std::vector<std::string>& values, bool post) {
  DbfDataSet& t = Table();
  t.Append();
  if (!values.empty() && !core::Trim(values[0]).empty()) {
    const size_t n =
        std::min(values.size(), static_cast<size_t>(t.field_count()));
    for (size_t i = 0; i < n; ++i)
      t.field(static_cast<int>(i))->SetAsString(values[i]);
  }
  if (post) t.Post();
  return true;
}

bool UserDb::DeleteRecord() {
  Table().Delete();
  return true;
}

// Only moves that do not reach eof or bof are counted. Starting on the first of three records,
// SkipRecords(3) moves twice to the last record, then reaches eof, and returns 2. Backward moves
// are counted as negative.
int UserDb::SkipRecords(int count) {
  DbfDataSet& t = Table();
  int moved = 0;
  if (count > 0) {
    for (int i = 0; i < count && !t.eof(); ++i) {
      t.Next();
      if (!t.eof()) ++moved;
    }
  } else {
    for (int i = 0; i < -count && !t.bof(); ++i) {
      t.Prior();
      if (!t.bof()) --moved;
    }
  }
  return moved;
}

bool UserDb::AtEnd() { return Table().eof(); }

bool UserDb::GoTop() {
  Table().First();
  return true;
}

bool UserDb::FindKey(const std::string& key, bool exact, bool near) {
  return Table().Find(key, exact, near);
}

// --- Tags. ---

bool UserDb::BuildIndexTag(const std::string& file_arg, const std::string& tag,
                           const std::string& expression,
                           bool allow_duplicates) {
  const std::string file = ApplyExtensionRule(core::Trim(file_arg));
  return BuildTagIn(file, IndexFileName(file), tag, expression,
                    allow_duplicates);
}

// The header flag and the index file are first brought into agreement. A missing index clears the
// flag; an index the flag does not claim is deleted and treated as missing. With an expression, an
// old tag of that name is dropped and the tag is created afresh. An empty tag drops the whole
// index and clears the flag. A tag without an expression deletes just that tag. The result is true
// in every case.
bool UserDb::BuildTagIn(const std::string& file, const std::string& index,
                        const std::string& tag, const std::string& expression,
                        bool allow_duplicates) {
  // The header's production flag and the index file must agree.
  bool missing = !platform::FileExists(index);
  PatchHeader(file, [&](uint8_t* h) {
    if (missing && h[kProductionByte] != 0) {
      h[kProductionByte] = 0;
      return true;
    }
    if (!missing && h[kProductionByte] == 0) {
      // An index file the table does not claim is no index of it.
      platform::RemoveFile(index);
      missing = true;
    }
    return false;
  });
  DbfDataSet ds;
  ds.SetDatabaseName(DirectoryPart(file));
  ds.SetTableName(platform::FileNameOf(file));
  if (!expression.empty()) {
    ds.Open();
    if (!missing) {
      try {
        ds.OpenIndex(index, tag);
        ds.DeleteTag(index, tag);
      } catch (const core::EngineError&) {
        // A tag that is not there needs no removing.
      }
    }
    try {
      ds.CreateTag(index, tag, expression, "", allow_duplicates,
                   cursor::kSortAscending);
    } catch (const core::EngineError&) {
      core::ShowMsg(Text().db07 + expression);
    }
    ds.Close();
  }
  if (tag.empty()) {
    PatchHeader(file, [](uint8_t* h) {
      h[kProductionByte] = 0;
      return true;
    });
    if (platform::FileExists(index)) platform::RemoveFile(index);
  } else if (expression.empty()) {
    ds.Open();
    try {
      ds.OpenIndex(index, tag);
    } catch (const core::EngineError&) {
      core::ShowMsg(Text().db08 + tag);
    }
    ds.DeleteTag(index, tag);
    ds.Close();
  }
  return true;
}

// --- Maintenance. ---

std::unique_ptr<DbfDataSet> UserDb::MaintenanceOpen(
    const std::string& file, const std::string& tag,
    const std::string& saved_tags, bool* oem) {
  auto ds = std::make_unique<DbfDataSet>();
  ds->on_status = &core::UiProgress();
  ds->SetDatabaseName(DirectoryPart(file));
  ds->SetTableName(platform::FileNameOf(file));
  ds->set_exclusive(true);
  if (const auto lang = LanguageByte(file))
    *oem = *lang == 0x00 || *lang == kOemLanguage;
  ds->set_translate_ascii(*oem);
  try {
    ds->Open();
  } catch (const core::EngineError&) {
    core::ShowMsg(Text().db03 + AreaText(current_area_) + ":" + file + "(" +
                  saved_tags + ")");
    return nullptr;
  }
  const std::string index = IndexFileName(file);
  if (platform::FileExists(index)) {
    try {
      ds->OpenIndex(index, tag);
    } catch (const core::EngineError&) {
      // The table is usable without its index.
    }
  }
  return ds;
}

// Builds "TAG|EXPRESSION;" for each tag, numbered from 1. Entries and SplitTagEntry read the list
// back.
std::string UserDb::TagList(const DbfDataSet& ds) {
  std::string list;
  const int count = ds.TagCount();
  for (int n = 1; n <= count; ++n)
    list += ds.TagName(n) + "|" + ds.TagExpression(n) + ";";
  return list;
}

// The file name is not trimmed here. text carries the field list into kCreate and kRestructure,
// and carries the result out of kDescribe and kListTags.
bool UserDb::TableService(int mode, const std::string& file_arg,
                          std::string& text, const std::string& tag,
                          const std::string& expression, bool silent,
                          bool oem) {
  const std::string file = ApplyExtensionRule(file_arg);
  switch (mode) {
    case kEmpty:
    case kPack: {
      std::unique_ptr<DbfDataSet> ds = MaintenanceOpen(file, tag, "", &oem);
      if (!ds) return false;
      // In silent mode the action runs without a question. After a refusal, the table is still
      // closed and false is returned.
      bool done = silent;
      if (!silent) {
        const std::string& ask =
            mode == kEmpty ? Text().ask_zap : Text().ask_pack;
        done = core::CurrentUi().Question("", ask + file);
      }
      if (done) {
        if (mode == kEmpty)
          ds->Zap();
        else
          ds->Pack();
      }
      ds->Close();
      return done;
    }
    case kCreate:
      return Create(file, text, tag, expression, silent, oem);
    // The tag list is taken before the index is dropped and the flag cleared. Each tag is then
    // rebuilt into a new index with duplicates disallowed, whatever the old tag allowed.
    case kRebuildTags: {
      std::unique_ptr<DbfDataSet> ds = MaintenanceOpen(file, tag, "", &oem);
      if (!ds) return false;
      const std::string list = TagList(*ds);
      ds->Close();
      ds.reset();
      PatchHeader(file, [](uint8_t* h) {
        h[kProductionByte] = 0;
        return true;
      });
      const std::string index = IndexFileName(file);
      if (platform::FileExists(index)) platform::RemoveFile(index);
      for (const std::string& entry : Entries(list)) {
        const auto [name, key] = SplitTagEntry(entry);
        BuildIndexTag(file, name, key, false);
      }
      return true;
    }
    case kRestructure:
      return Restructure(file, text, oem);
    // Produces "NAME,T,LEN,DEC;" entries, the same form Create accepts as a field list.
    case kDescribe: {
      std::unique_ptr<DbfTable> table;
      try {
        table = std::make_unique<DbfTable>(file, /*read_write=*/false,
                                           /*shared=*/true);
      } catch (const core::EngineError&) {
        core::ShowMsg(Text().db03 + AreaText(current_area_) + ":" + file);
        return false;
      }
      text.clear();
      for (int n = 1; n <= table->FieldCount(); ++n) {
        text += table->FieldName(n) + "," +
                std::string(1, table->FieldType(n)) + "," +
                std::to_string(table->FieldLen(n)) + "," +
                std::to_string(table->FieldDecimals(n)) + ";";
      }
      table->Close();
      return true;
    }
    case kListTags: {
      text.clear();
      std::unique_ptr<DbfDataSet> ds = MaintenanceOpen(file, tag, "", &oem);
      if (!ds) return false;
      text = TagList(*ds);
      ds->Close();
      return true;
    }
    // Tag names are compared after UpperRu, and the last match decides. A missing tag and a table
    // that fails to open both give false.
    case kTagUnique: {
      bool unique = false;
      text.clear();
      std::unique_ptr<DbfDataSet> ds = MaintenanceOpen(file, tag, "", &oem);
      if (!ds) return false;
      const std::string wanted = core::UpperRu(tag);
      for (int n = 1; n <= ds->TagCount(); ++n)
        if (core::UpperRu(ds->TagName(n)) == wanted) unique = ds->TagUnique(n);
      ds->Close();
      return unique;
    }
    default:
      return false;
  }
}

// An existing file is removed with its index, but not its memo file, once the user agrees or when
// silent is set. Execute then normally finds no file and asks nothing. Each "name,c,10,0" entry
// becomes "NAME;C;10;0", and fields past the fourth are dropped. "name,c,10" becomes "NAME;C;10;",
// which DbfTableCreator rejects as an invalid list. Errors raised by Execute are not caught here.
bool UserDb::Create(const std::string& file, const std::string& schema,
                    const std::string& tag, const std::string& expression,
                    bool silent, bool oem) {
  if (platform::FileExists(file)) {
    if (!silent &&
        !core::CurrentUi().Question(
            "", Text().ask_create + file + "\r\n" + Text().ask_create_tail))
      return false;
    platform::RemoveFile(file);
    platform::RemoveFile(IndexFileName(file));
  }
  DbfTableCreator creator;
  for (const std::string& spec : Entries(schema)) {
    const std::string upper = core::UpperRu(spec);
    std::string entry;
    for (int k = 1; k <= 4; ++k) {
      if (k > 1) entry += ';';
      entry += core::FieldOf(upper, k, ',');
    }
    creator.create_fields().push_back(std::move(entry));
  }
  bool created;
  {
    DbfDataSet ds;
    ds.SetDatabaseName(DirectoryPart(file));
    ds.SetTableName(platform::FileNameOf(file));
    ds.set_translate_ascii(true);
    creator.set_dbf_table(&ds);
    creator.set_dbf_type(dbf::TableKind::kDBaseIII);
    created = creator.Execute();
    ds.Close();
  }
  if (!created) return false;
  // Without oem, the language byte stays as the builder wrote it.
  if (oem) {
    PatchHeader(file, [](uint8_t* h) {
      h[kLanguageByte] = kOemLanguage;
      return true;
    });
  }
  if (!tag.empty() && !expression.empty())
    BuildIndexTag(file, tag, expression, false);
  return true;
}

bool UserDb::Restructure(const std::string& file, const std::string& schema,
                         bool oem) {
  // The new table, its memo file and its index are built completely under
  // temporary names beside the old ones while the old table stays open
  // exclusively; the old files are copied to their "_old" names; then the
  // new files take the table's names in one FileSwap. A process killed at
  // any moment leaves the old table whole or the new one complete (the next
  // open carries an interrupted swap forward and removes the temporaries),
  // and an "_old" file is only ever replaced by a complete copy.
  const std::string index = IndexFileName(file);
  // The tags are listed silently, and only when an index exists. Their names and expressions are
  // needed to rebuild them on the new table.
  std::string saved_tags;
  if (platform::FileExists(index))
    TableService(kListTags, file, saved_tags, "", "", true, oem);
  // An unreadable header gives language 0 to the new table.
  const uint8_t language = LanguageByte(file).value_or(0);
  std::unique_ptr<DbfDataSet> source =
      MaintenanceOpen(file, "", saved_tags, &oem);
  if (!source) return false;
  // Text is carried byte for byte and the new table keeps the old one's
  // language byte: a re-creation never converts between code pages.
  source->set_translate_ascii(false);
  source->set_use_deleted(false);
  source->First();

  const std::string base = WithoutLastFour(file);
  // The production index keeps its kind (.mdx or .cdx).
  const std::string index_ext = index.substr(index.size() - 4);
  const std::string old_table = base + "_old.dbf";
  const std::string old_index = base + "_old" + index_ext;
  const std::optional<std::string> memo = MemoFileOf(file);
  // The "_old" memo copy keeps the memo file's own extension.
  const std::string old_memo =
      memo ? base + "_old" + memo->substr(memo->size() - 4) : std::string();

  // Temporary names: "_rs" and a number, free with every extension the new
  // table may bring.
  const std::string dir = platform::DirectoryOf(file);
  std::string temp;
  // Numbers count up from the tick count, wrapping as uint32, until the table name and all four
  // companion names are free.
  for (uint32_t n = static_cast<uint32_t>(platform::TickMs());; ++n) {
    temp = dir + "_rs" + std::to_string(n) + ".dbf";
    const std::string stem = WithoutLastFour(temp);
    if (!platform::FileExists(temp) && !platform::FileExists(stem + ".dbt") &&
        !platform::FileExists(stem + ".fpt") &&
        !platform::FileExists(stem + ".mdx") &&
        !platform::FileExists(stem + ".cdx"))
      break;
  }
  const std::string temp_stem = WithoutLastFour(temp);
  const std::string temp_index = temp_stem + index_ext;
  // The announced names cover every temporary file and every "~" partial copy this run may leave.
  // The guard discards the swap on any early return or throw until Dismiss is called.
  cursor::FileSwap swap(file, temp);
  swap.Announce({temp, temp_stem + ".dbt", temp_stem + ".fpt", temp_index,
                 old_table + "~", old_index + "~",
                 old_memo.empty() ? std::string() : old_memo + "~"});
  core::ScopeExit discard([&] { swap.Discard(); });

  // The temporary table is created silently with no tag, so no index yet. The language byte is set
  // later from the old table.
  if (!Create(temp, schema, "", "", /*silent=*/true, /*oem=*/false))
    return false;
  {
    auto target = std::make_unique<DbfDataSet>();
    target->on_status = &core::UiProgress();
    target->SetDatabaseName(DirectoryPart(temp));
    target->SetTableName(platform::FileNameOf(temp));
    target->set_exclusive(true);
    target->set_translate_ascii(false);
    target->Open();
    // Pairs of (new field, old field) with the same name.
    std::vector<std::pair<Field*, Field*>> pairs;
    for (int i = 0; i < target->field_count(); ++i) {
      Field* f = target->field(i);
      if (Field* old = source->FindField(f->name())) pairs.emplace_back(f, old);
    }
    for (source->First(); !source->eof(); source->Next()) {
      target->Append();
      for (const auto& [to, from] : pairs) to->SetAsString(from->AsString());
      target->Post();
    }
    target->Close();
  }
  // Each saved tag is rebuilt into the temporary index with duplicates disallowed.
  for (const std::string& entry : Entries(saved_tags)) {
    const auto [name, key] = SplitTagEntry(entry);
    BuildTagIn(temp, temp_index, name, key, false);
  }
  if (!PatchHeader(temp, [language](uint8_t* h) {
        h[kLanguageByte] = language;
        return true;
      }))
    throw DbfError(
        Format(msg::kErrorInWrite, platform::LastError(), temp.c_str(), 0));
  // An .mdx gets the real table's name written into it, since it will be renamed next to that
  // table.
  if (index_ext == ".mdx" && platform::FileExists(temp_index) &&
      !index::StampMdxTableName(temp_index, file))
    throw DbfError(Format(msg::kErrorInWrite, platform::LastError(),
                          temp_index.c_str(), 0));

  // The old files under their "_old" names: complete copies, each renamed
  // into place.
  auto keep_old = [](const std::string& from, const std::string& to) {
    const std::string part = to + "~";
    if (platform::CopyFileBytes(from, part) != 0) {
      const int err = platform::LastError();
      cursor::RemoveIfExists(part);
      throw DbfError(Format(msg::kErrorInWrite, err, part.c_str(), 0));
    }
    if (cursor::ReplaceFile(part, to) != 0)
      throw DbfError(Format(msg::kErrorOnRename, part.c_str()));
  };
  keep_old(file, old_table);
  if (memo) keep_old(*memo, old_memo);
  // saved_tags is non-empty only when an index existed and listed at least one tag.
  if (!saved_tags.empty()) keep_old(index, old_index);

  // The new memo file and index replace the old ones (or are removed with
  // them when the new table has none), together with the table.
  const std::optional<std::string> temp_memo = MemoFileOf(temp);
  if (temp_memo) {
    // A new memo file takes the old memo's name, or the table's base name with the new file's
    // extension when the old table had none.
    const std::string target =
        memo ? *memo : base + temp_memo->substr(temp_memo->size() - 4);
    swap.AddCompanion(*temp_memo, target, *temp_memo + "~");
  }
  if (platform::FileExists(temp_index))
    swap.AddCompanion(temp_index, index, temp_index + "~");
  // The guard is dismissed just before Commit, so the finished files are not discarded. The old
  // table stays open exclusively until the swap has happened.
  discard.Dismiss();
  swap.Commit();
  source->Close();
  // A memo file or index the new table does not have goes (it is kept
  // under its "_old" name).
  if (memo && !temp_memo) cursor::RemoveIfExists(*memo);
  return true;
}

}  // namespace vpdir::tables
