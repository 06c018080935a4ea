// The Windows build of the sorter under wine: the console reports of whole runs, the sorted
// output against a reference order, the failure rows, the refusal to sort "Keltrum.txt"
// onto itself, and the platform layer's 64-bit positions, allocations, clock, input checks
// and locked output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "SorterRuns.h"
#include "WineRun.h"

namespace {

using TestSupport::Describe;
using TestSupport::FailureCase;
using TestSupport::Lines;
using TestSupport::ProgramRun;
using TestSupport::ReadFile;
using TestSupport::ReportCase;
using TestSupport::ScratchDir;
using TestSupport::SortedLines;
using TestSupport::WriteFile;
using WineTests::ConsoleText;
using WineTests::RunWindows;

// Runs the Windows sorter with args in dir.
ProgramRun RunSorter(const ScratchDir& dir, const std::vector<std::string>& args) {
  return RunWindows(WINDOWS_VELMAR_KELTRUM, args, dir.Path());
}

// The console text in LF form, clocks masked and the banner cut off after checking it.
std::string Masked(const std::string& output) { return TestSupport::MaskedReport(ConsoleText(output)); }

TEST(SorterUnderWine, FullReportsKeepTheirProgressLinesAndOutputBytes) {
  for (const ReportCase& c : TestSupport::FullReportCases()) {
    ScratchDir dir;
    WriteFile(dir / "in.txt", c.Input);
    ProgramRun run = RunSorter(dir, c.Args);
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    ASSERT_EQ(run.ExitCode, 0);
    EXPECT_EQ(Masked(run.Output), c.Expected);
    EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), c.Input) << "both inputs are already in the order asked for";
  }
}

TEST(SorterUnderWine, OutputIsTheReferenceOrderInEveryModeAndDirection) {
  // CR LF and LF lines with the bytes that text-mode files on Windows would change or stop
  // at: CR alone, Ctrl+Z (0x1A), NUL, TAB and bytes above 127; and repeats.
  const std::string input = Lines(TestSupport::MixedLines(5000, 7, std::string("abZ\t\0\x1a\r\x80\xfe ~", 11)));
  for (const TestSupport::SortWay& way : TestSupport::EveryModeAndDirection(input)) {
    ScratchDir dir;
    WriteFile(dir / "in.txt", input);
    ProgramRun run = RunSorter(dir, {"in.txt", way.Mode, way.Direction, "1"});
    SCOPED_TRACE(std::string(way.Mode) + " " + way.Direction);
    ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
    EXPECT_TRUE(TestSupport::SameLines(ReadFile(dir / "Keltrum.txt"), way.Expected))
        << "Keltrum.txt differs from the reference order";
  }
}

// The names in dir, to show that a merge run leaves nothing beside its input and output.
std::vector<std::string> Entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The merge mode on the Windows build: several chunks merged through the runs file, and one
// chunk written from memory, in both directions; the runs file is gone afterwards.
TEST(SorterUnderWine, MergeModeSortsThroughARunsFileThatItLeavesBehindNowhere) {
  const std::string input = Lines(TestSupport::MixedLines(150000, 12, std::string("abZ\t\0\x1a\r\x80\xfe ~", 11)));
  const std::string ascending = SortedLines(input);
  const std::string descending = SortedLines(input, true);
  for (const char* block : {"1", "64"}) {
    for (const char* direction : {"/ascend", "/descend"}) {
      ScratchDir dir;
      WriteFile(dir / "in.txt", input);
      ProgramRun run = RunSorter(dir, {"in.txt", "/merge", direction, block});
      SCOPED_TRACE(std::string(block) + " MB " + direction + "\n" + Describe(run, dir.Path()));
      ASSERT_EQ(run.ExitCode, 0);
      std::string text = ConsoleText(run.Output);
      const bool merged = std::string(block) == "1";
      EXPECT_EQ(text.find("Merging ") != std::string::npos, merged);
      EXPECT_EQ(text.find("Dumping the sorted data ...\n") != std::string::npos, !merged);
      EXPECT_NE(text.find("OK! Incoming and resultant file's sizes match.\n"), std::string::npos);
      EXPECT_TRUE(text.ends_with("Done successfully.\n"));
      EXPECT_TRUE(ReadFile(dir / "Keltrum.txt") == (std::string(direction) == "/ascend" ? ascending : descending))
          << "Keltrum.txt differs from the reference order";
      EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"Keltrum.txt", "in.txt"}));
    }
  }
}

