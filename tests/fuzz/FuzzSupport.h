// Shared pieces of the fuzz targets: a quiet standard output, one scratch input file per
// process, and the way raw fuzz bytes become the sorter's input.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Sorter.h"

namespace FuzzSupport {

// The sorter's phases print progress lines; a fuzz run makes millions of calls, so standard
// output goes to /dev/null once, before the first input.
inline void QuietStdout() {
  static const bool done = [] {
    std::fflush(stdout);
    int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
      dup2(devNull, STDOUT_FILENO);
      close(devNull);
    }
    return true;
  }();
  (void)done;
}

// A file in a private temp folder (in memory under /dev/shm where there is one), rewritten
// for every input and removed at exit.
class ScratchInput {
 public:
  ScratchInput() {
    std::error_code ignored;
    std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "keltrum-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    path_ = folder_ / "input.txt";
  }
  ~ScratchInput() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

  // Writes bytes as the whole file and opens it as the sorter's InputFile.
  void Open(const std::string& bytes) {
    SorterPlatform::CloseInput(InputFile);
    std::FILE* out = std::fopen(path_.c_str(), "wb");
    if (out == nullptr) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) std::abort();
    if (std::fclose(out) != 0) std::abort();
    if (!SorterPlatform::OpenInput(path_.c_str(), InputFile)) std::abort();
    ResetLineAccess();
  }

  // Cuts the file to size bytes while it stays open, as another process might.
  void Truncate(std::uint64_t size) {
    if (truncate(path_.c_str(), static_cast<off_t>(size)) != 0) std::abort();
    ResetLineAccess();
  }

  void Close() { SorterPlatform::CloseInput(InputFile); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

// Reads fuzz bytes front to back; once they run out every value is 0.
class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t Word() {
    std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
    at_ = size_;
    return rest;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace FuzzSupport

// Abort with a message when a checked property does not hold; libFuzzer then saves the input.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)
