// Runs of the built sorter in the merge mode: transcripts of multi-chunk runs whose
// counters are those of /fast on each chunk alone, outputs against a reference sort, one
// thread against several, several merge passes, the failure rows, a stopped and killed
// merge, and the memory the mode takes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "SorterRuns.h"

namespace {

using TestSupport::CanPin;
using TestSupport::Describe;
using TestSupport::Entries;
using TestSupport::Lines;
using TestSupport::ProgramRun;
using TestSupport::ReadFile;
using TestSupport::SameLines;
using TestSupport::ScratchDir;
using TestSupport::SortedLines;
using TestSupport::StayingLines;
using TestSupport::VariedLines;
using TestSupport::WriteFile;

const std::string Sorter = PROGRAM_VELMAR_KELTRUM;
const std::string HookedSorter = PROGRAM_HOOKED_SORTER;

ProgramRun RunSorter(const ScratchDir& dir, const std::vector<std::string>& args,
                     const std::vector<std::string>& prefix = {}) {
  return TestSupport::RunProgram(Sorter, args, dir.Path(), prefix);
}

// The test build of the sorter with hooks (refuse=N, named) in front of its arguments.
ProgramRun RunHooked(const ScratchDir& dir, std::vector<std::string> hooks, const std::vector<std::string>& args,
                     const std::vector<std::string>& prefix = {}) {
  hooks.push_back("--");
  hooks.insert(hooks.end(), args.begin(), args.end());
  return TestSupport::RunProgram(HookedSorter, hooks, dir.Path(), prefix);
}

// value with comma groups, as the report prints it.
std::string Grouped(std::uint64_t value) {
  return std::regex_replace(std::to_string(value), std::regex("(\\d)(?=(\\d{3})+$)"), "$1,");
}

// count seeded lines of 63 bytes of letters (64 with their LF).
std::vector<std::string> LettersOf63(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < count; ++k) {
    std::string line(63, 'a');
    for (char& c : line) c = static_cast<char>('a' + random() % 26);
    lines.push_back(line);
  }
  return lines;
}

// A 1 MB block leaves a chunk area of 983,040 bytes; a line of 64 bytes takes 72 with its
// offset, and 24 bytes go to the padding and the sort's scratch entry: 13,653 such lines fill
// the area, which holds the whole input when it fits there. A larger input is read in
// chunks of a third of the area each: 4,550 such lines fill one.
constexpr std::size_t LinesOf64PerArea = 13653;
constexpr std::size_t LinesOf64PerSlot = 4550;

// The console split where it ends a line or overwrites one: each piece with its end.
struct Piece {
  std::string Text;
  char End;  // '\n' or '\r'
};
std::vector<Piece> Pieces(const std::string& output) {
  std::vector<Piece> pieces;
  std::size_t at = 0;
  for (std::size_t k = 0; k < output.size(); ++k) {
    if (output[k] != '\n' && output[k] != '\r') continue;
    pieces.push_back({output.substr(at, k - at), output[k]});
    at = k + 1;
  }
  return pieces;
}

// The progress line of the mode, and the lines that close a stage of it.
const std::regex ProgressLine(
    R"(([|/\-\\]) (Chunk ([0-9,]+) of ([0-9,]+); (Reading|Sorting|Writing|Dumping)|Pass ([0-9,]+) of ([0-9,]+); Merging); Done >([0-9]{2})%(; about [0-9]+ (s|min) left)? \.\.\.)");
const std::regex ClosingLine(
    R"(([|/\-\\]) ((Chunks: [0-9,]+|Pass: [0-9,]+ of [0-9,]+); )?Done(: 100| >([0-9]{2}))% \.\.\.)");

// The staying lines of a run without its progress lines, each closing line with its spinner
// as * and its percentage as NN (but for the final 100%).
std::string Report(const std::string& console) {
  std::string report;
  std::string staying = StayingLines(console);
  for (std::size_t at = 0, lf; (lf = staying.find('\n', at)) != std::string::npos; at = lf + 1) {
    std::string line = staying.substr(at, lf - at);
    if (std::regex_match(line, ProgressLine)) continue;
    if (std::regex_match(line, ClosingLine))
      line = std::regex_replace(std::regex_replace(line, std::regex("^[|/\\-\\\\]"), "*"), std::regex(">[0-9]{2}%"),
                                ">NN%");
    report += line + "\n";
  }
  return report;
}

