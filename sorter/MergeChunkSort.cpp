// Sorting one chunk in memory with the quicksort, on one thread or several. Once a
// partitioning step has split a range, its two parts never touch each other again, so a
// part can go to another thread with its steps, exchanges and comparisons unchanged: the
// counters add up to the one-thread figures and the result is the same permutation.
#include <chrono>
#include <system_error>

#include "MergeMode.h"
#include "QuicksortEngine.h"
#include "TestHooks.h"
#include "Tuning.h"

namespace {

// Sorts positions s..e by straight insertion without borrowing a position outside them:
// where the borrowing form compares a line with its own copy in the sentinel slot s - 1,
// this one compares the line with itself. Both make and count the same comparisons, and
// this one never writes a position that another thread's part may hold.
void InsertionSortWithin(ImageLines& lines, std::uint64_t s, std::uint64_t e) {
  for (std::uint64_t k = s + 1; k <= e; ++k) {
    std::uint64_t x = lines.Get(k);
    std::uint64_t jj = k - 1;
    // Invariant: positions jj + 1..k hold the lines that sort after x, moved up by one.
    for (;;) {
      if (jj < s) {
        lines.Compare(x, x);  // the sentinel's comparison: equal at once
        break;
      }
      if (lines.Compare(lines.Get(jj), x) != 1) break;
      lines.Set(jj + 1, lines.Get(jj));
      --jj;
    }
    lines.Set(jj + 1, x);
  }
}

// Hands partition left..right to a waiting thread, if one waits and the part is large
// enough to be worth it; false when the caller keeps it.
bool Offload(SortWorkers& workers, std::uint64_t left, std::uint64_t right) {
  if (workers.Count == 1 || right - left + 1 < Tuning::ParallelMinLines) return false;
  std::lock_guard<std::mutex> hold(workers.Lock);
  if (workers.Queue.size() >= workers.Idle) return false;
  workers.Queue.push_back({left, right});
  ++workers.Outstanding;
  workers.Changed.notify_all();
  return true;
}

// Sorts partition l..r as the quicksort's main loop does: each step splits around the
// median of three, the larger part waits (on this thread's stack, or goes to another
// thread), small parts are finished by insertion. driverProgress, on the driver's thread
// only, prints a progress line at the sort's usual steps.
void SortPartition(SortWorkers& workers, SortTally& tally, std::uint64_t l, std::uint64_t r,
                   const SortProgress* driverProgress) {
  ImageLines lines = workers.Lines;
  SortCounters& counters = tally.Counters;
  const std::uint64_t comparisonsBefore = NumberOfComparisons;  // this thread's own count
  PartitionStack stack;
  auto push = [&](std::uint64_t a, std::uint64_t b) { return Offload(workers, a, b) || PushPart(stack, a, b); };
  auto pop = [&] { PopPart(stack, l, r); };
  do {
    if (driverProgress != nullptr && counters.NumberOfSplittings % Tuning::SortProgressPeriod == 1) {
      std::uint64_t total = 0;
      for (unsigned t = 0; t < workers.Count; ++t) total += workers.Tallies[t].Progress.load(std::memory_order_relaxed);
      driverProgress->Print(driverProgress->Context, total);
    }
    ++counters.NumberOfSplittings;
    DecidePartitionStep(lines, l, r, counters, push, pop,
                        [&](std::uint64_t s, std::uint64_t e) { InsertionSortWithin(lines, s, e); });
    tally.Progress.store(counters.ProgressCount, std::memory_order_relaxed);
  } while (stack.Top != 0);
  tally.Comparisons += NumberOfComparisons - comparisonsBefore;
}

// A helper thread: sorts queued partitions until told to stop.
void HelperLoop(SortWorkers& workers, unsigned index) {
  std::unique_lock<std::mutex> hold(workers.Lock);
  for (;;) {
    while (workers.Queue.empty() && !workers.Stop) {
      ++workers.Idle;
      workers.Changed.wait(hold);
      --workers.Idle;
    }
    if (workers.Stop) return;
    SortTask task = workers.Queue.back();
    workers.Queue.pop_back();
    hold.unlock();
    SortPartition(workers, workers.Tallies[index], task.Left, task.Right, nullptr);
    hold.lock();
    if (--workers.Outstanding == 0) workers.Changed.notify_all();
  }
}

}  // namespace

