// Every size and threshold of the benchmark, in one place; the measurements behind them are
// in doc/tuning.md.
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
// A level-1 node is split when it holds more level-2 nodes than this; the root is never split
// and only grows wider.
inline constexpr std::int16_t Level1MaxEntries = 256;

// Bytes the input stream refills at a time, so that the one read call per record seldom
// reaches the system (the C library's own buffer would hold 4 KB).
inline constexpr std::size_t InputStreamBufferBytes = std::size_t{1} << 20;
// Bytes the result stream flushes at a time: the smallest block that writes as fast as larger
// ones without their swings in time (measured in doc/tuning.md).
inline constexpr std::size_t ResultStreamBufferBytes = std::size_t{128} << 10;
// Alignment of both stream buffers: the system copies file data into and out of a
// page-aligned buffer faster than one that starts part way into a page.
inline constexpr std::size_t StreamBufferAlignment = 4096;
