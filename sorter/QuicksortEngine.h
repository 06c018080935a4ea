// The two building blocks of the quicksort, written once for every way of reaching lines.
//
// A Lines policy names how a step sees its positions:
//   Item             what a position holds (a line offset, or an offset with its Cache twin)
//   Get(k), Set(k,x) read and write position k of PointersToLines (and its twin)
//   Compare(a, b)    CompareLines of the two items' lines
//   Prefetch(k)      hint that position k's line is compared soon (may do nothing)
//   MayChange        true when the same line can compare differently from one read to the
//                    next (the file form: another process may rewrite or cut the file); the
//                    scans then test their bounds instead of trusting their sentinels
#pragma once

#include <bit>
#include <cstdint>
#include <utility>

#include "LineCompare.h"
#include "Sorter.h"

// Direct form over the input file: both lines are read from InputFile.
struct FileLines {
  using Item = std::uint64_t;
  static constexpr bool MayChange = true;
  std::uint64_t* Pointers;
  Item Get(std::uint64_t k) const { return Pointers[k]; }
  void Set(std::uint64_t k, Item x) { Pointers[k] = x; }
  std::int32_t Compare(Item a, Item b) { return CompareLines(a, b, nullptr, AllExternal); }
  void Prefetch(std::uint64_t) {}
};

// Direct form over FileImage (or a chunk in memory), keyed: each entry carries the top bits
// of a key of its line above the offset (KeyImageLines), so that most comparisons are
// decided by the entries alone and the lines are read only where the keys are equal.
struct ImageLines {
  using Item = std::uint64_t;
  static constexpr bool MayChange = false;
  std::uint64_t* Pointers;
  const std::uint8_t* Image;
  unsigned OffsetBits;   // low bits of an entry that hold the offset, 1 to 63
  std::size_t KeyStart;  // bytes that every line shares (no LF among them); the key follows
  Item Get(std::uint64_t k) const { return Pointers[k]; }
  void Set(std::uint64_t k, Item x) { Pointers[k] = x; }
  std::int32_t Compare(Item a, Item b) { return CompareKeyedLines(a, b, Image, OffsetBits, KeyStart); }
  // Every line is asked for, not only those whose key ties with the pivot's: the lines of a
  // part are compared again in its smaller parts, which then find them in the caches.
  void Prefetch(std::uint64_t k) { PrefetchLineStart(Image + (Pointers[k] & ((std::uint64_t{1} << OffsetBits) - 1))); }
};

// The bytes of head before its LF, at most MaxLongestLine: the most that lines can share.
inline std::size_t HeadPrefix(const std::uint8_t* head) {
  std::size_t shared = 0;
  while (shared < Tuning::MaxLongestLine && head[shared] != '\n') ++shared;
  return shared;
}

// The number of leading bytes, at most shared (at most head's bytes before its LF), that the
// lines at entries first..last of image all share with head. The image carries
// Tuning::WordPadding bytes of slack, as for CompareLineBytes. The result is the least over
// the lines, so pieces of the entries may be measured apart and the least taken.
inline std::size_t SharedPrefixWith(const std::uint8_t* head, std::size_t shared, const std::uint64_t* pointers,
                                    std::uint64_t first, std::uint64_t last, const std::uint8_t* image) {
  // Invariant: every line before k has the head's first shared bytes; a line that ends
  // sooner differs from the head at its LF, since the head has none there.
  for (std::uint64_t k = first; k <= last && shared > 0; ++k) {
    const std::uint8_t* line = image + pointers[k];
    for (std::size_t at = 0; at < shared; at += 16) {
      std::uint32_t diff = SorterPlatform::DifferMask16(line + at, head + at);
      if (diff == 0) continue;
      std::size_t differAt = at + static_cast<std::size_t>(std::countr_zero(diff));
      if (differAt < shared) shared = differAt;
      break;
    }
  }
  return shared;
}

