// DiskFile: the one class through which the engine touches a file. Tables,
// memo files and index files derive from it. It holds at most one
// byte-range lock at a time, with a nesting count.
#ifndef VPDIR_DBF_DISK_FILE_H_
#define VPDIR_DBF_DISK_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/progress.h"
#include "platform/file.h"

namespace vpdir::dbf {

enum class LockProtocol {
  kDefault = 0,
  kDB4Lock = 1,
  kClipLock = 2,
  kFoxLock = 3
};

// Process-wide defaults copied into each DiskFile at construction.
struct DiskFileDefaults {
  static uint32_t lock_timeout_ms;    // 5000
  static uint32_t retry_interval_ms;  // 50
};

class DiskFile {
 public:
  static constexpr uint64_t kWholeFileLength = 0x7FFFFFFF;
  static constexpr int kIoRetries = 3;

  // Computes the full name and the exists flag; does not open.
  DiskFile(const std::string& name, bool read_write, bool shared);
  virtual ~DiskFile();  // CloseFile
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // --- Open and close. ---
  // Opens the existing file in the access and share mode of the object;
  // "Access denied to file %s" when another holder's share mode refuses.
  virtual void OpenFile();
  // Creates the file (empty) and holds it open.
  virtual void CreateFile();
  // Releases any lock, flushes what was written since the last flush (an
  // unshared file may defer its flushes to here), closes. A failed flush is
  // reported after the file is closed.
  virtual void CloseFile();
  // Renames the open file; the object keeps it under the new name.
  virtual void RenameFile(const std::string& new_name);

  // --- I/O. ---
  // Returns the bytes read (fewer at the end of the file; not an error).
  // Served from a memory mapping of the file where that is safe (see
  // platform/mapped_file.h): a copy from memory instead of a system call.
  virtual int64_t ReadAt(void* buf, size_t length, uint64_t offset);
  // Writes all of buf or throws (retried as kIoRetries says).
  virtual void WriteAt(const void* buf, size_t length, uint64_t offset);
  // The file's size in bytes now (asks the file system).
  virtual int64_t FileSize();
  // Cuts (or extends) the file to size bytes.
  virtual void Truncate(uint64_t size);
  // Makes what was written durable (fdatasync).
  virtual void FlushFile();

  // --- Locks (byte ranges; refused locks return false). ---
  // Locks [offset, offset + length) for writing, one attempt.
  virtual bool LockRegion(uint64_t offset, uint64_t length);
  // Locks the whole-file range, one attempt.
  virtual bool LockWhole();
  // Releases the lock taken last.
  virtual void Unlock();
  // Releases every lock this object holds.
  virtual void UnlockAll();

  // --- Progress. ---
  // Where long operations on this file report their progress. Nowhere
  // here.
  virtual core::ProgressSink& Progress() { return core::NoProgress(); }

  bool HasFullAccess() const;
  void AddLockCount() { ++lock_count_; }

  const std::string& full_name() const { return full_name_; }
  bool exists() const { return exists_; }
  bool closed() const { return closed_; }
  bool read_write() const { return read_write_; }
  bool shared() const { return shared_; }
  bool written() const { return written_; }
  // Whether reads are being served from a memory mapping now.
  bool mapped() const { return file_.mapped(); }
  // A hint that the range will be read soon (a walk in index order knows
  // its next records): where reads are mapped, the processor starts loading
  // those bytes, so that a random read finds them in its cache. No system
  // call; nothing at all when reads are not mapped.
  void Prefetch(uint64_t offset, size_t length) const {
    file_.Prefetch(offset, length);
  }
  // The bytes of the range, read in place from the file's mapping
  // (platform::MappedFile::View: valid until the file is closed, showing
  // every later write); null where reads are not mapped or the range is not
  // all inside the file, and the caller reads a copy with ReadAt.
  const char* View(uint64_t offset, size_t length) {
    return file_.View(offset, length);
  }
  // Changes at every open and close: a view taken while it stays the same
  // is still valid.
  uint64_t open_serial() const { return open_serial_; }
  uint64_t position() const { return position_; }
  int lock_count() const { return lock_count_; }
  uint64_t lock_offset() const { return lock_offset_; }
  uint64_t lock_length() const { return lock_length_; }
  uint32_t lock_timeout_ms() const { return lock_timeout_ms_; }
  uint32_t retry_interval_ms() const { return retry_interval_ms_; }
  void set_lock_timeout_ms(uint32_t ms) { lock_timeout_ms_ = ms; }
  void set_retry_interval_ms(uint32_t ms) { retry_interval_ms_ = ms; }

  // Direct operating-system lock of a region, outside the nesting scheme
  // (the header lock, the memo lock). One attempt, also on unshared files.
  // Locks are exclusive (shared only where the file could not be opened
  // for writing at all).
  bool OsLock(uint64_t offset, uint64_t length);
  // Errors are ignored: the callers release and go on.
  void OsUnlock(uint64_t offset, uint64_t length);
  // Waits for a lock that processes of this engine take often and hold
  // briefly (the table's header byte, the index-file lock), calling
  // try_lock (one attempt) until it returns true or the lock timeout has
  // passed (then false). Writers that come back for such a lock at once
  // would keep it among themselves against anyone polling at the retry
  // interval, so the waiting processes meet in a waiting room (a shared
  // lock on kWaitingRoomByte; other programs never see it), try every
  // millisecond, and one that arrives while others wait - the last holder
  // above all - lets one of them take the lock (the region at
  // region_offset, for at most 50 ms) before it competes. A region this
  // object holds already through LockRegion is taken again at once.
  // The wait is not left to the kernel (F_OFD_SETLKW): only a signal could
  // bound it by the timeout, which means a handler and a timer owned by the
  // engine inside its host program; a helper thread waiting instead could
  // be granted the lock after the caller gave up, and its release would
  // then drop a lock the same open file had taken since (the locks of an
  // open file are not counted); and at a release the kernel wakes every
  // waiter to race for the lock, no fairer than this room.
  bool LockInTurn(uint64_t region_offset,
                  const std::function<bool()>& try_lock);

  // Expands a name as the engine does (absolute unless it holds a double
  // backslash or a colon after its second character).
  static std::string ExpandName(const std::string& name);

 protected:
  platform::File file_;
  std::string full_name_;
  bool exists_ = false;
  bool read_write_ = false;
  bool shared_ = false;
  bool closed_ = true;
  uint64_t open_serial_ = 0;
  bool written_ = false;
  uint64_t position_ = 0;
  int lock_count_ = 0;
  uint64_t lock_offset_ = 0;
  uint64_t lock_length_ = 0;
  uint32_t lock_timeout_ms_;
  uint32_t retry_interval_ms_;
};

// The process-wide list of open disk files (unowned). At program end every
// lock still held is released and every file closed: CloseAll is registered
// with atexit when the list is first used, so a program need not call it.
// OpenFile adds a file, CloseFile removes it.
class OpenFileList {
 public:
  static void Add(DiskFile* file);
  static void Remove(DiskFile* file);
  static size_t Count();
  static void CloseAll();
};

}  // namespace vpdir::dbf

#endif  // VPDIR_DBF_DISK_FILE_H_
