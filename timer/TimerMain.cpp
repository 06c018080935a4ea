// The timer's entry function: one line per phase, in the order they run.
#include "SuitePlatform.h"
#include "Timer.h"
#include "TimerPlatform.h"

int TimerMain(int argc, char** argv) {
  using namespace TimerPlatform;
  ChildCommand command;
  ChildProcess child;
  int startError = 0;
  SuitePlatform::OpenClosedStandardStreams();                           // descriptors 0 to 2 open
  SuitePlatform::ReportFailedWrites();                                  // a closed console: errors, not the end
  if (argc < 2) return PrintUsage(stdout);                              // banner and usage line
  IgnoreConsoleControl();                                               // Ctrl+C ends only the child
  if (!ReadChildCommand(argc, argv, command)) return ExitTimerFailure;  // the child's command line
  if (!StartChild(command, child, startError)) return PrintStartFailure(stdout, startError);  // start
  ChildOutcome outcome = WaitForChild(child);  // wait: times, exit code, memory
  PrintExitCode(stdout, outcome);              // "Exit code" line unless 0
  PrintReport(stdout, outcome);                // time lines, memory columns
  return outcome.ExitCode;                     // the child's code, or 999
}
