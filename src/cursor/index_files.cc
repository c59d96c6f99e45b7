// DbfHandler: the index-file slots. Opening, closing and building index
// files (through the index factory, whatever their format), deleting tags
// and rebuilding every tag of the open files.
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/scope_exit.h"
#include "core/user_routines.h"
#include "cursor/dbf_handler.h"
#include "cursor/file_swap.h"
#include "cursor/handler_scopes.h"
#include "index/index_factory.h"
#include "index/mdx_file.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::cursor {
namespace {

using core::DbfError;
using core::Format;
namespace msg = core::msg;

constexpr int64_t kMaxJournalBytes = 16384;

// The journal of an in-place rebuild of a shared index file, as an earlier
// version wrote it before cutting the file back (a rebuild now keeps the
// file whole throughout): the tag definitions, one tag a line, fields
// separated by kDefSeparator:
//   name, key expression, FOR expression, "u" or "d", "a" or "d"
constexpr char kReindexSuffix[] = ".reindex";
constexpr char kDefSeparator = '\x01';

struct TagDef {
  std::string name, key, condition;
  bool unique = false;
  bool ascending = true;
};

std::vector<TagDef> TagDefsOf(const index::IndexFile& f) {
  std::vector<TagDef> defs;
  for (const auto& t : f.tags()) {
    defs.push_back({t->name(), t->key_expression(), t->for_expression(),
                    t->unique(), t->ascending()});
  }
  return defs;
}

// False when the text is not a complete journal.
bool DecodeDefs(const std::string& text, std::vector<TagDef>* defs) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) return false;
    std::vector<std::string> parts;
    size_t b = start;
    for (;;) {
      const size_t e = text.find(kDefSeparator, b);
      if (e == std::string::npos || e > nl) {
        parts.push_back(text.substr(b, nl - b));
        break;
      }
      parts.push_back(text.substr(b, e - b));
      b = e + 1;
    }
    if (parts.size() != 5 || parts[0].empty()) return false;
    defs->push_back(
        {parts[0], parts[1], parts[2], parts[3] == "u", parts[4] == "a"});
    start = nl + 1;
  }
  return !defs->empty();
}

std::string ReadSmallFile(const std::string& name) {
  platform::File f;
  if (f.Open(name, platform::Access::kReadOnly, platform::Share::kShared) != 0)
    return {};
  const int64_t size = f.Size();
  if (size <= 0 || size > kMaxJournalBytes * 16) return {};
  std::string text(static_cast<size_t>(size), '\0');
  if (f.ReadAt(text.data(), text.size(), 0) != size) return {};
  return text;
}

// Closes an index file, reporting what its close writes.
void CloseIndexFile(std::unique_ptr<index::IndexFile> f) {
  f->Close();
  f.reset();
}

}  // namespace

std::string DbfHandler::ReindexJournalName(const std::string& index_full_name) {
  return index_full_name + kReindexSuffix;
}

int DbfHandler::index_file_count() const {
  int n = 0;
  for (const auto& f : slots_)
    if (f) ++n;
  return n;
}

int DbfHandler::FirstFreeSlot() const {
  for (int i = 0; i < kIndexSlots; ++i)
    if (!slots_[i]) return i;
  return -1;
}

std::string DbfHandler::ResolveIndexName(const std::string& name) const {
  std::string n = core::Trim(name);
  if (!platform::HasDirectory(n)) n = platform::DirectoryOf(full_name()) + n;
  if (!platform::HasExtension(n)) n += ".ndx";
  return dbf::DiskFile::ExpandName(n);
}

std::unique_ptr<index::IndexFile> DbfHandler::MakeIndexFile(
    const std::string& full, bool create) {
  index::IndexOpenMode mode;
  mode.create = create;
  mode.read_write = read_write();
  mode.shared = shared();
  std::unique_ptr<index::IndexFile> f = index::OpenIndexFile(this, full, mode);
  f->SetLockProtocol(lock_protocol());
  f->set_lock_timeout_ms(lock_timeout_ms());
  f->set_retry_interval_ms(retry_interval_ms());
  return f;
}

