#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "Sorter.h"
#include "TestHooks.h"

namespace {

struct IndexOutcome {
  int Code = -1;
  std::uint64_t LineCount = 0;
  std::int32_t Longest = 0;
  std::vector<std::uint64_t> Entries;  // entries 1..LineCount
  std::string Console;
};

// Runs the line index over bytes, as the sorter does after opening its input.
IndexOutcome Index(const std::string& bytes) {
  TestSupport::ScratchDir dir;
  TestSupport::WriteFile(dir / "in.txt", bytes);
  SorterRun run;
  TestHooks::OpenTestInput((dir / "in.txt").c_str());
  run.InputSize = SorterPlatform::InputSizeOf(InputFile);
  LongestLine = 0;
  testing::internal::CaptureStdout();
  IndexOutcome outcome;
  outcome.Code = BuildLineIndex(run);
  outcome.Console = testing::internal::GetCapturedStdout();
  outcome.LineCount = run.LineCount;
  outcome.Longest = LongestLine;
  if (run.PointersToLines != nullptr) {
    outcome.Entries.assign(run.PointersToLines + 1, run.PointersToLines + 1 + run.LineCount);
    SorterPlatform::ReleaseBacked(run.PointersToLines);
  }
  TestHooks::CloseTestInput();
  return outcome;
}

struct IndexCase {
  const char* Name;
  std::string Bytes;
  int Code;
  std::uint64_t LineCount;
  std::int32_t Longest;
  std::vector<std::uint64_t> Entries;
};

TEST(LineIndex, CountsMeasuresAndAssigns) {
  const IndexCase cases[] = {
      {"trailing bytes are no line", "a\nb", 0, 1, 1, {0}},
      {"only LFs", "\n\n\n", 0, 3, 0, {0, 1, 2}},
      {"CR belongs to the line", "ab\r\nc\n", 0, 2, 3, {0, 4}},
      {"NUL is an ordinary byte", std::string("\0\0\n\n", 4), 0, 2, 2, {0, 3}},
      {"2048 bytes and CR LF pass", std::string(2048, 'x') + "\r\n", 0, 1, 2049, {0}},
      {"2049 bytes and LF pass", std::string(2049, 'x') + "\n", 0, 1, 2049, {0}},
      {"2049 bytes and CR LF are refused", std::string(2049, 'x') + "\r\n", 14, 1, 2050, {}},
      {"a megabyte line is refused", std::string(1 << 20, 'x') + "\n", 14, 1, 1 << 20, {}},
      {"empty file", "", 1, 0, 0, {}},
      {"no LF at all", "abc", 1, 0, 0, {}},
  };
  for (const IndexCase& c : cases) {
    IndexOutcome outcome = Index(c.Bytes);
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(outcome.Code, c.Code);
    EXPECT_EQ(outcome.LineCount, c.LineCount);
    EXPECT_EQ(outcome.Longest, c.Longest);
    EXPECT_EQ(outcome.Entries, c.Entries);
  }
}

TEST(LineIndex, ConsoleLines) {
  EXPECT_EQ(Index("a\nbb\n").Console,
            "Counting lines ...\nLines encountered: 2\nLongest line (including CR if present): 2\n"
            "Allocated memory for pointers-to-lines in MB: 0\nAssigning pointers ...\n");
  EXPECT_EQ(Index("").Console, "Counting lines ...\nVelmar_Keltrum: Not a single [CR]LF line found!\n\n");
  EXPECT_EQ(Index(std::string(2050, 'y') + "\n").Console,
            "Counting lines ...\nLines encountered: 1\nLongest line (including CR if present): 2050\n"
            "A line longer than 2049 found, termination.\n");
}

TEST(LineIndex, ArrayMegabytesRoundDown) {
  // 131,070 lines take 1,048,568 bytes of pointers, one line more exactly 1 MB.
  EXPECT_NE(Index(std::string(131070, '\n')).Console.find("pointers-to-lines in MB: 0\n"), std::string::npos);
  EXPECT_NE(Index(std::string(131071, '\n')).Console.find("pointers-to-lines in MB: 1\n"), std::string::npos);
}

TEST(LineIndex, LinesAcrossBlockBoundaries) {
  // Sizes around one block of 393,216 bytes, with a line that spans each block edge.
  for (std::size_t size : {393215u, 393216u, 393217u, 2u * 393216u + 5u}) {
    std::string bytes;
    std::vector<std::uint64_t> starts;
    std::int32_t longest = 0;
    for (std::size_t length = 0; bytes.size() + length + 1 <= size; length = (length * 7 + 13) % 2000) {
      starts.push_back(bytes.size());
      bytes += std::string(length, 'z') + "\n";
      longest = std::max(longest, static_cast<std::int32_t>(length));
    }
    bytes += std::string(size - bytes.size(), '\n');
    while (starts.size() < static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')))
      starts.push_back(bytes.find('\n', starts.back()) + 1);
    IndexOutcome outcome = Index(bytes);
    ASSERT_EQ(outcome.Code, 0) << size;
    EXPECT_EQ(outcome.Longest, longest) << size;
    EXPECT_EQ(outcome.Entries, starts) << size;
  }
}

// The line index of bytes worked out one byte at a time: line starts and the longest line.
IndexOutcome ReferenceIndex(const std::string& bytes) {
  IndexOutcome reference;
  std::uint64_t start = 0;
  for (std::uint64_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] != '\n') continue;
    reference.Entries.push_back(start);
    reference.Longest = std::max(reference.Longest, static_cast<std::int32_t>(at - start));
    start = at + 1;
  }
  return reference;
}

