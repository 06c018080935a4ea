// The Windows build of the sorter under wine: the console reports of whole runs, the sorted
// output against a reference order, the failure rows, the refusal to sort "Keltrum.txt"
// onto itself, and the platform layer's 64-bit positions, allocations and clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "WineRun.h"

namespace {

using TestSupport::Describe;
using TestSupport::ProgramRun;
using TestSupport::ReadFile;
using TestSupport::ScratchDir;
using TestSupport::WriteFile;
using WineTests::ConsoleText;
using WineTests::RunWindows;

// Runs the Windows sorter with args in dir.
ProgramRun RunSorter(const ScratchDir& dir, const std::vector<std::string>& args) {
  return RunWindows(WINDOWS_VELMAR_KELTRUM, args, dir.Path());
}

// The console text in LF form with every clock figure (and the throughput, which depends on
// them) replaced by N, and the banner line cut off after checking its fixed parts.
std::string Masked(const std::string& output) {
  std::string text = ConsoleText(output);
  std::size_t firstEnd = text.find('\n');
  std::string banner = text.substr(0, firstEnd);
  EXPECT_EQ(banner.rfind("Velmar_Keltrum, revision 3fix, written by ", 0), 0u) << banner;
  EXPECT_TRUE(banner.ends_with("'s Quicksort source.")) << banner;
  std::string rest = firstEnd == std::string::npos ? "" : text.substr(firstEnd + 1);
  return std::regex_replace(rest, std::regex("[0-9][0-9,]* (clocks\\.|bytes/clock\\.)"), "N $1");
}

// The lines, each ended by an LF.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

struct ReportCase {
  const char* Name;
  std::string Input;
  std::vector<std::string> Args;
  const char* Expected;  // console after the banner, clocks masked
};

TEST(SorterUnderWine, FullReportsKeepTheirProgressLinesAndOutputBytes) {
  const ReportCase cases[] = {
      {"twenty identical lines in memory", Lines(std::vector<std::string>(20, "same")),
       {"in.txt", "/fast", "/ascend", "16"},
       "Size of input file: 100\n"
       "Counting lines ...\n"
       "Lines encountered: 20\n"
       "Longest line (including CR if present): 4\n"
       "Allocated memory for pointers-to-lines in MB: 0\n"
       "Assigning pointers ...\n"
       "sizeof(int), sizeof(void*): 4, 8\n"
       "Trying to allocate memory for the file itself in MB: 0 ... OK! Get on with fast internal accesses.\n"
       "Uploading ...\n"
       "Sorting 20 Pointers ...\n"
       "Quicksort (Insertionsort for small blocks) commenced ...\n"
       "| RightEnd: 000,000,000,020; NumberOfSplittings: 0,000,000,000; Done >00% ...\r"
       "/ RightEnd: 000,000,000,020; NumberOfSplittings: 0,000,000,001; Done >00% ...\r"
       "- RightEnd: 000,000,000,010; NumberOfSplittings: 0,000,000,003; Done: 100% ...\n"
       "NumberOfSwappings: 14\n"
       "NumberOfComparisons: 59\n"
       "The time to sort 20 items via Quicksort+Insertionsort was N clocks.\n"
       "Dumping the sorted data ...\n"
       "| Done >05% ...\r/ Done 100% ...\n"
       "Dumped 20 lines.\n"
       "OK! Incoming and resultant file's sizes match.\n"
       "Dump time: N clocks.\n"
       "Total time: N clocks.\n"
       "Performance: N bytes/clock.\n"
       "Done successfully.\n"},
      {"seven descending CR LF lines from the file", "16\r\n15\r\n14\r\n13\r\n12\r\n11\r\n10\r\n",
       {"in.txt", "/slow", "/descend", "abc"},
       "Size of input file: 28\n"
       "Counting lines ...\n"
       "Lines encountered: 7\n"
       "Longest line (including CR if present): 3\n"
       "Allocated memory for pointers-to-lines in MB: 0\n"
       "Assigning pointers ...\n"
       "SLOW! Get on with slow external accesses.\n"
       "Sorting 7 Pointers ...\n"
       "Quicksort (Insertionsort for small blocks) commenced ...\n"
       "| RightEnd: 000,000,000,007; NumberOfSplittings: 0,000,000,000; Done >00% ...\r"
       "/ RightEnd: 000,000,000,007; NumberOfSplittings: 0,000,000,000; Done: 100% ...\n"
       "NumberOfSwappings: 0\n"
       "NumberOfComparisons: 27\n"
       "The time to sort 7 items via Quicksort+Insertionsort was N clocks.\n"
       "Dumping the sorted data ...\n"
       "| Done >14% ...\r/ Done 100% ...\n"
       "Dumped 7 lines.\n"
       "OK! Incoming and resultant file's sizes match.\n"
       "Dump time: N clocks.\n"
       "Total time: N clocks.\n"
       "Performance: N bytes/clock.\n"
       "Done successfully.\n"},
  };
  for (const ReportCase& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "in.txt", c.Input);
    ProgramRun run = RunSorter(dir, c.Args);
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    ASSERT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Masked(run.Output), c.Expected);
    EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), c.Input) << "both inputs are already in the order asked for";
  }
}

