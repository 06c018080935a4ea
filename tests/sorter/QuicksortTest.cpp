/*
 * Sorts lists of short lines in all-external, all-internal and internal-external mode and checks
 * that the access mode changes neither the permutation nor the counters nor the printed progress.
 * The sorting tests build a LineFixture and pass it to Sort, which collects pointers, counters and
 * console text from one run for comparison with fixed numbers, the fixture's reference order or
 * another mode's run. The remaining tests call the Cache functions directly and pin down when a
 * partition is loaded, kept or dropped, and how its lines are laid out. LongestLine and
 * NumberOfComparisons are globals, so the order of building a fixture, sizing a Cache and sorting
 * matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "LineFixture.h"
#include "PartitionCache.h"
#include "TestHooks.h"

namespace {

// What one sort left behind.
struct SortResult {
  // Used from index 1: slot 0 holds no line, so N lines take N + 1 elements.
  std::vector<std::uint64_t> Pointers;
  SortCounters Counters;
  std::uint64_t Comparisons = 0;
  std::uint64_t Caches = 0;
  std::string Console;
};

// How a sort reaches its lines; CacheLines applies to the internal-external mode only and
// gives the Cache's size in lines of the longest length.
struct ModeCase {
  const char* Name;
  AccessMode Mode;
  std::uint64_t CacheLines;
};

// Sorts the fixture's lines in the given mode; the internal-external mode gets a Cache of
// cacheBytes bytes.
SortResult Sort(const LineFixture& fixture, AccessMode mode, std::uint64_t cacheBytes = 0) {
  SortResult result;
  result.Pointers = fixture.Pointers();
  PartitionCache cache;
  // The padding is left out of CacheBytes below, so the sort is told only of the bytes it may
  // fill.
  std::vector<std::uint8_t> cacheBlock(cacheBytes + Tuning::WordPadding);
  std::vector<std::uint64_t> pointersToCache;
  if (mode == InternalExternal) {
    cache.Cache = cacheBlock.data();
    cache.CacheBytes = cacheBytes;
    // The inverse of CacheBytesFor: a Cache made for 1000 lines gets a capacity of exactly 1000
    // entries, and one of 0 bytes gets none.
    cache.CacheCapacity = cacheBytes / (static_cast<std::uint64_t>(LongestLine) + 1);
    pointersToCache.resize(cache.CacheCapacity);
    cache.PointersToCache = pointersToCache.data();
  }
  TestHooks::ForgetHeldLines();
  // The count is global and would otherwise run on from the previous sort; it is read back right
  // after this one.
  NumberOfComparisons = 0;
  // Only one capture of standard output can be active at a time, so it is ended straight after the
  // sort, before any expectation runs.
  testing::internal::CaptureStdout();
  // The count passed is the number of lines, hence the element count less the unused slot 0.
  SortPointers(result.Pointers.data(), result.Pointers.size() - 1, mode, fixture.Image.data(), &cache, result.Counters);
  result.Console = testing::internal::GetCapturedStdout();
  result.Comparisons = NumberOfComparisons;
  result.Caches = cache.NumberOfCaches;
  return result;
}

// Each line is reckoned at the longest length plus one byte for its LF. LongestLine is read at the
// time of the call, so call this once the fixture to be sorted has been built.
std::uint64_t CacheBytesFor(std::uint64_t lines) { return lines * (static_cast<std::uint64_t>(LongestLine) + 1); }

std::vector<std::string> Repeat(const std::string& line, int n) { return std::vector<std::string>(n, line); }

// Both ends are included, and the lines run downwards when from is greater than to. Adding 10
// keeps the numbers used here at two digits, so byte order equals numeric order: Numbered(7, 1)
// gives "17" down to "11".
std::vector<std::string> Numbered(int from, int to) {
  std::vector<std::string> lines;
  for (int k = from; from <= to ? k <= to : k >= to; k += from <= to ? 1 : -1) lines.push_back(std::to_string(10 + k));
  return lines;
}

struct CounterCase {
  const char* Name;
  std::vector<std::string> Lines;
  std::uint64_t Splittings, Swappings, Comparisons;
};

TEST(SortPointers, CountersOfSmallInputsInEveryMode) {
  // The numbers are exact, so a change in the algorithm shows here even if the order stays right.
  // Seven lines need no splitting and eight need one. Seven descending lines cost 2 + 3 + ... + 7
  // = 27 comparisons, seven ascending ones a single comparison for each line after the first,
  // which makes 6. Equal lines are still swapped: eight identical ones give 2 swappings, eight
  // ascending ones 0.
  const CounterCase cases[] = {
      {"one line", {"x"}, 0, 0, 0},
      {"two lines in order", {"a", "b"}, 0, 0, 1},
      {"two lines reversed", {"b", "a"}, 0, 0, 2},
      {"seven descending", Numbered(7, 1), 0, 0, 27},
      {"seven ascending", Numbered(1, 7), 0, 0, 6},
      {"eight ascending", Numbered(1, 8), 1, 0, 15},
      {"eight identical", Repeat("same", 8), 1, 2, 15},
      {"nine ascending", Numbered(1, 9), 1, 0, 17},
      {"twenty identical", Repeat("same", 20), 3, 14, 59},
  };
  for (const CounterCase& c : cases) {
    LineFixture fixture(c.Lines);
    for (AccessMode mode : {AllExternal, AllInternal, InternalExternal}) {
      SortResult result = Sort(fixture, mode, CacheBytesFor(1000));
      SCOPED_TRACE(std::string(c.Name) + ", mode " + std::to_string(mode));
      EXPECT_EQ(result.Counters.NumberOfSplittings, c.Splittings);
      EXPECT_EQ(result.Counters.NumberOfSwappings, c.Swappings);
      EXPECT_EQ(result.Comparisons, c.Comparisons);
      EXPECT_EQ(result.Caches, 0u) << "fewer than 129 lines are never loaded";
      EXPECT_EQ(fixture.LinesInOrder(result.Pointers), fixture.ReferenceOrder());
    }
  }
}

TEST(SortPointers, TwoLinesReversedChangePlaces) {
  LineFixture fixture({"b", "a"});
  SortResult result = Sort(fixture, AllInternal);
  // Pointers are byte offsets into the text: "b" and its LF take bytes 0 and 1, so "a" starts at
  // 2.
  EXPECT_EQ(result.Pointers[1], 2u);
  EXPECT_EQ(result.Pointers[2], 0u);
}

TEST(SortPointers, ProgressLinesOfSmallSorts) {
  LineFixture one({"x"});
  // The text is compared byte for byte. Progress lines end in CR so that the next one overwrites
  // them; the final one ends in LF.
  EXPECT_EQ(Sort(one, AllInternal).Console,
            "| RightEnd: 000,000,000,001; NumberOfSplittings: 0,000,000,000; Done >00% ...\r"
            "/ RightEnd: 000,000,000,001; NumberOfSplittings: 0,000,000,000; Done: 100% ...\n"
            "NumberOfSwappings: 0\n");
  // The first step pushes lines 1..10 and goes on with 11..20; the second step prints the
  // one progress line; the third, on 1..10, ends the sort.
  LineFixture twenty(Repeat("same", 20));
  EXPECT_EQ(Sort(twenty, AllExternal).Console,
            "| RightEnd: 000,000,000,020; NumberOfSplittings: 0,000,000,000; Done >00% ...\r"
            "/ RightEnd: 000,000,000,020; NumberOfSplittings: 0,000,000,001; Done >00% ...\r"
            "- RightEnd: 000,000,000,010; NumberOfSplittings: 0,000,000,003; Done: 100% ...\n"
            "NumberOfSwappings: 14\n");
}

// Every mode, and the internal-external mode with Caches that hold no partition, some of
// them, and all lines, must leave the same permutation and the same counters.
const ModeCase ModeCases[] = {
    {"all-internal", AllInternal, 0},
    {"internal-external, Cache of 0 bytes", InternalExternal, 0},
    {"internal-external, Cache of 129 lines", InternalExternal, 129},
    {"internal-external, Cache of 300 lines", InternalExternal, 300},
    {"internal-external, Cache of 1000 lines", InternalExternal, 1000},
    {"internal-external, Cache holding everything", InternalExternal, 100000},
};

TEST(SortPointers, AllModesAgreeWithEachOtherAndWithTheReference) {
  // The last seeds give every line the same first bytes, so that the image form's keys
  // start after them.
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    std::vector<std::string> lines = RandomLines(3000 + seed * 500, seed);
    const std::string shared = seed == 4 ? "/usr/share/doc/" : seed == 5 ? std::string(40, 'p') : "";
    for (std::string& line : lines) line = shared + line;
    LineFixture fixture(lines);
    SortResult file = Sort(fixture, AllExternal);
    // Only the file form is checked against the reference. The other modes are then compared with
    // it, so a wrong order must stop the test here.
    ASSERT_EQ(fixture.LinesInOrder(file.Pointers), fixture.ReferenceOrder()) << "seed " << seed;
    EXPECT_GT(file.Counters.NumberOfSplittings, 100u);
    for (const ModeCase& c : ModeCases) {
      SCOPED_TRACE(std::string(c.Name) + ", seed " + std::to_string(seed));
      SortResult other = Sort(fixture, c.Mode, CacheBytesFor(c.CacheLines));
      // Stricter than comparing the sorted text: among identical lines, too, each mode must leave
      // the same offset in the same place.
      EXPECT_EQ(other.Pointers, file.Pointers);
      EXPECT_EQ(other.Counters.NumberOfSplittings, file.Counters.NumberOfSplittings);
      EXPECT_EQ(other.Counters.NumberOfSwappings, file.Counters.NumberOfSwappings);
      EXPECT_EQ(other.Counters.ProgressCount, file.Counters.ProgressCount);
      EXPECT_EQ(other.Comparisons, file.Comparisons);
      EXPECT_EQ(other.Console, file.Console);
      if (c.Mode == InternalExternal && c.CacheLines > 129) {
        EXPECT_GT(other.Caches, 0u);
      }
      // A load needs one entry more than the partition has lines, so 129 entries serve at most 128
      // lines, and partitions that small are not loaded.
      if (c.Mode == InternalExternal && c.CacheLines <= 129) {
        EXPECT_EQ(other.Caches, 0u);
      }
      // The whole input fits, so it is loaded at the first step, and every later partition lies
      // inside what is already held.
      if (c.CacheLines == 100000) {
        EXPECT_EQ(other.Caches, 1u);
      }
    }
  }
}

TEST(SortPointers, EveryShortSequenceOverThreeLines) {
  // All 3^k sequences of the lines "a", "b", "b\r" for k up to 9: duplicates everywhere.
  const std::string alphabet[] = {"a", "b", "b\r"};
  for (int length = 1; length <= 9; ++length) {
    int total = 1;
    for (int i = 0; i < length; ++i) total *= 3;
    for (int code = 0; code < total; ++code) {
      std::vector<std::string> lines;
      // Reads code as a base-3 number, lowest digit first: with length 2, code 5 gives digits 2
      // and 1, so the lines are "b\r" and "b".
      for (int i = 0, rest = code; i < length; ++i, rest /= 3) lines.push_back(alphabet[rest % 3]);
      // The file form is slower; a sample shows that it sorts and counts alike.
      bool sampleFile = code % 7 == 0;
      // The flag is false exactly for the sampled codes, the ones that are also sorted in the file
      // form below.
      LineFixture fixture(lines, !sampleFile);
      SortResult memory = Sort(fixture, AllInternal);
      ASSERT_EQ(fixture.LinesInOrder(memory.Pointers), fixture.ReferenceOrder())
          << "length " << length << " code " << code;
      if (sampleFile) {
        SortResult file = Sort(fixture, AllExternal);
        ASSERT_EQ(file.Pointers, memory.Pointers);
        ASSERT_EQ(file.Comparisons, memory.Comparisons);
        ASSERT_EQ(file.Counters.NumberOfSwappings, memory.Counters.NumberOfSwappings);
      }
    }
  }
}

// Two limits meet here: a partition must have at least 129 lines, and the Cache must have room for
// one line more than the partition.
TEST(PartitionCache, LoadRuleBoundaries) {
  struct LoadCase {
    const char* Name;
    int Lines;
    std::uint64_t CacheLines;
    std::uint64_t Loads;
  } cases[] = {
      {"128 lines are never loaded on their own", 128, 100000, 0},
      {"129 lines fit a Cache of 130 lines", 129, 130, 1},
      {"129 lines do not fit a Cache of 129 lines", 129, 129, 0},
      {"N lines with a Cache of N + 1: one load", 500, 501, 1},
  };
  for (const LoadCase& c : cases) {
    LineFixture fixture(RandomLines(static_cast<std::size_t>(c.Lines), 11));
    SortResult cached = Sort(fixture, InternalExternal, CacheBytesFor(c.CacheLines));
    SortResult file = Sort(fixture, AllExternal);
    EXPECT_EQ(cached.Caches, c.Loads) << c.Name;
    EXPECT_EQ(cached.Pointers, file.Pointers) << c.Name;
    EXPECT_EQ(cached.Comparisons, file.Comparisons) << c.Name;
  }
}

TEST(PartitionCache, CacheCheckHoldsAPartitionUntilAStepLeavesIt) {
  LineFixture fixture(RandomLines(400, 5));
  std::vector<std::uint64_t> pointers = fixture.Pointers();
  std::vector<std::uint8_t> block(CacheBytesFor(301) + Tuning::WordPadding);
  std::vector<std::uint64_t> entries(302);
  // With a capacity of 301 the largest partition that fits has 300 lines, which is why 1..400 is
  // refused and 1..300 is loaded.
  PartitionCache cache{block.data(), CacheBytesFor(301), entries.data(), 301, 0, 0, 0};
  EXPECT_FALSE(CheckPartitionCache(cache, pointers.data(), 1, 400)) << "too large";
  EXPECT_TRUE(CheckPartitionCache(cache, pointers.data(), 1, 300)) << "loaded";
  EXPECT_EQ(cache.NumberOfCaches, 1u);
  EXPECT_TRUE(CheckPartitionCache(cache, pointers.data(), 10, 20)) << "inside the held partition";
  EXPECT_EQ(cache.NumberOfCaches, 1u);
  // The range overlaps the held 1..300 but ends beyond it, which is enough to drop it; its own 21
  // lines are below the loading limit.
  EXPECT_FALSE(CheckPartitionCache(cache, pointers.data(), 290, 310)) << "outside: dropped, too small to load";
  // A right end of 0 means that nothing is held, as lines are numbered from 1.
  EXPECT_EQ(cache.CacheRight, 0u);
  EXPECT_TRUE(CheckPartitionCache(cache, pointers.data(), 201, 400)) << "a new partition is loaded at once";
  EXPECT_EQ(cache.NumberOfCaches, 2u);
  EXPECT_EQ(cache.CacheLeft, 201u);
}

TEST(PartitionCache, LoadCopiesLinesBackToBack) {
  LineFixture fixture({"bb", "a", "", "cccc"});
  std::vector<std::uint64_t> pointers = fixture.Pointers();
  // The filler makes any byte the load fails to write visible in the comparison.
  std::vector<std::uint8_t> block(64 + Tuning::WordPadding, 'X');
  std::vector<std::uint64_t> entries(5);
  PartitionCache cache{block.data(), 64, entries.data(), 12, 0, 0, 0};
  LoadPartitionIntoCache(cache, pointers.data(), 1, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()), 11), "bb\na\n\ncccc\n");
  // Entry 0 is unused. The others are offsets into the Cache, each the sum of the earlier lengths
  // with their LFs: 0, then 3 after "bb", 5 after "a", 6 after the empty line.
  EXPECT_EQ(entries, (std::vector<std::uint64_t>{0, 0, 3, 5, 6}));
  EXPECT_EQ(cache.CacheLeft, 1u);
  EXPECT_EQ(cache.CacheRight, 4u);
}

TEST(PartitionCache, ShortReadsOfAChangedFileStayInsideTheCache) {
  std::vector<std::string> lines = RandomLines(600, 9, 30);
  lines[0] = std::string(30, 'L');  // LongestLine 30 whatever the draw
  LineFixture fixture(lines);
  // The file shrinks after indexing: the last lines are cut or gone, one loses its LF.
  TestSupport::WriteFile(fixture.Path(), fixture.Bytes.substr(0, fixture.Bytes.size() / 2 + 3));
  // More than the 601 entries that 600 lines need, so the whole input is loaded in one go, short
  // reads included.
  std::uint64_t cacheLines = 700;
  // The Cache is exactly as large as the sort was promised (the vector holds only the word
  // padding beyond it), so any write or scan past it shows under the address sanitizer.
  SortResult cached = Sort(fixture, InternalExternal, CacheBytesFor(cacheLines));
  EXPECT_EQ(cached.Caches, 1u);
  // The order cannot be checked, since the bytes behind the offsets have changed. Skipping slot 0
  // and sorting the offsets shows whether one was lost or doubled.
  std::vector<std::uint64_t> sorted(cached.Pointers.begin() + 1, cached.Pointers.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, fixture.Offsets) << "the sort still permutes every line exactly once";
}

}  // namespace