// Checks the progress and closing lines of a run of chunks expected chunks: their shapes,
// the spinner turning one step for each line from "|", the chunk numbers within the
// expected count, and one percentage that never goes back.
void CheckProgressLines(const std::string& output, std::uint64_t chunks) {
  const std::string spinner = "|/-\\";
  std::size_t turn = 0;
  int shown = 0;
  bool sawChunk = false, sawPass = false;
  for (const Piece& piece : Pieces(output)) {
    std::smatch found;
    if (std::regex_match(piece.Text, found, ProgressLine)) {
      if (found[3].matched) {
        sawChunk = true;
        EXPECT_LE(std::stoull(found[3].str()), chunks) << piece.Text;
        EXPECT_EQ(std::stoull(found[4].str()), chunks) << piece.Text;
      } else {
        sawPass = true;
        EXPECT_LE(std::stoull(found[6].str()), std::stoull(found[7].str())) << piece.Text;
      }
      int percent = std::stoi(found[8].str());
      EXPECT_GE(percent, shown) << piece.Text;
      shown = percent;
    } else if (std::regex_match(piece.Text, found, ClosingLine)) {
      if (found[5].matched) {
        EXPECT_GE(std::stoi(found[5].str()), shown) << piece.Text;
        shown = std::stoi(found[5].str());
      }
    } else {
      continue;
    }
    // Only the progress lines turn the spinner; a closing line shows the element reached.
    EXPECT_EQ(piece.Text[0], spinner[turn % 4]) << piece.Text;
    if (std::regex_match(piece.Text, ProgressLine)) ++turn;
  }
  EXPECT_TRUE(sawChunk || sawPass || chunks <= 1) << "a run of several chunks shows its progress";
}

// The sum of what /fast reports for each chunk written to a file of its own.
struct FastCounters {
  std::uint64_t Splittings = 0, Swappings = 0, Comparisons = 0;
};
FastCounters FastCountersOf(const ScratchDir& dir, const std::vector<std::string>& chunks) {
  FastCounters sum;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    std::string name = "chunk" + std::to_string(k) + ".txt";
    WriteFile(dir / name, chunks[k]);
    ProgramRun run = RunSorter(dir, {name, "/fast", "/ascend", "16"});
    EXPECT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
    std::smatch found;
    EXPECT_TRUE(std::regex_search(
        run.Output, found,
        std::regex("NumberOfSplittings: ([0-9,]+); Done: 100% \\.\\.\\.\nNumberOfSwappings: ([0-9,]+)\n"
                   "NumberOfComparisons: ([0-9,]+)\n")));
    sum.Splittings += TestSupport::NumberOf(found[1].str());
    sum.Swappings += TestSupport::NumberOf(found[2].str());
    sum.Comparisons += TestSupport::NumberOf(found[3].str());
    std::filesystem::remove(dir / name);
  }
  std::filesystem::remove(dir / "Keltrum.txt");
  return sum;
}

TEST(MergeRun, TranscriptsOfMultiChunkRunsOnOneThread) {
  if (!CanPin(1)) GTEST_SKIP() << "taskset cannot pin the sorter to one processor";
  // Beyond the area: three full chunks of a third of it and a fourth of 2,000 lines.
  const std::vector<std::string> lines = LettersOf63(3 * LinesOf64PerSlot + 2000, 5);
  auto part = [&](std::size_t from, std::size_t to) {
    return Lines({lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(to)});
  };
  std::vector<std::string> chunks = {part(0, LinesOf64PerSlot), part(LinesOf64PerSlot, 2 * LinesOf64PerSlot),
                                     part(2 * LinesOf64PerSlot, 3 * LinesOf64PerSlot),
                                     part(3 * LinesOf64PerSlot, lines.size())};
  ScratchDir dir;
  FastCounters fast = FastCountersOf(dir, chunks);
  const std::string input = Lines(lines);
  WriteFile(dir / "in.txt", input);
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    ProgramRun run =
        RunSorter(dir, {"in.txt", "/merge", descending ? "/descend" : "/ascend", "1"}, {"taskset", "-c", "0"});
    ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
    const std::string count = Grouped(lines.size());
    std::string report = Report(run.Output);
    std::smatch merged;
    ASSERT_TRUE(std::regex_search(report, merged, std::regex("NumberOfMergeComparisons: ([0-9,]+)\n")));
    // A loser tree over four runs has two levels: at least one and at most two comparisons
    // for each line written, and the first matches of each range's tree.
    std::uint64_t mergeComparisons = TestSupport::NumberOf(merged[1].str());
    EXPECT_GE(mergeComparisons, lines.size());
    EXPECT_LE(mergeComparisons, lines.size() * 2 + 64 * 4);
    EXPECT_EQ(report, "Size of input file: " + Grouped(input.size()) +
                          "\n"
                          "Allocating 1MB block ... OK!\n"
                          "Threads: 1\n"
                          "Sorting chunks into runs ...\n"
                          "* Chunks: 4; Done >NN% ...\n"
                          "Lines encountered: " +
                          count +
                          "\n"
                          "Longest line (including CR if present): 63\n"
                          "NumberOfSplittings: " +
                          Grouped(fast.Splittings) +
                          "\n"
                          "NumberOfSwappings: " +
                          Grouped(fast.Swappings) +
                          "\n"
                          "NumberOfComparisons: " +
                          Grouped(fast.Comparisons) +
                          "\n"
                          "The time to sort " +
                          count +
                          " items via Quicksort+Insertionsort was N clocks.\n"
                          "Reading time: N clocks.\n"
                          "Writing time: N clocks.\n"
                          "Chunks time: N clocks.\n"
                          "Merging 4 runs in 1 pass, at most 4 at a time ...\n"
                          "* Pass: 1 of 1; Done: 100% ...\n"
                          "NumberOfMergeComparisons: " +
                          merged[1].str() +
                          "\n"
                          "Dumped " +
                          count +
                          " lines.\n"
                          "OK! Incoming and resultant file's sizes match.\n"
                          "Merge time: N clocks.\n"
                          "Total time: N clocks.\n"
                          "Performance: N bytes/clock.\n"
                          "Done successfully.\n");
    CheckProgressLines(run.Output, chunks.size());
    EXPECT_TRUE(SameLines(ReadFile(dir / "Keltrum.txt"), SortedLines(input, descending)));
    EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"}));
  }
}

