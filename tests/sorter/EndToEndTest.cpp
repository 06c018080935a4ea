// The built sorter end to end: whole console reports, the output against a reference
// order in every mode, the failure rows, and the access modes under an address-space limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "SorterRuns.h"

namespace {

using TestSupport::FailureCase;
using TestSupport::Lines;
using TestSupport::ProgramRun;
using TestSupport::ReadFile;
using TestSupport::ReportCase;
using TestSupport::ScratchDir;
using TestSupport::SortedLines;
using TestSupport::WriteFile;

// The tests start the sorter as a separate process in a scratch folder that holds its input, then
// judge the run by its exit code, its console text and the bytes left in Keltrum.txt. Tables from
// TestSupport supply the cases for whole reports, sort orders and failures, while the remaining
// tests build their own input. Most cases get a fresh folder, so no output carries over. The
// memory-limit suite instead shares one folder and one large input, deletes the old output before
// each limited run, and compares order and counters with a single unlimited run.
const std::string Sorter = PROGRAM_VELMAR_KELTRUM;

ProgramRun RunSorter(const ScratchDir& dir, const std::vector<std::string>& args,
                     const std::vector<std::string>& prefix = {}) {
  return TestSupport::RunProgram(Sorter, args, dir.Path(), prefix);
}

// Expected texts compared with this result are matched exactly, so they must be written in the
// masked form.
std::string Masked(const std::string& output) { return TestSupport::MaskedReport(output); }

TEST(SorterRun, FullReportsOfRunsInMemoryAndFromTheFile) {
  for (const ReportCase& c : TestSupport::FullReportCases()) {
    ScratchDir dir;
    WriteFile(dir / "in.txt", c.Input);
    ProgramRun run = RunSorter(dir, c.Args);
    SCOPED_TRACE(c.Name);
    // ASSERT leaves the whole test, so the first case with a wrong exit code also ends the loop
    // over the later cases.
    ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
    EXPECT_EQ(Masked(run.Output), c.Expected);
    // The output must equal the input byte for byte, so a case added to FullReportCases needs
    // lines already in the order its arguments ask for.
    EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), ReadFile(dir / "in.txt"));
  }
}

TEST(SorterRun, OutputIsTheReferenceOrderInEveryModeAndDirection) {
  // CR LF and LF lines with TAB, NUL and bytes above 127, and repeats.
  const std::string input = Lines(TestSupport::MixedLines(5000, 42, std::string("abZ\t\0\x80\xfe ~", 9)));
  // Empty until the first run has been read; that run's counters then become the baseline for all
  // later modes and directions.
  std::string counters;
  for (const TestSupport::SortWay& way : TestSupport::EveryModeAndDirection(input)) {
    ScratchDir dir;
    WriteFile(dir / "in.txt", input);
    ProgramRun run = RunSorter(dir, {"in.txt", way.Mode, way.Direction, "1"});
    ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
    EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), way.Expected) << way.Mode << " " << way.Direction;
    // The sort's own counters do not depend on the mode or the direction.
    std::smatch found;
    std::string output = run.Output;
    // The dot does not match a line end, so each .* stays within its own line. The match holds
    // iterators into output, which must therefore live as long as found is read.
    ASSERT_TRUE(std::regex_search(output, found, std::regex("NumberOfSwappings: .*\nNumberOfComparisons: .*\n")));
    if (counters.empty()) counters = found.str();
    EXPECT_EQ(found.str(), counters) << way.Mode << " " << way.Direction;
  }
}

TEST(SorterRun, FailuresPrintTheirMessageAndExitCode) {
  for (const FailureCase& c : TestSupport::FailureCases()) {
    ScratchDir dir;
    TestSupport::PlaceFailureFiles(c, dir.Path());
    ProgramRun run = RunSorter(dir, c.Args);
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    TestSupport::ExpectFailureRun(c, run.ExitCode, Masked(run.Output), dir.Path());
  }
}

