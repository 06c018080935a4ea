// The merge mode's threads, and the sort of one chunk on them. Once a partitioning step has
// split a range, its two parts never touch each other again, so a part can go to another
// thread with its steps, exchanges and comparisons unchanged: the counters add up to the
// one-thread figures and the result is the same permutation. A large step is itself split
// over the threads, with the same exchanges as its scan would make.
#include <algorithm>
#include <bit>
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

// ---- One partitioning step on several threads ------------------------------------------
//
// PartitionRange's scans stop, from the left, at each position whose line does not sort
// before the pivot (an up-stop) and, from the right, at each whose line does not sort after
// it (a down-stop), and exchange the k-th up-stop with the k-th down-stop while the first
// lies left of the second. An exchange touches only positions that neither scan has passed,
// so each position's class is that of its original line, and the exchanges, K of them, are
// fixed by the classes alone: the k-th up-stop and down-stop for k = 1..K, the largest K for
// which u(K) < d(K). Then the scans end at i = min(u(K + 1), d(K)) and j = max(d(K + 1), u(K))
// (for K = 0, at u(1) and d(1)), where u past the last up-stop is r and d past the last
// down-stop is l + 1, the sentinels. The scans compared every position from l + 2 to i and
// from r - 1 down to j, once each.

// One step shared by the threads that work on it. Positions First..First + Count - 1 (l + 2
// to r - 1) are classified; bit q of NotBelow (NotAbove) is set when position First + q is
// an up-stop (a down-stop).
struct ThreadedStep {
  ImageLines Lines;
  std::uint64_t Pivot = 0;
  std::uint64_t L = 0;
  std::uint64_t R = 0;
  std::uint64_t First = 0;
  std::uint64_t Count = 0;
  std::uint64_t PieceLines = 0;
  std::uint64_t Pieces = 0;
  std::uint64_t* NotBelow = nullptr;
  std::uint64_t* NotAbove = nullptr;
  std::vector<std::uint64_t> Ups;         // up-stops in each piece
  std::vector<std::uint64_t> Downs;       // down-stops in each piece
  std::vector<std::uint64_t> UpsBefore;   // up-stops in the pieces before each
  std::vector<std::uint64_t> DownsAfter;  // down-stops in the pieces after each
  std::uint64_t Exchanges = 0;            // K
  bool Exchanging = false;                // the phase: classifying, then exchanging
  std::atomic<std::uint64_t> NextPiece{0};
  std::atomic<std::uint64_t> Pending{0};  // helpers' tasks not yet done
};

// Index (0-63) of the n-th (1-based) lowest set bit of word, which has at least n.
unsigned NthLowestBit(std::uint64_t word, std::uint64_t n) {
  for (; n > 1; --n) word &= word - 1;
  return static_cast<unsigned>(std::countr_zero(word));
}

// Index (0-63) of the n-th (1-based) highest set bit of word, which has at least n.
unsigned NthHighestBit(std::uint64_t word, std::uint64_t n) {
  for (; n > 1; --n) word &= ~(std::uint64_t{1} << (63 - std::countl_zero(word)));
  return static_cast<unsigned>(63 - std::countl_zero(word));
}

// Words of piece t: [first, end).
std::uint64_t PieceFirstWord(const ThreadedStep& step, std::uint64_t t) { return t * step.PieceLines / 64; }
std::uint64_t PieceEndWord(const ThreadedStep& step, std::uint64_t t) {
  return std::min((t + 1) * step.PieceLines, step.Count + 63) / 64;
}

// Position of the k-th up-stop from the left (k >= 1); past the last, r.
std::uint64_t UpStopAt(const ThreadedStep& step, std::uint64_t k) {
  const std::uint64_t t = static_cast<std::uint64_t>(std::lower_bound(step.UpsBefore.begin(), step.UpsBefore.end(), k) -
                                                     step.UpsBefore.begin()) -
                          1;
  if (t == step.Pieces - 1 && k > step.UpsBefore[t] + step.Ups[t]) return step.R;
  std::uint64_t n = k - step.UpsBefore[t];
  for (std::uint64_t w = PieceFirstWord(step, t);; ++w) {
    const std::uint64_t c = static_cast<std::uint64_t>(std::popcount(step.NotBelow[w]));
    if (n <= c) return step.First + w * 64 + NthLowestBit(step.NotBelow[w], n);
    n -= c;
  }
}

