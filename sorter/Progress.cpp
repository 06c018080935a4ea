/*
 * Turns counters into fixed-width text and prints them as status lines on standard output. The
 * sort and dump printers keep no state beyond the spinner counter their caller owns; the merge
 * line lives in a MergeProgress that threads share. Workers post work and stage to its atomics and
 * then tick, and WithPrinter lets one of them at a time turn those values into a line. Only that
 * holder touches the record of what was last shown, which keeps the percentage from falling. A
 * line left open by a carriage return needs CloseProgressLine or EndProgressLine before other
 * output.
 */
#include "Progress.h"

#include <cstdio>
#include <string>
#include <thread>

#include "Sorter.h"
#include "Tuning.h"

const char* const Spinner[4] = {"|", "/", "-", "\\"};

namespace {

// Shared fill of both formatters: digits from index 25 leftward with a comma after every
// third digit; zeroFill keeps going with 0 digits until 26 characters are stored.
const char* FillGrouped(std::uint64_t value, NumberBuffer& buffer, bool zeroFill) {
  // Filling from the right needs no digit count in advance. The largest 64-bit value has 20 digits
  // and 6 commas, which take exactly indexes 0 to 25, so the NUL has its own place at 26.
  buffer[26] = '\0';
  int at = 25;
  int digitsStored = 0;
  for (;;) {
    buffer[at--] = static_cast<char>('0' + value % 10);
    value /= 10;
    ++digitsStored;
    bool moreDigits = value != 0;
    // Tested before a comma is stored, so plain text gets none in front: 1234 stores 4, 3, 2, a
    // comma and 1. Zero filling runs on until index 0 is written, with the 20th digit.
    if (zeroFill ? at < 0 : !moreDigits) break;
    if (digitsStored % 3 == 0) {
      buffer[at--] = ',';
      if (zeroFill && at < 0) break;
    }
  }
  // at has already moved past the last digit stored: for 1234 it is 20 and the text starts at 21.
  return zeroFill ? buffer : buffer + at + 1;
}

}  // namespace

const char* GroupDigits(std::uint64_t value, NumberBuffer& buffer) { return FillGrouped(value, buffer, false); }

const char* GroupDigitsField(std::uint64_t value, NumberBuffer& buffer) { return FillGrouped(value, buffer, true); }

std::uint64_t Percentage(std::uint64_t x, std::uint64_t n) {
  // Multiplying as a double keeps x * 100 from wrapping for large x; the cast drops the fraction,
  // so 2 of 3 gives 66.
  return static_cast<std::uint64_t>((static_cast<double>(x) * 100.0) / static_cast<double>(n));
}

void PrintSortOpening(std::uint64_t lineCount) {
  // Each number needs its own buffer, since the formatter returns a pointer into it that printf
  // reads later. For 1234567 the wide view shows 000,001,234,567; digits above a view's width are
  // not shown.
  NumberBuffer right, splits, percent;
  std::printf("%s RightEnd: %s; ", Spinner[0], GroupDigitsField(lineCount, right) + WideView);
  std::printf("NumberOfSplittings: %s; Done >%s%% ...\r", GroupDigitsField(0, splits) + MediumView,
              GroupDigitsField(0, percent) + PercentView);
  // The line ends in a carriage return, not an LF, so without the flush it could stay in the
  // stdout buffer.
  std::fflush(stdout);
}

