// The merge modes' pending output on POSIX: written at offsets from two threads, put in place
// over an earlier file (which a reader still holds) or where none was, a failed publish, given
// up, and what a kill, a file size limit or a folder that cannot be written leave behind. Each
// case runs the unnamed way and the named one that file systems without unnamed files take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "RunProgram.h"
#include "SorterPlatform.h"

namespace {

using SorterPlatform::PendingOutput;
using TestSupport::ReadFile;
using TestSupport::ScratchDir;
using TestSupport::WriteFile;

// The two ways a pending output is made: unnamed, and under a fresh name of its own.
struct Way {
  const char* Name;
  bool AllowUnnamed;
};
constexpr Way Ways[] = {{"unnamed", true}, {"named", false}};

// The names in dir, sorted.
std::vector<std::string> Entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// length bytes in which every 4 KiB block differs from the others, so that a block written
// to the wrong place shows.
std::string Pattern(std::size_t length, char seed) {
  std::string bytes(length, '\0');
  for (std::size_t at = 0; at < length; ++at) bytes[at] = static_cast<char>(seed + at % 251 + at / 4096);
  return bytes;
}

// Creates a pending output in dir the given way and writes bytes to it from offset 0.
PendingOutput WrittenOutput(const std::filesystem::path& dir, const Way& way, const std::string& bytes) {
  PendingOutput output;
  std::string reason;
  EXPECT_TRUE(SorterPlatform::CreatePendingOutput(dir.c_str(), output, reason, way.AllowUnnamed)) << reason;
  EXPECT_TRUE(SorterPlatform::WritePendingAt(output, 0, bytes.data(), bytes.size(), reason)) << reason;
  return output;
}

// A child process running a body that reports through the write end of a pipe.
struct Child {
  pid_t Pid = -1;
  int Pipe = -1;  // the read end
};

// Forks a child that runs body with the pipe's write end and then exits.
Child StartChild(const std::function<void(int report)>& body) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    body(ends[1]);
    _exit(0);
  }
  close(ends[1]);
  return {pid, ends[0]};
}

