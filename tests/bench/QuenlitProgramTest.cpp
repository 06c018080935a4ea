// The built programs end to end: quenlit_small (the same driver on a record count the test
// chooses) for the behaviours on small files, and Quenlit itself for those that depend on
// RecordCount, including one full run on a generated file of RecordCount records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "RecordGenerator.h"
#include "RecordOracle.h"
#include "RunProgram.h"

namespace {

using RecordOracle::StableSorted;
using TestSupport::Describe;
using TestSupport::ProgramRun;
using TestSupport::ReadFile;
using TestSupport::RunProgram;
using TestSupport::ScratchDir;
using TestSupport::WriteFile;
namespace fs = std::filesystem;

const std::string ResultName = "Quenlit_ResultantFile.txt";

// The POSIX view of exit code 1113: an exit status keeps only its low 8 bits.
constexpr int ResultNotCreatableStatus = 1113 & 255;

// Runs the small build on the first count records of file.
ProgramRun RunSmall(int count, const std::string& file, const ScratchDir& dir) {
  return RunProgram(PROGRAM_QUENLIT_SMALL, {std::to_string(count), file}, dir.Path());
}

// A record of RecordLength bytes: key (which must end in LF), then tail, then filler.
std::string MakeRecord(const std::string& key, const std::string& tail = "") {
  std::string record = key + tail;
  record.resize(RecordLength, '.');
  return record;
}

// The record count of image's records, as the line the program prints on success.
std::regex SortedLine(int count) {
  return std::regex("Quenlit: sorted " + std::to_string(count) + " elements in [0-9]+ clocks\\.\n");
}

// Inputs that are record files, with the records the program must sort.
struct SortCase {
  const char* Name;
  int Count;
  std::string Image;
  bool AlreadySorted;  // the result must be the input itself
};

std::vector<SortCase> SortCases() {
  std::vector<SortCase> cases;
  cases.push_back({"Generated", 20000, RecordGen::MakeRecords(3, 20000), false});
  std::string ascending;
  for (int i = 0; i < 3000; ++i) ascending += MakeRecord(std::to_string(100000 + i) + "\n", "tail");
  cases.push_back({"AlreadyAscending", 3000, ascending, true});
  std::string equal;
  for (int i = 0; i < 3000; ++i) equal += MakeRecord(i % 3 == 0 ? "x\n" : "w\n", "own tail " + std::to_string(i));
  cases.push_back({"EqualKeysWithOwnTails", 3000, equal, false});
  // Records past the count are never read: smaller keys, one without an LF, a partial one.
  std::string longer =
      RecordGen::MakeRecords(4, 2000) + MakeRecord("\x01\n") + std::string(RecordLength, 'n') + "partial";
  cases.push_back({"LongerThanTheCount", 2000, longer, false});
  return cases;
}

void PrintTo(const SortCase& c, std::ostream* out) { *out << c.Name; }

class SortedResultTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortedResultTest, WritesTheStableSortOfTheFirstRecords) {
  const SortCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir / "input.dat", c.Image);
  ProgramRun run = RunSmall(c.Count, "input.dat", dir);
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  EXPECT_TRUE(std::regex_match(run.Output, SortedLine(c.Count))) << Describe(run, dir.Path());
  std::string result = ReadFile(dir / ResultName);
  ASSERT_EQ(result.size(), std::size_t(c.Count) * RecordLength);
  EXPECT_TRUE(result == StableSorted(c.Image, std::size_t(c.Count))) << "result differs from the stable sort";
  if (c.AlreadySorted) {
    EXPECT_TRUE(result == c.Image) << "sorted input must come back unchanged";
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, SortedResultTest, ::testing::ValuesIn(SortCases()),
                         [](const ::testing::TestParamInfo<SortCase>& param) { return param.param.Name; });

TEST(QuenlitSmall, ReplacesAnExistingResultFile) {
  ScratchDir dir;
  std::string image = RecordGen::MakeRecords(5, 500);
  WriteFile(dir / "input.dat", image);
  WriteFile(dir / ResultName, std::string(1000 * RecordLength, 'x'));
  ProgramRun run = RunSmall(500, "input.dat", dir);
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  EXPECT_TRUE(ReadFile(dir / ResultName) == StableSorted(image, 500));
}

TEST(QuenlitSmall, IgnoresFurtherArguments) {
  ScratchDir dir;
  WriteFile(dir / "input.dat", RecordGen::MakeRecords(6, 100));
  ProgramRun run = RunProgram(PROGRAM_QUENLIT_SMALL, {"100", "input.dat", "more", "/x"}, dir.Path());
  EXPECT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  EXPECT_TRUE(fs::exists(dir / ResultName));
}