// Both lines sit exactly at the limit: 2048 letters plus CR and 2049 letters without CR each make
// 2049 bytes before the LF. The b line already precedes the a line in descending order, so the
// output must equal the input.
TEST(SorterRun, LongestAcceptedLines) {
  ScratchDir dir;
  std::string bytes = std::string(2048, 'b') + "\r\n" + std::string(2049, 'a') + "\n";
  WriteFile(dir / "in.txt", bytes);
  ProgramRun run = RunSorter(dir, {"in.txt", "/slow", "/descend", "1"});
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  EXPECT_NE(run.Output.find("Longest line (including CR if present): 2049\n"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), bytes);
}

// The input has 8 bytes, but its two complete lines make only 4 bytes of output, which gives the
// size mismatch and exit code 13. The sorted lines still remain in Keltrum.txt.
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
    // A directory that already holds the output's name makes creating the file fail.
    std::filesystem::create_directory(dir / "Keltrum.txt");
    ProgramRun run = RunSorter(dir, {"in.txt", "/fast", "/ascend", "1"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(Masked(run.Output), "Size of input file: 2\nKeltrum: Can't create file 'Keltrum.txt'.\n");
  }
  {
    ScratchDir dir;
    WriteFile(dir / "in.txt", "b\na\n");
    // Opening /dev/full succeeds but writes to it fail for lack of space, so this run gets past
    // creation and fails only at the final size check.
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
    // A plain function pointer is enough because the lambdas capture nothing; the folder reaches
    // them as the argument.
    void (*Make)(const std::filesystem::path& dir);
  } cases[] = {
      {"the file itself", "Keltrum.txt", [](const std::filesystem::path&) {}},
      {"through a relative path", "./Keltrum.txt", [](const std::filesystem::path&) {}},
      {"a symbolic link", "link.txt",
       [](const std::filesystem::path& dir) { std::filesystem::create_symlink("Keltrum.txt", dir / "link.txt"); }},
      {"a hard link", "hard.txt",
       [](const std::filesystem::path& dir) {
         // A hard link is a second name for the same inode with no link to resolve, so comparing
         // resolved paths would not reveal it; the file's identity has to be compared.
         std::filesystem::create_hard_link(dir / "Keltrum.txt", dir / "hard.txt");
       }},
  };
  for (const LinkCase& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "Keltrum.txt", content);
    // The links are made after Keltrum.txt is written, since a hard link needs an existing target.
    c.Make(dir.Path());
    ProgramRun run = RunSorter(dir, {c.Path, "/fast", "/ascend", "1"});
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(run.ExitCode, 1) << Describe(run, dir.Path());
    // The size is 8 because "keep" and "me" with their LFs take 5 and 3 bytes. The message repeats
    // the path as it was given, not a resolved one.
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
  // 16,777,216 bytes for the whole process. The input is at least that large, so an image of it
  // cannot fit beside the program itself.
  static constexpr std::size_t LimitBytes = 16 << 20;
  // The input, its reference order and the counters of a run without a limit, made once.
  struct SharedRun {
    ScratchDir Dir;
    std::string Reference;  // big.txt's lines in ascending order
    std::string Counters;   // the counters of the unlimited run
  };
  static void SetUpTestSuite() {
    std::mt19937 random(3);
    std::string bytes;
    // Lines have 200 to 999 letters plus an LF, so the file ends between 16,777,216 and 16,778,215
    // bytes, which still counts as 16 whole megabytes. The fixed seed gives the same file every
    // time.
    while (bytes.size() < (16u << 20)) {
      std::string line(200 + random() % 800, 'a');
      for (char& c : line) c = static_cast<char>('a' + random() % 8);
      bytes += line + "\n";
    }
    Shared = std::make_unique<SharedRun>();
    WriteFile(Shared->Dir / "big.txt", bytes);
    Shared->Reference = SortedLines(bytes);
    ProgramRun plain = TestSupport::RunProgram(Sorter, {"big.txt", "/fast", "/ascend", "1"}, Shared->Dir.Path());
    ASSERT_EQ(plain.ExitCode, 0);
    Shared->Counters = CountersOf(plain.Output);
  }
  static void TearDownTestSuite() { Shared.reset(); }
  // Takes the splittings line that has reached 100% together with the two counter lines after it.
  // Without a match the result is an empty string.
  static std::string CountersOf(const std::string& output) {
    std::smatch found;
    std::regex_search(
        output, found,
        std::regex("NumberOfSplittings: [^\n]*Done: 100%[^\n]*\nNumberOfSwappings: .*\nNumberOfComparisons: .*\n"));
    return found.str();
  }
  ProgramRun RunLimited(const std::string& megabytes) {
    // Every run writes to the same folder, so without this a run that wrote nothing could pass on
    // the output of an earlier one. Removing a file that is absent is no error.
    std::filesystem::remove(Shared->Dir / "Keltrum.txt");
    // The size stays text so that a test can also pass a negative number. prlimit sets the limit
    // and then runs the sorter under it.
    return TestSupport::RunProgram(Sorter, {"big.txt", "/fast", "/ascend", megabytes}, Shared->Dir.Path(),
                                   {"prlimit", "--as=" + std::to_string(LimitBytes)});
  }
  static inline std::unique_ptr<SharedRun> Shared;
};

