// The benchmark's driver against odd inputs and a result file that cannot take its data;
// each case checks the console, the exit code, the result file and that the input is left
// as it was. quenlit_small runs the driver on a record count of the test's choosing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace {

using TestSupport::Describe;
using TestSupport::ProgramRun;
using TestSupport::ReadFile;
using TestSupport::ScratchDir;
using TestSupport::WriteFile;

constexpr std::size_t Length = 130;
constexpr int Count = 300;
const std::string ResultName = "Quenlit_ResultantFile.txt";

// Count records: a 129-byte text line and its LF each, with repeated keys.
std::string Records() {
  std::string image;
  for (int i = 0; i < Count; ++i) {
    std::string line = "key " + std::to_string(i * 7919 % 97);
    line.resize(Length - 1, ' ');
    image += line + "\n";
  }
  return image;
}

// The records of image in byte order (equal keys are equal records here, so stability
// does not show).
std::string Sorted(const std::string& image) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at < image.size(); at += Length) records.push_back(image.substr(at, Length));
  std::sort(records.begin(), records.end());
  std::string joined;
  for (const std::string& record : records) joined += record;
  return joined;
}

const std::string SortedLine = "Quenlit: sorted " + std::to_string(Count) + " elements in [0-9]+ clocks\\.\n";

struct QuenlitFaultCase {
  const char* Name;
  const char* InputName;                                       // the argument
  std::function<void(const std::filesystem::path& dir)> Make;  // run after input.dat is written
  int ExitCode;
  std::string Console;                 // a regular expression for the whole console
  std::optional<std::string> Result;   // the result file afterwards; nullopt: not a file
  bool InputKept;                      // input.dat must be unchanged
};

TEST(QuenlitFaults, OddInputsAndResultFiles) {
  const std::string image = Records();
  const std::string sorted = Sorted(image);
  const QuenlitFaultCase cases[] = {
      {"a directory as input", "folder", [](const auto& dir) { std::filesystem::create_directory(dir / "folder"); }, 1,
       "Error: file folder is not a record file: it holds 0 complete records of 130 bytes, 300 are needed\\.\n",
       std::nullopt, true},
      {"the result file as input: read whole before it is replaced", "Quenlit_ResultantFile.txt",
       [](const auto& dir) { std::filesystem::copy_file(dir / "input.dat", dir / "Quenlit_ResultantFile.txt"); }, 0,
       SortedLine, sorted, true},
      {"a result file whose writes fail: they are not examined", "input.dat",
       [](const auto& dir) { std::filesystem::create_symlink("/dev/full", dir / "Quenlit_ResultantFile.txt"); }, 0,
       SortedLine, std::nullopt, true},
  };
  for (const QuenlitFaultCase& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "input.dat", image);
    c.Make(dir.Path());
    ProgramRun run = TestSupport::RunProgram(PROGRAM_QUENLIT_SMALL, {std::to_string(Count), c.InputName}, dir.Path());
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_TRUE(std::regex_match(run.Output, std::regex(c.Console)));
    EXPECT_EQ(run.ErrorOutput, "");
    auto resultStatus = std::filesystem::symlink_status(dir / ResultName);
    EXPECT_EQ(std::filesystem::is_regular_file(resultStatus), c.Result.has_value());
    if (c.Result && std::filesystem::is_regular_file(resultStatus)) {
      EXPECT_TRUE(ReadFile(dir / ResultName) == *c.Result) << "the result is not the sorted records";
    }
    if (c.InputKept) {
      EXPECT_TRUE(ReadFile(dir / "input.dat") == image) << "the input must be left as it was";
    }
  }
}

}  // namespace
