/*
 * Checks number grouping, percentages and the console progress lines built from them by comparing
 * exact text. The first tests take fixed tables of values through both grouping functions, then
 * read the fixed-width result from later start offsets. The last test captures stdout and compares
 * a whole run of sort and dump lines, so the order of its calls is part of the expected text.
 */
#include <gtest/gtest.h>

#include <string>

#include "Progress.h"

namespace {

struct GroupCase {
  std::uint64_t Value;
  const char* Grouped;
  const char* Field;
};

// The largest 64-bit value has 20 digits and six commas, which makes every Field 26 characters
// long.
const GroupCase GroupCases[] = {
    {0, "0", "00,000,000,000,000,000,000"},
    {100, "100", "00,000,000,000,000,000,100"},
    {999, "999", "00,000,000,000,000,000,999"},
    {1000, "1,000", "00,000,000,000,000,001,000"},
    {1234, "1,234", "00,000,000,000,000,001,234"},
    {1000000000000ull, "1,000,000,000,000", "00,000,001,000,000,000,000"},
    {18446744073709551615ull, "18,446,744,073,709,551,615", "18,446,744,073,709,551,615"},
};

TEST(GroupDigits, FormatsFreeWidthAndFieldAlike) {
  for (const GroupCase& c : GroupCases) {
    NumberBuffer buffer;
    const char* grouped = GroupDigits(c.Value, buffer);
    EXPECT_STREQ(grouped, c.Grouped) << c.Value;
    // The free-width text is right-aligned: its last digit is at index 25 and the terminator at
    // 26, so its start moves with the length.
    EXPECT_EQ(grouped + std::string(grouped).size(), buffer + 26) << "text must end at index 25";
    NumberBuffer field;
    EXPECT_EQ(GroupDigitsField(c.Value, field), field);
    EXPECT_STREQ(field, c.Field) << c.Value;
  }
}

// A view is the tail of the field from Start, so 100 seen through PercentView reads "00".
TEST(GroupDigits, FieldViewsDropHigherDigitsSilently) {
  struct ViewCase {
    std::uint64_t Value;
    int Start;
    const char* Shown;
  } cases[] = {
      {1234, WideView, "000,000,001,234"},
      {1234, MediumView, "0,000,001,234"},
      {1234, PercentView, "34"},
      {1234567890123456ull, WideView, "567,890,123,456"},
      {12345678901ull, MediumView, "2,345,678,901"},
      {100, PercentView, "00"},
      {7, PercentView, "07"},
  };
  for (const ViewCase& c : cases) {
    NumberBuffer field;
    EXPECT_STREQ(GroupDigitsField(c.Value, field) + c.Start, c.Shown) << c.Value;
  }
}

// At 2^63 of 2^63, multiplying by 100 first would wrap to 0 in 64 bits, yet 100 is expected.
TEST(Percentage, TruncatesAndEqualsTheExactQuotient) {
  EXPECT_EQ(Percentage(2, 3), 66u);
  EXPECT_EQ(Percentage(1, 1), 100u);
  EXPECT_EQ(Percentage(0, 5), 0u);
  EXPECT_EQ(Percentage(1, 20), 5u);
  for (std::uint64_t n : {1ull, 7ull, 99ull, 1000ull, 131071ull, 89999999999999ull}) {
    for (std::uint64_t x : {std::uint64_t{0}, std::uint64_t{1}, n / 3, n / 2, n - 1, n}) {
      EXPECT_EQ(Percentage(x, n), x * 100 / n) << x << " of " << n;  // no overflow for these n
    }
  }
  // Counts from 2^63 upwards convert as unsigned values.
  EXPECT_EQ(Percentage(1ull << 63, 1ull << 63), 100u);
}

TEST(ProgressLines, SpinnerCyclesAndClosingLinesDoNotAdvance) {
  testing::internal::CaptureStdout();
  // Starts at 1 because the opening line already shows the first spinner character, "|".
  int sortCounter = 1;
  PrintSortOpening(20);
  PrintSortProgress(sortCounter, 20, 1, 0, 20);
  PrintSortProgress(sortCounter, 10, 4097, 10, 20);
  PrintSortClosing(sortCounter, 10, 3);
  int dumpCounter = 0;
  // Runs past the total of 3: 4 of 3 is 133 percent, shown as 33.
  for (std::uint64_t k : {1, 2, 3, 4, 5}) PrintDumpProgress(dumpCounter, k, 3);
  PrintDumpClosing(dumpCounter);
  std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text,
            "| RightEnd: 000,000,000,020; NumberOfSplittings: 0,000,000,000; Done >00% ...\r"
            "/ RightEnd: 000,000,000,020; NumberOfSplittings: 0,000,000,001; Done >00% ...\r"
            "- RightEnd: 000,000,000,010; NumberOfSplittings: 0,000,004,097; Done >50% ...\r"
            "\\ RightEnd: 000,000,000,010; NumberOfSplittings: 0,000,000,003; Done: 100% ...\n"
            "| Done >33% ...\r/ Done >66% ...\r- Done >00% ...\r\\ Done >33% ...\r| Done >66% ...\r"
            "/ Done 100% ...\n");
}

}  // namespace