TEST(MergeRun, ChunksThatFillTheAreaOrASlotExactly) {
  const std::vector<std::string> lines = LettersOf63(4 * LinesOf64PerSlot + 1, 8);
  struct Case {
    std::size_t Lines;
    const char* Chunks;  // the closing line's count
    const char* Merge;   // the merge's heading; nullptr: one chunk, dumped
  } cases[] = {
      {LinesOf64PerArea, "1", nullptr},
      {LinesOf64PerArea + 1, "4", "Merging 4 runs in 1 pass, at most 4 at a time ...\n"},
      {4 * LinesOf64PerSlot, "4", "Merging 4 runs in 1 pass, at most 4 at a time ...\n"},
      {4 * LinesOf64PerSlot + 1, "5", "Merging 5 runs in 1 pass, at most 5 at a time ...\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string input = Lines({lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(c.Lines)});
    WriteFile(dir / "in.txt", input);
    ProgramRun run = RunSorter(dir, {"in.txt", "/merge", "/descend", "1"});
    ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
    std::string report = Report(run.Output);
    SCOPED_TRACE(c.Lines);
    EXPECT_NE(report.find(std::string("* Chunks: ") + c.Chunks + "; Done >NN% ...\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("Dumping the sorted data ...\n") != std::string::npos, c.Merge == nullptr) << report;
    if (c.Merge != nullptr) {
      EXPECT_NE(report.find(c.Merge), std::string::npos) << report;
    }
    EXPECT_TRUE(SameLines(ReadFile(dir / "Keltrum.txt"), SortedLines(input, true)));
  }
}

TEST(MergeRun, OneChunkIsDumpedFromMemoryWithTheCountersOfFast) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", Lines(std::vector<std::string>(20, "same")));
  ProgramRun run = RunSorter(dir, {"in.txt", "/merge", "/ascend", "16"},
                             CanPin(1) ? std::vector<std::string>{"taskset", "-c", "0"} : std::vector<std::string>{});
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  std::string threads = CanPin(1) ? "1" : "[0-9]+";
  std::string report = Report(run.Output);
  EXPECT_TRUE(
      std::regex_match(report, std::regex("Size of input file: 100\n"
                                          "Allocating 16MB block \\.\\.\\. OK!\n"
                                          "Threads: " +
                                          threads +
                                          "\n"
                                          "Sorting chunks into runs \\.\\.\\.\n"
                                          "\\* Chunks: 1; Done >NN% \\.\\.\\.\n"
                                          "Lines encountered: 20\n"
                                          "Longest line \\(including CR if present\\): 4\n"
                                          "NumberOfSplittings: 3\n"
                                          "NumberOfSwappings: 14\n"
                                          "NumberOfComparisons: 59\n"
                                          "The time to sort 20 items via Quicksort\\+Insertionsort was N clocks\\.\n"
                                          "Reading time: N clocks\\.\n"
                                          "Chunks time: N clocks\\.\n"
                                          "Dumping the sorted data \\.\\.\\.\n"
                                          "\\* Done: 100% \\.\\.\\.\n"
                                          "Dumped 20 lines\\.\n"
                                          "OK! Incoming and resultant file's sizes match\\.\n"
                                          "Dump time: N clocks\\.\n"
                                          "Total time: N clocks\\.\n"
                                          "Performance: N bytes/clock\\.\n"
                                          "Done successfully\\.\n")))
      << report;
  EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), ReadFile(dir / "in.txt"));
}

