// DbfHandler: copy, pack and zap. A copy writes the visible records into
// a new table with compacted memos; a pack writes the live records into a
// new table beside the old one and swaps the files (FileSwap), so that a
// crash leaves the old table or the new one, never a mix.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/progress.h"
#include "core/scope_exit.h"
#include "core/user_routines.h"
#include "cursor/dbf_handler.h"
#include "cursor/file_swap.h"
#include "cursor/handler_scopes.h"
#include "dbf/memo_file.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path_names.h"
#include "text/codepage.h"

namespace vpdir::cursor {
namespace {

using core::DbfError;
using core::Format;
namespace msg = core::msg;

bool IsUpperAscii(const std::string& s) {
  for (char c : s)
    if (c >= 'a' && c <= 'z') return false;
  return true;
}

}  // namespace

std::string DbfHandler::PackJournalName(const std::string& table_full_name) {
  return FileSwap::JournalName(table_full_name);
}

std::string DbfHandler::MemoNameFor(const std::string& table_name) const {
  const bool fox = version() == dbf::kVersionFoxMemo || is_vfp();
  std::string ext = fox ? ".fpt" : ".dbt";
  if (IsUpperAscii(platform::ExtensionOf(table_name)) &&
      platform::HasExtension(table_name))
    ext = text::UpperAnsi(ext);
  return platform::WithoutExtension(table_name) + ext;
}

std::string DbfHandler::TemporaryName(const std::string& extension) const {
  const std::string dir = platform::DirectoryOf(full_name());
  const platform::LocalTime t = platform::Now();
  // Date and time as digits and letters: base 36 of the milliseconds of
  // the month.
  uint64_t v =
      ((((static_cast<uint64_t>(t.day) * 24 + t.hour) * 60 + t.minute) * 60 +
        t.second) *
           1000 +
       t.ms);
  for (;;) {
    std::string s;
    uint64_t x = v;
    do {
      const int d = static_cast<int>(x % 36);
      s.insert(s.begin(), static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10));
      x /= 36;
    } while (x != 0);
    const std::string name = dir + "_" + s + extension;
    if (!platform::FileExists(name) && !platform::FileExists(MemoNameFor(name)))
      return name;
    ++v;
  }
}

void DbfHandler::WriteCopy(const std::string& target,
                           const std::string& memo_target, bool keep_records) {
  // The whole-file lock: nobody writes the source while it is copied.
  if (!LockWithRetries(retry_interval_ms(), lock_timeout_ms(),
                       [this] { return LockWhole(); })) {
    throw DbfError(
        Format(msg::kRequiresFullAccess, "CopyFile", full_name().c_str()));
  }
  const int32_t saved = recno();
  // Back on the record it stood on, and the lock released, however the
  // copy ends.
  core::ScopeExit back([&] {
    if (saved > 0 && static_cast<uint32_t>(saved) <= record_count())
      GetRec(saved);
  });
  core::ScopeExit unlock([this] { Unlock(); });
  {
    HdrRead();
    std::optional<core::ProgressRun> run;
    run.emplace(Progress(), core::ProgressOperation::kCopy,
                keep_records ? record_count() : 0);
    std::vector<uint8_t> header(header_length());
    if (dbf::DbfFields::ReadAt(header.data(), header.size(), 0) <
        static_cast<int64_t>(header.size()))
      throw DbfError(Format(msg::kErrorOnRead, full_name().c_str()));
    std::fill(header.begin() + 4, header.begin() + 8, 0);
    {
      dbf::DiskFile out(target, /*read_write=*/true, /*shared=*/false);
      out.CreateFile();
      out.WriteAt(header.data(), header.size(), 0);
      // The end-of-file mark, which the first append writes over.
      const char end = dbf::kEndOfFile;
      out.WriteAt(&end, 1, header.size());
      out.CloseFile();
    }
    std::vector<int> memo_fields;
    if (memo_present()) {
      const dbf::NewMemoKind kind =
          version() == dbf::kVersionFoxMemo || is_vfp()
              ? dbf::NewMemoKind::kFoxPro
          : version() == dbf::kVersionDb4Memo ? dbf::NewMemoKind::kCopyDb4
                                              : dbf::NewMemoKind::kCopyOther;
      dbf::WriteNewMemoFile(kind, memo_target, alias());
      for (int n = 1; n <= field_count(); ++n) {
        const char type = FieldType(n);
        if (type == 'M' || type == 'G' || (type == 'B' && !is_vfp()))
          memo_fields.push_back(n);
      }
    }
    auto copy = std::make_unique<DbfHandler>(target, /*read_write=*/true,
                                             /*shared=*/false);
    std::string memo;
    if (keep_records) GetRec(core::kNavTop);
    while (keep_records && !eof() && !bof()) {
      run->Step(recno());
      std::memcpy(copy->record(), record(), record_length());
      for (int n : memo_fields) {
        if (NumberGet(n) == 0) continue;  // no memo: the field as it is
        size_t size = MemoSize(n);
        if (size > static_cast<uint64_t>(MemoFile()->FileSize()))
          throw DbfError(
              Format(msg::kMemoBad, MemoFile()->full_name().c_str()));
        memo.resize(size);
        MemoRead(n, memo.data(), &size);
        if (size == 0) {
          if (is_vfp())
            copy->NumberPut(n, 0);
          else
            copy->FieldPutN(n, "");
          continue;
        }
        copy->NumberPut(n, 0);
        copy->MemoWrite(n, memo.data(), size);
      }
      copy->AppendRec();
      GetRec(core::kNavNext);
    }
    run.reset();
    // The close writes the header with the final count and flushes both
    // files before anything is renamed.
    copy->Close();
  }
  back.Run();
  unlock.Run();
}

