// Runs of the built sorter in the /unique mode: outputs against GNU sort -u on inputs with
// and without duplicates inside and across chunks, several passes, the report's counts, the
// counters on one thread and on several, and a failed run that leaves nothing behind.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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
using TestSupport::MixedLines;
using TestSupport::ProgramRun;
using TestSupport::ReadFile;
using TestSupport::SameLines;
using TestSupport::ScratchDir;
using TestSupport::StayingLines;
using TestSupport::WriteFile;

const std::string Sorter = PROGRAM_VELMAR_KELTRUM;

ProgramRun RunSorter(const ScratchDir& dir, const std::vector<std::string>& args,
                     const std::vector<std::string>& prefix = {}) {
  return TestSupport::RunProgram(Sorter, args, dir.Path(), prefix);
}

// GNU sort -u of dir's in.txt in the C locale, or nothing when it cannot run. Its order is
// the sorter's on lines whose bytes all sort after the LF.
std::string GnuSortUnique(const ScratchDir& dir, bool descending) {
  const std::string command = "cd '" + dir.Path().string() + "' && LC_ALL=C sort -u " + (descending ? "-r " : "") +
                              "in.txt > gnu.txt 2> /dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::string sorted = ReadFile(dir / "gnu.txt");
  std::filesystem::remove(dir / "gnu.txt");
  return sorted;
}

// count seeded distinct lines of 63 letters (64 bytes with their LF).
std::vector<std::string> DistinctLettersOf63(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::set<std::string> seen;
  std::vector<std::string> lines;
  while (lines.size() < count) {
    std::string line(63, 'a');
    for (char& c : line) c = static_cast<char>('a' + random() % 26);
    if (seen.insert(line).second) lines.push_back(line);
  }
  return lines;
}

// A 1 MB block reads an input larger than its chunk area in chunks of 4,550 lines of 64
// bytes each (a third of the area, less the lines' offsets and the sort's entries).
constexpr std::size_t LinesOf64PerSlot = 4550;

// The lines of the report that /unique adds and the ones whose counts it changes.
struct UniqueReport {
  std::uint64_t Encountered = 0, Distinct = 0, Dropped = 0, DroppedBytes = 0, Dumped = 0;
  bool Verified = false;
  std::string Merging;  // the "Merging ..." line, when the run merged runs
};
UniqueReport ReportOf(const std::string& console) {
  const std::string staying = StayingLines(console);
  UniqueReport report;
  std::smatch found;
  if (std::regex_search(staying, found, std::regex("Lines encountered: ([0-9,]+)\n")))
    report.Encountered = TestSupport::NumberOf(found[1]);
  if (std::regex_search(
          staying, found,
          std::regex("Distinct lines: ([0-9,]+)\nDuplicate lines dropped: ([0-9,]+) \\(([0-9,]+) bytes\\)\n"
                     "Dumped ([0-9,]+) lines\\.\n"))) {
    report.Distinct = TestSupport::NumberOf(found[1]);
    report.Dropped = TestSupport::NumberOf(found[2]);
    report.DroppedBytes = TestSupport::NumberOf(found[3]);
    report.Dumped = TestSupport::NumberOf(found[4]);
  }
  report.Verified =
      staying.find("\nOK! Resultant file's size is the incoming file's less the duplicate lines dropped.\n") !=
      std::string::npos;
  if (std::regex_search(staying, found, std::regex("Merging [^\n]*\n"))) report.Merging = found[0];
  return report;
}

// The same line set repeated: every chunk of a 1 MB block holds each line once, and each of
// its lines is in every other chunk too.
std::vector<std::string> Repeated(const std::vector<std::string>& lines, std::size_t times) {
  std::vector<std::string> all;
  for (std::size_t k = 0; k < times; ++k) all.insert(all.end(), lines.begin(), lines.end());
  return all;
}

