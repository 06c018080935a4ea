// The sorter's shared vocabulary: the run record, the access modes and the phase functions.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "LineCompare.h"
#include "SorterPlatform.h"
#include "Tuning.h"

// Exit codes of the sorter.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;        // command line, open, create or memory failure
inline constexpr int ExitSizeMismatch = 13;  // the output's size differs from the input's
inline constexpr int ExitNotVerified = 13;   // Keltrum.txt replaced, or the input changed, during the run
inline constexpr int ExitIoFailed = 13;      // a write or read of the runs file or the output failed
inline constexpr int ExitLineTooLong = 14;   // a line longer than Tuning::MaxLongestLine

// What the second argument asks for: the file alone (/slow), the fastest access mode that
// memory allows (/fast), chunks sorted in memory and merged (/merge), or the same keeping
// one copy of every line (/unique).
enum class SortMode { Slow, Fast, Merge, Unique };

// True for the modes of chunks sorted in memory and merged.
inline bool IsMergeMode(SortMode mode) { return mode == SortMode::Merge || mode == SortMode::Unique; }

// Process-wide state: the input stream that every file read goes through, and the length of
// the longest line (bytes before its LF). NumberOfComparisons is declared with CompareLines.
extern SorterPlatform::InputHandle InputFile;
extern std::int32_t LongestLine;

// The Cache of the internal-external mode and what is held in it.
struct PartitionCache {
  std::uint8_t* Cache = nullptr;             // CacheBytes bytes plus word padding
  std::uint64_t CacheBytes = 0;              // usable size, PhysicalBlockInMB megabytes
  std::uint64_t* PointersToCache = nullptr;  // CacheCapacity entries
  std::uint64_t CacheCapacity = 0;           // lines of the longest length that fit
  std::uint64_t CacheLeft = 0;               // bounds of the held partition; 0, 0 when none
  std::uint64_t CacheRight = 0;
  std::uint64_t NumberOfCaches = 0;  // loads made
};

// Counters of the sort report other than comparisons and loads.
struct SortCounters {
  std::uint64_t NumberOfSplittings = 0;
  std::uint64_t NumberOfSwappings = 0;
  std::uint64_t ProgressCount = 0;
};

// Everything one run of the sorter holds, from the command line to the dump.
struct SorterRun {
  const char* InputPath = nullptr;
  SortMode Sorting = SortMode::Slow;
  bool Descending = false;              // /descend rather than /ascend
  std::int64_t PhysicalBlockBytes = 0;  // PhysicalBlockInMB * 1,048,576, may be negative: the Cache
                                        // of /fast, the whole working memory of /merge
  std::int32_t RunStartClock = 0;
  std::int32_t SortStartClock = 0;
  std::uint64_t InputSize = 0;
  SorterPlatform::FileStamp InputStamp;   // the input as opened, to notice a change by the end
  std::FILE* OutputFile = nullptr;        // the dump's stream of Keltrum.txt
  SorterPlatform::OutputHandle Output;    // Keltrum.txt locked for the run, measured at the end
  SorterPlatform::PendingOutput Pending;  // the merge mode's output until it is verified
  std::string PublishPath;                // where the merge mode puts it: the file Keltrum.txt leads to
  bool DirectOutput = false;              // the merge mode writes into Keltrum.txt itself (a device)
  std::string WriteFailure;               // the system's reason of the dump's first failed write
  std::uint64_t LineCount = 0;
  std::uint64_t* PointersToLines = nullptr;
  AccessMode Mode = AllExternal;
  std::uint8_t* FileImage = nullptr;  // InputSize bytes plus an LF sentinel and word padding
  PartitionCache Cache;
  SortCounters Counters;
};

// The block buffer of the line index's reads and of the dump's writes: Tuning::IoBlockBytes
// page-aligned bytes, given back when it goes out of scope. Throws std::bad_alloc when the
// heap refuses it, as a std::vector would.
struct IoBuffer {
  std::uint8_t* Bytes;
  static constexpr std::size_t Size = Tuning::IoBlockBytes;
  IoBuffer();
  ~IoBuffer() { SorterPlatform::ReleasePages(Bytes); }
  IoBuffer(const IoBuffer&) = delete;
  IoBuffer& operator=(const IoBuffer&) = delete;
};

// Name of the output file, in the current directory.
inline constexpr const char* OutputFileName = "Keltrum.txt";

// Clock span between two readings, each widened to signed 64-bit first, as printed.
inline std::uint64_t ClockSpan(std::int32_t from, std::int32_t to) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from));
}

// Reads the line at offset from InputFile into buffer (room for LongestLine + 1 bytes): at
// least up to its LF, at most LongestLine + 1 bytes. Returns the bytes read, which are fewer
// than the line only when the file ends early or has changed since it was indexed.
std::size_t ReadLineAt(std::uint64_t offset, std::uint8_t* buffer);

// Bytes of the line at line up to and including its LF, looking only at the first bytes
// bytes; all of them when no LF is among them (a line cut short by a changed file).
inline std::size_t LineBytesWithin(const std::uint8_t* line, std::size_t bytes) {
  const void* lf = std::memchr(line, '\n', bytes);
  return lf != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - line) + 1 : bytes;
}

