// The sorter against bad input and faults of its files: each case checks the message, the
// exit code, what is left in Keltrum.txt, and that the input file is unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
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
                          run.Output.substr(run.Output.size() > 600 ? run.Output.size() - 600 : 0) +
                          "\nstderr:\n" + run.ErrorOutput;
  ASSERT_TRUE(run.ActedWhileRunning) << "the sorter ended before the file was cut\n" << described;
  EXPECT_EQ(run.ExitCode, 13) << described;
  EXPECT_TRUE(run.Output.ends_with("Dumped 100,000 lines.\n" + Mismatch)) << described;
  EXPECT_EQ(run.ErrorOutput, "") << "no sanitizer or runtime report";
  EXPECT_LT(std::filesystem::file_size(dir / "Keltrum.txt"), input.size()) << described;
}

}  // namespace