TEST(LineIndex, LineFeedsAtEveryPositionOfTheScanBlocks) {
  // The scan tests 64 bytes at a time and the rest of a block byte by byte: every LF position
  // within and around the first blocks, the longest line ending at each of them, and files
  // whose size leaves every tail length, must index exactly as the bytewise reference.
  for (std::size_t size = 1; size <= 200; ++size) {
    for (std::size_t longAt : {std::size_t{0}, size / 2, size - 1}) {
      std::string bytes(size, 'q');
      for (std::size_t at = 0; at < size; at += 1 + (at * 5 + size) % 23) bytes[at] = '\n';
      bytes[longAt] = '\n';
      bytes[size - 1] = size % 3 == 0 ? 'q' : '\n';  // some files end without an LF
      IndexOutcome reference = ReferenceIndex(bytes);
      if (reference.Entries.empty()) continue;
      IndexOutcome outcome = Index(bytes);
      SCOPED_TRACE("size " + std::to_string(size) + ", LF at " + std::to_string(longAt));
      ASSERT_EQ(outcome.Code, 0);
      EXPECT_EQ(outcome.LineCount, reference.Entries.size());
      EXPECT_EQ(outcome.Longest, reference.Longest);
      EXPECT_EQ(outcome.Entries, reference.Entries);
    }
  }
}

TEST(LineIndex, LongerLinesAfterALongOneAreMeasuredWhereverTheyEnd) {
  // Once a line of 63 bytes or more is known, the counting pass measures only the line that
  // ends at each 64-byte group's first LF, and before that every line. A later line, longer
  // or shorter, ending at every position of a group, among short lines that share groups with it, must still be
  // measured and counted exactly as the bytewise reference does.
  for (std::size_t first : {20u, 50u, 62u, 63u, 64u, 100u}) {
    for (std::size_t later = 30; later <= 140; later += 10) {
      for (std::size_t shift = 0; shift < 64; ++shift) {
        std::string bytes = std::string(first, 'f') + "\n";
        for (std::size_t k = 0; k < shift; ++k) bytes += k % 3 == 0 ? "\n" : "s";
        bytes += std::string(later, 'l') + "\n" + "a\nbb\n\nccc\n";
        IndexOutcome reference = ReferenceIndex(bytes);
        IndexOutcome outcome = Index(bytes);
        SCOPED_TRACE("first " + std::to_string(first) + ", later " + std::to_string(later) + ", shift " +
                     std::to_string(shift));
        ASSERT_EQ(outcome.Code, 0);
        EXPECT_EQ(outcome.LineCount, reference.Entries.size());
        EXPECT_EQ(outcome.Longest, reference.Longest);
        EXPECT_EQ(outcome.Entries, reference.Entries);
      }
    }
  }
}

TEST(LargeOffsets, ReadsAndComparesBeyondFourGigabytes) {
  // A sparse file: two lines placed past 4 GiB cost no disk space.
  TestSupport::ScratchDir dir;
  std::uint64_t far = (5ull << 30) + 3;
  {
    std::ofstream out(dir / "sparse.txt", std::ios::binary);
    out.seekp(static_cast<std::streamoff>(far));
    out << "pear\napple\n";
  }
  TestHooks::OpenTestInput((dir / "sparse.txt").c_str());
  EXPECT_EQ(SorterPlatform::InputSizeOf(InputFile), far + 11);
  char bytes[6] = {};
  EXPECT_EQ(SorterPlatform::ReadAt(InputFile, far + 5, bytes, 6), 6u);
  EXPECT_EQ(std::string(bytes, 6), "apple\n");
  TestHooks::ForgetHeldLines();
  LongestLine = 5;
  EXPECT_EQ(CompareLines(far, far + 5, nullptr, AllExternal), 1);
  EXPECT_EQ(CompareLines(far + 5, far, nullptr, AllExternal), -1);
  TestHooks::CloseTestInput();
}

}  // namespace
