// Partition cache: which partitions are sorted in memory, and how they get there.
#include "PartitionCache.h"

#include <cstring>

#include "Tuning.h"

bool CheckPartitionCache(PartitionCache& cache, const std::uint64_t* pointersToLines, std::uint64_t l,
                         std::uint64_t r) {
  if (l < cache.CacheLeft || cache.CacheRight < r) {
    cache.CacheLeft = 0;  // the held partition is finished; its copies are abandoned
    cache.CacheRight = 0;
  }
  if (cache.CacheRight != 0) return true;
  std::uint64_t lines = r - l + 1;
  if (lines < Tuning::CacheMinLoadLines) return false;
  if (lines + 1 > cache.CacheCapacity) return false;
  LoadPartitionIntoCache(cache, pointersToLines, l, r);
  ++cache.NumberOfCaches;
  return true;
}

void LoadPartitionIntoCache(PartitionCache& cache, const std::uint64_t* pointersToLines, std::uint64_t l,
                            std::uint64_t r) {
  cache.CacheLeft = l;
  cache.CacheRight = r;
  std::uint64_t c = 0;
  // Each line takes at most LongestLine + 1 bytes and at most CacheCapacity - 1 lines are
  // loaded, so every read lies inside the Cache.
  for (std::uint64_t k = l; k <= r; ++k) {
    cache.PointersToCache[k - l + 1] = c;
    std::uint8_t* at = cache.Cache + c;
    std::size_t got = ReadLineAt(pointersToLines[k], at);
    // Only the bytes the read brought in are looked at; a line that has lost its LF (the
    // file changed during the run) is kept as read.
    c += LineBytesWithin(at, got);
  }
  // LFs after the last line stop any scan there, and make the word compare's slack defined.
  std::memset(cache.Cache + c, '\n', Tuning::WordPadding);
}
