// The process timer's shared code: constants, the records passed between its phases, and
// the phases that do not depend on the platform (usage, command-line cutting, report).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

// Constants of the shared code (the platform layer keeps its own block beside its calls).
constexpr int ExitUsageShown = 0;                        // no program given: banner and usage line
constexpr int ExitTimerFailure = 999;                    // the timer's own failures (8 bits on POSIX: 231)
constexpr std::uint64_t UnitsPerSecond = 10'000'000;     // times are counts of 100-nanosecond units
constexpr std::uint64_t UnitsPerMillisecond = 10'000;    // 100-nanosecond units per millisecond
constexpr std::uint64_t PercentValueLimit = 1ULL << 56;  // above this the share is computed on halved values
constexpr std::uint64_t MegabyteRoundUp = 0xFFFFF;       // added before the shift so megabytes round up
constexpr int MegabyteShift = 20;                        // bytes to megabytes

// What the platform layer learnt about a child that ran: times, exit code, memory peaks.
struct ChildOutcome {
  bool TimesRead = false;                    // the four process times were obtained
  std::uint64_t KernelTime = 0;              // 100-ns units spent in the kernel for the child
  std::uint64_t UserTime = 0;                // 100-ns units spent in user mode for the child
  std::uint64_t GlobalTime = 0;              // 100-ns units of elapsed time from start to end
  std::uint32_t FirstTick = 0;               // millisecond tick right before the start (fallback clock)
  std::uint32_t SecondTick = 0;              // millisecond tick right after the times were queried
  bool ExitCodeRead = false;                 // ExitCode holds the child's code
  std::int32_t ExitCode = ExitTimerFailure;  // the timer's own exit code: the child's, or 999
  bool MemoryPresent = false;                // both peaks below were obtained
  std::uint64_t PeakVirtualBytes = 0;        // "Virtual  Memory": peak page-file use / peak address space
  std::uint64_t PeakPhysicalBytes = 0;       // "Physical Memory": peak working set / peak resident set
};

// The timer's entry: runs the phases in order and returns the process exit code.
int TimerMain(int argc, char** argv);

// Prints the banner line and the usage line to out; returns ExitUsageShown.
int PrintUsage(std::FILE* out);

// The child's command line cut from the timer's whole raw command line (Windows form):
// leading blanks and tabs, the timer's own name (quotes toggle, blanks inside quotes kept)
// and the blanks and tabs after it are skipped; the rest is returned unchanged.
std::wstring_view CutCommandLine(std::wstring_view whole);

// Prints the start failure message with the platform's error number; returns 999.
int PrintStartFailure(std::FILE* out, int errorNumber);

// Prints the exit code line (only for a code other than 0) or the query failure line.
void PrintExitCode(std::FILE* out, const ChildOutcome& outcome);

// Prints the closing report: the time lines, the memory columns when present, a final LF.
void PrintReport(std::FILE* out, const ChildOutcome& outcome);

// Prints one time line: label, seconds with truncated milliseconds, and value's share of
// reference in whole percent (0 when reference is 0); both in 100-ns units.
void PrintTimeLine(std::FILE* out, const char* label, std::uint64_t value, std::uint64_t reference);

// A byte count in megabytes, rounded up.
std::uint64_t MegabytesRoundedUp(std::uint64_t bytes);

// The fallback elapsed time in 100-ns units from two millisecond tick readings; a wrap of
// the 32-bit counter between them is harmless.
std::uint64_t ElapsedFromTicks(std::uint32_t first, std::uint32_t second);
