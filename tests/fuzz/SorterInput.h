// The sorter's input for a fuzz target: one scratch file per process, opened as InputFile.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Sorter.h"
#include "TestHooks.h"

namespace FuzzSupport {

// One scratch file, rewritten for every input and opened as the sorter's InputFile. It is
// unlinked as soon as it is made (in memory under /dev/shm where there is one) and reached
// through /proc/self/fd, so nothing is left behind however the fuzz run ends.
class ScratchInput {
 public:
  ScratchInput() {
    std::error_code ignored;
    std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "keltrum-fuzz-XXXXXX").string();
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) std::abort();
    unlink(pattern.c_str());
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~ScratchInput() { close(fd_); }

  // Writes bytes as the whole file and opens it as the sorter's InputFile.
  void Open(const std::string& bytes) {
    TestHooks::CloseTestInput();
    if (ftruncate(fd_, 0) != 0) std::abort();
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t wrote = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (wrote <= 0) std::abort();
      done += static_cast<std::size_t>(wrote);
    }
    if (!TestHooks::OpenTestInput(path_.c_str())) std::abort();
    TestHooks::ForgetHeldLines();
  }

  // Cuts the file to size bytes while it stays open, as another process might.
  void Truncate(std::uint64_t size) {
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) std::abort();
    TestHooks::ForgetHeldLines();
  }

  void Close() { TestHooks::CloseTestInput(); }

 private:
  int fd_ = -1;       // the file, open for writing
  std::string path_;  // its name for OpenInput
};

}  // namespace FuzzSupport