// An input that fits the block whole is read in pieces of 4 MB on every thread: lines that
// cross the pieces' edges, the longest of them across one, keep the counters of /fast; a
// line too long or bytes after the last LF are still found where they are.
TEST(MergeRun, AnInputReadWholeInPiecesKeepsTheCountersOfFast) {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  for (int k = 0; bytes < 9'500'000; ++k) {
    lines.push_back("line " + std::to_string(k * 7919 % 1000003) + std::string(k % 50, 'x'));
    bytes += lines.back().size() + 1;
    if (bytes > (4u << 20) - 1500 && bytes < (4u << 20)) {  // a line of 2049 bytes over the first edge
      lines.push_back(std::string(2049, 'L'));
      bytes += 2050;
    }
  }
  const std::string input = Lines(lines);
  struct Case {
    const char* Name;
    std::string Input;
    int ExitCode;
    std::string Expected;  // a pattern of the report after "Threads"
  } cases[] = {
      {"whole lines in three pieces", input, 0,
       "(.*\n)*Lines encountered: " + Grouped(lines.size()) +
           "\nLongest line \\(including CR if present\\): 2049\n(.*\n)*Dumped " + Grouped(lines.size()) +
           " lines\\.\n(.*\n)*"},
      {"a line too long in the third piece", input + std::string(2050, 'y') + "\n", 14,
       "(.*\n)*Velmar_Keltrum: Line " + Grouped(lines.size() + 1) + ", at byte offset " + Grouped(input.size()) +
           " of the input, has more than 2049 bytes before its LF\\.\nA line longer than 2049 found, "
           "termination\\.\n"},
      {"bytes after the last LF", input + "tail", 13,
       "(.*\n)*Dumped " + Grouped(lines.size()) +
           " lines\\.\nFailure! Incoming and resultant file's sizes mismatch\\?!\\.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    WriteFile(dir / "in.txt", c.Input);
    ProgramRun run = RunSorter(dir, {"in.txt", "/merge", "/ascend", "64"});
    ASSERT_EQ(run.ExitCode, c.ExitCode) << Describe(run, dir.Path());
    const std::string report = Report(run.Output);
    EXPECT_TRUE(std::regex_match(report, std::regex(c.Expected))) << report;
    if (c.ExitCode != 0) continue;
    EXPECT_TRUE(SameLines(ReadFile(dir / "Keltrum.txt"), SortedLines(c.Input)));
    ProgramRun fast = RunSorter(dir, {"in.txt", "/fast", "/ascend", "64"});
    ASSERT_EQ(fast.ExitCode, 0) << Describe(fast, dir.Path());
    const std::string fastReport = StayingLines(fast.Output);
    for (const char* counter : {"NumberOfSwappings: [0-9,]+\n", "NumberOfComparisons: [0-9,]+\n"}) {
      std::smatch inMerge, inFast;
      ASSERT_TRUE(std::regex_search(report, inMerge, std::regex(counter)));
      ASSERT_TRUE(std::regex_search(fastReport, inFast, std::regex(counter)));
      EXPECT_EQ(inMerge[0].str(), inFast[0].str());
    }
  }
}

TEST(MergeRun, OutputIsTheReferenceOrder) {
  std::mt19937 random(21);
  std::vector<std::string> prefixed;  // equal in their first 8 bytes, different after
  for (int k = 0; k < 60000; ++k)
    prefixed.push_back("12345678" + std::to_string(random() % 100000) + (k % 3 ? "\r" : ""));
  std::vector<std::string> endings;  // the same text with CR LF and with LF
  for (int k = 0; k < 40000; ++k) endings.push_back("line " + std::to_string(k % 7000) + (k % 2 ? "\r" : ""));
  struct Case {
    const char* Name;
    std::vector<std::string> Lines;
    const char* Megabytes;
  } cases[] = {
      {"varied lines, many chunks", VariedLines(3 << 20, 9), "1"},
      {"varied lines, one chunk", VariedLines(1 << 20, 10), "64"},
      {"lines that differ only after 8 bytes", prefixed, "1"},
      {"CR LF and LF endings of the same text", endings, "1"},
      {"equal lines", std::vector<std::string>(150000, "equal"), "1"},
      {"the longest accepted lines", std::vector<std::string>(1200, std::string(2049, 'x')), "1"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string input = Lines(c.Lines);
    WriteFile(dir / "in.txt", input);
    for (bool descending : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (descending ? ", descending" : ", ascending"));
      ProgramRun run = RunSorter(dir, {"in.txt", "/merge", descending ? "/descend" : "/ascend", c.Megabytes});
      ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
      EXPECT_TRUE(SameLines(ReadFile(dir / "Keltrum.txt"), SortedLines(input, descending)));
    }
  }
}

TEST(MergeRun, AnEarlierResultReachedThroughALinkIsReplacedBesideItsTarget) {
  // The link stays, the file it leads to takes the new lines, and neither folder keeps
  // anything else: the earlier file's content goes with its name.
  for (const char* megabytes : {"64", "1"}) {
    SCOPED_TRACE(std::string("block ") + megabytes);
    ScratchDir dir;
    const std::string input = Lines(VariedLines(3 << 20, 12));
    WriteFile(dir / "in.txt", input);
    std::filesystem::create_directory(dir / "results");
    WriteFile(dir / "results" / "sorted.txt", "an earlier result\n");
    std::filesystem::create_symlink("results/sorted.txt", dir / "Keltrum.txt");
    ProgramRun run = RunSorter(dir, {"in.txt", "/merge", "/ascend", megabytes});
    ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "Keltrum.txt"));
    EXPECT_TRUE(SameLines(ReadFile(dir / "results" / "sorted.txt"), SortedLines(input, false)));
    EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt", "results"}));
    EXPECT_EQ(Entries(dir / "results"), (std::set<std::string>{"sorted.txt"}));
  }
}

