// Report phase: the messages about the child's start and end, and the closing report of
// its times and memory peaks.
#include <cinttypes>

#include "Timer.h"

int PrintStartFailure(std::FILE* out, int errorNumber) {
  std::fprintf(out, "\nCan't find program. Error code = %d\n", errorNumber);
  return ExitTimerFailure;
}

void PrintExitCode(std::FILE* out, const ChildOutcome& outcome) {
  if (!outcome.ExitCodeRead)
    std::fputs("\nGetExitCodeProcess error\n", out);
  else if (outcome.ExitCode != 0)
    std::fprintf(out, "\nExit code: %d\n", static_cast<int>(outcome.ExitCode));
}

std::uint64_t MegabytesRoundedUp(std::uint64_t bytes) { return (bytes + MegabyteRoundUp) >> MegabyteShift; }

std::uint64_t ElapsedFromTicks(std::uint32_t first, std::uint32_t second) {
  std::uint32_t milliseconds = second - first;  // unsigned 32-bit: a wrap in between cancels out
  return static_cast<std::uint64_t>(milliseconds) * UnitsPerMillisecond;
}

void PrintTimeLine(std::FILE* out, const char* label, std::uint64_t value, std::uint64_t reference) {
  std::fprintf(out, "\n%s", label);
  std::fprintf(out, " =%6" PRIu64 ".%03u", value / UnitsPerSecond,
               static_cast<unsigned>(value % UnitsPerSecond / UnitsPerMillisecond));
  while (value > PercentValueLimit) {  // keeps value * 100 below 2^63
    value >>= 1;
    reference >>= 1;
  }
  std::uint64_t percent = reference == 0 ? 0 : value * 100 / reference;
  std::fprintf(out, " =%5" PRIu64 "%%", percent);
}

// Prints one memory column, which continues the time line before it.
static void PrintMemoryColumn(std::FILE* out, const char* label, std::uint64_t bytes) {
  std::fprintf(out, "    %s =%7" PRIu64 " MB", label, MegabytesRoundedUp(bytes));
}

void PrintReport(std::FILE* out, const ChildOutcome& outcome) {
  std::fputs("\n", out);
  if (outcome.TimesRead) {
    std::uint64_t global = outcome.GlobalTime;
    PrintTimeLine(out, "Kernel  Time", outcome.KernelTime, global);
    PrintTimeLine(out, "User    Time", outcome.UserTime, global);
    PrintTimeLine(out, "Process Time", outcome.KernelTime + outcome.UserTime, global);
    if (outcome.MemoryPresent) PrintMemoryColumn(out, "Virtual  Memory", outcome.PeakVirtualBytes);
    PrintTimeLine(out, "Global  Time", global, global);
    if (outcome.MemoryPresent) PrintMemoryColumn(out, "Physical Memory", outcome.PeakPhysicalBytes);
  } else {
    std::uint64_t elapsed = ElapsedFromTicks(outcome.FirstTick, outcome.SecondTick);
    PrintTimeLine(out, "Global Time ", elapsed, elapsed);  // no memory columns without times
  }
  std::fputs("\n", out);
}
