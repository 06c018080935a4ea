// The merge mode's parts: the chunk sort on any number of threads against the in-memory
// quicksort, the chunk reader's boundaries, the loser-tree merge, the merge plan and the
// runs file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "LineFixture.h"
#include "MergeMode.h"
#include "TestHooks.h"

namespace {

using TestSupport::ScratchDir;

// What a sort left behind.
struct Sorted {
  std::vector<std::uint64_t> Pointers;
  SortCounters Counters;
  std::uint64_t Comparisons = 0;
  unsigned Threads = 0;  // that sorted
};

// The reference: SortPointers in the AllInternal mode over the fixture's image.
Sorted SortInMemory(const LineFixture& fixture) {
  Sorted result;
  result.Pointers = fixture.Pointers();
  NumberOfComparisons = 0;
  testing::internal::CaptureStdout();
  SortPointers(result.Pointers.data(), result.Pointers.size() - 1, AllInternal, fixture.Image.data(), nullptr,
               result.Counters);
  testing::internal::GetCapturedStdout();
  result.Comparisons = NumberOfComparisons;
  return result;
}

// The same lines through SortChunk on the given number of threads, of which the system
// refuses those from refuseFrom on (0: none).
Sorted SortOnThreads(const LineFixture& fixture, unsigned threads, unsigned refuseFrom = 0) {
  Sorted result;
  result.Pointers = fixture.Pointers();
  SortWorkers workers;
  TestHooks::Settings.RefuseThreadsFrom = refuseFrom;
  StartSortWorkers(workers, threads);
  TestHooks::Settings.RefuseThreadsFrom = 0;
  result.Threads = workers.Count;
  NumberOfComparisons = 0;
  SortChunk(workers, result.Pointers.data(), result.Pointers.size() - 1, fixture.Image.data(), result.Counters, {});
  result.Comparisons = NumberOfComparisons;
  StopSortWorkers(workers);
  return result;
}

std::vector<std::string> Repeat(const std::string& line, int n) { return std::vector<std::string>(n, line); }

TEST(SortChunk, SameStepsAndResultAsTheInMemoryQuicksortOnAnyNumberOfThreads) {
  struct Case {
    const char* Name;
    std::vector<std::string> Lines;
  } cases[] = {
      {"one line", {"x"}},
      {"seven lines", {"g", "f", "e", "d", "c", "b", "a"}},
      {"eight identical", Repeat("same", 8)},
      {"twenty identical", Repeat("same", 20)},
      {"random with repeats", RandomLines(5000, 7)},
      // Large enough that parts go to other threads; many equal lines make partitioning
      // steps whose right part starts at the pivot.
      {"many lines, few values", RandomLines(120000, 8, 3)},
      {"many lines", RandomLines(150000, 9, 24)},
  };
  for (const Case& c : cases) {
    LineFixture fixture(c.Lines, true);
    Sorted reference = SortInMemory(fixture);
    ASSERT_EQ(fixture.LinesInOrder(reference.Pointers), fixture.ReferenceOrder()) << c.Name;
    // 8 threads asked for, of which the system refuses the fourth helper and later ones.
    for (auto [threads, refuseFrom] : {std::pair{1u, 0u}, {2u, 0u}, {5u, 0u}, {8u, 0u}, {8u, 4u}}) {
      SCOPED_TRACE(std::string(c.Name) + ", threads " + std::to_string(threads) + ", refused from " +
                   std::to_string(refuseFrom));
      Sorted sorted = SortOnThreads(fixture, threads, refuseFrom);
      EXPECT_EQ(sorted.Threads, refuseFrom != 0 ? refuseFrom : threads);
      EXPECT_EQ(sorted.Pointers, reference.Pointers);
      EXPECT_EQ(sorted.Counters.NumberOfSplittings, reference.Counters.NumberOfSplittings);
      EXPECT_EQ(sorted.Counters.NumberOfSwappings, reference.Counters.NumberOfSwappings);
      EXPECT_EQ(sorted.Counters.ProgressCount, reference.Counters.ProgressCount);
      EXPECT_EQ(sorted.Comparisons, reference.Comparisons);
    }
  }
}

TEST(SortChunk, DriverProgressLinesFollowTheSortsSteps) {
  // On one thread the progress hook runs where SortPointers prints its progress lines: at
  // the 2nd partitioning step and every 4096th after it.
  LineFixture fixture(RandomLines(60000, 4, 20), true);
  Sorted reference = SortInMemory(fixture);
  std::vector<std::uint64_t> seen;
  auto record = [](void* context, std::uint64_t count) {
    static_cast<std::vector<std::uint64_t>*>(context)->push_back(count);
  };
  std::vector<std::uint64_t> pointers = fixture.Pointers();
  SortWorkers workers;
  StartSortWorkers(workers, 1);
  SortCounters counters;
  SortChunk(workers, pointers.data(), pointers.size() - 1, fixture.Image.data(), counters, {record, &seen});
  StopSortWorkers(workers);
  std::uint64_t expected = (reference.Counters.NumberOfSplittings - 2) / Tuning::SortProgressPeriod + 1;
  EXPECT_EQ(seen.size(), expected);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// ---- Chunk reader -------------------------------------------------------------------

// A layout over a small block owned by the test: ioBytes of write buffer, then an area of
// areaBytes (a multiple of 8) that ends the allocation, so that the sanitizer sees any
// access past it.
struct SmallBlock {
  std::vector<std::uint64_t> Words;
  MergeLayout Layout;
  SmallBlock(std::size_t ioBytes, std::size_t areaBytes) : Words((ioBytes + areaBytes) / 8) {
    Layout.Block = reinterpret_cast<std::uint8_t*>(Words.data());
    Layout.BlockBytes = ioBytes + areaBytes;
    Layout.IoBytes = ioBytes;
    Layout.WriteBuffer = Layout.Block;
    Layout.Area = Layout.Block + ioBytes;
    Layout.AreaBytes = areaBytes;
  }
};

// Opens bytes, written to a file in dir, as the input.
void OpenAsInput(const ScratchDir& dir, const std::string& bytes) {
  TestHooks::CloseTestInput();
  TestSupport::WriteFile(dir / "input.txt", bytes);
  ASSERT_TRUE(TestHooks::OpenTestInput((dir / "input.txt").c_str()));
}

// The chunks of lines the documented rule gives: each the longest run of whole lines
// whose bytes, plus 8 bytes per line, 8 for the scratch entry and the word padding, fit
// in the area.
std::vector<std::vector<std::string>> ChunksByRule(const std::vector<std::string>& lines, std::uint64_t areaBytes) {
  std::vector<std::vector<std::string>> chunks(1);
  std::uint64_t bytes = 0;
  for (const std::string& line : lines) {
    std::uint64_t length = line.size() + 1;
    std::uint64_t need = bytes + length + Tuning::WordPadding + 8 * (chunks.back().size() + 2);
    if (need > areaBytes) {
      chunks.emplace_back();
      bytes = 0;
    }
    chunks.back().push_back(line + "\n");
    bytes += length;
  }
  return chunks;
}

// Every chunk ReadChunk makes of bytes, as lists of lines; end is how the last call ended.
std::vector<std::vector<std::string>> ReadAllChunks(const SmallBlock& block, std::uint64_t inputSize, ChunkEnd& end,
                                                    std::int64_t& tooLong) {
  std::vector<std::vector<std::string>> chunks;
  ChunkReader reader;
  reader.InputSize = inputSize;
  std::uint64_t expectedOffset = 0;
  for (;;) {
    Chunk chunk;
    end = ReadChunk(reader, block.Layout, chunk, tooLong, {});
    if (end == ChunkEnd::LineTooLong) break;
    EXPECT_EQ(chunk.FileOffset, expectedOffset);
    expectedOffset += chunk.Bytes;
    // The offsets and the padding after the last line stay clear of each other.
    EXPECT_LE(block.Layout.Area + chunk.Bytes + Tuning::WordPadding, reinterpret_cast<std::uint8_t*>(chunk.Pointers));
    std::vector<std::string> lines;
    for (std::uint64_t k = 1; k <= chunk.Lines; ++k) {
      const char* at = reinterpret_cast<const char*>(block.Layout.Area + chunk.Pointers[k]);
      lines.emplace_back(at, static_cast<const char*>(std::memchr(at, '\n', 2050)) + 1);
    }
    if (!lines.empty()) chunks.push_back(lines);
    if (end == ChunkEnd::Last) break;
  }
  return chunks;
}

TEST(ReadChunk, ChunksAreTheLongestRunsOfWholeLinesThatFit) {
  ScratchDir dir;
  std::mt19937 random(12);
  for (std::size_t areaBytes : {2400u, 4096u, 6000u, 20000u}) {
    for (std::size_t ioBytes : {64u, 1000u, 65536u}) {
      for (int round = 0; round < 3; ++round) {
        std::vector<std::string> lines;
        std::string bytes;
        for (int k = 0; k < 400; ++k) {
          // Short lines (offsets outweigh bytes), longer ones, and the longest accepted.
          std::size_t length = round == 0   ? random() % 3
                               : round == 1 ? random() % 200
                                            : (k % 50 == 0 ? 2049 : random() % 40);
          lines.push_back(std::string(length, static_cast<char>('a' + random() % 26)));
          bytes += lines.back() + "\n";
        }
        OpenAsInput(dir, bytes);
        SmallBlock block(ioBytes, areaBytes);
        ChunkEnd end;
        std::int64_t tooLong = 0;
        SCOPED_TRACE("area " + std::to_string(areaBytes) + ", reads " + std::to_string(ioBytes) + ", round " +
                     std::to_string(round));
        EXPECT_EQ(ReadAllChunks(block, bytes.size(), end, tooLong), ChunksByRule(lines, areaBytes));
        EXPECT_EQ(end, ChunkEnd::Last);
      }
    }
  }
  TestHooks::CloseTestInput();
}

TEST(ReadChunk, AChunkThatFillsTheAreaExactly) {
  // 24 lines of 64 bytes take 24 * 72 + 24 bytes: exactly an area of 1752 bytes. One byte
  // less, and the last line starts the next chunk.
  ScratchDir dir;
  std::vector<std::string> lines;
  std::string bytes;
  for (int k = 0; k < 30; ++k) {
    lines.push_back(std::string(63, static_cast<char>('z' - k)));
    bytes += lines.back() + "\n";
  }
  OpenAsInput(dir, bytes);
  for (std::size_t area : {1752u, 1744u}) {
    SmallBlock block(64, area);
    ChunkEnd end;
    std::int64_t tooLong = 0;
    std::vector<std::vector<std::string>> chunks = ReadAllChunks(block, bytes.size(), end, tooLong);
    ASSERT_EQ(chunks.size(), 2u) << area;
    EXPECT_EQ(chunks[0].size(), area == 1752 ? 24u : 23u);
  }
  TestHooks::CloseTestInput();
}

TEST(ReadChunk, LongLinesAndBytesAfterTheLastLine) {
  ScratchDir dir;
  std::string lines;
  for (int k = 0; k < 300; ++k) lines += "line " + std::to_string(k) + "\n";
  struct Case {
    const char* Name;
    std::string Bytes;
    ChunkEnd End;
    std::int64_t TooLong;  // reported length when End is LineTooLong
    std::size_t Lines;     // lines in all chunks read before the end
  } cases[] = {
      {"a line of 2050 bytes in a later chunk", lines + std::string(2050, 'x') + "\nafter\n", ChunkEnd::LineTooLong,
       2050, 0},
      {"a line of 9000 bytes", lines + std::string(9000, 'x') + "\r\n", ChunkEnd::LineTooLong, 9001, 0},
      {"2049 bytes before the LF pass", lines + std::string(2049, 'x') + "\n", ChunkEnd::Last, 0, 301},
      {"a long tail without LF is no line", lines + std::string(5000, 't'), ChunkEnd::Last, 0, 300},
      {"a short tail without LF", lines + "tail", ChunkEnd::Last, 0, 300},
      {"no LF at all", std::string(3000, 'n'), ChunkEnd::Last, 0, 0},
      {"empty", "", ChunkEnd::Last, 0, 0},
  };
  for (const Case& c : cases) {
    OpenAsInput(dir, c.Bytes);
    SmallBlock block(256, 4096);
    ChunkEnd end;
    std::int64_t tooLong = 0;
    std::vector<std::vector<std::string>> chunks = ReadAllChunks(block, c.Bytes.size(), end, tooLong);
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(end, c.End);
    if (c.End == ChunkEnd::LineTooLong) {
      EXPECT_EQ(tooLong, c.TooLong);
    } else {
      std::size_t total = 0;
      for (const auto& chunk : chunks) total += chunk.size();
      EXPECT_EQ(total, c.Lines);
      if (c.Lines > 0) {
        EXPECT_GT(chunks.size(), 1u) << "300 lines take more than one chunk of the area";
      }
    }
  }
  TestHooks::CloseTestInput();
}

// ---- Merge ----------------------------------------------------------------------------

TEST(PlanMerge, PassesOfBoundedFanIn) {
  // Each run gets at least 64 KB of the block beyond its write buffer (a sixteenth of the
  // block, 64 KB to 1 MB), and a pass merges at most 64 runs.
  struct Case {
    std::uint64_t Runs;
    std::uint64_t BlockBytes;
    std::uint32_t FanIn, Passes;
  } cases[] = {
      {1, 192 << 10, 2, 1},    {2, 192 << 10, 2, 1},    {3, 192 << 10, 2, 2},  {4, 192 << 10, 2, 2},
      {5, 192 << 10, 2, 3},    {9, 256 << 10, 3, 2},    {10, 256 << 10, 3, 3}, {100, 1 << 20, 15, 2},
      {225, 1 << 20, 15, 2},   {226, 1 << 20, 15, 3},   {64, 64 << 20, 64, 1}, {65, 64 << 20, 64, 2},
      {4096, 64 << 20, 64, 2}, {4097, 64 << 20, 64, 3}, {2, 64 << 10, 2, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> words(c.BlockBytes / 8);
    MergeLayout layout = CutBlock(reinterpret_cast<std::uint8_t*>(words.data()), c.BlockBytes);
    MergePlan plan = PlanMerge(c.Runs, layout);
    EXPECT_EQ(plan.FanIn, c.FanIn) << c.Runs << " runs, block " << c.BlockBytes;
    EXPECT_EQ(plan.Passes, c.Passes) << c.Runs << " runs, block " << c.BlockBytes;
  }
}

// Sorted runs of random lines written one after the other to a runs file.
struct RunsOnDisk {
  ScratchDir Dir;
  SorterPlatform::RunsHandle File;
  std::vector<RunRecord> Runs;
  std::vector<std::string> AllLines;  // every line with its LF
  RunsOnDisk(std::size_t runCount, bool descending, unsigned seed) {
    std::string reason;
    EXPECT_TRUE(SorterPlatform::CreateRunsFile(Dir.Path().c_str(), true, File, reason)) << reason;
    std::mt19937 random(seed);
    std::uint64_t offset = 0;
    for (std::size_t r = 0; r < runCount; ++r) {
      std::vector<std::string> lines;
      for (std::string& line : RandomLines(random() % 3000, seed + static_cast<unsigned>(r), 30)) {
        // Lines that differ only after 8 bytes, and the longest accepted ones.
        if (random() % 5 == 0) line = "prefix8:" + line;
        if (random() % 500 == 0) line = std::string(2049, 'L');
        lines.push_back(line + "\n");
      }
      std::sort(lines.begin(), lines.end());
      if (descending) std::reverse(lines.begin(), lines.end());
      std::string bytes;
      for (const std::string& line : lines) bytes += line;
      EXPECT_TRUE(SorterPlatform::WriteRunsAt(File, offset, bytes.data(), bytes.size(), reason)) << reason;
      Runs.push_back({offset, bytes.size(), lines.size()});
      offset += bytes.size();
      AllLines.insert(AllLines.end(), lines.begin(), lines.end());
    }
  }
  ~RunsOnDisk() { SorterPlatform::CloseRunsFile(File); }
};

TEST(MergeRuns, LoserTreeMergesAnyNumberOfRunsInEitherDirection) {
  std::vector<std::uint64_t> words((1 << 20) / 8);
  MergeLayout layout = CutBlock(reinterpret_cast<std::uint8_t*>(words.data()), 1 << 20);
  for (bool descending : {false, true}) {
    for (std::size_t runCount : {1u, 2u, 3u, 7u, 15u}) {
      SCOPED_TRACE(std::to_string(runCount) + (descending ? " runs, descending" : " runs, ascending"));
      RunsOnDisk disk(runCount, descending, static_cast<unsigned>(runCount));
      std::FILE* out = std::fopen((disk.Dir / "out.txt").c_str(), "wb+");
      ASSERT_NE(out, nullptr);
      LineSink sink;
      sink.Stream = out;
      sink.Buffer = layout.WriteBuffer;
      sink.Capacity = layout.IoBytes;
      std::string reason;
      NumberOfComparisons = 0;
      ASSERT_EQ(MergeRuns(disk.Runs.data(), disk.Runs.size(), layout, descending, disk.File, sink, reason, {}),
                MergeFailure::None)
          << reason;
      const std::uint64_t comparisons = NumberOfComparisons;
      std::fclose(out);
      std::vector<std::string> expected = disk.AllLines;
      std::sort(expected.begin(), expected.end());
      if (descending) std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(TestSupport::ReadFile(disk.Dir / "out.txt"),
                std::accumulate(expected.begin(), expected.end(), std::string()));
      // At most one comparison per level of the tree for each line written.
      std::uint64_t levels = 0;
      while ((1u << levels) < runCount) ++levels;
      EXPECT_LE(comparisons, expected.size() * levels);
      if (runCount > 1) {
        EXPECT_GE(comparisons, expected.size() / 2);
      }
    }
  }
}

TEST(MergeRuns, AFailedWriteIsReportedWithTheSystemsReason) {
  std::vector<std::uint64_t> words((1 << 20) / 8);
  MergeLayout layout = CutBlock(reinterpret_cast<std::uint8_t*>(words.data()), 1 << 20);
  RunsOnDisk disk(4, false, 3);
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  LineSink sink;
  sink.Stream = full;
  sink.Buffer = layout.WriteBuffer;
  sink.Capacity = layout.IoBytes;
  std::string reason;
  EXPECT_EQ(MergeRuns(disk.Runs.data(), disk.Runs.size(), layout, false, disk.File, sink, reason, {}),
            MergeFailure::WriteFailed);
  EXPECT_EQ(reason, std::strerror(ENOSPC));
  std::fclose(full);
}

// ---- Runs file ------------------------------------------------------------------------

TEST(RunsFile, LeavesNoNameBehindAndKeepsWhatIsWritten) {
  for (bool allowUnnamed : {true, false}) {
    ScratchDir dir;
    SorterPlatform::RunsHandle file;
    std::string reason;
    ASSERT_TRUE(SorterPlatform::CreateRunsFile(dir.Path().c_str(), allowUnnamed, file, reason)) << reason;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "unnamed allowed: " << allowUnnamed;
    std::string bytes = "some runs\n";
    ASSERT_TRUE(SorterPlatform::WriteRunsAt(file, 5ull << 30, bytes.data(), bytes.size(), reason)) << reason;
    std::string back(bytes.size(), '\0');
    ASSERT_TRUE(SorterPlatform::ReadRunsAt(file, 5ull << 30, back.data(), back.size(), reason)) << reason;
    EXPECT_EQ(back, bytes);
    EXPECT_FALSE(SorterPlatform::ReadRunsAt(file, (5ull << 30) + 4, back.data(), back.size(), reason));
    EXPECT_FALSE(reason.empty());
    SorterPlatform::ReleaseRunsSpace(file, 0, 5ull << 30);
    SorterPlatform::CloseRunsFile(file);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  }
}

TEST(RunsFile, CreationFailsWithTheSystemsReason) {
  SorterPlatform::RunsHandle file;
  std::string reason;
  EXPECT_FALSE(SorterPlatform::CreateRunsFile("/nonexistent-folder", true, file, reason));
  EXPECT_EQ(reason, std::strerror(ENOENT));
  EXPECT_FALSE(SorterPlatform::CreateRunsFile("/nonexistent-folder", false, file, reason));
  EXPECT_EQ(reason, std::strerror(ENOENT));
}

}  // namespace
