// Number formatting with comma groups, the spinner, percentages and the progress lines.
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