TEST(UniqueRun, OutputIsGnuSortUniqueAndTheReportCountsTheDuplicates) {
  const std::vector<std::string> slot = DistinctLettersOf63(LinesOf64PerSlot, 5);
  std::vector<std::string> doubledFirstChunk;  // the first chunk's lines in pairs, the rest once
  for (std::size_t k = 0; k < LinesOf64PerSlot / 2; ++k) doubledFirstChunk.insert(doubledFirstChunk.end(), 2, slot[k]);
  const std::vector<std::string> rest = DistinctLettersOf63(3 * LinesOf64PerSlot, 6);
  doubledFirstChunk.insert(doubledFirstChunk.end(), rest.begin(), rest.end());
  std::vector<std::string> endings;  // the same text with CR LF and with LF: two lines each
  for (int k = 0; k < 150000; ++k) endings.push_back("word " + std::to_string(k % 5000) + (k % 2 ? "\r" : ""));
  const std::string bytesAfterLf = std::string(" !09AZaz~") + "\x0b\x7f\x80\xfe\xff";
  struct Case {
    const char* Name;
    std::vector<std::string> Lines;
    const char* Megabytes;
    const char* Merging;  // a pattern of the merge line, "" for a run of one chunk, null for any
  } cases[] = {
      {"no duplicates, several chunks", DistinctLettersOf63(3 * LinesOf64PerSlot + 100, 7), "1",
       "Merging 4 runs in 1 pass, at most 4 at a time \\.\\.\\.\n"},
      {"no duplicates, one chunk", DistinctLettersOf63(3000, 8), "1", ""},
      {"every line the same, several chunks", std::vector<std::string>(300000, "same"), "1",
       "Merging [0-9]+ runs in 1 pass[^\n]*\n"},
      {"every line the same, one chunk", std::vector<std::string>(1000, "same"), "1", ""},
      {"duplicates only across chunks", Repeated(slot, 4), "1",
       "Merging 4 runs in 1 pass, at most 4 at a time \\.\\.\\.\n"},
      {"duplicates only inside the first chunk", doubledFirstChunk, "1",
       "Merging 4 runs in 1 pass, at most 4 at a time \\.\\.\\.\n"},
      {"several passes", Repeated(slot, 17), "1", "Merging 17 runs in 2 passes, at most 15 at a time \\.\\.\\.\n"},
      {"CR LF and LF endings of the same text", endings, "1", "Merging [0-9]+ runs in 1 pass[^\n]*\n"},
      {"bytes from VT up, a quarter repeated", MixedLines(120000, 9, bytesAfterLf), "1", nullptr},
      {"bytes from VT up, one chunk", MixedLines(20000, 10, bytesAfterLf), "64", ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string input = Lines(c.Lines);
    WriteFile(dir / "in.txt", input);
    for (bool descending : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (descending ? ", descending" : ", ascending"));
      const std::string expected = GnuSortUnique(dir, descending);
      if (expected.empty()) GTEST_SKIP() << "needs GNU sort";
      ProgramRun run = RunSorter(dir, {"in.txt", "/unique", descending ? "/descend" : "/ascend", c.Megabytes});
      ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
      EXPECT_TRUE(SameLines(ReadFile(dir / "Keltrum.txt"), expected));
      const UniqueReport report = ReportOf(run.Output);
      const std::uint64_t distinct = std::count(expected.begin(), expected.end(), '\n');
      EXPECT_EQ(report.Encountered, c.Lines.size()) << StayingLines(run.Output);
      EXPECT_EQ(report.Distinct, distinct);
      EXPECT_EQ(report.Dumped, distinct);
      EXPECT_EQ(report.Dropped, c.Lines.size() - distinct);
      EXPECT_EQ(report.DroppedBytes, input.size() - expected.size());
      EXPECT_TRUE(report.Verified) << StayingLines(run.Output);
      if (c.Merging != nullptr) {
        EXPECT_TRUE(std::regex_match(report.Merging, std::regex(c.Merging))) << report.Merging;
      }
      EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"}));
    }
  }
}

TEST(UniqueRun, SameCountersAndOutputOnOneAndOnSeveralThreads) {
  if (!CanPin(4)) GTEST_SKIP() << "needs four processors and taskset";
  ScratchDir dir;
  const std::string input = Lines(MixedLines(200000, 31, "abcdefgh"));
  WriteFile(dir / "in.txt", input);
  for (const char* megabytes : {"1", "64"}) {
    std::vector<std::string> reports;
    std::vector<std::string> outputs;
    for (const char* cpus : {"0", "0-1", "0-3"}) {
      SCOPED_TRACE(std::string(megabytes) + " MB on processors " + cpus);
      ProgramRun run = RunSorter(dir, {"in.txt", "/unique", "/ascend", megabytes}, {"taskset", "-c", cpus});
      ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
      // Every line of the report but the times, the thread count and the progress.
      std::string report = StayingLines(run.Output);
      report = std::regex_replace(report, std::regex("[^\n]*(time|Performance|Threads|Done)[^\n]*\n"), "");
      reports.push_back(report);
      outputs.push_back(ReadFile(dir / "Keltrum.txt"));
    }
    EXPECT_EQ(reports[0], reports[1]);
    EXPECT_EQ(reports[0], reports[2]);
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
  }
}

TEST(UniqueRun, AFailedRunLeavesTheEarlierResultAndNothingElse) {
  const std::string manyChunks = Lines(MixedLines(60000, 41, "xyz"));
  struct Case {
    const char* Name;
    std::string Input;
    std::vector<std::string> Args;
    std::string Expected;  // a pattern of the staying lines
    int ExitCode;
  } cases[] = {
      {"block of 0 MB",
       "a\n",
       {"in.txt", "/unique", "/ascend", "0"},
       "(.*\n)*Velmar_Keltrum: /unique needs a PhysicalBlockInMB of at least 1; 0 is too small\\.\n",
       1},
      {"a line too long in a later chunk",
       manyChunks + std::string(3000, 'x') + "\n",
       {"in.txt", "/unique", "/descend", "1"},
       "(.*\n)*A line longer than 2049 found, termination\\.\n",
       14},
      {"bytes after the last line",
       manyChunks + "tail",
       {"in.txt", "/unique", "/ascend", "1"},
       "(.*\n)*Dumped [0-9,]+ lines\\.\nFailure! Incoming and resultant file's sizes mismatch\\?!\\.\n",
       13},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "in.txt", c.Input);
    WriteFile(dir / "Keltrum.txt", "an earlier result\n");
    ProgramRun run = RunSorter(dir, c.Args);
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_TRUE(std::regex_match(StayingLines(run.Output), std::regex(c.Expected))) << StayingLines(run.Output);
    EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), "an earlier result\n");
    EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"}));
  }
}

}  // namespace
