#include "cursor/file_swap.h"

#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/errors.h"
#include "core/scope_exit.h"
#include "platform/file.h"
#include "platform/sys.h"

namespace vpdir::cursor {
namespace {

using core::DbfError;
using core::Format;
namespace msg = core::msg;

constexpr char kJournalSuffix[] = ".pack";
constexpr char kTemporariesSuffix[] = ".new";
// A journal is a handful of names; anything longer is not one.
constexpr int64_t kMaxJournalBytes = 16384;
// Lines of the journal: the new table, then three per companion.
constexpr size_t kLinesPerCompanion = 3;

// The lines of a list written by WriteJournal, or nothing when the file is
// not a complete one.
std::vector<std::string> ReadLines(const std::string& journal) {
  platform::File f;
  if (f.Open(journal, platform::Access::kReadOnly, platform::Share::kShared) !=
      0)
    return {};
  const int64_t size = f.Size();
  if (size <= 0 || size > kMaxJournalBytes) return {};
  std::string text(static_cast<size_t>(size), '\0');
  if (f.ReadAt(text.data(), text.size(), 0) != size) return {};
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) return {};  // a journal ends with a newline
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// The journal's lines, or nothing when the file is not a complete journal.
std::vector<std::string> ReadJournal(const std::string& journal) {
  std::vector<std::string> lines = ReadLines(journal);
  if (lines.empty() || lines[0].empty() ||
      (lines.size() - 1) % kLinesPerCompanion != 0)
    return {};
  return lines;
}

// Writes the journal under a temporary name, flushes it and renames it into
// place, so that only a complete journal ever bears its name.
void WriteJournal(const std::string& journal,
                  const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  const std::string temp = journal + "~";
  platform::File f;
  if (f.Create(temp, platform::Share::kExclusive) != 0)
    throw DbfError(Format(msg::kCouldNotCreate, temp.c_str()));
  if (f.WriteAt(text.data(), text.size(), 0) !=
          static_cast<int64_t>(text.size()) ||
      f.Flush() != 0) {
    f.Close();
    platform::RemoveFile(temp);
    throw DbfError(
        Format(msg::kErrorInWrite, platform::LastError(), temp.c_str(), 0));
  }
  f.Close();
  if (ReplaceFile(temp, journal) != 0) {
    platform::RemoveFile(temp);
    throw DbfError(Format(msg::kErrorOnRename, temp.c_str()));
  }
}

// Removes a left-over file unless another open file description holds it
// (a share lock of another process).
void RemoveIfUnused(const std::string& name) {
  if (name.empty() || !platform::FileExists(name)) return;
  {
    platform::File f;
    if (f.Open(name, platform::Access::kReadWrite,
               platform::Share::kExclusive) != 0)
      return;
  }
  platform::RemoveFile(name);
}

}  // namespace

int ReplaceFile(const std::string& from, const std::string& to) {
  if (platform::Sys().rename(platform::NativeName(from).c_str(),
                             platform::NativeName(to).c_str()) == 0)
    return 0;
  return errno != 0 ? errno : EIO;
}

void RemoveIfExists(const std::string& name) {
  if (!name.empty() && platform::FileExists(name)) platform::RemoveFile(name);
}

FileSwap::FileSwap(std::string table, std::string fresh_table)
    : table_(std::move(table)), fresh_table_(std::move(fresh_table)) {}

void FileSwap::AddCompanion(std::string fresh, std::string target,
                            std::string backup) {
  companions_.push_back({std::move(fresh), std::move(target), std::move(backup),
                         /*had_old=*/false});
}

std::string FileSwap::JournalName(const std::string& table_full_name) {
  return table_full_name + kJournalSuffix;
}

std::string FileSwap::TemporariesName(const std::string& table_full_name) {
  return table_full_name + kTemporariesSuffix;
}

void FileSwap::Announce(std::vector<std::string> temporaries) {
  temporaries_ = std::move(temporaries);
  WriteJournal(TemporariesName(table_), temporaries_);
}

void FileSwap::Discard() {
  RemoveIfExists(fresh_table_);
  for (const Companion& c : companions_) RemoveIfExists(c.fresh);
  for (const std::string& t : temporaries_) RemoveIfExists(t);
  if (!temporaries_.empty()) RemoveIfExists(TemporariesName(table_));
}

bool FileSwap::Restore(size_t moved) {
  bool ok = true;
  for (size_t k = moved; k-- > 0;) {
    const Companion& c = companions_[k];
    const bool back = c.had_old ? ReplaceFile(c.backup, c.target) == 0
                                : platform::RemoveFile(c.target) == 0;
    ok = ok && back;
  }
  return ok;
}

void FileSwap::Fail(const std::string& what, size_t moved) {
  // moved: the companions whose new file already bears their name.
  if (Restore(moved)) {
    Discard();
    RemoveIfExists(JournalName(table_));
  } else {
    left_for_recovery_ = true;
  }
  throw DbfError(Format(msg::kErrorOnRename, what.c_str()));
}

void FileSwap::Commit() {
  const std::string journal = JournalName(table_);
  if (!companions_.empty()) {
    std::vector<std::string> lines{fresh_table_};
    for (const Companion& c : companions_) {
      lines.push_back(c.fresh);
      lines.push_back(c.target);
      lines.push_back(c.backup);
    }
    core::ScopeExit discard([this] { Discard(); });
    WriteJournal(journal, lines);
    discard.Dismiss();
  }
  for (size_t k = 0; k < companions_.size(); ++k) {
    Companion& c = companions_[k];
    c.had_old = platform::FileExists(c.target);
    if (c.had_old && ReplaceFile(c.target, c.backup) != 0) Fail(c.target, k);
    if (ReplaceFile(c.fresh, c.target) != 0) {
      // This companion's old file waits at its backup name.
      if (c.had_old && ReplaceFile(c.backup, c.target) != 0) {
        left_for_recovery_ = true;
        throw DbfError(Format(msg::kErrorOnRename, c.target.c_str()));
      }
      Fail(c.target, k);
    }
  }
  if (ReplaceFile(fresh_table_, table_) != 0) Fail(table_, companions_.size());
  for (const Companion& c : companions_) RemoveIfExists(c.backup);
  if (!companions_.empty()) platform::RemoveFile(journal);
  if (!temporaries_.empty()) RemoveIfExists(TemporariesName(table_));
}

void FileSwap::CompleteInterrupted(const std::string& table_full_name) {
  const std::string journal = JournalName(table_full_name);
  const std::string list = TemporariesName(table_full_name);
  const bool has_journal = platform::FileExists(journal);
  // A list or journal cut short while it was written (under its name and
  // "~") is ours too.
  const bool has_parts = platform::FileExists(journal + "~") ||
                         platform::FileExists(list + "~");
  if (!has_journal && !has_parts && !platform::FileExists(list)) return;
  // Nothing is done while anyone holds the table open (a swap in progress
  // holds it).
  platform::File guard;
  if (guard.Open(table_full_name, platform::Access::kReadWrite,
                 platform::Share::kExclusive) != 0)
    return;
  if (has_journal) {
    const std::vector<std::string> lines = ReadJournal(journal);
    if (lines.empty()) {
      // Only a complete journal is ever renamed into place; anything else
      // is not ours to act on.
      return;
    }
    // Every new file was complete before the journal was written: the swap
    // goes forward.
    for (size_t k = 1; k + 2 < lines.size(); k += kLinesPerCompanion) {
      const std::string& fresh = lines[k];
      const std::string& target = lines[k + 1];
      if (!fresh.empty() && platform::FileExists(fresh))
        if (ReplaceFile(fresh, target) != 0) return;
    }
    if (platform::FileExists(lines[0]))
      if (ReplaceFile(lines[0], table_full_name) != 0) return;
    for (size_t k = 1; k + 2 < lines.size(); k += kLinesPerCompanion)
      RemoveIfExists(lines[k + 2]);
    platform::RemoveFile(journal);
  }
  RemoveIfUnused(journal + "~");
  RemoveIfUnused(list + "~");
  // The temporaries of a swap that never reached its journal (or whose
  // files have just taken their names).
  if (platform::FileExists(list)) {
    for (const std::string& name : ReadLines(list)) RemoveIfUnused(name);
    platform::RemoveFile(list);
  }
}

}  // namespace vpdir::cursor
