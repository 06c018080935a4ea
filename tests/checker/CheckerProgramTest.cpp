// The built checker end to end: whole verdicts on small pairs of files (every way a result
// can be out of order or differ), the command-line and unreadable-file rows, and /unique.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace {

using TestSupport::Describe;
using TestSupport::ProgramRun;
using TestSupport::ScratchDir;
using TestSupport::WriteFile;

// The program is started as a separate process from this path, so the tests judge it only by what
// it prints and its exit code.
const std::string Checker = PROGRAM_KELTRUMCHECK;

// One pair of files and the whole verdict on them.
struct VerdictCase {
  // Becomes the last part of the test's name through the lambda at the end of the table, so it
  // must be unique there and hold only characters googletest accepts in a name, such as letters
  // and digits.
  const char* Name;
  // May end without an LF: the bytes after the last LF are then left out of the counts and only
  // add a note, and the exit code can still be 0.
  std::string Input;   // in.txt
  // Written as it stands and never sorted here, so a case can plant a disorder. Unlike in the
  // input, bytes after the last LF make the verdict fail.
  std::string Sorted;  // out.txt
  // Put after the two file names, in the order given here.
  std::vector<std::string> Options;
  int ExitCode;
  // Compared as a whole, final LF and any note lines included, so every change of wording in the
  // checker needs the same change in these rows.
  std::string Verdict;  // everything on standard output
};

// googletest finds this overload through the namespace of the type, so it must stay beside the
// struct. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.Name; }

class CheckerVerdict : public testing::TestWithParam<VerdictCase> {};

// The checks are EXPECTs, so a wrong exit code does not hide the printed verdict, which usually
// tells more about the cause.
TEST_P(CheckerVerdict, IsPrintedWithItsExitCode) {
  const VerdictCase& c = GetParam();
  ScratchDir dir;
  WriteFile(dir / "in.txt", c.Input);
  WriteFile(dir / "out.txt", c.Sorted);
  std::vector<std::string> args = {"in.txt", "out.txt"};
  // The file names come first because the command line is INPUT SORTED, then the direction, then
  // /unique.
  args.insert(args.end(), c.Options.begin(), c.Options.end());
  ProgramRun run = TestSupport::RunProgram(Checker, args, dir.Path());
  EXPECT_EQ(run.ExitCode, c.ExitCode) << Describe(run, dir.Path());
  EXPECT_EQ(run.Output, c.Verdict);
  // A failed check is still a result and belongs on standard output, so standard error must stay
  // empty for exit code 1 as well as for 0.
  EXPECT_EQ(run.ErrorOutput, "");
}

// Stops before the direction, so that the same start serves ascending, descending and both strict
// orders.
const std::string Ok = "OK: 'out.txt' is in ";
// Fits only sentences that go on about 'out.txt' alone. Rows whose verdict names both files first,
// or speaks of the lines of 'out.txt', spell out the whole text instead.
const std::string Differ = "NOT THE SAME: 'out.txt' ";
const std::string Unsorted = "NOT SORTED: 'out.txt' is out of ";
const std::vector<std::string> Ascend = {"/ascend"};
const std::vector<std::string> Descend = {"/descend"};
// With /unique equal neighbours are a disorder, and 'in.txt' may have more lines than 'out.txt'.
const std::vector<std::string> Unique = {"/ascend", "/unique"};
// With the y or x and the LF added, a line has 102 bytes, of which 64 are shown. The two lines
// differ only at byte 101, so both look the same in the verdict, and the row passes only if the
// whole lines are compared.
const std::string Long(100, 'x');  // cut when shown

