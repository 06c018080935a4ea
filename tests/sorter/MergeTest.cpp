// The merge mode's parts: the chunk sort on any number of threads against the in-memory
// quicksort, the chunk reader's boundaries, a chunk written by several threads, the merge
// of runs cut into ranges on any number of threads, the merge plan and the runs file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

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
#include "SorterRuns.h"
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
  WorkerPool pool;
  TestHooks::Settings.RefuseThreadsFrom = refuseFrom;
  StartWorkerPool(pool, threads);
  TestHooks::Settings.RefuseThreadsFrom = 0;
  result.Threads = pool.Count;
  auto sort = std::make_unique<ChunkSort>();
  SortChunk(pool, *sort, result.Pointers.data(), result.Pointers.size() - 1, fixture.Image.data(), 0, result.Counters,
            result.Comparisons);
  StopWorkerPool(pool);
  return result;
}

std::vector<std::string> Repeat(const std::string& line, int n) { return std::vector<std::string>(n, line); }

// count random lines after "shared/", those of the first half after "shared/x".
std::vector<std::string> SharedPrefixLines(std::size_t count) {
  std::vector<std::string> lines = RandomLines(count, 10, 16);
  for (std::size_t k = 0; k < count; ++k) lines[k] = (k < count / 2 ? "shared/x" : "shared/") + lines[k];
  return lines;
}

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
      // Every line shares a prefix with the first, the lines of the first half a byte more
      // than the others: the keys start after the bytes that all of them share.
      {"many lines, a shared prefix", SharedPrefixLines(150000)},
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

// One partitioning step of positions l..r of the fixture's keyed entries, on one thread or
// split over threads (0: PartitionRange itself) in pieces of pieceLines.
struct StepResult {
  std::vector<std::uint64_t> Pointers;
  PartitionBounds Bounds{0, 0};
  std::uint64_t Swappings = 0;
  std::uint64_t Comparisons = 0;
};

StepResult StepOn(const LineFixture& fixture, std::uint64_t l, std::uint64_t r, unsigned threads,
                  std::uint64_t pieceLines) {
  StepResult result;
  result.Pointers = fixture.Pointers();
  ImageLines lines = KeyImageLines(result.Pointers.data(), 1, result.Pointers.size() - 1, fixture.Image.data());
  const std::uint64_t m = (l + r) / 2;
  const std::uint64_t before = NumberOfComparisons;
  if (threads == 0) {
    result.Bounds = PartitionRange(lines, l, r, m, result.Swappings);
  } else {
    WorkerPool pool;
    StartWorkerPool(pool, threads);
    result.Bounds = PartitionRangeOnThreads(pool, lines, l, r, m, result.Swappings, 0, pieceLines);
    StopWorkerPool(pool);
  }
  result.Comparisons = NumberOfComparisons - before;
  return result;
}

TEST(ThreadedStep, SameExchangesBoundsAndCountsAsTheScan) {
  std::vector<std::string> ascending;
  for (int k = 0; k < 3000; ++k) ascending.push_back(std::to_string(100000 + k));
  std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
  std::vector<std::string> twoValues;
  for (int k = 0; k < 2000; ++k) twoValues.push_back(k % 3 == 0 ? "b" : "a");
  struct Case {
    const char* Name;
    std::vector<std::string> Lines;
  } cases[] = {
      {"nine lines", {"i", "c", "g", "a", "e", "h", "b", "f", "d"}},
      {"all equal", Repeat("same", 1000)},
      {"two values", twoValues},
      {"ascending", ascending},
      {"descending", descending},
      {"random with repeats", RandomLines(4000, 11)},
      {"random, few values", RandomLines(3000, 12, 2)},
      {"random, long lines", RandomLines(2500, 13, 40)},
  };
  for (const Case& c : cases) {
    LineFixture fixture(c.Lines, true);
    const std::uint64_t n = c.Lines.size();
    // The whole range, and one inside that leaves positions on both sides untouched.
    for (auto [l, r] : {std::pair<std::uint64_t, std::uint64_t>{1, n}, {4, n - 3}}) {
      if (r - l + 1 < 9) continue;
      const StepResult scan = StepOn(fixture, l, r, 0, 0);
      for (auto [threads, pieceLines] : {std::pair{1u, 64ull}, {4u, 64ull}, {4u, 128ull}, {3u, 1ull << 20}}) {
        SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(l) + ".." + std::to_string(r) + ", threads " +
                     std::to_string(threads) + ", pieces of " + std::to_string(pieceLines));
        const StepResult split = StepOn(fixture, l, r, threads, pieceLines);
        EXPECT_EQ(split.Pointers, scan.Pointers);
        EXPECT_EQ(split.Bounds.I, scan.Bounds.I);
        EXPECT_EQ(split.Bounds.J, scan.Bounds.J);
        EXPECT_EQ(split.Swappings, scan.Swappings);
        EXPECT_EQ(split.Comparisons, scan.Comparisons);
      }
    }
  }
}

