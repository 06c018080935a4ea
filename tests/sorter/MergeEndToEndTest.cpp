// Runs of the built sorter in the merge mode: transcripts of multi-chunk runs whose
// counters are those of /fast on each chunk alone, outputs against a reference sort, one
// thread against several, several merge passes, the failure rows, a stopped and killed
// merge, and the memory the mode takes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "Tuning.h"

namespace {

using TestSupport::Describe;
using TestSupport::ProgramRun;
using TestSupport::ReadFile;
using TestSupport::ScratchDir;
using TestSupport::WriteFile;

const std::string Sorter = PROGRAM_VELMAR_KELTRUM;
const std::string Knobs = PROGRAM_MERGE_KNOBS;

ProgramRun RunSorter(const ScratchDir& dir, const std::vector<std::string>& args,
                     const std::vector<std::string>& prefix = {}) {
  return TestSupport::RunProgram(Sorter, args, dir.Path(), prefix);
}

// The lines, each ended by an LF.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Every line of the text with its LF, sorted as unsigned bytes (reversed when descending),
// and joined again.
std::string ReferenceSort(const std::string& text, bool descending) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string::npos) break;
    lines.push_back(text.substr(at, lf - at + 1));
    at = lf + 1;
  }
  std::sort(lines.begin(), lines.end());
  if (descending) std::reverse(lines.begin(), lines.end());
  std::string joined;
  for (const std::string& line : lines) joined += line;
  return joined;
}

// A seeded mix of lines: CR LF and LF endings, equal lines, lines that differ only after
// their first 8 bytes, TAB, NUL and bytes above 127, and a few of the longest accepted.
std::vector<std::string> MixedLines(std::size_t bytes, unsigned seed) {
  static const char Alphabet[] = {'a', 'b', 'Z', '\t', '\0', '\x80', '\xfe', ' ', '~', 'q'};
  std::mt19937 random(seed);
  std::vector<std::string> lines;
  std::size_t total = 0;
  while (total < bytes) {
    std::string line;
    unsigned kind = random() % 10;
    if (kind < 2 && !lines.empty()) {
      line = lines[random() % lines.size()];
    } else if (kind < 4) {
      line = "samepre:" + std::to_string(random() % 5000);
    } else if (kind == 4 && random() % 50 == 0) {
      line = std::string(random() % 2 == 0 ? 2049 : 2048, 'L');
    } else {
      line.assign(random() % 60, 'a');
      for (char& c : line) c = Alphabet[random() % sizeof Alphabet];
    }
    if (line.size() < 2049 && random() % 4 == 0) line += '\r';
    total += line.size() + 1;
    lines.push_back(line);
  }
  return lines;
}

// Bytes of the chunk area of a block of the given megabytes: the block less its write buffer.
std::uint64_t AreaBytes(std::uint64_t megabytes) {
  std::uint64_t block = megabytes << 20;
  return block -
         std::clamp<std::uint64_t>(block / Tuning::MergeIoShare, Tuning::MergeIoMinBytes, Tuning::MergeIoMaxBytes);
}

// The chunks as the README states the rule: each the longest run of whole lines whose
// bytes, plus 8 bytes per line and 24 more, fit in the chunk area.
std::vector<std::string> ChunksByRule(const std::vector<std::string>& lines, std::uint64_t areaBytes) {
  std::vector<std::string> chunks(1);
  std::uint64_t count = 0;
  for (const std::string& line : lines) {
    if (chunks.back().size() + line.size() + 1 + 8 * (count + 1) + 24 > areaBytes) {
      chunks.emplace_back();
      count = 0;
    }
    chunks.back() += line + "\n";
    ++count;
  }
  return chunks;
}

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

// The lines that stay on the console (after the banner), with clock figures as N.
std::string StayingLines(const std::string& output) {
  std::string text;
  std::vector<Piece> pieces = Pieces(output);
  for (std::size_t k = 1; k < pieces.size(); ++k)
    if (pieces[k].End == '\n') text += pieces[k].Text + "\n";
  return std::regex_replace(text, std::regex("[0-9][0-9,]* (clocks\\.|bytes/clock\\.)"), "N $1");
}

