#include "Progress.h"

#include <cstdio>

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
