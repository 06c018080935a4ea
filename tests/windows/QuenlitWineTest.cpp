// The Windows build of the benchmark under wine: Quenlit's refusals (a device or a directory
// as input, a result file another run holds), and a small run of the same driver through
// quenlit_small, whose result file must be the stable sort byte for byte; and the record
// generator's Windows form, which replaces its target only once the file is complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "RecordGenerator.h"
#include "RecordOracle.h"
#include "WineRun.h"

namespace {

using RecordOracle::StableSorted;
using TestSupport::Describe;
using TestSupport::ProgramRun;
using TestSupport::ReadFile;
using TestSupport::ScratchDir;
using TestSupport::WriteFile;
using WineTests::ConsoleText;
using WineTests::CopyPrograms;
using WineTests::Launch;
using WineTests::LaunchedRun;
using WineTests::RunWindows;

const std::string ResultName = "Quenlit_ResultantFile.txt";

struct RefusalCase {
  const char* Name;
  std::vector<std::string> Args;
  int ExitCode;
  std::string Output;  // the whole console text; for the usage line, its start
};

TEST(QuenlitUnderWine, RefusesWithoutSorting) {
  const RefusalCase cases[] = {
      {"no argument", {}, 1, "Usage: Quenlit recordfile"},
      {"missing file", {"no such dir\\records.dat"}, 13, "Error: file no such dir\\records.dat, unable to open.\n"},
      {"short file",
       {"short.dat"},
       1,
       "Error: file short.dat is not a record file: it holds 3 complete records of 130 bytes, 10000000 are needed.\n"},
      {"the null device", {"NUL"}, 1, "Error: file NUL is not a regular file; refusing to read it.\n"},
      {"a directory", {"folder"}, 13, "Error: file folder, unable to open.\n"},
  };
  for (const RefusalCase& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "short.dat", RecordGen::MakeRecords(1, 3) + "partial");
    std::filesystem::create_directory(dir / "folder");
    ProgramRun run = RunWindows(WINDOWS_QUENLIT, c.Args, dir.Path());
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    std::string text = ConsoleText(run.Output);
    if (c.Args.empty()) {
      EXPECT_EQ(text.rfind(c.Output, 0), 0u);
      EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line expected";
    } else {
      EXPECT_EQ(text, c.Output);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / ResultName));
  }
}

// The result file as input, by its own name or through a hard link: refused before it is
// truncated, since the Windows form compares volume serial and file index.
TEST(QuenlitUnderWine, ResultFileAsItsOwnInputIsRefused) {
  const std::string records = RecordGen::MakeRecords(2, 300);
  for (const char* name : {"Quenlit_ResultantFile.txt", "hard.dat"}) {
    ScratchDir dir;
    WriteFile(dir / ResultName, records);
    std::filesystem::create_hard_link(dir / ResultName, dir / "hard.dat");
    ProgramRun run = RunWindows(WINDOWS_QUENLIT, {name}, dir.Path());
    SCOPED_TRACE(Describe(run, dir.Path()));
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(ConsoleText(run.Output),
              "Error: file " + std::string(name) +
                  " is the result file Quenlit_ResultantFile.txt itself; refusing to overwrite it.\n");
    EXPECT_TRUE(ReadFile(dir / ResultName) == records) << "the result file is left as it was";
  }
}

// Generated records hold CR in their keys and any byte (CR LF and Ctrl+Z among them) in
// their tails, equal keys with different tails included: any text-mode handling would show.
TEST(QuenlitUnderWine, SmallRunWritesTheStableSort) {
  ScratchDir dir;
  const int count = 20000;
  std::string image = RecordGen::MakeRecords(3, count) + "bytes after the last record";
  WriteFile(dir / "input.dat", image);
  WriteFile(dir / ResultName, std::string(30000 * RecordLength, 'x'));  // replaced, not overwritten in place
  ProgramRun run = RunWindows(WINDOWS_QUENLIT_SMALL, {std::to_string(count), "input.dat"}, dir.Path());
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  EXPECT_TRUE(std::regex_match(ConsoleText(run.Output), std::regex("Quenlit: sorted " + std::to_string(count) +
                                                                   " elements in [0-9]+ clocks\\.\n")))
      << run.Output;
  std::string result = ReadFile(dir / ResultName);
  ASSERT_EQ(result.size(), std::size_t(count) * RecordLength);
  EXPECT_TRUE(result == StableSorted(image, count)) << "result differs from the stable sort";
}

