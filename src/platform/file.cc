#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <limits>
#include <utility>
#include <vector>

#include "platform/sys.h"
#include "text/codepage.h"

namespace vpdir::platform {
namespace {

thread_local int g_last_error = 0;

// Records a failure for LastError() and returns it.
int Fail(int err) {
  g_last_error = err;
  return err;
}

constexpr off_t kMaxOffset = std::numeric_limits<off_t>::max();

// The name as a UTF-8 path with '/' separators. A UTF-8 sequence never
// contains the byte '\', so the replacement may follow the conversion.
std::string ToNative(const std::string& name) {
  std::string path = text::Cp1251ToUtf8(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

bool Exists(const std::string& path, struct stat* st) {
  return Sys().stat(path.c_str(), st) == 0;
}

bool Exists(const std::string& path) {
  struct stat st;
  return Exists(path, &st);
}

std::string Join(const std::string& dir, const std::string& entry) {
  if (dir.empty()) return entry;
  if (dir.back() == '/') return dir + entry;
  return dir + "/" + entry;
}

// The entry of directory `dir` (UTF-8) whose name equals `component`
// without regard to case, or "" when there is none. Names are compared in
// Windows-1251; an entry that has no Windows-1251 spelling cannot be named
// by the engine and is skipped.
std::string FindEntryNoCase(const std::string& dir,
                            const std::string& component) {
  DIR* d = Sys().opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return "";
  const std::string wanted = text::Utf8ToCp1251(component);
  std::string best;
  while (struct dirent* e = Sys().readdir(d)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    const std::string entry_ansi = text::Utf8ToCp1251(entry);
    if (text::Cp1251ToUtf8(entry_ansi) != entry) continue;
    if (text::CompareTextI(entry_ansi, wanted) != 0) continue;
    // readdir order is arbitrary; take the smallest name so that the
    // choice among several spellings does not change from run to run.
    if (best.empty() || entry < best) best = entry;
  }
  Sys().closedir(d);
  return best;
}

// ResolveName on a UTF-8 path with '/' separators.
std::string Resolve(const std::string& path) {
  if (path.empty() || Exists(path)) return path;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  std::string result = path[0] == '/' ? "/" : "";
  bool matching = true;
  for (const std::string& part : parts) {
    std::string next = Join(result, part);
    if (matching && part != "." && part != ".." && !Exists(next)) {
      const std::string entry = FindEntryNoCase(result, part);
      if (entry.empty()) {
        matching = false;
      } else {
        next = Join(result, entry);
      }
    }
    result = std::move(next);
  }
  if (path.back() == '/' && result.back() != '/') result += '/';
  return result;
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = Sys().open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One-byte OFD lock operation at `offset`. Returns 0 or errno.
int ShareLock(int fd, short type, uint64_t offset) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  return Sys().fcntl_lock(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

// Whether another open file description holds any lock on the byte at
// `offset`. Returns 0 (free), 1 (held) or -errno.
int ShareHeldByOthers(int fd, uint64_t offset) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  if (Sys().fcntl_lock(fd, F_OFD_GETLK, &fl) != 0) return -errno;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

bool IsConflict(int err) { return err == EAGAIN || err == EACCES; }

// Takes the share-mode locks described in file.h. Returns 0,
// kShareConflict or an errno value; on failure no share lock is left.
int TakeShareLock(int fd, Share share, bool fd_writable) {
  if (share == Share::kExclusive && fd_writable) {
    const int err = ShareLock(fd, F_WRLCK, kShareLockOffset);
    if (err == 0) return 0;
    return IsConflict(err) ? kShareConflict : err;
  }
  int err = ShareLock(fd, F_RDLCK, kShareLockOffset);
  if (err != 0) return IsConflict(err) ? kShareConflict : err;
  // Posted our own lock; now look for the other side's.
  int held;
  if (share == Share::kShared) {
    held = ShareHeldByOthers(fd, kShareMarkOffset);
  } else {
    err = ShareLock(fd, F_RDLCK, kShareMarkOffset);
    held = err == 0 ? ShareHeldByOthers(fd, kShareLockOffset) : -err;
  }
  if (held == 0) return 0;
  ShareLock(fd, F_UNLCK, kShareMarkOffset);
  ShareLock(fd, F_UNLCK, kShareLockOffset);
  if (held == 1 || IsConflict(-held)) return kShareConflict;
  return -held;
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept
    : mapping_(std::move(other.mapping_)),
      fd_(std::exchange(other.fd_, -1)),
      access_(other.access_),
      fd_writable_(other.fd_writable_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    mapping_ = std::move(other.mapping_);
    fd_ = std::exchange(other.fd_, -1);
    access_ = other.access_;
    fd_writable_ = other.fd_writable_;
  }
  return *this;
}

int File::Open(const std::string& name, Access access, Share share) {
  Close();
  const std::string path = Resolve(ToNative(name));
  bool writable = true;
  int fd = OpenRetrying(path.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0 && access == Access::kReadOnly &&
      (errno == EACCES || errno == EPERM || errno == EROFS ||
       errno == ETXTBSY)) {
    writable = false;
    fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  }
  if (fd < 0) return Fail(errno);
  const int rc = TakeShareLock(fd, share, writable);
  if (rc != 0) {
    Sys().close(fd);  // also drops any lock this descriptor took
    return rc == kShareConflict ? (Fail(EACCES), kShareConflict) : Fail(rc);
  }
  fd_ = fd;
  access_ = access;
  fd_writable_ = writable;
  return 0;
}

int File::Create(const std::string& name, Share share) {
  Close();
  // An existing file in another letter case is the file meant (Windows
  // names are case-insensitive); a second spelling beside it would leave
  // other programs reading the old one.
  const std::string path = Resolve(ToNative(name));
  const int fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(errno);
  int rc = TakeShareLock(fd, share, true);
  if (rc == 0) {
    while (Sys().ftruncate(fd, 0) != 0) {
      if (errno != EINTR) {
        rc = errno;
        break;
      }
    }
  }
  if (rc != 0) {
    Sys().close(fd);
    return rc == kShareConflict ? (Fail(EACCES), kShareConflict) : Fail(rc);
  }
  fd_ = fd;
  access_ = Access::kReadWrite;
  fd_writable_ = true;
  return 0;
}

void File::UseMapping() {
  if (fd_ >= 0 && !mapping_.attached()) mapping_.Attach(fd_);
}

void File::Close() {
  mapping_.Detach();
  if (fd_ < 0) return;
  // Closing the last descriptor of the open file description releases its
  // locks. Linux frees the descriptor even when close reports EINTR, so it
  // is never retried.
  if (Sys().close(fd_) != 0) Fail(errno);
  fd_ = -1;
}

int64_t File::ReadAt(void* buf, size_t len, uint64_t offset) {
  if (fd_ < 0) return (Fail(EBADF), -1);
  if (len > static_cast<size_t>(std::numeric_limits<ssize_t>::max()) ||
      offset > static_cast<uint64_t>(kMaxOffset) - len) {
    return (Fail(EINVAL), -1);
  }
  if (mapping_.attached() && mapping_.Read(buf, len, offset)) {
    return static_cast<int64_t>(len);
  }
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < len) {
    const ssize_t n = Sys().pread(fd_, p + done, len - done,
                                  static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return (Fail(errno), -1);
    }
    if (n == 0) break;  // end of file
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t File::WriteAt(const void* buf, size_t len, uint64_t offset) {
  if (fd_ < 0 || access_ == Access::kReadOnly) return (Fail(EBADF), -1);
  if (len > static_cast<size_t>(std::numeric_limits<ssize_t>::max()) ||
      offset > static_cast<uint64_t>(kMaxOffset) - len) {
    return (Fail(EINVAL), -1);
  }
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < len) {
    const ssize_t n = Sys().pwrite(fd_, p + done, len - done,
                                   static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return (Fail(errno), -1);
    }
    // A write that transfers nothing and reports no error would loop for
    // ever; the disk is as good as full.
    if (n == 0) return (Fail(ENOSPC), -1);
    done += static_cast<size_t>(n);
  }
  mapping_.NoteWrite(offset + done);
  return static_cast<int64_t>(done);
}

int File::Flush() {
  if (fd_ < 0) return Fail(EBADF);
  while (Sys().fdatasync(fd_) != 0) {
    if (errno != EINTR) return Fail(errno);
  }
  return 0;
}

int File::Truncate(uint64_t size) {
  if (fd_ < 0 || access_ == Access::kReadOnly) return Fail(EBADF);
  if (size > static_cast<uint64_t>(kMaxOffset)) return Fail(EINVAL);
  while (Sys().ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) {
      mapping_.Recheck();
      return Fail(errno);
    }
  }
  mapping_.NoteSize(size);
  return 0;
}

int64_t File::Size() {
  if (fd_ < 0) return (Fail(EBADF), -1);
  struct stat st;
  if (Sys().fstat(fd_, &st) != 0) return (Fail(errno), -1);
  if (st.st_size >= 0) mapping_.NoteSize(static_cast<uint64_t>(st.st_size));
  return static_cast<int64_t>(st.st_size);
}

bool File::Lock(uint64_t offset, uint64_t length, bool exclusive) {
  if (fd_ < 0) return (Fail(EBADF), false);
  if (length == 0 || offset > kShareLockOffset ||
      length > kShareLockOffset - offset) {
    return (Fail(EINVAL), false);
  }
  struct flock fl = {};
  fl.l_type = exclusive && fd_writable_ ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  while (Sys().fcntl_lock(fd_, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return (Fail(errno), false);
  }
  // Whoever held the region before may have changed the file's length.
  mapping_.Recheck();
  return true;
}

int File::Unlock(uint64_t offset, uint64_t length) {
  if (fd_ < 0) return Fail(EBADF);
  if (length == 0 || offset > kShareLockOffset ||
      length > kShareLockOffset - offset) {
    return Fail(EINVAL);
  }
  struct flock fl = {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  while (Sys().fcntl_lock(fd_, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return Fail(errno);
  }
  return 0;
}

int LastError() { return g_last_error; }

bool FileExists(const std::string& name) {
  struct stat st;
  return Exists(Resolve(ToNative(name)), &st) && !S_ISDIR(st.st_mode);
}

int RenameFile(const std::string& from, const std::string& to) {
  const std::string from_path = Resolve(ToNative(from));
  const std::string to_native = ToNative(to);
  const std::string to_path = Resolve(to_native);
  struct stat from_st;
  struct stat to_st;
  if (!Exists(from_path, &from_st)) return Fail(ENOENT);
  if (Exists(to_path, &to_st)) {
    const bool same =
        from_st.st_dev == to_st.st_dev && from_st.st_ino == to_st.st_ino;
    if (!same) return Fail(EEXIST);
    // Only the letter case changes: take the new spelling as given.
    if (Sys().rename(from_path.c_str(), to_native.c_str()) != 0) {
      return Fail(errno);
    }
    return 0;
  }
  if (Sys().rename(from_path.c_str(), to_path.c_str()) != 0) {
    return Fail(errno);
  }
  return 0;
}

int RemoveFile(const std::string& name) {
  if (Sys().unlink(Resolve(ToNative(name)).c_str()) != 0) return Fail(errno);
  return 0;
}

int CopyFileBytes(const std::string& from, const std::string& to) {
  const int in =
      Sys().open(Resolve(ToNative(from)).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) return Fail(errno);
  const int out = Sys().open(Resolve(ToNative(to)).c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    const int err = errno;
    Sys().close(in);
    return Fail(err);
  }
  int err = 0;
  std::vector<char> buf(1 << 20);
  for (off_t at = 0;;) {
    const ssize_t got = Sys().pread(in, buf.data(), buf.size(), at);
    if (got < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put =
          Sys().pwrite(out, buf.data() + done, got - done, at + done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        err = put < 0 ? errno : ENOSPC;
        break;
      }
      done += put;
    }
    if (err != 0) break;
    at += got;
  }
  if (err == 0 && Sys().fsync(out) != 0) err = errno;
  Sys().close(out);
  Sys().close(in);
  return err == 0 ? 0 : Fail(err);
}

int ReplaceFileContents(const std::string& name, const std::string& bytes) {
  const std::string path = Resolve(ToNative(name));
  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string prefix =
      (slash == std::string::npos ? std::string() : dir) + "." +
      (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp";
  mode_t mode = 0666;
  struct stat st;
  if (Sys().stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // A name no other writer picks at the same moment: O_EXCL refuses one
  // that exists, and the next attempt takes another.
  static uint32_t counter = 0;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    struct timespec ts = {};
    Sys().clock_gettime(CLOCK_REALTIME, &ts);
    temp = prefix + std::to_string((static_cast<uint64_t>(ts.tv_nsec) +
                                    ++counter + attempt * 7919u) %
                                   1000000007u);
    fd =
        Sys().open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return Fail(errno);
  }
  if (fd < 0) return Fail(EEXIST);
  int err = 0;
  for (size_t done = 0; done < bytes.size() && err == 0;) {
    const ssize_t n = Sys().pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  while (err == 0 && Sys().fsync(fd) != 0) {
    if (errno != EINTR) err = errno;
  }
  if (Sys().close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && Sys().rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    Sys().unlink(temp.c_str());
    return Fail(err);
  }
  // Make the rename itself durable; the new contents are in place already,
  // so a failure here is not reported.
  const int dir_fd =
      Sys().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_fd >= 0) {
    Sys().fsync(dir_fd);
    Sys().close(dir_fd);
  }
  return 0;
}

std::string FullPath(const std::string& name) {
  std::string path = name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || path[0] != '/') {
    std::vector<char> buf(PATH_MAX);
    while (Sys().getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE || buf.size() > (1u << 20)) {
        Fail(errno);
        buf.assign(2, '\0');
        buf[0] = '/';  // no current directory: take the root
        break;
      }
      buf.resize(buf.size() * 2);
    }
    path = text::Utf8ToCp1251(buf.data()) + "/" + path;
  }
  // Apply "." and ".." to the text and drop repeated separators.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  if (result.empty() || (path.back() == '/' && !parts.empty())) result += '/';
  return result;
}

std::string ResolveName(const std::string& name) {
  return text::Utf8ToCp1251(Resolve(ToNative(name)));
}

std::string NativeName(const std::string& name) {
  return Resolve(ToNative(name));
}

}  // namespace vpdir::platform
