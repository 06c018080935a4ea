// End-to-end runs of the built `timer` with small child programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TimerReport.h"

namespace {

using TestSupport::Describe;
using TestSupport::ParseTimerReport;
using TestSupport::RunProgram;
using TestSupport::ScratchDir;

// In hexadecimal 999 is 0x3E7, whose low byte 0xE7 is 231. The status a parent collects holds just
// that byte, so a comparison of run.ExitCode with 999 itself could not succeed.
constexpr int TimerFailureSeenByShell = 999 & 0xff;  // 231: POSIX keeps 8 bits of the code

// True when this process may trace a child of its own, as the timer does.
bool TracingAvailable() {
  pid_t pid = fork();
  if (pid == 0) {
    // The child blocks here so that it still exists when the parent tries to attach. _exit skips
    // the exit handlers and buffered output it inherited from the test process.
    pause();
    _exit(0);
  }
  // PTRACE_SEIZE attaches without stopping the child, so there is no stop to wait for before the
  // kill below.
  bool seized = ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0;
  kill(pid, SIGKILL);
  // Reaps the child, so the probe leaves no zombie behind for the rest of the test run.
  waitpid(pid, nullptr, 0);
  return seized;
}

TEST(TimerProgram, AlonePrintsBannerAndUsage) {
  ScratchDir dir;
  auto run = RunProgram(PROGRAM_TIMER, {}, dir.Path());
  EXPECT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  std::string usage = "Usage: timer program [parameter1] [parameter2] ...\n";
  // The sizes are unsigned, so the subtraction below would wrap on an output shorter than the
  // usage text. Demanding strictly more also makes the banner non-empty, which banner.size() - 1
  // relies on.
  ASSERT_GT(run.Output.size(), usage.size()) << Describe(run, dir.Path());
  std::string banner = run.Output.substr(0, run.Output.size() - usage.size());
  EXPECT_EQ(run.Output.substr(banner.size()), usage) << Describe(run, dir.Path());
  // The first LF being the last character proves both that the banner ends in one and that it
  // holds no other.
  EXPECT_EQ(banner.find('\n'), banner.size() - 1) << "the banner is one line: " << banner;
}

struct ExitCase {
  int Code;
  const char* Message;
};

// GoogleTest finds this overload by argument type and uses it to show the parameter in messages;
// otherwise it would dump the struct's bytes.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << "exit " << c.Code; }

class ChildExit : public testing::TestWithParam<ExitCase> {};

TEST_P(ChildExit, BecomesTheTimersExitCode) {
  ScratchDir dir;
  auto run =
      RunProgram(PROGRAM_TIMER, {PROGRAM_TIMER_CHILD_ACTION, "exit", std::to_string(GetParam().Code)}, dir.Path());
  EXPECT_EQ(run.ExitCode, GetParam().Code) << Describe(run, dir.Path());
  auto report = ParseTimerReport(run.Output);
  // Must be an ASSERT: the line below dereferences the report, which is empty when the output
  // could not be parsed.
  ASSERT_TRUE(report) << Describe(run, dir.Path());
  EXPECT_EQ(report->Before, GetParam().Message) << Describe(run, dir.Path());
}

// Code 0 expects no message at all, and 255 is the largest code that survives the 8-bit exit
// status. The lambda yields Code0, Code3 and Code255, which must stay unique within the suite.
INSTANTIATE_TEST_SUITE_P(Cases, ChildExit,
                         testing::Values(ExitCase{0, ""}, ExitCase{3, "\nExit code: 3\n"},
                                         ExitCase{255, "\nExit code: 255\n"}),
                         [](const auto& param) { return "Code" + std::to_string(param.param.Code); });

TEST(TimerProgram, KilledChildReportsSignalCode) {
  ScratchDir dir;
  // The helper raises the signal on itself. SIGKILL can be neither caught nor ignored, so the
  // helper's fallback "return 1" is not reached, and the expected code is 128 + 9 = 137.
  auto run = RunProgram(PROGRAM_TIMER, {PROGRAM_TIMER_CHILD_ACTION, "signal", std::to_string(SIGKILL)}, dir.Path());
  EXPECT_EQ(run.ExitCode, 128 + SIGKILL) << Describe(run, dir.Path());
  auto report = ParseTimerReport(run.Output);
  ASSERT_TRUE(report) << Describe(run, dir.Path());
  EXPECT_EQ(report->Before, "\nExit code: 137\n");
}

struct MissingCase {
  const char* Name;
  const char* Program;  // relative to the scratch directory when it holds a slash
  int ErrorNumber;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.Program; }

class StartFailure : public testing::TestWithParam<MissingCase> {};

TEST_P(StartFailure, PrintsErrorNumberAndExits999) {
  ScratchDir dir;
  // The file is written for all three cases, but just NotExecutable names it. It must exist, or
  // that case would give ENOENT instead of EACCES.
  TestSupport::WriteFile(dir / "plain.txt", "not a program\n");  // no execute permission
  auto run = RunProgram(PROGRAM_TIMER, {GetParam().Program, "x"}, dir.Path());
  EXPECT_EQ(run.ExitCode, TimerFailureSeenByShell) << Describe(run, dir.Path());
  EXPECT_EQ(run.Output, "\nCan't find program. Error code = " + std::to_string(GetParam().ErrorNumber) + "\n")
      << Describe(run, dir.Path());
}

// A name without a slash is looked up on PATH, one with a slash is taken from the working
// directory. Both ways of not finding a program must end in the same message.
INSTANTIATE_TEST_SUITE_P(Cases, StartFailure,
                         testing::Values(MissingCase{"NotOnPath", "no-such-program-for-timer", ENOENT},
                                         MissingCase{"NoSuchPath", "./missing/program", ENOENT},
                                         MissingCase{"NotExecutable", "./plain.txt", EACCES}),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST(TimerProgram, ArgumentsReachChildUnchangedThroughPathSearch) {
  ScratchDir dir;
  // PATH is cut down to the print helper's own folder, so the bare name "timer_print_args" can be
  // found there and nowhere else.
  std::string binDir = std::filesystem::path(PROGRAM_TIMER_PRINT_ARGS).parent_path().string();
  // These are values that would change if the timer joined its arguments and split them again, or
  // passed them through a shell: blanks, quotes, an empty string, a glob and a backslash.
  std::vector<std::string> args = {"timer_print_args", "a b", "\"quoted\"", "",           "  two  ",
                                   "tab\there",        "*",   "'single'",   "back\\slash"};
  auto run = RunProgram(PROGRAM_TIMER, args, dir.Path(), {"env", "PATH=" + binDir});
  EXPECT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  auto report = ParseTimerReport(run.Output);
  ASSERT_TRUE(report) << Describe(run, dir.Path());
  // Nine strings go in and eight lines come out, because the helper starts at argv[1] and so
  // leaves out its own name.
  EXPECT_EQ(report->Before, "[a b]\n[\"quoted\"]\n[]\n[  two  ]\n[tab\there]\n[*]\n['single']\n[back\\slash]\n");
}

TEST(TimerProgram, ChildSharesDirectoryAndEnvironment) {
  ScratchDir dir;
  auto run = RunProgram(PROGRAM_TIMER, {PROGRAM_TIMER_CHILD_ACTION, "where"}, dir.Path(),
                        {"env", "TIMER_PROBE=seen by the child"});
  auto report = ParseTimerReport(run.Output);
  ASSERT_TRUE(report) << Describe(run, dir.Path());
  // getcwd in the helper reports a path free of symbolic links, so the scratch path is resolved
  // the same way before the comparison.
  EXPECT_EQ(report->Before, std::filesystem::canonical(dir.Path()).string() + "\nseen by the child\n");
}

TEST(TimerProgram, ProcessorTimeIsAccounted) {
  ScratchDir dir;
  auto run = RunProgram(PROGRAM_TIMER, {PROGRAM_TIMER_CHILD_ACTION, "spin", "200"}, dir.Path());
  auto report = ParseTimerReport(run.Output);
  ASSERT_TRUE(report) << Describe(run, dir.Path());
  // The child used 0.2 s of processor time on one thread, so no less can be reported,
  // and the elapsed time cannot be shorter.
  EXPECT_GE(report->ProcessSeconds, 0.2) << run.Output;
  EXPECT_GE(report->GlobalSeconds, 0.2) << run.Output;
  // The tolerance is 1.5 ms: kernel 0.050 plus user 0.151 against a process time of 0.200 passes,
  // while a gap of 2 ms fails.
  EXPECT_NEAR(report->KernelSeconds + report->UserSeconds, report->ProcessSeconds, 0.0015) << run.Output;
}

TEST(TimerProgram, MemoryColumnsShowTouchedMegabytes) {
  ScratchDir dir;
  auto run = RunProgram(PROGRAM_TIMER, {PROGRAM_TIMER_TOUCH_MEMORY, "200"}, dir.Path());
  EXPECT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  auto report = ParseTimerReport(run.Output);
  ASSERT_TRUE(report) << Describe(run, dir.Path());
  // Absent columns are accepted only when the probe shows that tracing is refused here. Where
  // tracing works, the ASSERT fails before the skip can hide the loss.
  if (!report->HasMemory) {
    ASSERT_FALSE(TracingAvailable()) << "tracing works here, yet no memory columns:\n" << run.Output;
    GTEST_SKIP() << "ptrace is refused on this machine, so the timer leaves the memory columns out";
  }
  // Lower bounds, because the process also holds its code, libraries and stack besides the 200 MB
  // block.
  EXPECT_GE(report->PhysicalMegabytes, 200) << run.Output;
  EXPECT_GE(report->VirtualMegabytes, 200) << run.Output;
}

TEST(TimerProgram, PrivilegedProgramRunsUntracedWithoutMemoryColumns) {
  ScratchDir dir;
  std::filesystem::path copy = dir / "print_args_setuid";
  // The mode is changed on a copy, so the built helper that other tests run keeps its own
  // permissions.
  std::filesystem::copy_file(PROGRAM_TIMER_PRINT_ARGS, copy);
  // 04755 is the set-user-ID bit on top of rwxr-xr-x. That bit is what makes the program count as
  // privileged.
  ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
  auto run = RunProgram(PROGRAM_TIMER, {copy.string(), "x y"}, dir.Path());
  EXPECT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  auto report = ParseTimerReport(run.Output);
  ASSERT_TRUE(report) << Describe(run, dir.Path());
  EXPECT_EQ(report->Before, "[x y]\n");
  EXPECT_FALSE(report->HasMemory) << run.Output;
}

struct DispositionCase {
  const char* Name;
  const char* Setup;  // shell commands run before the timer replaces the shell
  const char* Seen;
};

void PrintTo(const DispositionCase& c, std::ostream* os) { *os << c.Name; }

class StartedDispositions : public testing::TestWithParam<DispositionCase> {};

TEST_P(StartedDispositions, ReachTheChild) {
  ScratchDir dir;
  // After sh -c, the argument following the script becomes $0 and the rest "$@", so exec starts
  // the timer with its arguments intact. Ignored signals stay ignored across exec, which is how
  // Setup reaches the timer.
  std::string script = std::string(GetParam().Setup) + " exec \"$0\" \"$@\"";
  auto run =
      RunProgram("/bin/sh", {"-c", script, PROGRAM_TIMER, PROGRAM_TIMER_CHILD_ACTION, "dispositions"}, dir.Path());
  auto report = ParseTimerReport(run.Output);
  ASSERT_TRUE(report) << Describe(run, dir.Path());
  EXPECT_EQ(report->Before, GetParam().Seen);
}

// trap '' makes the shell ignore a signal. Each case after Default ignores exactly one and expects
// the other three at default, so a disposition the timer changed for itself and passed on would
// show up.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartedDispositions,
    testing::Values(DispositionCase{"Default", "", "SIGINT=default SIGQUIT=default SIGPIPE=default SIGXFSZ=default\n"},
                    DispositionCase{"InterruptIgnored", "trap '' INT;",
                                    "SIGINT=ignored SIGQUIT=default SIGPIPE=default SIGXFSZ=default\n"},
                    DispositionCase{"QuitIgnored", "trap '' QUIT;",
                                    "SIGINT=default SIGQUIT=ignored SIGPIPE=default SIGXFSZ=default\n"},
                    DispositionCase{"PipeIgnored", "trap '' PIPE;",
                                    "SIGINT=default SIGQUIT=default SIGPIPE=ignored SIGXFSZ=default\n"},
                    DispositionCase{"FileSizeIgnored", "trap '' XFSZ;",
                                    "SIGINT=default SIGQUIT=default SIGPIPE=default SIGXFSZ=ignored\n"}),
    [](const auto& param) { return std::string(param.param.Name); });

}  // namespace
