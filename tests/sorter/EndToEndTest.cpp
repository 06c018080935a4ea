#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace {

using TestSupport::ProgramRun;
using TestSupport::ReadFile;
using TestSupport::ScratchDir;
using TestSupport::WriteFile;

const std::string Sorter = PROGRAM_VELMAR_KELTRUM;

ProgramRun RunSorter(const ScratchDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) {
  return TestSupport::RunProgram(Sorter, args, dir.Path(), prefix);
}

// The console text with every clock figure (and the throughput, which depends on them)
// replaced by N, and the banner line cut off after checking its fixed parts.
std::string Masked(const std::string& output) {
  std::size_t firstEnd = output.find('\n');
  std::string banner = output.substr(0, firstEnd);
  EXPECT_EQ(banner.rfind("Velmar_Keltrum, revision 3fix, written by ", 0), 0u) << banner;
  EXPECT_NE(banner.find(", using "), std::string::npos) << banner;
  EXPECT_TRUE(banner.ends_with("'s Quicksort source.")) << banner;
  std::string rest = firstEnd == std::string::npos ? "" : output.substr(firstEnd + 1);
  return std::regex_replace(rest, std::regex("[0-9][0-9,]* (clocks\\.|bytes/clock\\.)"), "N $1");
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(SorterRun, FullReportOfTwentyIdenticalLinesInMemory) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", Lines(std::vector<std::string>(20, "same")));
  ProgramRun run = RunSorter(dir, {"in.txt", "/fast", "/ascend", "16"});
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  EXPECT_EQ(Masked(run.Output),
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
            "Done successfully.\n");
  EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), ReadFile(dir / "in.txt"));
}

TEST(SorterRun, FullReportOfSevenDescendingLinesFromTheFile) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", Lines({"16", "15", "14", "13", "12", "11", "10"}));
  ProgramRun run = RunSorter(dir, {"in.txt", "/slow", "/descend", "abc"});
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  EXPECT_EQ(Masked(run.Output),
            "Size of input file: 21\n"
            "Counting lines ...\n"
            "Lines encountered: 7\n"
            "Longest line (including CR if present): 2\n"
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
            "Done successfully.\n");
  EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), ReadFile(dir / "in.txt"));
}

// A seeded mix of CR LF and LF lines with TAB, NUL and bytes above 127, and repeats.
std::vector<std::string> MixedLines(std::size_t count, unsigned seed) {
  static const char Alphabet[] = {'a', 'b', 'Z', '\t', '\0', '\x80', '\xfe', ' ', '~'};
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

TEST(SorterRun, OutputIsTheReferenceOrderInEveryModeAndDirection) {
  std::vector<std::string> lines = MixedLines(5000, 42);
  std::vector<std::string> sorted;
  for (const std::string& line : lines) sorted.push_back(line + "\n");
  std::sort(sorted.begin(), sorted.end());
  std::string ascending, descending;
  for (const std::string& line : sorted) ascending += line;
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) descending += *it;

  std::string counters;
  for (const char* mode : {"/fast", "/slow"}) {
    for (const char* direction : {"/ascend", "/descend"}) {
      ScratchDir dir;
      WriteFile(dir / "in.txt", Lines(lines));
      ProgramRun run = RunSorter(dir, {"in.txt", mode, direction, "1"});
      ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
      EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), std::string(direction) == "/ascend" ? ascending : descending)
          << mode << " " << direction;
      // The sort's own counters do not depend on the mode or the direction.
      std::smatch found;
      std::string output = run.Output;
      ASSERT_TRUE(std::regex_search(output, found, std::regex("NumberOfSwappings: .*\nNumberOfComparisons: .*\n")));
      if (counters.empty()) counters = found.str();
      EXPECT_EQ(found.str(), counters) << mode << " " << direction;
    }
  }
}

struct FailureCase {
  const char* Name;
  const char* Input;  // content of in.txt; nullptr: no such file
  std::vector<std::string> Args;
  const char* Expected;   // console after the banner
  int ExitCode;
  const char* Output;     // Keltrum.txt afterwards; nullptr: must not exist
};