// Counts include each LF: pear, apple and ab give 5 + 6 + 3 = 14 bytes. Order is judged before
// content: the quote-and-backslash row has one line against two, yet the disorder is reported.
// Bytes compare as unsigned, so 0x01, 0x80, 0xFF is ascending. Texts with a NUL inside need their
// length given, since a string built from a plain literal ends at the first NUL. Under /unique
// equal line counts lead to a full comparison; with fewer lines only the bounds are checked, as
// where abcd and e make 7 bytes against 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckerVerdict,
    testing::Values(
        VerdictCase{"InOrder", "pear\napple\nab\n", "ab\napple\npear\n", Ascend, 0,
                    Ok + "ascending order and holds the same lines as 'in.txt': 3 lines, 14 bytes.\n"},
        VerdictCase{"Descending", "pear\napple\nab\n", "pear\napple\nab\n", Descend, 0,
                    Ok + "descending order and holds the same lines as 'in.txt': 3 lines, 14 bytes.\n"},
        VerdictCase{"EqualNeighboursAllowed", "b\na\nb\n", "a\nb\nb\n", Ascend, 0,
                    Ok + "ascending order and holds the same lines as 'in.txt': 3 lines, 6 bytes.\n"},
        VerdictCase{"BothEmpty", "", "", Ascend, 0,
                    Ok + "ascending order and holds the same lines as 'in.txt': 0 lines, 0 bytes.\n"},
        VerdictCase{"OneLine", "x\n", "x\n", Descend, 0,
                    Ok + "descending order and holds the same lines as 'in.txt': 1 line, 2 bytes.\n"},
        // The LF takes part as byte 10: TAB (9) sorts before it, CR (13) and 'c' after it.
        VerdictCase{"LfIsByteTen", "abc\nab\r\nab\nab\t\n", "ab\t\nab\nab\r\nabc\n", Ascend, 0,
                    Ok + "ascending order and holds the same lines as 'in.txt': 4 lines, 15 bytes.\n"},
        VerdictCase{"TabAfterLfOutOfOrder", "ab\t\nab\n", "ab\nab\t\n", Ascend, 1,
                    Unsorted + "ascending order at line 2:\n  line 1: \"ab\\n\"\n  line 2: \"ab\\t\\n\"\n"},
        VerdictCase{"CrLfBeforeLfOutOfOrder", "ab\nab\r\n", "ab\r\nab\n", Ascend, 1,
                    Unsorted + "ascending order at line 2:\n  line 1: \"ab\\r\\n\"\n  line 2: \"ab\\n\"\n"},
        VerdictCase{"TwoLinesSwapped", "a\nb\nc\nd\n", "a\nc\nb\nd\n", Ascend, 1,
                    Unsorted + "ascending order at line 3:\n  line 2: \"c\\n\"\n  line 3: \"b\\n\"\n"},
        VerdictCase{"AscendingWhenDescendingAsked", "a\nb\n", "a\nb\n", Descend, 1,
                    Unsorted + "descending order at line 2:\n  line 1: \"a\\n\"\n  line 2: \"b\\n\"\n"},
        VerdictCase{"BytesBelowTabAndAbove127", "\x7f\n\xff\n\x01\n", "\xff\n\x01\n\x7f\n", Ascend, 1,
                    Unsorted + "ascending order at line 2:\n  line 1: \"\\xFF\\n\"\n  line 2: \"\\x01\\n\"\n"},
        VerdictCase{"HighBytesInOrder", "\xff\n\x80\n\x01\n", "\x01\n\x80\n\xff\n", Ascend, 0,
                    Ok + "ascending order and holds the same lines as 'in.txt': 3 lines, 6 bytes.\n"},
        VerdictCase{"NulBytes", std::string("a\n\0\0\na\0b\n", 9), std::string("a\n\0\0\na\0b\n", 9), Ascend, 1,
                    Unsorted + "ascending order at line 2:\n  line 1: \"a\\n\"\n  line 2: \"\\x00\\x00\\n\"\n"},
        VerdictCase{"NulSortsBeforeLf", std::string("a\na\0b\n", 6), std::string("a\0b\na\n", 6), Ascend, 0,
                    Ok + "ascending order and holds the same lines as 'in.txt': 2 lines, 6 bytes.\n"},
        VerdictCase{"QuoteAndBackslashShownEscaped", "a\"\\\n", "b\na\"\\\n", Ascend, 1,
                    Unsorted + "ascending order at line 2:\n  line 1: \"b\\n\"\n  line 2: \"a\\\"\\\\\\n\"\n"},
        VerdictCase{"LongLinesCut", "a\n" + Long + "y\n" + Long + "x\n", "a\n" + Long + "y\n" + Long + "x\n", Ascend, 1,
                    Unsorted + "ascending order at line 3:\n  line 2: \"" + std::string(64, 'x') +
                        "\"... (cut)\n  line 3: \"" + std::string(64, 'x') + "\"... (cut)\n"},
        VerdictCase{"LineDropped", "a\nb\nc\n", "a\nc\n", Ascend, 1, Differ + "has 2 lines, 'in.txt' has 3 lines.\n"},
        VerdictCase{"LineAdded", "", "a\n", Ascend, 1, Differ + "has 1 line, 'in.txt' has 0 lines.\n"},
        VerdictCase{"LineDuplicatedInPlaceOfAnother", "ab\ncd\n", "ab\nab\n", Ascend, 1,
                    "NOT THE SAME: 'out.txt' and 'in.txt' both have 2 lines of 6 bytes, but not the same lines.\n"},
        VerdictCase{"OneByteChanged", "apple\npear\n", "apple\npeas\n", Ascend, 1,
                    "NOT THE SAME: 'out.txt' and 'in.txt' both have 2 lines of 11 bytes, but not the same lines.\n"},
        VerdictCase{"CrAdded", "ab\ncd\n", "ab\r\ncd\n", Ascend, 1,
                    Differ + "has 2 lines of 7 bytes in all, 'in.txt' 6 bytes.\n"},
        VerdictCase{"SortedWithoutFinalLf", "b\na\n", "a\nb", Ascend, 1,
                    Differ + "ends in 1 byte after its last LF, which a sorted file of lines never has.\n"},
        VerdictCase{"InputWithoutFinalLf", "b\na\nzz", "a\nb\n", Ascend, 0,
                    Ok + "ascending order and holds the same lines as 'in.txt': 2 lines, 4 bytes.\nNote: 'in.txt' ends "
                         "in 2 bytes after its last LF: they are no line and take no part in the check.\n"},
        VerdictCase{"OnlyBytesWithoutLf", "abc", "", Ascend, 0,
                    Ok + "ascending order and holds the same lines as 'in.txt': 0 lines, 0 bytes.\nNote: 'in.txt' ends "
                         "in 3 bytes after its last LF: they are no line and take no part in the check.\n"},
        VerdictCase{"UniqueFewerLines", "b\na\nb\na\n", "a\nb\n", Unique, 0,
                    Ok + "strictly ascending order (no line twice): 2 lines, 4 bytes, from 4 lines, 8 bytes in "
                         "'in.txt'.\nNot checked (it needs a second sort): that every line of 'in.txt' is in 'out.txt' "
                         "and no other line is.\n"},
        VerdictCase{"UniqueAsManyLines", "b\na\n", "a\nb\n", Unique, 0,
                    Ok + "strictly ascending order (no line twice) and holds the same lines as 'in.txt': 2 lines, 4 "
                         "bytes.\n"},
        VerdictCase{"UniqueEqualNeighbours", "a\na\n", "a\na\n", Unique, 1,
                    Unsorted + "strictly ascending order at line 2, the same line twice:\n  line 1: \"a\\n\"\n  line "
                               "2: \"a\\n\"\n"},
        VerdictCase{"UniqueDescending",
                    "a\nb\nb\n",
                    "b\na\n",
                    {"/descend", "/unique"},
                    0,
                    Ok + "strictly descending order (no line twice): 2 lines, 4 bytes, from 3 lines, 6 bytes in "
                         "'in.txt'.\nNot checked (it needs a second sort): that every line of 'in.txt' is in 'out.txt' "
                         "and no other line is.\n"},
        VerdictCase{"UniqueMoreLines", "a\n", "a\nb\n", Unique, 1,
                    Differ + "has 2 lines, 'in.txt' has 1 line, and /unique keeps one of each line.\n"},
        VerdictCase{"UniqueNoLineFromLines", "a\n", "", Unique, 1,
                    Differ + "has 0 lines, 'in.txt' has 1 line, and /unique keeps one of each line.\n"},
        VerdictCase{"UniqueMoreBytes", "a\na\nb\n", "abcd\ne\n", Unique, 1,
                    "NOT THE SAME: the lines of 'out.txt' have 7 bytes, more than the 6 of 'in.txt'.\n"},
        VerdictCase{"UniqueAsManyLinesButOthers", "a\nc\n", "a\nb\n", Unique, 1,
                    "NOT THE SAME: 'out.txt' has as many lines as 'in.txt' (2), so 'in.txt' has no line twice and "
                    "both must hold the same lines, but they do not.\n"}),
    [](const auto& param) { return std::string(param.param.Name); });