// Writes text to the parent, from a child.
void Report(int report, const std::string& text) {
  if (write(report, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(2);
}

// What the child reported until its report ends with until, or until it closed the pipe.
std::string ReadReport(const Child& child, const std::string& until = "") {
  std::string text;
  char piece[256];
  while (until.empty() || !text.ends_with(until)) {
    ssize_t got = read(child.Pipe, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(piece, static_cast<std::size_t>(got));
  }
  return text;
}

// Waits for the child to end and returns its wait status.
int WaitChild(Child& child) {
  int status = 0;
  while (waitpid(child.Pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(child.Pipe);
  return status;
}

TEST(PendingOutput, WrittenAtOffsetsFromTwoThreadsAndPublishedWhereNoFileWas) {
  // A strict umask, so that a file created with other permissions than a plain create's shows.
  struct MaskGuard {
    mode_t Saved = umask(027);
    ~MaskGuard() { umask(Saved); }
  } mask;
  ScratchDir reference;
  close(open((reference / "plain").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666));
  struct stat plain {};
  ASSERT_EQ(stat((reference / "plain").c_str(), &plain), 0);
  const std::string content = Pattern(4 << 20, 'a');
  for (const Way& way : Ways) {
    SCOPED_TRACE(way.Name);
    ScratchDir dir;
    PendingOutput output;
    std::string reason;
    ASSERT_TRUE(SorterPlatform::CreatePendingOutput(dir.Path().c_str(), output, reason, way.AllowUnnamed)) << reason;
    const std::vector<std::string> pending = Entries(dir.Path());
    if (way.AllowUnnamed) {
      EXPECT_TRUE(pending.empty()) << "the unnamed output has a name";
    } else {
      ASSERT_EQ(pending.size(), 1u);
      EXPECT_TRUE(pending[0].starts_with("Keltrum.txt.pending-")) << pending[0];
    }
    // The last block first, then each half from its own thread, block by block backwards.
    const std::size_t block = 64 << 10, half = content.size() / 2;
    ASSERT_TRUE(SorterPlatform::WritePendingAt(output, content.size() - block, content.data() + content.size() - block,
                                               block, reason))
        << reason;
    auto writeBackwards = [&](std::size_t from, std::size_t to, std::string& failure) {
      for (std::size_t at = to; at > from; at -= block) {
        if (!SorterPlatform::WritePendingAt(output, at - block, content.data() + at - block, block, failure)) return;
      }
    };
    std::string firstFailure, secondFailure;
    std::thread first(writeBackwards, 0, half, std::ref(firstFailure));
    std::thread second(writeBackwards, half, content.size() - block, std::ref(secondFailure));
    first.join();
    second.join();
    EXPECT_EQ(firstFailure + secondFailure, "");
    EXPECT_EQ(SorterPlatform::PendingSizeOf(output), content.size());

    const std::filesystem::path path = dir / "Keltrum.txt";
    EXPECT_FALSE(SorterPlatform::IsPendingOutput(output, path.c_str()));
    SuitePlatform::LockedFile none;
    ASSERT_TRUE(SorterPlatform::PublishOutput(output, none, path.c_str(), reason)) << reason;
    EXPECT_TRUE(SorterPlatform::IsPendingOutput(output, path.c_str()));
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"Keltrum.txt"});
    EXPECT_TRUE(ReadFile(path) == content) << "the published file differs from what was written";
    struct stat published {};
    ASSERT_EQ(stat(path.c_str(), &published), 0);
    EXPECT_EQ(published.st_mode & 07777, plain.st_mode & 07777) << std::oct << published.st_mode;
    // Closed after publishing, the file stays.
    SorterPlatform::DiscardPendingOutput(output);
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"Keltrum.txt"});
    EXPECT_EQ(std::filesystem::file_size(path), content.size());
  }
}

TEST(PendingOutput, PublishReplacesTheEarlierFileWhichItsReaderStillReads) {
  const std::string earlier = "the earlier result\n", newer = "the new result\nin two lines\n";
  for (const Way& way : Ways) {
    SCOPED_TRACE(way.Name);
    ScratchDir dir;
    const std::filesystem::path path = dir / "Keltrum.txt";
    WriteFile(path, earlier);
    int reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    SuitePlatform::LockedFile held;
    ASSERT_EQ(SuitePlatform::OpenLocked(path.c_str(), held), SuitePlatform::OutputOpening::Opened);

    PendingOutput output = WrittenOutput(dir.Path(), way, newer);
    EXPECT_FALSE(SorterPlatform::IsPendingOutput(output, path.c_str())) << "the earlier file taken for the new one";
    std::string reason;
    ASSERT_TRUE(SorterPlatform::PublishOutput(output, held, path.c_str(), reason)) << reason;
    EXPECT_EQ(ReadFile(path), newer);
    EXPECT_TRUE(SorterPlatform::IsPendingOutput(output, path.c_str()));
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"Keltrum.txt"}) << "a name of the pending output is left";
    std::string old(earlier.size() + 8, '\0');
    EXPECT_EQ(pread(reader, old.data(), old.size(), 0), static_cast<ssize_t>(earlier.size()));
    EXPECT_EQ(old.substr(0, earlier.size()), earlier);

    // The lock came with the file: another run is refused until this one lets go.
    SuitePlatform::LockedFile second;
    EXPECT_EQ(SuitePlatform::OpenLocked(path.c_str(), second), SuitePlatform::OutputOpening::InUse);
    SorterPlatform::DiscardPendingOutput(output);
    SuitePlatform::CloseLocked(held);
    EXPECT_EQ(SuitePlatform::OpenLocked(path.c_str(), second), SuitePlatform::OutputOpening::Opened);
    SuitePlatform::CloseLocked(second);
    close(reader);
  }
}