// A seeded mix of CR LF and LF lines with the bytes that text-mode files on Windows would
// change or stop at: CR alone, Ctrl+Z (0x1A), NUL, TAB and bytes above 127; and repeats.
std::vector<std::string> MixedLines(std::size_t count, unsigned seed) {
  static const char Alphabet[] = {'a', 'b', 'Z', '\t', '\0', '\x1a', '\r', '\x80', '\xfe', ' ', '~'};
  std::mt19937 random(seed);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && random() % 4 == 0) {
      lines.push_back(lines[random() % lines.size()]);
      continue;
    }
    std::string line(random() % 40, 'a');
    for (char& c : line) c = Alphabet[random() % sizeof Alphabet];
    if (random() % 3 == 0) line += '\r';
    lines.push_back(line);
  }
  return lines;
}

TEST(SorterUnderWine, OutputIsTheReferenceOrderInEveryModeAndDirection) {
  std::vector<std::string> lines = MixedLines(5000, 7);
  std::vector<std::string> sorted;
  for (const std::string& line : lines) sorted.push_back(line + "\n");
  std::sort(sorted.begin(), sorted.end());  // std::string compares bytes as unsigned values
  std::string ascending, descending;
  for (const std::string& line : sorted) ascending += line;
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) descending += *it;
  for (const char* mode : {"/fast", "/slow"}) {
    for (const char* direction : {"/ascend", "/descend"}) {
      ScratchDir dir;
      WriteFile(dir / "in.txt", Lines(lines));
      ProgramRun run = RunSorter(dir, {"in.txt", mode, direction, "1"});
      SCOPED_TRACE(std::string(mode) + " " + direction);
      ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
      EXPECT_TRUE(ReadFile(dir / "Keltrum.txt") == (std::string(direction) == "/ascend" ? ascending : descending))
          << "Keltrum.txt differs from the reference order";
    }
  }
}

struct FailureCase {
  const char* Name;
  const char* Input;    // content of in.txt; nullptr: no such file
  const char* Earlier;  // content of a Keltrum.txt there before the run; nullptr: none
  std::vector<std::string> Args;
  const char* Expected;  // console after the banner; nullptr: the help text
  int ExitCode;
  const char* Output;    // Keltrum.txt afterwards; nullptr: must not exist
};

