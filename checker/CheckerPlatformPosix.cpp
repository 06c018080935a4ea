// The checker's platform layer on POSIX (Linux): open with O_NONBLOCK so that a FIFO never
// holds the open, fstat and fstatfs to refuse what is not a plain file, pread for the
// workers' reads, and the affinity mask for the number of workers.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CheckerPlatform.h"

namespace CheckerPlatform {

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
constexpr std::size_t LargestRead = std::size_t{1} << 30;  // one pread at most; Linux caps a read near 2 GB

// True when the open descriptor is a regular file of a file system that stores its bytes.
static bool IsPlainFile(int fd, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return false;
  struct statfs system {};
  if (fstatfs(fd, &system) != 0) return true;
  for (unsigned long generated : GeneratedFileSystems) {
    if (static_cast<unsigned long>(system.f_type) == generated) return false;
  }
  return true;
}

Opening OpenForReading(const char* path, FileHandle& file, std::uint64_t& size, std::string& reason) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = std::strerror(errno);
    return Opening::Failed;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    reason = std::strerror(S_ISDIR(info.st_mode) ? EISDIR : errno);
    close(fd);
    return Opening::Failed;
  }
  if (!IsPlainFile(fd, info)) {
    close(fd);
    return Opening::NotRegular;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a larger read-ahead for a file not yet cached
  file.Handle = fd;
  size = static_cast<std::uint64_t>(info.st_size);
  return Opening::Opened;
}

bool ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got,
            std::string& reason) {
  char* target = static_cast<char*>(buffer);
  got = 0;
  while (got < count) {
    std::size_t want = count - got < LargestRead ? count - got : LargestRead;
    ssize_t read = pread(static_cast<int>(file.Handle), target + got, want, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      reason = std::strerror(errno);
      return false;
    }
    if (read == 0) break;  // the end of the file
    got += static_cast<std::size_t>(read);
  }
  return true;
}

void CloseFile(FileHandle& file) {
  if (file.Handle >= 0) close(static_cast<int>(file.Handle));
  file.Handle = -1;
}

void* AllocatePages(std::size_t bytes) {
  // aligned_alloc wants a whole number of alignments.
  if (bytes > SIZE_MAX - PageBytes) return nullptr;
  std::size_t rounded = (bytes + PageBytes - 1) / PageBytes * PageBytes;
  return std::aligned_alloc(PageBytes, rounded == 0 ? PageBytes : rounded);
}

void ReleasePages(void* block) { std::free(block); }

}  // namespace CheckerPlatform
