// Signals from the terminal, sent to the process group of the timer and its child as a
// terminal would: the child gets them, the timer survives and still reports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "RunProgram.h"
#include "TimerReport.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::Describe;
using TestSupport::ParseTimerReport;
using TestSupport::ProgramRun;
using TestSupport::ScratchDir;

constexpr auto PollStep = 5ms;
constexpr auto PollLimit = 10s;      // generous: only a hang comes near it
constexpr int RunLimitSeconds = 60;  // the child ends itself after 30 s; this only guards a hang

// The end of the line the waiting child prints ("child PID waiting").
const std::string Waiting = " waiting\n";

// The pid in the waiting child's line, which output holds up to its end.
pid_t WaitingChild(const std::string& output) {
  std::size_t end = output.find(Waiting);
  std::size_t start = output.rfind("child ", end);
  return start == std::string::npos ? 0 : std::stoi(output.substr(start + 6, end - start - 6));
}

// The line the waiting child printed.
std::string WaitingLine(pid_t child) { return "child " + std::to_string(child) + Waiting; }

// The state letter of process pid in /proc (R, S, T, t ...), or '?' once it is gone.
char StateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// True once the state of pid satisfies wanted, false when it did not in time.
bool WaitForState(pid_t pid, const std::function<bool(char)>& wanted) {
  for (auto waited = 0ms; waited < PollLimit; waited += PollStep) {
    if (wanted(StateOf(pid))) return true;
    std::this_thread::sleep_for(PollStep);
  }
  return false;
}

bool Stopped(char state) { return state == 'T' || state == 't'; }
bool Running(char state) { return state == 'S' || state == 'R'; }

// True once the timer, a child of this process, has stopped; false when it did not in time.
bool WaitForTimerStop(pid_t timer) {
  for (auto waited = 0ms; waited < PollLimit; waited += PollStep) {
    int status = 0;
    if (waitpid(timer, &status, WUNTRACED | WNOHANG) == timer) return WIFSTOPPED(status);
    std::this_thread::sleep_for(PollStep);
  }
  return false;
}

// Runs `timer timer_child_action wait` as the leader of a process group of its own; once
// the child is waiting, act runs with the timer's pid (the group's id) and the child's.
ProgramRun RunTimerGroup(const ScratchDir& dir, const std::function<void(pid_t timer, pid_t child)>& act) {
  TestSupport::RunOptions options;
  options.OwnProcessGroup = true;
  options.Trigger = Waiting;
  options.OnTrigger = [&](pid_t timer, const std::string& output) { act(timer, WaitingChild(output)); };
  options.TimeLimitSeconds = RunLimitSeconds;
  return TestSupport::RunProgram(PROGRAM_TIMER, {PROGRAM_TIMER_CHILD_ACTION, "wait"}, dir.Path(), options);
}

// Sends SIGINT to the process group when it goes out of scope, so that a run whose checks
// fail part-way still ends.
struct InterruptOnExit {
  pid_t Group;
  ~InterruptOnExit() { kill(-Group, SIGINT); }
};

// A signal from the terminal ended the child; the timer reports and ends with 128 + N.
void ExpectReportAfterSignal(const ProgramRun& run, int signal, const ScratchDir& dir) {
  ASSERT_TRUE(run.Acted) << "the child never started:\n" << Describe(run, dir.Path());
  ASSERT_FALSE(run.TimedOut) << "the timer did not end:\n" << run.Output;
  ASSERT_EQ(run.KilledBy, 0) << "the timer itself was killed by signal " << run.KilledBy;
  EXPECT_EQ(run.ExitCode, 128 + signal) << run.Output;
  auto report = ParseTimerReport(run.Output);
  ASSERT_TRUE(report) << run.Output;
  EXPECT_EQ(report->Before,
            WaitingLine(WaitingChild(run.Output)) + "\nExit code: " + std::to_string(128 + signal) + "\n");
}

TEST(TimerGroup, InterruptAndQuitEndChildButTimerReports) {
  for (int signal : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir dir;
    ProgramRun run = RunTimerGroup(dir, [signal](pid_t timer, pid_t) { ASSERT_EQ(kill(-timer, signal), 0); });
    ExpectReportAfterSignal(run, signal, dir);
  }
}

TEST(TimerGroup, StopAndContinueLikeCtrlZAndFg) {
  ScratchDir dir;
  ProgramRun run = RunTimerGroup(dir, [](pid_t timer, pid_t child) {
    InterruptOnExit interrupt{timer};
    ASSERT_EQ(kill(-timer, SIGTSTP), 0);
    ASSERT_TRUE(WaitForTimerStop(timer)) << "the timer did not stop";
    EXPECT_TRUE(WaitForState(child, Stopped)) << "the child did not stop, state " << StateOf(child);
    ASSERT_EQ(kill(-timer, SIGCONT), 0);
    EXPECT_TRUE(WaitForState(child, Running)) << "the child did not run on after SIGCONT, state " << StateOf(child);
  });
  ExpectReportAfterSignal(run, SIGINT, dir);
}

TEST(TimerGroup, StoppedChildStaysStoppedUntilContinued) {
  // Only the child stops, so the timer sees the stop while running and must keep it.
  ScratchDir dir;
  ProgramRun run = RunTimerGroup(dir, [](pid_t timer, pid_t child) {
    InterruptOnExit interrupt{timer};
    ASSERT_EQ(kill(child, SIGTSTP), 0);
    ASSERT_TRUE(WaitForState(child, Stopped)) << "the child did not stop, state " << StateOf(child);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(Stopped(StateOf(child))) << "the child ran on while stopped, state " << StateOf(child);
    ASSERT_EQ(kill(child, SIGCONT), 0);
    EXPECT_TRUE(WaitForState(child, Running)) << "the child did not run on after SIGCONT, state " << StateOf(child);
  });
  ExpectReportAfterSignal(run, SIGINT, dir);
}

}  // namespace
