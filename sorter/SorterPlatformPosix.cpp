#include "SorterPlatform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace SorterPlatform {

namespace {

// Set once, before the threads that write start.
std::atomic<bool> AskFirst{false};

int Fd(InputHandle file) { return static_cast<int>(file.Handle); }

// Bytes named by a "Name:   N kB" line of a /proc file, or -1 when absent.
std::int64_t ProcKilobytes(const char* path, const char* name) {
  std::FILE* proc = std::fopen(path, "r");
  if (proc == nullptr) return -1;
  char line[256];
  std::int64_t bytes = -1;
  std::size_t nameLength = std::strlen(name);
  while (std::fgets(line, sizeof line, proc) != nullptr) {
    if (std::strncmp(line, name, nameLength) == 0 && line[nameLength] == ':') {
      bytes = std::strtoll(line + nameLength + 1, nullptr, 10) * 1024;
      break;
    }
  }
  std::fclose(proc);
  return bytes;
}

// Room left below the address-space limit, or -1 when there is no limit.
std::int64_t AddressSpaceLeft() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  std::int64_t used = ProcKilobytes("/proc/self/status", "VmSize");
  if (used < 0) used = 0;
  std::int64_t left = static_cast<std::int64_t>(limit.rlim_cur) - used;
  return left < 0 ? 0 : left;
}

// File systems whose files are made up as they are read (/proc, /sys and their kin): they
// call themselves regular, but give a size of 0 or a page and other bytes at each read.
constexpr unsigned long GeneratedFileSystems[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x63677270,  // cgroup2
    0x27e0eb,    // cgroup
    0x73636673,  // securityfs
};

// Nanoseconds of a file time.
std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The system's text for an error number.
std::string Reason(int error) { return std::strerror(error); }