TEST(MergeRun, SameCountersAndOutputOnOneAndOnSeveralThreads) {
  if (!CanPin(2)) GTEST_SKIP() << "needs two processors and taskset";
  ScratchDir dir;
  const std::string input = Lines(VariedLines(8 << 20, 13));
  WriteFile(dir / "in.txt", input);
  const std::string reference = SortedLines(input);
  // The affinity mask gives the thread count; a run on every processor of which the system
  // refuses the threads from the third on sorts with the two that started.
  struct Variant {
    std::vector<std::string> Prefix;
    std::vector<std::string> Hooks;  // the hooked sorter's; none: the program itself
    const char* Threads;
  } variants[] = {
      {{"taskset", "-c", "0"}, {}, "Threads: 1\n"},
      {{"taskset", "-c", "0-1"}, {}, "Threads: 2\n"},
      {{}, {"refuse=2"}, "Threads: 2\n"},
  };
  for (const char* megabytes : {"2", "64"}) {
    std::vector<std::string> reports;
    for (const Variant& v : variants) {
      const std::vector<std::string> args{"in.txt", "/merge", "/ascend", megabytes};
      ProgramRun run = v.Hooks.empty() ? RunSorter(dir, args, v.Prefix) : RunHooked(dir, v.Hooks, args, v.Prefix);
      SCOPED_TRACE(std::string(megabytes) + " MB, " + v.Threads);
      ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
      EXPECT_NE(run.Output.find(v.Threads), std::string::npos) << StayingLines(run.Output);
      reports.push_back(std::regex_replace(Report(run.Output), std::regex("Threads: [0-9]+\n"), ""));
      EXPECT_TRUE(SameLines(ReadFile(dir / "Keltrum.txt"), reference));
    }
    EXPECT_EQ(reports[0], reports[1]) << megabytes << " MB";
    EXPECT_EQ(reports[0], reports[2]) << megabytes << " MB";
  }
}

TEST(MergeRun, SeveralPassesWhenTheRunsOutnumberTheFanIn) {
  // A 1 MB block gives each of at most 15 runs 64 KB of it: 17 chunks of lines of 64 bytes
  // take two passes, the first merging 15 runs into one and leaving 2 as they are.
  ScratchDir dir;
  const std::string input = Lines(LettersOf63(16 * LinesOf64PerSlot + 700, 17));
  WriteFile(dir / "in.txt", input);
  const std::string references[2] = {SortedLines(input, false), SortedLines(input, true)};
  struct Case {
    const char* Name;
    std::vector<std::string> Hooks;  // the hooked sorter's; none: the program itself
    std::vector<std::string> Prefix;
  } cases[] = {
      {"the program", {}, {}},
      {"a named runs file, removed at once", {"named"}, {}},
      {"one thread", {}, {"taskset", "-c", "0"}},
  };
  std::vector<std::string> reports;
  for (const Case& c : cases) {
    if (!c.Prefix.empty() && !CanPin(1)) continue;
    for (bool descending : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (descending ? ", descending" : ", ascending"));
      const std::vector<std::string> args{"in.txt", "/merge", descending ? "/descend" : "/ascend", "1"};
      ProgramRun run = c.Hooks.empty() ? RunSorter(dir, args, c.Prefix) : RunHooked(dir, c.Hooks, args, c.Prefix);
      ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
      std::string report = Report(run.Output);
      EXPECT_NE(report.find("Merging 17 runs in 2 passes, at most 15 at a time ...\n"
                            "* Pass: 1 of 2; Done >NN% ...\n"
                            "* Pass: 2 of 2; Done: 100% ...\n"),
                std::string::npos)
          << report;
      CheckProgressLines(run.Output, 17);
      EXPECT_TRUE(SameLines(ReadFile(dir / "Keltrum.txt"), references[descending]));
      EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"}));
      if (!descending) reports.push_back(std::regex_replace(report, std::regex("Threads: [0-9]+\n"), ""));
    }
  }
  for (const std::string& report : reports) EXPECT_EQ(report, reports[0]) << "the counters of every pass";
}

