// Every size and threshold of the benchmark, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

// Records read, sorted, checked and written in every run.
inline constexpr std::int32_t RecordCount = 10000000;
// Bytes per record, in the input file, in memory and in the result file.
inline constexpr std::size_t RecordLength = 130;

// A leaf is split as soon as it holds this many slots, so it holds at most 63 between
// insertions; this bounds the move of one insertion to 63 slots.
inline constexpr std::int16_t LeafSplitAt = 64;
// A level-2 node is split when it holds more leaves than this.
inline constexpr std::int16_t Level2MaxEntries = 128;
// A level-1 node is split when it holds more level-2 nodes than this. The root is never
// split: it only grows wider.
inline constexpr std::int16_t Level1MaxEntries = 256;

// Buffer of the input and result streams: records still move one call each, but the
// streams refill and flush in large blocks.
inline constexpr std::size_t StreamBufferBytes = 1 << 20;
