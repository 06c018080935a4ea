// The timer's entry function: one line per phase, in the order they run.
#include "Timer.h"
#include "TimerPlatform.h"

int TimerMain(int argc, char** argv) {
  if (argc < 2) return PrintUsage(stdout);                         // banner and usage line
  TimerPlatform::IgnoreConsoleControl();                           // Ctrl+C ends only the child
  TimerPlatform::ChildCommand command;
  if (!TimerPlatform::ReadChildCommand(argc, argv, command)) return ExitTimerFailure;  // child's command line
  TimerPlatform::ChildProcess child;
  int startError = 0;
  if (!TimerPlatform::StartChild(command, child, startError)) return PrintStartFailure(stdout, startError);  // start
  ChildOutcome outcome = TimerPlatform::WaitForChild(child);       // wait; times, exit code, memory
  PrintExitCode(stdout, outcome);                                  // "Exit code" line unless 0
  PrintReport(stdout, outcome);                                    // time lines and memory columns
  return outcome.ExitCode;                                         // the child's code, or 999
}
