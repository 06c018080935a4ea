// The generators users run before a measurement: MakeQuenlitRecords, which writes Quenlit's
// record files, and make_text.py, which writes the sorter's texts. Both must refuse a wrong
// command line with one usage line, never a crash or a traceback, and write files that the
// programs accept. MakeQuenlitRecords must also leave no part of a file under the target's
// name when it fails or is stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RecordGenerator.h"
#include "RunProgram.h"

namespace {

using TestSupport::Describe;
using TestSupport::Entries;
using TestSupport::ProgramRun;
using TestSupport::ReadFile;
using TestSupport::RunProgram;
using TestSupport::ScratchDir;
namespace fs = std::filesystem;

// Number of LF-terminated lines in text, plus one for text after the last LF.
std::size_t LineCount(const std::string& text) {
  // An empty text gives 0, "a\n" gives 1 and "a\nb" gives 2. Output of one line therefore counts
  // as 1 with or without its final LF.
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return lines + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Shared by the refusal suites of both generators. Name becomes part of the test's name, so it may
// hold just letters, digits and underscores and must be unique in its suite; Args leaves out the
// program itself.
struct BadCommandLine {
  const char* Name;
  std::vector<std::string> Args;
};

// ---- MakeQuenlitRecords

class MakeQuenlitRecordsRefuses : public ::testing::TestWithParam<BadCommandLine> {};

TEST_P(MakeQuenlitRecordsRefuses, WithOneUsageLineAndNoFile) {
  ScratchDir dir;
  // The program runs inside the scratch folder, so a relative name such as r.dat would land there
  // and the emptiness check at the end would catch it.
  ProgramRun run = RunProgram(PROGRAM_MAKEQUENLITRECORDS, GetParam().Args, dir.Path());
  EXPECT_EQ(run.ExitCode, 1) << Describe(run, dir.Path());
  // rfind with position 0 can match at the very start or not at all, which makes it a prefix test.
  // The usage text is expected on standard output, with standard error left empty.
  EXPECT_EQ(run.Output.rfind("Usage: MakeQuenlitRecords recordfile [recordcount [seed]]", 0), 0u)
      << Describe(run, dir.Path());
  EXPECT_EQ(LineCount(run.Output), 1u) << Describe(run, dir.Path());
  EXPECT_EQ(run.ErrorOutput, "");
  EXPECT_TRUE(fs::is_empty(dir.Path())) << "a refused command line must write nothing";
}

// The numeric limits are tested one step beyond the range: 2147483648 is 2^31, one more than the
// count the stop test below uses, and 18446744073709551616 is 2^64, one more than 64 bits can
// hold. "12k" and " 12" guard against a parser that accepts a number with something around it.
INSTANTIATE_TEST_SUITE_P(CommandLines, MakeQuenlitRecordsRefuses,
                         ::testing::Values(BadCommandLine{"NoArguments", {}}, BadCommandLine{"EmptyFileName", {""}},
                                           BadCommandLine{"CountZero", {"r.dat", "0"}},
                                           BadCommandLine{"CountNegative", {"r.dat", "-5"}},
                                           BadCommandLine{"CountNotANumber", {"r.dat", "many"}},
                                           BadCommandLine{"CountWithTrailingLetters", {"r.dat", "12k"}},
                                           BadCommandLine{"CountWithLeadingBlank", {"r.dat", " 12"}},
                                           BadCommandLine{"CountAboveOrdinals", {"r.dat", "2147483648"}},
                                           BadCommandLine{"SeedNegative", {"r.dat", "10", "-1"}},
                                           BadCommandLine{"SeedAbove64Bits", {"r.dat", "10", "18446744073709551616"}},
                                           BadCommandLine{"TooManyArguments", {"r.dat", "10", "1", "extra"}},
                                           BadCommandLine{"UnknownLongOption", {"--count=10"}},
                                           BadCommandLine{"UnknownShortOption", {"-o", "r.dat"}},
                                           BadCommandLine{"HelpWithAFile", {"--help", "r.dat"}},
                                           BadCommandLine{"OptionAfterTheFile", {"r.dat", "10", "-v"}},
                                           BadCommandLine{"DashAlone", {"-"}}),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST(MakeQuenlitRecords, WritesTheSeededRecordsBackToBack) {
  ScratchDir dir;
  ProgramRun run = RunProgram(PROGRAM_MAKEQUENLITRECORDS, {"r.dat", "700", "7"}, dir.Path());
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  EXPECT_EQ(run.Output, "MakeQuenlitRecords: wrote 700 records of 130 bytes (91000 bytes, seed 7) to r.dat.\n");
  std::string image = ReadFile(dir / "r.dat");
  // The size must be right before the records are walked, since the loop's offsets assume 700 full
  // records. 700 times 130 bytes is the 91000 named in the message above.
  ASSERT_EQ(image.size(), 700 * RecordLength);
  // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, so that a mismatch does not print
  // 91,000 bytes of records twice.
  EXPECT_TRUE(image == RecordGen::MakeRecords(7, 700)) << "the file is not the generator's sequence for seed 7";
  // The search starts at the record's first byte and must hit before the next record begins. For
  // record 1 that means an LF at an offset from 130 to 259; a later hit would belong to another
  // record.
  for (std::size_t i = 0; i < 700; ++i) {
    ASSERT_NE(image.find('\n', i * RecordLength), std::string::npos);
    ASSERT_LT(image.find('\n', i * RecordLength), (i + 1) * RecordLength) << "record " << i << " has no LF";
  }

  // A smaller count gives the first records of the same sequence; another seed another one.
  ASSERT_EQ(RunProgram(PROGRAM_MAKEQUENLITRECORDS, {"head.dat", "300", "7"}, dir.Path()).ExitCode, 0);
  // The first 300 records are 39,000 bytes, so this shows that the count does not influence the
  // sequence, just where it stops.
  EXPECT_TRUE(ReadFile(dir / "head.dat") == image.substr(0, 300 * RecordLength));
  ASSERT_EQ(RunProgram(PROGRAM_MAKEQUENLITRECORDS, {"other.dat", "700", "8"}, dir.Path()).ExitCode, 0);
  EXPECT_FALSE(ReadFile(dir / "other.dat") == image);
}

TEST(MakeQuenlitRecords, FileIsAcceptedAndSortedByTheBenchmark) {
  ScratchDir dir;
  // No seed is given here, so this also covers the generator's default.
  ASSERT_EQ(RunProgram(PROGRAM_MAKEQUENLITRECORDS, {"r.dat", "5000"}, dir.Path()).ExitCode, 0);
  // The benchmark takes the count first and the file second, the reverse of the generator's order.
  ProgramRun run = RunProgram(PROGRAM_QUENLIT_SMALL, {"5000", "r.dat"}, dir.Path());
  EXPECT_EQ(run.ExitCode, 0) << Describe(run, dir.Path());
  EXPECT_EQ(run.Output.rfind("Quenlit: sorted 5000 elements in ", 0), 0u) << Describe(run, dir.Path());
  // Checks just the size: 5000 records in must give 5000 records out, or 650,000 bytes. Their
  // order is not examined here.
  EXPECT_EQ(fs::file_size(dir / "Quenlit_ResultantFile.txt"), 5000 * RecordLength);
}

TEST(MakeQuenlitRecords, HelpPrintsTheUsageAndWritesNothing) {
  // Asking for help gives the same usage line as a refusal but ends with 0 instead of 1. A fresh
  // folder per spelling keeps the emptiness check independent of the run before.
  for (const char* word : {"--help", "-h"}) {
    ScratchDir dir;
    ProgramRun run = RunProgram(PROGRAM_MAKEQUENLITRECORDS, {word}, dir.Path());
    SCOPED_TRACE(Describe(run, dir.Path()));
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output.rfind("Usage: MakeQuenlitRecords recordfile [recordcount [seed]]", 0), 0u);
    EXPECT_EQ(LineCount(run.Output), 1u);
    EXPECT_EQ(run.ErrorOutput, "");
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "no file may be written for " << word;
  }
}

struct WriteFailureCase {
  const char* Name;
  std::string Target;
  std::vector<std::string> Prefix;  // a limit set as a user sets it, or none
  int Reason;                       // the system's error number the message must name
};

TEST(MakeQuenlitRecords, FailedWriteNamesTheReasonAndLeavesNoPartOfAFile) {
  // The last case lets writing begin and then fail: 10000 records take 1,300,000 bytes against a
  // limit of 100,000. The other two already fail on the target itself.
  const WriteFailureCase cases[] = {
      {"a missing folder", "missing-folder/r.dat", {}, ENOENT},
      {"a directory as the target", "folder", {}, EISDIR},
      {"a file size limit below the file's size", "r.dat", {"prlimit", "--fsize=100000"}, EFBIG},
  };
  for (const WriteFailureCase& c : cases) {
    ScratchDir dir;
    // Made for all cases, not just the one that targets it, so that the expected contents
    // afterwards are the same for each: this folder and nothing else.
    fs::create_directory(dir / "folder");
    ProgramRun run = RunProgram(PROGRAM_MAKEQUENLITRECORDS, {c.Target, "10000"}, dir.Path(), c.Prefix);
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    // Going past a file size limit raises SIGXFSZ, whose default action ends the process. The
    // write can fail with EFBIG, and the message can be printed, only if that signal does not kill
    // the program.
    EXPECT_EQ(run.KilledBy, 0) << "a failed write must not end the program by a signal";
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Output, "MakeQuenlitRecords: cannot write " + c.Target + ": " + std::strerror(c.Reason) + ".\n");
    EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"folder"}) << "nothing may be left behind";
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
  }
}

