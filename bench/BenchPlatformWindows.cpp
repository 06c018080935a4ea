// Clock for Windows, where clock() counts milliseconds of elapsed time since the process
// started (CLOCKS_PER_SEC is 1000).
#include <ctime>

#include "BenchPlatform.h"

namespace BenchPlatform {

std::int32_t ClockMs() { return static_cast<std::int32_t>(std::clock()); }

}  // namespace BenchPlatform