// LineBytesWithin(line, bytes) without a library call: the LF is looked for 16 bytes at a
// time, so up to 15 bytes past the first bytes bytes must be readable (WordPadding).
inline std::size_t PaddedLineBytesWithin(const std::uint8_t* line, std::size_t bytes) {
  for (std::size_t k = 0; k < bytes; k += 16) {
    std::uint32_t lf = SorterPlatform::ByteMask16(line + k, '\n');
    if (lf == 0) continue;
    std::size_t at = k + static_cast<std::size_t>(std::countr_zero(lf));
    return at < bytes ? at + 1 : bytes;
  }
  return bytes;
}

// Copies the line at line into out and returns LineBytesWithin(line, bytes), its length: 16
// bytes at a time, each block stored as it is tested for the LF, so a line costs one pass
// and no library call. line must lie in a buffer with Tuning::WordPadding bytes of slack
// after its first bytes bytes (FileImage); out must have room for the length plus 15 bytes,
// which may be overwritten.
inline std::size_t CopyPaddedLine(std::uint8_t* out, const std::uint8_t* line, std::size_t bytes) {
  for (std::size_t k = 0; k < bytes; k += 16) {
    std::memcpy(out + k, line + k, 16);
    std::uint32_t lf = SorterPlatform::ByteMask16(line + k, '\n');
    if (lf == 0) continue;
    std::size_t at = k + static_cast<std::size_t>(std::countr_zero(lf));
    return at < bytes ? at + 1 : bytes;
  }
  return bytes;
}

// Hint that the line at line is read soon: the first Tuning::PrefetchLineSpan bytes of it,
// one cache line of 64 bytes at a time.
inline void PrefetchLineStart(const std::uint8_t* line) {
  for (std::size_t at = 0; at < Tuning::PrefetchLineSpan; at += 64) SorterPlatform::PrefetchLine(line + at);
}

// Reads up to count bytes of the input at offset into buffer and returns the bytes read
// (fewer only at the end of the file or on an error): every read of the input goes here.
std::size_t ReadInput(std::uint64_t offset, void* buffer, std::size_t count);

// Report lines that several modes print, each written once.
void PrintLinesEncountered(std::uint64_t lineCount);
void PrintLongestLine(std::int64_t longestLine);  // clamped to the 32-bit range
void PrintLineTooLong();
void PrintNoLineFound();
void PrintAllocationDenied();
void PrintSwappings(std::uint64_t swappings);
void PrintComparisons(std::uint64_t comparisons);
void PrintSortTime(std::uint64_t lineCount, std::uint64_t clocks);
void PrintDumped(std::uint64_t lineCount);
void PrintWriteFailure(const std::string& reason);  // a failed write of Keltrum.txt and why

// Phases of a run, in order. Each returns 0 to go on, or the exit code that ends the run.
int ParseCommandLine(int argc, char** argv, SorterRun& run);
int OpenFiles(SorterRun& run);
int BuildLineIndex(SorterRun& run);
void ChooseAccessMode(SorterRun& run);
void SortLines(SorterRun& run);
void ReleaseCache(SorterRun& run);
void ReadLinesFromFile(SorterRun& run);
void ReportSort(const SorterRun& run);
int DumpAndVerify(SorterRun& run);

// Closes OutputFile and checks that Keltrum.txt is still the file this run wrote, that it
// holds InputSize bytes and that the input has not changed, then prints the verification
// line, "<timeLabel> time" since phaseStart, the total time and the throughput. Returns 0,
// or the exit code that ends the run.
int VerifyOutput(SorterRun& run, const char* timeLabel, std::int32_t phaseStart);

// The checks of a written output of outputSize bytes: expectedSize (the input's size, less
// the duplicates dropped by /unique), and the input unchanged since it was opened; prints the
// line of a failed check and returns its exit code, or 0.
int CheckVerifiable(const SorterRun& run, std::uint64_t outputSize, std::uint64_t expectedSize);

// The lines of a verified output: the verification line (of /unique's when duplicates were
// dropped), "<timeLabel> time" since phaseStart, the total time and the throughput.
void PrintVerified(const SorterRun& run, const char* timeLabel, std::int32_t phaseStart,
                   bool duplicatesDropped = false);

// The line of an output whose name another file has taken during the run.
void PrintOutputReplaced();

// How an opening of Keltrum.txt went, as the run reports it: 0 when it was opened, else the
// refusal's line and its exit code.
int ReportOutputOpening(SuitePlatform::OutputOpening opening);

// Sorts entries 1..lineCount of pointersToLines by CompareLines in the given mode, printing
// the progress lines and "NumberOfSwappings"; cache is used in the InternalExternal mode.
void SortPointers(std::uint64_t* pointersToLines, std::uint64_t lineCount, AccessMode mode,
                  const std::uint8_t* fileImage, PartitionCache* cache, SortCounters& counters);

// The entry function: runs every phase and returns the process exit code.
int RunSorter(int argc, char** argv);