int DbfHandler::IndexFileOpen(const std::string& name) {
  const std::string full = ResolveIndexName(name);
  for (const auto& f : slots_) {
    if (f && text::CompareTextI(f->full_name(), full) == 0) return -1;
  }
  const int slot = FirstFreeSlot();
  if (slot < 0) {
    throw DbfError(
        Format(msg::kTooManyIndexFiles, full_name().c_str(), kIndexSlots));
  }
  const std::string journal = ReindexJournalName(full);
  if (platform::FileExists(journal)) {
    // A rebuild of this file was interrupted: its tags are made afresh
    // from the definitions the rebuild recorded.
    std::vector<TagDef> defs;
    if (!read_write() || !DecodeDefs(ReadSmallFile(journal), &defs))
      throw DbfError(Format(msg::kIndexRebuildInterrupted, full.c_str()));
    StateScope building(this, dbf::TableState::kBuildingIndex);
    index::IndexOpenMode mode;
    mode.create = mode.overwrite = true;
    mode.shared = shared();
    std::unique_ptr<index::IndexFile> fresh =
        index::OpenIndexFile(this, full, mode);
    {
      IndexFileLock lock(fresh.get());
      for (const TagDef& d : defs)
        fresh->AddTag(d.name, d.key, d.condition, d.unique, d.ascending);
    }
    CloseIndexFile(std::move(fresh));
    platform::RemoveFile(journal);
  }
  slots_[slot] = MakeIndexFile(full, false);
  return slot + 1;
}

void DbfHandler::IndexOpen(const std::string& list,
                           const std::string& tag_name) {
  IndexCloseAll();
  std::string l = list;
  while (!l.empty() && (l.back() == ' ' || l.back() == ',' || l.back() == ';'))
    l.pop_back();
  std::vector<std::string> names;
  std::string cur;
  bool quoted = false;
  for (char ch : l) {
    if (ch == '"') {
      quoted = !quoted;
    } else if (!quoted && (ch == ',' || ch == ';')) {
      names.push_back(core::Trim(cur));
      cur.clear();
    } else {
      cur += ch;
    }
  }
  names.push_back(core::Trim(cur));
  for (const std::string& n : names) {
    if (n.empty()) continue;
    IndexFileOpen(n);
  }
  SetOrder(tag_name, true);
}

bool DbfHandler::IndexClose(const std::string& file_name) {
  const std::string full = ResolveIndexName(file_name);
  for (auto& f : slots_) {
    if (!f) continue;
    if (text::CompareTextI(f->full_name(), full) != 0 &&
        text::CompareTextI(f->file_name(), core::Trim(file_name)) != 0)
      continue;
    if (order_ && order_->file() == f.get()) ClearOrder(false);
    CloseIndexFile(std::move(f));
    return true;
  }
  return false;
}

