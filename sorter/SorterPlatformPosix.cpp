#include "SorterPlatform.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace SorterPlatform {

namespace {

// Monotonic nanoseconds.
std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Taken while the program loads, before main runs: the origin of every clock reading.
const std::int64_t ProcessStartNs = MonotonicNs();

int Fd(InputHandle file) { return static_cast<int>(file.Handle); }

ReadObserver Observer = nullptr;  // the test seam of ReadAt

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

}  // namespace

std::int32_t ClockMs() {
  return static_cast<std::int32_t>((MonotonicNs() - ProcessStartNs) / 1000000);
}

bool OpenInput(const char* path, InputHandle& file) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info{};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return false;
  }
  file.Handle = fd;
  return true;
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
  if (Observer != nullptr) Observer(offset, buffer, done);
  return done;
}

void SetReadObserver(ReadObserver observer) { Observer = observer; }

void CloseInput(InputHandle& file) {
  if (file.Handle >= 0) close(Fd(file));
  file.Handle = -1;
}

bool IsSameFile(InputHandle file, const char* path) {
  struct stat input{}, other{};
  if (fstat(Fd(file), &input) != 0 || stat(path, &other) != 0) return false;
  return input.st_dev == other.st_dev && input.st_ino == other.st_ino;
}

std::uint64_t StreamSizeOf(std::FILE* stream) {
  fseeko(stream, 0, SEEK_END);
  off_t end = ftello(stream);
  fseeko(stream, 0, SEEK_SET);
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

void* AllocateBacked(std::uint64_t bytes) {
  // Linux over-commits: a large malloc "succeeds" and the process is killed later when the
  // pages are touched. Refuse up front what neither memory nor swap nor the address-space
  // limit can hold, so that callers take their fallbacks.
  std::int64_t available = ProcKilobytes("/proc/meminfo", "MemAvailable");
  std::int64_t swapFree = ProcKilobytes("/proc/meminfo", "SwapFree");
  if (available >= 0) {
    std::uint64_t backed = static_cast<std::uint64_t>(available) +
                           static_cast<std::uint64_t>(swapFree > 0 ? swapFree : 0);
    if (bytes > backed) return nullptr;
  }
  std::int64_t addressLeft = AddressSpaceLeft();
  if (addressLeft >= 0 && bytes > static_cast<std::uint64_t>(addressLeft)) return nullptr;
  if (bytes > static_cast<std::uint64_t>(SIZE_MAX)) return nullptr;
  return std::malloc(bytes == 0 ? 1 : static_cast<std::size_t>(bytes));
}

void ReleaseBacked(void* block) { std::free(block); }

}  // namespace SorterPlatform