// A command line or a file the checker cannot work with: exit code 2 and one message.
struct RefusalCase {
  const char* Name;
  // The whole argument list, file names included, so that a row can leave them out or name other
  // files.
  std::vector<std::string> Args;
  // Compared with standard output, where the usage text and the messages about files are both
  // expected.
  std::string Output;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.Name; }

// The table's tests run as Cases/CheckerRefusal, while the plain test at the end of the file runs
// as CheckerRefusal; a filter has to allow for both names.
class CheckerRefusal : public testing::TestWithParam<RefusalCase> {};

// Shared by the rows with a malformed command line and compared in full. A new option or a changed
// exit code in the checker's help has to be repeated here.
const std::string Usage =
    "KeltrumCheck, checker of sorted results of the Keltrum suite, written by the Keltrum suite developers, licence: "
    "MIT.\nUsage: KeltrumCheck INPUT SORTED {/ascend|/descend} [/unique]\nChecks that SORTED holds the lines of INPUT "
    "in the order asked for (with /unique: in strict order, each line once).\nExit code 0: it does; 1: it does not; 2: "
    "a wrong command line or a file that cannot be read.\n";

TEST_P(CheckerRefusal, EndsWithExitCodeTwo) {
  const RefusalCase& c = GetParam();
  ScratchDir dir;
  // Both files hold the same single line and would pass the check, so a refusal can come only from
  // the arguments of the row.
  WriteFile(dir / "in.txt", "a\n");
  WriteFile(dir / "out.txt", "a\n");
  std::filesystem::create_directory(dir / "folder");
  // Nobody ever opens this FIFO for writing, so an ordinary blocking open for reading would wait
  // forever. An ASSERT, because without the FIFO its row would test a missing file instead.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  TestSupport::RunOptions options;
  options.TimeLimitSeconds = 20;  // a FIFO that were waited on would hold the run
  ProgramRun run = TestSupport::RunProgram(Checker, c.Args, dir.Path(), options);
  // Tested apart from the exit code, so that a run that hung is told from one that ended with the
  // wrong code.
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, 2) << Describe(run, dir.Path());
  EXPECT_EQ(run.Output, c.Output);
}

