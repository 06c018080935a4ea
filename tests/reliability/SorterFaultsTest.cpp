// The sorter against bad input and faults of its files: each case checks the message, the
// exit code, what is left in Keltrum.txt, and that the input file is unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace {

using TestSupport::Describe;
using TestSupport::ProgramRun;
using TestSupport::ReadFile;
using TestSupport::ScratchDir;
using TestSupport::WriteFile;

const std::string Sorter = PROGRAM_VELMAR_KELTRUM;
const std::string Mismatch = "Failure! Incoming and resultant file's sizes mismatch?!.\n";

// The lines of bytes (each with its LF) in byte order, joined; descending when asked.
std::string SortedLines(const std::string& bytes, bool descending = false) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, lf; (lf = bytes.find('\n', at)) != std::string::npos; at = lf + 1)
    lines.push_back(bytes.substr(at, lf - at + 1));
  std::sort(lines.begin(), lines.end());
  if (descending) std::reverse(lines.begin(), lines.end());
  std::string joined;
  for (const std::string& line : lines) joined += line;
  return joined;
}

// Seeded lines over an alphabet of the given bytes, each 0 to 30 bytes long.
std::string LinesOf(const std::string& alphabet, std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line(random() % 31, ' ');
    for (char& c : line) c = alphabet[random() % alphabet.size()];
    bytes += line + "\n";
  }
  return bytes;
}

// The console after the banner line.
std::string AfterBanner(const std::string& output) {
  std::size_t lf = output.find('\n');
  return lf == std::string::npos ? "" : output.substr(lf + 1);
}

struct InputCase {
  const char* Name;
  std::string Input;                 // in.txt
  std::vector<std::string> Args;     // after the input name
  int ExitCode;
  std::vector<std::string> Console;  // texts that must appear in this order
  std::string Output;                // Keltrum.txt afterwards
};

TEST(SorterBadInput, MessagesExitCodesAndOutput) {
  const std::string nulLines = LinesOf(std::string("\0\0a\t\n", 4), 300, 1);  // NUL, a, TAB
  const std::string highLines = LinesOf("\x80\xff\x7f\xc3\xa9z\r", 300, 2);
  const std::string millionLine = "ok\n" + std::string(1000000, 'x') + "\nafter\n";
  const std::string millionTail = "b\na\n" + std::string(1000000, 'x');
  const InputCase cases[] = {
      {"only LFs", std::string(5, '\n'), {"/slow", "/ascend", "1"}, 0,
       {"Lines encountered: 5\nLongest line (including CR if present): 0\n", "Dumped 5 lines.\n",
        "Done successfully.\n"},
       std::string(5, '\n')},
      {"NUL bytes, in memory", nulLines, {"/fast", "/descend", "1"}, 0,
       {"Lines encountered: 300\n", "Done successfully.\n"}, SortedLines(nulLines, true)},
      {"NUL bytes, from the file", nulLines, {"/slow", "/ascend", "1"}, 0,
       {"Lines encountered: 300\n", "Done successfully.\n"}, SortedLines(nulLines)},
      {"bytes above 127, in memory", highLines, {"/fast", "/ascend", "1"}, 0,
       {"Lines encountered: 300\n", "Done successfully.\n"}, SortedLines(highLines)},
      {"bytes above 127, from the file", highLines, {"/slow", "/descend", "1"}, 0,
       {"Lines encountered: 300\n", "Done successfully.\n"}, SortedLines(highLines, true)},
      {"a line of a million bytes", millionLine, {"/fast", "/ascend", "1"}, 14,
       {"Lines encountered: 3\nLongest line (including CR if present): 1000000\n"
        "A line longer than 2049 found, termination.\n"},
       ""},
      {"a million bytes after the last LF are no line", millionTail, {"/slow", "/ascend", "1"}, 13,
       {"Lines encountered: 2\nLongest line (including CR if present): 1\n", "Dumped 2 lines.\n" + Mismatch},
       "a\nb\n"},
  };
  for (const InputCase& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "in.txt", c.Input);
    std::vector<std::string> args = {"in.txt"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    ProgramRun run = TestSupport::RunProgram(Sorter, args, dir.Path());
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()).substr(0, 4000));
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    std::size_t at = 0;
    for (const std::string& text : c.Console) {
      std::size_t found = run.Output.find(text, at);
      EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << text;
      if (found != std::string::npos) at = found + text.size();
    }
    if (c.ExitCode != 0) {
      EXPECT_EQ(at, run.Output.size()) << "the last expected text ends the console";
    }
    EXPECT_TRUE(ReadFile(dir / "Keltrum.txt") == c.Output) << "Keltrum.txt is not as expected";
    EXPECT_TRUE(ReadFile(dir / "in.txt") == c.Input) << "the input must be left as it was";
    EXPECT_EQ(run.ErrorOutput, "");
  }
}

struct FaultCase {
  const char* Name;
  std::function<void(const std::filesystem::path& dir)> Make;  // run after in.txt is written
  const char* Console;  // after the banner
};

