// The sorter against bad input, faults of its files, and other programs that change them
// during a run: each case checks the message, the exit code, what is left in Keltrum.txt,
// and that the input file is as the run found it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "RunProgram.h"
#include "SorterRuns.h"

namespace {

using TestSupport::Describe;
using TestSupport::ProgramRun;
using TestSupport::ReadFile;
using TestSupport::ScratchDir;
using TestSupport::SortedLines;
using TestSupport::WriteFile;

const std::string Sorter = PROGRAM_VELMAR_KELTRUM;
const std::string Mismatch = "Failure! Incoming and resultant file's sizes mismatch?!.\n";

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
  std::string Input;              // in.txt
  std::vector<std::string> Args;  // after the input name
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
      {"only LFs",
       std::string(5, '\n'),
       {"/slow", "/ascend", "1"},
       0,
       {"Lines encountered: 5\nLongest line (including CR if present): 0\n", "Dumped 5 lines.\n",
        "Done successfully.\n"},
       std::string(5, '\n')},
      {"NUL bytes, in memory",
       nulLines,
       {"/fast", "/descend", "1"},
       0,
       {"Lines encountered: 300\n", "Done successfully.\n"},
       SortedLines(nulLines, true)},
      {"NUL bytes, from the file",
       nulLines,
       {"/slow", "/ascend", "1"},
       0,
       {"Lines encountered: 300\n", "Done successfully.\n"},
       SortedLines(nulLines)},
      {"bytes above 127, in memory",
       highLines,
       {"/fast", "/ascend", "1"},
       0,
       {"Lines encountered: 300\n", "Done successfully.\n"},
       SortedLines(highLines)},
      {"bytes above 127, from the file",
       highLines,
       {"/slow", "/descend", "1"},
       0,
       {"Lines encountered: 300\n", "Done successfully.\n"},
       SortedLines(highLines, true)},
      {"a line of a million bytes",
       millionLine,
       {"/fast", "/ascend", "1"},
       14,
       {"Lines encountered: 3\nLongest line (including CR if present): 1000000\n"
        "A line longer than 2049 found, termination.\n"},
       ""},
      {"a million bytes after the last LF are no line",
       millionTail,
       {"/slow", "/ascend", "1"},
       13,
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
    EXPECT_TRUE(TestSupport::SameLines(ReadFile(dir / "Keltrum.txt"), c.Output)) << "Keltrum.txt is not as expected";
    EXPECT_TRUE(TestSupport::SameLines(ReadFile(dir / "in.txt"), c.Input)) << "the input must be left as it was";
    EXPECT_EQ(run.ErrorOutput, "");
  }
}

