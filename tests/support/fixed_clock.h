// A system clock stopped at 2024-02-29 13:45:30.250 UTC (a Thursday), the
// monotonic clock at 12.345678901 s, for tests of what reads the time.
#ifndef VPDIR_TESTS_SUPPORT_FIXED_CLOCK_H_
#define VPDIR_TESTS_SUPPORT_FIXED_CLOCK_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "platform/sys.h"

namespace vpdir::test_support {

inline int FixedClock(clockid_t clock, struct timespec* ts) {
  if (clock == CLOCK_MONOTONIC) {
    ts->tv_sec = 12;
    ts->tv_nsec = 345678901;
  } else {
    ts->tv_sec = 1709214330;
    ts->tv_nsec = 250000000;
  }
  return 0;
}

// The test runs in UTC so that the fixed clock reads the same everywhere.
// The clock is stopped only where a test installs calls_ with
// platform::ScopedSysCalls.
class FixedTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    if (tz != nullptr) saved_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    calls_.clock_gettime = FixedClock;
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  std::optional<std::string> saved_tz_;
  platform::SysCalls calls_ = platform::RealSysCalls();
};

}  // namespace vpdir::test_support

#endif  // VPDIR_TESTS_SUPPORT_FIXED_CLOCK_H_