// Inputs that are not record files: refused before sorting, with one line that names the
// file and the problem, exit code 1 and no result file.
struct RefusalCase {
  const char* Name;
  int Count;
  std::string Image;
  std::string Problem;  // expected part of the line after the file name
};

std::string WithoutLf(std::string image, std::size_t index) {
  for (std::size_t k = 0; k < RecordLength; ++k) {
    char& byte = image[index * RecordLength + k];
    if (byte == '\n') byte = ' ';
  }
  return image;
}

std::vector<RefusalCase> RefusalCases() {
  std::string records = RecordGen::MakeRecords(8, 1000);
  return {
      {"Empty", 1000, "", "holds 0 complete records of 130 bytes, 1000 are needed"},
      {"OneRecordShort", 1000, records.substr(0, 999 * RecordLength), "holds 999 complete records"},
      {"LastRecordPartial", 1000, records.substr(0, 1000 * RecordLength - 1), "holds 999 complete records"},
      {"FirstRecordWithoutLf", 1000, WithoutLf(records, 0), "record 0 (counted from 0) has no LF"},
      {"MiddleRecordWithoutLf", 1000, WithoutLf(WithoutLf(records, 700), 417), "record 417 (counted from 0) has no LF"},
      {"LastRecordWithoutLf", 1000, WithoutLf(records, 999), "record 999 (counted from 0) has no LF"},
  };
}

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.Name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, RefusesWithOneLineAndNoResult) {
  const RefusalCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir / "input.dat", c.Image);
  ProgramRun run = RunSmall(c.Count, "input.dat", dir);
  EXPECT_EQ(run.ExitCode, 1) << Describe(run, dir.Path());
  EXPECT_EQ(run.Output.find("Error: file input.dat is not a record file: "), 0u) << run.Output;
  EXPECT_NE(run.Output.find(c.Problem), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find('\n'), run.Output.size() - 1) << "one line expected: " << run.Output;
  EXPECT_FALSE(fs::exists(dir / ResultName));
}

INSTANTIATE_TEST_SUITE_P(Inputs, RefusalTest, ::testing::ValuesIn(RefusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.Name; });

TEST(QuenlitSmall, ResultFileNotCreatableEndsWith1113) {
  ScratchDir dir;
  WriteFile(dir / "input.dat", RecordGen::MakeRecords(9, 200));
  fs::create_directory(dir / ResultName);  // a directory of that name cannot be opened for writing
  ProgramRun run = RunSmall(200, "input.dat", dir);
  EXPECT_EQ(run.ExitCode, ResultNotCreatableStatus) << Describe(run, dir.Path());
  std::smatch match;
  ASSERT_TRUE(std::regex_search(run.Output, match, SortedLine(200))) << run.Output;
  EXPECT_EQ(match.position(0), 0);
  EXPECT_EQ(match.suffix().str(), "Error: file Quenlit_ResultantFile.txt, unable to open.\n");
}

// The tree's allocations fail under an address-space limit well below what 1,000,000
// records need in the tree, but above what the record buffer needs.
TEST(QuenlitSmall, TreeOutOfMemoryIsOneLineAndExitCode1) {
  if (SUITE_SANITIZED) GTEST_SKIP() << "the sanitizer reserves more address space than any limit here";
  ScratchDir dir;
  ASSERT_TRUE(RecordGen::WriteRecordFile((dir / "input.dat").string(), 10, 1000000));
  ProgramRun run =
      RunProgram(PROGRAM_QUENLIT_SMALL, {"1000000", "input.dat"}, dir.Path(), {"prlimit", "--as=250000000"});
  EXPECT_EQ(run.ExitCode, 1) << Describe(run, dir.Path());
  EXPECT_EQ(run.Output, "Error: not enough memory for the tree.\n") << Describe(run, dir.Path());
  EXPECT_FALSE(fs::exists(dir / ResultName));
}

// The real program: the cases that do not need RecordCount records to be sorted.
TEST(Quenlit, WithoutAFileArgumentPrintsUsageAndFails) {
  ScratchDir dir;
  ProgramRun run = RunProgram(PROGRAM_QUENLIT, {}, dir.Path());
  EXPECT_EQ(run.ExitCode, 1) << Describe(run, dir.Path());
  EXPECT_EQ(run.Output.find("Usage: Quenlit recordfile"), 0u) << run.Output;
  EXPECT_EQ(run.Output.find('\n'), run.Output.size() - 1) << "one line expected: " << run.Output;
}