// Checks the progress lines of a merge run: their shapes, the spinner turning one step at
// a time from "|", each chunk read before it is sorted and sorted before it is written,
// and the closing line's spinner following the last progress line's.
void CheckProgressLines(const std::string& output, std::uint64_t chunks) {
  static const std::regex ChunkLine(
      R"(([|/\-\\]) Chunk: ([0-9,]+); (Reading|Sorting|Writing); Done >[0-9]{2}% \.\.\.)");
  static const std::regex ChunksClosing(R"(([|/\-\\]) Chunks: ([0-9,]+); Done: 100% \.\.\.)");
  const std::string spinner = "|/-\\";
  std::size_t turn = 0;
  std::uint64_t chunk = 0;
  std::string stage;
  bool closed = false;
  for (const Piece& piece : Pieces(output)) {
    std::smatch found;
    if (piece.End == '\r' && std::regex_match(piece.Text, found, ChunkLine)) {
      ASSERT_FALSE(closed) << piece.Text;
      EXPECT_EQ(found[1].str()[0], spinner[turn % 4]) << piece.Text;
      ++turn;
      std::uint64_t number = std::stoull(found[2].str());
      if (number != chunk) {
        EXPECT_EQ(number, chunk + 1) << piece.Text;
        EXPECT_EQ(found[3].str(), "Reading") << piece.Text;
        chunk = number;
      } else {
        EXPECT_GE(std::string("Reading Sorting Writing").find(found[3].str()),
                  std::string("Reading Sorting Writing").find(stage))
            << piece.Text;
      }
      stage = found[3].str();
    } else if (piece.End == '\n' && std::regex_match(piece.Text, found, ChunksClosing)) {
      EXPECT_EQ(found[1].str()[0], spinner[turn % 4]);
      EXPECT_EQ(std::stoull(found[2].str()), chunks);
      closed = true;
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_GE(chunk, chunks);
}

// The sum of what /fast reports for each chunk written to a file of its own.
struct FastCounters {
  std::uint64_t Splittings = 0, Swappings = 0, Comparisons = 0;
};
std::uint64_t Number(const std::string& grouped) {
  std::string digits;
  for (char c : grouped)
    if (c != ',') digits += c;
  return std::stoull(digits);
}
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
    sum.Splittings += Number(found[1].str());
    sum.Swappings += Number(found[2].str());
    sum.Comparisons += Number(found[3].str());
    std::filesystem::remove(dir / name);
  }
  std::filesystem::remove(dir / "Keltrum.txt");
  return sum;
}

// What a directory holds, by name.
std::set<std::string> Entries(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Whether this process may run on at least count processors, and taskset can pin a child.
bool CanPin(int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < count) return false;
  return std::system("taskset -c 0 true > /dev/null 2>&1") == 0;
}