// Position of the k-th down-stop from the right (k >= 1); past the last, l + 1.
std::uint64_t DownStopAt(const ThreadedStep& step, std::uint64_t k) {
  std::uint64_t t = step.Pieces;
  // Invariant: the pieces from t on hold fewer than k down-stops.
  while (t > 0 && step.DownsAfter[t - 1] + step.Downs[t - 1] < k) --t;
  if (t == 0) return step.L + 1;
  --t;
  std::uint64_t n = k - step.DownsAfter[t];
  for (std::uint64_t w = PieceEndWord(step, t) - 1;; --w) {
    const std::uint64_t c = static_cast<std::uint64_t>(std::popcount(step.NotAbove[w]));
    if (n <= c) return step.First + w * 64 + NthHighestBit(step.NotAbove[w], n);
    n -= c;
  }
}

// Compares every position of piece t with the pivot and notes its classes and their counts.
void ClassifyPiece(ThreadedStep& step, std::uint64_t t) {
  ImageLines lines = step.Lines;
  constexpr std::uint64_t Ahead = Tuning::PrefetchDistance;
  const std::uint64_t last = step.First + step.Count - 1;
  std::uint64_t ups = 0;
  std::uint64_t downs = 0;
  for (std::uint64_t w = PieceFirstWord(step, t); w < PieceEndWord(step, t); ++w) {
    std::uint64_t notBelow = 0;
    std::uint64_t notAbove = 0;
    const std::uint64_t end = std::min(step.First + w * 64 + 64, last + 1);
    for (std::uint64_t p = step.First + w * 64; p < end; ++p) {
      if (p + Ahead <= last) lines.Prefetch(p + Ahead);
      const std::int32_t order = lines.Compare(lines.Get(p), step.Pivot);
      const unsigned bit = static_cast<unsigned>((p - step.First) % 64);
      notBelow |= static_cast<std::uint64_t>(order != -1) << bit;
      notAbove |= static_cast<std::uint64_t>(order != 1) << bit;
    }
    step.NotBelow[w] = notBelow;
    step.NotAbove[w] = notAbove;
    ups += static_cast<std::uint64_t>(std::popcount(notBelow));
    downs += static_cast<std::uint64_t>(std::popcount(notAbove));
  }
  step.Ups[t] = ups;
  step.Downs[t] = downs;
}

// Makes the exchanges of the up-stops in piece t, each with its down-stop.
void ExchangePiece(ThreadedStep& step, std::uint64_t t) {
  const std::uint64_t firstK = step.UpsBefore[t] + 1;
  const std::uint64_t lastK = std::min(step.UpsBefore[t] + step.Ups[t], step.Exchanges);
  if (firstK > lastK) return;
  ImageLines lines = step.Lines;
  std::uint64_t down = DownStopAt(step, firstK) - step.First;  // as a bit index
  std::uint64_t k = firstK;
  for (std::uint64_t w = PieceFirstWord(step, t);; ++w) {
    // Invariant: the lowest bit of bits is the k-th up-stop, and down its down-stop.
    for (std::uint64_t bits = step.NotBelow[w]; bits != 0; bits &= bits - 1) {
      ExchangeItems(lines, step.First + w * 64 + static_cast<unsigned>(std::countr_zero(bits)), step.First + down);
      if (k == lastK) return;
      ++k;
      // The next down-stop to the left; the K-th and those before it all lie inside.
      std::uint64_t dw = down / 64;
      std::uint64_t below = step.NotAbove[dw] & ((std::uint64_t{1} << (down % 64)) - 1);
      while (below == 0) below = step.NotAbove[--dw];
      down = dw * 64 + static_cast<unsigned>(63 - std::countl_zero(below));
    }
  }
}

// Takes pieces of the current phase until none is left.
void WorkOnStep(ThreadedStep& step) {
  for (;;) {
    const std::uint64_t t = step.NextPiece.fetch_add(1, std::memory_order_relaxed);
    if (t >= step.Pieces) return;
    if (step.Exchanging) {
      ExchangePiece(step, t);
    } else {
      ClassifyPiece(step, t);
    }
  }
}

// A helper's share of a step. Its comparisons are the step's, which its owner counts once.
void ThreadedStepTask(void* context, std::uint64_t, std::uint64_t, unsigned) {
  const std::uint64_t saved = NumberOfComparisons;
  WorkOnStep(*static_cast<ThreadedStep*>(context));
  NumberOfComparisons = saved;
}

