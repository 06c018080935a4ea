// The input changes under a running sort: reads of the same line come back different, and
// no scan, stack or buffer may leave its bounds. The change is made from inside the process,
// through the read hook of the test build, at a chosen read.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "LineFixture.h"
#include "PartitionCache.h"
#include "TestHooks.h"

namespace {

// What the read seam does once the chosen read has been reached.
enum class Change { TruncateToZero, TruncateTo100, RewriteSameSize, ScrambleEveryRead };

struct ChangeState {
  Change What = Change::TruncateToZero;
  std::uint64_t AtRead = 0;  // the change happens after this many reads
  std::uint64_t Reads = 0;
  const LineFixture* Fixture = nullptr;
  std::mt19937 Random{17};
};
ChangeState State;

// The read seam: counts reads, and at the chosen one changes the file (or, for
// ScrambleEveryRead, every read's bytes from then on).
void ChangeInput(std::uint64_t, void* buffer, std::size_t& got) {
  if (++State.Reads < State.AtRead) return;
  const LineFixture& fixture = *State.Fixture;
  switch (State.What) {
    case Change::TruncateToZero:
      if (State.Reads == State.AtRead) TestSupport::WriteFile(fixture.Path(), "");
      break;
    case Change::TruncateTo100:
      if (State.Reads == State.AtRead) TestSupport::WriteFile(fixture.Path(), fixture.Bytes.substr(0, 100));
      break;
    case Change::RewriteSameSize:
      if (State.Reads == State.AtRead) {
        std::string swapped = fixture.Bytes;
        for (char& c : swapped) {
          if (c == 'a')
            c = 'j';
          else if (c == 'j')
            c = 'a';
        }
        TestSupport::WriteFile(fixture.Path(), swapped);
      }
      break;
    case Change::ScrambleEveryRead: {
      // Every read of a line gives other bytes, LFs at random places, or fewer of them.
      auto* bytes = static_cast<std::uint8_t*>(buffer);
      for (std::size_t k = 0; k < got; ++k) bytes[k] = State.Random() % 5 == 0 ? '\n' : 'a' + State.Random() % 10;
      got = State.Random() % (got + 1);
      break;
    }
  }
}

// Lines of up to 40 letters from a..j, as an attacker's test file would hold.
std::vector<std::string> LetterLines(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line(random() % 41, 'a');
    for (char& c : line) c = static_cast<char>('a' + random() % 10);
    lines.push_back(line);
  }
  return lines;
}

TEST(ChangingInput, SortOfTheFileStaysInBoundsAndPermutesEveryLine) {
  struct ChangeCase {
    const char* Name;
    Change What;
  } changes[] = {
      {"truncated to 0 bytes", Change::TruncateToZero},
      {"truncated to 100 bytes", Change::TruncateTo100},
      {"rewritten in place, same size", Change::RewriteSameSize},
      {"every read scrambled", Change::ScrambleEveryRead},
  };
  struct ModeCase {
    const char* Name;
    AccessMode Mode;
    std::uint64_t CacheLines;  // the Cache's size in lines of the longest length
  } modes[] = {
      {"all-external", AllExternal, 0},
      {"internal-external, Cache of 300 lines", InternalExternal, 300},
  };
  LineFixture fixture(LetterLines(6000, 7));
  for (const ChangeCase& change : changes) {
    for (const ModeCase& mode : modes) {
      for (std::uint64_t atRead : {1ull, 500ull, 20000ull}) {
        SCOPED_TRACE(std::string(change.Name) + ", " + mode.Name + ", at read " + std::to_string(atRead));
        TestSupport::WriteFile(fixture.Path(), fixture.Bytes);
        TestHooks::ForgetHeldLines();
        State = ChangeState{change.What, atRead, 0, &fixture};
        std::vector<std::uint64_t> pointers = fixture.Pointers();
        std::uint64_t cacheBytes = mode.CacheLines * (static_cast<std::uint64_t>(LongestLine) + 1);
        std::vector<std::uint8_t> block(cacheBytes + Tuning::WordPadding, '\n');
        std::vector<std::uint64_t> entries(mode.CacheLines);
        PartitionCache cache{block.data(), cacheBytes, entries.data(), mode.CacheLines, 0, 0, 0};
        SortCounters counters;
        TestHooks::Settings.AfterInputRead = ChangeInput;
        testing::internal::CaptureStdout();
        SortPointers(pointers.data(), pointers.size() - 1, mode.Mode, nullptr, &cache, counters);
        testing::internal::GetCapturedStdout();
        TestHooks::Settings.AfterInputRead = nullptr;
        EXPECT_GE(State.Reads, atRead) << "the change happened during the sort";
        std::vector<std::uint64_t> sorted(pointers.begin() + 1, pointers.end());
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, fixture.Offsets) << "every line is still placed exactly once";
      }
    }
  }
}

