#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace TestSupport {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "suite-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; give write access back before removing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// The two ends of what the program's standard output is written to and read from.
struct OutputChannel {
  int Reader = -1;  // the test's end: a pipe's read end or a terminal's master side
  int Writer = -1;  // the program's end: a pipe's write end or the terminal itself
};

// A pipe, both ends closed on exec.
static OutputChannel OpenPipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {ends[0], ends[1]};
}

// A pseudo-terminal in raw mode (no LF to CR LF translation: the bytes arrive as printed);
// it becomes no process's controlling terminal.
static OutputChannel OpenTerminal() {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) throw std::runtime_error("no pseudo-terminal");
  fcntl(master, F_SETFD, FD_CLOEXEC);
  const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  int terminal = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) {
    close(master);
    throw std::runtime_error("no pseudo-terminal");
  }
  termios raw{};
  tcgetattr(terminal, &raw);
  cfmakeraw(&raw);
  tcsetattr(terminal, TCSANOW, &raw);
  return {master, terminal};
}

// An unlinked file in the system temp folder for the program's standard error: a chatty
// program cannot fill it as it could an unread pipe, and it leaves nothing behind.
static int OpenErrorCapture() {
  std::string pattern = (std::filesystem::temp_directory_path() / "suite-stderr-XXXXXX").string();
  int file = mkostemp(pattern.data(), O_CLOEXEC);
  if (file < 0) throw std::runtime_error("cannot create the standard error capture");
  unlink(pattern.c_str());
  return file;
}

// Everything written to file from its start on.
static std::string ReadFromStart(int file) {
  std::string text;
  char chunk[65536];
  for (off_t at = 0;;) {
    ssize_t got = pread(file, chunk, sizeof chunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
  return text;
}

// True while pid has not ended; its status stays to be collected.
static bool StillRunning(pid_t pid) {
  siginfo_t ended{};
  return waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0;
}

// Waits until there is output to read on reader or the deadline has passed; false then.
static bool AwaitOutput(int reader, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{reader, POLLIN, 0};
    int got = poll(&ready, 1, static_cast<int>(left.count()));
    if (got > 0) return true;
    if (got < 0 && errno != EINTR) return true;  // let the read report the problem
  }
}

// Reads the program's output until its end (end of file, or EIO from a terminal whose last
// writer has gone), running the trigger action once its text has appeared.
static void ReadOutput(int reader, pid_t pid, const RunOptions& options, ProgramRun& run) {
  bool watching = options.OnTrigger && !options.Trigger.empty();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.TimeLimitSeconds);
  char chunk[65536];
  for (;;) {
    if (options.TimeLimitSeconds > 0 && !AwaitOutput(reader, deadline)) {
      kill(options.OwnProcessGroup ? -pid : pid, SIGKILL);
      run.TimedOut = true;
      return;
    }
    ssize_t got = read(reader, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    std::size_t before = run.Output.size();
    run.Output.append(chunk, static_cast<std::size_t>(got));
    if (!watching) continue;
    // Only the new bytes and the trigger's length before them can complete the text.
    std::size_t from = before >= options.Trigger.size() ? before - options.Trigger.size() + 1 : 0;
    if (run.Output.find(options.Trigger, from) == std::string::npos) continue;
    watching = false;
    run.Acted = true;
    options.OnTrigger(pid, run.Output);
    run.ActedWhileRunning = StillRunning(pid);
  }
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const RunOptions& options) {
  ProgramRun run;
  std::vector<std::string> words = options.Prefix;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  for (const std::string& word : words) run.Command += "'" + word + "' ";
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  OutputChannel output = options.OutputOnTerminal ? OpenTerminal() : OpenPipe();
  int errorCapture = OpenErrorCapture();
  pid_t pid = fork();
  if (pid == 0) {
    if (options.OwnProcessGroup) setpgid(0, 0);
    if (chdir(dir.c_str()) != 0) _exit(126);
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(output.Writer, 1);
    dup2(errorCapture, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(output.Writer);
  if (pid < 0) {
    close(output.Reader);
    close(errorCapture);
    throw std::runtime_error("fork failed");
  }
  if (options.OwnProcessGroup) setpgid(pid, pid);  // here too: the group exists before any signal is sent
  ReadOutput(output.Reader, pid, options, run);
  close(output.Reader);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.KilledBy = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + run.KilledBy;
  run.ErrorOutput = ReadFromStart(errorCapture);
  close(errorCapture);
  return run;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const std::vector<std::string>& prefix) {
  RunOptions options;
  options.Prefix = prefix;
  return RunProgram(program, args, dir, options);
}

bool WhileStopped(pid_t pid, const std::function<void()>& act) {
  if (kill(pid, SIGSTOP) != 0) return false;
  siginfo_t state{};
  if (waitid(P_PID, static_cast<id_t>(pid), &state, WSTOPPED | WEXITED | WNOWAIT) != 0 || state.si_code != CLD_STOPPED)
    return false;
  act();
  kill(pid, SIGCONT);
  return true;
}

std::string Describe(const ProgramRun& run, const std::filesystem::path& dir) {
  std::ostringstream text;
  text << "command: " << run.Command << "\ndirectory: " << dir.string() << "\nexit code: " << run.ExitCode
       << "\nstdout:\n"
       << run.Output << "\nstderr:\n"
       << run.ErrorOutput;
  return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace TestSupport