// Runs the step's current phase on this thread and on as many idle helpers as have pieces.
void RunStepPhase(WorkerPool& pool, ThreadedStep& step, unsigned worker) {
  step.NextPiece.store(0, std::memory_order_relaxed);
  const std::uint64_t helpers = std::min<std::uint64_t>(IdleHelpers(pool), step.Pieces - 1);
  step.Pending.store(helpers, std::memory_order_release);
  for (std::uint64_t h = 0; h < helpers; ++h) SubmitTask(pool, {ThreadedStepTask, &step, 0, 0, &step.Pending});
  WorkOnStep(step);
  // Tasks of other steps that this thread runs meanwhile count for their own steps.
  const std::uint64_t saved = NumberOfComparisons;
  WaitForTasks(pool, step.Pending, worker);
  NumberOfComparisons = saved;
}

void SortPartitionTask(void* context, std::uint64_t l, std::uint64_t r, unsigned worker);

// Hands partition left..right to a waiting helper, if one waits and the part is large enough
// to be worth it; false when the caller keeps it.
bool Offload(ChunkSort& sort, std::uint64_t left, std::uint64_t right) {
  WorkerPool& pool = *sort.Pool;
  if (pool.Count == 1 || right - left + 1 < Tuning::ParallelMinLines || IdleHelpers(pool) == 0) return false;
  sort.Pending.fetch_add(1, std::memory_order_acq_rel);
  SubmitTask(pool, {SortPartitionTask, &sort, left, right, &sort.Pending});
  return true;
}

// Hands the oldest part waiting on stack, the largest, to a helper that has nothing to do:
// parts pushed while every helper was busy would otherwise wait for this thread alone.
void ShareWaitingPart(ChunkSort& sort, PartitionStack& stack) {
  if (stack.Top <= 1 || stack.Right[1] - stack.Left[1] + 1 < Tuning::ParallelMinLines) return;
  if (sort.Pool->Idle.load(std::memory_order_relaxed) == 0 || !Offload(sort, stack.Left[1], stack.Right[1])) return;
  --stack.Top;
  for (std::size_t k = 1; k < stack.Top; ++k) {
    stack.Left[k] = stack.Left[k + 1];
    stack.Right[k] = stack.Right[k + 1];
  }
}

// Takes room for a step of lines lines on several threads; false when the steps under way
// hold too much of it.
bool TakeStepRoom(ChunkSort& sort, std::uint64_t lines) {
  std::uint64_t room = sort.ThreadedStepRoom.load(std::memory_order_relaxed);
  do {
    if (room < lines) return false;
  } while (!sort.ThreadedStepRoom.compare_exchange_weak(room, room - lines, std::memory_order_relaxed));
  return true;
}

// Partitions l..r on this thread, or on the idle threads too when the step is large.
PartitionBounds PartitionPart(ChunkSort& sort, ImageLines& lines, std::uint64_t l, std::uint64_t r, std::uint64_t m,
                              std::uint64_t& swappings, unsigned worker) {
  WorkerPool& pool = *sort.Pool;
  const std::uint64_t count = r - l + 1;
  if (pool.Count == 1 || count < Tuning::ThreadedStepMinLines || IdleHelpers(pool) == 0 || !TakeStepRoom(sort, count)) {
    return PartitionRange(lines, l, r, m, swappings);
  }
  PartitionBounds bounds = PartitionRangeOnThreads(pool, lines, l, r, m, swappings, worker);
  sort.ThreadedStepRoom.fetch_add(count, std::memory_order_relaxed);
  return bounds;
}

// Sorts partition l..r as the quicksort's main loop does: each step splits around the
// median of three, the larger part waits (on this thread's stack, or goes to another
// thread), small parts are finished by insertion.
void SortPartition(ChunkSort& sort, std::uint64_t l, std::uint64_t r, unsigned worker) {
  ImageLines lines = sort.Lines;
  SortTally& tally = sort.Tallies[worker];
  const std::uint64_t comparisonsBefore = NumberOfComparisons;  // this thread's own count
  PartitionStack stack;
  auto partition = [&](std::uint64_t a, std::uint64_t b, std::uint64_t m) {
    return PartitionPart(sort, lines, a, b, m, tally.Counters.NumberOfSwappings, worker);
  };
  auto push = [&](std::uint64_t a, std::uint64_t b) { return Offload(sort, a, b) || PushPart(stack, a, b); };
  auto pop = [&] { PopPart(stack, l, r); };
  do {
    ShareWaitingPart(sort, stack);
    ++tally.Counters.NumberOfSplittings;
    DecidePartitionStep(partition, l, r, tally.Counters, push, pop,
                        [&](std::uint64_t s, std::uint64_t e) { InsertionSortWithin(lines, s, e); });
  } while (stack.Top != 0);
  tally.Comparisons += NumberOfComparisons - comparisonsBefore;
}

