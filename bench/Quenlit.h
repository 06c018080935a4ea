// The benchmark's driver: its entry function and its exit codes.
#pragma once

#include <cstdint>

// Exit codes. 1113 reaches a POSIX shell as 1113 & 255 = 89.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;  // usage, not a record file, out of memory, unsorted, a file refused
inline constexpr int ExitInputNotOpenable = 13;
inline constexpr int ExitResultNotCreatable = 1113;
inline constexpr int ExitResultNotWritten = 1113;  // a failed or short write or close of the result

// Runs the whole benchmark on the file named by argv[1] with recordCount records (the
// program passes RecordCount) and returns the process exit code.
int QuenlitMain(int argc, char** argv, std::int32_t recordCount);