void PrintSortProgress(int& spinnerCounter, std::uint64_t rightEnd, std::uint64_t splittings,
                       std::uint64_t progressCount, std::uint64_t lineCount) {
  NumberBuffer right, splits, percent;
  std::printf("%s RightEnd: %s; NumberOfSplittings: %s; Done >%s%% ...\r", Spinner[spinnerCounter % 4],
              GroupDigitsField(rightEnd, right) + WideView, GroupDigitsField(splittings, splits) + MediumView,
              GroupDigitsField(Percentage(progressCount, lineCount), percent) + PercentView);
  // The counter runs 1, 2, 3, 4 and back to 1, and 4 modulo 4 picks element 0.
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

// The stage names of the progress line.
const char* StageName(int stage) {
  switch (static_cast<MergeStage>(stage)) {
    case MergeStage::Reading:
      return "Reading";
    case MergeStage::Sorting:
      return "Sorting";
    case MergeStage::Writing:
      return "Writing";
    case MergeStage::Merging:
      return "Merging";
    case MergeStage::Dumping:
      return "Dumping";
  }
  return "";
}

// The share of the run's work done, in hundredths, below 100 until the run ends.
std::uint64_t DonePercent(const MergeProgress& progress) {
  std::uint64_t total = progress.Total.load(std::memory_order_relaxed);
  std::uint64_t done = progress.Done.load(std::memory_order_relaxed);
  // Done is held to Total, as the two are read apart and Total may still be short of the real
  // work. A total of 0 counts as nothing done, which also avoids dividing by it.
  std::uint64_t percent = total == 0 ? 0 : Percentage(done < total ? done : total, total);
  // PercentView has two digits, so 100 would print as 00.
  return percent > 99 ? 99 : percent;
}

// "; about 23 s left" once the rate is known, or nothing.
std::string TimeLeft(const MergeProgress& progress, std::uint64_t percent, std::int32_t now) {
  std::uint64_t elapsed = ClockSpan(progress.StartClock, now);
  if (percent < Tuning::MergeEstimateFromPercent || elapsed < Tuning::MergeEstimateFromMs) return "";
  // The rest is taken to run at the average rate so far: 60,000 ms at 25 percent give 60,000 * 75
  // / 25 / 1000 = 180 s. The early return keeps out 0 percent as long as MergeEstimateFromPercent
  // is at least 1.
  std::uint64_t left = elapsed * (100 - percent) / percent / 1000;
  char text[64];
  // From 100 s on the time is rounded to the nearest minute: 100 s gives 2 min, 180 s gives 3.
  if (left < 100)
    std::snprintf(text, sizeof text, "; about %u s left", static_cast<unsigned>(left));
  else
    std::snprintf(text, sizeof text, "; about %u min left", static_cast<unsigned>((left + 30) / 60));
  return text;
}

// Prints the progress line if one is due (force: at once); the caller holds Printing.
void PrintProgressLine(MergeProgress& progress, bool force) {
  std::int32_t now = SuitePlatform::ClockMs();
  std::uint64_t percent = DonePercent(progress);
  // When Total grows during the run the fresh percentage can fall; the line then repeats the
  // highest one shown.
  if (percent < progress.Shown) percent = progress.Shown;
  int stage = progress.Stage.load(std::memory_order_relaxed);
  std::uint64_t chunk = progress.Chunk.load(std::memory_order_relaxed);
  if (!force) {
    if (progress.OnTerminal && ClockSpan(progress.LastClock, now) < Tuning::MergeTickMs) return;
    // ShownStage lets the switch into Merging through once, not at every tick that follows.
    bool moved = percent >= progress.Shown + Tuning::MergeFileProgressPoints ||
                 (stage == static_cast<int>(MergeStage::Merging) && stage != progress.ShownStage);
    if (!progress.OnTerminal && !moved) return;
  }
  NumberBuffer number, of, shown;
  const char* spinner = Spinner[progress.SpinnerCounter % 4];
  const char* end = progress.OnTerminal ? "\r" : "\n";
  std::string left = TimeLeft(progress, percent, now);
  if (stage == static_cast<int>(MergeStage::Merging)) {
    std::printf("%s Pass %s of %s; Merging; Done >%s%%%s ...%s", spinner,
                GroupDigits(progress.Pass.load(std::memory_order_relaxed), number),
                GroupDigits(progress.Passes.load(std::memory_order_relaxed), of),
                GroupDigitsField(percent, shown) + PercentView, left.c_str(), end);
  } else {
    // The expected count can be overtaken: chunk 27 of an expected 26 prints as 27 of 27.
    std::uint64_t chunks = progress.Chunks.load(std::memory_order_relaxed);
    std::printf("%s Chunk %s of %s; %s; Done >%s%%%s ...%s", spinner, GroupDigits(chunk, number),
                GroupDigits(chunks < chunk ? chunk : chunks, of), StageName(stage),
                GroupDigitsField(percent, shown) + PercentView, left.c_str(), end);
  }
  std::fflush(stdout);
  progress.SpinnerCounter = progress.SpinnerCounter % 4 + 1;
  progress.LineOpen = progress.OnTerminal;
  progress.LastClock = now;
  progress.Shown = percent;
  progress.ShownChunk = chunk;
  progress.ShownStage = stage;
}

// Runs print with the printer's state held, unless another thread holds it (that one
// prints); wait makes this thread wait for its turn.
template <class Print>
void WithPrinter(MergeProgress& progress, bool wait, Print print) {
  // A tick that finds the flag taken drops out, so workers do not queue for the console; its
  // counts stay in the atomics for a later line. Acquire here and release below hand the plain
  // printer fields from one holder to the next. print must not call WithPrinter with wait set, or
  // the thread would wait for itself.
  while (progress.Printing.test_and_set(std::memory_order_acquire)) {
    if (!wait) return;
    std::this_thread::yield();
  }
  print();
  progress.Printing.clear(std::memory_order_release);
}

}  // namespace

void SetProgressStage(MergeProgress& progress, MergeStage stage, std::uint64_t chunk) {
  // These are two separate stores, so a line printed by another thread in between can pair the new
  // stage with the old chunk.
  progress.Stage.store(static_cast<int>(stage), std::memory_order_relaxed);
  progress.Chunk.store(chunk, std::memory_order_relaxed);
  TickProgress(progress);
}

void AddProgress(MergeProgress& progress, std::uint64_t work) {
  progress.Done.fetch_add(work, std::memory_order_relaxed);
  TickProgress(progress);
}

void TickProgress(MergeProgress& progress) {
  WithPrinter(progress, false, [&] { PrintProgressLine(progress, false); });
}

void CloseProgressLine(MergeProgress& progress, const char* text, bool final) {
  // Waits for its turn, because nothing would print a skipped closing line later.
  WithPrinter(progress, true, [&] {
    NumberBuffer shown;
    std::uint64_t percent = DonePercent(progress);
    if (percent < progress.Shown) percent = progress.Shown;
    const char* spinner = Spinner[progress.SpinnerCounter % 4];
    const char* separator = text[0] != '\0' ? "; " : "";
    if (final)
      std::printf("%s %s%sDone: 100%% ...\n", spinner, text, separator);
    else
      std::printf("%s %s%sDone >%s%% ...\n", spinner, text, separator, GroupDigitsField(percent, shown) + PercentView);
    progress.Shown = percent;
    progress.LineOpen = false;
  });
}

void EndProgressLine(MergeProgress& progress) {
  WithPrinter(progress, true, [&] {
    // An LF is owed only after a terminal line; once the line is closed, a second call prints
    // nothing.
    if (progress.LineOpen) std::printf("\n");
    progress.LineOpen = false;
  });
}