void DbfHandler::IndexCloseAll() {
  if (order_) {
    order_->DiscardTree();
    order_ = nullptr;
    order_name_.clear();
  }
  std::exception_ptr error;
  for (auto& f : slots_) {
    if (!f) continue;
    try {
      CloseIndexFile(std::move(f));
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
}

int DbfHandler::TagDelete(const std::string& file_name,
                          const std::string& tag_name) {
  if (core::Trim(tag_name).empty()) return 1;
  const std::string upper = text::UpperAnsi(core::Trim(tag_name));
  for (auto& f : slots_) {
    if (!f) continue;
    if (!core::Trim(file_name).empty() &&
        text::CompareTextI(f->full_name(), ResolveIndexName(file_name)) != 0 &&
        text::CompareTextI(f->file_name(), core::Trim(file_name)) != 0)
      continue;
    index::IndexTag* tag = f->FindTag(upper);
    if (tag == nullptr) continue;
    if (order_ == tag) ClearOrder(false);
    bool ok;
    {
      IndexLockScope lock(this);
      ok = f->DeleteTag(upper);
    }
    if (!ok) return -1;
    if (f->tag_count() == 0) CloseIndexFile(std::move(f));
    return 0;
  }
  return -1;
}

void DbfHandler::IndexOn(const std::string& file_name,
                         const std::string& tag_name, int sort, int duplicates,
                         const std::string& for_expression,
                         const std::string& key_expression) {
  IndexCloseAll();
  StateScope building(this, dbf::TableState::kBuildingIndex);
  const std::string full = ResolveIndexName(file_name);
  const std::optional<index::IndexFormat> format = index::IndexFormatOf(full);
  std::string tag = core::Trim(tag_name);
  if (format && index::HoldsSeveralTags(*format)) {
    if (tag.empty()) throw DbfError(Format(msg::kCannotFindTag, ""));
  } else {
    // A single-tag file's tag is named after the file.
    tag = platform::StemOf(full);
  }
  std::unique_ptr<index::IndexFile> f = MakeIndexFile(full, true);
  f->set_sort_flag(sort == kSortAscendingMarked ||
                   sort == kSortDescendingMarked);
  {
    IndexFileLock lock(f.get());
    f->AddTag(text::UpperAnsi(tag), key_expression, for_expression,
              duplicates == kUniqueKeys,
              sort == kSortAscending || sort == kSortAscendingMarked);
  }
  CloseIndexFile(std::move(f));
}

void DbfHandler::RebuildIndexFile(int i) {
  index::IndexFile* f = slots_[i].get();
  if (!f->shared() && f->read_write()) {
    ReplaceIndexFile(i);
    return;
  }
  if (!f->shared()) {
    IndexFileLock lock(f);
    f->RebuildAll();
    return;
  }
  // A shared index file is cut back and rewritten in place (the others
  // keep it open): that needs the whole-file lock, which also keeps out
  // every writer, whose index lock lies inside it.
  if (!LockWithRetries(f->retry_interval_ms(), f->lock_timeout_ms(),
                       [f] { return f->LockWhole(); })) {
    throw DbfError(
        Format(msg::kRequiresFullAccess, "Reindex", f->full_name().c_str()));
  }
  // The rebuild keeps a file that opens with the old trees or the new ones
  // at every moment (a journal of the tag definitions, which an earlier
  // version wrote first, is still honoured by IndexFileOpen).
  core::ScopeExit unlock([f] { f->Unlock(); });
  f->RebuildAll();
  unlock.Run();
}

void DbfHandler::ReplaceIndexFile(int i) {
  // Nobody else has the file open: the tags are built into a new file
  // beside it, which then replaces it in one rename. A process killed
  // meanwhile leaves the old file whole (stale at worst, never without its
  // tag definitions).
  index::IndexFile* f = slots_[i].get();
  const std::vector<TagDef> defs = TagDefsOf(*f);
  const std::string full = f->full_name();
  const std::string temp = full + "~";
  const bool sort_flag = f->sort_flag();
  const std::optional<index::IndexFormat> format = index::IndexFormatOf(full);
  core::ScopeExit reopen_old([&] {
    RemoveIfExists(temp);
    // The old file is still there under its name.
    if (!slots_[i]) slots_[i] = MakeIndexFile(full, false);
  });
  {
    index::IndexOpenMode mode;
    mode.create = mode.overwrite = true;
    mode.shared = false;
    std::unique_ptr<index::IndexFile> fresh =
        index::OpenIndexFile(this, temp, mode, format);
    fresh->set_sort_flag(sort_flag);
    for (const TagDef& d : defs)
      fresh->AddTag(d.name, d.key, d.condition, d.unique, d.ascending);
    CloseIndexFile(std::move(fresh));
  }
  CloseIndexFile(std::move(slots_[i]));
  if (ReplaceFile(temp, full) != 0)
    throw DbfError(Format(msg::kErrorOnRename, temp.c_str()));
  reopen_old.Dismiss();
  slots_[i] = MakeIndexFile(full, false);
  slots_[i]->set_sort_flag(sort_flag);
}

std::vector<DbfHandler::IndexCopy> DbfHandler::PlanIndexCopies(
    const std::string& temp_table) const {
  std::vector<IndexCopy> copies;
  const std::string stem = platform::WithoutExtension(temp_table);
  for (int i = 0; i < kIndexSlots; ++i) {
    if (!slots_[i]) continue;
    // Named apart from the table, so that no copy is taken for the new
    // table's production index while it is built.
    const std::string temp = stem + "_" + std::to_string(i) +
                             platform::ExtensionOf(slots_[i]->full_name());
    if (platform::FileExists(temp))
      throw DbfError(Format(msg::kCouldNotCreate, temp.c_str()));
    copies.push_back({i, temp});
  }
  return copies;
}

void DbfHandler::BuildIndexCopies(const std::string& temp_table,
                                  const std::vector<IndexCopy>& copies) {
  if (copies.empty()) return;
  DbfHandler over(temp_table, /*read_write=*/true, /*shared=*/false);
  StateScope building(&over, dbf::TableState::kBuildingIndex);
  for (const IndexCopy& c : copies) {
    const index::IndexFile& old = *slots_[c.slot];
    const std::optional<index::IndexFormat> format =
        index::IndexFormatOf(old.full_name());
    index::IndexOpenMode mode;
    mode.create = mode.overwrite = true;
    mode.shared = false;
    std::unique_ptr<index::IndexFile> fresh =
        index::OpenIndexFile(&over, c.temp, mode, format);
    fresh->set_sort_flag(old.sort_flag());
    for (const TagDef& d : TagDefsOf(old))
      fresh->AddTag(d.name, d.key, d.condition, d.unique, d.ascending);
    CloseIndexFile(std::move(fresh));
    if (format == index::IndexFormat::kMdx &&
        !index::StampMdxTableName(c.temp, full_name()))
      throw DbfError(
          Format(msg::kErrorInWrite, platform::LastError(), c.temp.c_str(), 0));
  }
  over.Close();
}

void DbfHandler::Reindex() {
  const std::string name = order_name_;
  if (order_) {
    order_->DiscardTree();
    order_ = nullptr;
    order_name_.clear();
  }
  {
    StateScope building(this, dbf::TableState::kBuildingIndex);
    for (int i = 0; i < kIndexSlots; ++i)
      if (slots_[i]) RebuildIndexFile(i);
  }
  SetOrder(name, false);
}

}  // namespace vpdir::cursor