TEST(MergeRun, TranscriptsOfMultiChunkRunsOnOneThread) {
  if (!CanPin(1)) GTEST_SKIP() << "taskset cannot pin the sorter to one processor";
  std::vector<std::string> lines = MixedLines(3 << 20, 5);
  std::vector<std::string> chunks = ChunksByRule(lines, AreaBytes(1));
  ASSERT_GE(chunks.size(), 3u);
  ScratchDir dir;
  FastCounters fast = FastCountersOf(dir, chunks);
  const std::string input = Joined(lines);
  WriteFile(dir / "in.txt", input);
  std::size_t longest = 0;
  for (const std::string& line : lines) longest = std::max(longest, line.size());
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    ProgramRun run =
        RunSorter(dir, {"in.txt", "/merge", descending ? "/descend" : "/ascend", "1"}, {"taskset", "-c", "0"});
    ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
    const std::string n = std::to_string(chunks.size());
    const std::string count =
        std::regex_replace(std::to_string(lines.size()), std::regex("(\\d)(?=(\\d{3})+$)"), "$1,");
    auto grouped = [](std::uint64_t value) {
      return std::regex_replace(std::to_string(value), std::regex("(\\d)(?=(\\d{3})+$)"), "$1,");
    };
    std::string report = StayingLines(run.Output);
    std::smatch merged;
    ASSERT_TRUE(std::regex_search(report, merged, std::regex("NumberOfMergeComparisons: ([0-9,]+)\n")));
    std::uint64_t mergeComparisons = Number(merged[1].str());
    std::uint64_t levels = 0;  // of the loser tree over the runs
    while ((1u << levels) < chunks.size()) ++levels;
    EXPECT_GE(mergeComparisons, lines.size());
    EXPECT_LE(mergeComparisons, lines.size() * levels);
    EXPECT_EQ(std::regex_replace(report, std::regex("(^|\n)[|/\\-\\\\] (Chunks|Pass): "), "$1* $2: "),
              "Size of input file: " + grouped(input.size()) +
                  "\n"
                  "Allocating 1MB block ... OK!\n"
                  "Threads: 1\n"
                  "Sorting chunks into runs ...\n"
                  "* Chunks: " +
                  n +
                  "; Done: 100% ...\n"
                  "Lines encountered: " +
                  count +
                  "\n"
                  "Longest line (including CR if present): " +
                  std::to_string(longest) +
                  "\n"
                  "NumberOfSplittings: " +
                  grouped(fast.Splittings) +
                  "\n"
                  "NumberOfSwappings: " +
                  grouped(fast.Swappings) +
                  "\n"
                  "NumberOfComparisons: " +
                  grouped(fast.Comparisons) +
                  "\n"
                  "The time to sort " +
                  count +
                  " items via Quicksort+Insertionsort was N clocks.\n"
                  "Chunks time: N clocks.\n"
                  "Merging " +
                  n + " runs in 1 pass, at most " + n +
                  " at a time ...\n"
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
    EXPECT_NE(run.Output.find("| Pass: 1 of 1; Done >00% ...\r/ Pass: 1 of 1; Done: 100% ...\n"), std::string::npos);
    EXPECT_TRUE(ReadFile(dir / "Keltrum.txt") == ReferenceSort(input, descending));
    EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"}));
  }
}

TEST(MergeRun, ChunkThatFillsTheAreaExactly) {
  // Lines of 64 bytes take 72 bytes each with their offsets: 13,653 of them and 24 bytes
  // fill the area of a 1 MB block exactly, so one more line starts a second chunk.
  const std::uint64_t fit = (AreaBytes(1) - 24) / 72;
  ASSERT_EQ(fit * 72 + 24, AreaBytes(1));
  std::mt19937 random(8);
  std::vector<std::string> lines;
  for (std::uint64_t k = 0; k <= fit; ++k) {
    std::string line(63, 'a');
    for (char& c : line) c = static_cast<char>('a' + random() % 26);
    lines.push_back(line);
  }
  for (std::uint64_t count : {fit, fit + 1}) {
    ScratchDir dir;
    std::vector<std::string> part(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count));
    WriteFile(dir / "in.txt", Joined(part));
    ProgramRun run = RunSorter(dir, {"in.txt", "/merge", "/descend", "1"});
    ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
    std::string report = StayingLines(run.Output);
    SCOPED_TRACE(count);
    EXPECT_NE(report.find(std::string(" Chunks: ") + (count == fit ? "1" : "2") + "; Done: 100% ...\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("Dumping the sorted data ...\n") != std::string::npos, count == fit) << report;
    EXPECT_EQ(report.find("Merging 2 runs in 1 pass, at most 2 at a time ...\n") != std::string::npos, count != fit)
        << report;
    EXPECT_TRUE(ReadFile(dir / "Keltrum.txt") == ReferenceSort(Joined(part), true));
  }
}

TEST(MergeRun, OneChunkIsDumpedFromMemoryWithTheCountersOfFast) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", Joined(std::vector<std::string>(20, "same")));
  ProgramRun run = RunSorter(dir, {"in.txt", "/merge", "/ascend", "16"},
                             CanPin(1) ? std::vector<std::string>{"taskset", "-c", "0"} : std::vector<std::string>{});
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  std::string threads = CanPin(1) ? "1" : "[0-9]+";
  std::string report = StayingLines(run.Output);
  EXPECT_TRUE(
      std::regex_match(report, std::regex("Size of input file: 100\n"
                                          "Allocating 16MB block \\.\\.\\. OK!\n"
                                          "Threads: " +
                                          threads +
                                          "\n"
                                          "Sorting chunks into runs \\.\\.\\.\n"
                                          "[|/\\-\\\\] Chunks: 1; Done: 100% \\.\\.\\.\n"
                                          "Lines encountered: 20\n"
                                          "Longest line \\(including CR if present\\): 4\n"
                                          "NumberOfSplittings: 3\n"
                                          "NumberOfSwappings: 14\n"
                                          "NumberOfComparisons: 59\n"
                                          "The time to sort 20 items via Quicksort\\+Insertionsort was N clocks\\.\n"
                                          "Chunks time: N clocks\\.\n"
                                          "Dumping the sorted data \\.\\.\\.\n"
                                          "/ Done 100% \\.\\.\\.\n"
                                          "Dumped 20 lines\\.\n"
                                          "OK! Incoming and resultant file's sizes match\\.\n"
                                          "Dump time: N clocks\\.\n"
                                          "Total time: N clocks\\.\n"
                                          "Performance: N bytes/clock\\.\n"
                                          "Done successfully\\.\n")))
      << report;
  EXPECT_NE(run.Output.find("Dumping the sorted data ...\n| Done >05% ...\r/ Done 100% ...\n"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), ReadFile(dir / "in.txt"));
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
      {"mixed lines, many chunks", MixedLines(3 << 20, 9), "1"},
      {"mixed lines, one chunk", MixedLines(1 << 20, 10), "64"},
      {"lines that differ only after 8 bytes", prefixed, "1"},
      {"CR LF and LF endings of the same text", endings, "1"},
      {"equal lines", std::vector<std::string>(150000, "equal"), "1"},
      {"the longest accepted lines", std::vector<std::string>(1200, std::string(2049, 'x')), "1"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string input = Joined(c.Lines);
    WriteFile(dir / "in.txt", input);
    for (bool descending : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (descending ? ", descending" : ", ascending"));
      ProgramRun run = RunSorter(dir, {"in.txt", "/merge", descending ? "/descend" : "/ascend", c.Megabytes});
      ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
      EXPECT_TRUE(ReadFile(dir / "Keltrum.txt") == ReferenceSort(input, descending));
    }
  }
}

