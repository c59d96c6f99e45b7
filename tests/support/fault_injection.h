// Fault injection through the platform seam (platform/sys.h), in the manner
// of SQLite's I/O error tests: an operation runs with the k-th call of one
// kind (write, flush, rename, truncate, lock) failing, for k = 1, 2, ...
// until the operation runs to its end without reaching the k-th call.
// After every faulted run the caller checks what a user would: a clear
// error, files that reopen, data that existed before still there.
//
// Two forms:
//   RunWithFaults  - the call fails (a short write, ENOSPC, EIO) and the
//                    operation goes on to report it;
//   RunWithCrashes - a child process runs the operation and is killed
//                    (SIGKILL) at the k-th call, as a power cut or a kill
//                    would stop it; the parent then checks the files.
//
//   int runs = RunWithFaults({FaultCall::kRename, FaultKind::kIo},
//       [&] { Pack(); },
//       [&](int k, const std::string& error) { ...checks... });
#ifndef VPDIR_TESTS_SUPPORT_FAULT_INJECTION_H_
#define VPDIR_TESTS_SUPPORT_FAULT_INJECTION_H_

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/sys.h"

namespace vpdir::test_support {

// kCreate: an open that creates a file (O_CREAT).
enum class FaultCall { kWrite, kFsync, kRename, kTruncate, kLock, kCreate };
enum class FaultKind {
  kShortWrite,  // a write stores half its bytes (other calls: EIO)
  kNoSpace,     // ENOSPC
  kIo,          // EIO
};

struct Fault {
  FaultCall call;
  FaultKind kind = FaultKind::kIo;
  // Every call of the kind from the k-th on fails (a disk that stays full),
  // not the k-th alone (which the disk layer's retries may absorb).
  bool persistent = false;
};

inline const char* FaultCallName(FaultCall c) {
  switch (c) {
    case FaultCall::kWrite:
      return "write";
    case FaultCall::kFsync:
      return "fsync";
    case FaultCall::kRename:
      return "rename";
    case FaultCall::kTruncate:
      return "truncate";
    case FaultCall::kLock:
      return "lock";
    case FaultCall::kCreate:
      return "create";
  }
  return "?";
}

// The faults worth running: a write cut short or refused for lack of
// space, and an I/O error of each other call; persistent ones when
// `persistent` (the operation must then fail and say so).
inline std::vector<Fault> AllFaults(bool persistent) {
  return {{FaultCall::kWrite, FaultKind::kShortWrite, persistent},
          {FaultCall::kWrite, FaultKind::kNoSpace, persistent},
          {FaultCall::kFsync, FaultKind::kIo, persistent},
          {FaultCall::kRename, FaultKind::kIo, persistent},
          {FaultCall::kTruncate, FaultKind::kIo, persistent},
          {FaultCall::kLock, FaultKind::kIo, persistent},
          {FaultCall::kCreate, FaultKind::kNoSpace, persistent}};
}

namespace fault_internal {

struct State {
  Fault fault{FaultCall::kWrite};
  int countdown = 0;  // the call that fails when it reaches 0
  bool fired = false;
  bool die = false;  // kill the process instead of failing
  bool armed = false;
};

inline State& state() {
  static State s;
  return s;
}

// True when this call is the one to fail (it then has fired).
inline bool Hit(FaultCall call) {
  State& s = state();
  if (!s.armed || s.fault.call != call) return false;
  if (s.fired) {
    if (!s.fault.persistent) return false;
    errno = s.fault.kind == FaultKind::kNoSpace ? ENOSPC : EIO;
    return true;
  }
  if (--s.countdown > 0) return false;
  s.fired = true;
  if (s.die) {
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
  }
  errno = s.fault.kind == FaultKind::kNoSpace ? ENOSPC : EIO;
  return true;
}

inline const platform::SysCalls& Real() { return platform::RealSysCalls(); }

inline ssize_t PWrite(int fd, const void* buf, size_t count, off_t offset) {
  if (Hit(FaultCall::kWrite)) {
    if (state().fault.kind == FaultKind::kShortWrite && count > 1)
      return Real().pwrite(fd, buf, count / 2, offset);
    return -1;
  }
  return Real().pwrite(fd, buf, count, offset);
}
// A flush that is not made to fail succeeds without reaching the disk: a
// killed process leaves its writes in the page cache all the same, and the
// tests look at files through it (a power cut is another matter).
inline int FSync(int) { return Hit(FaultCall::kFsync) ? -1 : 0; }
inline int FDataSync(int) { return Hit(FaultCall::kFsync) ? -1 : 0; }
inline int Open(const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0 && Hit(FaultCall::kCreate)) return -1;
  return Real().open(path, flags, mode);
}
inline int Rename(const char* from, const char* to) {
  return Hit(FaultCall::kRename) ? -1 : Real().rename(from, to);
}
inline int FTruncate(int fd, off_t length) {
  return Hit(FaultCall::kTruncate) ? -1 : Real().ftruncate(fd, length);
}
inline int FcntlLock(int fd, int cmd, struct flock* fl) {
  // Only the taking of a lock fails; releases and queries go through.
  if (fl->l_type != F_UNLCK && cmd != F_OFD_GETLK && cmd != F_GETLK &&
      Hit(FaultCall::kLock)) {
    errno = EAGAIN;  // a lock that is refused, as another holder would
    return -1;
  }
  return Real().fcntl_lock(fd, cmd, fl);
}

// Waits between retries pass at once: a sleep moves the clock on instead,
// so that retry loops and lock timeouts run their course without the
// seconds a lasting fault would otherwise cost.
inline int64_t& skew_ns() {
  static int64_t skew = 0;
  return skew;
}
inline int NanoSleep(const struct timespec* request, struct timespec* remain) {
  skew_ns() +=
      static_cast<int64_t>(request->tv_sec) * 1000000000 + request->tv_nsec;
  if (remain != nullptr) *remain = {};
  return 0;
}
inline int ClockGetTime(clockid_t clock, struct timespec* ts) {
  if (Real().clock_gettime(clock, ts) != 0) return -1;
  const int64_t ns =
      static_cast<int64_t>(ts->tv_sec) * 1000000000 + ts->tv_nsec + skew_ns();
  ts->tv_sec = ns / 1000000000;
  ts->tv_nsec = ns % 1000000000;
  return 0;
}

inline platform::SysCalls Calls() {
  platform::SysCalls c = Real();
  c.nanosleep = NanoSleep;
  c.clock_gettime = ClockGetTime;
  c.pwrite = PWrite;
  c.fsync = FSync;
  c.fdatasync = FDataSync;
  c.open = Open;
  c.rename = Rename;
  c.ftruncate = FTruncate;
  c.fcntl_lock = FcntlLock;
  return c;
}

}  // namespace fault_internal

