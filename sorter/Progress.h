// Number formatting with comma groups, the spinner, percentages and the progress lines of
// every mode.
#pragma once

#include <atomic>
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

// The stages of the merge mode that its progress line names.
enum class MergeStage : int { Reading, Sorting, Writing, Merging, Dumping };

// The merge mode's one progress line: the chunk at hand out of the expected chunks (or the
// merge pass), the stage, one percentage of the whole run's work that only grows, and the
// time left once the rate is known. Stages run on several threads at once; each adds the
// work it has done to Done, and whichever calls TickProgress when a line is due prints it.
// On a terminal the line overwrites itself a few times a second; elsewhere (a file, a pipe)
// a line that ends in LF is printed only when the percentage has grown by
// Tuning::MergeFileProgressPoints, or a merge pass begins.
struct MergeProgress {
  bool OnTerminal = false;
  std::int32_t StartClock = 0;
  std::atomic<std::uint64_t> Total{1};  // work of the whole run, as far as it is known
  std::atomic<std::uint64_t> Done{0};
  std::atomic<std::uint64_t> Chunk{0};   // the chunk whose stage the line names
  std::atomic<std::uint64_t> Chunks{0};  // chunks expected in all
  std::atomic<std::uint32_t> Pass{0};
  std::atomic<std::uint32_t> Passes{0};
  std::atomic<int> Stage{0};  // a MergeStage
  std::atomic_flag Printing = ATOMIC_FLAG_INIT;
  // The printer's own state, touched only while Printing is held.
  int SpinnerCounter = 0;
  bool LineOpen = false;  // a line is shown without its LF
  std::int32_t LastClock = -1000000;
  std::uint64_t Shown = 0;  // the percentage last printed
  std::uint64_t ShownChunk = 0;
  int ShownStage = -1;
};

// Busy clocks of each stage of the chunks, summed over the chunks (the stages overlap).
struct StageTimes {
  std::atomic<std::uint64_t> Reading{0};
  std::atomic<std::uint64_t> Sorting{0};
  std::atomic<std::uint64_t> Writing{0};
};

// Names the chunk and stage at hand (chunk 0 with Merging: the pass) and prints a line when
// one is due.
void SetProgressStage(MergeProgress& progress, MergeStage stage, std::uint64_t chunk);

// Adds work done and prints a line when one is due; any thread may call it.
void AddProgress(MergeProgress& progress, std::uint64_t work);

// Prints a line when one is due; any thread may call it.
void TickProgress(MergeProgress& progress);

// Ends the progress line with the given closing text ("Chunks: 26", "Pass: 1 of 2", or
// none) and the percentage so far, or "Done: 100%" when final; the next line starts afresh.
void CloseProgressLine(MergeProgress& progress, const char* text, bool final);

// Ends a progress line that a message is about to follow.
void EndProgressLine(MergeProgress& progress);