TEST(MergeRun, SameCountersAndOutputOnOneAndOnSeveralThreads) {
  if (!CanPin(2)) GTEST_SKIP() << "needs two processors and taskset";
  ScratchDir dir;
  const std::string input = Joined(MixedLines(8 << 20, 13));
  WriteFile(dir / "in.txt", input);
  const std::string reference = ReferenceSort(input, false);
  // The affinity mask gives the thread count; a run asking for 8 threads of which the system
  // refuses all from the third on sorts with the two that started.
  struct Variant {
    std::vector<std::string> Prefix;
    std::vector<std::string> Knobs;  // merge_knobs' knobs; none: the program itself
    const char* Threads;
  } variants[] = {
      {{"taskset", "-c", "0"}, {}, "Threads: 1\n"},
      {{"taskset", "-c", "0-1"}, {}, "Threads: 2\n"},
      {{}, {"threads=8", "refuse=2"}, "Threads: 2\n"},
  };
  for (const char* megabytes : {"2", "64"}) {
    std::vector<std::string> reports;
    for (const Variant& v : variants) {
      ProgramRun run;
      if (v.Knobs.empty()) {
        run = RunSorter(dir, {"in.txt", "/merge", "/ascend", megabytes}, v.Prefix);
      } else {
        std::vector<std::string> args = v.Knobs;
        for (const char* word : {"--", "in.txt", "/merge", "/ascend", megabytes}) args.push_back(word);
        run = TestSupport::RunProgram(Knobs, args, dir.Path());
      }
      SCOPED_TRACE(std::string(megabytes) + " MB, " + v.Threads);
      ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
      EXPECT_NE(run.Output.find(v.Threads), std::string::npos) << StayingLines(run.Output);
      // Waiting threads show progress now and then, which turns the spinner further.
      reports.push_back(std::regex_replace(StayingLines(run.Output),
                                           std::regex("Threads: [0-9]+\n|[|/\\-\\\\] (?=Chunks:|Done 100%)"), ""));
      EXPECT_TRUE(ReadFile(dir / "Keltrum.txt") == reference);
    }
    EXPECT_EQ(reports[0], reports[1]) << megabytes << " MB";
    EXPECT_EQ(reports[0], reports[2]) << megabytes << " MB";
  }
}

