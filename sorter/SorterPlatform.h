// The sorter's platform layer: clock, input file with 64-bit positions, output file size,
// identity of two files, and allocations that the machine can really back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstddef>

namespace SorterPlatform {

// Milliseconds of elapsed time since the process started, as a signed 32-bit reading.
std::int32_t ClockMs();

// An input file opened for binary reading; Handle is the platform's descriptor.
struct InputHandle {
  std::intptr_t Handle = -1;
};

// Opens path for binary reading; fails (returns false) for a missing file, no permission
// or a directory.
bool OpenInput(const char* path, InputHandle& file);

// The file's size in bytes.
std::uint64_t InputSizeOf(InputHandle file);

// Reads up to count bytes at offset into buffer, retrying short reads; returns the bytes
// read, fewer only at the end of the file or on an error.
std::size_t ReadAt(InputHandle file, std::uint64_t offset, void* buffer, std::size_t count);

// Closes the input (tests only; the sorter keeps it open to the end).
void CloseInput(InputHandle& file);

// True when path names the same file as the open input (same device and file id, so a
// hard or symbolic link counts); false when path does not exist.
bool IsSameFile(InputHandle file, const char* path);

// Size of a stdio stream's file in bytes (64-bit seek to its end and back to the start).
std::uint64_t StreamSizeOf(std::FILE* stream);

// Allocates bytes from the heap, or returns nullptr when the machine cannot back that much
// (available memory plus free swap, and the address-space limit). Zero bytes succeed.
void* AllocateBacked(std::uint64_t bytes);

// Gives back a block from AllocateBacked; nullptr is ignored.
void ReleaseBacked(void* block);

// Hint that the bytes at address are read soon; a no-op where the compiler has no such hint.
inline void PrefetchLine(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// Test seam: when set, observer sees every ReadAt's result (its offset, the bytes brought in
// and their count) before the caller does, and may change them or the file, so that a test
// makes the input change at a chosen read. Unset (nullptr) in the program.
using ReadObserver = void (*)(std::uint64_t offset, void* buffer, std::size_t& got);
void SetReadObserver(ReadObserver observer);

}  // namespace SorterPlatform
