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

// Buffers of the input and result streams, each of its own size: records still move one
// stream call each, but the streams refill and flush in these blocks. The C library keeps
// its own small buffer (4 KB here) unless it is given one, so the program supplies both.
// With 10,000,000 records (1.3 GB) on a warm page cache and the stream calls that skip the
// stream's lock, in Quenlit's own runs: the writes (the result file's truncation and close
// left out) took 0.48-0.49 s with 16 KB, 0.32-0.34 s with 64 KB, 0.31 s with 128 KB and
// 0.29-0.54 s with 256 KB blocks; in a loop of the same calls alone, 4 KB took 0.86-0.89 s
// and 512 KB to 2 MB 0.25 s in some runs but 0.43-1.7 s in others, as the system finds, or
// has to make, the larger runs of free memory it caches such writes in. Reading took the
// same 0.52-0.54 s with 64 KB to 1 MB blocks in that loop; 0.40 s of it is the first touch
// of the record buffer's pages, which no block size changes.
inline constexpr std::size_t InputStreamBufferBytes = std::size_t{1} << 20;
inline constexpr std::size_t ResultStreamBufferBytes = std::size_t{128} << 10;
// Alignment of both stream buffers: the system copies file data into and out of a
// page-aligned buffer faster than one that starts part way into a page.
inline constexpr std::size_t StreamBufferAlignment = 4096;
