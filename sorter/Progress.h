// Number formatting with comma groups, the spinner, percentages and the progress lines of
// every mode.
#pragma once

#include <cstdint>

// Caller-owned text buffer of one formatted number: 20 digits, 6 commas and a NUL.
using NumberBuffer = char[27];

// Start indexes of the views printed from a GroupDigitsField result.
inline constexpr int WideView = 11;     // lowest 12 digits: ddd,ddd,ddd,ddd
inline constexpr int MediumView = 13;   // lowest 10 digits: d,ddd,ddd,ddd
inline constexpr int PercentView = 24;  // lowest 2 digits: dd

// The four spinner elements, shown at counter modulo 4.
extern const char* const Spinner[4];

// Grouped decimal text of value, without leading zeros; points into buffer, ends at index 25.
const char* GroupDigits(std::uint64_t value, NumberBuffer& buffer);

// value as 20 zero-filled digits with commas at indexes 2, 6, 10, 14, 18, 22; points at buffer[0].
const char* GroupDigitsField(std::uint64_t value, NumberBuffer& buffer);

// floor(x * 100 / n) in double precision, as printed by the progress lines (n >= 1).
std::uint64_t Percentage(std::uint64_t x, std::uint64_t n);

// Sort progress: the opening line, a line inside the loop, and the closing line.
void PrintSortOpening(std::uint64_t lineCount);
void PrintSortProgress(int& spinnerCounter, std::uint64_t rightEnd, std::uint64_t splittings,
                       std::uint64_t progressCount, std::uint64_t lineCount);
void PrintSortClosing(int spinnerCounter, std::uint64_t rightEnd, std::uint64_t splittings);

// Dump progress: a line before writing line k of n, and the closing line.
void PrintDumpProgress(int& spinnerCounter, std::uint64_t k, std::uint64_t lineCount);
void PrintDumpClosing(int spinnerCounter);

// State of the merge mode's progress lines: the chunk at hand and the merge pass.
struct MergeTicker {
  int SpinnerCounter = 0;
  bool LineOpen = false;  // a progress line is shown without its line end
  std::uint64_t InputSize = 0;
  std::uint64_t ChunkNumber = 0;
  std::uint64_t ChunkOffset = 0;  // input offset, bytes and lines of the chunk being sorted or written
  std::uint64_t ChunkBytes = 0;
  std::uint64_t ChunkLines = 0;
  std::uint64_t NextReadMark = 0;  // input offset of the next reading line
  std::uint32_t Pass = 0;
  std::uint32_t Passes = 0;
  std::uint64_t PassBytes = 0;  // bytes a merge pass writes in all
  std::uint64_t PassDone = 0;   // bytes of this pass's earlier merges
};

// "| Chunk: 3; Sorting; Done >41% ...\r": the chunk's stage, and how far into the input it is.
void PrintChunkStage(MergeTicker& ticker, const char* stage, std::uint64_t inputDone);

// The merge mode's progress callbacks; context is the MergeTicker. Reading: the input offset
// reached; sorting: the chunk's progress count; writing: the line about to be written;
// merging: the bytes the current merge has written; dumping: as PrintDumpProgress.
void PrintChunkReading(void* context, std::uint64_t fileOffset);
void PrintChunkSorting(void* context, std::uint64_t progressCount);
void PrintChunkWriting(void* context, std::uint64_t lineNumber);
void PrintMergePass(void* context, std::uint64_t bytesWritten);
void PrintChunkDump(void* context, std::uint64_t lineNumber);

// The closing lines of the chunks and of a merge pass.
void PrintChunksClosing(MergeTicker& ticker, std::uint64_t chunks);
void PrintPassClosing(MergeTicker& ticker);

// Ends a progress line that a message is about to follow.
void EndProgressLine(MergeTicker& ticker);
