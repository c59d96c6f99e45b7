/*
 * Routes platform system calls through a table of function pointers. kRealSysCalls holds the C
 * library calls, g_current points at the table in force, and Sys() dereferences it. A
 * ScopedSysCalls puts its own copy in force for its lifetime and restores the previous pointer
 * when destroyed, so nested replacements unwind innermost first.
 */
#include "platform/sys.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>

namespace vpdir::platform {
namespace {

// open and fcntl are variadic in the C library; the table needs fixed
// signatures.
int RealOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int RealFcntlLock(int fd, int cmd, struct flock* fl) {
  return ::fcntl(fd, cmd, fl);
}
int RealStat(const char* path, struct stat* st) { return ::stat(path, st); }
int RealFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
void* RealMremap(void* old_address, size_t old_size, size_t new_size,
                 int flags) {
  return ::mremap(old_address, old_size, new_size, flags);
}
int RealFstatfs(int fd, struct statfs* st) { return ::fstatfs(fd, st); }

const SysCalls kRealSysCalls = {
    .open = RealOpen,
    .close = ::close,
    .pread = ::pread,
    .pwrite = ::pwrite,
    .fsync = ::fsync,
    .ftruncate = ::ftruncate,
    .fstat = RealFstat,
    .stat = RealStat,
    .fcntl_lock = RealFcntlLock,
    .rename = ::rename,
    .unlink = ::unlink,
    .fdatasync = ::fdatasync,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .getcwd = ::getcwd,
    .clock_gettime = ::clock_gettime,
    .nanosleep = ::nanosleep,
    .mmap = ::mmap,
    .munmap = ::munmap,
    .mremap = RealMremap,
    .fstatfs = RealFstatfs,
};

// Starts on the real table, so Sys() works before any test replaces it.
const SysCalls* g_current = &kRealSysCalls;

}  // namespace

const SysCalls& Sys() { return *g_current; }

const SysCalls& RealSysCalls() { return kRealSysCalls; }

ScopedSysCalls::ScopedSysCalls(const SysCalls& calls)
    : previous_(g_current), calls_(calls) {
  // Points at the member copy rather than the argument, so the caller's table may be a temporary.
  g_current = &calls_;
}

// Restores whatever was in force at construction, which is why objects must be destroyed in
// reverse order.
ScopedSysCalls::~ScopedSysCalls() { g_current = previous_; }

}  // namespace vpdir::platform