TEST(MergeRun, SeveralPassesWithASmallFanIn) {
  ScratchDir dir;
  const std::string input = Joined(MixedLines(4 << 20, 17));
  WriteFile(dir / "in.txt", input);
  const std::string references[2] = {ReferenceSort(input, false), ReferenceSort(input, true)};
  const std::size_t runs = ChunksByRule(MixedLines(4 << 20, 17), AreaBytes(1)).size();
  ASSERT_GE(runs, 5u);
  // The passes that merging runs at most fanIn at a time takes: each pass merges groups of
  // fanIn consecutive runs into one.
  auto plan = [&](std::size_t fanIn) {
    std::vector<std::string> passes;
    std::size_t left = runs;
    while (left > 1) {
      left = (left + fanIn - 1) / fanIn;
      passes.push_back(std::to_string(passes.size() + 1));
    }
    for (std::string& pass : passes) pass += " of " + std::to_string(passes.size());
    std::string heading = "Merging " + std::to_string(runs) + " runs in " + std::to_string(passes.size()) +
                          (passes.size() == 1 ? " pass" : " passes") + ", at most " + std::to_string(fanIn) +
                          " at a time ...\n";
    passes.insert(passes.begin(), heading);
    return passes;
  };
  struct Case {
    std::vector<std::string> Knobs;
    std::vector<std::string> Plan;  // the heading, then each pass
  } cases[] = {
      {{"fanin=2"}, plan(2)},
      {{"fanin=3", "named"}, plan(3)},
      {{"fanin=4", "threads=3"}, plan(4)},
  };
  ASSERT_EQ(cases[0].Plan.size(), 4u) << "runs merged two at a time take three passes";
  for (const Case& c : cases) {
    for (bool descending : {false, true}) {
      std::vector<std::string> args = c.Knobs;
      for (const char* word : {"--", "in.txt", "/merge", descending ? "/descend" : "/ascend", "1"})
        args.push_back(word);
      ProgramRun run = TestSupport::RunProgram(Knobs, args, dir.Path());
      SCOPED_TRACE(c.Knobs[0] + (descending ? ", descending" : ", ascending"));
      ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
      std::string report = StayingLines(run.Output);
      std::size_t at = report.find(c.Plan[0]);
      EXPECT_NE(at, std::string::npos) << report;
      for (std::size_t pass = 1; pass < c.Plan.size() && at != std::string::npos; ++pass) {
        at = report.find(" Pass: " + c.Plan[pass] + "; Done: 100% ...\n", at);
        EXPECT_NE(at, std::string::npos) << c.Plan[pass] << "\n" << report;
      }
      EXPECT_TRUE(ReadFile(dir / "Keltrum.txt") == references[descending]);
      EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"}));
    }
  }
}

