// The record handler's scope guards, shared by the files that implement
// DbfHandler (dbf_handler.cc, index_files.cc, table_copy.cc, locate.cc).
// Private to the cursor layer.
#ifndef VPDIR_CURSOR_HANDLER_SCOPES_H_
#define VPDIR_CURSOR_HANDLER_SCOPES_H_

#include <algorithm>
#include <cstdint>

#include "core/scope_exit.h"
#include "cursor/dbf_handler.h"
#include "index/index_file.h"
#include "platform/clock.h"

namespace vpdir::cursor {

// Locks every open index file for its lifetime (nothing when none is open).
class DbfHandler::IndexLockScope {
 public:
  explicit IndexLockScope(DbfHandler* h, bool active = true)
      : h_(active && h->index_file_count() > 0 ? h : nullptr) {
    if (h_ != nullptr) h_->LockIndexes();
  }
  ~IndexLockScope() {
    if (h_ != nullptr) {
      try {
        h_->UnlockIndexes();
      } catch (const std::exception&) {
        // Closing the files releases them in the end.
      }
    }
  }
  IndexLockScope(const IndexLockScope&) = delete;
  IndexLockScope& operator=(const IndexLockScope&) = delete;

 private:
  DbfHandler* h_;
};

// Puts the table into a state and switches the cache on for the lifetime;
// restores both also on failure.
class DbfHandler::StateScope {
 public:
  StateScope(DbfHandler* h, dbf::TableState state)
      : h_(h), state_(h->table_state()), cache_(h->cache_on_) {
    h_->set_table_state(state);
    h_->SetBuffering(true);
  }
  ~StateScope() {
    h_->set_table_state(state_);
    if (!cache_) h_->cache_on_ = false;
  }
  StateScope(const StateScope&) = delete;
  StateScope& operator=(const StateScope&) = delete;

 private:
  DbfHandler* h_;
  dbf::TableState state_;
  bool cache_;
};

// Holds one index file's index lock for its lifetime.
class IndexFileLock {
 public:
  explicit IndexFileLock(index::IndexFile* f) : f_(f) { f_->LockIndex(); }
  ~IndexFileLock() {
    try {
      f_->UnlockIndex();
    } catch (const std::exception&) {
      // Closing the file releases it in the end.
    }
  }
  IndexFileLock(const IndexFileLock&) = delete;
  IndexFileLock& operator=(const IndexFileLock&) = delete;

 private:
  index::IndexFile* f_;  // outlives the lock
};

// Gets a lock that is retried every retry interval until the lock timeout.
template <typename TryLock>
bool LockWithRetries(uint32_t retry_interval_ms, uint32_t lock_timeout_ms,
                     TryLock&& try_lock) {
  const uint32_t interval = std::max<uint32_t>(retry_interval_ms, 1);
  const uint32_t attempts = std::max<uint32_t>(lock_timeout_ms / interval, 1);
  for (uint32_t i = 0; i < attempts; ++i) {
    if (try_lock()) return true;
    if (i + 1 < attempts) platform::SleepMs(interval);
  }
  return false;
}

template <typename Scan>
void DbfHandler::InScanOrder(Scan&& scan) {
  index::IndexTag* saved_order = order_;
  const bool saved_cache = cache_on_;
  if (order_ && !order_->has_range()) order_ = nullptr;
  if (!order_) SetBuffering(true);
  core::ScopeExit restore([&] {
    order_ = saved_order;
    if (!saved_cache) cache_on_ = false;
  });
  scan();
}

}  // namespace vpdir::cursor

#endif  // VPDIR_CURSOR_HANDLER_SCOPES_H_