TEST(PendingOutput, PublishOverAFileThatTookTheNameAfterTheLockActsAsAPlainRename) {
  // The run locked an earlier file, then something else took its name: a file, which the
  // publish replaces, or a folder, which it cannot; the earlier file is left alone either way.
  struct Taker {
    const char* Name;
    bool Folder;
  };
  for (const Taker& taker : {Taker{"a file", false}, Taker{"a folder", true}}) {
    for (const Way& way : Ways) {
      SCOPED_TRACE(std::string(taker.Name) + ", " + way.Name);
      ScratchDir dir;
      const std::filesystem::path path = dir / "Keltrum.txt";
      WriteFile(path, "the earlier result\n");
      SuitePlatform::LockedFile held;
      ASSERT_EQ(SuitePlatform::OpenLocked(path.c_str(), held), SuitePlatform::OutputOpening::Opened);
      std::filesystem::rename(path, dir / "moved.txt");
      if (taker.Folder) {
        std::filesystem::create_directory(path);
        WriteFile(path / "inside", "kept\n");
      } else {
        WriteFile(path, "another program's file\n");
      }
      const std::string content = Pattern(50000, 't');
      PendingOutput output = WrittenOutput(dir.Path(), way, content);
      std::string reason;
      const bool published = SorterPlatform::PublishOutput(output, held, path.c_str(), reason);
      EXPECT_EQ(ReadFile(dir / "moved.txt"), "the earlier result\n");
      std::vector<std::string> after = Entries(dir.Path());
      if (taker.Folder) {
        EXPECT_FALSE(published);
        EXPECT_EQ(reason, std::strerror(EISDIR));
        EXPECT_EQ(ReadFile(path / "inside"), "kept\n");
        // Still pending under a name of its own (an unnamed one under the name it was linked
        // under), and that name holds the new output, not the earlier file.
        ASSERT_EQ(after.size(), 3u);
        EXPECT_TRUE(after[1].starts_with("Keltrum.txt.pending-")) << after[1];
        EXPECT_TRUE(ReadFile(dir / after[1]) == content) << "the pending name holds another file";
        after.erase(after.begin() + 1);
      } else {
        ASSERT_TRUE(published) << reason;
        EXPECT_TRUE(ReadFile(path) == content);
      }
      EXPECT_EQ(after, (std::vector<std::string>{"Keltrum.txt", "moved.txt"}));
      SorterPlatform::DiscardPendingOutput(output);
      SuitePlatform::CloseLocked(held);
    }
  }
}

TEST(PendingOutput, AFailedPublishLeavesWhatHasTheNameAndTheOutputPending) {
  // A folder under the output's name, which no rename of a file can replace.
  for (const Way& way : Ways) {
    SCOPED_TRACE(way.Name);
    ScratchDir dir;
    std::filesystem::create_directory(dir / "Keltrum.txt");
    WriteFile(dir / "Keltrum.txt" / "inside", "kept\n");
    const std::string content = Pattern(100000, 'k');
    PendingOutput output = WrittenOutput(dir.Path(), way, content);
    const std::vector<std::string> before = Entries(dir.Path());
    SuitePlatform::LockedFile none;
    std::string reason;
    EXPECT_FALSE(SorterPlatform::PublishOutput(output, none, (dir / "Keltrum.txt").c_str(), reason));
    EXPECT_EQ(reason, std::strerror(EISDIR));
    // The unnamed file keeps the name it was linked under: once linked, it cannot lose its
    // last name and be linked again.
    std::vector<std::string> after = Entries(dir.Path());
    if (way.AllowUnnamed) {
      ASSERT_EQ(after.size(), 2u);
      EXPECT_TRUE(after[1].starts_with("Keltrum.txt.pending-")) << after[1];
      after.pop_back();
    }
    EXPECT_EQ(after, before) << "the failed publish left the wrong names";
    EXPECT_EQ(ReadFile(dir / "Keltrum.txt" / "inside"), "kept\n");
    // Still pending and whole: it can be put in place elsewhere.
    ASSERT_TRUE(SorterPlatform::PublishOutput(output, none, (dir / "other.txt").c_str(), reason)) << reason;
    EXPECT_TRUE(ReadFile(dir / "other.txt") == content);
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"Keltrum.txt", "other.txt"}));
    SorterPlatform::DiscardPendingOutput(output);
  }
}

TEST(PendingOutput, DiscardLeavesNothingBehind) {
  struct Case {
    const char* Name;
    bool FailedPublishFirst;
  } cases[] = {{"after writing", false}, {"after a failed publish", true}};
  for (const Way& way : Ways) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.Name) + ", " + c.Name);
      ScratchDir dir;
      WriteFile(dir / "Keltrum.txt", "earlier\n");
      std::filesystem::create_directory(dir / "folder");
      PendingOutput output = WrittenOutput(dir.Path(), way, Pattern(1 << 20, 'd'));
      if (c.FailedPublishFirst) {
        SuitePlatform::LockedFile none;
        std::string reason;
        EXPECT_FALSE(SorterPlatform::PublishOutput(output, none, (dir / "folder").c_str(), reason));
      }
      SorterPlatform::DiscardPendingOutput(output);
      EXPECT_EQ(output.Handle, -1);
      EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"Keltrum.txt", "folder"}));
      EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), "earlier\n");
    }
  }
}