// Writes all count bytes at offset (or at the current position when offset is negative).
bool WriteAll(int fd, std::int64_t offset, const void* buffer, std::size_t count, std::string& reason) {
  const char* source = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    std::size_t piece = count - done > (1u << 30) ? (1u << 30) : count - done;
    // Writers of one file take turns under its write lock, and a write into pages not yet in
    // the page cache makes them while it holds the lock. Asking for the range first makes
    // the pages of a hole below the end of the file (zero-filled, without reading the disk)
    // outside the lock, so threads writing their own slices of one file make theirs at once.
    // Where few writes wait, the second zeroing of every page costs more than it saves.
    if (offset >= 0 && AskFirst.load(std::memory_order_relaxed))
      posix_fadvise(fd, static_cast<off_t>(offset) + static_cast<off_t>(done), static_cast<off_t>(piece),
                    POSIX_FADV_WILLNEED);
    ssize_t put = offset < 0 ? write(fd, source + done, piece)
                             : pwrite(fd, source + done, piece, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      reason = Reason(errno);
      return false;
    }
    if (put == 0) {
      reason = Reason(ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

bool OpenInput(const char* path, InputHandle& file) {
  // O_NONBLOCK keeps a FIFO without a writer from holding the open; reads of a regular file
  // never block, and the flag is cleared again for anything else.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.Handle = fd;
  return true;
}

bool IsRegularFile(InputHandle file) {
  struct stat info {};
  if (fstat(Fd(file), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  struct statfs system {};
  if (fstatfs(Fd(file), &system) != 0) return true;
  for (unsigned long generated : GeneratedFileSystems) {
    if (static_cast<unsigned long>(system.f_type) == generated) return false;
  }
  return true;
}

FileStamp StampOf(InputHandle file) {
  struct stat info {};
  FileStamp stamp;
  if (fstat(Fd(file), &info) != 0) return stamp;
  stamp.Size = static_cast<std::uint64_t>(info.st_size);
  stamp.Modified = Nanoseconds(info.st_mtim);
  stamp.Changed = Nanoseconds(info.st_ctim);
  return stamp;
}

bool StampsDiffer(const FileStamp& before, const FileStamp& after) {
  return before.Size != after.Size || before.Modified != after.Modified || before.Changed != after.Changed;
}

std::uint64_t InputSizeOf(InputHandle file) {
  off_t end = lseek(Fd(file), 0, SEEK_END);
  lseek(Fd(file), 0, SEEK_SET);
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

std::size_t ReadAt(InputHandle file, std::uint64_t offset, void* buffer, std::size_t count) {
  std::size_t done = 0;
  char* target = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t got = pread(Fd(file), target + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::uint64_t OutputSizeOf(OutputHandle output) {
  off_t end = lseek(static_cast<int>(output.Handle), 0, SEEK_END);
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

OutputNameCheck CheckOutputName(OutputHandle output, const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return OutputNameCheck::NotOpenable;
  struct stat named {
  }, held{};
  bool same = fstat(fd, &named) == 0 && fstat(static_cast<int>(output.Handle), &held) == 0 &&
              named.st_dev == held.st_dev && named.st_ino == held.st_ino;
  close(fd);
  return same ? OutputNameCheck::SameFile : OutputNameCheck::Replaced;
}

void* AllocateBacked(std::uint64_t bytes) {
  // Linux over-commits: a large malloc "succeeds" and the process is killed later when the
  // pages are touched. Refuse up front what neither memory nor swap nor the address-space
  // limit can hold, so that callers take their fallbacks.
  std::int64_t available = ProcKilobytes("/proc/meminfo", "MemAvailable");
  std::int64_t swapFree = ProcKilobytes("/proc/meminfo", "SwapFree");
  if (available >= 0) {
    std::uint64_t backed =
        static_cast<std::uint64_t>(available) + static_cast<std::uint64_t>(swapFree > 0 ? swapFree : 0);
    if (bytes > backed) return nullptr;
  }
  std::int64_t addressLeft = AddressSpaceLeft();
  if (addressLeft >= 0 && bytes > static_cast<std::uint64_t>(addressLeft)) return nullptr;
  if (bytes > static_cast<std::uint64_t>(SIZE_MAX) - PageBytes) return nullptr;
  return AllocatePages(static_cast<std::size_t>(bytes));
}

void ReleaseBacked(void* block) { ReleasePages(block); }

void* AllocateScratch(std::size_t bytes) {
  void* scratch = mmap(nullptr, bytes == 0 ? 1 : bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return scratch == MAP_FAILED ? nullptr : scratch;
}

void ReleaseScratch(void* scratch, std::size_t bytes) {
  if (scratch != nullptr) munmap(scratch, bytes == 0 ? 1 : bytes);
}

void* AllocatePages(std::size_t bytes) {
  // aligned_alloc wants a whole number of alignments.
  if (bytes > SIZE_MAX - PageBytes) return nullptr;
  std::size_t rounded = (bytes + PageBytes - 1) / PageBytes * PageBytes;
  return std::aligned_alloc(PageBytes, rounded == 0 ? PageBytes : rounded);
}

void ReleasePages(void* block) { std::free(block); }

bool CreateRunsFile(const char* directory, bool allowUnnamed, RunsHandle& file, std::string& reason) {
#ifdef O_TMPFILE
  if (allowUnnamed) {
    int fd = open(directory, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file.Handle = fd;
      return true;
    }
    // File systems without unnamed files answer EOPNOTSUPP or EISDIR; anything else (no
    // permission, no space) would fail the named way just the same.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      reason = Reason(errno);
      return false;
    }
  }
#else
  (void)allowUnnamed;
#endif
  // A name nobody else uses, created only if it does not exist and never through a link;
  // removed again at once, so only the open descriptor reaches the file.
  static std::atomic<unsigned> attempt{0};
  std::random_device entropy;
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = std::string(directory) + "/Keltrum.txt.runs-" + std::to_string(getpid()) + "-" +
                       std::to_string(attempt++) + "-" + std::to_string(entropy());
    int fd = open(name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      reason = Reason(errno);
      return false;
    }
    if (unlink(name.c_str()) != 0) {
      reason = Reason(errno);
      close(fd);
      unlink(name.c_str());
      return false;
    }
    file.Handle = fd;
    return true;
  }
  reason = Reason(EEXIST);
  return false;
}

bool WriteRunsAt(RunsHandle file, std::uint64_t offset, const void* buffer, std::size_t count, std::string& reason) {
  return WriteAll(static_cast<int>(file.Handle), static_cast<std::int64_t>(offset), buffer, count, reason);
}

bool ReadRunsAt(RunsHandle file, std::uint64_t offset, void* buffer, std::size_t count, std::string& reason) {
  char* target = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = pread(static_cast<int>(file.Handle), target + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reason = Reason(errno);
      return false;
    }
    if (got == 0) {
      reason = "the file ends early";
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void ReleaseRunsSpace(RunsHandle file, std::uint64_t offset, std::uint64_t bytes) {
#if defined(FALLOC_FL_PUNCH_HOLE) && defined(FALLOC_FL_KEEP_SIZE)
  if (bytes != 0)
    fallocate(static_cast<int>(file.Handle), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
              static_cast<off_t>(bytes));
#else
  (void)file, (void)offset, (void)bytes;
#endif
}

void CloseRunsFile(RunsHandle& file) {
  if (file.Handle >= 0) close(static_cast<int>(file.Handle));
  file.Handle = -1;
}

bool WriteToStream(std::FILE* stream, const void* buffer, std::size_t count, std::string& reason) {
  if (std::fflush(stream) != 0) {
    reason = Reason(errno);
    return false;
  }
  return WriteAll(fileno(stream), -1, buffer, count, reason);
}

void LimitThreadStacks(std::size_t bytes) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, bytes) == 0) pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
}

void AskBeforePositionedWrites(bool ask) { AskFirst.store(ask, std::memory_order_relaxed); }

void AdviseReadSoon(RunsHandle file, std::uint64_t offset, std::uint64_t bytes) {
  if (bytes != 0)
    posix_fadvise(static_cast<int>(file.Handle), static_cast<off_t>(offset), static_cast<off_t>(bytes),
                  POSIX_FADV_WILLNEED);
}

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace SorterPlatform

// ---- The merge modes' pending output ----------------------------------------------------
// An unnamed file that a link and a rename put in place, or where the file system has no
// unnamed files a fresh name of its own that the rename moves.
#include <sys/file.h>

namespace SorterPlatform {

namespace {

// A name in directory that no file had a moment ago: the process, a counter, a random number.
std::string FreshPendingName(const std::string& directory) {
  static std::atomic<unsigned> attempt{0};
  std::random_device entropy;
  return directory + "/Keltrum.txt.pending-" + std::to_string(getpid()) + "-" + std::to_string(attempt++) + "-" +
         std::to_string(entropy());
}

// Opens a file in directory that no name reaches, or returns -1 with errno set.
int OpenUnnamedOutput(const std::string& directory) {
#ifdef O_TMPFILE
  // Without O_EXCL, so that PublishOutput can link it; 0666 as any file the run creates.
  return open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
#else
  (void)directory;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// Creates a file under a fresh name in directory, only if that name does not exist and never
// through a link; returns its descriptor with name set, or -1 with errno set.
int OpenNamedOutput(const std::string& directory, std::string& name) {
  for (int tries = 0; tries < 100; ++tries) {
    name = FreshPendingName(directory);
    int fd = open(name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Links the unnamed file fd under a fresh name in directory, returned in linked; false with
// the system's reason when no link can be made.
bool LinkUnderFreshName(int fd, const std::string& directory, std::string& linked, std::string& reason) {
  const std::string opened = "/proc/self/fd/" + std::to_string(fd);
  for (int tries = 0; tries < 100; ++tries) {
    linked = FreshPendingName(directory);
    // AT_EMPTY_PATH links the descriptor itself but may need a capability; /proc's link to
    // the open file, followed, does the same for any process.
    if (linkat(fd, "", AT_FDCWD, linked.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) continue;
    if (linkat(AT_FDCWD, opened.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) continue;
    reason = Reason(errno);
    return false;
  }
  reason = Reason(EEXIST);
  return false;
}

// Swaps the complete file at named with the earlier file at path, which held locks, in one
// step and removes the earlier one from named; false, with nothing changed, where the file
// system cannot swap names or path no longer led to held's file. A plain rename over an
// earlier file makes ext4 start writing the whole new file back inside the rename (its guard
// for programs that replace a file without flushing it): 0.09 s for a 200 MB output and
// 0.9-1.0 s for 2 GB, all on the thread that publishes. Swapped, the new file is written back
// as one with no earlier file would be.
bool ExchangeWithEarlier(const std::string& named, const char* path, const SuitePlatform::LockedFile& held) {
#ifdef RENAME_EXCHANGE
  if (held.Handle < 0) return false;
  if (renameat2(AT_FDCWD, named.c_str(), AT_FDCWD, path, RENAME_EXCHANGE) != 0) return false;
  if (SuitePlatform::IsSameFile(held.Handle, named.c_str()) && unlink(named.c_str()) == 0) return true;
  // Another file had taken path, or the earlier one cannot be removed: swapped back, the
  // rename decides as it would have.
  renameat2(AT_FDCWD, named.c_str(), AT_FDCWD, path, RENAME_EXCHANGE);
  return false;
#else
  (void)named;
  (void)path;
  (void)held;
  return false;
#endif
}

}  // namespace

bool CreatePendingOutput(const char* directory, PendingOutput& output, std::string& reason, bool allowUnnamed) {
  std::string name;
  int fd = allowUnnamed ? OpenUnnamedOutput(directory) : -1;
  // File systems without unnamed files answer EOPNOTSUPP or EISDIR (EINVAL on some); anything
  // else (no permission, no space) would fail the named way just the same.
  if (fd < 0 && (!allowUnnamed || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    fd = OpenNamedOutput(directory, name);
  if (fd < 0) {
    reason = Reason(errno);
    return false;
  }
  // Nothing else reaches the file yet, so the lock cannot be refused; it goes with the file
  // to the output's name.
  flock(fd, LOCK_EX | LOCK_NB);
  output.Handle = fd;
  output.Directory = directory;
  output.Name = name;
  output.Published = false;
  return true;
}

bool WritePendingAt(const PendingOutput& output, std::uint64_t offset, const void* buffer, std::size_t count,
                    std::string& reason) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
    reason = Reason(EFBIG);
    return false;
  }
  return WriteAll(static_cast<int>(output.Handle), static_cast<std::int64_t>(offset), buffer, count, reason);
}

std::uint64_t PendingSizeOf(const PendingOutput& output) {
  struct stat info {};
  if (fstat(static_cast<int>(output.Handle), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

bool PublishOutput(PendingOutput& output, SuitePlatform::LockedFile& held, const char* path, std::string& reason) {
  // rename replaces a file whatever holds it open: the lock on the earlier file may stay.
  std::string named = output.Name;
  if (named.empty() && !LinkUnderFreshName(static_cast<int>(output.Handle), output.Directory, named, reason))
    return false;
  // One step: whoever opens path meets the earlier file or this one, never neither.
  if (!ExchangeWithEarlier(named, path, held) && rename(named.c_str(), path) != 0) {
    reason = Reason(errno);
    // An unnamed file once linked cannot be linked again after its last name goes: the link
    // made above stays as the file's own name, which DiscardPendingOutput removes.
    output.Name = named;
    return false;
  }
  output.Name.clear();
  output.Published = true;
  return true;
}

void DiscardPendingOutput(PendingOutput& output) {
  // A name of its own goes while the descriptor still shows that it leads to this file.
  if (!output.Name.empty() && SuitePlatform::IsSameFile(output.Handle, output.Name.c_str()))
    unlink(output.Name.c_str());
  if (output.Handle >= 0) close(static_cast<int>(output.Handle));
  output = PendingOutput{};
}

bool IsPendingOutput(const PendingOutput& output, const char* path) {
  return output.Handle >= 0 && SuitePlatform::IsSameFile(output.Handle, path);
}

}  // namespace SorterPlatform