// The report without what depends on the machine: times, the thread count, progress.
std::string Counters(const std::string& output) {
  std::string report = TestSupport::StayingLines(ConsoleText(output));
  return std::regex_replace(report, std::regex("[^\n]*(time|Performance|Threads|Done)[^\n]*\n"), "");
}

// Both merge modes on the Windows build, on one thread and on every processor, through
// several merge passes (more than 15 chunks of a 1 MB block take two): the same output and counters,
// /unique each line once; nothing is left beside the input and the output.
TEST(SorterUnderWine, MergeModesGiveTheSameResultOnOneThreadAndOnAllInSeveralPasses) {
  // Lines from VT up, so that the reference of /unique is the set of distinct lines.
  std::vector<std::string> lines = TestSupport::MixedLines(180000, 19, std::string("abZ~\x0b\x1a\x80\xfe ", 9));
  std::vector<std::string> words;
  for (int k = 0; k < 6000; ++k) words.push_back(std::string(40, 'w') + std::to_string(k % 4000));
  lines.insert(lines.end(), words.begin(), words.end());
  const std::string input = Lines(lines);
  const bool canPin = std::system("taskset -c 0 true > /dev/null 2>&1") == 0;
  for (const char* mode : {"/merge", "/unique"}) {
    for (const char* direction : {"/ascend", "/descend"}) {
      std::string expected = SortedLines(input, std::string(direction) == "/descend");
      if (std::string(mode) == "/unique") {
        std::string kept, last;
        for (std::size_t at = 0, lf; (lf = expected.find('\n', at)) != std::string::npos; at = lf + 1) {
          std::string line = expected.substr(at, lf - at + 1);
          if (line != last) kept += line;
          last = line;
        }
        expected = kept;
      }
      std::vector<std::string> reports;
      for (bool pinned : {false, true}) {
        if (pinned && !canPin) continue;
        ScratchDir dir;
        WriteFile(dir / "in.txt", input);
        ProgramRun run =
            RunWindows(WINDOWS_VELMAR_KELTRUM, {"in.txt", mode, direction, "1"}, dir.Path(),
                       pinned ? std::vector<std::string>{"taskset", "-c", "0"} : std::vector<std::string>{});
        SCOPED_TRACE(std::string(mode) + " " + direction + (pinned ? " on one processor\n" : " on all\n") +
                     Describe(run, dir.Path()));
        ASSERT_EQ(run.ExitCode, 0);
        const std::string text = ConsoleText(run.Output);
        if (pinned) {
          EXPECT_NE(text.find("Threads: 1\n"), std::string::npos);
        }
        EXPECT_TRUE(std::regex_search(text, std::regex("\nMerging 1[6-9] runs in 2 passes, at most 15 at a time")));
        EXPECT_TRUE(text.ends_with("Done successfully.\n"));
        EXPECT_TRUE(ReadFile(dir / "Keltrum.txt") == expected) << "Keltrum.txt differs from the reference";
        EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"Keltrum.txt", "in.txt"}));
        reports.push_back(Counters(run.Output));
      }
      if (reports.size() == 2) {
        EXPECT_EQ(reports[0], reports[1]) << "the counters depend on the threads";
      }
    }
  }
}

