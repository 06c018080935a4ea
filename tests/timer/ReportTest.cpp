// The report's arithmetic and layout: time lines, shares, megabyte rounding, the fallback
// clock, and the messages about the child's end.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "Timer.h"

namespace {

// Everything that print writes to a stream.
std::string Printed(const std::function<void(std::FILE*)>& print) {
  // Collects output through an anonymous temporary file, because the functions under test write to
  // a std::FILE*. The file starts empty and print runs before this returns, so callers' lambdas
  // may capture locals by reference.
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) throw std::runtime_error("tmpfile failed");
  print(stream);
  // The position after printing is the number of bytes written, so it has to be taken before the
  // rewind.
  std::string text(static_cast<std::size_t>(std::ftell(stream)), '\0');
  // C requires a repositioning or a flush between writing and reading the same stream; this also
  // brings the read back to byte 0.
  std::rewind(stream);
  std::size_t got = std::fread(text.data(), 1, text.size(), stream);
  std::fclose(stream);
  // A short read shortens the text, so it fails the comparison without a tail of NUL bytes.
  text.resize(got);
  return text;
}

struct TimeLineCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* Name;
  const char* Label;
  // Value and Reference count units of 100 ns: 150'000 prints as 0.015 seconds.
  std::uint64_t Value;
  std::uint64_t Reference;
  const char* Expected;
};

void PrintTo(const TimeLineCase& c, std::ostream* os) { *os << c.Value << " of " << c.Reference; }

class TimeLine : public testing::TestWithParam<TimeLineCase> {};

TEST_P(TimeLine, PrintsSecondsAndShare) {
  const TimeLineCase& c = GetParam();
  EXPECT_EQ(Printed([&](std::FILE* out) { PrintTimeLine(out, c.Label, c.Value, c.Reference); }), c.Expected);
}

// Seconds and shares are cut, not rounded: 150'000 * 100 / 14'000'000 is 1.07 and prints 1%, while
// 9'999'999 of 10'000'000 stays at 99%. A zero reference must give 0% instead of a division by
// zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeLine,
    testing::Values(
        TimeLineCase{"ShareTruncated", "Kernel  Time", 150'000, 14'000'000, "\nKernel  Time =     0.015 =    1%"},
        TimeLineCase{"GlobalTimeZero", "Global  Time", 0, 0, "\nGlobal  Time =     0.000 =    0%"},
        TimeLineCase{"ReferenceZero", "User    Time", 1'870'000, 0, "\nUser    Time =     0.187 =    0%"},
        TimeLineCase{"ShareAbove100", "User    Time", 35'000'000, 10'000'000, "\nUser    Time =     3.500 =  350%"},
        TimeLineCase{"ShareTruncatedBelow100", "User    Time", 9'999'999, 10'000'000,
                     "\nUser    Time =     0.999 =   99%"},
        TimeLineCase{"MillisecondsTruncated", "Global  Time", 12'349'999, 12'349'999,
                     "\nGlobal  Time =     1.234 =  100%"},
        // 2^62 units: value * 100 would overflow without the halving.
        TimeLineCase{"HugeValueHalved", "Process Time", 1ULL << 62, 1ULL << 61,
                     "\nProcess Time =461168601842.738 =  200%"}),
    [](const auto& param) { return std::string(param.param.Name); });

struct MegabyteCase {
  // Also names the test, so two rows with the same byte count would clash.
  std::uint64_t Bytes;
  std::uint64_t Megabytes;
};

void PrintTo(const MegabyteCase& c, std::ostream* os) { *os << c.Bytes << " bytes"; }

class Megabytes : public testing::TestWithParam<MegabyteCase> {};

TEST_P(Megabytes, RoundUp) { EXPECT_EQ(MegabytesRoundedUp(GetParam().Bytes), GetParam().Megabytes); }

// The rows sit on both sides of a boundary: 1'048'576 bytes are exactly 1 MB, one byte more makes
// 2, and 0 stays 0.
INSTANTIATE_TEST_SUITE_P(Cases, Megabytes,
                         testing::Values(MegabyteCase{0, 0}, MegabyteCase{1, 1}, MegabyteCase{1'048'576, 1},
                                         MegabyteCase{1'048'577, 2}, MegabyteCase{200ULL << 20, 200}),
                         [](const auto& param) { return std::to_string(param.param.Bytes) + "Bytes"; });

