// MappedFile: reads of an open file served from a read-only shared memory
// mapping of it, a copy out of memory instead of one system call per read.
//
// Coherence: a MAP_SHARED mapping shows the file's page cache, so bytes
// written with pwrite by this process or any other on the same machine are
// seen at once, and so is a file grown by appends (the mapping reaches
// beyond the end of the file; a read past the length last seen checks the
// size again and grows the mapping when it must). That holds only where the
// page cache is the file: local disk and memory file systems. On a network
// share (NFS, SMB/CIFS) or a FUSE file system other machines' writes do not
// reach the mapping, so there reads go through pread (CoherentFileSystem).
//
// Shrinking: another process may cut the file while it is mapped. Touching
// a mapped page wholly beyond the new end raises SIGBUS. Each mapping takes
// one of a fixed number of process-wide guard slots: a fault inside it
// replaces the page by a page of zeros and marks the mapping damaged, so
// that the copy (or a reader of a View) goes on; a copy that finds its
// mapping damaged after it drops the mapping and is made again through
// pread, which reports the short read the normal way. A mapping without a
// slot (all taken) copies under GuardedCopy, which turns the fault into a
// failed copy. Bytes past the new end inside the page that holds it read
// as zeros without a fault; the length is checked again after every lock
// taken on the file (Recheck), so reads made under a lock, where the
// engine's protocols put every change of a file's length, see it exactly.
//
// Switch: setting VPDIR_NO_MMAP to anything but "" or "0" sends every read
// through pread (checked when a file's first read decides).
#ifndef VPDIR_PLATFORM_MAPPED_FILE_H_
#define VPDIR_PLATFORM_MAPPED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vpdir::platform {

class MappedFile {
 public:
  // Files longer than this are read through pread: the mapping would take
  // too much of the address space.
  static constexpr uint64_t kMaxMapBytes = uint64_t{32} << 30;
  // A mapping reaches this far beyond the file's length (at least 1 MiB,
  // else a quarter of the length), so appends need no new mapping at once.
  static constexpr uint64_t kMinHeadroom = uint64_t{1} << 20;

  MappedFile() = default;
  ~MappedFile();  // Detach
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;

  // Serves reads of fd from now on (not owned; it stays open until Detach).
  // Nothing is mapped yet: the first Read decides (switch, file system,
  // regular file) and maps.
  void Attach(int fd);
  // Unmaps; Read serves nothing after it.
  void Detach();

  // Copies len bytes at offset into buf when the whole range lies inside
  // the file and the mapping can give it. False when the caller must read
  // through pread: no mapping (refused or failed), a range reaching past
  // the end of the file, or a fault (the file shrank); buf may then hold
  // anything.
  bool Read(void* buf, size_t len, uint64_t offset);

  // The bytes [offset, offset + len) to read in place: a pointer into the
  // mapping when the whole range lies inside the file, else null (no
  // mapping, a range past the end, every guard slot taken). The pointer
  // stays valid until Detach, also when the mapping has to grow (it grows
  // in place or a new mapping is made beside it) and whatever other
  // programs do: should one cut the file, a page of it beyond the new end
  // reads as zeros instead of raising SIGBUS (the mapping is marked
  // damaged, and later reads and views come from a new mapping). The bytes
  // show writes to the file at once, this open's own included.
  const char* View(uint64_t offset, size_t len);

  // A hint that [offset, offset + len) will be read soon: where the range
  // is mapped and inside the length last seen, starts loading its cache
  // lines (a processor prefetch, which never faults). Does nothing else:
  // no system call, no mapping made.
  // Out of line on purpose: inlined into a loop that only gives hints,
  // the compiler may drop the prefetches as work without effect.
  void Prefetch(uint64_t offset, size_t len) const;

  // This open wrote the bytes up to `end` through the descriptor: the file
  // is at least that long.
  void NoteWrite(uint64_t end);
  // The file's length as just found (fstat) or set (ftruncate).
  void NoteSize(uint64_t size);
  // Another process may have changed the length: the next read checks it.
  void Recheck() { known_size_ = 0; }

  bool attached() const { return fd_ >= 0; }
  // Whether a mapping exists now (the first read made it).
  bool mapped() const { return base_ != nullptr; }

 private:
  enum class State { kUndecided, kOn, kOff };

  // Decides at the first read whether this file may be mapped.
  bool Decide();
  // Makes [0, end) readable through the mapping when the file is that long:
  // checks the size and maps or grows the mapping. False otherwise.
  bool Reach(uint64_t end);
  // Drops the mapping: unmapped, or retired when views of it were given.
  void Unmap();
  // Keeps the mapping (and its guard) until Detach; nothing mapped after.
  void Retire();
  // Unmaps everything, retired mappings included.
  void ReleaseAll();
  // The process-wide guard slots of mappings read in place.
  static int ClaimViewSlot(char* base, size_t length);  // -1: none free
  static void ReleaseViewSlot(int slot);
  // The mapping of the slot moved or grew.
  static void MoveViewSlot(int slot, char* base, size_t length);
  static bool SlotDamaged(int slot);

  struct Retired {
    char* base;
    size_t length;
    int slot;
  };

  int fd_ = -1;
  State state_ = State::kOff;
  char* base_ = nullptr;
  size_t map_length_ = 0;    // bytes of address space mapped
  uint64_t known_size_ = 0;  // Invariant: <= map_length_ while mapped
  int view_slot_ = -1;       // the guard slot of base_ (-1: none free)
  bool viewed_ = false;      // views of base_ were given: it never moves
  std::vector<Retired> retired_;
};

// Whether the process-wide switch allows mappings (VPDIR_NO_MMAP unset,
// empty or "0").
bool MappingAllowed();

// Whether the file system whose statfs f_type is `type` keeps mapped pages
// coherent with every writer's pwrite: local disk and memory file systems
// (ext2/3/4, xfs, btrfs, tmpfs, overlayfs …). False for network shares,
// FUSE and every type not known to be local.
bool CoherentFileSystem(int64_t type);

// Copies n bytes from src, which lies in a file mapping, to dst. A SIGBUS
// raised by the copy (a page beyond the end of a shrunk file) is caught:
// the copy stops and the result is false. SIGBUS raised anywhere else goes
// to the handler that was installed before (or the default action). The
// handler is installed at the first call; false, with nothing copied, when
// it cannot be.
bool GuardedCopy(void* dst, const void* src, size_t n);

}  // namespace vpdir::platform

#endif  // VPDIR_PLATFORM_MAPPED_FILE_H_
