// Test harness: runs a built program in a directory and captures what it prints.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace TestSupport {

struct ProgramRun {
  int ExitCode = -1;               // exit status, or 128 + signal number when killed
  int KilledBy = 0;                // the signal that killed the program, 0 when it exited
  std::string Output;              // everything the program wrote to standard output
  std::string ErrorOutput;         // everything it wrote to standard error
  std::string Command;             // the command as run, for failure messages
  bool Acted = false;              // the trigger text appeared and OnTrigger ran
  bool ActedWhileRunning = false;  // the program had not yet ended when OnTrigger returned
  bool TimedOut = false;           // killed with SIGKILL after TimeLimitSeconds
};

// How RunProgram starts and watches a program; the defaults are a plain run with standard
// output on a pipe.
struct RunOptions {
  // Words in front of the program on the command line, such as "prlimit --as=N".
  std::vector<std::string> Prefix;
  // Standard output on a pseudo-terminal in raw mode instead of a pipe: the program sees a
  // terminal and its bytes arrive unchanged, as they are printed.
  bool OutputOnTerminal = false;
  // The program leads a process group of its own (its pid is the group id), so that a test
  // can signal it and its children together as a terminal would.
  bool OwnProcessGroup = false;
  // Once the output first holds Trigger, OnTrigger runs at once with the program's pid and
  // the output so far, while reading waits; reading then goes on until the program ends.
  std::string Trigger;
  std::function<void(pid_t program, const std::string& output)> OnTrigger;
  // A run still going after this many seconds is killed with SIGKILL (its whole group with
  // OwnProcessGroup); 0: no limit. Only a guard against a hanging test.
  int TimeLimitSeconds = 0;
};

// A fresh, empty directory under the system temp folder, removed when the object dies.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs program (found through PATH when it holds no slash) with args in directory dir,
// as options say. Standard input is /dev/null; standard error goes to an unlinked file in
// the system temp folder, so nothing of the harness appears in dir. Throws
// std::runtime_error when the pipe, the pseudo-terminal or the fork cannot be had.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const RunOptions& options);

// The plain run: prefix (such as "prlimit --as=N") goes in front of the program.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const std::vector<std::string>& prefix = {});

// Stops program pid (SIGSTOP), waits until it has stopped, runs act, then lets it go on
// (SIGCONT); false, with act not run, when the program ended first. For an OnTrigger that
// must act while the program stands still at the moment its trigger text appeared.
bool WhileStopped(pid_t pid, const std::function<void()>& act);

// A printable description of a run, for assertion messages.
std::string Describe(const ProgramRun& run, const std::filesystem::path& dir);

// Whole-file helpers for fixtures.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

// What a directory holds, by name: to show that a run left nothing of its own behind.
inline std::set<std::string> Entries(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace TestSupport