// The runs file through the platform layer: transfers beyond 4 GiB (a sparse file, so no
// disk is used), visible while open, gone after its close and after a kill that never
// closes it (delete-on-close).
TEST(SorterPlatformUnderWine, RunsFileBeyondFourGiBIsGoneAfterCloseAndAfterAKill) {
  {
    ScratchDir dir;
    ProgramRun run = RunWindows(WINDOWS_RUNS_PROBE, {"close"}, dir.Path());
    ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
    EXPECT_EQ(ConsoleText(run.Output),
              "created 1\n"
              "read 4294967294 [ABCD]\n"
              "read 5368709120 [last]\n"
              "entries 1\n"
              "kept [last]\n"
              "entries 0\n");
    EXPECT_TRUE(Entries(dir.Path()).empty());
  }
  {
    ScratchDir dir;
    ProgramRun run = RunWindows(WINDOWS_RUNS_PROBE, {"kill"}, dir.Path());
    EXPECT_EQ(run.ExitCode, 7) << Describe(run, dir.Path());
    EXPECT_EQ(ConsoleText(run.Output), "created 1\nread 5368709120 [last]\nentries 1\n");
    EXPECT_TRUE(Entries(dir.Path()).empty()) << "the killed probe's runs file is still there";
  }
}

TEST(SorterUnderWine, FailuresPrintTheirMessageAndExitCode) {
  for (const FailureCase& c : TestSupport::FailureCases()) {
    ScratchDir dir;
    TestSupport::PlaceFailureFiles(c, dir.Path());
    ProgramRun run = RunSorter(dir, c.Args);
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    TestSupport::ExpectFailureRun(c, run.ExitCode, Masked(run.Output), dir.Path());
  }
}

TEST(SorterUnderWine, OutputProblemsFoundAfterTheRun) {
  {
    ScratchDir dir;
    WriteFile(dir / "in.txt", "b\r\na\r\ntail");
    ProgramRun run = RunSorter(dir, {"in.txt", "/fast", "/ascend", "1"});
    EXPECT_EQ(run.ExitCode, 13) << Describe(run, dir.Path());
    EXPECT_TRUE(ConsoleText(run.Output)
                    .ends_with("Dumped 2 lines.\nFailure! Incoming and resultant file's sizes mismatch?!.\n"))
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
       [](const std::filesystem::path& dir) {
         std::filesystem::create_hard_link(dir / "Keltrum.txt", dir / "hard.txt");
       }},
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
            "size " + size +
                "\n"
                "read " +
                std::to_string(FourGiB - 2) +
                " 4 [\\x00AB\\x00]\n"
                "read " +
                std::to_string(FiveGiB) +
                " 4 [last]\n"
                "read " +
                std::to_string(FiveGiB + 2) +
                " 16 [st\\x0D\\x0A]\n"  // short read at the end
                "read " +
                size +
                " 1 []\n"
                "read 0 2 [\\x00\\x00]\n"
                "huge 0\nzero 1\n");
  // ClockMs counts elapsed milliseconds from the process start: small at the start of main,
  // and it advances through a sleep that uses no processor time.
  int first = std::stoi(clock[1].str()), second = std::stoi(clock[2].str());
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 10000);
  EXPECT_GE(second - first, 280) << "a 300 ms sleep";
}

// The platform layer's Windows forms of the input checks and of the output's lock and
// identity: a disk file is regular and NUL is not; a write shows in the change stamp; a
// second opening of a held Keltrum.txt is refused without truncating it; another file that
// takes the name is told from the one this run holds.
TEST(SorterPlatformUnderWine, InputChecksAndTheLockedOutput) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", "b\na\n");
  const timespec past[2] = {{946684800, 0}, {946684800, 0}};  // a later write shows in the times
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "in.txt").c_str(), past, 0), 0);
  WriteFile(dir / "Keltrum.txt", "an earlier result\n");
  WriteFile(dir / "other.txt", "another file\n");
  ProgramRun run = RunWindows(WINDOWS_SORTER_PROBE, {"/files", "in.txt"}, dir.Path());
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  EXPECT_EQ(ConsoleText(run.Output),
            "regular 1 0\n"
            "stamp 0 1\n"
            "open Opened\n"
            "second InUse\n"
            "size 10\n"
            "name SameFile Replaced\n")
      << Describe(run, dir.Path());
  EXPECT_EQ(ReadFile(dir / "in.txt"), "b\na\n");
  EXPECT_EQ(ReadFile(dir / "held.txt"), "first run\n") << "the held file, moved aside";
  EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), "another file\n");
}

