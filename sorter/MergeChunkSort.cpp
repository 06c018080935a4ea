// The merge mode's threads, and the sort of one chunk on them. Once a partitioning step has
// split a range, its two parts never touch each other again, so a part can go to another
// thread with its steps, exchanges and comparisons unchanged: the counters add up to the
// one-thread figures and the result is the same permutation.
#include <chrono>
#include <system_error>

#include "MergeMode.h"
#include "QuicksortEngine.h"
#include "TestHooks.h"
#include "Tuning.h"

namespace {

// Runs task on this thread and counts it done.
void RunTask(const PoolTask& task, unsigned worker) {
  task.Run(task.Context, task.A, task.B, worker);
  if (task.Pending != nullptr) task.Pending->fetch_sub(1, std::memory_order_acq_rel);
}

// A helper thread: runs queued tasks until told to stop.
void HelperLoop(WorkerPool& pool, unsigned worker) {
  std::unique_lock<std::mutex> hold(pool.Lock);
  for (;;) {
    while (pool.Queue.empty() && !pool.Stop) {
      ++pool.Idle;
      pool.Changed.wait(hold);
      --pool.Idle;
    }
    if (pool.Stop) return;
    PoolTask task = pool.Queue.front();
    pool.Queue.pop_front();
    hold.unlock();
    RunTask(task, worker);
    hold.lock();
    pool.Changed.notify_all();  // someone may wait for this task
  }
}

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

void SortPartitionTask(void* context, std::uint64_t l, std::uint64_t r, unsigned worker);

// Hands partition left..right to a waiting helper, if one waits and the part is large enough
// to be worth it; false when the caller keeps it.
bool Offload(ChunkSort& sort, std::uint64_t left, std::uint64_t right) {
  WorkerPool& pool = *sort.Pool;
  if (pool.Count == 1 || right - left + 1 < Tuning::ParallelMinLines || !PoolHasIdleHelper(pool)) return false;
  sort.Pending.fetch_add(1, std::memory_order_acq_rel);
  SubmitTask(pool, {SortPartitionTask, &sort, left, right, &sort.Pending});
  return true;
}

// Sorts partition l..r as the quicksort's main loop does: each step splits around the
// median of three, the larger part waits (on this thread's stack, or goes to another
// thread), small parts are finished by insertion.
void SortPartition(ChunkSort& sort, std::uint64_t l, std::uint64_t r, unsigned worker) {
  ImageLines lines = sort.Lines;
  SortTally& tally = sort.Tallies[worker];
  const std::uint64_t comparisonsBefore = NumberOfComparisons;  // this thread's own count
  PartitionStack stack;
  auto push = [&](std::uint64_t a, std::uint64_t b) { return Offload(sort, a, b) || PushPart(stack, a, b); };
  auto pop = [&] { PopPart(stack, l, r); };
  do {
    ++tally.Counters.NumberOfSplittings;
    DecidePartitionStep(lines, l, r, tally.Counters, push, pop,
                        [&](std::uint64_t s, std::uint64_t e) { InsertionSortWithin(lines, s, e); });
  } while (stack.Top != 0);
  tally.Comparisons += NumberOfComparisons - comparisonsBefore;
}

void SortPartitionTask(void* context, std::uint64_t l, std::uint64_t r, unsigned worker) {
  SortPartition(*static_cast<ChunkSort*>(context), l, r, worker);
}

}  // namespace

void StartWorkerPool(WorkerPool& pool, unsigned count) {
  count = count < 1 ? 1 : count;
  // Helpers start before any of them can take work; a thread the system refuses (an
  // address-space or process limit) leaves the work to the threads that did start.
  std::lock_guard<std::mutex> hold(pool.Lock);
  try {
    for (unsigned index = 1; index < count; ++index) {
      if (TestHooks::RefuseThread(index)) break;
      pool.Helpers.emplace_back(HelperLoop, std::ref(pool), index);
    }
  } catch (const std::system_error&) {
  }
  pool.Count = static_cast<unsigned>(pool.Helpers.size()) + 1;
}

void StopWorkerPool(WorkerPool& pool) {
  {
    std::lock_guard<std::mutex> hold(pool.Lock);
    pool.Stop = true;
    pool.Changed.notify_all();
  }
  for (std::thread& helper : pool.Helpers) helper.join();
  pool.Helpers.clear();
  pool.Count = 1;
}

void SubmitTask(WorkerPool& pool, const PoolTask& task) {
  if (pool.Count == 1) {
    // No helper would take it; it waits for the driver's WaitForTasks all the same.
    std::lock_guard<std::mutex> hold(pool.Lock);
    pool.Queue.push_back(task);
    return;
  }
  std::lock_guard<std::mutex> hold(pool.Lock);
  pool.Queue.push_back(task);
  pool.Changed.notify_all();
}

bool PoolHasIdleHelper(WorkerPool& pool) {
  std::lock_guard<std::mutex> hold(pool.Lock);
  return pool.Queue.size() < pool.Idle;
}

void WaitForTasks(WorkerPool& pool, std::atomic<std::uint64_t>& pending, unsigned worker, void (*tick)(void*),
                  void* context) {
  std::unique_lock<std::mutex> hold(pool.Lock);
  while (pending.load(std::memory_order_acquire) != 0) {
    if (!pool.Queue.empty()) {
      PoolTask task = pool.Queue.front();
      pool.Queue.pop_front();
      hold.unlock();
      RunTask(task, worker);
      if (tick != nullptr) tick(context);
      hold.lock();
      pool.Changed.notify_all();
      continue;
    }
    pool.Changed.wait_for(hold, std::chrono::milliseconds(Tuning::MergeTickMs));
    if (tick != nullptr) {
      hold.unlock();
      tick(context);
      hold.lock();
    }
  }
}

void SortChunk(WorkerPool& pool, ChunkSort& sort, std::uint64_t* pointers, std::uint64_t lineCount,
               const std::uint8_t* image, unsigned worker, SortCounters& counters, std::uint64_t& comparisons) {
  sort.Pool = &pool;
  for (SortTally& tally : sort.Tallies) tally = SortTally{};
  // The entries are still in chunk order here, as KeyImageLines needs them.
  sort.Lines = KeyImageLines(pointers, 1, lineCount, image);
  pointers[0] = 0;
  if (lineCount <= Tuning::SmallInputLines) {
    const std::uint64_t before = NumberOfComparisons;
    ImageLines lines = sort.Lines;
    InsertionSortWithin(lines, 1, lineCount);
    sort.Tallies[worker].Comparisons += NumberOfComparisons - before;
  } else {
    sort.Pending.store(1, std::memory_order_release);
    SortPartition(sort, 1, lineCount, worker);
    sort.Pending.fetch_sub(1, std::memory_order_acq_rel);
    WaitForTasks(pool, sort.Pending, worker);
  }
  for (const SortTally& tally : sort.Tallies) {
    counters.NumberOfSplittings += tally.Counters.NumberOfSplittings;
    counters.NumberOfSwappings += tally.Counters.NumberOfSwappings;
    counters.ProgressCount += tally.Counters.ProgressCount;
    comparisons += tally.Comparisons;
  }
  DetachLineKeys(pointers, 1, lineCount, sort.Lines.OffsetBits);
}