// ---- Chunk reader -------------------------------------------------------------------

// An area of areaBytes (a multiple of 8) owned by the test that ends its allocation, so that
// the sanitizer sees any access past it; reads of ioBytes at most fill it.
struct SmallArea {
  std::vector<std::uint64_t> Words;
  std::size_t IoBytes;
  SmallArea(std::size_t ioBytes, std::size_t areaBytes) : Words(areaBytes / 8), IoBytes(ioBytes) {}
  std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(Words.data()); }
  std::uint64_t Size() const { return Words.size() * 8; }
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

// The reader under test: ReadChunk, or ReadChunkOnThreads on Pool in pieces of PieceBytes.
struct ChunkReading {
  WorkerPool* Pool = nullptr;
  std::uint64_t PieceBytes = 0;
  std::uint64_t LongestTail = 0;  // most bytes read past a chunk and kept for the next
};

// Every chunk the reader makes of bytes, as lists of lines, each chunk read into the next of
// areas in turn (as the pipeline's slots take them); end is how the last call ended.
std::vector<std::vector<std::string>> ReadAllChunks(std::vector<SmallArea>& areas, std::uint64_t inputSize,
                                                    ChunkEnd& end, LongLine& tooLong, ChunkReading* reading = nullptr) {
  std::vector<std::vector<std::string>> chunks;
  ChunkReader reader;
  reader.InputSize = inputSize;
  std::uint64_t expectedOffset = 0;
  MergeProgress progress;
  testing::internal::CaptureStdout();  // the progress lines, while threads read
  for (std::size_t k = 0;; ++k) {
    SmallArea& area = areas[k % areas.size()];
    Chunk chunk;
    if (reading == nullptr || reading->Pool == nullptr) {
      end = ReadChunk(reader, area.Bytes(), area.Size(), area.IoBytes, chunk, tooLong, progress);
    } else {
      end = ReadChunkOnThreads(*reading->Pool, 0, reader, area.Bytes(), area.Size(), area.IoBytes, chunk, tooLong,
                               progress, reading->PieceBytes);
      reading->LongestTail = std::max(reading->LongestTail, reader.TailBytes);
    }
    if (end == ChunkEnd::LineTooLong) break;
    EXPECT_EQ(chunk.FileOffset, expectedOffset);
    expectedOffset += chunk.Bytes;
    // The offsets and the padding after the last line stay clear of each other.
    EXPECT_LE(area.Bytes() + chunk.Bytes + Tuning::WordPadding, reinterpret_cast<std::uint8_t*>(chunk.Pointers));
    std::vector<std::string> lines;
    for (std::uint64_t line = 1; line <= chunk.Lines; ++line) {
      const char* at = reinterpret_cast<const char*>(chunk.Base + chunk.Pointers[line]);
      lines.emplace_back(at, static_cast<const char*>(std::memchr(at, '\n', 2050)) + 1);
    }
    if (!lines.empty()) chunks.push_back(lines);
    if (end == ChunkEnd::Last) break;
  }
  testing::internal::GetCapturedStdout();
  // Every byte of the input was read, and counted once.
  if (end == ChunkEnd::Last) {
    EXPECT_EQ(progress.Done.load(), inputSize * Tuning::MergeReadWork);
  }
  return chunks;
}

// ReadChunk, and ReadChunkOnThreads on four threads in pieces of 64 bytes.
struct ChunkReaders {
  WorkerPool Pool;
  ChunkReaders() { StartWorkerPool(Pool, 4); }
  ~ChunkReaders() { StopWorkerPool(Pool); }
  std::vector<ChunkReading> Each() { return {ChunkReading{}, ChunkReading{&Pool, 64}}; }
};

std::string NameOf(const ChunkReading& reading) { return reading.Pool == nullptr ? "ReadChunk" : "on threads"; }

