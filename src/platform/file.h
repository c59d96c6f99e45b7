// Operating-system files for the engine: open with access and share modes,
// positioned 64-bit reads and writes, flush, truncate, size, and
// open-file-description byte-range locks.
//
// Names are Windows-1251 text (the engine's text); they are converted to
// UTF-8 here and resolved case-insensitively against the directory when the
// exact name does not exist (see names.h).
//
// Share modes: Linux has no "deny others" open, so every open also takes an
// OFD lock on one byte at kShareLockOffset (far beyond every lock offset the
// engine uses): a shared open a read lock, an unshared open a write lock,
// both without waiting. A conflict fails the open with kShareConflict.
#ifndef VPDIR_PLATFORM_FILE_H_
#define VPDIR_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vpdir::platform {

inline constexpr uint64_t kShareLockOffset = uint64_t{1} << 62;

// Result codes are 0 for success or a positive errno value.
inline constexpr int kShareConflict = -1;  // the open was refused by a share lock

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

  // Opens an existing file (O_CLOEXEC). Returns 0, an errno value, or
  // kShareConflict when another open of the file refuses the share mode.
  int Open(const std::string& name, Access access, Share share);
  // Creates the file (truncating an existing one) and opens it read-write
  // with the given share mode. Returns 0 or an errno value.
  int Create(const std::string& name, Share share);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Positioned transfer; returns bytes transferred or -1 (errno in
  // LastError()). Retries EINTR and partial transfers until the request is
  // done or the end of file is reached (reads) or an error occurs.
  int64_t ReadAt(void* buf, size_t len, uint64_t offset);
  int64_t WriteAt(const void* buf, size_t len, uint64_t offset);
  int Flush();                     // 0 or errno
  int Truncate(uint64_t size);     // 0 or errno
  int64_t Size();                  // size or -1

  // Byte-range locks owned by this open file (F_OFD_SETLK): a second File
  // object on the same file conflicts, also inside one process. Never waits.
  // Returns true when granted.
  bool Lock(uint64_t offset, uint64_t length, bool exclusive);
  // Returns 0 or errno.
  int Unlock(uint64_t offset, uint64_t length);

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// errno of the last failed call of this thread through the platform layer.
int LastError();

// Name operations (names in Windows-1251, resolved as File::Open does).
bool FileExists(const std::string& name);
int RenameFile(const std::string& from, const std::string& to);  // 0/errno
int RemoveFile(const std::string& name);                         // 0/errno
// Absolute form of a name: relative names are taken against the current
// directory; '\' separators are turned into '/'. No case resolution.
std::string FullPath(const std::string& name);
// The name as it exists on disk: the exact name when it exists, else the
// first directory entry matching each component case-insensitively
// (Latin and Cyrillic letters), else the name unchanged.
std::string ResolveName(const std::string& name);

}  // namespace vpdir::platform

#endif  // VPDIR_PLATFORM_FILE_H_