// Runs the sorter on "b\na\n" after c.Make has laid its fault: it must refuse with exit code
// 1 and c.Console, create no Keltrum.txt file, and leave the input alone.
void ExpectRefused(const FaultCase& c) {
  const std::string input = "b\na\n";
  ScratchDir dir;
  WriteFile(dir / "in.txt", input);
  c.Make(dir.Path());
  ProgramRun run = TestSupport::RunProgram(Sorter, {"in.txt", "/fast", "/ascend", "1"}, dir.Path());
  chmod(dir.Path().c_str(), 0755);
  chmod((dir / "in.txt").c_str(), 0644);
  SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(AfterBanner(run.Output), c.Console);
  EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "Keltrum.txt")));
  EXPECT_EQ(ReadFile(dir / "in.txt"), input);
}

TEST(SorterFileFaults, OutputThatCannotBeCreatedEvenByRoot) {
  ExpectRefused({"Keltrum.txt a link into a missing folder",
                 [](const std::filesystem::path& dir) {
                   std::filesystem::create_symlink("missing/Keltrum.txt", dir / "Keltrum.txt");
                 },
                 "Size of input file: 4\nKeltrum: Can't create file 'Keltrum.txt'.\n"});
}

TEST(SorterFileFaults, PermissionsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads and writes regardless of permissions";
  const FaultCase cases[] = {
      {"unreadable input", [](const std::filesystem::path& dir) { chmod((dir / "in.txt").c_str(), 0); },
       "Velmar_Keltrum: Can't open file in.txt \n"},
      {"Keltrum.txt in a read-only folder", [](const std::filesystem::path& dir) { chmod(dir.c_str(), 0555); },
       "Size of input file: 4\nKeltrum: Can't create file 'Keltrum.txt'.\n"},
  };
  for (const FaultCase& c : cases) ExpectRefused(c);
}

// What a run with standard output on a terminal printed, and how it ended.
struct TerminalRun {
  bool Started = false;            // a pseudo-terminal was obtained and the program forked
  int ExitCode = -1;
  std::string Output;
  std::string ErrorOutput;
  bool ActedWhileRunning = false;  // act() ran before the program had ended
};

// Runs program in dir with standard output on a pseudo-terminal, so that the program's
// output arrives line by line as it is printed. Once the output holds trigger, act() runs
// at once; reading goes on until the program has ended.
TerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& dir, const std::string& trigger,
                          const std::function<void()>& act) {
  TerminalRun run;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  std::string slavePath = ptsname(master);
  int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    close(master);
    return run;
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);  // no LF to CR LF translation: the bytes arrive as printed
  tcsetattr(slave, TCSANOW, &raw);
  std::filesystem::path errPath = dir / ".stderr-capture";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int devNull = open("/dev/null", O_RDONLY);
    int errFile = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(devNull, 0);
    dup2(slave, 1);
    dup2(errFile, 2);
    close(master);
    close(slave);
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  if (pid < 0) {
    close(master);
    return run;
  }
  run.Started = true;
  bool acted = false;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(master, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO once the program has closed the terminal
    run.Output.append(chunk, static_cast<std::size_t>(got));
    if (!acted && run.Output.find(trigger) != std::string::npos) {
      acted = true;
      act();
      siginfo_t ended{};
      run.ActedWhileRunning = waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                              ended.si_pid == 0;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.ErrorOutput = ReadFile(errPath);
  return run;
}

TEST(SorterFileFaults, InputCutShortWhileSortingIsReportedAsMismatch) {
  // 100,000 lines sorted from the file take the sorter a second or more; the file is cut to
  // half, in the middle of a line, as soon as the sort has begun.
  ScratchDir dir;
  const std::string input = LinesOf("abcdefgh", 100000, 3);
  WriteFile(dir / "in.txt", input);
  const std::uint64_t cut = input.size() / 2 + 5;
  ASSERT_NE(input[cut - 1], '\n');
  TerminalRun run = RunOnTerminal(Sorter, {"in.txt", "/slow", "/ascend", "1"}, dir.Path(),
                                  "Quicksort (Insertionsort for small blocks) commenced ...\n",
                                  [&] { ASSERT_EQ(truncate((dir / "in.txt").c_str(), static_cast<off_t>(cut)), 0); });
  ASSERT_TRUE(run.Started) << "no pseudo-terminal for the sorter's output";
  std::string described = "exit code " + std::to_string(run.ExitCode) + "\nstdout tail:\n" +
                          run.Output.substr(run.Output.size() > 600 ? run.Output.size() - 600 : 0) +
                          "\nstderr:\n" + run.ErrorOutput;
  ASSERT_TRUE(run.ActedWhileRunning) << "the sorter ended before the file was cut\n" << described;
  EXPECT_EQ(run.ExitCode, 13) << described;
  EXPECT_TRUE(run.Output.ends_with("Dumped 100,000 lines.\n" + Mismatch)) << described;
  EXPECT_EQ(run.ErrorOutput, "") << "no sanitizer or runtime report";
  EXPECT_LT(std::filesystem::file_size(dir / "Keltrum.txt"), input.size()) << described;
}

}  // namespace