void StartSortWorkers(SortWorkers& workers, unsigned count) {
  count = count < 1 ? 1 : count;
  workers.Tallies = std::make_unique<SortTally[]>(count);
  // Helpers start before any of them can take work; a thread the system refuses (an
  // address-space or process limit) leaves the sort to the threads that did start.
  std::lock_guard<std::mutex> hold(workers.Lock);
  try {
    for (unsigned index = 1; index < count; ++index) {
      if (TestHooks::RefuseThread(index)) break;
      workers.Helpers.emplace_back(HelperLoop, std::ref(workers), index);
    }
  } catch (const std::system_error&) {
  }
  workers.Count = static_cast<unsigned>(workers.Helpers.size()) + 1;
}

void StopSortWorkers(SortWorkers& workers) {
  {
    std::lock_guard<std::mutex> hold(workers.Lock);
    workers.Stop = true;
    workers.Changed.notify_all();
  }
  for (std::thread& helper : workers.Helpers) helper.join();
  workers.Helpers.clear();
}

void SortChunk(SortWorkers& workers, std::uint64_t* pointers, std::uint64_t lineCount, const std::uint8_t* image,
               SortCounters& counters, SortProgress progress) {
  for (unsigned t = 0; t < workers.Count; ++t) {
    SortTally& tally = workers.Tallies[t];
    tally.Counters = SortCounters{};
    tally.Comparisons = 0;
    tally.Progress.store(0, std::memory_order_relaxed);
  }
  // The entries are still in chunk order here, as KeyImageLines needs them.
  workers.Lines = KeyImageLines(pointers, 1, lineCount, image);
  pointers[0] = 0;
  if (lineCount <= Tuning::SmallInputLines) {
    ImageLines lines = workers.Lines;
    InsertionSortWithin(lines, 1, lineCount);
  } else {
    const SortProgress* driverProgress = progress.Print != nullptr ? &progress : nullptr;
    std::unique_lock<std::mutex> hold(workers.Lock);
    workers.Outstanding = 1;
    hold.unlock();
    SortPartition(workers, workers.Tallies[0], 1, lineCount, driverProgress);
    hold.lock();
    --workers.Outstanding;
    // The driver takes queued partitions too, and while none is left for it, it shows the
    // progress of the others now and then.
    while (workers.Outstanding > 0) {
      if (!workers.Queue.empty()) {
        SortTask task = workers.Queue.back();
        workers.Queue.pop_back();
        hold.unlock();
        SortPartition(workers, workers.Tallies[0], task.Left, task.Right, driverProgress);
        hold.lock();
        if (--workers.Outstanding == 0) break;
        continue;
      }
      ++workers.Idle;
      bool woken = workers.Changed.wait_for(hold, std::chrono::milliseconds(Tuning::MergeWaitProgressMs),
                                            [&] { return !workers.Queue.empty() || workers.Outstanding == 0; });
      --workers.Idle;
      if (!woken && driverProgress != nullptr) {
        hold.unlock();
        std::uint64_t total = 0;
        for (unsigned t = 0; t < workers.Count; ++t)
          total += workers.Tallies[t].Progress.load(std::memory_order_relaxed);
        driverProgress->Print(driverProgress->Context, total);
        hold.lock();
      }
    }
  }
  for (unsigned t = 0; t < workers.Count; ++t) {
    const SortTally& tally = workers.Tallies[t];
    counters.NumberOfSplittings += tally.Counters.NumberOfSplittings;
    counters.NumberOfSwappings += tally.Counters.NumberOfSwappings;
    counters.ProgressCount += tally.Counters.ProgressCount;
  }
  // The driver's own comparisons are in its counter already; the helpers' join them.
  for (unsigned t = 1; t < workers.Count; ++t) NumberOfComparisons += workers.Tallies[t].Comparisons;
  DetachLineKeys(pointers, 1, lineCount, workers.Lines.OffsetBits);
}
