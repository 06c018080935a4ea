// The timer's platform layer on POSIX (Linux): fork and exec with the program search,
// ptrace to catch the child at its exit while its memory is still there, wait4 for the
// kernel and user times, and signal dispositions in place of a console control handler.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TimerPlatform.h"

namespace TimerPlatform {

// Constants of the POSIX layer.
constexpr int ExitSignalBase = 128;                 // a child killed by signal N ends with 128 + N
constexpr int ExitStartFailedChild = 127;           // what a forked child whose exec failed exits with
constexpr long TraceOptions = PTRACE_O_TRACEEXIT    // stop at the exit, before the memory is gone
                              | PTRACE_O_TRACEEXEC  // stop once the program has replaced the fork
                              | PTRACE_O_EXITKILL;  // a timer that dies takes the child with it
constexpr std::size_t StatusFileBytes = 8192;       // room for all of /proc/PID/status
constexpr std::uint64_t BytesPerStatusUnit = 1024;  // /proc/PID/status gives sizes in kB
constexpr std::uint64_t NanosecondsPerUnit = 100;   // the report counts 100-ns units
constexpr std::uint64_t UnitsPerMicrosecond = 10;   // rusage gives microseconds
constexpr std::uint64_t NanosecondsPerSecond = 1'000'000'000;
constexpr std::uint64_t NanosecondsPerMillisecond = 1'000'000;
constexpr const char* DefaultSearchPath = "/bin:/usr/bin";  // the program search without PATH
constexpr const char* PeakVirtualField = "\nVmPeak:";       // peak address space in /proc/PID/status
constexpr const char* PeakPhysicalField = "\nVmHWM:";       // peak resident set in /proc/PID/status

// The signals whose handling the timer changes for itself (the console control signals and
// those of failed writes, SuitePlatform::ReportFailedWrites); an ignored signal stays ignored
// through exec, so the child gets back the handling the timer was started with.
constexpr int ChangedSignals[] = {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ};
constexpr std::size_t ChangedSignalCount = sizeof ChangedSignals / sizeof ChangedSignals[0];

// The handling of each of ChangedSignals, in that order, as the timer was started with it.
struct StartedDispositions {
  struct sigaction Actions[ChangedSignalCount];
};

// Reads the current handling of each of ChangedSignals.
static StartedDispositions ReadDispositions() {
  StartedDispositions started{};
  for (std::size_t i = 0; i < ChangedSignalCount; ++i) sigaction(ChangedSignals[i], nullptr, &started.Actions[i]);
  return started;
}

// Taken while the program loads, before main runs and changes any of them.
static const StartedDispositions Started = ReadDispositions();

void IgnoreConsoleControl() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);
  sigaction(SIGQUIT, &ignore, nullptr);
}

bool ReadChildCommand(int argc, char** argv, ChildCommand& command) {
  if (argc < 2) return false;
  command.Arguments = argv + 1;  // argv[argc] is the null pointer that ends the list
  return true;
}

// Nanoseconds of a clock that never goes back.
static std::uint64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * NanosecondsPerSecond + static_cast<std::uint64_t>(now.tv_nsec);
}

// A 32-bit millisecond tick counter, the stand-in for the fallback clock.
static std::uint32_t TickCount() {
  return static_cast<std::uint32_t>(MonotonicNanoseconds() / NanosecondsPerMillisecond);
}

// True when executing path would raise privileges (set-user-ID, set-group-ID or file
// capabilities): the kernel drops those for a traced program, so such a child runs untraced.
static bool GainsPrivileges(const char* path) {
  struct stat info {};
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (info.st_mode & (S_ISUID | S_ISGID)) return true;
  return getxattr(path, "security.capability", nullptr, 0) > 0;
}

