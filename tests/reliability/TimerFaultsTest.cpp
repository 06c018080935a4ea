// The timer against children that fail to start, die of a signal or flood their output,
// a file size limit and a console whose reader has gone, and started with its standard
// streams closed.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TimerReport.h"

namespace {

using TestSupport::Describe;
using TestSupport::ParseTimerReport;
using TestSupport::RunProgram;
using TestSupport::ScratchDir;

// The first bytes of the chatty child's numbered lines ("000000000\n", "000000001\n", ...).
std::string Numbered(std::size_t bytes) {
  std::string text(bytes + 10, '\n');
  for (std::size_t k = 0, at = 0; at < bytes; ++k, at += 10)
    for (std::size_t digit = 0, rest = k; digit < 9; ++digit, rest /= 10)
      text[at + 8 - digit] = static_cast<char>('0' + rest % 10);
  text.resize(bytes);
  return text;
}

TEST(TimerFaults, DirectoryAsProgramCannotStart) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "folder");
  auto run = RunProgram(PROGRAM_TIMER, {"./folder"}, dir.Path());
  EXPECT_EQ(run.ExitCode, 999 & 0xff) << Describe(run, dir.Path());
  EXPECT_EQ(run.Output, "\nCan't find program. Error code = " + std::to_string(EACCES) + "\n");
}

TEST(TimerFaults, ChildKilledBySignalIsReportedInFull) {
  // Signals that the traced child receives and that the timer passes on; SIGKILL is never
  // seen by a tracer.
  for (int signal : {SIGTERM, SIGSEGV, SIGABRT, SIGPIPE}) {
    ScratchDir dir;
    auto run = RunProgram(PROGRAM_TIMER, {PROGRAM_TIMER_CHILD_ACTION, "signal", std::to_string(signal)}, dir.Path());
    SCOPED_TRACE("signal " + std::to_string(signal) + "\n" + Describe(run, dir.Path()));
    EXPECT_EQ(run.ExitCode, 128 + signal);
    auto report = ParseTimerReport(run.Output);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->Before, "\nExit code: " + std::to_string(128 + signal) + "\n");
  }
}

struct WriteSignalCase {
  const char* Name;
  std::vector<std::string> Prefix;  // what starts the timer: a limit, or a console without reader
  std::vector<std::string> Child;
  int ChildSignal;                                 // what the child's writes get, as they would without the timer
  std::optional<std::string> ReportBefore;         // the console before the report; nullopt: no console
  std::optional<std::uintmax_t> WrittenFileBytes;  // the size of big.dat afterwards; nullopt: none written
};

TEST(TimerFaults, ChildGetsTheSignalsOfFailedWritesAsUsual) {
  // The timer turns these signals into errors for its own console writes; its child must
  // not inherit that, so a child over the limit or without a reader ends as it always does
  // (an inherited ignore would let it go on, print its error and exit 1).
  const WriteSignalCase cases[] = {
      {"a file size limit",
       {"prlimit", "--fsize=16384"},
       {"dd", "if=/dev/zero", "of=big.dat", "bs=4096", "count=10"},
       SIGXFSZ,
       "\nExit code: " + std::to_string(128 + SIGXFSZ) + "\n",
       16384},
      {"a console whose reader has gone",
       {PROGRAM_RELIABILITY_BROKEN_PIPE},
       {"yes"},
       SIGPIPE,
       std::nullopt,
       std::nullopt},
  };
  for (const WriteSignalCase& c : cases) {
    ScratchDir dir;
    auto run = RunProgram(PROGRAM_TIMER, c.Child, dir.Path(), c.Prefix);
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    EXPECT_EQ(run.KilledBy, 0) << "the timer itself must survive the fault";
    EXPECT_EQ(run.ExitCode, 128 + c.ChildSignal) << "the child must end by the signal";
    EXPECT_EQ(run.ErrorOutput, "") << "a child ended by the signal says nothing";
    if (c.ReportBefore) {
      auto report = ParseTimerReport(run.Output);
      ASSERT_TRUE(report);
      EXPECT_EQ(report->Before, *c.ReportBefore);
    }
    EXPECT_EQ(std::filesystem::exists(dir / "big.dat"), c.WrittenFileBytes.has_value());
    if (c.WrittenFileBytes) {
      EXPECT_EQ(std::filesystem::file_size(dir / "big.dat"), *c.WrittenFileBytes);
    }
  }
}