void DbfHandler::CopyTo(const std::string& file_name) {
  std::string final_name = core::Trim(file_name);
  if (!platform::HasExtension(final_name)) final_name += ".dbf";
  final_name = dbf::DiskFile::ExpandName(final_name);
  // The temporary files go beside the target (renames do not cross file
  // systems).
  std::string temp;
  {
    const std::string dir = platform::DirectoryOf(final_name);
    uint32_t n = static_cast<uint32_t>(platform::TickMs());
    do {
      temp = dir + "_cpy" + std::to_string(n++) + ".dbf";
    } while (platform::FileExists(temp) ||
             platform::FileExists(MemoNameFor(temp)));
  }
  const std::string temp_memo = memo_present() ? MemoNameFor(temp) : "";
  core::ScopeExit remove_temporaries([&] {
    RemoveIfExists(temp);
    RemoveIfExists(temp_memo);
  });
  WriteCopy(temp, temp_memo);
  if (!temp_memo.empty()) {
    if (ReplaceFile(temp_memo, MemoNameFor(final_name)) != 0)
      throw DbfError(Format(msg::kErrorOnRename, temp_memo.c_str()));
  }
  if (ReplaceFile(temp, final_name) != 0)
    throw DbfError(Format(msg::kErrorOnRename, temp.c_str()));
  remove_temporaries.Dismiss();
}

void DbfHandler::Pack() {
  if (shared())
    throw DbfError(
        Format(msg::kRequiresFullAccess, "Pack", full_name().c_str()));
  Rewrite(/*keep_records=*/true);
}

