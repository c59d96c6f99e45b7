/*
 * Reads the system clocks through Sys() to give the local wall time, a monotonic millisecond
 * count, and a sleep that resumes after a signal interrupts it.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

#include "platform/sys.h"

namespace vpdir::platform {

LocalTime Now() {
  struct timespec ts = {};
  Sys().clock_gettime(CLOCK_REALTIME, &ts);
  const time_t seconds = ts.tv_sec;
  struct tm tm = {};
  localtime_r(&seconds, &tm);
  LocalTime t;
  // struct tm counts years from 1900 and months from 0.
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  // A leap second shows as 60; the engine's times stop at 59.
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  t.ms = static_cast<int>(ts.tv_nsec / 1000000);
  // tm_wday runs 0 = Sunday to 6, so Sunday becomes 1.
  t.day_of_week = tm.tm_wday + 1;
  return t;
}

uint64_t TickMs() {
  struct timespec ts = {};
  Sys().clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 +
         static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void SleepMs(uint32_t ms) {
  struct timespec request;
  request.tv_sec = ms / 1000;
  // For example, 2500 ms splits into 2 s and 500000000 ns.
  request.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  struct timespec remain = {};
  // A signal cuts the sleep short; sleep the rest.
  while (Sys().nanosleep(&request, &remain) != 0 && errno == EINTR) {
    request = remain;
  }
}

}  // namespace vpdir::platform
