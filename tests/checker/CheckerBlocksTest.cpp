// The built checker on files of several read blocks, with one worker (taskset -c 0) and
// with every processor: lines that straddle a block's start, disorders exactly there, lines
// longer than a block and its tail; and on the sorter's own results, whole and corrupted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Checker.h"
#include "RunProgram.h"
#include "SorterRuns.h"

namespace {

using TestSupport::Describe;
using TestSupport::ProgramRun;
using TestSupport::ReadFile;
using TestSupport::ScratchDir;
using TestSupport::WriteFile;

const std::string Checker = PROGRAM_KELTRUMCHECK;
const std::string Sorter = PROGRAM_VELMAR_KELTRUM;

// The lines of bytes, each with its LF; bytes after the last LF are no line.
std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, lf; (lf = bytes.find('\n', at)) != std::string::npos; at = lf + 1)
    lines.push_back(bytes.substr(at, lf - at + 1));
  return lines;
}

// value with a comma between groups of three digits, as the verdicts print counts.
std::string Grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k != 0 && (digits.size() - k) % 3 == 0) text += ',';
    text += digits[k];
  }
  return text;
}

// The verdict the checker must print, from the lines alone: the first neighbours out of
// order (strictly, for /unique), else the line and byte counts of sorted against input's.
std::string ExpectedHeadline(const std::string& input, const std::string& sorted, bool descend, bool strict) {
  std::vector<std::string> lines = SplitLines(sorted);
  std::string order = std::string(strict ? "strictly " : "") + (descend ? "descending" : "ascending");
  for (std::size_t k = 1; k < lines.size(); ++k) {
    bool wrong = descend ? lines[k - 1] < lines[k] : lines[k] < lines[k - 1];
    if (wrong || (strict && lines[k - 1] == lines[k]))
      return "NOT SORTED: 'out.txt' is out of " + order + " order at line " + Grouped(k + 1);
  }
  std::vector<std::string> expected = SplitLines(input);
  std::sort(expected.begin(), expected.end());
  std::sort(lines.begin(), lines.end());
  std::size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size();
  if (lines != expected) return "NOT THE SAME";
  return "OK: 'out.txt' is in " + order + " order and holds the same lines as 'in.txt': " + Grouped(lines.size()) +
         " lines, " + Grouped(bytes) + " bytes.\n";
}

// Builds a text of ascending lines ("00000001 xxx...") up to chosen offsets, with other
// lines put in between at those offsets.
struct AscendingText {
  std::string Text;
  unsigned Counter = 1;

  // Appends one line of length bytes (at least 10, LF included) that sorts after the last.
  void AddLine(std::size_t length) {
    if (length < 10) throw std::logic_error("a counted line needs 10 bytes");
    char number[16];
    std::snprintf(number, sizeof number, "%08u ", Counter++);
    Text += number + std::string(length - 10, 'x') + "\n";
  }
  // Appends ascending lines of up to 1000 bytes until the text ends exactly at offset.
  void FillTo(std::size_t offset) {
    while (Text.size() < offset) {
      std::size_t left = offset - Text.size();
      AddLine(left <= 1000 ? left : (left < 1010 ? left / 2 : 1000));
    }
  }
};

std::vector<std::string> Ascend() { return {"/ascend"}; }

// Runs the checker on in.txt and out.txt in dir with one worker and with every processor;
// both must print the same verdict; returns the run with every processor.
ProgramRun CheckBothWays(const ScratchDir& dir, const std::vector<std::string>& options) {
  std::vector<std::string> args = {"in.txt", "out.txt"};
  args.insert(args.end(), options.begin(), options.end());
  ProgramRun alone = TestSupport::RunProgram(Checker, args, dir.Path(), {"taskset", "-c", "0"});
  ProgramRun all = TestSupport::RunProgram(Checker, args, dir.Path());
  EXPECT_EQ(alone.Output, all.Output) << "one worker and many disagree\n" << Describe(alone, dir.Path());
  EXPECT_EQ(alone.ExitCode, all.ExitCode);
  return all;
}

// One file built around the blocks, checked against the oracle's verdict.
struct BlockCase {
  const char* Name;
  std::string (*Build)();  // the sorted file; the input holds its lines in reverse order
  bool Unique;
};

const std::size_t Block = BlockBytes;
const std::size_t PastTail = BlockBytes + TailBytes + StreamBytes + 12345;  // longer than one read and its tail

std::string Early(std::size_t length) { return "00000000" + std::string(length - 9, 'e') + "\n"; }