void DbfHandler::Rewrite(bool keep_records) {
  const PackSetAside saved = SetAsideForPack();
  core::ScopeExit restore_settings([&] { RestoreAfterPack(saved); });
  core::ScopeExit restore_order([&] {
    if (!saved.order.empty()) SetOrder(saved.order, true);
  });

  // 1. The new table, memo file and index files, complete and flushed,
  // under names listed first (FileSwap::Announce) so that a process killed
  // before the swap leaves nothing the next open does not remove.
  const PackFiles files = PackFileNames();
  const std::vector<IndexCopy> indexes = PlanIndexCopies(files.temp);
  FileSwap swap(files.table, files.temp);
  {
    std::vector<std::string> temporaries{files.temp};
    if (!files.temp_memo.empty()) temporaries.push_back(files.temp_memo);
    for (const IndexCopy& c : indexes) temporaries.push_back(c.temp);
    swap.Announce(std::move(temporaries));
  }
  if (!files.temp_memo.empty())
    swap.AddCompanion(files.temp_memo, files.memo, files.backup);
  for (const IndexCopy& c : indexes)
    swap.AddCompanion(c.temp, slots_[c.slot]->full_name(), c.temp + "~");
  {
    core::ScopeExit discard([&] { swap.Discard(); });
    WriteCopy(files.temp, files.temp_memo, keep_records);
    BuildIndexCopies(files.temp, indexes);
    discard.Dismiss();
  }

  // 2. The swap. The new table stays held (as the old one is, by this
  // object) until the table is open again, so no other program opens
  // either while the names change.
  platform::File hold;
  hold.Open(files.temp, platform::Access::kReadWrite,
            platform::Share::kExclusive);
  try {
    swap.Commit();
  } catch (...) {
    hold.Close();
    // Left for the next open to complete: the table is neither the old
    // one nor the new one until then, and no order can be chosen on it.
    if (swap.left_for_recovery()) restore_order.Dismiss();
    throw;
  }
  restore_order.Dismiss();

  // 3. The table open again on the new files.
  ReopenPacked(&hold, indexes);
  restore_settings.Run();
  SetOrder(saved.order, false);
}

DbfHandler::PackSetAside DbfHandler::SetAsideForPack() {
  PackSetAside saved{order_name_, cache_on_, use_deleted(), filter_on_};
  set_use_deleted(false);
  bits_in_force_ = false;
  filter_on_ = false;
  ClearOrder(false);
  ResetCache();
  return saved;
}

void DbfHandler::RestoreAfterPack(const PackSetAside& saved) {
  set_use_deleted(saved.use_deleted);
  filter_on_ = saved.filter;
  SetFilterActive(filter_on_);
  if (!saved.cache) cache_on_ = false;
}

DbfHandler::PackFiles DbfHandler::PackFileNames() {
  PackFiles f;
  f.table = full_name();
  f.temp = TemporaryName(".dbf");
  if (memo_present()) {
    f.temp_memo = MemoNameFor(f.temp);
    try {
      f.memo = MemoFile()->full_name();
    } catch (const DbfError&) {
      f.memo = MemoNameFor(f.table);  // missing: the new one takes its name
    }
    f.backup = platform::WithoutExtension(f.temp) +
               platform::ExtensionOf(f.memo) + "~";
  }
  return f;
}

void DbfHandler::ReopenPacked(platform::File* hold,
                              const std::vector<IndexCopy>& copies) {
  try {
    dbf::DbfFields::Close();  // the old file (and memo file), now unnamed
  } catch (const std::exception&) {
    // Nothing of the old file is needed any more.
  }
  hold->Close();
  OpenFile();
  const int64_t size = FileSize();
  const int64_t count =
      size > static_cast<int64_t>(header_length())
          ? (size - header_length()) / std::max<uint32_t>(record_length(), 1)
          : 0;
  SetRecordCount(static_cast<uint32_t>(count));
  ResetCache();
  // Record numbers changed: the filter's bit set is built again.
  if (filter_expr_ && bits_) BuildBitSet();
  // The index files: the new ones have taken the old ones' names.
  for (const IndexCopy& c : copies) {
    const std::string full = slots_[c.slot]->full_name();
    const bool sort_flag = slots_[c.slot]->sort_flag();
    try {
      slots_[c.slot]->Close();
    } catch (const std::exception&) {
      // The old file is gone from its name; nothing of it is needed.
    }
    slots_[c.slot].reset();
    slots_[c.slot] = MakeIndexFile(full, false);
    slots_[c.slot]->set_sort_flag(sort_flag);
  }
}

void DbfHandler::Zap() {
  if (shared())
    throw DbfError(
        Format(msg::kRequiresFullAccess, "Zap", full_name().c_str()));
  // An empty table, memo file and index files are made beside the old ones
  // and swapped in together: a failure anywhere leaves the old table with
  // its indexes, never an empty table with indexes naming its records.
  Rewrite(/*keep_records=*/false);
  if (bits_) bits_->Clear();
  ResetCache();
  GetRec(core::kNavTop);
}

}  // namespace vpdir::cursor