// The number of leading bytes that the lines at entries first..last of image all share,
// none of them an LF: 0 as soon as two lines differ in their first byte. The image carries
// Tuning::WordPadding bytes of slack, as for CompareLineBytes.
inline std::size_t SharedLinePrefix(const std::uint64_t* pointers, std::uint64_t first, std::uint64_t last,
                                    const std::uint8_t* image) {
  const std::uint8_t* head = image + pointers[first];
  return SharedPrefixWith(head, HeadPrefix(head), pointers, first + 1, last, image);
}

// Offset bits of the keyed entries over an image whose greatest line offset is maxOffset:
// as few as hold it, so the key gets the rest; at least 1 and at most 63.
inline unsigned KeyedOffsetBits(std::uint64_t maxOffset) {
  unsigned bits = static_cast<unsigned>(std::bit_width(maxOffset));
  return bits < 1 ? 1 : bits > 63 ? 63 : bits;
}

// Puts the top 64 - offsetBits bits of the LineKey of each line's bytes from keyStart above
// its offset in entries first..last, which hold plain offsets into image below 2^offsetBits.
inline void AttachLineKeys(std::uint64_t* pointers, std::uint64_t first, std::uint64_t last, const std::uint8_t* image,
                           unsigned offsetBits, std::size_t keyStart) {
  const std::uint64_t offsetMask = (std::uint64_t{1} << offsetBits) - 1;
  for (std::uint64_t k = first; k <= last; ++k) pointers[k] |= LineKey(image + pointers[k] + keyStart) & ~offsetMask;
}

// Takes the keys off entries first..last again, leaving their plain offsets.
inline void DetachLineKeys(std::uint64_t* pointers, std::uint64_t first, std::uint64_t last, unsigned offsetBits) {
  const std::uint64_t offsetMask = (std::uint64_t{1} << offsetBits) - 1;
  for (std::uint64_t k = first; k <= last; ++k) pointers[k] &= offsetMask;
}

// Keys entries first..last of pointers, plain offsets into image in file order, so the
// last holds the greatest, and returns the form that sorts them. The keys start after the
// bytes that all the lines share. No entries (first > last): nothing to key.
inline ImageLines KeyImageLines(std::uint64_t* pointers, std::uint64_t first, std::uint64_t last,
                                const std::uint8_t* image) {
  if (first > last) return {pointers, image, 1, 0};
  ImageLines lines{pointers, image, KeyedOffsetBits(pointers[last]), SharedLinePrefix(pointers, first, last, image)};
  AttachLineKeys(pointers, first, last, image, lines.OffsetBits, lines.KeyStart);
  return lines;
}

// Cached form over a partition held in the Cache: every position is a pair of its
// PointersToLines entry and its cache entry, moved together; lines are compared in the Cache.
struct CachedLines {
  struct Item {
    std::uint64_t Line;    // offset in the input file
    std::uint64_t Cached;  // offset of the same line's copy in the Cache
  };
  static constexpr bool MayChange = false;
  std::uint64_t* Pointers;
  std::uint64_t* PointersToCache;
  std::uint64_t Shift;  // CacheLeft - 1: position k's cache entry is PointersToCache[k - Shift]
  const std::uint8_t* Cache;
  Item Get(std::uint64_t k) const { return {Pointers[k], PointersToCache[k - Shift]}; }
  void Set(std::uint64_t k, Item x) {
    Pointers[k] = x.Line;
    PointersToCache[k - Shift] = x.Cached;
  }
  std::int32_t Compare(Item a, Item b) { return CompareLines(a.Cached, b.Cached, Cache, InternalExternal); }
  void Prefetch(std::uint64_t k) { SorterPlatform::PrefetchLine(Cache + PointersToCache[k - Shift]); }
};

struct PartitionBounds {
  std::uint64_t I;  // first position of the right part
  std::uint64_t J;  // position of the pivot
};

// Exchanges the items at positions a and b.
template <class Lines>
void ExchangeItems(Lines& lines, std::uint64_t a, std::uint64_t b) {
  typename Lines::Item t = lines.Get(a);
  lines.Set(a, lines.Get(b));
  lines.Set(b, t);
}