std::string LineStartsAtBlock() {
  AscendingText t;
  t.FillTo(2 * Block);
  t.Text += Early(40);  // out of order, exactly where block 2 starts
  t.FillTo(3 * Block + 777);
  return t.Text;
}

std::string LfEndsBlock() {
  AscendingText t;
  t.FillTo(Block - 30);
  t.Text += Early(30);  // its LF is the block's last byte
  t.FillTo(2 * Block + 5);
  return t.Text;
}

std::string LineStraddlesBlock() {
  AscendingText t;
  t.FillTo(Block - 7);
  t.Text += Early(500);  // starts 7 bytes before block 1 and is out of order
  t.FillTo(2 * Block + 99);
  return t.Text;
}

std::string StraddlingLinesInOrder() {
  AscendingText t;
  for (std::size_t k = 1; k <= 3; ++k) {
    t.FillTo(k * Block - 100 * k);
    t.AddLine(1500);  // over the start of block k
  }
  t.FillTo(3 * Block + 1);
  return t.Text;
}

std::string LongLineInOrder() {
  AscendingText t;
  t.FillTo(Block - 50);
  t.AddLine(PastTail);  // runs through block 1 into block 2
  t.FillTo(4 * Block);
  return t.Text;
}

// Two long lines the same up to far past one read piece, then the later one smaller.
std::string LongLinesOutOfOrder() {
  AscendingText t;
  t.FillTo(Block / 2);
  std::string common = "50000000 " + std::string(PastTail, 'm');
  t.Text += common + "y\n" + common + "x\n";
  t.Counter = 60000000;
  t.FillTo(t.Text.size() + Block);
  return t.Text;
}

std::string LongLineTwice() {
  AscendingText t;
  t.FillTo(Block + 3);
  std::string line = "50000000 " + std::string(PastTail, 'm') + "\n";
  t.Text += line + line;
  t.Counter = 60000000;
  t.FillTo(t.Text.size() + 1000);
  return t.Text;
}

std::string LongUnterminatedEnd() {
  AscendingText t;
  t.FillTo(Block - 1);
  return t.Text + "99999999 " + std::string(PastTail, 'z');  // no LF: bytes after the last line
}

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.Name; }

class CheckerBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(CheckerBlocks, VerdictMatchesTheLines) {
  const BlockCase& c = GetParam();
  ScratchDir dir;
  std::string sorted = c.Build();
  std::vector<std::string> lines = SplitLines(sorted);
  std::string input;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) input += *line;
  WriteFile(dir / "in.txt", input);
  WriteFile(dir / "out.txt", sorted);
  ProgramRun run = CheckBothWays(dir, c.Unique ? std::vector<std::string>{"/ascend", "/unique"} : Ascend());
  std::string headline = ExpectedHeadline(input, sorted, false, c.Unique);
  std::size_t trailing = sorted.size() - sorted.rfind('\n') - 1;
  if (trailing != 0) {
    EXPECT_EQ(run.Output, "NOT THE SAME: 'out.txt' ends in " + Grouped(trailing) +
                              " bytes after its last LF, which a sorted file of lines never has.\n");
  } else {
    EXPECT_EQ(run.Output.substr(0, headline.size()), headline) << Describe(run, dir.Path());
  }
  EXPECT_EQ(run.ExitCode, headline.starts_with("OK") && trailing == 0 ? 0 : 1) << Describe(run, dir.Path());
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckerBlocks,
                         testing::Values(BlockCase{"LineStartsAtBlock", LineStartsAtBlock, false},
                                         BlockCase{"LfEndsBlock", LfEndsBlock, false},
                                         BlockCase{"LineStraddlesBlock", LineStraddlesBlock, false},
                                         BlockCase{"StraddlingLinesInOrder", StraddlingLinesInOrder, false},
                                         BlockCase{"LongLineInOrder", LongLineInOrder, false},
                                         BlockCase{"LongLinesOutOfOrder", LongLinesOutOfOrder, false},
                                         BlockCase{"LongLineTwiceUnique", LongLineTwice, true},
                                         BlockCase{"LongLineTwiceAllowed", LongLineTwice, false},
                                         BlockCase{"LongUnterminatedEnd", LongUnterminatedEnd, false}),
                         [](const auto& param) { return std::string(param.param.Name); });

