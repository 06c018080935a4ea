// The benchmark's platform layer: its one platform difference is the clock.
#pragma once

#include <cstdint>

namespace BenchPlatform {

// Milliseconds of elapsed time since the process started, as a signed 32-bit reading.
std::int32_t ClockMs();

}  // namespace BenchPlatform
