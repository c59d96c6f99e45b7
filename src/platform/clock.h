// Clock, ticks and sleep.
#ifndef VPDIR_PLATFORM_CLOCK_H_
#define VPDIR_PLATFORM_CLOCK_H_

#include <cstdint>

namespace vpdir::platform {

struct LocalTime {
  int year, month, day;          // calendar date, month 1..12
  int hour, minute, second, ms;  // time of day
  int day_of_week;               // 1 = Sunday .. 7 = Saturday
};

LocalTime Now();
// Milliseconds from an arbitrary start, monotonic.
uint64_t TickMs();
void SleepMs(uint32_t ms);

}  // namespace vpdir::platform

#endif  // VPDIR_PLATFORM_CLOCK_H_