TEST(Quenlit, MissingInputEndsWith13) {
  ScratchDir dir;
  ProgramRun run = RunProgram(PROGRAM_QUENLIT, {"no such dir/records.dat"}, dir.Path());
  EXPECT_EQ(run.ExitCode, 13) << Describe(run, dir.Path());
  EXPECT_EQ(run.Output, "Error: file no such dir/records.dat, unable to open.\n");
  EXPECT_FALSE(fs::exists(dir / ResultName));
}

// Sparse files: RecordCount records' worth of zero bytes cost no disk.
TEST(Quenlit, RefusesAFileOneRecordShortOfRecordCount) {
  ScratchDir dir;
  WriteFile(dir / "short.dat", "");
  fs::resize_file(dir / "short.dat", std::uintmax_t(RecordCount) * RecordLength - 1);
  ProgramRun run = RunProgram(PROGRAM_QUENLIT, {"short.dat"}, dir.Path());
  EXPECT_EQ(run.ExitCode, 1) << Describe(run, dir.Path());
  EXPECT_EQ(run.Output,
            "Error: file short.dat is not a record file: it holds 9999999 complete records of 130 bytes, "
            "10000000 are needed.\n");
  EXPECT_FALSE(fs::exists(dir / ResultName));
}

TEST(Quenlit, RefusesRecordsWithoutLf) {
  ScratchDir dir;
  WriteFile(dir / "zeros.dat", "");
  fs::resize_file(dir / "zeros.dat", std::uintmax_t(RecordCount) * RecordLength);
  ProgramRun run = RunProgram(PROGRAM_QUENLIT, {"zeros.dat"}, dir.Path());
  EXPECT_EQ(run.ExitCode, 1) << Describe(run, dir.Path());
  EXPECT_EQ(run.Output,
            "Error: file zeros.dat is not a record file: record 0 (counted from 0) has no LF in its 130 bytes.\n");
  EXPECT_FALSE(fs::exists(dir / ResultName));
}

TEST(Quenlit, RecordBufferOutOfMemoryIsOneLineAndExitCode1) {
  if (SUITE_SANITIZED) GTEST_SKIP() << "the sanitizer reserves more address space than any limit here";
  ScratchDir dir;
  WriteFile(dir / "input.dat", RecordGen::MakeRecords(12, 10));
  ProgramRun run = RunProgram(PROGRAM_QUENLIT, {"input.dat"}, dir.Path(), {"prlimit", "--as=1000000000"});
  EXPECT_EQ(run.ExitCode, 1) << Describe(run, dir.Path());
  EXPECT_EQ(run.Output, "Error: not enough memory for the record buffer.\n");
}

// A directory under the build tree for the multi-gigabyte files of one test, removed after.
class BuildTreeDir {
 public:
  BuildTreeDir() : path_(fs::path(QUENLIT_TEST_DATA_DIR) / ("run-" + std::to_string(getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~BuildTreeDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Reads a whole file into a string with one read.
std::string ReadWhole(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  bytes.resize(got);
  return bytes;
}

// One full run: RecordCount generated records and two more that must not be read.
TEST(Quenlit, SortsRecordCountRecordsStably) {
  if (SUITE_SANITIZED) GTEST_SKIP() << "too slow in the sanitizer build; quenlit_small covers the driver there";
  BuildTreeDir dir;
  fs::path input = dir.Path() / "records.dat";
  ASSERT_TRUE(RecordGen::WriteRecordFile(input.string(), 20260101, std::size_t(RecordCount)));
  {
    std::FILE* file = std::fopen(input.c_str(), "ab");
    std::string extra = MakeRecord("\x01\n") + std::string(RecordLength, 'n');
    std::fwrite(extra.data(), 1, extra.size(), file);
    std::fclose(file);
  }
  // The reference order is worked out while the program runs.
  std::future<ProgramRun> running =
      std::async(std::launch::async, [&] { return RunProgram(PROGRAM_QUENLIT, {"records.dat"}, dir.Path()); });
  std::string image = ReadWhole(input);
  std::vector<std::uint32_t> order =
      RecordOracle::StableOrder(reinterpret_cast<const unsigned char*>(image.data()), std::size_t(RecordCount));
  ProgramRun run = running.get();
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  EXPECT_TRUE(std::regex_match(run.Output, SortedLine(RecordCount))) << run.Output;

  std::string result = ReadWhole(dir.Path() / ResultName);
  ASSERT_EQ(result.size(), std::size_t(RecordCount) * RecordLength);
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (result.compare(i * RecordLength, RecordLength, image, std::size_t{order[i]} * RecordLength, RecordLength) !=
        0) {
      FAIL() << "result record " << i << " is not input record " << order[i];
    }
  }
}

}  // namespace
