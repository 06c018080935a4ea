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
// The runs file is this many files, its bytes dealt out among them in stripes of
// MergeStripeBytes: the writers of one file take turns under its write lock, so the threads
// that write their parts of a run at once mostly write to files of their own.
inline constexpr unsigned MergeRunsFiles = 16;
inline constexpr std::uint64_t MergeStripeBytes = 1 << 20;
// Space that a merge has read back from the runs file is given back in steps of this size.
inline constexpr std::uint64_t MergeReleaseStepBytes = 16 << 20;
// The write buffers while chunks are formed: as many as fit in the block's share above, at
// most this many, one for each thread that writes a part of a chunk.
inline constexpr std::uint64_t MergeMaxWriteBuffers = 16;
// A chunk is written in parts of at least this many lines.
inline constexpr std::uint64_t MergeMinSegmentLines = 16384;
// A run notes the line at every this many of its bytes, for the merge's cuts.
inline constexpr std::uint64_t MergeSampleBytes = 64 << 10;
// A merge cuts its runs into ranges of about this many bytes, at most MergeMaxRanges.
inline constexpr std::uint64_t MergeRangeBytes = 32 << 20;
inline constexpr std::uint64_t MergeMaxRanges = 64;
// Candidate lines read for each range's splitter.
inline constexpr std::size_t MergeCandidatesPerRange = 16;
// Each source of a range that a thread merges gets at least this much of the block; fewer
// threads merge at once when the block is too small for all.
inline constexpr std::uint64_t MergeMinRangeBufferBytes = 16 << 10;
// An input that fits the area whole is read on every thread in at most this many pieces of
// at least this many bytes.
inline constexpr std::uint64_t MergeMaxReadPieces = 64;
inline constexpr std::uint64_t MergeMinReadPieceBytes = 4 << 20;
// Parts of at least this many lines may go to another thread.
inline constexpr std::uint64_t ParallelMinLines = 2048;
// A partitioning step of at least this many lines is split over the idle threads, in pieces
// of this many lines (a multiple of 64); the steps split at once classify at most
// ThreadedStepMaxLines lines together, two bits each (4 MB), and larger ones run on one thread.
inline constexpr std::uint64_t ThreadedStepMinLines = 65536;
inline constexpr std::uint64_t ThreadedStepPieceLines = 16384;
inline constexpr std::uint64_t ThreadedStepMaxLines = 16 << 20;
// Most threads that work.
inline constexpr unsigned MaxThreads = 64;
// Stack of each helper thread, which keeps its partitions on an 8 KB stack of its own.
inline constexpr std::size_t ThreadStackBytes = 1 << 20;
// A block cut down to what the machine can back takes this share (percent) of the largest
// block to be had, leaving the rest to the page cache and other programs; when even that is
// refused, it tries this share (percent) of the last size, down to the smallest accepted.
inline constexpr std::int64_t MergeBlockShareOfLargest = 75;
inline constexpr std::int64_t MergeBlockRetryShare = 75;

// The merge mode's progress line: at most one per this many ms on a terminal; elsewhere one
// for every this many points of the percentage; the time left shown once the run is this far
// in and this old.
inline constexpr std::uint64_t MergeTickMs = 200;
inline constexpr std::uint64_t MergeFileProgressPoints = 5;
inline constexpr std::uint64_t MergeEstimateFromPercent = 3;
inline constexpr std::uint64_t MergeEstimateFromMs = 2000;
// The work of each byte in each stage, for the percentage of the whole run: reading,
// sorting and writing a chunk, and each merge pass.
inline constexpr std::uint64_t MergeReadWork = 1;
inline constexpr std::uint64_t MergeSortWork = 3;
inline constexpr std::uint64_t MergeWriteWork = 2;
inline constexpr std::uint64_t MergeMergeWork = 3;
// Of a merge pass's work, the share of the pass that measures each range first when each
// line is kept once.
inline constexpr std::uint64_t MergeMeasureWork = 1;

}  // namespace Tuning