TEST(MergeRun, FailuresPrintTheirMessageAndExitCode) {
  const std::string threeChunks = Lines(VariedLines(3 << 20, 23));
  struct Case {
    const char* Name;
    std::string Input;  // content of in.txt
    std::vector<std::string> Args;
    std::string Expected;  // staying lines after the banner, as a pattern
    int ExitCode;
  } cases[] = {
      {"block of 0 MB",
       "a\n",
       {"in.txt", "/merge", "/ascend", "0"},
       "Velmar_Keltrum: /merge needs a PhysicalBlockInMB of at least 1; 0 is too small\\.\n",
       1},
      {"negative block",
       "a\n",
       {"in.txt", "/merge", "/ascend", "-5"},
       "Velmar_Keltrum: /merge needs a PhysicalBlockInMB of at least 1; -5 is too small\\.\n",
       1},
      {"block without digits",
       "a\n",
       {"in.txt", "/merge", "/ascend", "abc"},
       "Velmar_Keltrum: /merge needs a PhysicalBlockInMB of at least 1; 0 is too small\\.\n",
       1},
      {"direction checked before the block", "a\n", {"in.txt", "/merge", "ascend", "0"}, "", 1},
      {"mode in capitals", "a\n", {"in.txt", "/MERGE", "/ascend", "1"}, "", 1},
      {"missing file",
       "a\n",
       {"missing.txt", "/merge", "/ascend", "1"},
       "Velmar_Keltrum: Can't open file missing.txt \n",
       1},
      {"directory as input", "a\n", {".", "/merge", "/ascend", "1"}, "Velmar_Keltrum: Can't open file \\. \n", 1},
      {"the output as input",
       "a\n",
       {"Keltrum.txt", "/merge", "/ascend", "1"},
       "Size of input file: 2\nVelmar_Keltrum: Input file Keltrum.txt is the output file 'Keltrum.txt' itself; refusing to overwrite it\\.\n",
       1},
      {"empty file",
       "",
       {"in.txt", "/merge", "/ascend", "1"},
       "Size of input file: 0\nAllocating 1MB block \\.\\.\\. OK!\nThreads: [0-9]+\nSorting chunks into runs \\.\\.\\.\n"
       "Velmar_Keltrum: Not a single \\[CR\\]LF line found!\n\n",
       1},
      {"no LF",
       std::string(500, 'n'),
       {"in.txt", "/merge", "/ascend", "1"},
       "Size of input file: 500\nAllocating 1MB block \\.\\.\\. OK!\nThreads: [0-9]+\nSorting chunks into runs \\.\\.\\.\n"
       "Velmar_Keltrum: Not a single \\[CR\\]LF line found!\n\n",
       1},
      {"more than 2049 bytes and no LF",
       std::string(5000, 'n'),
       {"in.txt", "/merge", "/ascend", "1"},
       "(.*\n)*Velmar_Keltrum: Line 1, at byte offset 0 of the input, has more than 2049 bytes before its LF\\.\n"
       "A line longer than 2049 found, termination\\.\n",
       14},
      {"a line too long in a later chunk",
       threeChunks + std::string(2049, 'x') + "\r\nlast\n",
       {"in.txt", "/merge", "/ascend", "1"},
       "(.*\n)*Velmar_Keltrum: Line " + Grouped(std::count(threeChunks.begin(), threeChunks.end(), '\n') + 1) +
           ", at byte offset " + Grouped(threeChunks.size()) +
           " of the input, has more than 2049 bytes before its LF\\.\nA line longer than 2049 found, termination\\.\n",
       14},
      {"bytes after the last line, many chunks",
       threeChunks + "tail",
       {"in.txt", "/merge", "/descend", "1"},
       "(.*\n)*Dumped [0-9,]+ lines\\.\nFailure! Incoming and resultant file's sizes mismatch\\?!\\.\n",
       13},
      {"bytes after the last line, one chunk",
       "b\na\ntail",
       {"in.txt", "/merge", "/ascend", "1"},
       "(.*\n)*Dumped 2 lines\\.\nFailure! Incoming and resultant file's sizes mismatch\\?!\\.\n",
       13},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "in.txt", c.Input);
    WriteFile(dir / "Keltrum.txt", c.Args[0] == "Keltrum.txt" ? "a\n" : "an earlier result\n");
    ProgramRun run = RunSorter(dir, c.Args);
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_TRUE(std::regex_match(Report(run.Output), std::regex(c.Expected))) << Report(run.Output);
    // However far the run got, the earlier result stays as it was: the new output is put in
    // place only once it is complete and verified.
    EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), c.Args[0] == "Keltrum.txt" ? "a\n" : "an earlier result\n");
    EXPECT_EQ(ReadFile(dir / "in.txt"), c.Input);
    EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"}));
  }
}