TEST(SorterRun, FailuresPrintTheirMessageAndExitCode) {
  const std::string help =
      "Usage: Velmar_Keltrum wordlistfile {/fast|/slow} {/ascend|/descend} PhysicalBlockInMB\n";
  const FailureCase cases[] = {
      {"no arguments", "a\n", {}, nullptr, 1, nullptr},
      {"five arguments", "a\n", {"in.txt", "/fast", "/ascend", "1", "extra"}, nullptr, 1, nullptr},
      {"mode in capitals", "a\n", {"in.txt", "/FAST", "/ascend", "1"}, "", 1, nullptr},
      {"mode checked before direction", "a\n", {"in.txt", "/Slow", "ascend", "1"}, "", 1, nullptr},
      {"direction without slash", "a\n", {"in.txt", "/slow", "ascend", "1"}, "", 1, nullptr},
      {"missing file", nullptr, {"missing.txt", "/fast", "/ascend", "1"}, "Velmar_Keltrum: Can't open file missing.txt \n", 1, nullptr},
      {"directory as input", nullptr, {".", "/fast", "/ascend", "1"}, "Velmar_Keltrum: Can't open file . \n", 1, nullptr},
      {"empty file", "", {"in.txt", "/fast", "/ascend", "1"},
       "Size of input file: 0\nCounting lines ...\nVelmar_Keltrum: Not a single [CR]LF line found!\n\n", 1, ""},
      {"no LF", "abc", {"in.txt", "/slow", "/ascend", "1"},
       "Size of input file: 3\nCounting lines ...\nVelmar_Keltrum: Not a single [CR]LF line found!\n\n", 1, ""},
  };
  for (const FailureCase& c : cases) {
    ScratchDir dir;
    if (c.Input != nullptr) WriteFile(dir / "in.txt", c.Input);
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

TEST(SorterRun, LineTooLongTruncatesAnEarlierOutput) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", "short\n" + std::string(2049, 'x') + "\r\n");
  WriteFile(dir / "Keltrum.txt", "an earlier result\n");
  ProgramRun run = RunSorter(dir, {"in.txt", "/fast", "/ascend", "1"});
  EXPECT_EQ(run.ExitCode, 14) << Describe(run, dir.Path());
  EXPECT_EQ(Masked(run.Output),
            "Size of input file: 2,057\nCounting lines ...\nLines encountered: 2\n"
            "Longest line (including CR if present): 2050\nA line longer than 2049 found, termination.\n");
  EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), "");
}

TEST(SorterRun, MissingInputLeavesAnEarlierOutputAlone) {
  ScratchDir dir;
  WriteFile(dir / "Keltrum.txt", "an earlier result\n");
  ProgramRun run = RunSorter(dir, {"missing.txt", "/slow", "/ascend", "1"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), "an earlier result\n");
}

TEST(SorterRun, LongestAcceptedLines) {
  ScratchDir dir;
  std::string bytes = std::string(2048, 'b') + "\r\n" + std::string(2049, 'a') + "\n";
  WriteFile(dir / "in.txt", bytes);
  ProgramRun run = RunSorter(dir, {"in.txt", "/slow", "/descend", "1"});
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  EXPECT_NE(run.Output.find("Longest line (including CR if present): 2049\n"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), bytes);
}

TEST(SorterRun, TrailingBytesAfterTheLastLineAreReportedAsMismatch) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", "b\na\ntail");
  ProgramRun run = RunSorter(dir, {"in.txt", "/fast", "/ascend", "1"});
  EXPECT_EQ(run.ExitCode, 13) << Describe(run, dir.Path());
  EXPECT_TRUE(run.Output.ends_with("Dumped 2 lines.\nFailure! Incoming and resultant file's sizes mismatch?!.\n"));
  EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), "a\nb\n");
}

TEST(SorterRun, OutputThatCannotBeCreatedOrWritten) {
  {
    ScratchDir dir;
    WriteFile(dir / "in.txt", "a\n");
    std::filesystem::create_directory(dir / "Keltrum.txt");
    ProgramRun run = RunSorter(dir, {"in.txt", "/fast", "/ascend", "1"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(Masked(run.Output), "Size of input file: 2\nKeltrum: Can't create file 'Keltrum.txt'.\n");
  }
  {
    ScratchDir dir;
    WriteFile(dir / "in.txt", "b\na\n");
    std::filesystem::create_symlink("/dev/full", dir / "Keltrum.txt");
    ProgramRun run = RunSorter(dir, {"in.txt", "/slow", "/ascend", "1"});
    EXPECT_EQ(run.ExitCode, 13) << Describe(run, dir.Path());
    EXPECT_TRUE(run.Output.ends_with("Failure! Incoming and resultant file's sizes mismatch?!.\n"));
  }
}

TEST(SorterRun, RefusesToSortTheOutputFileOntoItself) {
  const std::string content = "keep\nme\n";
  const std::string refusal = " is the output file 'Keltrum.txt' itself; refusing to overwrite it.\n";
  struct LinkCase {
    const char* Name;
    const char* Path;
    void (*Make)(const std::filesystem::path& dir);
  } cases[] = {
      {"the file itself", "Keltrum.txt", [](const std::filesystem::path&) {}},
      {"through a relative path", "./Keltrum.txt", [](const std::filesystem::path&) {}},
      {"a symbolic link", "link.txt",
       [](const std::filesystem::path& dir) { std::filesystem::create_symlink("Keltrum.txt", dir / "link.txt"); }},
      {"a hard link", "hard.txt",
       [](const std::filesystem::path& dir) { std::filesystem::create_hard_link(dir / "Keltrum.txt", dir / "hard.txt"); }},
  };
  for (const LinkCase& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "Keltrum.txt", content);
    c.Make(dir.Path());
    ProgramRun run = RunSorter(dir, {c.Path, "/fast", "/ascend", "1"});
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(run.ExitCode, 1) << Describe(run, dir.Path());
    EXPECT_EQ(Masked(run.Output), "Size of input file: 8\nVelmar_Keltrum: Input file " + std::string(c.Path) + refusal);
    EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), content);
  }
}

