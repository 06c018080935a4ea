// Clock for POSIX systems, where clock() counts processor time, not elapsed time.
#include <time.h>

#include "BenchPlatform.h"

namespace BenchPlatform {

namespace {

// Monotonic nanoseconds.
std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Taken while the program loads, before main runs: the origin of every clock reading.
const std::int64_t ProcessStartNs = MonotonicNs();

}  // namespace

std::int32_t ClockMs() { return static_cast<std::int32_t>((MonotonicNs() - ProcessStartNs) / 1000000); }

}  // namespace BenchPlatform
