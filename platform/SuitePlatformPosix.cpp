// The shared platform core on POSIX systems, where clock() counts processor time rather than
// elapsed time, flock() locks a file between runs, and a write beyond the file size limit or
// into a pipe without a reader raises a signal that ends the process unless it is ignored.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "SuitePlatform.h"

namespace SuitePlatform {

namespace {

// Monotonic nanoseconds.
std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Taken while the program loads, before main runs: the origin of every clock reading.
const std::int64_t ProcessStartNs = MonotonicNs();

int Fd(const LockedFile& file) { return static_cast<int>(file.Handle); }

// Opens path for reading and writing without blocking, creating it if absent; created tells
// whether this call made it. O_EXCL first, so that a file that existed is never taken for new.
int OpenOrCreate(const char* path, bool& created) {
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0666);
  created = fd >= 0;
  if (fd >= 0 || errno != EEXIST) return fd;
  fd = open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0 || errno != ENOENT) return fd;
  // The name exists but leads nowhere: a symbolic link to a missing file, whose target the
  // plain creating open makes (or a file removed between the two opens, made again).
  fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  created = fd >= 0;
  return fd;
}

}  // namespace

std::int32_t ClockMs() { return static_cast<std::int32_t>((MonotonicNs() - ProcessStartNs) / 1000000); }

void OpenClosedStandardStreams() {
  // open() takes the lowest free descriptor, so a closed 0, 1 or 2 gets the null device.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void ReportFailedWrites() {
  // Ignored, the signals leave their errors (EFBIG, EPIPE) with the write that caused them.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

bool IsSameFile(std::intptr_t handle, const char* path) {
  struct stat open {
  }, named{};
  if (fstat(static_cast<int>(handle), &open) != 0 || stat(path, &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

OutputOpening OpenLocked(const char* path, LockedFile& file) {
  // Read and write access: a FIFO then opens at once, and no open truncates before the lock.
  bool created = false;
  int fd = OpenOrCreate(path, created);
  if (fd < 0) return OutputOpening::NotCreatable;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    return OutputOpening::NotCreatable;
  }
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    close(fd);
    return OutputOpening::IsFifo;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Only a regular file holds data that a second run could destroy; a device such as
  // /dev/null is shared by every run that writes there.
  if (S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close(fd);
    return OutputOpening::InUse;
  }
  file.Handle = fd;
  file.Created = created;
  return OutputOpening::Opened;
}

bool TruncateLocked(const LockedFile& file) {
  struct stat info {};
  if (fstat(Fd(file), &info) != 0) return false;
  return !S_ISREG(info.st_mode) || ftruncate(Fd(file), 0) == 0;
}

std::FILE* StreamOfLocked(const LockedFile& file, const char* mode) {
  // The lock belongs to the open file, which the duplicate shares; it stays with file.Handle
  // when the stream's descriptor is closed.
  int streamFd = fcntl(Fd(file), F_DUPFD_CLOEXEC, 3);
  if (streamFd < 0) return nullptr;
  std::FILE* stream = fdopen(streamFd, mode);
  if (stream == nullptr) close(streamFd);
  return stream;
}

void CloseLocked(LockedFile& file) {
  if (file.Handle >= 0) close(Fd(file));
  file.Handle = -1;
}

unsigned UsableProcessors() {
  for (int size = 1024; size <= 1 << 16; size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) break;
    std::size_t bytes = CPU_ALLOC_SIZE(size);
    if (sched_getaffinity(0, bytes, set) == 0) {
      int count = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return count > 0 ? static_cast<unsigned>(count) : 1;
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace SuitePlatform
