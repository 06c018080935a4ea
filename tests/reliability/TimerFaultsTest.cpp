// The timer against children that fail to start, die of a signal or flood their output.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "TimerReport.h"
#include "RunProgram.h"

namespace {

using TestSupport::Describe;
using TestSupport::RunProgram;
using TestSupport::ScratchDir;
using TestSupport::ParseTimerReport;

// The first bytes of the chatty child's numbered lines ("000000000\n", "000000001\n", ...).
std::string Numbered(std::size_t bytes) {
  std::string text(bytes + 10, '\n');
  for (std::size_t k = 0, at = 0; at < bytes; ++k, at += 10)
    for (std::size_t digit = 0, rest = k; digit < 9; ++digit, rest /= 10) text[at + 8 - digit] = static_cast<char>('0' + rest % 10);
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

}  // namespace
