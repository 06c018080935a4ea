#include "Progress.h"

#include <cstdio>

#include "Tuning.h"

const char* const Spinner[4] = {"|", "/", "-", "\\"};

namespace {

// Shared fill of both formatters: digits from index 25 leftward with a comma after every
// third digit; zeroFill keeps going with 0 digits until 26 characters are stored.
const char* FillGrouped(std::uint64_t value, NumberBuffer& buffer, bool zeroFill) {
  buffer[26] = '\0';
  int at = 25;
  int digitsStored = 0;
  for (;;) {
    buffer[at--] = static_cast<char>('0' + value % 10);
    value /= 10;
    ++digitsStored;
    bool moreDigits = value != 0;
    if (zeroFill ? at < 0 : !moreDigits) break;
    if (digitsStored % 3 == 0) {
      buffer[at--] = ',';
      if (zeroFill && at < 0) break;
    }
  }
  return zeroFill ? buffer : buffer + at + 1;
}

}  // namespace

const char* GroupDigits(std::uint64_t value, NumberBuffer& buffer) { return FillGrouped(value, buffer, false); }

const char* GroupDigitsField(std::uint64_t value, NumberBuffer& buffer) { return FillGrouped(value, buffer, true); }

std::uint64_t Percentage(std::uint64_t x, std::uint64_t n) {
  return static_cast<std::uint64_t>((static_cast<double>(x) * 100.0) / static_cast<double>(n));
}

void PrintSortOpening(std::uint64_t lineCount) {
  NumberBuffer right, splits, percent;
  std::printf("%s RightEnd: %s; ", Spinner[0], GroupDigitsField(lineCount, right) + WideView);
  std::printf("NumberOfSplittings: %s; Done >%s%% ...\r", GroupDigitsField(0, splits) + MediumView,
              GroupDigitsField(0, percent) + PercentView);
  std::fflush(stdout);
}

void PrintSortProgress(int& spinnerCounter, std::uint64_t rightEnd, std::uint64_t splittings,
                       std::uint64_t progressCount, std::uint64_t lineCount) {
  NumberBuffer right, splits, percent;
  std::printf("%s RightEnd: %s; NumberOfSplittings: %s; Done >%s%% ...\r", Spinner[spinnerCounter % 4],
              GroupDigitsField(rightEnd, right) + WideView, GroupDigitsField(splittings, splits) + MediumView,
              GroupDigitsField(Percentage(progressCount, lineCount), percent) + PercentView);
  spinnerCounter = spinnerCounter % 4 + 1;
  std::fflush(stdout);
}

void PrintSortClosing(int spinnerCounter, std::uint64_t rightEnd, std::uint64_t splittings) {
  NumberBuffer right, splits;
  std::printf("%s RightEnd: %s; ", Spinner[spinnerCounter % 4], GroupDigitsField(rightEnd, right) + WideView);
  std::printf("NumberOfSplittings: %s; Done: 100%% ...\n", GroupDigitsField(splittings, splits) + MediumView);
}

void PrintDumpProgress(int& spinnerCounter, std::uint64_t k, std::uint64_t lineCount) {
  NumberBuffer percent;
  std::printf("%s Done >%s%% ...\r", Spinner[spinnerCounter % 4],
              GroupDigitsField(Percentage(k, lineCount), percent) + PercentView);
  spinnerCounter = spinnerCounter % 4 + 1;
  std::fflush(stdout);
}

void PrintDumpClosing(int spinnerCounter) { std::printf("%s Done 100%% ...\n", Spinner[spinnerCounter % 4]); }

namespace {

// x out of n as the merge mode's progress lines show it; 0 when n is 0.
std::uint64_t PercentOf(std::uint64_t x, std::uint64_t n) { return n == 0 ? 0 : Percentage(x < n ? x : n, n); }

// The input offset that share of the ticker's chunk has reached.
std::uint64_t ChunkPoint(const MergeTicker& ticker, std::uint64_t done, std::uint64_t of) {
  double share = static_cast<double>(ticker.ChunkBytes) * static_cast<double>(done) / static_cast<double>(of);
  return ticker.ChunkOffset + static_cast<std::uint64_t>(share);
}

}  // namespace

void PrintChunkStage(MergeTicker& ticker, const char* stage, std::uint64_t inputDone) {
  NumberBuffer chunk, percent;
  std::printf("%s Chunk: %s; %s; Done >%s%% ...\r", Spinner[ticker.SpinnerCounter % 4],
              GroupDigits(ticker.ChunkNumber, chunk), stage,
              GroupDigitsField(PercentOf(inputDone, ticker.InputSize), percent) + PercentView);
  ticker.SpinnerCounter = ticker.SpinnerCounter % 4 + 1;
  ticker.LineOpen = true;
  std::fflush(stdout);
}

void PrintChunkReading(void* context, std::uint64_t fileOffset) {
  MergeTicker& ticker = *static_cast<MergeTicker*>(context);
  if (fileOffset < ticker.NextReadMark) return;
  ticker.NextReadMark = fileOffset + Tuning::MergeReadProgressBytes;
  PrintChunkStage(ticker, "Reading", fileOffset);
}

void PrintChunkSorting(void* context, std::uint64_t progressCount) {
  MergeTicker& ticker = *static_cast<MergeTicker*>(context);
  PrintChunkStage(ticker, "Sorting", ChunkPoint(ticker, progressCount, ticker.ChunkLines));
}

void PrintChunkWriting(void* context, std::uint64_t lineNumber) {
  MergeTicker& ticker = *static_cast<MergeTicker*>(context);
  PrintChunkStage(ticker, "Writing", ChunkPoint(ticker, lineNumber - 1, ticker.ChunkLines));
}

void PrintMergePass(void* context, std::uint64_t bytesWritten) {
  MergeTicker& ticker = *static_cast<MergeTicker*>(context);
  NumberBuffer pass, passes, percent;
  std::printf("%s Pass: %s of %s; Done >%s%% ...\r", Spinner[ticker.SpinnerCounter % 4], GroupDigits(ticker.Pass, pass),
              GroupDigits(ticker.Passes, passes),
              GroupDigitsField(PercentOf(ticker.PassDone + bytesWritten, ticker.PassBytes), percent) + PercentView);
  ticker.SpinnerCounter = ticker.SpinnerCounter % 4 + 1;
  ticker.LineOpen = true;
  std::fflush(stdout);
}

void PrintChunkDump(void* context, std::uint64_t lineNumber) {
  MergeTicker& ticker = *static_cast<MergeTicker*>(context);
  PrintDumpProgress(ticker.SpinnerCounter, lineNumber, ticker.ChunkLines);
  ticker.LineOpen = true;
}

void PrintChunksClosing(MergeTicker& ticker, std::uint64_t chunks) {
  NumberBuffer number;
  std::printf("%s Chunks: %s; Done: 100%% ...\n", Spinner[ticker.SpinnerCounter % 4], GroupDigits(chunks, number));
  ticker.LineOpen = false;
}

void PrintPassClosing(MergeTicker& ticker) {
  NumberBuffer pass, passes;
  std::printf("%s Pass: %s of %s; Done: 100%% ...\n", Spinner[ticker.SpinnerCounter % 4],
              GroupDigits(ticker.Pass, pass), GroupDigits(ticker.Passes, passes));
  ticker.LineOpen = false;
}

void EndProgressLine(MergeTicker& ticker) {
  if (ticker.LineOpen) std::printf("\n");
  ticker.LineOpen = false;
}