// True when the program that execvp would pick for name raises privileges; the search
// mirrors execvp's: a name with a slash is a path, otherwise each PATH entry in turn.
static bool ProgramGainsPrivileges(const char* name) {
  if (std::strchr(name, '/') != nullptr) return GainsPrivileges(name);
  const char* search = std::getenv("PATH");
  if (search == nullptr) search = DefaultSearchPath;
  char candidate[PATH_MAX];
  for (const char* entry = search;; ++entry) {
    const char* end = std::strchr(entry, ':');
    std::size_t length = end ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
    const char* directory = length == 0 ? "." : entry;  // an empty entry is the current directory
    int directoryLength = length == 0 ? 1 : static_cast<int>(length);
    int written = std::snprintf(candidate, sizeof candidate, "%.*s/%s", directoryLength, directory, name);
    if (written > 0 && static_cast<std::size_t>(written) < sizeof candidate && access(candidate, X_OK) == 0) {
      struct stat info {};
      if (stat(candidate, &info) == 0 && S_ISREG(info.st_mode)) return GainsPrivileges(candidate);
    }
    if (end == nullptr) return false;
    entry = end;
  }
}

// The forked child's side of the start: restore the timer's original signal handling,
// wait until the parent has set up tracing, then run the program. Never returns; an exec
// failure goes to the parent as its error number through the close-on-exec pipe.
[[noreturn]] static void RunChildSide(char** arguments, int goReader, int errorWriter,
                                      const struct sigaction& startedChildEnd) {
  for (std::size_t i = 0; i < ChangedSignalCount; ++i) sigaction(ChangedSignals[i], &Started.Actions[i], nullptr);
  sigaction(SIGCHLD, &startedChildEnd, nullptr);
  char go = 0;
  while (read(goReader, &go, 1) < 0 && errno == EINTR) {
  }  // the parent closes its end once tracing is in place (or refused)
  execvp(arguments[0], arguments);
  int error = errno;
  while (write(errorWriter, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(ExitStartFailedChild);
}

// Reads the child's peak resident set (VmHWM) and peak address space (VmPeak) from its
// /proc status; only possible while it exists, which is why it is done at the exit stop.
static void ReadMemoryPeaks(pid_t pid, ChildOutcome& outcome) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  char text[StatusFileBytes];
  std::size_t filled = 0;
  for (;;) {
    ssize_t got = read(file, text + filled, sizeof text - 1 - filled);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  close(file);
  text[filled] = '\0';
  const char* peak = std::strstr(text, PeakVirtualField);
  const char* highWater = std::strstr(text, PeakPhysicalField);
  if (peak == nullptr || highWater == nullptr) return;
  outcome.PeakVirtualBytes = std::strtoull(peak + std::strlen(PeakVirtualField), nullptr, 10) * BytesPerStatusUnit;
  outcome.PeakPhysicalBytes =
      std::strtoull(highWater + std::strlen(PeakPhysicalField), nullptr, 10) * BytesPerStatusUnit;
  outcome.MemoryPresent = true;
}

// True for the signals whose default action stops the process group.
static bool IsStopSignal(int signal) {
  return signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

// Lets a traced child go on from the stop in status so that the tracing stays invisible:
// signals are passed on, group stops stay stopped until SIGCONT, and the exit stop is where
// the memory peaks are read. Returns the ptrace event of the stop (0 for a signal).
static int ResumeFromStop(pid_t pid, int status, ChildOutcome& outcome) {
  int event = (status >> 16) & 0xff;
  int signal = WSTOPSIG(status);
  if (event == PTRACE_EVENT_EXIT) {
    ReadMemoryPeaks(pid, outcome);
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  } else if (event == PTRACE_EVENT_STOP && IsStopSignal(signal)) {
    ptrace(PTRACE_LISTEN, pid, nullptr, nullptr);  // a group stop (Ctrl+Z): stopped as if untraced
  } else if (event != 0) {                         // exec, or a SIGTRAP notice such as a SIGCONT ending the stop
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  } else {
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(signal)));
  }
  return event;
}

// Follows a traced child until its program has started or it has ended; an ended child
// is left unreaped (WNOWAIT) for WaitForChild. Never blocks on the child's pipe, since a
// child held in a signal stop would wait for us forever.
static void FollowUntilExec(pid_t pid) {
  ChildOutcome ignored;  // peaks of the fork before its exec are not the program's
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (info.si_code != CLD_TRAPPED && info.si_code != CLD_STOPPED) return;
    int status = 0;
    while (waitpid(pid, &status, __WALL) < 0) {
      if (errno != EINTR) return;
    }
    if (ResumeFromStop(pid, status, ignored) == PTRACE_EVENT_EXEC) return;
  }
}

