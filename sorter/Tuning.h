// Every size and threshold of the sorter, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tuning {

// Block size of the line index's reads and of the dump's writes (IoBuffer).
inline constexpr std::size_t IoBlockBytes = 0x60000;
// Most bytes an accepted line may hold before its LF (its CR included).
inline constexpr std::int32_t MaxLongestLine = 2049;
// A whole line of the longest accepted length, with its LF: the size of every line buffer.
inline constexpr std::size_t LineBufferBytes = MaxLongestLine + 1;
// Bytes of one megabyte, the unit of PhysicalBlockInMB and of the memory lines.
inline constexpr std::uint64_t Megabyte = 1048576;
// Slack after every buffer that is compared block by block, so a 16-byte read that starts
// at or before a line's LF never leaves the allocation.
inline constexpr std::size_t WordPadding = 16;
// Inputs of at most this many lines are sorted by straight insertion alone.
inline constexpr std::uint64_t SmallInputLines = 7;
// A part with more lines than this is split again; smaller ones are finished by insertion.
inline constexpr std::uint64_t SmallPartLines = 8;
// Room of the explicit quicksort stack; fewer than 64 entries are ever pending.
inline constexpr std::size_t PartitionStackEntries = 512;
// One sort progress line per this many partitioning steps.
inline constexpr std::uint64_t SortProgressPeriod = 4096;
// One dump progress line per this many lines written, by direction.
inline constexpr std::uint64_t DumpProgressPeriodAscending = 2048;
inline constexpr std::uint64_t DumpProgressPeriodDescending = 1024;
// Partitions of fewer lines are never loaded into the Cache on their own.
inline constexpr std::uint64_t CacheMinLoadLines = 129;
// Bytes of a line's first read from the file; the rest is read only when no LF is among them.
inline constexpr std::size_t FileReadHead = 256;
// How many entries ahead the in-memory partition scans and the dump prefetch line bytes.
// The image form asks for the two cache lines from the line's start (PrefetchLineSpan), as
// lines of 50-110 bytes often straddle two. Sort clocks in ms on the three generated inputs
// of perf/sorter/compare_gnu_sort.sh (medians of 3 interleaved runs, two series):
//   distance, lines   200 MB text   10 M random lines   10 M long-prefix paths
//   6, one            828 / 822     2260 / 2592         2911 / 2989
//   12, one           824           2221                2827
//   16, one           766           2190                2897
//   24, one           767           2161                3092
//   8, two            752           2315                2761
//   12, two           715 / 735     2101 / 2273         2728 / 2950
//   16, two           726           2250                2904
// 12 with two lines is at or near the best on all three; 24 and more lose on the paths.
// Since the entries carry keys, most comparisons of the random lines never read a line; the
// scans still ask for every line. Sort clocks, medians of 2, text / random / paths: every
// line 615 / 1015 / 2700; none 730 / 880 / 3700; only lines whose key ties with the pivot's
// 676 / 941 / 2770 (the lines of a part are compared again in its smaller parts).
inline constexpr std::uint64_t PrefetchDistance = 12;
// Bytes from a line's start that the image form's prefetch covers: two cache lines.
inline constexpr std::size_t PrefetchLineSpan = 128;
// How many lines ahead the dump prefetches from the image (PrefetchLineSpan bytes of each).
// Its work per line is short, so it looks further ahead than the sort. Dump clocks in ms,
// medians of 3 interleaved runs, text / random lines / paths: 12 ahead one cache line
// 200 / 529 / 580; 12 ahead two lines 170 / 482 / 575; 24 ahead two lines 147 / 467 / 546;
// 48 ahead two lines 166 / 513 / 582.
inline constexpr std::uint64_t DumpPrefetchDistance = 24;

// The merge mode (/merge). Its block, PhysicalBlockInMB megabytes, is the whole working
// memory: chunk bytes with their line offsets, then the merge's buffers.
// Smallest block the mode accepts, in megabytes.
inline constexpr std::int32_t MergeMinBlockMegabytes = 1;
// Size of the chunk reads and of the write buffer: this share of the block, within bounds.
// The upper bound keeps the buffer within the processor's caches: with 8 MB every byte
// written crossed main memory twice, and writing the output took 2.5 times as long.
inline constexpr std::uint64_t MergeIoShare = 16;
inline constexpr std::size_t MergeIoMinBytes = 64 << 10;
inline constexpr std::size_t MergeIoMaxBytes = 1 << 20;
// Each run that a merge reads gets at least this much of the block; more runs than fit so
// are merged in several passes. A pass merges at most MergeMaxFanIn runs into one.
inline constexpr std::size_t MergeMinRunBufferBytes = 64 << 10;
inline constexpr std::uint32_t MergeMaxFanIn = 64;
// Space that a merge has read back from the runs file is given back in steps of this size.
inline constexpr std::uint64_t MergeReleaseStepBytes = 16 << 20;
// Progress lines: one per this many bytes read, lines written or lines merged.
inline constexpr std::uint64_t MergeReadProgressBytes = 32 << 20;
inline constexpr std::uint64_t MergeWriteProgressLines = 1 << 18;
inline constexpr std::uint64_t MergeProgressLines = 1 << 18;
// While waiting for other threads, the driver prints a progress line this often (ms).
inline constexpr int MergeWaitProgressMs = 500;
// Parts of at least this many lines may go to another thread; most threads used.
inline constexpr std::uint64_t ParallelMinLines = 2048;
inline constexpr unsigned MaxThreads = 64;
// Stack of each sorting thread: the sort keeps its partitions on an 8 KB stack of its own.
inline constexpr std::size_t ThreadStackBytes = 1 << 20;
// A block cut down to what the machine can back leaves this much for the rest of the run.
inline constexpr std::uint64_t MergeBlockHeadroomBytes = 4 << 20;

}  // namespace Tuning
