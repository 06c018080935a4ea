// The Windows build of the checker under wine: a result in order, one out of order, one with
// other lines, and a missing file, each with its verdict and exit code; and files of several
// read blocks, which its workers read at once through one handle.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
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

// About 7 MB of ascending lines against the same lines in reverse: in order and the same,
// and with two neighbours far into the file swapped, out of order at that line.
TEST(CheckerUnderWine, FilesOfSeveralBlocks) {
  std::vector<std::string> lines;
  for (int k = 0; k < 100000; ++k)
    lines.push_back("line " + std::to_string(1000000 + k) + std::string(k % 100, '.') + "\n");
  std::string sorted, input;
  for (const std::string& line : lines) sorted += line;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) input += *line;
  ScratchDir dir;
  WriteFile(dir / "in.txt", input);
  WriteFile(dir / "out.txt", sorted);
  ProgramRun run = RunWindows(WINDOWS_KELTRUMCHECK, Ascend, dir.Path());
  EXPECT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  EXPECT_TRUE(ConsoleText(run.Output)
                  .starts_with("OK: 'out.txt' is in ascending order and holds the same lines as "
                               "'in.txt': 100,000 lines, "))
      << run.Output;
  std::swap(lines[90000], lines[90001]);
  sorted.clear();
  for (const std::string& line : lines) sorted += line;
  WriteFile(dir / "out.txt", sorted);
  run = RunWindows(WINDOWS_KELTRUMCHECK, Ascend, dir.Path());
  EXPECT_EQ(run.ExitCode, 1) << Describe(run, dir.Path());
  EXPECT_TRUE(ConsoleText(run.Output).starts_with("NOT SORTED: 'out.txt' is out of ascending order at line 90,002:"))
      << run.Output;
}

}  // namespace