TEST(MergeRun, AFailedWriteNamesTheFileAndTheReason) {
  const std::string threeChunks = Lines(VariedLines(3 << 20, 29));
  const std::string oneChunk = Lines(VariedLines(2 << 20, 30));
  struct Case {
    const char* Name;
    const std::string* Input;
    const char* Megabytes;
    bool OutputIsFull;  // Keltrum.txt is a link to /dev/full
    std::vector<std::string> Prefix;
    const char* Message;
  } cases[] = {
      {"runs file over the file size limit",
       &threeChunks,
       "1",
       false,
       {"prlimit", "--fsize=300000"},
       "Velmar_Keltrum: Can't write the runs file beside 'Keltrum.txt': File too large.\n"},
      {"output over the file size limit",
       &oneChunk,
       "64",
       false,
       {"prlimit", "--fsize=300000"},
       "Velmar_Keltrum: Can't write file 'Keltrum.txt': File too large.\n"},
      {"output on a full device after a merge",
       &threeChunks,
       "1",
       true,
       {},
       "Velmar_Keltrum: Can't write file 'Keltrum.txt': No space left on device.\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "in.txt", *c.Input);
    if (c.OutputIsFull)
      std::filesystem::create_symlink("/dev/full", dir / "Keltrum.txt");
    else
      WriteFile(dir / "Keltrum.txt", "an earlier result\n");
    ProgramRun run = RunSorter(dir, {"in.txt", "/merge", "/ascend", c.Megabytes}, c.Prefix);
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    EXPECT_EQ(run.ExitCode, 13);
    EXPECT_TRUE(run.Output.ends_with(c.Message));
    EXPECT_TRUE(TestSupport::SameLines(ReadFile(dir / "in.txt"), *c.Input));
    EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"}));
  }
}

// Runs the sorter (or, with hooks, the hooked one) on args in dir with its console on a
// terminal, and at once when the merge is announced runs act on it while it stands still.
// act runs only when the run was stopped in time; stopped tells whether it was.
ProgramRun StopAtTheMerge(const ScratchDir& dir, std::vector<std::string> hooks, const std::vector<std::string>& args,
                          const std::function<void(pid_t)>& act, bool& stopped) {
  TestSupport::RunOptions options;
  options.OutputOnTerminal = true;  // the lines arrive as they are printed
  options.Trigger = "Merging ";
  options.TimeLimitSeconds = 120;
  options.OnTrigger = [&](pid_t pid, const std::string&) {
    stopped = TestSupport::WhileStopped(pid, [&] { act(pid); });
  };
  hooks.push_back("--");
  hooks.insert(hooks.end(), args.begin(), args.end());
  return TestSupport::RunProgram(HookedSorter, hooks, dir.Path(), options);
}

TEST(MergeRun, AMergeKilledMidwayLeavesTheEarlierResultAndNothingElse) {
  // Stopped as soon as the merge is announced, with the runs file and the output open: no
  // name reaches either, and once the run is killed the earlier result is all there is.
  ScratchDir dir;
  WriteFile(dir / "in.txt", Lines(VariedLines(24 << 20, 31)));
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named runs file" : "unnamed runs file");
    WriteFile(dir / "Keltrum.txt", "an earlier result\n");
    bool stopped = false;
    ProgramRun run = StopAtTheMerge(
        dir, named ? std::vector<std::string>{"named"} : std::vector<std::string>{},
        {"in.txt", "/merge", "/ascend", "1"},
        [&](pid_t pid) {
          EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"}));
          kill(pid, SIGKILL);
        },
        stopped);
    EXPECT_TRUE(stopped) << "the merge ended before it could be stopped\n" << Describe(run, dir.Path());
    EXPECT_EQ(run.KilledBy, SIGKILL);
    EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"}));
    EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), "an earlier result\n");
  }
}

TEST(MergeRun, AnInputChangedBeforeTheMergeIsReportedNotVerified) {
  // Every chunk has been read and written as a run when the input is rewritten in place
  // with other lines of the same size; the output would hold the old lines, so the run
  // neither calls it a success nor puts it in place.
  ScratchDir dir;
  const std::string input = Lines(VariedLines(24 << 20, 43));
  WriteFile(dir / "in.txt", input);
  WriteFile(dir / "Keltrum.txt", "an earlier result\n");
  const timespec past[2] = {{946684800, 0}, {946684800, 0}};  // any later write shows in the times
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "in.txt").c_str(), past, 0), 0);
  std::string rewritten = input;
  std::reverse(rewritten.begin(), rewritten.end());
  bool stopped = false;
  ProgramRun run = StopAtTheMerge(
      dir, {}, {"in.txt", "/merge", "/ascend", "1"}, [&](pid_t) { WriteFile(dir / "in.txt", rewritten); }, stopped);
  EXPECT_TRUE(stopped) << "the run ended before it could be stopped\n" << Describe(run, dir.Path());
  EXPECT_EQ(run.ExitCode, 13) << Describe(run, dir.Path());
  std::string report = StayingLines(run.Output);
  EXPECT_TRUE(
      report.ends_with("Velmar_Keltrum: Input file in.txt changed during the run; Keltrum.txt may be out of order.\n"))
      << report;
  EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), "an earlier result\n");
  EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"}));
}

