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

namespace FuzzSupport {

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

}  // namespace FuzzSupport
