// The benchmark's driver against odd inputs (a directory, a FIFO, a device, too few
// records), its own result file as input, a result file that another run holds or that
// cannot take its data (a full device, a file size limit set as a user sets it), a console
// whose reader has gone, and closed standard streams; each case checks the console, the
// exit code, the result file and that the input is left as it was. quenlit_small runs the
// driver on a record count of the test's choosing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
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
// Records enough for a result of 390,000 bytes, more than the result stream holds before it
// writes, so a failing write shows within the writing loop; Count's 39,000 bytes may all wait
// for the final close.
constexpr int LongCount = 3000;
const std::string ResultName = "Quenlit_ResultantFile.txt";
// Only a run that hangs comes near this; it is then killed.
constexpr int RunLimitSeconds = 60;

// count records: a 129-byte text line and its LF each, with repeated keys.
std::string Records(int count = Count) {
  std::string image;
  for (int i = 0; i < count; ++i) {
    std::string line = "key " + std::to_string(static_cast<long long>(i) * 7919 % 97);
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

// The console's sorted line for count records, as a regular expression.
std::string SortedLineOf(int count) {
  return "Quenlit: sorted " + std::to_string(count) + " elements in [0-9]+ clocks\\.\n";
}
const std::string SortedLine = SortedLineOf(Count);

struct QuenlitFaultCase {
  const char* Name;
  const char* InputName;                                       // the argument
  std::function<void(const std::filesystem::path& dir)> Make;  // run after input.dat is written
  int ExitCode;
  std::string Console;                   // a regular expression for the whole console
  std::optional<std::string> Result;     // the result file afterwards; nullopt: not a file
  bool InputKept;                        // input.dat must be unchanged
  std::vector<std::string> Prefix = {};  // a shell that sets limits or redirections, or none
  int RecordCount = Count;               // records in input.dat and in the run
};

// Holds an exclusive lock on a file, as another run would, until it is released.
struct HeldLock {
  int Fd = -1;
  void Take(const std::filesystem::path& path) {
    Fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(Fd, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() {
    if (Fd >= 0) close(Fd);
  }
};

TEST(QuenlitFaults, OddInputsAndResultFiles) {
  const std::string image = Records();
  const std::string sorted = Sorted(image);
  const std::string longImage = Records(LongCount);
  const std::vector<std::string> fileLimit16KiB = {"prlimit", "--fsize=16384"};
  const std::string earlier = "an earlier result\n";
  const std::string unableToOpen = "Error: file Quenlit_ResultantFile\\.txt, unable to open\\.\n";
  const std::string tooShort =
      "Error: file short\\.dat is not a record file: it holds 10 complete records of 130 bytes, 300 are needed\\.\n";
  const auto shortInput = [&](const auto& dir) { WriteFile(dir / "short.dat", image.substr(0, 10 * Length)); };
  const std::string selfRefusal =
      " is the result file Quenlit_ResultantFile\\.txt itself; refusing to overwrite it\\.\n";
  const std::string notWhole = "Error: file Quenlit_ResultantFile\\.txt could not be written whole: ";
  const auto resultIsInput = [](const auto& dir) {
    std::filesystem::copy_file(dir / "input.dat", dir / "Quenlit_ResultantFile.txt");
  };
  std::optional<HeldLock> held;
  const QuenlitFaultCase cases[] = {
      {"a directory as input", "folder", [](const auto& dir) { std::filesystem::create_directory(dir / "folder"); }, 13,
       "Error: file folder, unable to open\\.\n", std::nullopt, true},
      {"a FIFO as input, with no writer", "ff",
       [](const auto& dir) { ASSERT_EQ(mkfifo((dir / "ff").c_str(), 0600), 0); }, 1,
       "Error: file ff is not a regular file; refusing to read it\\.\n", std::nullopt, true},
      {"a device as input", "/dev/zero", [](const auto&) {}, 1,
       "Error: file /dev/zero is not a regular file; refusing to read it\\.\n", std::nullopt, true},
      {"too few records, no result file before", "short.dat", shortInput, 1, tooShort, std::nullopt, true},
      {"too few records, an earlier result", "short.dat",
       [&](const auto& dir) {
         shortInput(dir);
         WriteFile(dir / ResultName, earlier);
       },
       1, tooShort, earlier, true},
      {"the result file as input", "Quenlit_ResultantFile.txt", resultIsInput, 1,
       "Error: file Quenlit_ResultantFile\\.txt" + selfRefusal, image, true},
      {"a hard link to the result file as input", "hard.dat",
       [&](const auto& dir) {
         resultIsInput(dir);
         std::filesystem::create_hard_link(dir / "Quenlit_ResultantFile.txt", dir / "hard.dat");
       },
       1, "Error: file hard\\.dat" + selfRefusal, image, true},
      {"a symbolic link to the result file as input", "link.dat",
       [&](const auto& dir) {
         resultIsInput(dir);
         std::filesystem::create_symlink("Quenlit_ResultantFile.txt", dir / "link.dat");
       },
       1, "Error: file link\\.dat" + selfRefusal, image, true},
      {"a result file locked by another run", "input.dat",
       [&](const auto& dir) {
         WriteFile(dir / ResultName, earlier);
         held.emplace().Take(dir / ResultName);
       },
       1, "Error: file Quenlit_ResultantFile\\.txt is in use by another run; refusing to overwrite it\\.\n", earlier,
       true},
      {"a FIFO as the result file", "input.dat",
       [](const auto& dir) { ASSERT_EQ(mkfifo((dir / ResultName).c_str(), 0600), 0); }, 1113 & 0xff,
       SortedLine + unableToOpen, std::nullopt, true},
      {"a result file whose writes fail", "input.dat",
       [](const auto& dir) { std::filesystem::create_symlink("/dev/full", dir / "Quenlit_ResultantFile.txt"); },
       1113 & 0xff, SortedLine + notWhole + "No space left on device\\.\n", std::nullopt, true},
      {"a disk that fills up after 16 KiB of a 39,000-byte result", "input.dat", [](const auto&) {}, 1113 & 0xff,
       SortedLine + notWhole + "File too large\\.\n", sorted.substr(0, 16384), true, fileLimit16KiB},
      {"a disk that fills up after 16 KiB of a 390,000-byte result", "input.dat", [](const auto&) {}, 1113 & 0xff,
       SortedLineOf(LongCount) + notWhole + "File too large\\.\n", Sorted(longImage).substr(0, 16384), true,
       fileLimit16KiB, LongCount},
      {"a console whose reader has gone",
       "input.dat",
       [](const auto&) {},
       0,
       "",
       sorted,
       true,
       {PROGRAM_RELIABILITY_BROKEN_PIPE}},
      {"standard input and output closed",
       "input.dat",
       [](const auto&) {},
       0,
       "",
       sorted,
       true,
       {"sh", "-c", "exec \"$0\" \"$@\" <&- >&-"}},
  };
  for (const QuenlitFaultCase& c : cases) {
    ScratchDir dir;
    const std::string& input = c.RecordCount == LongCount ? longImage : image;
    WriteFile(dir / "input.dat", input);
    c.Make(dir.Path());
    TestSupport::RunOptions options;
    options.Prefix = c.Prefix;
    options.TimeLimitSeconds = RunLimitSeconds;
    ProgramRun run = TestSupport::RunProgram(PROGRAM_QUENLIT_SMALL, {std::to_string(c.RecordCount), c.InputName},
                                             dir.Path(), options);
    held.reset();
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    EXPECT_FALSE(run.TimedOut) << "the run must not wait for anything";
    EXPECT_EQ(run.KilledBy, 0) << "no fault may end the run by a signal";
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_TRUE(std::regex_match(run.Output, std::regex(c.Console)));
    EXPECT_EQ(run.ErrorOutput, "");
    auto resultStatus = std::filesystem::symlink_status(dir / ResultName);
    EXPECT_EQ(std::filesystem::is_regular_file(resultStatus), c.Result.has_value());
    if (c.Result && std::filesystem::is_regular_file(resultStatus)) {
      EXPECT_TRUE(ReadFile(dir / ResultName) == *c.Result) << "the result file is not as expected";
    }
    if (c.InputKept) {
      EXPECT_TRUE(ReadFile(dir / "input.dat") == input) << "the input must be left as it was";
    }
  }
}

// True once process pid holds the file at path open, false when it did not within a few
// seconds; read from /proc, so no output of the process is needed.
bool WaitUntilHeld(pid_t pid, const std::filesystem::path& path) {
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(path);
  for (int polls = 0; polls < 10000; ++polls) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
      std::error_code unreadable;
      if (std::filesystem::read_symlink(fd.path(), unreadable) == wanted) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

struct InterruptCase {
  const char* Name;
  std::optional<std::string> Earlier;  // the result file before the run; nullopt: none
};

// Ctrl+C while the records are read and sorted, once the run holds the result file: a file
// the run created goes with it, an earlier result stays whole. The signal still ends the run.
TEST(QuenlitFaults, InterruptBeforeTheResultLeavesTheFolderAsItWas) {
  const int count = 400000;  // a read and sort far longer than the wait for the held file
  const std::string image = Records(count);
  const InterruptCase cases[] = {{"no result file before", std::nullopt}, {"an earlier result", "an earlier result\n"}};
  for (const InterruptCase& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "input.dat", image);
    if (c.Earlier) WriteFile(dir / ResultName, *c.Earlier);
    TestSupport::RunOptions options;
    // The shell says it has started, then becomes the program (same pid).
    options.Prefix = {"sh", "-c", "echo started; exec \"$0\" \"$@\""};
    options.Trigger = "started\n";
    options.TimeLimitSeconds = RunLimitSeconds;
    bool interrupted = false;
    std::uintmax_t sizeWhenInterrupted = 0;
    options.OnTrigger = [&](pid_t program, const std::string&) {
      if (!WaitUntilHeld(program, dir / ResultName)) return;
      kill(program, SIGSTOP);  // held still while the test looks: nothing written yet
      sizeWhenInterrupted = std::filesystem::file_size(dir / ResultName);
      interrupted = kill(program, SIGINT) == 0;
      kill(program, SIGCONT);
    };
    ProgramRun run =
        TestSupport::RunProgram(PROGRAM_QUENLIT_SMALL, {std::to_string(count), "input.dat"}, dir.Path(), options);
    SCOPED_TRACE(std::string(c.Name) + "\n" + Describe(run, dir.Path()));
    ASSERT_TRUE(interrupted) << "the run never held the result file";
    ASSERT_EQ(sizeWhenInterrupted, c.Earlier ? c.Earlier->size() : 0u) << "interrupted after its result began";
    EXPECT_EQ(run.KilledBy, SIGINT);
    EXPECT_EQ(run.Output, "started\n");
    EXPECT_EQ(std::filesystem::exists(dir / ResultName), c.Earlier.has_value());
    if (c.Earlier) {
      EXPECT_EQ(ReadFile(dir / ResultName), *c.Earlier);
    }
  }
}

}  // namespace