// Both lines of a disorder between long lines are shown cut, with the right line number.
TEST(CheckerBlocks, LongLinesOfADisorderAreShownCut) {
  ScratchDir dir;
  std::string sorted = LongLinesOutOfOrder();
  WriteFile(dir / "in.txt", sorted);
  WriteFile(dir / "out.txt", sorted);
  ProgramRun run = CheckBothWays(dir, Ascend());
  std::size_t before = SplitLines(sorted.substr(0, sorted.find("50000000"))).size();
  std::string shown = "\"50000000 " + std::string(ShownBytes - 9, 'm') + "\"... (cut)\n";
  EXPECT_EQ(run.Output, "NOT SORTED: 'out.txt' is out of ascending order at line " + Grouped(before + 2) +
                            ":\n  line " + Grouped(before + 1) + ": " + shown + "  line " + Grouped(before + 2) + ": " +
                            shown);
}

// A long line that differs in one byte far past the read around its block, or runs one byte
// longer, gives other lines: its hash covers every piece read from the file.
TEST(CheckerBlocks, LongLineDifferingFarInIsCaught) {
  std::string sorted = LongLineInOrder();
  std::size_t start = Block - 50, length = sorted.find('\n', start) + 1 - start;
  ASSERT_EQ(length, PastTail);
  std::string changed = sorted, longer = sorted;
  changed[start + length - 10] = 'y';
  longer.insert(start + length - 10, "x");
  for (const std::string& input : {changed, longer}) {
    ScratchDir dir;
    WriteFile(dir / "in.txt", input);
    WriteFile(dir / "out.txt", sorted);
    ProgramRun run = CheckBothWays(dir, Ascend());
    EXPECT_EQ(run.ExitCode, 1) << Describe(run, dir.Path());
    EXPECT_TRUE(run.Output.starts_with("NOT THE SAME: ")) << run.Output;
  }
}

// The sorter's own results on a text of several merge chunks check out in both directions;
// copies with a line dropped, two neighbours swapped or a line replaced are caught.
TEST(CheckerOnSorterResults, WholeResultsPassAndCorruptedOnesFail) {
  std::string alphabet("abZ\t\x01\0\x80\xfe ~\r", 11);
  const std::string input = TestSupport::Lines(TestSupport::MixedLines(150000, 7, alphabet));
  ASSERT_GT(input.size(), 2u * 1024 * 1024) << "the merge must form several chunks of 1 MB";
  struct Way {
    const char* Mode;
    const char* Direction;
  };
  for (Way way : {Way{"/fast", "/ascend"}, Way{"/merge", "/descend"}, Way{"/merge", "/ascend"}}) {
    SCOPED_TRACE(std::string(way.Mode) + " " + way.Direction);
    ScratchDir dir;
    WriteFile(dir / "in.txt", input);
    ProgramRun sort = TestSupport::RunProgram(Sorter, {"in.txt", way.Mode, way.Direction, "1"}, dir.Path());
    ASSERT_EQ(sort.ExitCode, 0) << Describe(sort, dir.Path());
    if (std::string(way.Mode) == "/merge") {
      EXPECT_NE(sort.Output.find("Merging "), std::string::npos) << "several chunks merged";
    }
    std::filesystem::rename(dir / "Keltrum.txt", dir / "out.txt");
    std::vector<std::string> options = {way.Direction};
    ProgramRun check = CheckBothWays(dir, options);
    EXPECT_EQ(check.ExitCode, 0) << Describe(check, dir.Path());
    EXPECT_TRUE(check.Output.starts_with("OK: ")) << check.Output;

    std::vector<std::string> lines = SplitLines(ReadFile(dir / "out.txt"));
    std::size_t middle = lines.size() / 2;
    while (lines[middle] == lines[middle + 1]) ++middle;  // two different neighbours
    auto joined = [](const std::vector<std::string>& v) {
      std::string text;
      for (const std::string& line : v) text += line;
      return text;
    };
    std::vector<std::string> dropped = lines, swapped = lines, replaced = lines;
    dropped.erase(dropped.begin() + static_cast<long>(middle));
    std::swap(swapped[middle], swapped[middle + 1]);
    replaced[middle + 1] = replaced[middle];
    struct Corruption {
      const char* Name;
      std::string Text;
      const char* Verdict;
    };
    for (const Corruption& bad : {Corruption{"dropped", joined(dropped), "NOT THE SAME: "},
                                  Corruption{"swapped", joined(swapped), "NOT SORTED: "},
                                  Corruption{"replaced", joined(replaced), "NOT THE SAME: "}}) {
      WriteFile(dir / "out.txt", bad.Text);
      ProgramRun caught = CheckBothWays(dir, options);
      EXPECT_EQ(caught.ExitCode, 1) << bad.Name << "\n" << Describe(caught, dir.Path());
      EXPECT_TRUE(caught.Output.starts_with(bad.Verdict)) << bad.Name << ": " << caught.Output;
    }
  }
}

}  // namespace
