// Operating-system files for the engine: open with access and share modes,
// positioned 64-bit reads and writes, flush, truncate, size, and
// open-file-description byte-range locks.
//
// Names are Windows-1251 text (the engine's text); they are converted to
// UTF-8 here, '\' and '/' both separate components, and a name whose exact
// spelling does not exist is resolved case-insensitively against the
// directory (see ResolveName below).
//
// Share modes: Linux has no "deny others" open, so every open also takes an
// OFD lock on one byte at kShareLockOffset (far beyond every lock offset the
// engine uses): a shared open a read lock, an unshared open a write lock,
// both without waiting. A conflict fails the open with kShareConflict.
//
// A write lock needs a descriptor open for writing, so Open asks the system
// for read-write access even for Access::kReadOnly (the File itself then
// refuses WriteAt and Truncate with EBADF). Only when the file cannot be
// opened for writing at all (no write permission, a read-only file system)
// is the descriptor read-only, and an unshared open then takes read locks on
// kShareLockOffset and on kShareMarkOffset and checks, after taking them,
// that no other open holds kShareLockOffset; every shared open checks, after
// taking its own read lock, that nobody holds kShareMarkOffset. Each side
// posts its lock before it looks for the other's, so two racing opens can
// both be refused but never both admitted.
#ifndef VPDIR_PLATFORM_FILE_H_
#define VPDIR_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/mapped_file.h"

namespace vpdir::platform {

inline constexpr uint64_t kShareLockOffset = uint64_t{1} << 62;
// Marks an unshared open made through a read-only descriptor (see above).
inline constexpr uint64_t kShareMarkOffset = kShareLockOffset + 1;

// Result codes are 0 for success or a positive errno value, or:
// the open was refused by a share lock (LastError() is then EACCES).
inline constexpr int kShareConflict = -1;

enum class Access { kReadOnly, kReadWrite };
enum class Share { kShared, kExclusive };

class File {
 public:
  File() = default;
  ~File();  // closes
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // Opens an existing file (O_CLOEXEC), closing any file open before.
  // Returns 0, an errno value, or kShareConflict when another open of the
  // file refuses the share mode.
  int Open(const std::string& name, Access access, Share share);
  // Creates the file and opens it read-write with the given share mode. An
  // existing file (found as Open finds it, in any letter case) is truncated,
  // but only after the share lock was granted: a file that others hold open
  // is left untouched. A new file gets the name as given. Returns 0, an
  // errno value or kShareConflict.
  int Create(const std::string& name, Share share);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // From now until Close, ReadAt serves reads from a memory mapping of the
  // file where that is safe (see mapped_file.h: a local file system, the
  // switch not set), else through pread as before; the results are the
  // same. The mapping is made at the first read.
  void UseMapping();

  // Positioned transfer; returns bytes transferred or -1 (errno in
  // LastError()). Retries EINTR and partial transfers until the request is
  // done or the end of file is reached (reads) or an error occurs. Writes
  // always go through pwrite (a mapping sees them).
  int64_t ReadAt(void* buf, size_t len, uint64_t offset);
  int64_t WriteAt(const void* buf, size_t len, uint64_t offset);
  // A hint that a read of the range follows soon (MappedFile::Prefetch);
  // nothing when reads are not mapped.
  void Prefetch(uint64_t offset, size_t len) const {
    mapping_.Prefetch(offset, len);
  }
  // The range to read in place from the mapping (MappedFile::View), or
  // null when reads are not mapped or the range is not all in the file.
  const char* View(uint64_t offset, size_t len) {
    return mapping_.View(offset, len);
  }
  int Flush();                  // 0 or errno
  int Truncate(uint64_t size);  // 0 or errno
  int64_t Size();               // size or -1

  // Byte-range locks owned by this open file (F_OFD_SETLK): a second File
  // object on the same file conflicts, also inside one process. Never waits.
  // Returns true when granted. The region must be non-empty and end at or
  // before kShareLockOffset (else EINVAL). An exclusive lock on a read-only
  // descriptor (see above) is taken as a read lock: it still keeps every
  // writer out, and such an open cannot change the file itself. A lock
  // granted makes the next mapped read check the file's length again.
  bool Lock(uint64_t offset, uint64_t length, bool exclusive);
  // Returns 0 or errno.
  int Unlock(uint64_t offset, uint64_t length);

  int fd() const { return fd_; }
  Access access() const { return access_; }
  // Whether reads are being served from a mapping now.
  bool mapped() const { return mapping_.mapped(); }

 private:
  MappedFile mapping_;  // attached by UseMapping; detached before close
  int fd_ = -1;
  Access access_ = Access::kReadOnly;
  bool fd_writable_ = false;  // the descriptor itself is open read-write
};

// errno of the last failed call of this thread through the platform layer.
int LastError();

// Name operations (names in Windows-1251, resolved as File::Open does).
// True for an existing file that is not a directory.
bool FileExists(const std::string& name);
// Renames a file. Refuses with EEXIST when `to` names another existing
// file (as the Windows call does; nothing is silently replaced); changing
// only the letter case of a name is allowed. Returns 0 or errno.
int RenameFile(const std::string& from, const std::string& to);
int RemoveFile(const std::string& name);  // 0/errno
// Writes a copy of the bytes of `from` into `to` (created, or emptied when
// it exists) and flushes it: 0 or errno. Takes no share lock on `from`, so
// that a file this process holds exclusively can be copied; a failed copy
// leaves `to` incomplete (callers copy to a temporary name and rename).
int CopyFileBytes(const std::string& from, const std::string& to);
// Replaces the whole contents of the file `name` (found as Open finds it,
// in any letter case; created with the name as given when missing) by
// `bytes`, atomically: the bytes go to a new file beside it, reach the
// disk, and that file is renamed over the old one, so a failure or a crash
// at any moment leaves either the old file whole or the new one, never a
// half-written one. An existing file keeps its permissions. Returns 0 or
// errno (ENOSPC for a write that stored nothing); on failure the temporary
// file is gone.
int ReplaceFileContents(const std::string& name, const std::string& bytes);
// Absolute form of a name: relative names are taken against the current
// directory; '\' separators are turned into '/', repeated separators and
// "." components dropped and ".." components applied to the text. No case
// resolution.
std::string FullPath(const std::string& name);
// The name as it exists on disk, '/'-separated: the exact name when it
// exists, else component by component the existing spelling or the
// directory entry matching it case-insensitively (Latin and Cyrillic
// letters, Ё/ё included; the first in byte order when several match).
// Components from the first one that matches nothing on stay as given.
std::string ResolveName(const std::string& name);
// ResolveName in UTF-8: the name to hand to other libraries (a workbook
// reader, a toolkit's file dialog).
std::string NativeName(const std::string& name);

}  // namespace vpdir::platform

#endif  // VPDIR_PLATFORM_FILE_H_