// The merge modes' pending output through the platform layer (pending_output_probe): put in
// place as Keltrum.txt whole, over an earlier file or where none was, with the run's lock; a
// publish that cannot replace what has the name (a file a reader holds open, a folder) leaves
// that as it was; given up, killed or never created, nothing of it is left.
TEST(SorterPlatformUnderWine, PendingOutputIsPutInPlaceWholeOrLeavesNothing) {
  std::string pattern;  // the probe's blocks: "block K " filled up with dots, ended by an LF
  for (int k = 0; k < 256; ++k) {
    std::string block = "block " + std::to_string(k) + " ";
    block.resize(4095, '.');
    pattern += block + "\n";
  }
  const std::string earlier = "the earlier result\n";
  const std::string published =
      "entries 1\nsize 1048576\nsame 0\npublished 1\nsame 1\nentries 0\n"
      "second InUse\nthird Opened\n";
  // What has the name Keltrum.txt; Pattern: the probe's output, whole.
  enum class Place { Nothing, EarlierFile, Folder, Pattern };
  const struct {
    const char* Name;
    const char* Step;
    Place Before;
    std::string Expected;  // the probe's lines
    int ExitCode;
    Place After;
  } cases[] = {
      {"where no file was", "publish", Place::Nothing, "held none\n" + published, 0, Place::Pattern},
      {"over an earlier file", "publish", Place::EarlierFile, "held Opened\n" + published, 0, Place::Pattern},
      {"over a file that a reader holds open", "reader", Place::EarlierFile,
       "reader 1\nentries 1\nsize 1048576\nsame 0\npublished 0 Access denied\nentries 0\n", 0, Place::EarlierFile},
      {"over a folder", "folder", Place::Folder,
       "held none\nentries 1\nsize 1048576\nsame 0\npublished 0 Access denied\nentries 0\n", 0, Place::Folder},
      {"given up", "discard", Place::EarlierFile, "entries 1\nsize 1048576\nentries 0\n", 0, Place::EarlierFile},
      {"killed while it is written", "kill", Place::EarlierFile, "held Opened\nentries 1\nsize 1048576\n", 7,
       Place::EarlierFile},
      {"in a folder that does not exist", "missing", Place::Nothing, "created 0 Path not found\n", 0, Place::Nothing},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    if (c.Before == Place::EarlierFile) WriteFile(dir / "Keltrum.txt", earlier);
    if (c.Before == Place::Folder) std::filesystem::create_directory(dir / "Keltrum.txt");
    ProgramRun run = RunWindows(WINDOWS_PENDING_PROBE, {c.Step}, dir.Path());
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_EQ(ConsoleText(run.Output), c.Expected);
    EXPECT_EQ(Entries(dir.Path()),
              c.After != Place::Nothing ? std::vector<std::string>{"Keltrum.txt"} : std::vector<std::string>{})
        << "a pending output's name is left, or Keltrum.txt is gone";
    if (c.After == Place::Pattern) {
      EXPECT_TRUE(ReadFile(dir / "Keltrum.txt") == pattern) << "Keltrum.txt is not the whole pattern";
    }
    if (c.After == Place::EarlierFile) {
      EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), earlier);
    }
    if (c.After == Place::Folder) {
      EXPECT_TRUE(std::filesystem::is_directory(dir / "Keltrum.txt"));
    }
  }
}

}  // namespace