#if !SUITE_SANITIZED
// Under an address-space limit the image is refused, as on a machine without the memory;
// the sanitizers need far more address space than any such limit, so these run only in the
// plain build.
class SorterUnderMemoryLimit : public testing::Test {
 protected:
  static constexpr std::size_t LimitBytes = 16 << 20;
  static void SetUpTestSuite() {
    std::mt19937 random(3);
    std::string bytes;
    while (bytes.size() < (16u << 20)) {
      std::string line(200 + random() % 800, 'a');
      for (char& c : line) c = static_cast<char>('a' + random() % 8);
      bytes += line + "\n";
    }
    Dir = new ScratchDir;
    WriteFile(*Dir / "big.txt", bytes);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size();) {
      std::size_t lf = bytes.find('\n', at);
      lines.push_back(bytes.substr(at, lf - at + 1));
      at = lf + 1;
    }
    std::sort(lines.begin(), lines.end());
    Reference = new std::string;
    for (const std::string& line : lines) *Reference += line;
    ProgramRun plain = TestSupport::RunProgram(Sorter, {"big.txt", "/fast", "/ascend", "1"}, Dir->Path());
    ASSERT_EQ(plain.ExitCode, 0);
    Counters = new std::string(CountersOf(plain.Output));
  }
  static void TearDownTestSuite() {
    delete Dir;
    delete Reference;
    delete Counters;
  }
  static std::string CountersOf(const std::string& output) {
    std::smatch found;
    std::regex_search(output, found, std::regex("NumberOfSplittings: [^\n]*Done: 100%[^\n]*\nNumberOfSwappings: .*\nNumberOfComparisons: .*\n"));
    return found.str();
  }
  ProgramRun RunLimited(const std::string& megabytes) {
    std::filesystem::remove(*Dir / "Keltrum.txt");
    return TestSupport::RunProgram(Sorter, {"big.txt", "/fast", "/ascend", megabytes}, Dir->Path(),
                                   {"prlimit", "--as=" + std::to_string(LimitBytes)});
  }
  static ScratchDir* Dir;
  static std::string* Reference;
  static std::string* Counters;
};
ScratchDir* SorterUnderMemoryLimit::Dir = nullptr;
std::string* SorterUnderMemoryLimit::Reference = nullptr;
std::string* SorterUnderMemoryLimit::Counters = nullptr;

const std::string ImageRefused =
    "sizeof(int), sizeof(void*): 4, 8\nTrying to allocate memory for the file itself in MB: 16 ... "
    "UNSUCCESSFUL! Get on without fast all-internal accesses.\n";

TEST_F(SorterUnderMemoryLimit, SortsPartitionsInTheCache) {
  ProgramRun run = RunLimited("2");
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, Dir->Path());
  EXPECT_NE(run.Output.find(ImageRefused + "Allocating 2MB Cache ... OK!\nAllocating 0MB Pointers-to-Cache ... "
                                           "OK! Get on with internal/external accesses.\nSorting "),
            std::string::npos)
      << run.Output;
  std::smatch loads;
  ASSERT_TRUE(std::regex_search(run.Output, loads, std::regex("\nNumberOfComparisons: [0-9,]+\nNumberOfCaches: ([0-9,]+)\nThe time")));
  EXPECT_NE(loads[1].str(), "0");
  EXPECT_EQ(CountersOf(run.Output), *Counters);
  EXPECT_EQ(ReadFile(*Dir / "Keltrum.txt"), *Reference);
}

TEST_F(SorterUnderMemoryLimit, CacheOfZeroMegabytesSortsFromTheFile) {
  ProgramRun run = RunLimited("0");
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, Dir->Path());
  EXPECT_NE(run.Output.find(ImageRefused + "Allocating 0MB Cache ... OK!\nAllocating 0MB Pointers-to-Cache ... "
                                           "OK! Get on with internal/external accesses.\nSorting "),
            std::string::npos)
      << run.Output;
  EXPECT_EQ(run.Output.find("NumberOfCaches"), std::string::npos);
  EXPECT_EQ(CountersOf(run.Output), *Counters);
  EXPECT_EQ(ReadFile(*Dir / "Keltrum.txt"), *Reference);
}

TEST_F(SorterUnderMemoryLimit, NoImageAndNoCacheFallsBackToTheFile) {
  for (const char* megabytes : {"-5", "100000"}) {
    ProgramRun run = RunLimited(megabytes);
    ASSERT_EQ(run.ExitCode, 0) << Describe(run, Dir->Path());
    EXPECT_NE(run.Output.find(ImageRefused + "Allocating " + (megabytes[0] == '-' ? "-5" : "100000") +
                              "MB Cache ... UNSUCCESSFUL! Get on with slow external accesses.\nSorting "),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(CountersOf(run.Output), *Counters);
    EXPECT_EQ(ReadFile(*Dir / "Keltrum.txt"), *Reference);
  }
}
#endif

}  // namespace
