// The benchmark's platform layer for POSIX systems, where the C library has stream calls that
// skip the stream's lock and an interrupt is a signal whose handler may remove a file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "BenchPlatform.h"

namespace BenchPlatform {

namespace {

// The file RemoveOnInterrupt names, read by the signal handler.
const char* volatile RemovedOnInterrupt = nullptr;

// Removes the named file, then ends the process by the signal's own default action.
void RemoveAndRaise(int signal) {
  const char* path = RemovedOnInterrupt;
  if (path != nullptr) unlink(path);
  raise(signal);  // the handler was installed to run once: the default action follows
}

}  // namespace

InputOpening OpenRecordFile(const char* path, std::FILE*& stream, std::intptr_t& handle) {
  // O_NONBLOCK keeps a FIFO without a writer from holding the open; it is refused below.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return InputOpening::NotOpenable;
  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return InputOpening::NotOpenable;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return InputOpening::NotRegular;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    close(fd);
    return InputOpening::NotOpenable;
  }
  handle = fd;
  return InputOpening::Opened;
}

// fread and fwrite wrap every call in the stream's locking, which no other thread needs.
bool ReadStreamItem(std::FILE* stream, void* item, std::size_t bytes) {
  return fread_unlocked(item, bytes, 1, stream) == 1;
}

bool WriteStreamItem(std::FILE* stream, const void* item, std::size_t bytes) {
  return fwrite_unlocked(item, bytes, 1, stream) == 1;
}

std::FILE* CreateNewFile(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    int reason = errno;
    close(fd);
    unlink(path);
    errno = reason;
  }
  return stream;
}

void RemoveOnInterrupt(const char* path) {
  RemovedOnInterrupt = path;
  if (path == nullptr) return;  // the handlers, if any, now only end the process
  struct sigaction remove {};
  remove.sa_handler = RemoveAndRaise;
  remove.sa_flags = SA_RESETHAND;
  sigfillset(&remove.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored by whoever started the program stays ignored.
    struct sigaction started {};
    if (sigaction(signal, nullptr, &started) == 0 && started.sa_handler != SIG_IGN) sigaction(signal, &remove, nullptr);
  }
}

}  // namespace BenchPlatform