TEST(MergeRun, FailuresPrintTheirMessageAndExitCode) {
  const std::string threeChunks = Joined(MixedLines(3 << 20, 23));
  struct Case {
    const char* Name;
    std::string Input;  // content of in.txt
    std::vector<std::string> Args;
    const char* Expected;  // staying lines after the banner, as a pattern
    int ExitCode;
    bool OutputMade;  // Keltrum.txt was created (and truncated)
  } cases[] = {
      {"block of 0 MB",
       "a\n",
       {"in.txt", "/merge", "/ascend", "0"},
       "Velmar_Keltrum: /merge needs a PhysicalBlockInMB of at least 1; 0 is too small\\.\n",
       1,
       false},
      {"negative block",
       "a\n",
       {"in.txt", "/merge", "/ascend", "-5"},
       "Velmar_Keltrum: /merge needs a PhysicalBlockInMB of at least 1; -5 is too small\\.\n",
       1,
       false},
      {"block without digits",
       "a\n",
       {"in.txt", "/merge", "/ascend", "abc"},
       "Velmar_Keltrum: /merge needs a PhysicalBlockInMB of at least 1; 0 is too small\\.\n",
       1,
       false},
      {"direction checked before the block", "a\n", {"in.txt", "/merge", "ascend", "0"}, "", 1, false},
      {"mode in capitals", "a\n", {"in.txt", "/MERGE", "/ascend", "1"}, "", 1, false},
      {"missing file",
       "a\n",
       {"missing.txt", "/merge", "/ascend", "1"},
       "Velmar_Keltrum: Can't open file missing.txt \n",
       1,
       false},
      {"directory as input",
       "a\n",
       {".", "/merge", "/ascend", "1"},
       "Velmar_Keltrum: Can't open file \\. \n",
       1,
       false},
      {"the output as input",
       "a\n",
       {"Keltrum.txt", "/merge", "/ascend", "1"},
       "Size of input file: 2\nVelmar_Keltrum: Input file Keltrum.txt is the output file 'Keltrum.txt' itself; refusing to overwrite it\\.\n",
       1,
       false},
      {"empty file",
       "",
       {"in.txt", "/merge", "/ascend", "1"},
       "Size of input file: 0\nAllocating 1MB block \\.\\.\\. OK!\nThreads: [0-9]+\nSorting chunks into runs \\.\\.\\.\n"
       "[|/\\-\\\\] Chunks: 0; Done: 100% \\.\\.\\.\nVelmar_Keltrum: Not a single \\[CR\\]LF line found!\n\n",
       1,
       true},
      {"no LF",
       std::string(5000, 'n'),
       {"in.txt", "/merge", "/ascend", "1"},
       "Size of input file: 5,000\nAllocating 1MB block \\.\\.\\. OK!\nThreads: [0-9]+\nSorting chunks into runs \\.\\.\\.\n"
       "[|/\\-\\\\] Chunks: 0; Done: 100% \\.\\.\\.\nVelmar_Keltrum: Not a single \\[CR\\]LF line found!\n\n",
       1,
       true},
      {"a line too long in a later chunk",
       threeChunks + std::string(2049, 'x') + "\r\nlast\n",
       {"in.txt", "/merge", "/ascend", "1"},
       "(.*\n)*\nLongest line \\(including CR if present\\): 2050\nA line longer than 2049 found, termination\\.\n",
       14,
       true},
      {"bytes after the last line, many chunks",
       threeChunks + "tail",
       {"in.txt", "/merge", "/descend", "1"},
       "(.*\n)*Dumped [0-9,]+ lines\\.\nFailure! Incoming and resultant file's sizes mismatch\\?!\\.\n",
       13,
       true},
      {"bytes after the last line, one chunk",
       "b\na\ntail",
       {"in.txt", "/merge", "/ascend", "1"},
       "(.*\n)*Dumped 2 lines\\.\nFailure! Incoming and resultant file's sizes mismatch\\?!\\.\n",
       13,
       true},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "in.txt", c.Input);
    WriteFile(dir / "Keltrum.txt", c.Args[0] == "Keltrum.txt" ? "a\n" : "an earlier result\n");
    ProgramRun run = RunSorter(dir, c.Args);
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_TRUE(std::regex_match(StayingLines(run.Output), std::regex(c.Expected))) << StayingLines(run.Output);
    std::string output = ReadFile(dir / "Keltrum.txt");
    if (!c.OutputMade) {
      EXPECT_EQ(output, c.Args[0] == "Keltrum.txt" ? "a\n" : "an earlier result\n");
    } else if (c.ExitCode == 13) {
      EXPECT_TRUE(output == ReferenceSort(c.Input, c.Args[2] == "/descend"));
    } else {
      EXPECT_EQ(output, "");
    }
    EXPECT_EQ(ReadFile(dir / "in.txt"), c.Input);
    EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"}));
  }
}

TEST(MergeRun, AFailedWriteNamesTheFileAndTheReason) {
  const std::string threeChunks = Joined(MixedLines(3 << 20, 29));
  const std::string oneChunk = Joined(MixedLines(2 << 20, 30));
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
    if (c.OutputIsFull) std::filesystem::create_symlink("/dev/full", dir / "Keltrum.txt");
    ProgramRun run = RunSorter(dir, {"in.txt", "/merge", "/ascend", c.Megabytes}, c.Prefix);
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    EXPECT_EQ(run.ExitCode, 13);
    EXPECT_TRUE(run.Output.ends_with(c.Message));
    EXPECT_TRUE(ReadFile(dir / "in.txt") == *c.Input);
    EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"}));
  }
}

