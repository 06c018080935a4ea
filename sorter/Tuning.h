// Every size and threshold of the sorter, in one place; the measurements behind the chosen
// values are in doc/tuning.md.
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
// Slack after every buffer that is compared block by block, so that a 16-byte read that
// starts at or before a line's LF never leaves the allocation.
inline constexpr std::size_t WordPadding = 16;
// Inputs of at most this many lines are sorted by straight insertion alone.
inline constexpr std::uint64_t SmallInputLines = 7;
// A part with more lines than this is split again; smaller ones are finished by insertion.
inline constexpr std::uint64_t SmallPartLines = 8;
// Room of the explicit quicksort stack; consistent comparisons keep fewer than 64 pending.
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
// How many entries ahead the in-memory partition scans and the chunk writes prefetch lines.
inline constexpr std::uint64_t PrefetchDistance = 12;
// Bytes from a line's start that the image form's prefetch covers: two cache lines.
inline constexpr std::size_t PrefetchLineSpan = 128;
// How many lines ahead the dump prefetches from the image.
inline constexpr std::uint64_t DumpPrefetchDistance = 24;

// The merge mode (/merge). Its block, PhysicalBlockInMB megabytes, is the whole working
// memory: chunk bytes with their line offsets, then the merge's buffers.
// Smallest block the mode accepts, in megabytes.
inline constexpr std::int32_t MergeMinBlockMegabytes = 1;
// Size of the chunk reads and of the write buffer: this share of the block, within the
// bounds below (the upper one keeps the buffer within the processor's caches).
inline constexpr std::uint64_t MergeIoShare = 16;
inline constexpr std::size_t MergeIoMinBytes = 64 << 10;
inline constexpr std::size_t MergeIoMaxBytes = 1 << 20;
// Each run that a merge reads gets at least this much of the block; more runs than fit so
// are merged in several passes.
inline constexpr std::size_t MergeMinRunBufferBytes = 64 << 10;
// A pass merges at most this many runs into one.
inline constexpr std::uint32_t MergeMaxFanIn = 64;
// Space that a merge has read back from the runs file is given back in steps of this size.
inline constexpr std::uint64_t MergeReleaseStepBytes = 16 << 20;
// Progress lines: one per this many bytes read, lines written or lines merged.
inline constexpr std::uint64_t MergeReadProgressBytes = 32 << 20;
inline constexpr std::uint64_t MergeWriteProgressLines = 1 << 18;
inline constexpr std::uint64_t MergeProgressLines = 1 << 18;
// While waiting for other threads, the driver prints a progress line this often (ms).
inline constexpr int MergeWaitProgressMs = 500;
// Parts of at least this many lines may go to another thread.
inline constexpr std::uint64_t ParallelMinLines = 2048;
// Most threads that sort.
inline constexpr unsigned MaxThreads = 64;
// Stack of each sorting thread, which keeps its partitions on an 8 KB stack of its own.
inline constexpr std::size_t ThreadStackBytes = 1 << 20;
// A block cut down to what the machine can back leaves this much for the rest of the run.
inline constexpr std::uint64_t MergeBlockHeadroomBytes = 4 << 20;

}  // namespace Tuning
