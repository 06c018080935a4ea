// The sort phase: a non-recursive quicksort of PointersToLines with its report lines.
#include <cstdio>

#include "PartitionCache.h"
#include "Progress.h"
#include "QuicksortEngine.h"
#include "Sorter.h"

namespace {

// Partitions l..r and decides what comes next, with the waiting parts on stack and the small
// parts finished by insertion. Runs wholly in the one form that lines gives.
template <class Lines>
void PartitionStep(Lines& lines, std::uint64_t& l, std::uint64_t& r, PartitionStack& stack, SortCounters& counters) {
  // The engine changes l and r in place, directly or through PopPart, so on return they name the
  // next part to split, unless stack.Top is 0.
  DecidePartitionStep(
      [&](std::uint64_t left, std::uint64_t right, std::uint64_t m) {
        return PartitionRange(lines, left, right, m, counters.NumberOfSwappings);
      },
      l, r, counters, [&](std::uint64_t left, std::uint64_t right) { return PushPart(stack, left, right); },
      [&] { PopPart(stack, l, r); }, [&](std::uint64_t s, std::uint64_t e) { InsertionSortRange(lines, s, e); });
}

}  // namespace

void SortPointers(std::uint64_t* pointersToLines, std::uint64_t lineCount, AccessMode mode,
                  const std::uint8_t* fileImage, PartitionCache* cache, SortCounters& counters) {
  FileLines fromFile{pointersToLines};
  // The entries are still in file order here, as KeyImageLines needs them.
  ImageLines fromImage{pointersToLines, fileImage, 1, 0};
  if (mode == AllInternal) fromImage = KeyImageLines(pointersToLines, 1, lineCount, fileImage);
  // InsertionSortRange borrows position 0 when it sorts from 1, so the array needs lineCount + 1
  // entries and this one a defined value.
  pointersToLines[0] = 0;
  std::uint64_t l = 1;
  std::uint64_t r = lineCount;
  int spinnerCounter = 1;
  PrintSortOpening(lineCount);

  // PartitionRange needs at least 8 positions, so short inputs, an empty one included, go straight
  // to insertion.
  if (lineCount <= Tuning::SmallInputLines) {
    if (mode == AllInternal) {
      InsertionSortRange(fromImage, 1, lineCount);
    } else {
      InsertionSortRange(fromFile, 1, lineCount);
    }
  } else {
    PartitionStack stack;
    do {
      // Asked before each step, since l..r may have left the held partition. In the other modes
      // cache is not touched and may be null.
      bool cached = mode == InternalExternal && CheckPartitionCache(*cache, pointersToLines, l, r);
      // A period of 1000 would print at 1, 1001 and 2001 splittings; count 0 is passed over, as
      // the opening line has just shown it.
      if (counters.NumberOfSplittings % Tuning::SortProgressPeriod == 1)
        PrintSortProgress(spinnerCounter, r, counters.NumberOfSplittings, counters.ProgressCount, lineCount);
      ++counters.NumberOfSplittings;
      if (cached) {
        // Rebuilt each step, as the Cache may now hold another partition. With CacheLeft 501,
        // position 501 maps to cache entry 1, and position 500, which an insertion sort may
        // borrow, to entry 0.
        CachedLines fromCache{pointersToLines, cache->PointersToCache, cache->CacheLeft - 1, cache->Cache};
        PartitionStep(fromCache, l, r, stack, counters);
      } else if (mode == AllInternal) {
        PartitionStep(fromImage, l, r, stack, counters);
      } else {
        // InternalExternal mode comes here too, for parts that are not in the Cache.
        PartitionStep(fromFile, l, r, stack, counters);
      }
    } while (stack.Top != 0);
  }

  // Until here the entries carry key bits above the offset; the same OffsetBits must strip them
  // before they serve as plain offsets again.
  if (mode == AllInternal) DetachLineKeys(pointersToLines, 1, lineCount, fromImage.OffsetBits);
  // After a partitioned sort r is the right end of the part split last, since PopPart leaves it
  // alone when nothing waits.
  PrintSortClosing(spinnerCounter, r, counters.NumberOfSplittings);
  PrintSwappings(counters.NumberOfSwappings);
}

void SortLines(SorterRun& run) {
  NumberBuffer number;
  std::printf("Sorting %s Pointers ...\n", GroupDigits(run.LineCount, number));
  std::printf("Quicksort (Insertionsort for small blocks) commenced ...\n");
  // ReportSort measures from this clock, so it must run after SortLines.
  run.SortStartClock = SuitePlatform::ClockMs();
  SortPointers(run.PointersToLines, run.LineCount, run.Mode, run.FileImage, &run.Cache, run.Counters);
}

void PrintSwappings(std::uint64_t swappings) {
  NumberBuffer number;
  std::printf("NumberOfSwappings: %s\n", GroupDigits(swappings, number));
}

void PrintComparisons(std::uint64_t comparisons) {
  NumberBuffer number;
  std::printf("NumberOfComparisons: %s\n", GroupDigits(comparisons, number));
}

void PrintSortTime(std::uint64_t lineCount, std::uint64_t clocks) {
  NumberBuffer number, span;
  std::printf("The time to sort %s items via Quicksort+Insertionsort was ", GroupDigits(lineCount, number));
  std::printf("%s clocks.\n", GroupDigits(clocks, span));
}

void ReportSort(const SorterRun& run) {
  // Taken first, so the sort time covers the closing lines and the release of the Cache.
  std::int32_t sortEnd = SuitePlatform::ClockMs();
  PrintComparisons(NumberOfComparisons);
  // Left out when no partition was ever loaded.
  if (run.Cache.NumberOfCaches != 0) {
    NumberBuffer number;
    std::printf("NumberOfCaches: %s\n", GroupDigits(run.Cache.NumberOfCaches, number));
  }
  PrintSortTime(run.LineCount, ClockSpan(run.SortStartClock, sortEnd));
}
