// The partition cache of the internal-external mode.
#pragma once

#include <cstdint>

#include "Sorter.h"

// At the start of a partitioning step over l..r: drops a held partition that does not contain
// l..r, loads l..r when nothing is held and it has 129 to CacheCapacity - 1 lines, and tells
// whether the step runs on the Cache.
bool CheckPartitionCache(PartitionCache& cache, const std::uint64_t* pointersToLines, std::uint64_t l, std::uint64_t r);

// Copies the lines of positions l..r, in order, back to back into the Cache, and records
// where each one starts in PointersToCache[1..r - l + 1].
void LoadPartitionIntoCache(PartitionCache& cache, const std::uint64_t* pointersToLines, std::uint64_t l,
                            std::uint64_t r);