TEST(ChangingInput, FileCutToNothingAtEveryPointOfTheSortEndsWithEveryLinePlaced) {
  // Once the file is cut, every read comes back empty while the scratch buffer still holds
  // the pivot's old bytes: every line then sorts before the pivot, and a scan runs to the
  // end of its part. The steps that follow must neither split a part too small to split nor
  // push one onto a full stack, at whichever read of the sort the cut falls.
  LineFixture fixture(LetterLines(3000, 11));
  std::uint64_t reads = 0;
  {
    State = ChangeState{Change::TruncateToZero, UINT64_MAX, 0, &fixture};
    TestHooks::Settings.AfterInputRead = ChangeInput;
    std::vector<std::uint64_t> pointers = fixture.Pointers();
    SortCounters counters;
    testing::internal::CaptureStdout();
    SortPointers(pointers.data(), pointers.size() - 1, AllExternal, nullptr, nullptr, counters);
    testing::internal::GetCapturedStdout();
    TestHooks::Settings.AfterInputRead = nullptr;
    reads = State.Reads;
  }
  ASSERT_GT(reads, 3000u);
  for (std::uint64_t atRead = 1; atRead < reads; atRead += reads / 400 + 1) {
    SCOPED_TRACE("cut at read " + std::to_string(atRead) + " of " + std::to_string(reads));
    TestSupport::WriteFile(fixture.Path(), fixture.Bytes);
    TestHooks::ForgetHeldLines();
    State = ChangeState{Change::TruncateToZero, atRead, 0, &fixture};
    std::vector<std::uint64_t> pointers = fixture.Pointers();
    SortCounters counters;
    TestHooks::Settings.AfterInputRead = ChangeInput;
    testing::internal::CaptureStdout();
    SortPointers(pointers.data(), pointers.size() - 1, AllExternal, nullptr, nullptr, counters);
    testing::internal::GetCapturedStdout();
    TestHooks::Settings.AfterInputRead = nullptr;
    std::vector<std::uint64_t> sorted(pointers.begin() + 1, pointers.end());
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, fixture.Offsets) << "every line is still placed exactly once";
  }
}

TEST(ChangingInput, UnchangedFileKeepsItsCountersWithTheSeamInstalled) {
  // The bound tests of the file form never fire on a consistent file: the same counters as
  // the in-memory form, which has none.
  LineFixture fixture(LetterLines(3000, 3));
  State = ChangeState{Change::TruncateToZero, UINT64_MAX, 0, &fixture};
  SortCounters fileCounters, memoryCounters;
  std::vector<std::uint64_t> fromFile = fixture.Pointers(), inMemory = fixture.Pointers();
  testing::internal::CaptureStdout();
  TestHooks::Settings.AfterInputRead = ChangeInput;
  NumberOfComparisons = 0;
  SortPointers(fromFile.data(), fromFile.size() - 1, AllExternal, nullptr, nullptr, fileCounters);
  std::uint64_t fileComparisons = NumberOfComparisons;
  TestHooks::Settings.AfterInputRead = nullptr;
  NumberOfComparisons = 0;
  SortPointers(inMemory.data(), inMemory.size() - 1, AllInternal, fixture.Image.data(), nullptr, memoryCounters);
  testing::internal::GetCapturedStdout();
  EXPECT_GT(State.Reads, 0u);
  EXPECT_EQ(fromFile, inMemory);
  EXPECT_EQ(fileComparisons, NumberOfComparisons);
  EXPECT_EQ(fileCounters.NumberOfSplittings, memoryCounters.NumberOfSplittings);
  EXPECT_EQ(fileCounters.NumberOfSwappings, memoryCounters.NumberOfSwappings);
  EXPECT_EQ(fixture.LinesInOrder(fromFile), fixture.ReferenceOrder());
}

}  // namespace