// The 16 is the input's size in megabytes, not the limit, and has to follow the size built in
// SetUpTestSuite. The sizes 4 and 8 hold for a 64-bit build with 32-bit int.
const std::string ImageRefused =
    "sizeof(int), sizeof(void*): 4, 8\nTrying to allocate memory for the file itself in MB: 16 ... "
    "UNSUCCESSFUL! Get on without fast all-internal accesses.\n";

TEST_F(SorterUnderMemoryLimit, SortsPartitionsInTheCache) {
  ProgramRun run = RunLimited("2");
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, Shared->Dir.Path());
  EXPECT_NE(run.Output.find(ImageRefused + "Allocating 2MB Cache ... OK!\nAllocating 0MB Pointers-to-Cache ... "
                                           "OK! Get on with internal/external accesses.\nSorting "),
            std::string::npos)
      << run.Output;
  std::smatch loads;
  ASSERT_TRUE(std::regex_search(run.Output, loads,
                                std::regex("\nNumberOfComparisons: [0-9,]+\nNumberOfCaches: ([0-9,]+)\nThe time")));
  // Compared as text because the count may contain commas. A count other than zero shows that the
  // cache was really used.
  EXPECT_NE(loads[1].str(), "0");
  EXPECT_EQ(CountersOf(run.Output), Shared->Counters);
  EXPECT_EQ(ReadFile(Shared->Dir / "Keltrum.txt"), Shared->Reference);
}

TEST_F(SorterUnderMemoryLimit, CacheOfZeroMegabytesSortsFromTheFile) {
  ProgramRun run = RunLimited("0");
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, Shared->Dir.Path());
  EXPECT_NE(run.Output.find(ImageRefused + "Allocating 0MB Cache ... OK!\nAllocating 0MB Pointers-to-Cache ... "
                                           "OK! Get on with internal/external accesses.\nSorting "),
            std::string::npos)
      << run.Output;
  // The cache is announced as OK here just as with 2 MB, so the absence of this line is what tells
  // the two access paths apart.
  EXPECT_EQ(run.Output.find("NumberOfCaches"), std::string::npos);
  EXPECT_EQ(CountersOf(run.Output), Shared->Counters);
  EXPECT_EQ(ReadFile(Shared->Dir / "Keltrum.txt"), Shared->Reference);
}

TEST_F(SorterUnderMemoryLimit, NoImageAndNoCacheFallsBackToTheFile) {
  // A negative size and one far beyond the 16 MB address space must take the same path: the cache
  // is refused, no pointers-to-cache line follows, and sorting starts at once.
  for (const char* megabytes : {"-5", "100000"}) {
    ProgramRun run = RunLimited(megabytes);
    ASSERT_EQ(run.ExitCode, 0) << Describe(run, Shared->Dir.Path());
    EXPECT_NE(run.Output.find(ImageRefused + "Allocating " + std::string(megabytes) +
                              "MB Cache ... UNSUCCESSFUL! Get on with slow external accesses.\nSorting "),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(CountersOf(run.Output), Shared->Counters);
    EXPECT_EQ(ReadFile(Shared->Dir / "Keltrum.txt"), Shared->Reference);
  }
}
#endif

}  // namespace