// A result file that another Windows process holds locked is refused before anything is read
// or sorted, and its content stays; without an earlier file, a run that ends before writing
// leaves none behind.
TEST(QuenlitUnderWine, ResultFileHeldByAnotherRunIsRefusedAtOnce) {
  ScratchDir dir;
  CopyPrograms(dir.Path(), {WINDOWS_QUENLIT_SMALL});
  WriteFile(dir / "input.dat", RecordGen::MakeRecords(9, 200));
  WriteFile(dir / ResultName, "an earlier result\n");
  WriteFile(dir / "command-line.txt", ".\\quenlit_small.exe 200 input.dat");
  ProgramRun held = RunWindows(WINDOWS_CHILD, {"hold", ResultName, "command-line.txt"}, dir.Path());
  SCOPED_TRACE(Describe(held, dir.Path()));
  EXPECT_EQ(ConsoleText(held.Output),
            "Error: file Quenlit_ResultantFile.txt is in use by another run; refusing to overwrite it.\n[exit 1]\n");
  EXPECT_EQ(ReadFile(dir / ResultName), "an earlier result\n");

  std::filesystem::remove(dir / ResultName);
  ProgramRun tooFew = RunWindows(WINDOWS_QUENLIT_SMALL, {"300", "input.dat"}, dir.Path());
  EXPECT_EQ(tooFew.ExitCode, 1) << Describe(tooFew, dir.Path());
  EXPECT_FALSE(std::filesystem::exists(dir / ResultName)) << "the file this run created is removed again";
}

// Exit code 1113 is seen whole by a Windows parent; Linux gets 1113 & 255 = 89 from wine.
TEST(QuenlitUnderWine, ResultFileNotCreatableEndsWith1113) {
  ScratchDir dir;
  CopyPrograms(dir.Path(), {WINDOWS_QUENLIT_SMALL});
  WriteFile(dir / "input.dat", RecordGen::MakeRecords(9, 200));
  std::filesystem::create_directory(dir / ResultName);
  LaunchedRun launched = Launch(dir.Path(), ".\\quenlit_small.exe 200 input.dat");
  SCOPED_TRACE(Describe(launched.Run, dir.Path()));
  EXPECT_EQ(launched.ExitCode, 1113);
  EXPECT_EQ(launched.Run.ExitCode, 1113 & 255);
  EXPECT_TRUE(
      std::regex_match(launched.Output, std::regex("Quenlit: sorted 200 elements in [0-9]+ clocks\\.\n"
                                                   "Error: file Quenlit_ResultantFile\\.txt, unable to open\\.\n")))
      << launched.Output;
}

// The generator writes beside its target and renames over it, which on Windows must replace
// an existing file; its refusals and reasons are those of the Linux build.
TEST(QuenlitUnderWine, RecordGeneratorReplacesItsTargetWhole) {
  ScratchDir dir;
  WriteFile(dir / "r.dat", "an earlier file\n");
  ProgramRun written = RunWindows(WINDOWS_MAKE_QUENLIT_RECORDS, {"r.dat", "700", "7"}, dir.Path());
  SCOPED_TRACE(Describe(written, dir.Path()));
  EXPECT_EQ(written.ExitCode, 0);
  EXPECT_EQ(ConsoleText(written.Output),
            "MakeQuenlitRecords: wrote 700 records of 130 bytes (91000 bytes, seed 7) to r.dat.\n");
  EXPECT_TRUE(ReadFile(dir / "r.dat") == RecordGen::MakeRecords(7, 700)) << "the target holds the new records";

  ProgramRun help = RunWindows(WINDOWS_MAKE_QUENLIT_RECORDS, {"--help"}, dir.Path());
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(ConsoleText(help.Output).rfind("Usage: MakeQuenlitRecords recordfile", 0), 0u);
  ProgramRun missing = RunWindows(WINDOWS_MAKE_QUENLIT_RECORDS, {"missing\\r.dat", "10"}, dir.Path());
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_EQ(ConsoleText(missing.Output),
            "MakeQuenlitRecords: cannot write missing\\r.dat: No such file or directory.\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"r.dat"}) << "no scratch file is left behind";
}

}  // namespace