// Options are matched exactly: /ASCEND and /uniq both give the usage text. The file rows put the
// bad file now first, now second, and the message must name that one. Linux reports
// /proc/self/status as a regular file of 0 bytes although reading it gives text, so a test of the
// file type alone would not produce the message expected in the last row.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckerRefusal,
    testing::Values(
        RefusalCase{"NoArguments", {}, Usage}, RefusalCase{"NoDirection", {"in.txt", "out.txt"}, Usage},
        RefusalCase{"UnknownDirection", {"in.txt", "out.txt", "/up"}, Usage},
        RefusalCase{"UpperCaseDirection", {"in.txt", "out.txt", "/ASCEND"}, Usage},
        RefusalCase{"UnknownFourthOption", {"in.txt", "out.txt", "/ascend", "/uniq"}, Usage},
        RefusalCase{"TooManyArguments", {"in.txt", "out.txt", "/ascend", "/unique", "x"}, Usage},
        RefusalCase{"InputMissing",
                    {"missing.txt", "out.txt", "/ascend"},
                    "KeltrumCheck: Can't open file 'missing.txt': No such file or directory.\n"},
        RefusalCase{"SortedMissing",
                    {"in.txt", "missing.txt", "/descend"},
                    "KeltrumCheck: Can't open file 'missing.txt': No such file or directory.\n"},
        RefusalCase{
            "Directory", {"folder", "out.txt", "/ascend"}, "KeltrumCheck: Can't open file 'folder': Is a directory.\n"},
        RefusalCase{"FifoRefusedAtOnce",
                    {"in.txt", "fifo", "/ascend"},
                    "KeltrumCheck: Can't check file 'fifo': it is not a regular file (a pipe, FIFO or device).\n"},
        RefusalCase{"ProcFile",
                    {"/proc/self/status", "out.txt", "/ascend"},
                    "KeltrumCheck: Can't check file '/proc/self/status': it is not a regular file (a pipe, FIFO or "
                    "device).\n"}),
    [](const auto& param) { return std::string(param.param.Name); });

// A file without read permission, as a user who is not its owner meets it (root reads
// anything, so then the checker runs as nobody through setpriv).
TEST(CheckerRefusal, FileWithoutReadPermission) {
  ScratchDir dir;
  WriteFile(dir / "in.txt", "a\n");
  WriteFile(dir / "out.txt", "a\n");
  // Replaces all the permission bits, which leaves write permission for the owner and nothing
  // else. So even the owner cannot read the file, and an ordinary user needs no change of
  // identity.
  std::filesystem::permissions(dir / "out.txt", std::filesystem::perms::owner_write);
  std::filesystem::permissions(dir.Path(), std::filesystem::perms::all);  // nobody may enter it and read in.txt
  // Set explicitly because the mode of a new file depends on the umask. If 'in.txt' were
  // unreadable too, the message could name the wrong file.
  std::filesystem::permissions(dir / "in.txt", std::filesystem::perms::all);
  std::vector<std::string> prefix;
  // The effective user decides, since that is what the system checks when a file is opened.
  if (geteuid() == 0) {
    // GTEST_SKIP leaves the test at once, so the run below never takes place as root.
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root without setpriv reads regardless of permissions";
    // Changing the user alone would keep root's groups, which could still grant access, so the
    // group is changed and the supplementary groups are cleared as well.
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  // For an ordinary user the prefix is empty and the checker is started directly.
  ProgramRun run = TestSupport::RunProgram(Checker, {"in.txt", "out.txt", "/ascend"}, dir.Path(), prefix);
  EXPECT_EQ(run.ExitCode, 2) << Describe(run, dir.Path());
  // The text names 'out.txt', which also shows that 'in.txt' and the directory were within reach
  // of the user the checker ran as.
  EXPECT_EQ(run.Output, "KeltrumCheck: Can't open file 'out.txt': Permission denied.\n");
}

}  // namespace
