// The timer's platform layer: console control, the child's command line, starting the
// child and waiting for it with its times, exit code and memory peaks. Everything that
// differs between POSIX and Windows lives behind these few calls and the suite's platform
// core (SuitePlatform.h: the standard streams, failed writes); the report, its arithmetic
// and the command-line cutting are shared code (Timer.h).
#pragma once

#include <cstdint>

#include "Timer.h"

namespace TimerPlatform {

// The child's command line in the form the platform's start call takes.
struct ChildCommand {
  char** Arguments = nullptr;  // POSIX: program and parameters, already split, null-terminated
  wchar_t* Line = nullptr;     // Windows: writable copy of the tail of the raw command line
};

// A started child, as the platform layer tracks it; shared code only passes it along.
struct ChildProcess {
  std::intptr_t Handle = -1;     // POSIX: process id; Windows: process handle
  bool Traced = false;           // POSIX: traced, so its memory peaks are read as it exits
  std::uint32_t FirstTick = 0;   // millisecond tick right before the start
  std::uint64_t StartClock = 0;  // monotonic clock in nanoseconds right before the start
};

// Makes Ctrl+C and its kin (Ctrl+\ or Ctrl+Break) leave the timer running; the child,
// on the same terminal, still receives them with the handling the timer started with.
void IgnoreConsoleControl();

// Fills command with the child's command line taken from the timer's own; false only
// when its copy cannot be allocated.
bool ReadChildCommand(int argc, char** argv, ChildCommand& command);

// Starts the child found through the program search, with the timer's terminal,
// environment and directory, and with the signal handling the timer itself was started
// with; on failure returns false with the platform's error number.
bool StartChild(const ChildCommand& command, ChildProcess& child, int& errorNumber);

// Waits until the child has ended and returns its times, exit code and memory peaks.
ChildOutcome WaitForChild(ChildProcess& child);

}  // namespace TimerPlatform
