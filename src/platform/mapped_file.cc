#include "platform/mapped_file.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/sys.h"

namespace vpdir::platform {
namespace {

// The SIGBUS guard ---------------------------------------------------------

// A copy in progress: where to return to when it faults, and the source
// range whose faults are the copy's.
struct CopyGuard {
  sigjmp_buf env;
  const char* begin;
  const char* end;
};

// The copy this thread is making (null outside GuardedCopy). Read by the
// signal handler: static TLS, so reading it there is safe.
thread_local CopyGuard* volatile t_guard = nullptr;

// The SIGBUS disposition found when the guard's handler was installed.
struct sigaction g_previous_action;

// Mappings read in place (MappedFile::View): a fault inside one of them is
// not the reader's to handle, so the handler makes the page readable again
// as zeros and notes the damage. Slots are claimed and released under
// g_views_mutex; the handler only reads them.
struct ViewedRange {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> damaged{false};
};
constexpr int kViewSlots = 256;
ViewedRange g_views[kViewSlots];
pthread_mutex_t g_views_mutex = PTHREAD_MUTEX_INITIALIZER;

// Shows the handler the range [base, base + length) for slot v (the mutex
// held): begin goes last, so that a handler never sees a stale end with it.
void PublishRange(ViewedRange& v, char* base, size_t length) {
  v.begin.store(0, std::memory_order_release);
  v.end.store(reinterpret_cast<uintptr_t>(base) + length,
              std::memory_order_release);
  v.begin.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
}

uint64_t PageSize();

// Replaces the page holding addr by a page of zeros when addr lies in a
// mapping read in place; true when it did (the faulting read is then made
// again and reads zeros).
bool ZeroViewedPage(uintptr_t addr) {
  for (ViewedRange& v : g_views) {
    const uintptr_t begin = v.begin.load(std::memory_order_acquire);
    if (begin == 0 || addr < begin ||
        addr >= v.end.load(std::memory_order_acquire))
      continue;
    const uintptr_t page = addr & ~static_cast<uintptr_t>(PageSize() - 1);
    v.damaged.store(true, std::memory_order_release);
    // mmap is a plain system call on Linux, safe in a handler.
    void* p = mmap(reinterpret_cast<void*>(page), PageSize(), PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    return p != MAP_FAILED;
  }
  return false;
}

void OnSigbus(int sig, siginfo_t* info, void* context) {
  CopyGuard* guard = t_guard;
  // si_code > 0: raised by the kernel for a fault, not sent by a process.
  if (guard != nullptr && info != nullptr && info->si_code > 0) {
    const char* addr = static_cast<const char*>(info->si_addr);
    if (addr >= guard->begin && addr < guard->end) {
      t_guard = nullptr;
      siglongjmp(guard->env, 1);
    }
  }
  if (info != nullptr && info->si_code > 0 &&
      ZeroViewedPage(reinterpret_cast<uintptr_t>(info->si_addr)))
    return;
  // Not a guarded copy: what would have happened without the guard.
  const struct sigaction& prev = g_previous_action;
  if ((prev.sa_flags & SA_SIGINFO) != 0) {
    if (prev.sa_sigaction != nullptr) {
      prev.sa_sigaction(sig, info, context);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  const bool sent = info == nullptr || info->si_code <= 0;
  if (sent && prev.sa_handler == SIG_IGN) return;
  // The default action: a fault happens again when the handler returns,
  // a sent signal is raised again.
  signal(SIGBUS, SIG_DFL);
  if (sent) raise(SIGBUS);
}

bool InstallSigbusHandler() {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_sigaction = OnSigbus;
    // SA_NODEFER: the handler leaves by siglongjmp without restoring the
    // signal mask, so SIGBUS must not be blocked while it runs.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &g_previous_action) == 0;
  }();
  return installed;
}

// File systems --------------------------------------------------------------

// statfs f_type of the file systems whose mapped pages are the page cache
// every local writer goes through.
constexpr uint32_t kCoherentTypes[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0x794C7630,  // overlayfs (containers)
    0xF2F52010,  // f2fs
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
    0x2FC12FC1,  // zfs
    0xCA451A4E,  // bcachefs
    0x4D44,      // vfat (a local FAT disk)
    0x2011BAB0,  // exfat
    0x7366746E,  // ntfs3 (the kernel's driver; ntfs-3g is FUSE)
};

uint64_t PageSize() {
  static const uint64_t size = [] {
    const long s = sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<uint64_t>(s) : uint64_t{4096};
  }();
  return size;
}

}  // namespace

bool MappingAllowed() {
  const char* off = std::getenv("VPDIR_NO_MMAP");
  return off == nullptr || off[0] == '\0' || std::strcmp(off, "0") == 0;
}

bool CoherentFileSystem(int64_t type) {
  const uint32_t t = static_cast<uint32_t>(type);
  return std::find(std::begin(kCoherentTypes), std::end(kCoherentTypes), t) !=
         std::end(kCoherentTypes);
}

bool GuardedCopy(void* dst, const void* src, size_t n) {
  if (!InstallSigbusHandler()) return false;
  CopyGuard guard;
  guard.begin = static_cast<const char*>(src);
  guard.end = guard.begin + n;
  if (sigsetjmp(guard.env, 0) != 0) {
    // Back from the handler. SIGBUS is not blocked there (SA_NODEFER);
    // unblock it all the same in case another handler chained to ours.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
  }
  t_guard = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(dst, src, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_guard = nullptr;
  return true;
}

// MappedFile ----------------------------------------------------------------

MappedFile::~MappedFile() { Detach(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      state_(std::exchange(other.state_, State::kOff)),
      base_(std::exchange(other.base_, nullptr)),
      map_length_(std::exchange(other.map_length_, 0)),
      known_size_(std::exchange(other.known_size_, 0)),
      view_slot_(std::exchange(other.view_slot_, -1)),
      viewed_(std::exchange(other.viewed_, false)),
      retired_(std::move(other.retired_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Detach();
    fd_ = std::exchange(other.fd_, -1);
    state_ = std::exchange(other.state_, State::kOff);
    base_ = std::exchange(other.base_, nullptr);
    map_length_ = std::exchange(other.map_length_, 0);
    known_size_ = std::exchange(other.known_size_, 0);
    view_slot_ = std::exchange(other.view_slot_, -1);
    viewed_ = std::exchange(other.viewed_, false);
    retired_ = std::move(other.retired_);
  }
  return *this;
}

int MappedFile::ClaimViewSlot(char* base, size_t length) {
  pthread_mutex_lock(&g_views_mutex);
  int slot = -1;
  for (int i = 0; i < kViewSlots; ++i) {
    if (g_views[i].begin.load(std::memory_order_relaxed) == 0) {
      slot = i;
      break;
    }
  }
  if (slot >= 0) {
    g_views[slot].damaged.store(false, std::memory_order_relaxed);
    PublishRange(g_views[slot], base, length);
  }
  pthread_mutex_unlock(&g_views_mutex);
  return slot;
}

void MappedFile::ReleaseViewSlot(int slot) {
  if (slot < 0) return;
  pthread_mutex_lock(&g_views_mutex);
  g_views[slot].begin.store(0, std::memory_order_release);
  g_views[slot].end.store(0, std::memory_order_release);
  pthread_mutex_unlock(&g_views_mutex);
}

void MappedFile::MoveViewSlot(int slot, char* base, size_t length) {
  if (slot < 0) return;
  pthread_mutex_lock(&g_views_mutex);
  PublishRange(g_views[slot], base, length);
  pthread_mutex_unlock(&g_views_mutex);
}

bool MappedFile::SlotDamaged(int slot) {
  return slot >= 0 && g_views[slot].damaged.load(std::memory_order_acquire);
}

void MappedFile::Retire() {
  if (base_ == nullptr) return;
  retired_.push_back({base_, map_length_, view_slot_});
  base_ = nullptr;
  map_length_ = 0;
  known_size_ = 0;
  view_slot_ = -1;
  viewed_ = false;
}

const char* MappedFile::View(uint64_t offset, size_t len) {
  if (state_ != State::kOn && (state_ == State::kOff || !Decide())) {
    return nullptr;
  }
  // A page of this mapping was replaced by zeros: it no longer shows the
  // file. Views given out stay readable; new ones come from a new mapping.
  if (SlotDamaged(view_slot_)) Unmap();
  uint64_t end;
  if (__builtin_add_overflow(offset, uint64_t{len}, &end)) return nullptr;
  if (end > known_size_ && !Reach(end)) return nullptr;
  // Without a guard slot (every one taken) no view: the caller copies.
  if (len == 0 || base_ == nullptr || view_slot_ < 0) return nullptr;
  viewed_ = true;
  return base_ + offset;
}

void MappedFile::Attach(int fd) {
  Detach();
  fd_ = fd;
  state_ = fd >= 0 ? State::kUndecided : State::kOff;
}

void MappedFile::Detach() {
  ReleaseAll();
  fd_ = -1;
  state_ = State::kOff;
}

void MappedFile::Unmap() {
  // Views of this mapping may still be read: it goes when the file does.
  if (viewed_) {
    Retire();
    return;
  }
  ReleaseViewSlot(view_slot_);
  view_slot_ = -1;
  if (base_ != nullptr) Sys().munmap(base_, map_length_);
  base_ = nullptr;
  map_length_ = 0;
  known_size_ = 0;
}

void MappedFile::ReleaseAll() {
  Retire();
  for (const Retired& r : retired_) {
    ReleaseViewSlot(r.slot);
    Sys().munmap(r.base, r.length);
  }
  retired_.clear();
}

bool MappedFile::Decide() {
  state_ = State::kOff;
  if (!MappingAllowed()) return false;
  struct statfs fs;
  if (Sys().fstatfs(fd_, &fs) != 0) return false;
  if (!CoherentFileSystem(static_cast<int64_t>(fs.f_type))) return false;
  state_ = State::kOn;
  return true;
}

bool MappedFile::Read(void* buf, size_t len, uint64_t offset) {
  if (state_ != State::kOn && (state_ == State::kOff || !Decide())) {
    return false;
  }
  if (len == 0) return true;
  uint64_t end;
  if (__builtin_add_overflow(offset, uint64_t{len}, &end)) return false;
  if (SlotDamaged(view_slot_)) Unmap();
  if (end > known_size_ && !Reach(end)) return false;
  if (view_slot_ >= 0) {
    // The guard slot covers the copy: a page cut away reads as zeros and
    // marks the mapping, which is then dropped.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(buf, base_ + offset, len);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!SlotDamaged(view_slot_)) return true;
    Unmap();
    return false;
  }
  if (GuardedCopy(buf, base_ + offset, len)) return true;
  // The file shrank under the mapping: its length is looked up again at
  // the next read, and this one goes through pread.
  known_size_ = 0;
  return false;
}

bool MappedFile::Reach(uint64_t end) {
  struct stat st;
  if (Sys().fstat(fd_, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_size < 0) {
    Unmap();
    state_ = State::kOff;
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > map_length_ && end <= size) {
    if (size > kMaxMapBytes || size > SIZE_MAX / 2 || !InstallSigbusHandler()) {
      Unmap();
      state_ = State::kOff;
      return false;
    }
    const uint64_t page = PageSize();
    uint64_t want = size + std::max(kMinHeadroom, size / 4);
    want = std::min(kMaxMapBytes, (want + page - 1) / page * page);
    void* p = MAP_FAILED;
    if (base_ != nullptr) {
      // A mapping read in place grows where it is or stays as it is (its
      // views must hold); any other may move.
      p = Sys().mremap(base_, map_length_, want, viewed_ ? 0 : MREMAP_MAYMOVE);
      if (p == MAP_FAILED) {
        Unmap();
      } else {
        MoveViewSlot(view_slot_, static_cast<char*>(p), want);
      }
    }
    if (p == MAP_FAILED) {
      p = Sys().mmap(nullptr, want, PROT_READ, MAP_SHARED, fd_, 0);
      // The guard of the new mapping (none when every slot is taken:
      // copies are guarded one by one then, and nothing is viewed).
      if (p != MAP_FAILED) {
        view_slot_ = ClaimViewSlot(static_cast<char*>(p), want);
        // Pages the mapping brings in from the disk may come in 2 MiB
        // pieces where the file system keeps them so (the mapping keeps
        // the advice as it grows). A walk in index order reads a large
        // table at random: with small pages nearly every record lies on a
        // page the processor has to look up afresh, which costs as much as
        // reading the record. Only advice: nothing changes where the
        // kernel does not do it.
        ::madvise(p, want, MADV_HUGEPAGE);
      }
    }
    if (p == MAP_FAILED) {
      // No mapping for this open; reads go through pread.
      base_ = nullptr;
      map_length_ = 0;
      known_size_ = 0;
      state_ = State::kOff;
      return false;
    }
    base_ = static_cast<char*>(p);
    map_length_ = static_cast<size_t>(want);
  }
  known_size_ = std::min<uint64_t>(size, map_length_);
  return end <= known_size_;
}

void MappedFile::Prefetch(uint64_t offset, size_t len) const {
  constexpr size_t kLine = 64;
  if (base_ == nullptr || offset > known_size_ || len > known_size_ - offset) {
    return;
  }
  const char* p = base_ + offset;
  const char* end = p + len;
  for (; p < end; p += kLine) __builtin_prefetch(p, 0, 3);
  // The last line, when the range does not start on a line boundary.
  if (len > 0) __builtin_prefetch(end - 1, 0, 3);
}

void MappedFile::NoteWrite(uint64_t end) {
  if (base_ != nullptr && end > known_size_) {
    known_size_ = std::min<uint64_t>(end, map_length_);
  }
}

void MappedFile::NoteSize(uint64_t size) {
  known_size_ = std::min<uint64_t>(size, map_length_);
}

}  // namespace vpdir::platform
