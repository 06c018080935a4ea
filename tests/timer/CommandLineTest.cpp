// Cutting the child's command line out of the timer's raw (Windows form) command line.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Timer.h"

namespace {

struct CutCase {
  const wchar_t* Whole;
  const wchar_t* Child;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << testing::PrintToString(std::wstring(c.Whole)); }

class CutCommand : public testing::TestWithParam<CutCase> {};

TEST_P(CutCommand, LeavesTheChildsPartUnchanged) {
  EXPECT_EQ(std::wstring(CutCommandLine(GetParam().Whole)), GetParam().Child);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutCommand,
    testing::Values(CutCase{L"timer prog a b", L"prog a b"}, CutCase{L"\"C:\\Program Files\\timer.exe\" prog", L"prog"},
                    CutCase{L"C:\\\"my tools\"\\timer.exe prog", L"prog"},  // quotes inside the name
                    CutCase{L" \t timer \t  prog  \"a  b\"  \"\"\t", L"prog  \"a  b\"  \"\"\t"},
                    CutCase{L"timer \"quoted prog\" x", L"\"quoted prog\" x"}, CutCase{L"timer", L""},
                    CutCase{L"timer  \t ", L""}, CutCase{L"\"timer prog x", L""},  // an unclosed quote runs to the end
                    CutCase{L"", L""}),
    [](const auto& param) { return "Line" + std::to_string(param.index); });

}  // namespace