TEST(MergeRun, TwoRunsWithoutAnEarlierResultNeverMix) {
  // Neither run finds a Keltrum.txt to lock: the one that ends first puts its output in
  // place, and the other, finding the name taken when it ends, leaves it alone.
  ScratchDir dir;
  const std::string input = Lines(VariedLines(24 << 20, 47));
  WriteFile(dir / "in.txt", input);
  WriteFile(dir / "small.txt", "b\nc\na\n");
  bool stopped = false;
  ProgramRun second;
  ProgramRun first = StopAtTheMerge(
      dir, {}, {"in.txt", "/merge", "/ascend", "1"},
      [&](pid_t) {
        second = RunSorter(dir, {"small.txt", "/merge", "/ascend", "1"});
      },
      stopped);
  EXPECT_TRUE(stopped) << "the run ended before it could be stopped\n" << Describe(first, dir.Path());
  EXPECT_EQ(second.ExitCode, 0) << Describe(second, dir.Path());
  EXPECT_EQ(first.ExitCode, 13) << Describe(first, dir.Path());
  EXPECT_TRUE(
      StayingLines(first.Output)
          .ends_with("Keltrum: 'Keltrum.txt' was replaced during the run; it is not the file this run wrote.\n"))
      << StayingLines(first.Output);
  EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), "a\nb\nc\n");
  EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "small.txt", "Keltrum.txt"}));
}

#if !SUITE_SANITIZED
// Peak resident memory and address-space limits mean nothing under the sanitizers, which
// reserve far more than any such figure; these run in the plain build only.

// The peak resident size in megabytes of one run of the sorter with args in dir, as the
// suite's timer reads it at the sorter's exit; -1 where the timer cannot trace it.
int PeakResidentMegabytes(const ScratchDir& dir, const std::vector<std::string>& args, ProgramRun& run) {
  std::vector<std::string> words{Sorter};
  words.insert(words.end(), args.begin(), args.end());
  run = TestSupport::RunProgram(PROGRAM_TIMER, words, dir.Path());
  std::smatch found;
  if (!std::regex_search(run.Output, found, std::regex("Physical Memory = +([0-9]+) MB"))) return -1;
  return std::stoi(found[1].str());
}

TEST(MergeRun, PeakMemoryStaysWithinTheBlockAndAFewMegabytes) {
  ScratchDir dir;
  const std::string input = Lines(VariedLines(24 << 20, 37));
  const std::string reference = SortedLines(input);
  WriteFile(dir / "in.txt", input);
  for (int megabytes : {4, 16}) {
    ProgramRun run;
    int peak = PeakResidentMegabytes(dir, {"in.txt", "/merge", "/ascend", std::to_string(megabytes)}, run);
    if (peak < 0) GTEST_SKIP() << "the timer cannot trace here: " << run.Output;
    EXPECT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
    EXPECT_NE(run.Output.find("Merging "), std::string::npos) << "a run of several chunks";
    EXPECT_LE(peak, megabytes + 16) << megabytes << " MB block";
    EXPECT_TRUE(SameLines(ReadFile(dir / "Keltrum.txt"), reference));
  }
}

TEST(MergeRun, ABlockTheMachineCannotBackIsCutDownToWhatCanBeHad) {
  ScratchDir dir;
  const std::string input = Lines(VariedLines(6 << 20, 41));
  WriteFile(dir / "in.txt", input);
  ProgramRun run = RunSorter(dir, {"in.txt", "/merge", "/ascend", "100000"}, {"prlimit", "--as=268435456"});
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  std::smatch found;
  ASSERT_TRUE(std::regex_search(
      run.Output, found,
      std::regex(
          "\nAllocating 100000MB block \\.\\.\\. UNSUCCESSFUL! Using ([0-9]+)MB, the largest block to be had\\.\n")))
      << run.Output;
  EXPECT_GE(std::stoi(found[1].str()), 64);
  EXPECT_LT(std::stoi(found[1].str()), 256);
  EXPECT_TRUE(SameLines(ReadFile(dir / "Keltrum.txt"), SortedLines(input)));
}

TEST(MergeRun, ABlockRefusedAfterItsProbeIsTriedSmaller) {
  // Other programs take memory between the probe and the allocation: the block that the
  // probe found is refused too (the test build refuses the first two allocations), and a
  // smaller one is taken instead.
  ScratchDir dir;
  const std::string input = Lines(VariedLines(6 << 20, 53));
  WriteFile(dir / "in.txt", input);
  ProgramRun run =
      RunHooked(dir, {"refuse-block=2"}, {"in.txt", "/merge", "/ascend", "100000"}, {"prlimit", "--as=268435456"});
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  std::smatch found;
  ASSERT_TRUE(std::regex_search(
      run.Output, found,
      std::regex(
          "\nAllocating 100000MB block \\.\\.\\. UNSUCCESSFUL! Using ([0-9]+)MB, the largest block to be had\\.\n")))
      << run.Output;
  EXPECT_GE(std::stoi(found[1].str()), 32);
  EXPECT_LT(std::stoi(found[1].str()), 192);
  EXPECT_TRUE(SameLines(ReadFile(dir / "Keltrum.txt"), SortedLines(input)));
}
#endif

}  // namespace