// Starts the knobs driver with args in dir, waits until it stops itself where the merge
// begins, lets look() see the directory (or change it), then kills it, or with resume lets
// it go on to its end, and reaps it; returns what it printed, its exit code in exitCode.
template <class Look>
std::string StopAndThen(const ScratchDir& dir, std::vector<std::string> args, Look look, bool resume, int& exitCode) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.Path().c_str()) != 0) _exit(126);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv{const_cast<char*>(Knobs.c_str())};
    for (std::string& word : args) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  int status = 0;
  waitpid(pid, &status, WUNTRACED);
  EXPECT_TRUE(WIFSTOPPED(status)) << "the driver should have stopped where the merge begins";
  look();
  kill(pid, resume ? SIGCONT : SIGKILL);
  waitpid(pid, &status, 0);
  if (resume) {
    EXPECT_TRUE(WIFEXITED(status));
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  close(out[0]);
  return text;
}

TEST(MergeRun, AMergeKilledMidwayLeavesNoRunsFile) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", Joined(MixedLines(3 << 20, 31)));
  for (const char* naming : {"stop", "named"}) {
    std::vector<std::string> args{"stop", "--", "in.txt", "/merge", "/ascend", "1"};
    if (std::string(naming) == "named") args.insert(args.begin(), "named");
    int exitCode = 0;
    std::string output = StopAndThen(
        dir, args,
        [&] {
          // Stopped with the runs file open and the merge announced: no name reaches it.
          EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"})) << naming;
        },
        false, exitCode);
    EXPECT_NE(output.find("Merging "), std::string::npos) << output;
    EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"})) << naming;
  }
}

TEST(MergeRun, AnInputChangedBeforeTheMergeIsReportedNotVerified) {
  // Every chunk has been read and written as a run when the input is rewritten in place
  // with other lines of the same size; the output holds the old lines, and the run must not
  // call it a success.
  ScratchDir dir;
  const std::string input = Joined(MixedLines(3 << 20, 43));
  WriteFile(dir / "in.txt", input);
  const timespec past[2] = {{946684800, 0}, {946684800, 0}};  // any later write shows in the times
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "in.txt").c_str(), past, 0), 0);
  std::string rewritten = input;
  std::reverse(rewritten.begin(), rewritten.end());
  int exitCode = 0;
  std::string output = StopAndThen(
      dir, {"stop", "--", "in.txt", "/merge", "/ascend", "1"}, [&] { WriteFile(dir / "in.txt", rewritten); }, true,
      exitCode);
  EXPECT_EQ(exitCode, 13) << output;
  EXPECT_TRUE(StayingLines(output).ends_with(
      "Velmar_Keltrum: Input file in.txt changed during the run; Keltrum.txt may be out of order.\n"))
      << StayingLines(output);
  EXPECT_TRUE(ReadFile(dir / "Keltrum.txt") == ReferenceSort(input, false));
  EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in.txt", "Keltrum.txt"}));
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
  const std::string input = Joined(MixedLines(24 << 20, 37));
  const std::string reference = ReferenceSort(input, false);
  WriteFile(dir / "in.txt", input);
  for (int megabytes : {4, 16}) {
    ProgramRun run;
    int peak = PeakResidentMegabytes(dir, {"in.txt", "/merge", "/ascend", std::to_string(megabytes)}, run);
    if (peak < 0) GTEST_SKIP() << "the timer cannot trace here: " << run.Output;
    EXPECT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
    EXPECT_NE(run.Output.find("Merging "), std::string::npos) << "a run of several chunks";
    EXPECT_LE(peak, megabytes + 16) << megabytes << " MB block";
    EXPECT_TRUE(ReadFile(dir / "Keltrum.txt") == reference);
  }
}

TEST(MergeRun, ABlockTheMachineCannotBackIsCutDownToWhatCanBeHad) {
  ScratchDir dir;
  const std::string input = Joined(MixedLines(6 << 20, 41));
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
  EXPECT_TRUE(ReadFile(dir / "Keltrum.txt") == ReferenceSort(input, false));
}
#endif

}  // namespace
