// The one seam through which the platform layer makes system calls. Tests
// replace the table (or single entries) to inject failures: a short write, a
// full disk, a refused lock. Every entry has the signature and errno
// behaviour of the POSIX call it is named after.
#ifndef VPDIR_PLATFORM_SYS_H_
#define VPDIR_PLATFORM_SYS_H_

#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>

struct flock;
struct stat;
struct statfs;

namespace vpdir::platform {

struct SysCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t length);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*fcntl_lock)(int fd, int cmd, struct flock* fl);  // F_OFD_SETLK/…
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // Added after the first version of the table; tests that start from
  // RealSysCalls() get them filled in.
  int (*fdatasync)(int fd);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  char* (*getcwd)(char* buf, size_t size);
  int (*clock_gettime)(clockid_t clock, struct timespec* ts);
  int (*nanosleep)(const struct timespec* request, struct timespec* remain);
  // Memory mappings of files (mapped_file.h). mremap is variadic in the C
  // library; the table takes its four-argument form (no fixed address).
  void* (*mmap)(void* addr, size_t length, int prot, int flags, int fd,
                off_t offset);
  int (*munmap)(void* addr, size_t length);
  void* (*mremap)(void* old_address, size_t old_size, size_t new_size,
                  int flags);
  int (*fstatfs)(int fd, struct statfs* st);
};

// The table in force (the real calls unless a test replaced it).
const SysCalls& Sys();

// Replaces the table for the lifetime of the object; restores on destruction.
// Tests start from RealSysCalls() and change the entries they need.
// Objects nest (the innermost one is in force) and must be destroyed in
// reverse order of creation. The engine is single-threaded: replace the
// table only while no other thread calls into the platform layer.
class ScopedSysCalls {
 public:
  explicit ScopedSysCalls(const SysCalls& calls);
  ~ScopedSysCalls();
  ScopedSysCalls(const ScopedSysCalls&) = delete;
  ScopedSysCalls& operator=(const ScopedSysCalls&) = delete;

 private:
  const SysCalls* previous_;
  SysCalls calls_;
};

const SysCalls& RealSysCalls();

}  // namespace vpdir::platform

#endif  // VPDIR_PLATFORM_SYS_H_
