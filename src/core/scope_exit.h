// ScopeExit: runs a cleanup when the scope is left, whichever way. On the
// normal path Run() does the cleanup early and lets its failure be seen;
// when the scope is left by an exception, a failing cleanup is swallowed,
// so the first failure is the one reported.
//
//   HdrLock();
//   core::ScopeExit unlock([&] { HdrUnlock(); });
//   ... work that may throw ...
//   unlock.Run();
#ifndef VPDIR_CORE_SCOPE_EXIT_H_
#define VPDIR_CORE_SCOPE_EXIT_H_

#include <utility>

namespace vpdir::core {

template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F cleanup) : cleanup_(std::move(cleanup)) {}
  ~ScopeExit() {
    if (!armed_) return;
    try {
      cleanup_();
    } catch (...) {
      // Leaving by an exception already: that one is reported.
    }
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  // Cleans up now; a failure of the cleanup propagates.
  void Run() {
    armed_ = false;
    cleanup_();
  }
  // No cleanup after all.
  void Dismiss() { armed_ = false; }

 private:
  F cleanup_;
  bool armed_ = true;
};

}  // namespace vpdir::core

#endif  // VPDIR_CORE_SCOPE_EXIT_H_
