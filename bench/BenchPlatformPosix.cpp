// The benchmark's platform layer for POSIX systems, where clock() counts processor time, not
// elapsed time, flock() locks a file between runs and the C library has stream calls that
// skip the stream's lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "BenchPlatform.h"

namespace BenchPlatform {

namespace {

// Monotonic nanoseconds.
std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Taken while the program loads, before main runs: the origin of every clock reading.
const std::int64_t ProcessStartNs = MonotonicNs();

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

bool IsSameFile(std::FILE* stream, const char* path) {
  struct stat open {
  }, named{};
  if (fstat(fileno(stream), &open) != 0 || stat(path, &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

ResultOpening OpenResultFile(const char* path, std::FILE*& stream) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return ResultOpening::NotCreatable;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    return ResultOpening::NotCreatable;
  }
  // Only a regular file holds a result that a second run could destroy; a device such as
  // /dev/null is shared by every run that writes there.
  if (S_ISREG(info.st_mode)) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      close(fd);
      return ResultOpening::InUse;
    }
    if (ftruncate(fd, 0) != 0) {
      close(fd);
      return ResultOpening::NotCreatable;
    }
  }
  stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
    return ResultOpening::NotCreatable;
  }
  return ResultOpening::Opened;
}

// fread and fwrite wrap every call in the stream's locking; over ten million calls of 130
// bytes the calls without it saved about 0.08 s of reading and 0.06 s of writing.
bool ReadStreamItem(std::FILE* stream, void* item, std::size_t bytes) {
  return fread_unlocked(item, bytes, 1, stream) == 1;
}

bool WriteStreamItem(std::FILE* stream, const void* item, std::size_t bytes) {
  return fwrite_unlocked(item, bytes, 1, stream) == 1;
}

}  // namespace BenchPlatform