struct FloodCase {
  const char* Name;
  std::size_t OutBytes;
  std::size_t ErrBytes;
  bool Open;  // the output ends inside a line
};

TEST(TimerFaults, ChildFloodingItsOutputPassesEveryByteThenReports) {
  const FloodCase cases[] = {
      {"16 MB on standard output", 16u << 20, 0, false},
      {"output that ends inside a line", 1000000, 0, true},
      {"4 MB on standard error", 100, 4u << 20, false},
  };
  for (const FloodCase& c : cases) {
    ScratchDir dir;
    std::vector<std::string> args = {PROGRAM_RELIABILITY_CHATTY_CHILD, std::to_string(c.OutBytes),
                                     std::to_string(c.ErrBytes)};
    if (c.Open) args.push_back("open");
    auto run = RunProgram(PROGRAM_TIMER, args, dir.Path());
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(run.ExitCode, 0) << run.Output.substr(run.Output.size() > 500 ? run.Output.size() - 500 : 0);
    // The report is parsed from where it starts: a regular expression search over all of
    // the output would take far longer than the run.
    std::size_t reportAt = run.Output.rfind("\n\nKernel  Time");
    ASSERT_NE(reportAt, std::string::npos) << run.Output.substr(run.Output.size() > 500 ? run.Output.size() - 500 : 0);
    auto report = ParseTimerReport(run.Output.substr(reportAt));
    ASSERT_TRUE(report) << run.Output.substr(reportAt);
    EXPECT_EQ(report->Before, "");
    std::string expected = Numbered(c.OutBytes - (c.Open ? 1 : 0));
    EXPECT_EQ(reportAt, expected.size());
    EXPECT_TRUE(run.Output.compare(0, reportAt, expected) == 0) << "the child's output arrived changed";
    EXPECT_EQ(run.ErrorOutput.size(), c.ErrBytes);
    EXPECT_TRUE(run.ErrorOutput == Numbered(c.ErrBytes)) << "the child's error output arrived changed";
  }
}

struct ClosedStreamsCase {
  const char* Redirections;  // what the shell that starts the timer closes
  bool Closed[3];            // which of descriptors 0, 1 and 2 that closes
};

TEST(TimerFaults, ClosedStandardStreamsReachTheChildOnTheNullDevice) {
  // The child's shell names what its descriptors 0 to 2 are, through a pipe, so that no
  // redirection of its own changes them.
  const std::string probe = "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | cat > fds.txt";
  const ClosedStreamsCase cases[] = {
      {"<&- >&-", {true, true, false}},
      {"2>&-", {false, false, true}},
      {"<&- >&- 2>&-", {true, true, true}},
  };
  for (const ClosedStreamsCase& c : cases) {
    ScratchDir dir;
    auto run = RunProgram(PROGRAM_TIMER, {"sh", "-c", probe}, dir.Path(),
                          {"sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.Redirections});
    SCOPED_TRACE(std::string(c.Redirections) + "\n" + Describe(run, dir.Path()));
    EXPECT_EQ(run.ExitCode, 0);
    std::string fds = TestSupport::ReadFile(dir / "fds.txt");
    std::vector<std::string> lines;
    for (std::size_t at = 0, lf; (lf = fds.find('\n', at)) != std::string::npos; at = lf + 1)
      lines.push_back(fds.substr(at, lf - at));
    ASSERT_EQ(lines.size(), 3u) << "every descriptor of the child is open:\n" << fds;
    for (int fd = 0; fd < 3; ++fd) {
      if (c.Closed[fd]) {
        EXPECT_EQ(lines[fd], "/dev/null") << "descriptor " << fd;
      }
    }
    // Standard output left open still carries the report.
    EXPECT_EQ(run.Output.find("Global  Time") != std::string::npos, !c.Closed[1]);
  }
}

}  // namespace
