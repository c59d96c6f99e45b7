/*
 * Checks the platform clock through replaced system calls. Now and TickMs must return the fixed
 * time that the fixture installs. SleepMs must resume with the remaining time after nanosleep is
 * interrupted by a signal.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cerrno>

#include "platform/sys.h"
#include "support/fixed_clock.h"

namespace vpdir::platform {
namespace {

using test_support::FixedTimeTest;

TEST_F(FixedTimeTest, Clock) {
  ScopedSysCalls scoped(calls_);
  const LocalTime t = Now();
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 45);
  EXPECT_EQ(t.second, 30);
  EXPECT_EQ(t.ms, 250);
  EXPECT_EQ(t.day_of_week, 5);
  EXPECT_EQ(TickMs(), 12345u);
}

int g_sleeps = 0;
struct timespec g_second_request;
// The first call reports EINTR with 7 ms left. The second records its request, so the test can see
// that SleepMs continued with that remainder instead of starting over.
int InterruptedSleep(const struct timespec* request, struct timespec* remain) {
  if (g_sleeps++ == 0) {
    remain->tv_sec = 0;
    remain->tv_nsec = 7000000;
    errno = EINTR;
    return -1;
  }
  g_second_request = *request;
  return 0;
}

TEST(Clock, SleepContinuesAfterASignal) {
  SysCalls calls = RealSysCalls();
  calls.nanosleep = InterruptedSleep;
  ScopedSysCalls scoped(calls);
  SleepMs(1500);
  EXPECT_EQ(g_sleeps, 2);
  EXPECT_EQ(g_second_request.tv_sec, 0);
  EXPECT_EQ(g_second_request.tv_nsec, 7000000);
}

}  // namespace
}  // namespace vpdir::platform