struct FaultCase {
  const char* Name;
  std::function<void(const std::filesystem::path& dir)> Make;  // run after in.txt is written
  const char* Console;                                         // after the banner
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

TEST(SorterFileFaults, InputCutShortWhileSortingIsReportedAsMismatch) {
  // 100,000 lines sorted from the file take the sorter a second or more; the file is cut to
  // half, in the middle of a line, as soon as the sort has begun.
  ScratchDir dir;
  const std::string input = LinesOf("abcdefgh", 100000, 3);
  WriteFile(dir / "in.txt", input);
  const std::uint64_t cut = input.size() / 2 + 5;
  ASSERT_NE(input[cut - 1], '\n');
  // Standard output on a terminal, so that the sorter's lines arrive as they are printed.
  TestSupport::RunOptions options;
  options.OutputOnTerminal = true;
  options.Trigger = "Quicksort (Insertionsort for small blocks) commenced ...\n";
  options.OnTrigger = [&](pid_t, const std::string&) {
    ASSERT_EQ(truncate((dir / "in.txt").c_str(), static_cast<off_t>(cut)), 0);
  };
  ProgramRun run = TestSupport::RunProgram(Sorter, {"in.txt", "/slow", "/ascend", "1"}, dir.Path(), options);
  std::string described = "exit code " + std::to_string(run.ExitCode) + "\nstdout tail:\n" +
                          run.Output.substr(run.Output.size() > 600 ? run.Output.size() - 600 : 0) + "\nstderr:\n" +
                          run.ErrorOutput;
  ASSERT_TRUE(run.ActedWhileRunning) << "the sorter ended before the file was cut\n" << described;
  EXPECT_EQ(run.ExitCode, 13) << described;
  EXPECT_TRUE(run.Output.ends_with("Dumped 100,000 lines.\n" + Mismatch)) << described;
  EXPECT_EQ(run.ErrorOutput, "") << "no sanitizer or runtime report";
  EXPECT_LT(std::filesystem::file_size(dir / "Keltrum.txt"), input.size()) << described;
}

// The file's times set to a fixed day long past, so that any later write shows in them
// whatever the resolution of the file system's clock.
void BackDate(const std::filesystem::path& path) {
  const timespec past[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
}

// Holds an exclusive lock on a file, as a run of another program would, until it dies.
struct HeldLock {
  int Fd = -1;
  ~HeldLock() {
    if (Fd >= 0) close(Fd);
  }
};

const std::string Earlier = "an earlier result\n";
const std::string Done = "Done successfully.\n";

// A run of the sorter in a fresh folder; members left out keep their defaults.
// When a row's Act runs, the sorter stopped meanwhile.
enum class Moment { None, WhileSorting };

struct ReliabilityCase {
  const char* Name;
  std::string Input;                     // in.txt
  std::vector<std::string> Prefix = {};  // a shell that redirects, or none
  std::vector<std::string> Args;         // the sorter's arguments
  std::vector<std::string> Modes = {};   // each run in turn as the second argument; none: Args as they are
  std::function<void(const std::filesystem::path&)> Lay = nullptr;  // after in.txt, before the run
  Moment When = Moment::None;                                       // then Act on the stopped sorter
  std::function<void(const std::filesystem::path&, const std::string& mode)> Act = nullptr;
  int ExitCode;
  std::string ConsoleEnd;                                // the console ends with this
  std::optional<std::string> Output = std::nullopt;      // Keltrum.txt afterwards; nullopt: not a regular file
  bool OutputInAnyOrder = false;                         // Output's lines in some order
  std::optional<std::string> InputAfter = std::nullopt;  // in.txt afterwards, when not Input
};

// The line that the sorter prints at a moment of its run in the given mode: its sort (the
// merge mode's chunks) has begun. nullptr: no moment.
const char* TriggerText(Moment when, const std::string& mode) {
  if (when == Moment::None) return nullptr;
  return mode == "/merge" ? "Sorting chunks into runs ...\n"
                          : "Quicksort (Insertionsort for small blocks) commenced ...\n";
}

// Runs one row of the table in mode (its second argument) and checks what it must.
void ExpectReliableRun(const ReliabilityCase& c, const std::string& mode, HeldLock& heldLock) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", c.Input);
  if (c.Lay) c.Lay(dir.Path());
  std::vector<std::string> args = c.Args;
  args[1] = mode;
  TestSupport::RunOptions options;
  options.Prefix = c.Prefix;
  options.TimeLimitSeconds = 120;  // a guard: a run that blocks (on a FIFO, say) fails instead of hanging
  bool stopped = false;
  const char* trigger = TriggerText(c.When, mode);
  if (trigger != nullptr) {
    // Standard output on a terminal, so that the sorter's lines arrive as they are printed.
    options.OutputOnTerminal = true;
    options.Trigger = trigger;
    options.OnTrigger = [&](pid_t pid, const std::string&) {
      stopped = TestSupport::WhileStopped(pid, [&] { c.Act(dir.Path(), mode); });
    };
  }
  ProgramRun run = TestSupport::RunProgram(Sorter, args, dir.Path(), options);
  std::string described = "exit code " + std::to_string(run.ExitCode) + "\nstdout tail:\n" +
                          run.Output.substr(run.Output.size() > 600 ? run.Output.size() - 600 : 0) + "\nstderr:\n" +
                          run.ErrorOutput;
  SCOPED_TRACE(std::string(c.Name) + " (" + mode + ")\n" + described);
  if (trigger != nullptr) {
    EXPECT_TRUE(stopped) << "the sorter ended before it could be stopped";
  }
  EXPECT_FALSE(run.TimedOut) << "the sorter did not end";
  EXPECT_EQ(run.ExitCode, c.ExitCode);
  EXPECT_TRUE(run.Output.ends_with(c.ConsoleEnd)) << "the console does not end with:\n" << c.ConsoleEnd;
  EXPECT_EQ(run.ErrorOutput, "");
  auto output = dir / "Keltrum.txt";
  EXPECT_EQ(std::filesystem::is_regular_file(output), c.Output.has_value());
  if (c.Output && std::filesystem::is_regular_file(output)) {
    std::string written = ReadFile(output);
    EXPECT_EQ(written.size(), c.Output->size()) << "Keltrum.txt has the expected bytes, no more, no fewer";
    if (c.OutputInAnyOrder) written = SortedLines(written);
    EXPECT_TRUE(TestSupport::SameLines(written, c.OutputInAnyOrder ? SortedLines(*c.Output) : *c.Output))
        << "Keltrum.txt is not as expected";
  }
  EXPECT_TRUE(TestSupport::SameLines(ReadFile(dir / "in.txt"), c.InputAfter.value_or(c.Input)))
      << "in.txt must be as the run found it";
  if (heldLock.Fd >= 0) close(std::exchange(heldLock.Fd, -1));
}

TEST(SorterReliability, RunsThatMustNotLoseDataOrReportFalseSuccess) {
  const std::string small = "b\nc\na\n";
  const std::string large = LinesOf("abcdefgh", 100000, 4);
  std::string rewritten = large;  // the same size, other lines: every a and h swapped
  for (char& c : rewritten) c = c == 'a' ? 'h' : c == 'h' ? 'a' : c;
  const std::string firstLines = large.substr(0, large.rfind('\n', 99) + 1);  // whole lines, under 100 bytes
  const std::string inUse = "Keltrum: 'Keltrum.txt' is in use by another run; refusing to overwrite it.\n";
  const std::string notRegular = " is not a regular file; refusing to sort it.\n";
  HeldLock heldLock;
  const auto earlierOutput = [](const std::filesystem::path& dir) { WriteFile(dir / "Keltrum.txt", Earlier); };
  const ReliabilityCase cases[] = {
      {.Name = "a second run while the first is stopped sorting",
       .Input = large,
       .Args = {"in.txt", "/slow", "/descend", "1"},
       .Modes = {"/slow", "/merge"},
       .Lay = earlierOutput,
       .When = Moment::WhileSorting,
       .Act =
           [&](const std::filesystem::path& dir, const std::string& mode) {
             WriteFile(dir / "small.txt", small);
             ProgramRun second = TestSupport::RunProgram(Sorter, {"small.txt", mode, "/ascend", "1"}, dir);
             EXPECT_EQ(second.ExitCode, 1) << Describe(second, dir);
             EXPECT_EQ(AfterBanner(second.Output), "Size of input file: 6\n" + inUse);
           },
       .ExitCode = 0,
       .ConsoleEnd = Done,
       .Output = SortedLines(large, true)},
      {.Name = "Keltrum.txt locked by another program",
       .Input = small,
       .Args = {"in.txt", "/fast", "/ascend", "1"},
       .Modes = {"/fast", "/merge"},
       .Lay =
           [&](const std::filesystem::path& dir) {
             WriteFile(dir / "Keltrum.txt", Earlier);
             heldLock.Fd = open((dir / "Keltrum.txt").c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(flock(heldLock.Fd, LOCK_EX | LOCK_NB), 0);
           },
       .ExitCode = 1,
       .ConsoleEnd = "Size of input file: 6\n" + inUse,
       .Output = Earlier},
      {.Name = "Keltrum.txt renamed over by a file of the input's size during the run",
       .Input = large,
       .Args = {"in.txt", "/slow", "/ascend", "1"},
       .Modes = {"/slow", "/merge"},
       .When = Moment::WhileSorting,
       .Act =
           [&](const std::filesystem::path& dir, const std::string&) {
             WriteFile(dir / "other.txt", std::string(large.size(), 'x'));
             std::filesystem::rename(dir / "other.txt", dir / "Keltrum.txt");
           },
       .ExitCode = 13,
       .ConsoleEnd =
           "Dumped 100,000 lines.\nKeltrum: 'Keltrum.txt' was replaced during the run; it is not the file this run wrote.\n",
       .Output = std::string(large.size(), 'x')},
      {.Name = "the input rewritten in place with the same size during the sort",
       .Input = large,
       .Args = {"in.txt", "/slow", "/ascend", "1"},
       .Lay = [](const std::filesystem::path& dir) { BackDate(dir / "in.txt"); },
       .When = Moment::WhileSorting,
       .Act =
           [&](const std::filesystem::path& dir, const std::string&) {
             int fd = open((dir / "in.txt").c_str(), O_WRONLY);
             ASSERT_EQ(pwrite(fd, rewritten.data(), rewritten.size(), 0), static_cast<ssize_t>(rewritten.size()));
             close(fd);
           },
       .ExitCode = 13,
       .ConsoleEnd =
           "Dumped 100,000 lines.\nVelmar_Keltrum: Input file in.txt changed during the run; Keltrum.txt may be out of order.\n",
       .Output = rewritten,  // the rewritten lines, each where the old one of its length stood
       .OutputInAnyOrder = true,
       .InputAfter = rewritten},
      {.Name = "the input truncated to 0 bytes during the sort",
       .Input = large,
       .Args = {"in.txt", "/slow", "/ascend", "1"},
       .When = Moment::WhileSorting,
       .Act = [](const std::filesystem::path& dir,
                 const std::string&) { ASSERT_EQ(truncate((dir / "in.txt").c_str(), 0), 0); },
       .ExitCode = 13,
       .ConsoleEnd = "Dumped 100,000 lines.\n" + Mismatch,
       .Output = "",
       .InputAfter = ""},
      {.Name = "the input cut to its first lines during the sort",
       .Input = large,
       .Args = {"in.txt", "/slow", "/descend", "1"},
       .When = Moment::WhileSorting,
       .Act =
           [&](const std::filesystem::path& dir, const std::string&) {
             ASSERT_EQ(truncate((dir / "in.txt").c_str(), static_cast<off_t>(firstLines.size())), 0);
           },
       .ExitCode = 13,
       .ConsoleEnd = "Dumped 100,000 lines.\n" + Mismatch,
       .Output = firstLines,  // the lines still in the file, each written once
       .OutputInAnyOrder = true,
       .InputAfter = firstLines},
      {.Name = "standard input and output closed",
       .Input = small,
       .Prefix = {"sh", "-c", "exec \"$0\" \"$@\" <&- >&-"},
       .Args = {"in.txt", "/slow", "/ascend", "1"},
       .ExitCode = 0,
       .ConsoleEnd = "",
       .Output = "a\nb\nc\n"},
      {.Name = "a FIFO as input",
       .Input = small,
       .Args = {"fifo", "/fast", "/ascend", "1"},
       .Modes = {"/fast", "/merge"},
       .Lay =
           [](const std::filesystem::path& dir) {
             WriteFile(dir / "Keltrum.txt", Earlier);
             ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
           },
       .ExitCode = 1,
       .ConsoleEnd = "\nVelmar_Keltrum: Input file fifo" + notRegular,
       .Output = Earlier},
      {.Name = "a pipe through /dev/stdin",
       .Input = small,
       .Prefix = {"sh", "-c", "cat in.txt | \"$0\" \"$@\""},
       .Args = {"/dev/stdin", "/fast", "/ascend", "1"},
       .Lay = earlierOutput,
       .ExitCode = 1,
       .ConsoleEnd = "\nVelmar_Keltrum: Input file /dev/stdin" + notRegular,
       .Output = Earlier},
      {.Name = "a /proc file",
       .Input = small,
       .Args = {"/proc/self/status", "/fast", "/ascend", "1"},
       .Lay = earlierOutput,
       .ExitCode = 1,
       .ConsoleEnd = "\nVelmar_Keltrum: Input file /proc/self/status" + notRegular,
       .Output = Earlier},
      {.Name = "/dev/stdin redirected from a regular file is that file",
       .Input = small,
       .Prefix = {"sh", "-c", "exec \"$0\" \"$@\" < in.txt"},
       .Args = {"/dev/stdin", "/slow", "/descend", "1"},
       .ExitCode = 0,
       .ConsoleEnd = Done,
       .Output = "c\nb\na\n"},
      {.Name = "a FIFO named Keltrum.txt",
       .Input = small,
       .Args = {"in.txt", "/fast", "/ascend", "1"},
       .Modes = {"/fast", "/merge"},
       .Lay = [](const std::filesystem::path& dir) { ASSERT_EQ(mkfifo((dir / "Keltrum.txt").c_str(), 0600), 0); },
       .ExitCode = 1,
       .ConsoleEnd = "Size of input file: 6\nKeltrum: 'Keltrum.txt' is a FIFO, not a file; refusing to write to it.\n"},
      {.Name = "Keltrum.txt a link to a file in another folder is followed",
       .Input = small,
       .Args = {"in.txt", "/fast", "/ascend", "1"},
       .Lay =
           [](const std::filesystem::path& dir) {
             std::filesystem::create_directory(dir / "disk");
             WriteFile(dir / "disk" / "result.txt", Earlier);
             std::filesystem::create_symlink("disk/result.txt", dir / "Keltrum.txt");
           },
       .ExitCode = 0,
       .ConsoleEnd = Done,
       .Output = "a\nb\nc\n"},
      {.Name = "Keltrum.txt over the file size limit, as a user's limit sets it",
       .Input = large,
       .Prefix = {"prlimit", "--fsize=20000"},
       .Args = {"in.txt", "/fast", "/ascend", "1"},
       .Modes = {"/fast", "/slow"},
       .ExitCode = 13,
       .ConsoleEnd =
           "Dumped 100,000 lines.\nVelmar_Keltrum: Can't write file 'Keltrum.txt': File too large.\n" + Mismatch,
       .Output = SortedLines(large).substr(0, 20000)},
      {.Name = "Keltrum.txt a link to a full device",
       .Input = small,
       .Args = {"in.txt", "/fast", "/ascend", "1"},
       .Modes = {"/fast", "/slow"},
       .Lay =
           [](const std::filesystem::path& dir) { std::filesystem::create_symlink("/dev/full", dir / "Keltrum.txt"); },
       .ExitCode = 13,
       .ConsoleEnd =
           "Dumped 3 lines.\nVelmar_Keltrum: Can't write file 'Keltrum.txt': No space left on device.\n" + Mismatch},
      {.Name = "a console reader that goes away at once",
       .Input = large,
       .Prefix = {PROGRAM_RELIABILITY_BROKEN_PIPE},
       .Args = {"in.txt", "/fast", "/descend", "1"},
       .Modes = {"/fast", "/slow", "/merge"},
       .ExitCode = 0,
       .ConsoleEnd = "",
       .Output = SortedLines(large, true)},
      {.Name = "Keltrum.txt a link to /dev/null",
       .Input = small,
       .Args = {"in.txt", "/slow", "/ascend", "1"},
       .Lay =
           [](const std::filesystem::path& dir) { std::filesystem::create_symlink("/dev/null", dir / "Keltrum.txt"); },
       .ExitCode = 13,
       .ConsoleEnd = "Dumped 3 lines.\n" + Mismatch},
  };
  for (const ReliabilityCase& c : cases) {
    std::vector<std::string> modes = c.Modes.empty() ? std::vector<std::string>{c.Args[1]} : c.Modes;
    for (const std::string& mode : modes) ExpectReliableRun(c, mode, heldLock);
  }
}

}  // namespace