// Which k a run takes: every k up to `dense`, then every `stride`-th (the
// test suite keeps long operations quick this way; the soak runs all).
struct FaultSteps {
  int dense = 1 << 30;
  int stride = 1;
  int max_k = 5000;
  int Next(int k) const { return k < dense ? k + 1 : k + stride; }
};

// While in scope, the k-th call of fault.call fails as fault.kind says.
class ScopedFault {
 public:
  ScopedFault(Fault fault, int k, bool die = false) : scope_(Install()) {
    fault_internal::State& s = fault_internal::state();
    s.fault = fault;
    s.countdown = k;
    s.fired = false;
    s.die = die;
    s.armed = true;
  }
  ~ScopedFault() { fault_internal::state().armed = false; }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
  bool fired() const { return fault_internal::state().fired; }

 private:
  static platform::SysCalls Install() { return fault_internal::Calls(); }
  platform::ScopedSysCalls scope_;
};

// While in scope, flushes return at once and sleeps move the clock on
// (see fault_internal::FSync and NanoSleep): the runs of a test, their set-up
// and their checks do not wait for the disk.
class QuickDisk {
 public:
  QuickDisk() : scope_(fault_internal::Calls()) {}

 private:
  platform::ScopedSysCalls scope_;
};

// Runs op with the k-th call failing, k = 1, 2, ..., until op no longer
// reaches the k-th call (or steps.max_k). After each run in which the fault
// fired, check(k, error) is called with the what() of the exception op
// threw ("" when it returned normally despite the fault). setup() runs
// before every attempt (to make the files afresh). Returns the number of
// faulted runs.
inline int RunWithFaults(
    Fault fault, const std::function<void()>& setup,
    const std::function<void()>& op,
    const std::function<void(int k, const std::string& error)>& check,
    FaultSteps steps = {}) {
  QuickDisk quick;
  int faulted = 0;
  for (int k = 1; k <= steps.max_k; k = steps.Next(k)) {
    setup();
    std::string error;
    bool fired;
    {
      ScopedFault scope(fault, k);
      try {
        op();
      } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "(exception without a text)";
      }
      fired = scope.fired();
    }
    if (!fired) return faulted;
    ++faulted;
    check(k, error);
  }
  return faulted;
}

// Runs op in a child process killed at the k-th call, k = 1, 2, ..., until
// the child finishes op without reaching it (or steps.max_k); after each
// killed run check(k) looks at the files. setup() runs in the parent before
// every attempt. Returns the number of killed runs.
inline int RunWithCrashes(Fault fault, const std::function<void()>& setup,
                          const std::function<void()>& op,
                          const std::function<void(int k)>& check,
                          FaultSteps steps = {}) {
  QuickDisk quick;
  int killed = 0;
  for (int k = 1; k <= steps.max_k; k = steps.Next(k)) {
    setup();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      int code = 0;
      {
        ScopedFault scope(fault, k, /*die=*/true);
        try {
          op();
        } catch (...) {
          code = 1;
        }
      }
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status)) return killed;
    ++killed;
    check(k);
  }
  return killed;
}

}  // namespace vpdir::test_support

#endif  // VPDIR_TESTS_SUPPORT_FAULT_INJECTION_H_