void SortPartitionTask(void* context, std::uint64_t l, std::uint64_t r, unsigned worker) {
  SortPartition(*static_cast<ChunkSort*>(context), l, r, worker);
}

// ---- Keying a chunk on several threads -------------------------------------------------

// A chunk's entries 1..Lines cut into Pieces pieces, each keyed (or measured, or stripped
// of its keys) by a task of the pool.
struct ChunkKeying {
  std::uint64_t* Pointers = nullptr;
  const std::uint8_t* Image = nullptr;
  std::uint64_t Lines = 0;
  std::uint64_t Pieces = 0;
  std::size_t HeadBytes = 0;        // the first line's bytes before its LF
  std::vector<std::size_t> Shared;  // bytes that each piece's lines share with the first line
  ImageLines Keyed{nullptr, nullptr, 1, 0};
};

std::uint64_t FirstOfPiece(const ChunkKeying& keying, std::uint64_t j) { return 1 + keying.Lines * j / keying.Pieces; }

void MeasureSharedTask(void* context, std::uint64_t j, std::uint64_t, unsigned) {
  ChunkKeying& keying = *static_cast<ChunkKeying*>(context);
  keying.Shared[j] = SharedPrefixWith(keying.Image + keying.Pointers[1], keying.HeadBytes, keying.Pointers,
                                      FirstOfPiece(keying, j), FirstOfPiece(keying, j + 1) - 1, keying.Image);
}

void AttachKeysTask(void* context, std::uint64_t j, std::uint64_t, unsigned) {
  ChunkKeying& keying = *static_cast<ChunkKeying*>(context);
  AttachLineKeys(keying.Pointers, FirstOfPiece(keying, j), FirstOfPiece(keying, j + 1) - 1, keying.Image,
                 keying.Keyed.OffsetBits, keying.Keyed.KeyStart);
}

void DetachKeysTask(void* context, std::uint64_t j, std::uint64_t, unsigned) {
  ChunkKeying& keying = *static_cast<ChunkKeying*>(context);
  DetachLineKeys(keying.Pointers, FirstOfPiece(keying, j), FirstOfPiece(keying, j + 1) - 1, keying.Keyed.OffsetBits);
}

// KeyImageLines(pointers, 1, lineCount, image), its passes over the entries made in pieces on
// the pool when the chunk is large: the least of the pieces' shared bytes is that of all.
ImageLines KeyChunk(WorkerPool& pool, ChunkKeying& keying, std::uint64_t* pointers, std::uint64_t lineCount,
                    const std::uint8_t* image, unsigned worker) {
  if (pool.Count == 1 || lineCount < Tuning::ThreadedStepMinLines) {
    keying.Pieces = 0;
    return KeyImageLines(pointers, 1, lineCount, image);
  }
  keying.Pointers = pointers;
  keying.Image = image;
  keying.Lines = lineCount;
  keying.Pieces = std::min<std::uint64_t>(2 * pool.Count, lineCount / Tuning::ThreadedStepPieceLines);
  keying.HeadBytes = HeadPrefix(image + pointers[1]);
  keying.Shared.assign(keying.Pieces, 0);
  RunTasks(pool, &keying, keying.Pieces, MeasureSharedTask, worker);
  keying.Keyed = {pointers, image, KeyedOffsetBits(pointers[lineCount]),
                  *std::min_element(keying.Shared.begin(), keying.Shared.end())};
  RunTasks(pool, &keying, keying.Pieces, AttachKeysTask, worker);
  return keying.Keyed;
}

