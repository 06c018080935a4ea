// The Windows build of the checker under wine: a result in order, one out of order, one with
// other lines, and a missing file, each with its verdict and exit code.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "WineRun.h"

namespace {

using TestSupport::Describe;
using TestSupport::ProgramRun;
using TestSupport::ScratchDir;
using TestSupport::WriteFile;
using WineTests::ConsoleText;
using WineTests::RunWindows;

struct CheckerRow {
  const char* Name;
  std::string Sorted;  // out.txt, checked against in.txt
  std::vector<std::string> Args;
  int ExitCode;
  std::string Output;  // the console text in LF form, or its start when StartOnly
  bool StartOnly;
};

void PrintTo(const CheckerRow& row, std::ostream* os) { *os << row.Name; }

class CheckerUnderWine : public testing::TestWithParam<CheckerRow> {};

TEST_P(CheckerUnderWine, VerdictAndExitCode) {
  const CheckerRow& row = GetParam();
  ScratchDir dir;
  WriteFile(dir / "in.txt", "pear\r\nab\n\xff\x01\n" + std::string(3000, 'l') + "\n");
  WriteFile(dir / "out.txt", row.Sorted);
  ProgramRun run = RunWindows(WINDOWS_KELTRUMCHECK, row.Args, dir.Path());
  EXPECT_EQ(run.ExitCode, row.ExitCode) << Describe(run, dir.Path());
  std::string text = ConsoleText(run.Output);
  if (row.StartOnly) {
    EXPECT_TRUE(text.starts_with(row.Output)) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
  } else {
    EXPECT_EQ(text, row.Output);
  }
}

const std::string Long(3000, 'l');
const std::vector<std::string> Ascend = {"in.txt", "out.txt", "/ascend"};

INSTANTIATE_TEST_SUITE_P(
    Rows, CheckerUnderWine,
    testing::Values(
        CheckerRow{"InOrder", "ab\n" + Long + "\npear\r\n\xff\x01\n", Ascend, 0,
                   "OK: 'out.txt' is in ascending order and holds the same lines as 'in.txt': 4 lines, 3,013 bytes.\n",
                   false},
        CheckerRow{"OutOfOrder", "pear\r\nab\n" + Long + "\n\xff\x01\n", Ascend, 1,
                   "NOT SORTED: 'out.txt' is out of ascending order at line 2:\n  line 1: \"pear\\r\\n\"\n  line 2: "
                   "\"ab\\n\"\n",
                   false},
        CheckerRow{"OtherLines", "ab\n" + Long + "\npear\n\xff\x01\n", Ascend, 1,
                   "NOT THE SAME: 'out.txt' has 4 lines of 3,012 bytes in all, 'in.txt' 3,013 bytes.\n", false},
        CheckerRow{"MissingFile",
                   "",
                   {"in.txt", "missing.txt", "/descend"},
                   2,
                   "KeltrumCheck: Can't open file 'missing.txt': ",
                   true}),
    [](const auto& param) { return std::string(param.param.Name); });

}  // namespace