// The first half of a partitioning step of positions l..r (at least 8 of them): takes the
// median of the lines at l + 1, m and r out as the pivot and returns it, leaving a line that
// does not sort after it at l + 1, one that does not sort before it at r (the scans'
// sentinels), and the line of position l at m, so that l is free for the pivot's return.
template <class Lines>
typename Lines::Item ChoosePivot(Lines& lines, std::uint64_t l, std::uint64_t r, std::uint64_t m) {
  using Item = typename Lines::Item;
  if (lines.Compare(lines.Get(l + 1), lines.Get(r)) == 1) ExchangeItems(lines, l + 1, r);
  Item v;
  if (lines.Compare(lines.Get(m), lines.Get(r)) == 1) {
    v = lines.Get(r);
    lines.Set(r, lines.Get(m));
  } else if (lines.Compare(lines.Get(m), lines.Get(l + 1)) == -1) {
    v = lines.Get(l + 1);
    lines.Set(l + 1, lines.Get(m));
  } else {
    v = lines.Get(m);
  }
  lines.Set(m, lines.Get(l));  // position l is free; its line waits at m and is scanned
  return v;
}

// The last move of a partitioning step whose scans ended at j: the line at j goes to the
// free position l and the pivot v to j.
template <class Lines>
void PlacePivot(Lines& lines, std::uint64_t l, std::uint64_t j, typename Lines::Item v) {
  lines.Set(l, lines.Get(j));
  lines.Set(j, v);
}

// Splits positions l..r (at least 8 of them) around the median of the lines at l + 1, m and r.
// Afterwards l..J-1 do not sort after the pivot, J holds it, I..r do not sort before it, and
// I is J or J + 1. Only the exchanges of the scanning loop count as swappings.
template <class Lines>
PartitionBounds PartitionRange(Lines& lines, std::uint64_t l, std::uint64_t r, std::uint64_t m,
                               std::uint64_t& swappings) {
  const typename Lines::Item v = ChoosePivot(lines, l, r, m);
  constexpr std::uint64_t Ahead = Tuning::PrefetchDistance;
  // Loop invariant: l + 1 .. i - 1 do not sort after v, j + 1 .. r do not sort before it.
  // Sentinels: position r never sorts before v and position l + 1 never after it, and the
  // exchanges below never touch either, so neither scan needs a bound test. A form whose
  // lines may change between reads (MayChange) cannot trust them: its scans stop at r and
  // at l + 1, which a consistent comparison reaches at the latest anyway.
  auto scanUp = [&](std::uint64_t& i) {
    while (lines.Compare(lines.Get(i), v) == -1) {
      if (Lines::MayChange && i == r) break;
      ++i;
      if (i + Ahead <= r) lines.Prefetch(i + Ahead);
    }
  };
  auto scanDown = [&](std::uint64_t& j) {
    while (lines.Compare(lines.Get(j), v) == 1) {
      if (Lines::MayChange && j == l + 1) break;
      --j;
      if (j >= l + Ahead) lines.Prefetch(j - Ahead);
    }
  };
  std::uint64_t i = l + 2;
  scanUp(i);
  std::uint64_t j = r - 1;
  scanDown(j);
  while (i < j) {
    ExchangeItems(lines, i, j);
    ++swappings;
    ++i;
    scanUp(i);
    --j;
    scanDown(j);
  }
  PlacePivot(lines, l, j, v);
  return {i, j};
}

// Sorts positions s..e by straight insertion. Position s - 1 is borrowed as the sentinel that
// stops every backward scan (a line compared with itself gives 0) and is given back after.
template <class Lines>
void InsertionSortRange(Lines& lines, std::uint64_t s, std::uint64_t e) {
  using Item = typename Lines::Item;
  Item saved = lines.Get(s - 1);
  for (std::uint64_t k = s + 1; k <= e; ++k) {
    Item x = lines.Get(k);
    lines.Set(s - 1, x);
    std::uint64_t jj = k - 1;
    // Stops at s - 1 at the latest; a changing file may not, so that form tests the bound.
    while (lines.Compare(lines.Get(jj), x) == 1) {
      if (Lines::MayChange && jj == s - 1) break;
      lines.Set(jj + 1, lines.Get(jj));
      --jj;
    }
    lines.Set(jj + 1, x);
  }
  lines.Set(s - 1, saved);
}

