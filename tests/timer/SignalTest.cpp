// Signals from the terminal, sent to the process group of the timer and its child as a
// terminal would: the child gets them, the timer survives and still reports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ReportParsing.h"
#include "RunProgram.h"

namespace {

using namespace std::chrono_literals;
using TimerTests::ParseReport;

constexpr auto PollStep = 5ms;
constexpr auto PollLimit = 10s;  // generous: only a hang comes near it

// Runs `timer timer_child_action wait MARKER` as the leader of a process group of its
// own, its output going to a file, and kills the whole group if a test leaves it behind.
class TimerGroup : public testing::Test {
 protected:
  void SetUp() override {
    marker_ = dir_ / "child.pid";
    std::string output = (dir_ / "timer.out").string();
    std::string markerPath = marker_.string();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setpgid(0, 0);
      int input = open("/dev/null", O_RDONLY);
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(input, 0);
      dup2(out, 1);
      dup2(out, 2);
      execl(PROGRAM_TIMER, PROGRAM_TIMER, PROGRAM_TIMER_CHILD_ACTION, "wait", markerPath.c_str(),
            static_cast<char*>(nullptr));
      _exit(126);
    }
    setpgid(pid_, pid_);  // also here, so that the group exists before any signal is sent
    childPid_ = WaitForMarker();
    ASSERT_GT(childPid_, 0) << "the child never started";
  }

  void TearDown() override {
    if (pid_ > 0 && !reaped_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The child's pid from its marker file, or 0 when it did not appear in time.
  pid_t WaitForMarker() {
    for (auto waited = 0ms; waited < PollLimit; waited += PollStep) {
      std::ifstream in(marker_);
      int pid = 0;
      if (in >> pid) return pid;
      std::this_thread::sleep_for(PollStep);
    }
    return 0;
  }

  // The timer's wait status once it has ended (or stopped, with WUNTRACED), or -1 on timeout.
  int WaitForTimer(int options) {
    for (auto waited = 0ms; waited < PollLimit; waited += PollStep) {
      int status = 0;
      if (waitpid(pid_, &status, options | WNOHANG) == pid_) {
        if (!WIFSTOPPED(status)) reaped_ = true;
        return status;
      }
      std::this_thread::sleep_for(PollStep);
    }
    return -1;
  }

  // The state letter of the child in /proc (R, S, T, t ...), or '?' once it is gone.
  char ChildState() {
    std::ifstream in("/proc/" + std::to_string(childPid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
  }

  // True once the child's state satisfies wanted, false when it did not in time.
  template <class Wanted>
  bool WaitForChildState(Wanted wanted) {
    for (auto waited = 0ms; waited < PollLimit; waited += PollStep) {
      if (wanted(ChildState())) return true;
      std::this_thread::sleep_for(PollStep);
    }
    return false;
  }

  std::string Output() { return TestSupport::ReadFile(dir_ / "timer.out"); }

  TestSupport::ScratchDir dir_;
  std::filesystem::path marker_;
  pid_t pid_ = -1;
  pid_t childPid_ = 0;
  bool reaped_ = false;
};

// A signal from the terminal ends the child; the timer reports and ends with 128 + N.
void ExpectReportAfterSignal(int status, int signal, const std::string& output) {
  ASSERT_NE(status, -1) << "the timer did not end:\n" << output;
  ASSERT_TRUE(WIFEXITED(status)) << "the timer itself was killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << output;
  auto report = ParseReport(output);
  ASSERT_TRUE(report) << output;
  EXPECT_EQ(report->Before, "\nExit code: " + std::to_string(128 + signal) + "\n");
}

TEST_F(TimerGroup, InterruptEndsChildButTimerReports) {
  ASSERT_EQ(kill(-pid_, SIGINT), 0);
  int ended = WaitForTimer(0);
  ExpectReportAfterSignal(ended, SIGINT, Output());
}

TEST_F(TimerGroup, QuitEndsChildButTimerReports) {
  ASSERT_EQ(kill(-pid_, SIGQUIT), 0);
  int ended = WaitForTimer(0);
  ExpectReportAfterSignal(ended, SIGQUIT, Output());
}

TEST_F(TimerGroup, StopAndContinueLikeCtrlZAndFg) {
  ASSERT_EQ(kill(-pid_, SIGTSTP), 0);
  int status = WaitForTimer(WUNTRACED);
  ASSERT_TRUE(status != -1 && WIFSTOPPED(status)) << "the timer did not stop:\n" << Output();
  EXPECT_TRUE(WaitForChildState([](char state) { return state == 'T' || state == 't'; }))
      << "the child did not stop, state " << ChildState();
  ASSERT_EQ(kill(-pid_, SIGCONT), 0);
  EXPECT_TRUE(WaitForChildState([](char state) { return state == 'S' || state == 'R'; }))
      << "the child did not run on after SIGCONT, state " << ChildState();
  ASSERT_EQ(kill(-pid_, SIGINT), 0);
  int ended = WaitForTimer(0);
  ExpectReportAfterSignal(ended, SIGINT, Output());
}

TEST_F(TimerGroup, StoppedChildStaysStoppedUntilContinued) {
  // Only the child stops, so the timer sees the stop while running and must keep it.
  auto stopped = [](char state) { return state == 'T' || state == 't'; };
  ASSERT_EQ(kill(childPid_, SIGTSTP), 0);
  ASSERT_TRUE(WaitForChildState(stopped)) << "the child did not stop, state " << ChildState();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(stopped(ChildState())) << "the child ran on while stopped, state " << ChildState();
  ASSERT_EQ(kill(childPid_, SIGCONT), 0);
  EXPECT_TRUE(WaitForChildState([](char state) { return state == 'S' || state == 'R'; }))
      << "the child did not run on after SIGCONT, state " << ChildState();
  ASSERT_EQ(kill(-pid_, SIGINT), 0);
  int ended = WaitForTimer(0);
  ExpectReportAfterSignal(ended, SIGINT, Output());
}

}  // namespace