TEST(ReadChunk, ChunksAreTheLongestRunsOfWholeLinesThatFit) {
  ScratchDir dir;
  ChunkReaders readers;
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
        // One area for every chunk, and three taken in turn as the pipeline's slots are.
        for (std::size_t count : {1u, 3u}) {
          for (ChunkReading& reading : readers.Each()) {
            std::vector<SmallArea> areas(count, SmallArea(ioBytes, areaBytes));
            ChunkEnd end;
            LongLine tooLong;
            SCOPED_TRACE("area " + std::to_string(areaBytes) + ", reads " + std::to_string(ioBytes) + ", round " +
                         std::to_string(round) + ", areas " + std::to_string(count) + ", " + NameOf(reading));
            EXPECT_EQ(ReadAllChunks(areas, bytes.size(), end, tooLong, &reading), ChunksByRule(lines, areaBytes));
            EXPECT_EQ(end, ChunkEnd::Last);
            // On threads, everything the chunk could hold is read at once: beyond the
            // smallest reads, more than one read's bytes are left past a chunk.
            if (reading.Pool != nullptr && ioBytes == 64 && areaBytes == 20000 && round == 1) {
              EXPECT_GT(reading.LongestTail, ioBytes);
            }
          }
        }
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
  ChunkReaders readers;
  for (std::size_t area : {1752u, 1744u}) {
    for (ChunkReading& reading : readers.Each()) {
      std::vector<SmallArea> areas(1, SmallArea(64, area));
      ChunkEnd end;
      LongLine tooLong;
      std::vector<std::vector<std::string>> chunks = ReadAllChunks(areas, bytes.size(), end, tooLong, &reading);
      ASSERT_EQ(chunks.size(), 2u) << area << ", " << NameOf(reading);
      EXPECT_EQ(chunks[0].size(), area == 1752 ? 24u : 23u) << NameOf(reading);
    }
  }
  TestHooks::CloseTestInput();
}