TEST(SorterUnderWine, FailuresPrintTheirMessageAndExitCode) {
  const std::string help =
      "Usage: Velmar_Keltrum wordlistfile {/fast|/slow} {/ascend|/descend} PhysicalBlockInMB\n";
  const std::string tooLong = "short\r\n" + std::string(2049, 'x') + "\r\n";
  const FailureCase cases[] = {
      {"no arguments", "a\n", nullptr, {}, nullptr, 1, nullptr},
      {"five arguments", "a\n", nullptr, {"in.txt", "/fast", "/ascend", "1", "extra"}, nullptr, 1, nullptr},
      {"mode in capitals", "a\n", nullptr, {"in.txt", "/FAST", "/ascend", "1"}, "", 1, nullptr},
      {"mode checked before direction", "a\n", nullptr, {"in.txt", "/Slow", "ascend", "1"}, "", 1, nullptr},
      {"direction without slash", "a\n", nullptr, {"in.txt", "/slow", "ascend", "1"}, "", 1, nullptr},
      {"missing file leaves an earlier output alone", nullptr, "an earlier result\n",
       {"missing.txt", "/fast", "/ascend", "1"}, "Velmar_Keltrum: Can't open file missing.txt \n", 1,
       "an earlier result\n"},
      {"directory as input", nullptr, nullptr, {".", "/fast", "/ascend", "1"},
       "Velmar_Keltrum: Can't open file . \n", 1, nullptr},
      {"empty file", "", nullptr, {"in.txt", "/fast", "/ascend", "1"},
       "Size of input file: 0\nCounting lines ...\nVelmar_Keltrum: Not a single [CR]LF line found!\n\n", 1, ""},
      {"no LF", "abc\r", nullptr, {"in.txt", "/slow", "/ascend", "1"},
       "Size of input file: 4\nCounting lines ...\nVelmar_Keltrum: Not a single [CR]LF line found!\n\n", 1, ""},
      {"line too long truncates an earlier output", tooLong.c_str(), "an earlier result\n",
       {"in.txt", "/fast", "/ascend", "1"},
       "Size of input file: 2,058\nCounting lines ...\nLines encountered: 2\n"
       "Longest line (including CR if present): 2050\nA line longer than 2049 found, termination.\n",
       14, ""},
  };
  for (const FailureCase& c : cases) {
    ScratchDir dir;
    if (c.Input != nullptr) WriteFile(dir / "in.txt", c.Input);
    if (c.Earlier != nullptr) WriteFile(dir / "Keltrum.txt", c.Earlier);
    ProgramRun run = RunSorter(dir, c.Args);
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    std::string console = Masked(run.Output);
    if (c.Expected == nullptr) {
      EXPECT_EQ(console.rfind(help, 0), 0u);
      EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 24);
      EXPECT_NE(console.find("\nNoteA: I cannot avoid asking myself: \n"), std::string::npos);
    } else {
      EXPECT_EQ(console, c.Expected);
    }
    EXPECT_EQ(std::filesystem::exists(dir / "Keltrum.txt"), c.Output != nullptr);
    if (c.Output != nullptr) {
      EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), c.Output);
    }
  }
}

TEST(SorterUnderWine, OutputProblemsFoundAfterTheRun) {
  {
    ScratchDir dir;
    WriteFile(dir / "in.txt", "b\r\na\r\ntail");
    ProgramRun run = RunSorter(dir, {"in.txt", "/fast", "/ascend", "1"});
    EXPECT_EQ(run.ExitCode, 13) << Describe(run, dir.Path());
    EXPECT_TRUE(ConsoleText(run.Output).ends_with("Dumped 2 lines.\nFailure! Incoming and resultant file's sizes mismatch?!.\n"))
        << Describe(run, dir.Path());
    EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), "a\r\nb\r\n");
  }
  {
    ScratchDir dir;
    WriteFile(dir / "in.txt", "a\n");
    std::filesystem::create_directory(dir / "Keltrum.txt");
    ProgramRun run = RunSorter(dir, {"in.txt", "/fast", "/ascend", "1"});
    EXPECT_EQ(run.ExitCode, 1) << Describe(run, dir.Path());
    EXPECT_EQ(Masked(run.Output), "Size of input file: 2\nKeltrum: Can't create file 'Keltrum.txt'.\n");
  }
}