// A target that is not a plain name of a file: a device is written to, never replaced by a
// file of the run's (root may rename over /dev/null), and a link keeps pointing at its file,
// which gets the records.
TEST(MakeQuenlitRecords, DevicesAreWrittenToAndLinksFollowed) {
  ScratchDir dir;
  ScratchDir devices;  // a null and a full device of the test's own where it may make them (root)
  // On Linux, character device 1,3 is the null device and 1,7 the full one. Creating them takes
  // privileges, so without these both paths fall back to the system's own devices in /dev.
  const bool own = mknod((devices / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                   mknod((devices / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  const fs::path null = own ? devices / "null" : fs::path("/dev/null");
  const fs::path full = own ? devices / "full" : fs::path("/dev/full");
  // The target lies outside the working directory, so the later check that dir is empty shows that
  // no scratch file was dropped there either.
  ProgramRun toNull = RunProgram(PROGRAM_MAKEQUENLITRECORDS, {null.string(), "1000"}, dir.Path());
  EXPECT_EQ(toNull.ExitCode, 0) << Describe(toNull, dir.Path());
  EXPECT_TRUE(fs::is_character_file(null)) << null << " must stay a device";
  // The fallback /dev/full may not exist, in which case this part is left out. Writes to a full
  // device fail with ENOSPC, which is the reason the message must give.
  if (fs::exists(full)) {
    ProgramRun toFull = RunProgram(PROGRAM_MAKEQUENLITRECORDS, {full.string(), "1000"}, dir.Path());
    EXPECT_EQ(toFull.ExitCode, 1) << Describe(toFull, dir.Path());
    EXPECT_EQ(toFull.Output,
              "MakeQuenlitRecords: cannot write " + full.string() + ": " + std::strerror(ENOSPC) + ".\n");
    EXPECT_TRUE(fs::is_character_file(full));
  }
  EXPECT_TRUE(fs::is_empty(dir.Path()));
  // The listing is checked just for the test's own folder, because /dev holds many other entries.
  if (own) {
    EXPECT_EQ(Entries(devices.Path()), (std::set<std::string>{"null", "full"}));
  }

  fs::create_directory(dir / "data");
  TestSupport::WriteFile(dir / "data" / "r.dat", "earlier\n");
  // A relative link target is resolved from the link's own folder, so this points at
  // dir/data/r.dat.
  fs::create_symlink("data/r.dat", dir / "link.dat");
  ProgramRun viaLink = RunProgram(PROGRAM_MAKEQUENLITRECORDS, {"link.dat", "50", "3"}, dir.Path());
  ASSERT_EQ(viaLink.ExitCode, 0) << Describe(viaLink, dir.Path());
  EXPECT_TRUE(fs::is_symlink(dir / "link.dat"));
  // Equality with the 50 generated records also shows that nothing of the earlier text remains.
  EXPECT_TRUE(ReadFile(dir / "data" / "r.dat") == RecordGen::MakeRecords(3, 50));
  // A scratch file made next to the real file, rather than next to the link, would appear in this
  // listing.
  EXPECT_EQ(Entries(dir / "data"), std::set<std::string>{"r.dat"});
}

TEST(MakeQuenlitRecords, UnwritableFolderNamesPermissionDenied) {
  // Root bypasses permission bits, so the write would succeed and the expected error could not
  // occur.
  if (geteuid() == 0) GTEST_SKIP() << "root writes regardless of permissions";
  ScratchDir dir;
  fs::create_directory(dir / "locked");
  // Read and execute allow listing and entering the folder, but without write permission no file
  // can be created in it.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  ProgramRun run = RunProgram(PROGRAM_MAKEQUENLITRECORDS, {"locked/r.dat", "10"}, dir.Path());
  // Full access is given back before the first check, so the folder is usable again whatever the
  // checks find.
  fs::permissions(dir / "locked", fs::perms::owner_all);
  EXPECT_EQ(run.ExitCode, 1) << Describe(run, dir.Path());
  EXPECT_EQ(run.Output, "MakeQuenlitRecords: cannot write locked/r.dat: Permission denied.\n");
  EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

struct StopCase {
  const char* Name;
  int Signal;
  bool ScratchRemoved;  // SIGKILL gives the program no chance to remove its scratch file
};

// A run stopped while it writes: the target keeps what it held before, and no file of the
// run's takes its name. The largest count (279 GB) cannot end before the signal, which is
// sent once the first megabyte is on disk.
TEST(MakeQuenlitRecords, StoppedRunLeavesTheTargetAsItWas) {
  // 1 << 20 is 1,048,576 bytes. A file that large proves the run is in the middle of its output,
  // not still starting or about to finish.
  constexpr std::uintmax_t WrittenBeforeStop = 1 << 20;
  const StopCase cases[] = {
      {"Ctrl+C", SIGINT, true}, {"a termination request", SIGTERM, true}, {"a kill", SIGKILL, false}};
  for (const StopCase& c : cases) {
    ScratchDir dir;
    TestSupport::WriteFile(dir / "r.dat", "an earlier file\n");
    TestSupport::RunOptions options;
    // The shell names itself, then becomes the generator (same pid); the guard limits what
    // a run that ignores the signal could write.
    options.Prefix = {"prlimit", "--fsize=1073741824", "sh", "-c", "echo started; exec \"$0\" \"$@\""};
    // Matches the line the shell echoes. prlimit, sh and the generator replace one another by exec
    // in a single process, so the pid handed to the callback is still the right one to signal
    // later.
    options.Trigger = "started\n";
    options.TimeLimitSeconds = 60;
    // Set inside the callback through its reference capture and read after RunProgram returns, to
    // tell a stopped run from one that was never signalled.
    bool sent = false;
    options.OnTrigger = [&](pid_t program, const std::string&) {
      // Up to 20000 rounds with a pause of 1 ms come to at least 20 seconds of polling. With slow
      // rounds the total is longer, so keep it well below the 60 second limit above.
      for (int polls = 0; polls < 20000 && !sent; ++polls) {
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
          std::error_code error;
          // Anything in the folder other than r.dat is taken to be the run's scratch file, so the
          // test does not depend on how that file is named.
          if (entry.path().filename() != "r.dat" && fs::file_size(entry.path(), error) >= WrittenBeforeStop) {
            // A failed kill leaves sent false, and the outer loop then looks again. The break ends
            // just the directory walk; the outer loop stops through its own condition.
            sent = kill(program, c.Signal) == 0;
            break;
          }
        }
        if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    ProgramRun run = RunProgram(PROGRAM_MAKEQUENLITRECORDS, {"r.dat", "2147483647"}, dir.Path(), options);
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    // Without a delivered signal the checks below would say nothing about stopping, so the test
    // ends here.
    ASSERT_TRUE(sent) << "the run never wrote its first megabyte";
    // A program that cleans up and then exits normally would fail this. It has to die by the
    // signal itself, so that a calling shell or script sees an interrupted run.
    EXPECT_EQ(run.KilledBy, c.Signal) << "the run ends by the signal, as it would without its cleanup";
    EXPECT_EQ(ReadFile(dir / "r.dat"), "an earlier file\n");
    // After SIGKILL a leftover scratch file is tolerated, but the target's contents have been
    // checked above for all three signals.
    if (c.ScratchRemoved) {
      EXPECT_EQ(Entries(dir.Path()), std::set<std::string>{"r.dat"}) << "the scratch file must be removed";
    }
  }
}

// ---- make_text.py

// A scratch folder to run make_text.py in; skipped when the configure found no python3.
class MakeText : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so no test using this fixture needs the
  // check itself.
  void SetUp() override {
    if (std::string(PYTHON3_PROGRAM).empty()) GTEST_SKIP() << "no python3 found when the build was configured";
  }
  // Takes the arguments by value because the script's path is put in front of them: Run({"a.txt",
  // "1"}) starts python3 with the script, a.txt and 1.
  ProgramRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), MAKE_TEXT_SCRIPT);
    return RunProgram(PYTHON3_PROGRAM, args, dir_.Path());
  }
  // GoogleTest builds a new fixture object per test, so tests share no files, while several Run
  // calls in one test do share this folder.
  ScratchDir dir_;
};

// TEST_P needs a fixture that is both a Test and a parameter source. MakeText supplies the first,
// with its folder and skip, and WithParamInterface adds GetParam.
class MakeTextRefuses : public MakeText, public ::testing::WithParamInterface<BadCommandLine> {};

TEST_P(MakeTextRefuses, WithOneUsageLineAndNoTraceback) {
  ProgramRun run = Run(GetParam().Args);
  // Unlike MakeQuenlitRecords, the script refuses with code 2 and writes its usage to standard
  // error. Code 1 is what it gives when the output cannot be written.
  EXPECT_EQ(run.ExitCode, 2) << Describe(run, dir_.Path());
  EXPECT_EQ(run.ErrorOutput.rfind("usage: make_text.py OUTPUT MEGABYTES [SEED]", 0), 0u) << Describe(run, dir_.Path());
  // A Python traceback spans several lines, so a count of one rules it out.
  EXPECT_EQ(LineCount(run.ErrorOutput), 1u) << Describe(run, dir_.Path());
  EXPECT_EQ(run.Output, "");
  EXPECT_TRUE(fs::is_empty(dir_.Path()));
}

INSTANTIATE_TEST_SUITE_P(CommandLines, MakeTextRefuses,
                         ::testing::Values(BadCommandLine{"NoArguments", {}}, BadCommandLine{"NoSize", {"out.txt"}},
                                           BadCommandLine{"SizeNotANumber", {"out.txt", "big"}},
                                           BadCommandLine{"SizeFraction", {"out.txt", "1.5"}},
                                           BadCommandLine{"SizeZero", {"out.txt", "0"}},
                                           BadCommandLine{"SizeNegative", {"out.txt", "-3"}},
                                           BadCommandLine{"SeedNotANumber", {"out.txt", "1", "x"}},
                                           BadCommandLine{"TooManyArguments", {"out.txt", "1", "2", "3"}}),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST_F(MakeText, UnwritableOutputGivesOneLine) {
  ProgramRun run = Run({"missing-folder/out.txt", "1"});
  EXPECT_EQ(run.ExitCode, 1) << Describe(run, dir_.Path());
  // Just the start is compared; the reason after the colon is left open, and the line count below
  // still holds it to one line.
  EXPECT_EQ(run.ErrorOutput.rfind("make_text.py: cannot write missing-folder/out.txt: ", 0), 0u)
      << Describe(run, dir_.Path());
  EXPECT_EQ(LineCount(run.ErrorOutput), 1u) << Describe(run, dir_.Path());
}

TEST_F(MakeText, WritesSeededLinesWithoutBytesBelowTab) {
  ProgramRun run = Run({"a.txt", "1", "5"});
  ASSERT_EQ(run.ExitCode, 0) << Describe(run, dir_.Path());
  // The same size and seed under another name, for the comparison at the end.
  ASSERT_EQ(Run({"b.txt", "1", "5"}).ExitCode, 0);
  std::string text = ReadFile(dir_ / "a.txt");
  EXPECT_GE(text.size(), 1u << 20);
  // With a size of 1, the text must have at least 1,048,576 bytes and fewer than 1,050,676. The
  // script may thus finish the line that crosses the mark but not add many more.
  EXPECT_LT(text.size(), (1u << 20) + 2100) << "overshoots by more than one line";
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // LF is 10 and tab is 9, so tabs are excluded too. The cast matters where char is signed: a byte
  // such as 0xE9 would otherwise be negative and count as below 10.
  EXPECT_EQ(std::count_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 10; }), 0)
      << "a byte below 10 would make GNU sort's order differ from the sorter's";
  EXPECT_TRUE(text == ReadFile(dir_ / "b.txt")) << "the same seed must give the same file";
}

}  // namespace