bool StartChild(const ChildCommand& command, ChildProcess& child, int& errorNumber) {
  // A SIGCHLD ignored by whoever started the timer would let the kernel reap the child
  // before its status could be read; the child gets the original handling back.
  struct sigaction defaultChildEnd {
  }, startedChildEnd{};
  defaultChildEnd.sa_handler = SIG_DFL;
  sigemptyset(&defaultChildEnd.sa_mask);
  sigaction(SIGCHLD, &defaultChildEnd, &startedChildEnd);
  bool traceable = !ProgramGainsPrivileges(command.Arguments[0]);
  int goPipe[2], errorPipe[2];
  if (pipe2(goPipe, O_CLOEXEC) != 0) {
    errorNumber = errno;
    return false;
  }
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    errorNumber = errno;
    close(goPipe[0]);
    close(goPipe[1]);
    return false;
  }
  std::fflush(stdout);  // buffered output must not be written twice, once by the fork
  child.FirstTick = TickCount();
  child.StartClock = MonotonicNanoseconds();
  pid_t pid = fork();
  if (pid == 0) {
    close(goPipe[1]);
    close(errorPipe[0]);
    RunChildSide(command.Arguments, goPipe[0], errorPipe[1], startedChildEnd);
  }
  int forkError = errno;
  close(goPipe[0]);
  close(errorPipe[1]);
  if (pid < 0) {
    close(goPipe[1]);
    close(errorPipe[0]);
    errorNumber = forkError;
    return false;
  }
  child.Handle = pid;
  child.Traced = traceable && ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(TraceOptions)) == 0;
  close(goPipe[1]);  // the child may exec now
  if (child.Traced) FollowUntilExec(pid);
  // Untraced, this read returns at the exec (the pipe closes) or after the failure report.
  int error = 0;
  ssize_t got;
  while ((got = read(errorPipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(errorPipe[0]);
  if (got != static_cast<ssize_t>(sizeof error)) return true;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  errorNumber = error;
  return false;
}

// A rusage time in 100-ns units.
static std::uint64_t UnitsOf(const timeval& time) {
  return static_cast<std::uint64_t>(time.tv_sec) * UnitsPerSecond +
         static_cast<std::uint64_t>(time.tv_usec) * UnitsPerMicrosecond;
}

ChildOutcome WaitForChild(ChildProcess& child) {
  ChildOutcome outcome;
  outcome.FirstTick = child.FirstTick;
  pid_t pid = static_cast<pid_t>(child.Handle);
  int status = 0;
  struct rusage usage {};
  pid_t got;
  for (;;) {
    got = wait4(pid, &status, child.Traced ? __WALL : 0, &usage);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || !WIFSTOPPED(status)) break;
    ResumeFromStop(pid, status, outcome);
  }
  std::uint64_t endClock = MonotonicNanoseconds();
  outcome.SecondTick = TickCount();
  if (got < 0) return outcome;  // no status: the report falls back to the tick counter
  // rusage of a reaped child covers it and the children it waited for.
  outcome.TimesRead = true;
  outcome.KernelTime = UnitsOf(usage.ru_stime);
  outcome.UserTime = UnitsOf(usage.ru_utime);
  outcome.GlobalTime = (endClock - child.StartClock) / NanosecondsPerUnit;
  outcome.ExitCodeRead = true;
  outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : ExitSignalBase + WTERMSIG(status);
  return outcome;
}

}  // namespace TimerPlatform