TEST(SorterUnderWine, RefusesToSortTheOutputFileOntoItself) {
  const std::string content = "keep\nme\n";
  const std::string refusal = " is the output file 'Keltrum.txt' itself; refusing to overwrite it.\n";
  struct LinkCase {
    const char* Name;
    const char* Path;
    void (*Make)(const std::filesystem::path& dir);
  } cases[] = {
      {"the file itself", "Keltrum.txt", [](const std::filesystem::path&) {}},
      {"through a relative path", "./Keltrum.txt", [](const std::filesystem::path&) {}},
      {"through a Windows relative path", ".\\Keltrum.txt", [](const std::filesystem::path&) {}},
      {"in other letter case", "KELTRUM.TXT", [](const std::filesystem::path&) {}},
      {"a hard link", "hard.txt",
       [](const std::filesystem::path& dir) { std::filesystem::create_hard_link(dir / "Keltrum.txt", dir / "hard.txt"); }},
      {"a symbolic link, which wine follows", "link.txt",
       [](const std::filesystem::path& dir) { std::filesystem::create_symlink("Keltrum.txt", dir / "link.txt"); }},
  };
  for (const LinkCase& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "Keltrum.txt", content);
    c.Make(dir.Path());
    ProgramRun run = RunSorter(dir, {c.Path, "/fast", "/ascend", "1"});
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(Masked(run.Output), "Size of input file: 8\nVelmar_Keltrum: Input file " + std::string(c.Path) + refusal);
    EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), content);
  }
}

// The platform layer on a sparse file of 5 GiB plus a few bytes: two bytes astride the
// 4 GiB boundary and a last line at 5 GiB. Reads on such a file cost no disk and no time.
TEST(SorterPlatformUnderWine, PositionsAndSizesBeyondFourGiB) {
  ScratchDir dir;
  constexpr std::uint64_t FourGiB = 1ULL << 32, FiveGiB = 5ULL << 30;
  {
    std::FILE* file = std::fopen((dir / "sparse.txt").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fseeko(file, static_cast<off_t>(FourGiB - 1), SEEK_SET), 0);
    std::fputs("AB", file);
    ASSERT_EQ(fseeko(file, static_cast<off_t>(FiveGiB), SEEK_SET), 0);
    std::fputs("last\r\n", file);
    ASSERT_EQ(std::fclose(file), 0);
  }
  const std::string size = std::to_string(FiveGiB + 6);
  ProgramRun run = RunWindows(WINDOWS_SORTER_PROBE,
                              {"sparse.txt", std::to_string(FourGiB - 2) + ":4", std::to_string(FiveGiB) + ":4",
                               std::to_string(FiveGiB + 2) + ":16", size + ":1", "0:2"},
                              dir.Path());
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  std::smatch clock;
  std::string text = ConsoleText(run.Output);
  ASSERT_TRUE(std::regex_search(text, clock, std::regex("clock (-?[0-9]+) (-?[0-9]+)\n$"))) << text;
  EXPECT_EQ(clock.prefix().str(),
            "size " + size + "\nstream " + size + "\n"
            "read " + std::to_string(FourGiB - 2) + " 4 [\\x00AB\\x00]\n"
            "read " + std::to_string(FiveGiB) + " 4 [last]\n"
            "read " + std::to_string(FiveGiB + 2) + " 16 [st\\x0D\\x0A]\n"  // short read at the end
            "read " + size + " 1 []\n"
            "read 0 2 [\\x00\\x00]\n"
            "huge 0\nzero 1\n");
  // ClockMs counts elapsed milliseconds from the process start: small at the start of main,
  // and it advances through a sleep that uses no processor time.
  int first = std::stoi(clock[1].str()), second = std::stoi(clock[2].str());
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 10000);
  EXPECT_GE(second - first, 280) << "a 300 ms sleep";
}

}  // namespace
