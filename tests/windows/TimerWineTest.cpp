// The Windows build of the timer under wine: usage, exit codes of all 32 bits, start
// failures with the platform's error numbers, the child's command line cut from the raw one
// (quoted paths with blanks, blanks and tabs, UTF-16 text) and the report of a child's run.
// Command lines that a Unix argument vector cannot express are started through wine_child's
// launcher, which also shows the exit code beyond the 8 bits that reach Linux.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

#include "TimerReport.h"
#include "WineRun.h"

namespace {

using TestSupport::Describe;
using TestSupport::ParseTimerReport;
using TestSupport::ProgramRun;
using TestSupport::ScratchDir;
using WineTests::ConsoleText;
using WineTests::CopyPrograms;
using WineTests::Launch;
using WineTests::LaunchedRun;
using WineTests::RunWindows;

TEST(TimerUnderWine, AlonePrintsBannerAndUsage) {
  ScratchDir dir;
  ProgramRun run = RunWindows(WINDOWS_TIMER, {}, dir.Path());
  EXPECT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  std::string text = ConsoleText(run.Output);
  std::string usage = "Usage: timer program [parameter1] [parameter2] ...\n";
  ASSERT_TRUE(text.ends_with(usage)) << Describe(run, dir.Path());
  std::string banner = text.substr(0, text.size() - usage.size());
  EXPECT_EQ(banner.find('\n'), banner.size() - 1) << "the banner is one line: " << banner;
}

struct ExitCase {
  const char* Name;
  const char* Child;   // the timer's command line after its own name
  const char* Before;  // what the timer prints before its report; the whole output when no report follows
  bool Report;         // a report follows
  long long ExitCode;  // the timer's 32-bit exit code
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.Child; }

class TimerExitCode : public testing::TestWithParam<ExitCase> {};

TEST_P(TimerExitCode, IsTheChildsOrTheTimersOwn) {
  const ExitCase& c = GetParam();
  ScratchDir dir;
  CopyPrograms(dir.Path(), {WINDOWS_TIMER, WINDOWS_CHILD});
  TestSupport::WriteFile(dir / "plain.txt", "not a program\n");
  LaunchedRun launched = Launch(dir.Path(), std::string(".\\timer.exe ") + c.Child);
  SCOPED_TRACE(Describe(launched.Run, dir.Path()));
  EXPECT_EQ(launched.ExitCode, c.ExitCode);
  EXPECT_EQ(launched.Run.ExitCode, c.ExitCode & 0xff) << "wine hands the low 8 bits to Linux";
  if (!c.Report) {
    EXPECT_EQ(launched.Output, c.Before);
    return;
  }
  auto report = ParseTimerReport(launched.Output);
  ASSERT_TRUE(report) << launched.Output;
  EXPECT_EQ(report->Before, c.Before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerExitCode,
    testing::Values(ExitCase{"Zero", "wine_child.exe exit 0", "", true, 0},
                    ExitCase{"Three", "wine_child.exe exit 3", "\nExit code: 3\n", true, 3},
                    ExitCase{"SystemProgramFoundBySearch", "cmd /c exit 3", "\nExit code: 3\n", true, 3},
                    ExitCase{"NineHundredNinetyNineStays", "wine_child.exe exit 999", "\nExit code: 999\n", true, 999},
                    ExitCase{"AllBitsSetPrintsNegative", "wine_child.exe exit 4294967295", "\nExit code: -1\n", true,
                             4294967295LL},
                    ExitCase{"ProgramNotFound", "no-such-program-for-timer x", "\nCan't find program. Error code = 2\n",
                             false, 999},
                    ExitCase{"NotAProgram", "plain.txt x", "\nCan't find program. Error code = 193\n", false, 999}),
    [](const auto& param) { return std::string(param.param.Name); });

struct CommandLineCase {
  const char* Name;
  const char* Folder;       // where timer.exe and wine_child.exe are copied, under the scratch folder
  const char* CommandLine;  // as the timer is started with it
  bool ByApplication;       // the timer is started by its path, its command line left as it is
  const char* ChildPrints;  // the child's command line as it prints it: in brackets, then LF
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.CommandLine; }

class TimerCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(TimerCommandLine, ReachesTheChildUnchanged) {
  const CommandLineCase& c = GetParam();
  ScratchDir dir;
  std::filesystem::path folder = dir / c.Folder;
  CopyPrograms(folder, {WINDOWS_TIMER, WINDOWS_CHILD});
  LaunchedRun launched =
      Launch(dir.Path(), c.CommandLine, c.ByApplication ? std::string(c.Folder) + "\\timer.exe" : "");
  SCOPED_TRACE(Describe(launched.Run, dir.Path()));
  EXPECT_EQ(launched.ExitCode, 0);
  auto report = ParseTimerReport(launched.Output);
  ASSERT_TRUE(report) << launched.Output;
  EXPECT_EQ(report->Before, c.ChildPrints);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerCommandLine,
    testing::Values(
        CommandLineCase{"QuotedPathsWithBlanks", "dir with blank",
                        "\"dir with blank\\timer.exe\" \"dir with blank\\wine_child.exe\" line a  \"b c\"", false,
                        "[\"dir with blank\\wine_child.exe\" line a  \"b c\"]\n"},
        // A bare name is found through the program search, first in the timer's own folder.
        CommandLineCase{"BlanksAndTabsSkipped", "plain", " \t plain\\timer.exe \t  wine_child line \"x  y\" \"\" \t z",
                        true, "[wine_child line \"x  y\" \"\" \t z]\n"},
        CommandLineCase{"QuotesInsideTheTimersName", "dir with blank", "\"dir with blank\"\\timer.exe wine_child line",
                        true, "[wine_child line]\n"},
        CommandLineCase{"TextBeyondAscii", "dir \xc3\xa4 \xe2\x82\xac",
                        "\"dir \xc3\xa4 \xe2\x82\xac\\timer.exe\" \"dir \xc3\xa4 \xe2\x82\xac\\wine_child.exe\" line "
                        "\xc3\xb6 \xf0\x9f\x98\x80",
                        false, "[\"dir \xc3\xa4 \xe2\x82\xac\\wine_child.exe\" line \xc3\xb6 \xf0\x9f\x98\x80]\n"}),
    [](const auto& param) { return std::string(param.param.Name); });

// A child that sleeps: its elapsed time covers the sleep and lies within the timer's whole
// run, its processor time stays well below it, and the memory query is found and answers. Wine reads the peaks of an
// ended process as zero, so only their presence can be checked here, not their size.
TEST(TimerUnderWine, ReportOfASleepingChild) {
  ScratchDir dir;
  CopyPrograms(dir.Path(), {WINDOWS_TIMER, WINDOWS_CHILD});
  auto started = std::chrono::steady_clock::now();
  ProgramRun run = RunWindows(dir / "timer.exe", {"wine_child.exe", "sleep", "400"}, dir.Path());
  std::chrono::duration<double> wholeRun = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  auto report = ParseTimerReport(ConsoleText(run.Output));
  ASSERT_TRUE(report) << Describe(run, dir.Path());
  EXPECT_EQ(report->Before, "");
  EXPECT_GE(report->GlobalSeconds, 0.4) << run.Output;
  EXPECT_LE(report->GlobalSeconds, wholeRun.count()) << "the child cannot outlast the timer's own run\n" << run.Output;
  EXPECT_LT(report->ProcessSeconds, report->GlobalSeconds) << run.Output;
  EXPECT_NEAR(report->KernelSeconds + report->UserSeconds, report->ProcessSeconds, 0.0015) << run.Output;
  EXPECT_TRUE(report->HasMemory) << run.Output;
}

}  // namespace