// DetachLineKeys over the entries that KeyChunk keyed, on the pool when it keyed them there.
void DetachChunkKeys(WorkerPool& pool, ChunkKeying& keying, std::uint64_t* pointers, std::uint64_t lineCount,
                     unsigned offsetBits, unsigned worker) {
  if (keying.Pieces == 0) {
    DetachLineKeys(pointers, 1, lineCount, offsetBits);
    return;
  }
  RunTasks(pool, &keying, keying.Pieces, DetachKeysTask, worker);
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

void RunTasks(WorkerPool& pool, void* context, std::uint64_t count,
              void (*task)(void* context, std::uint64_t a, std::uint64_t b, unsigned worker), unsigned worker,
              void (*tick)(void*), void* tickContext) {
  std::atomic<std::uint64_t> pending{count};
  for (std::uint64_t j = 0; j < count; ++j) SubmitTask(pool, {task, context, j, 0, &pending});
  WaitForTasks(pool, pending, worker, tick, tickContext);
}

unsigned IdleHelpers(WorkerPool& pool) {
  std::lock_guard<std::mutex> hold(pool.Lock);
  return pool.Queue.size() < pool.Idle ? pool.Idle - static_cast<unsigned>(pool.Queue.size()) : 0;
}

PartitionBounds PartitionRangeOnThreads(WorkerPool& pool, ImageLines lines, std::uint64_t l, std::uint64_t r,
                                        std::uint64_t m, std::uint64_t& swappings, unsigned worker,
                                        std::uint64_t pieceLines) {
  ThreadedStep step;
  step.Lines = lines;
  step.L = l;
  step.R = r;
  step.First = l + 2;
  step.Count = r - 1 - step.First + 1;
  step.PieceLines = pieceLines;
  step.Pieces = (step.Count + pieceLines - 1) / pieceLines;
  // The bits come straight from the system and go back to it: from the heap, each thread's
  // own would keep the largest it had freed.
  const std::uint64_t words = (step.Count + 63) / 64;
  const std::size_t bitsBytes = static_cast<std::size_t>(2 * words * sizeof(std::uint64_t));
  std::uint64_t* bits = static_cast<std::uint64_t*>(SorterPlatform::AllocateScratch(bitsBytes));
  if (bits == nullptr) return PartitionRange(lines, l, r, m, swappings);
  step.NotBelow = bits;
  step.NotAbove = bits + words;
  step.Ups.assign(step.Pieces, 0);
  step.Downs.assign(step.Pieces, 0);
  step.UpsBefore.assign(step.Pieces, 0);
  step.DownsAfter.assign(step.Pieces, 0);

  step.Pivot = ChoosePivot(lines, l, r, m);
  const std::uint64_t comparisons = NumberOfComparisons;
  RunStepPhase(pool, step, worker);
  std::uint64_t ups = 0;
  for (std::uint64_t t = 0; t < step.Pieces; ++t) {
    step.UpsBefore[t] = ups;
    ups += step.Ups[t];
  }
  std::uint64_t downs = 0;
  for (std::uint64_t t = step.Pieces; t-- > 0;) {
    step.DownsAfter[t] = downs;
    downs += step.Downs[t];
  }
  // The exchanges are a prefix of the pairs: u(k) < d(k) holds for k <= K and fails after.
  std::uint64_t low = 0;
  std::uint64_t high = std::min(ups, downs);
  while (low < high) {
    const std::uint64_t k = (low + high + 1) / 2;
    if (UpStopAt(step, k) < DownStopAt(step, k)) {
      low = k;
    } else {
      high = k - 1;
    }
  }
  step.Exchanges = low;
  std::uint64_t i = UpStopAt(step, step.Exchanges + 1);
  std::uint64_t j = DownStopAt(step, step.Exchanges + 1);
  if (step.Exchanges > 0) {
    i = std::min(i, DownStopAt(step, step.Exchanges));
    j = std::max(j, UpStopAt(step, step.Exchanges));
  }
  step.Exchanging = true;
  RunStepPhase(pool, step, worker);
  NumberOfComparisons = comparisons + (i - step.First + 1) + (r - 1 - j + 1);
  swappings += step.Exchanges;
  PlacePivot(lines, l, j, step.Pivot);
  SorterPlatform::ReleaseScratch(bits, bitsBytes);
  return {i, j};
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
  ChunkKeying keying;
  sort.Lines = KeyChunk(pool, keying, pointers, lineCount, image, worker);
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
  DetachChunkKeys(pool, keying, pointers, lineCount, sort.Lines.OffsetBits, worker);
}