// The quicksort's explicit stack of parts waiting to be split; entries 1..Top-1 are in use.
// Its bound holds by construction: only large parts are ever pushed, and a push onto a full
// stack is refused (the caller then finishes the part itself). Consistent comparisons keep
// fewer than 64 entries pending, since every push holds back the larger part.
struct PartitionStack {
  std::uint64_t Left[Tuning::PartitionStackEntries];
  std::uint64_t Right[Tuning::PartitionStackEntries];
  std::uint64_t Top = 1;
};

// Pushes part left..right; false, with nothing pushed, when the stack is full.
inline bool PushPart(PartitionStack& stack, std::uint64_t left, std::uint64_t right) {
  if (stack.Top >= Tuning::PartitionStackEntries) return false;
  stack.Left[stack.Top] = left;
  stack.Right[stack.Top] = right;
  ++stack.Top;
  return true;
}

// Takes the part pushed last into l..r; with none left, the stack is empty (Top 0) and l, r
// stay as they are.
inline void PopPart(PartitionStack& stack, std::uint64_t& l, std::uint64_t& r) {
  --stack.Top;
  if (stack.Top > 0) {
    l = stack.Left[stack.Top];
    r = stack.Right[stack.Top];
  }
}

// One step of the quicksort's main loop: partitions l..r (a large part, more than
// SmallPartLines lines) and decides what comes next. The larger part waits (push(left,
// right), which returns false when it cannot take it), a small part is finished by
// finish(s, e), and when both parts are small the next waiting part is taken into l..r
// (pop()). The progress count grows by the lines that are final after the step. Every caller
// makes the same steps, so the counters are the same whichever loop, stack or thread drives
// them. partition(l, r, m) is PartitionRange over lines or a step that leaves the same
// positions, bounds and swappings.
//
// Comparisons that contradict one another (a file form whose file changes under the sort)
// can make the part that waits small, or push after push hold back the smaller part: such a
// part is finished at once instead, so that only large parts are ever split and the stack
// never overflows. Consistent comparisons never take that way.
template <class Partition, class Push, class Pop, class Finish>
void DecidePartitionStep(Partition&& partition, std::uint64_t& l, std::uint64_t& r, SortCounters& counters, Push&& push,
                         Pop&& pop, Finish&& finish) {
  const std::uint64_t m = (l + r) / 2;
  const std::uint64_t oldL = l;
  const std::uint64_t oldR = r;
  auto [i, j] = partition(l, r, m);
  // PartitionRange leaves l < j < r and l < i <= r, whatever the comparisons said.
  const bool leftLarge = j - l > Tuning::SmallPartLines;
  const bool rightLarge = r - i + 1 > Tuning::SmallPartLines;
  auto wait = [&](std::uint64_t left, std::uint64_t right) {
    if (right - left + 1 <= Tuning::SmallPartLines || !push(left, right)) finish(left, right);
  };
  if (j - 1 < m) {
    if (leftLarge) {
      wait(i, r);
      r = j - 1;
    } else if (rightLarge) {
      counters.ProgressCount += j - l;
      l = i;
      finish(oldL, j - 1);
    } else {
      counters.ProgressCount += r - l + 1;
      pop();
      finish(oldL, j - 1);
      finish(i, oldR);
    }
  } else {
    if (rightLarge) {
      wait(l, j - 1);
      l = i;
    } else if (leftLarge) {
      counters.ProgressCount += r - i + 1;
      r = j - 1;
      finish(i, oldR);
    } else {
      counters.ProgressCount += r - l + 1;
      pop();
      finish(i, oldR);
      finish(oldL, j - 1);
    }
  }
}
