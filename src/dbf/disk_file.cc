#include "dbf/disk_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/scope_exit.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/sys.h"

namespace vpdir::dbf {

using core::DbfError;
using core::Format;

uint32_t DiskFileDefaults::lock_timeout_ms = 5000;
uint32_t DiskFileDefaults::retry_interval_ms = 50;

namespace {

// Fills the three arguments of an I/O failure message (error code, file
// name, block) into its format: the code followed by the system's text for
// it, and the 512-byte block followed by the byte offset, so that a reader
// of "Error 28 (No space left on device) ... at block 9765625 (byte
// 5000000000)" need not look either up. The arguments are filled in here
// in order instead of by printf: %d cannot take a 64-bit value.
constexpr uint64_t kMessageBlockSize = 512;

std::string FormatIoError(const char* fmt, int error, const std::string& name,
                          uint64_t offset) {
  const std::string args[] = {
      std::to_string(error) + " (" + std::strerror(error) + ")", name,
      std::to_string(offset / kMessageBlockSize) + " (byte " +
          std::to_string(offset) + ")"};
  std::string out;
  size_t next = 0;
  for (const char* p = fmt; *p != '\0'; ++p) {
    if (*p == '%' && (p[1] == 'd' || p[1] == 's') && next < 3) {
      out += args[next++];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// The error code of a transfer that failed: the platform's last error, or
// ENOSPC for a write that stopped short without one (a full disk).
int TransferError(int64_t result) {
  if (result < 0) return platform::LastError();
  return ENOSPC;
}

// pread/pwrite take a signed offset; anything beyond cannot be reached and
// counts as a failed seek.
constexpr uint64_t kMaxOffset =
    static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// The waiting room of LockInTurn: a byte far above the lock ranges of
// every protocol and below the platform's share lock.
constexpr uint64_t kWaitingRoomByte = platform::kShareLockOffset - 2;
// How often a waiting process tries, and how long one that finds others
// waiting leaves the lock to them at most.
constexpr uint32_t kInTurnPollMs = 1;
constexpr uint64_t kInTurnYieldMs = 50;

// Whether another open file description holds a lock on the byte at offset.
bool HeldByOthers(int fd, uint64_t offset) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  if (platform::Sys().fcntl_lock(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

}  // namespace

DiskFile::DiskFile(const std::string& name, bool read_write, bool shared)
    : full_name_(ExpandName(name)),
      read_write_(read_write),
      shared_(shared),
      lock_timeout_ms_(DiskFileDefaults::lock_timeout_ms),
      retry_interval_ms_(DiskFileDefaults::retry_interval_ms) {
  exists_ = platform::FileExists(full_name_);
}

DiskFile::~DiskFile() {
  try {
    DiskFile::CloseFile();
  } catch (const std::exception&) {
    // A destructor cannot report; the handle is closed either way.
  }
}

std::string DiskFile::ExpandName(const std::string& name) {
  // A name with a double backslash (a network share) or a colon past its
  // second character is taken as the caller wrote it.
  if (name.find("\\\\") != std::string::npos) return name;
  if (name.size() > 2 && name.find(':', 2) != std::string::npos) return name;
  return platform::FullPath(name);
}

void DiskFile::CloseFile() {
  if (closed_) return;
  // Closing the descriptor drops every lock of this open file anyway, so a
  // failed release does not keep the close from completing.
  try {
    UnlockAll();
  } catch (const DbfError&) {
  }
  lock_count_ = 0;
  // An unshared file may defer its flushes until it is closed: whatever
  // was written reaches the disk before the handle goes.
  int flush_error = 0;
  if (written_ && read_write_) flush_error = file_.Flush();
  OpenFileList::Remove(this);
  file_.Close();
  closed_ = true;
  ++open_serial_;
  position_ = 0;
  written_ = false;
  if (flush_error != 0)
    throw DbfError(Format(core::msg::kErrorOnFlush, full_name_.c_str()));
}

int64_t DiskFile::FileSize() {
  int64_t size = file_.Size();
  if (size < 0)
    throw DbfError(Format(core::msg::kErrorFileSize, full_name_.c_str()));
  return size;
}

void DiskFile::FlushFile() {
  if (closed_) return;
  if (file_.Flush() != 0)
    throw DbfError(Format(core::msg::kErrorOnFlush, full_name_.c_str()));
  written_ = false;
}

void DiskFile::UnlockAll() {
  if (lock_count_ > 0) {
    lock_count_ = 1;
    Unlock();
  }
}

bool DiskFile::LockWhole() {
  if (!shared_) return true;
  return LockRegion(0, kWholeFileLength);
}

bool DiskFile::LockRegion(uint64_t offset, uint64_t length) {
  if (!shared_) {
    // Nobody else can have the file open: the region is only recorded.
    lock_offset_ = offset;
    lock_length_ = length;
    ++lock_count_;
    return true;
  }
  if (lock_count_ > 0) {
    if (offset == lock_offset_ && length == lock_length_) {
      ++lock_count_;
      return true;
    }
    throw DbfError(Format(core::msg::kAnotherLockActive, full_name_.c_str()));
  }
  lock_offset_ = offset;
  lock_length_ = length;
  if (!OsLock(offset, length)) return false;
  lock_count_ = 1;
  return true;
}

int64_t DiskFile::ReadAt(void* buf, size_t length, uint64_t offset) {
  int64_t result = 0;
  int error = 0;
  bool seek_failed = false;
  for (int attempt = 0; attempt <= kIoRetries; ++attempt) {
    if (attempt > 0) platform::SleepMs(retry_interval_ms_);
    if (offset > kMaxOffset) {
      seek_failed = true;
      error = EINVAL;
      continue;
    }
    seek_failed = false;
    result = file_.ReadAt(buf, length, offset);
    if (result >= 0) break;
    error = TransferError(result);
  }
  if (seek_failed) {
    throw DbfError(
        FormatIoError(core::msg::kErrorInSeek, error, full_name_, offset));
  }
  if (result < 0) {
    throw DbfError(
        FormatIoError(core::msg::kErrorInRead, error, full_name_, offset));
  }
  position_ = offset + length;
  return result;
}

void DiskFile::RenameFile(const std::string& new_name) {
  try {
    CloseFile();
  } catch (const DbfError&) {
    throw DbfError(Format(core::msg::kErrorInClose, full_name_.c_str()));
  }
  const std::string new_full = ExpandName(new_name);
  if (platform::RenameFile(full_name_, new_full) != 0) {
    // The file keeps its old name; it is re-opened so that the object stays
    // usable, then the failure is reported.
    try {
      OpenFile();
    } catch (const DbfError&) {
    }
    throw DbfError(Format(core::msg::kErrorOnRename, full_name_.c_str()));
  }
  full_name_ = new_full;
  exists_ = true;
  OpenFile();
}

void DiskFile::OpenFile() {
  if (!closed_) CloseFile();
  // The flag was taken at construction; a file created since then by
  // another program is found all the same.
  if (!exists_) exists_ = platform::FileExists(full_name_);
  if (!exists_)
    throw DbfError(Format(core::msg::kFileNotFound, full_name_.c_str()));
  int rc = file_.Open(
      full_name_,
      read_write_ ? platform::Access::kReadWrite : platform::Access::kReadOnly,
      shared_ ? platform::Share::kShared : platform::Share::kExclusive);
  if (rc == ENOENT) {
    exists_ = false;
    throw DbfError(Format(core::msg::kFileNotFound, full_name_.c_str()));
  }
  if (rc != 0)
    throw DbfError(Format(core::msg::kAccessDenied, full_name_.c_str()));
  // Reads come from a memory mapping of the file where that is coherent
  // with other programs' writes (platform/mapped_file.h), else from pread.
  file_.UseMapping();
  position_ = 0;
  written_ = false;
  lock_count_ = 0;
  OpenFileList::Add(this);
  closed_ = false;
  ++open_serial_;
}

void DiskFile::CreateFile() {
  if (!closed_) CloseFile();
  {
    platform::File created;
    if (created.Create(full_name_, shared_
                                       ? platform::Share::kShared
                                       : platform::Share::kExclusive) != 0) {
      throw DbfError(Format(core::msg::kCouldNotCreate, full_name_.c_str()));
    }
  }
  exists_ = true;
  OpenFile();
}

void DiskFile::Truncate(uint64_t size) {
  if (!read_write_ || !HasFullAccess()) {
    throw DbfError(
        Format(core::msg::kRequiresFullAccess, "Truncate", full_name_.c_str()));
  }
  if (size > kMaxOffset || file_.Truncate(size) != 0) {
    throw DbfError(Format(core::msg::kErrorInTruncate, full_name_.c_str()));
  }
}

void DiskFile::Unlock() {
  if (lock_count_ == 0) return;
  if (lock_count_ == 1 && shared_) {
    if (file_.Unlock(lock_offset_, lock_length_) != 0) {
      throw DbfError(Format(core::msg::kErrorInUnlock, full_name_.c_str()));
    }
  }
  --lock_count_;
}

void DiskFile::WriteAt(const void* buf, size_t length, uint64_t offset) {
  int64_t result = 0;
  int error = 0;
  bool seek_failed = false;
  bool done = false;
  for (int attempt = 0; attempt <= kIoRetries && !done; ++attempt) {
    if (attempt > 0) platform::SleepMs(retry_interval_ms_);
    if (offset > kMaxOffset) {
      seek_failed = true;
      error = EINVAL;
      continue;
    }
    seek_failed = false;
    result = file_.WriteAt(buf, length, offset);
    done = result >= 0 && static_cast<uint64_t>(result) == length;
    if (!done) error = TransferError(result);
  }
  if (seek_failed) {
    throw DbfError(
        FormatIoError(core::msg::kErrorInSeek, error, full_name_, offset));
  }
  if (!done) {
    throw DbfError(
        FormatIoError(core::msg::kErrorInWrite, error, full_name_, offset));
  }
  position_ = offset + length;
  written_ = true;
}

bool DiskFile::HasFullAccess() const {
  if (!shared_) return true;
  return lock_count_ > 0 && lock_offset_ == 0 &&
         lock_length_ == kWholeFileLength;
}

bool DiskFile::OsLock(uint64_t offset, uint64_t length) {
  // Exclusive, as the protocols assume; the platform takes a shared lock
  // instead where the descriptor cannot be written.
  return file_.Lock(offset, length, /*exclusive=*/true);
}

void DiskFile::OsUnlock(uint64_t offset, uint64_t length) {
  file_.Unlock(offset, length);
}

bool DiskFile::LockInTurn(uint64_t region_offset,
                          const std::function<bool()>& try_lock) {
  // A region this object holds already (the index lock that an append
  // batch keeps while each record's append takes it again) is no turn to
  // wait for: taking it again only counts it. The room would not say so:
  // an open file's own locks never conflict with it, so the holder would
  // find the region free and stand aside for the waiters, who cannot take
  // it - for every record of the batch.
  if (lock_count_ > 0 && region_offset >= lock_offset_ &&
      region_offset - lock_offset_ < lock_length_)
    return try_lock();
  const uint64_t start = platform::TickMs();
  const uint64_t timeout = lock_timeout_ms_;
  const uint32_t poll =
      std::max<uint32_t>(1, std::min(retry_interval_ms_, kInTurnPollMs));
  const int fd = file_.fd();
  const bool others_waiting = HeldByOthers(fd, kWaitingRoomByte);
  const bool in_room = file_.Lock(kWaitingRoomByte, 1, /*exclusive=*/false);
  core::ScopeExit leave([&] {
    if (in_room) file_.Unlock(kWaitingRoomByte, 1);
  });
  if (others_waiting) {
    const uint64_t yield = std::min<uint64_t>(kInTurnYieldMs, timeout);
    while (platform::TickMs() - start < yield &&
           !HeldByOthers(fd, region_offset) &&
           HeldByOthers(fd, kWaitingRoomByte))
      platform::SleepMs(poll);
  }
  for (;;) {
    if (try_lock()) return true;
    if (platform::TickMs() - start >= timeout) return false;
    platform::SleepMs(poll);
  }
}

// OpenFileList -------------------------------------------------------------

namespace {

// Created with the first file opened and never destroyed, so that files
// closed during static destruction still find it.
std::vector<DiskFile*>& Files() {
  static auto* files = [] {
    auto* list = new std::vector<DiskFile*>;
    std::atexit(&OpenFileList::CloseAll);
    return list;
  }();
  return *files;
}

}  // namespace

void OpenFileList::Add(DiskFile* file) {
  auto& files = Files();
  if (std::find(files.begin(), files.end(), file) == files.end())
    files.push_back(file);
}

void OpenFileList::Remove(DiskFile* file) {
  auto& files = Files();
  files.erase(std::remove(files.begin(), files.end(), file), files.end());
}

size_t OpenFileList::Count() { return Files().size(); }

void OpenFileList::CloseAll() {
  // CloseFile removes each file from the list; work on a copy.
  const std::vector<DiskFile*> files = Files();
  for (DiskFile* file : files) {
    try {
      file->UnlockAll();
    } catch (const std::exception&) {
    }
    try {
      file->CloseFile();
    } catch (const std::exception&) {
      // At program end there is nobody left to tell.
    }
    Remove(file);
  }
}

}  // namespace vpdir::dbf