TEST(ReadChunk, MoreThan2049BytesWithoutAnLfEndTheReadingAtOnce) {
  // Whether an LF follows or not (a sparse file of a terabyte has none): the line too long is
  // found as soon as its 2050th byte is read, with its number and byte offset.
  ScratchDir dir;
  std::string lines;
  for (int k = 0; k < 300; ++k) lines += "line " + std::to_string(k) + "\n";
  struct Case {
    const char* Name;
    std::string Bytes;
    ChunkEnd End;
    std::uint64_t LineNumber, Offset;  // of the line too long
    std::size_t Lines;                 // in all chunks, when no line is too long
  } cases[] = {
      {"a line of 2050 bytes in a later chunk", lines + std::string(2050, 'x') + "\nafter\n", ChunkEnd::LineTooLong,
       301, lines.size(), 0},
      {"a line of 9000 bytes with CR LF", lines + std::string(9000, 'x') + "\r\n", ChunkEnd::LineTooLong, 301,
       lines.size(), 0},
      {"a tail of 2050 bytes without LF", lines + std::string(2050, 't'), ChunkEnd::LineTooLong, 301, lines.size(), 0},
      {"no LF at all", std::string(3000, 'n'), ChunkEnd::LineTooLong, 1, 0, 0},
      {"the first line too long", std::string(2050, 'f') + "\n" + lines, ChunkEnd::LineTooLong, 1, 0, 0},
      {"2049 bytes before the LF pass", lines + std::string(2049, 'x') + "\n", ChunkEnd::Last, 0, 0, 301},
      {"a tail of 2049 bytes without LF is no line", lines + std::string(2049, 't'), ChunkEnd::Last, 0, 0, 300},
      {"a short tail without LF", lines + "tail", ChunkEnd::Last, 0, 0, 300},
      {"empty", "", ChunkEnd::Last, 0, 0, 0},
  };
  ChunkReaders readers;
  for (const Case& c : cases) {
    for (ChunkReading& reading : readers.Each()) {
      OpenAsInput(dir, c.Bytes);
      std::vector<SmallArea> areas(3, SmallArea(256, 4096));
      ChunkEnd end;
      LongLine tooLong;
      std::vector<std::vector<std::string>> chunks = ReadAllChunks(areas, c.Bytes.size(), end, tooLong, &reading);
      SCOPED_TRACE(std::string(c.Name) + ", " + NameOf(reading));
      EXPECT_EQ(end, c.End);
      if (c.End == ChunkEnd::LineTooLong) {
        EXPECT_EQ(tooLong.LineNumber, c.LineNumber);
        EXPECT_EQ(tooLong.Offset, c.Offset);
      } else {
        std::size_t total = 0;
        for (const auto& chunk : chunks) total += chunk.size();
        EXPECT_EQ(total, c.Lines);
        if (c.Lines > 0) {
          EXPECT_GT(chunks.size(), 1u) << "300 lines take more than one chunk of the area";
        }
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

// The LineKey of a line, read with the word padding it needs.
std::uint64_t KeyOf(const std::string& line) {
  std::string padded = line + std::string(Tuning::WordPadding, '\n');
  return LineKey(reinterpret_cast<const std::uint8_t*>(padded.data()));
}

// Stripes of the runs file in the merge tests: shorter than most runs and of no power of
// two, so that lines, reads, writes and released spans cross from file to file.
constexpr std::uint64_t TestStripeBytes = 333;

// Sorted runs written one after the other to a runs file, each with samples of every
// sampleGap-th line (0: the first run of every line, the others none), as the merge finds
// its cuts with any such samples.
struct RunsOnDisk {
  ScratchDir Dir;
  RunsFileSet File;
  std::vector<RunRecord> Runs;
  std::vector<std::string> AllLines;  // every line with its LF
  RunsOnDisk(const std::vector<std::vector<std::string>>& runs, bool descending, std::size_t sampleGap,
             bool unique = false) {
    std::string reason;
    EXPECT_TRUE(CreateRuns(Dir.Path().c_str(), true, File, reason, TestStripeBytes)) << reason;
    std::uint64_t offset = 0;
    for (std::vector<std::string> lines : runs) {
      std::sort(lines.begin(), lines.end());
      if (unique) lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
      if (descending) std::reverse(lines.begin(), lines.end());
      RunRecord record;
      record.Offset = offset;
      record.Lines = lines.size();
      std::string bytes;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        bool sampled = sampleGap != 0 ? k % sampleGap == 0 : Runs.empty();
        if (sampled) record.Samples.push_back({bytes.size(), KeyOf(lines[k])});
        bytes += lines[k];
      }
      record.Bytes = bytes.size();
      EXPECT_TRUE(WriteRuns(File, offset, bytes.data(), bytes.size(), reason)) << reason;
      Runs.push_back(record);
      offset += bytes.size();
      AllLines.insert(AllLines.end(), lines.begin(), lines.end());
    }
  }
  ~RunsOnDisk() { CloseRuns(File); }
};

// runCount runs of seeded random lines: lines that differ only after 8 bytes, and the
// longest accepted ones, among many repeats.
std::vector<std::vector<std::string>> RandomRuns(std::size_t runCount, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::vector<std::string>> runs;
  for (std::size_t r = 0; r < runCount; ++r) {
    std::vector<std::string> lines;
    for (std::string& line : RandomLines(random() % 3000, seed + static_cast<unsigned>(r), 30)) {
      if (random() % 5 == 0) line = "prefix8:" + line;
      if (random() % 500 == 0) line = std::string(2049, 'L');
      lines.push_back(line + "\n");
    }
    runs.push_back(lines);
  }
  return runs;
}

// What a merge of runs into a file left: the file, its record, the comparisons, whether it
// went through, and the failure it kept.
struct Merged {
  std::string Output;
  RunRecord Record;
  std::uint64_t Comparisons = 0;
  bool Succeeded = false;
  std::string Reason;
  bool WhileReading = false;
};

// Merges disk's runs on threads threads into a file (or into target when it is not -1)
// through a block of blockBytes, in ranges of about rangeBytes; with unique, each line once.
Merged MergeOnThreads(const RunsOnDisk& disk, bool descending, unsigned threads, std::uint64_t rangeBytes,
                      std::uint64_t blockBytes = 1 << 20, int target = -1, bool unique = false) {
  std::vector<std::uint64_t> words(blockBytes / 8);
  MergeLayout layout = CutBlock(reinterpret_cast<std::uint8_t*>(words.data()), blockBytes);
  const std::filesystem::path out = disk.Dir / "out.txt";
  int fd = target >= 0 ? target : open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  WorkerPool pool;
  StartWorkerPool(pool, threads);
  Merged merged;
  StageFailure failure;
  MergeProgress progress;
  testing::internal::CaptureStdout();  // the progress line
  merged.Succeeded = MergeRuns(pool, layout, disk.Runs.data(), disk.Runs.size(), descending, unique, disk.File,
                               {nullptr, fd, 0}, merged.Record, merged.Comparisons, failure, progress, rangeBytes);
  testing::internal::GetCapturedStdout();
  StopWorkerPool(pool);
  merged.Reason = failure.Reason;
  merged.WhileReading = failure.WhileReading;
  if (target < 0) {
    close(fd);
    merged.Output = TestSupport::ReadFile(out);
  }
  return merged;
}

// The lines of runs in the merge's order, joined.
std::string Expected(const RunsOnDisk& disk, bool descending) {
  std::vector<std::string> lines = disk.AllLines;
  std::sort(lines.begin(), lines.end());
  if (descending) std::reverse(lines.begin(), lines.end());
  return std::accumulate(lines.begin(), lines.end(), std::string());
}

TEST(MergeRuns, AnyNumberOfRunsInEitherDirectionOnAnyNumberOfThreads) {
  for (bool descending : {false, true}) {
    for (std::size_t runCount : {1u, 2u, 3u, 7u, 15u}) {
      const std::vector<std::vector<std::string>> runs = RandomRuns(runCount, static_cast<unsigned>(runCount));
      // One range for all, and ranges of about 4 KB, with their splitters in every run.
      for (std::uint64_t rangeBytes : {std::uint64_t{1} << 40, std::uint64_t{4096}}) {
        std::uint64_t comparisons[2] = {};
        for (unsigned threads : {1u, 4u}) {
          // A merge gives the space of what it has read back: each reads runs of its own.
          RunsOnDisk disk(runs, descending, 16);
          const std::string expected = Expected(disk, descending);
          SCOPED_TRACE(std::to_string(runCount) + (descending ? " runs, descending" : " runs, ascending") +
                       ", ranges of " + std::to_string(rangeBytes) + " bytes, " + std::to_string(threads) + " threads");
          Merged merged = MergeOnThreads(disk, descending, threads, rangeBytes);
          ASSERT_TRUE(merged.Succeeded) << merged.Reason;
          EXPECT_TRUE(TestSupport::SameLines(merged.Output, expected));
          EXPECT_EQ(merged.Record.Bytes, expected.size());
          EXPECT_EQ(merged.Record.Lines, disk.AllLines.size());
          comparisons[threads == 4] = merged.Comparisons;
          // At most one comparison per level of each range's tree for each line, and the
          // tree's first matches.
          std::uint64_t levels = 0;
          while ((1u << levels) < runCount) ++levels;
          EXPECT_LE(merged.Comparisons, (disk.AllLines.size() + Tuning::MergeMaxRanges * runCount) * levels);
          // The merged run's samples stand at its line starts, with their lines' keys.
          for (const RunSample& sample : merged.Record.Samples) {
            ASSERT_LT(sample.Offset, merged.Output.size());
            ASSERT_TRUE(sample.Offset == 0 || merged.Output[sample.Offset - 1] == '\n');
            EXPECT_EQ(sample.Key, KeyOf(merged.Output.substr(sample.Offset, 2050)));
          }
        }
        EXPECT_EQ(comparisons[0], comparisons[1]) << "the counters do not depend on the threads";
      }
    }
  }
}

TEST(MergeRuns, RangesAtTheirEdges) {
  auto repeat = [](const std::string& line, std::size_t n) { return std::vector<std::string>(n, line + "\n"); };
  std::vector<std::string> mostlyOne = repeat("same", 4000);
  for (int k = 0; k < 20; ++k) mostlyOne.push_back("other " + std::to_string(k) + "\n");
  struct Case {
    const char* Name;
    std::vector<std::vector<std::string>> Runs;
  } cases[] = {
      {"every line the same, in every run", {repeat("equal", 3000), repeat("equal", 2000), repeat("equal", 2500)}},
      {"one range holds nearly all lines", {mostlyOne, mostlyOne, repeat("same", 10)}},
      {"runs of lines apart: ranges empty in most runs",
       {repeat("aaaa", 2000), repeat("mmmm", 2000), repeat("zzzz", 2000)}},
      {"splitters on duplicates across runs", {repeat("dup", 500), repeat("dup", 500), repeat("dup", 1)}},
      {"one line against many", {repeat("x", 1), RandomRuns(1, 5)[0]}},
  };
  for (const Case& c : cases) {
    for (bool descending : {false, true}) {
      for (std::size_t gap : {0u, 1u, 37u}) {
        std::uint64_t comparisons[2] = {};
        for (unsigned threads : {1u, 3u}) {
          RunsOnDisk disk(c.Runs, descending, gap);
          const std::string expected = Expected(disk, descending);
          SCOPED_TRACE(std::string(c.Name) + (descending ? ", descending" : ", ascending") + ", samples every " +
                       std::to_string(gap) + ", " + std::to_string(threads) + " threads");
          Merged merged = MergeOnThreads(disk, descending, threads, 1024);
          ASSERT_TRUE(merged.Succeeded) << merged.Reason;
          EXPECT_TRUE(TestSupport::SameLines(merged.Output, expected));
          comparisons[threads == 3] = merged.Comparisons;
        }
        EXPECT_EQ(comparisons[0], comparisons[1]);
      }
    }
  }
}

// Runs of each line once merge into each line once: equal lines across runs, on splitters
// and across range edges, keep one copy, on any number of threads, with the same counters.
TEST(MergeRuns, KeepingEachLineOnce) {
  auto repeat = [](const std::string& line, std::size_t n) { return std::vector<std::string>(n, line + "\n"); };
  std::vector<std::vector<std::string>> overlapping = RandomRuns(6, 11);
  for (std::size_t r = 1; r < overlapping.size(); ++r)  // every run shares a third of its lines with the first
    overlapping[r].insert(overlapping[r].end(), overlapping[0].begin(),
                          overlapping[0].begin() + static_cast<std::ptrdiff_t>(overlapping[0].size() / 3));
  struct Case {
    const char* Name;
    std::vector<std::vector<std::string>> Runs;
  } cases[] = {
      {"no line in two runs", {repeat("a", 1), repeat("b", 1), repeat("c", 1)}},
      {"every line the same, in every run", {repeat("equal", 30), repeat("equal", 20), repeat("equal", 1)}},
      {"runs sharing lines", overlapping},
      {"CR LF and LF lines apart", {{"abc\r\n", "abc\n"}, {"abc\n", "abc\r\n", "ab\n"}}},
  };
  for (const Case& c : cases) {
    for (bool descending : {false, true}) {
      for (std::uint64_t rangeBytes : {std::uint64_t{1} << 40, std::uint64_t{1024}}) {
        std::uint64_t comparisons[2] = {};
        for (unsigned threads : {1u, 4u}) {
          RunsOnDisk disk(c.Runs, descending, 7, true);
          std::vector<std::string> lines = disk.AllLines;
          std::sort(lines.begin(), lines.end());
          lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
          if (descending) std::reverse(lines.begin(), lines.end());
          const std::string expected = std::accumulate(lines.begin(), lines.end(), std::string());
          SCOPED_TRACE(std::string(c.Name) + (descending ? ", descending" : ", ascending") + ", ranges of " +
                       std::to_string(rangeBytes) + ", " + std::to_string(threads) + " threads");
          Merged merged = MergeOnThreads(disk, descending, threads, rangeBytes, 1 << 20, -1, true);
          ASSERT_TRUE(merged.Succeeded) << merged.Reason;
          EXPECT_EQ(merged.Output, expected);
          EXPECT_EQ(merged.Record.Bytes, expected.size());
          EXPECT_EQ(merged.Record.Lines, lines.size());
          for (const RunSample& sample : merged.Record.Samples) {
            ASSERT_LT(sample.Offset, merged.Output.size());
            ASSERT_TRUE(sample.Offset == 0 || merged.Output[sample.Offset - 1] == '\n');
          }
          comparisons[threads == 4] = merged.Comparisons;
        }
        EXPECT_EQ(comparisons[0], comparisons[1]);
      }
    }
  }
}

TEST(MergeRuns, AFailedWriteOrReadIsKeptWithTheSystemsReason) {
  RunsOnDisk disk(RandomRuns(4, 3), false, 16);
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  Merged written = MergeOnThreads(disk, false, 2, 4096, 1 << 20, full);
  close(full);
  EXPECT_FALSE(written.Succeeded);
  EXPECT_FALSE(written.WhileReading);
  EXPECT_EQ(written.Reason, std::strerror(ENOSPC));
  // A run that reaches past the end of the runs file.
  disk.Runs.back().Bytes += 100000;
  Merged read = MergeOnThreads(disk, false, 2, 1 << 30);
  EXPECT_FALSE(read.Succeeded);
  EXPECT_TRUE(read.WhileReading);
  EXPECT_FALSE(read.Reason.empty());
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

// True when a released span of file reads as zeros: writes and releases a span past the
// end of what the tests write.
bool PunchesHoles(SorterPlatform::RunsHandle file) {
  const std::uint64_t at = 1ull << 30;
  std::string bytes(64 << 10, 'x'), reason;
  if (!SorterPlatform::WriteRunsAt(file, at, bytes.data(), bytes.size(), reason)) return false;
  SorterPlatform::ReleaseRunsSpace(file, at, bytes.size());
  return SorterPlatform::ReadRunsAt(file, at, bytes.data(), bytes.size(), reason) &&
         bytes == std::string(bytes.size(), '\0');
}

// The runs file's bytes dealt out over its files: what is written anywhere, in pieces of
// any length and in any order, reads back from anywhere; a released span reads as zeros and
// leaves its neighbours alone; no file has a name.
TEST(RunsFile, StripedOverItsFilesKeepsEveryByteWhereItWasWritten) {
  for (std::uint64_t stripe : {std::uint64_t{7}, std::uint64_t{4096}, std::uint64_t{65536}}) {
    SCOPED_TRACE("stripes of " + std::to_string(stripe) + " bytes");
    ScratchDir dir;
    RunsFileSet runs;
    std::string reason;
    ASSERT_TRUE(CreateRuns(dir.Path().c_str(), true, runs, reason, stripe)) << reason;
    EXPECT_EQ(runs.Count, Tuning::MergeRunsFiles);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    std::mt19937 random(static_cast<unsigned>(stripe));
    std::string bytes(3 * Tuning::MergeRunsFiles * std::max<std::uint64_t>(stripe, 4096) + 123, '\0');
    for (char& c : bytes) c = static_cast<char>('a' + random() % 26);
    // Pieces of random lengths, the second half written before the first.
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    for (std::size_t at = 0; at < bytes.size();) {
      std::size_t length = std::min<std::size_t>(1 + random() % 9000, bytes.size() - at);
      pieces.push_back({at, length});
      at += length;
    }
    std::rotate(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(pieces.size() / 2), pieces.end());
    for (auto [at, length] : pieces) ASSERT_TRUE(WriteRuns(runs, at, bytes.data() + at, length, reason)) << reason;
    for (int k = 0; k < 50; ++k) {
      std::size_t at = random() % bytes.size(), length = 1 + random() % std::min<std::size_t>(20000, bytes.size() - at);
      std::string back(length, '\0');
      ASSERT_TRUE(ReadRuns(runs, at, back.data(), length, reason)) << reason;
      ASSERT_EQ(back, bytes.substr(at, length)) << "at " << at << ", " << length << " bytes";
    }
    // Each file holds its share: the bytes are dealt out, not kept in one file.
    for (unsigned f = 0; f < runs.Count; ++f)
      EXPECT_GE(lseek(static_cast<int>(runs.Files[f].Handle), 0, SEEK_END),
                static_cast<off_t>(bytes.size() / Tuning::MergeRunsFiles / 2))
          << "file " << f;
    AdviseRunsReadSoon(runs, 5, bytes.size() - 10);
    std::string whole(bytes.size(), '\0');
    EXPECT_FALSE(ReadRuns(runs, 1, whole.data(), whole.size(), reason)) << "reads past the end";
    // A released span reads as zeros where the file system punches holes (as one file of
    // the set shows) and is kept elsewhere; the bytes around it never change.
    const std::size_t from = 1000, to = bytes.size() - 777;
    const bool punches = PunchesHoles(runs.Files[0]);
    ReleaseRuns(runs, from, to - from);
    ASSERT_TRUE(ReadRuns(runs, 0, whole.data(), whole.size(), reason)) << reason;
    EXPECT_EQ(whole.substr(0, from), bytes.substr(0, from));
    EXPECT_EQ(whole.substr(to), bytes.substr(to));
    EXPECT_EQ(whole.substr(from, to - from), punches ? std::string(to - from, '\0') : bytes.substr(from, to - from));
    CloseRuns(runs);
    EXPECT_EQ(runs.Count, 0u);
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
  RunsFileSet runs;
  EXPECT_FALSE(CreateRuns("/nonexistent-folder", true, runs, reason));
  EXPECT_EQ(reason, std::strerror(ENOENT));
  EXPECT_EQ(runs.Count, 0u);
}

}  // namespace