// The unnamed way only: the named one's name is what a kill leaves behind, where the file
// system has no unnamed files.
TEST(PendingOutput, AKilledRunLeavesTheEarlierResultAndNothingElse) {
  ScratchDir dir;
  const std::filesystem::path path = dir / "Keltrum.txt";
  WriteFile(path, "the earlier result\n");
  const std::string content = Pattern(8 << 20, 'z');
  Child child = StartChild([&](int report) {
    SuitePlatform::LockedFile held;
    PendingOutput output;
    std::string reason;
    if (SuitePlatform::OpenLocked(path.c_str(), held) != SuitePlatform::OutputOpening::Opened ||
        !SorterPlatform::CreatePendingOutput(dir.Path().c_str(), output, reason) ||
        !SorterPlatform::WritePendingAt(output, 0, content.data(), content.size(), reason)) {
      Report(report, "failed: " + reason + "\n");
      return;
    }
    Report(report, "written\n");
    // The earlier file held and the output open and written, until the parent kills it.
    for (;;) pause();
  });
  ASSERT_GT(child.Pid, 0);
  EXPECT_EQ(ReadReport(child, "\n"), "written\n");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"Keltrum.txt"}) << "while the run still writes";
  ASSERT_EQ(kill(child.Pid, SIGKILL), 0);
  int status = WaitChild(child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"Keltrum.txt"});
  EXPECT_EQ(ReadFile(path), "the earlier result\n");
}

TEST(PendingOutput, AWriteOverTheFileSizeLimitFailsWithFileTooLarge) {
  constexpr rlim_t Limit = 64 << 10;
  for (const Way& way : Ways) {
    SCOPED_TRACE(way.Name);
    ScratchDir dir;
    // As the sorter runs: the limit's signal ignored, so that the write fails instead.
    Child child = StartChild([&](int report) {
      SuitePlatform::ReportFailedWrites();
      rlimit limit{Limit, Limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) Report(report, "no limit\n");
      PendingOutput output;
      std::string reason;
      if (!SorterPlatform::CreatePendingOutput(dir.Path().c_str(), output, reason, way.AllowUnnamed)) {
        Report(report, "not created: " + reason + "\n");
        return;
      }
      // Across the limit: the part below it is written, the rest refused.
      const std::string bytes = Pattern(2 * Limit, 'f');
      bool written = SorterPlatform::WritePendingAt(output, 0, bytes.data(), bytes.size(), reason);
      Report(report, (written ? std::string("written") : reason) + " " +
                         std::to_string(SorterPlatform::PendingSizeOf(output)) + "\n");
      // Wholly beyond it.
      written = SorterPlatform::WritePendingAt(output, 4 * Limit, bytes.data(), 10, reason);
      Report(report, (written ? std::string("written") : reason) + "\n");
      SorterPlatform::DiscardPendingOutput(output);
    });
    ASSERT_GT(child.Pid, 0);
    EXPECT_EQ(ReadReport(child), "File too large " + std::to_string(Limit) + "\nFile too large\n");
    int status = WaitChild(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_TRUE(Entries(dir.Path()).empty());
  }
}

TEST(PendingOutput, AFolderThatCannotBeWrittenFailsWithTheSystemsReason) {
  ScratchDir dir;
  // Reachable by every user: root writes anywhere, so the child tries as nobody.
  std::filesystem::permissions(dir.Path(), std::filesystem::perms::all & ~std::filesystem::perms::others_write &
                                               ~std::filesystem::perms::group_write);
  std::filesystem::create_directory(dir / "read-only");
  std::filesystem::permissions(dir / "read-only",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                   std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  const struct {
    const char* Name;
    const char* Folder;
    int Error;
  } cases[] = {{"read-only folder", "read-only", EACCES}, {"missing folder", "missing", ENOENT}};
  for (const Way& way : Ways) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way.Name) + ", " + c.Name);
      const std::filesystem::path folder = dir / c.Folder;
      Child child = StartChild([&](int report) {
        constexpr uid_t Nobody = 65534;
        if (geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0)) Report(report, "still root\n");
        PendingOutput output;
        std::string reason;
        bool created = SorterPlatform::CreatePendingOutput(folder.c_str(), output, reason, way.AllowUnnamed);
        Report(report, created ? std::string("created\n") : reason + "\n");
      });
      ASSERT_GT(child.Pid, 0);
      EXPECT_EQ(ReadReport(child), std::string(std::strerror(c.Error)) + "\n");
      WaitChild(child);
    }
  }
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"read-only"});
  EXPECT_TRUE(Entries(dir / "read-only").empty());
}

}  // namespace
