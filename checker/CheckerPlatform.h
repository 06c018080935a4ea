// The checker's platform layer: opening a file for reading without waiting on it, the
// system's reason for a failure, positioned reads that several threads may make at once,
// page-aligned buffers and the processors of the affinity mask. Everything that differs
// between POSIX and Windows lives behind these calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace CheckerPlatform {

// Alignment of the read buffers: the kernel copies file data into a page-aligned buffer
// much faster than into one that starts mid-page.
inline constexpr std::size_t PageBytes = 4096;

// A file opened for reading; Handle is the platform's descriptor.
struct FileHandle {
  std::intptr_t Handle = -1;
};

enum class Opening { Opened, Failed, NotRegular };

// Opens path for reading without waiting for a writer (a FIFO is refused, never waited on)
// and measures its size. Failed comes with the system's reason (no such file, no
// permission, a directory); NotRegular is a FIFO, device or a file made up as it is read.
Opening OpenForReading(const char* path, FileHandle& file, std::uint64_t& size, std::string& reason);

// Reads up to count bytes at offset into buffer, retrying short reads; got is what arrived,
// fewer than count only at the end of the file. False with the system's reason on an error.
// Safe to call from several threads at once on one file.
bool ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got,
            std::string& reason);

// Closes the file.
void CloseFile(FileHandle& file);

// Allocates bytes aligned to PageBytes, or returns nullptr.
void* AllocatePages(std::size_t bytes);

// Gives back a block from AllocatePages; nullptr is ignored.
void ReleasePages(void* block);

}  // namespace CheckerPlatform