TEST(FallbackClock, TicksToUnitsAcrossAWrap) {
  // A tick is a millisecond, or 10'000 units: 500 ticks give 5'000'000.
  EXPECT_EQ(ElapsedFromTicks(1000, 1500), 5'000'000u);
  // 0xFFFFFE0C is 2^32 - 500, so the unsigned 32-bit difference to 500 is 1000 ticks.
  EXPECT_EQ(ElapsedFromTicks(0xFFFFFE0Cu, 500), 10'000'000u);  // 500 ms before and after the wrap
  EXPECT_EQ(ElapsedFromTicks(7, 7), 0u);
}

// The worked example: 1.4 s elapsed, 0.015 s kernel, 0.187 s user, a little over 11 MB
// of virtual and a little under 15 MB of physical memory.
ChildOutcome ExampleOutcome() {
  ChildOutcome outcome;
  outcome.TimesRead = true;
  outcome.KernelTime = 150'000;
  outcome.UserTime = 1'870'000;
  outcome.GlobalTime = 14'000'000;
  outcome.ExitCodeRead = true;
  outcome.ExitCode = 0;
  outcome.MemoryPresent = true;
  // The 5000 bytes above 11 MB and below 15 MB make rounding up visible: the report shows 12 and
  // 15.
  outcome.PeakVirtualBytes = (11ULL << 20) + 5000;
  outcome.PeakPhysicalBytes = (15ULL << 20) - 5000;
  return outcome;
}

TEST(Report, WorkedExampleLinesUp) {
  // Process time is the sum of kernel and user time: 150'000 + 1'870'000 = 2'020'000 units,
  // printed as 0.202, and 14.4% of the global time is cut to 14.
  EXPECT_EQ(Printed([](std::FILE* out) { PrintReport(out, ExampleOutcome()); }),
            "\n"
            "\nKernel  Time =     0.015 =    1%"
            "\nUser    Time =     0.187 =   13%"
            "\nProcess Time =     0.202 =   14%    Virtual  Memory =     12 MB"
            "\nGlobal  Time =     1.400 =  100%    Physical Memory =     15 MB"
            "\n");
}

TEST(Report, WithoutMemoryDropsOnlyTheColumns) {
  ChildOutcome outcome = ExampleOutcome();
  outcome.MemoryPresent = false;
  EXPECT_EQ(Printed([&](std::FILE* out) { PrintReport(out, outcome); }),
            "\n"
            "\nKernel  Time =     0.015 =    1%"
            "\nUser    Time =     0.187 =   13%"
            "\nProcess Time =     0.202 =   14%"
            "\nGlobal  Time =     1.400 =  100%"
            "\n");
}

TEST(Report, WithoutTimesPrintsTheTickClockAlone) {
  ChildOutcome outcome = ExampleOutcome();  // memory present, yet not shown without times
  // GlobalTime still holds 1.4 s here, so the expected 0.512 can come only from the two ticks.
  outcome.TimesRead = false;
  outcome.FirstTick = 0xFFFFFF00u;
  outcome.SecondTick = 0x100u;  // 512 ms across the wrap
  EXPECT_EQ(Printed([&](std::FILE* out) { PrintReport(out, outcome); }),
            "\n"
            "\nGlobal Time  =     0.512 =  100%"
            "\n");
}

struct ExitCodeCase {
  bool Read;
  // Signed, so a code with the top bit set is expected as a negative number.
  std::int32_t Code;
  const char* Expected;
};

void PrintTo(const ExitCodeCase& c, std::ostream* os) { *os << (c.Read ? "code " : "unread ") << c.Code; }

class ExitCodeLine : public testing::TestWithParam<ExitCodeCase> {};

TEST_P(ExitCodeLine, PrintedOnlyWhenNotZero) {
  ChildOutcome outcome;
  outcome.ExitCodeRead = GetParam().Read;
  outcome.ExitCode = GetParam().Code;
  EXPECT_EQ(Printed([&](std::FILE* out) { PrintExitCode(out, outcome); }), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitCodeLine,
                         testing::Values(ExitCodeCase{true, 0, ""}, ExitCodeCase{true, 3, "\nExit code: 3\n"},
                                         ExitCodeCase{true, -1073741819, "\nExit code: -1073741819\n"},
                                         ExitCodeCase{false, ExitTimerFailure, "\nGetExitCodeProcess error\n"}),
                         [](const auto& param) {
                           // Serves a single unread row; a second one would repeat the name. The
                           // other rows use their index, since a minus sign is not allowed in a
                           // test name.
                           if (!param.param.Read) return std::string("NotRead");
                           return "Code" + std::to_string(param.index);
                         });

}  // namespace
