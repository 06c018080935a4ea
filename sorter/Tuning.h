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
// Slack after every buffer that is compared word by word, so an 8-byte read past a line's
// LF never leaves the allocation.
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
inline constexpr std::uint64_t PrefetchDistance = 6;

}  // namespace Tuning
