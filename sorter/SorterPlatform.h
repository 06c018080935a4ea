// The sorter's platform layer: input file with 64-bit positions and its change stamp, the
// measure and name check of the output file, the runs file, and allocations that the machine
// can really back. The clock, the standard streams, file identity and the locked output file
// itself come from the suite's platform core (SuitePlatform.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "SuitePlatform.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SORTER_HAS_SSE2 1
#endif

namespace SorterPlatform {

// An input file opened for binary reading; Handle is the platform's descriptor.
struct InputHandle {
  std::intptr_t Handle = -1;
};

// Opens path for binary reading without waiting for a writer (a FIFO opens at once); fails
// (returns false) for a missing file, no permission or a directory.
bool OpenInput(const char* path, InputHandle& file);

// True when the open input is a regular file (a pipe, FIFO, device or /proc file is not).
bool IsRegularFile(InputHandle file);

// What tells a changed file from an unchanged one: size, modification and change times.
struct FileStamp {
  std::uint64_t Size = 0;
  std::int64_t Modified = 0;  // platform units, compared only for equality
  std::int64_t Changed = 0;
};

// The open input's current stamp.
FileStamp StampOf(InputHandle file);

// True when two stamps of one file differ, that is the file was written in between.
bool StampsDiffer(const FileStamp& before, const FileStamp& after);

// The file's size in bytes.
std::uint64_t InputSizeOf(InputHandle file);

// Reads up to count bytes at offset into buffer, retrying short reads; returns the bytes
// read, fewer only at the end of the file or on an error.
std::size_t ReadAt(InputHandle file, std::uint64_t offset, void* buffer, std::size_t count);

// The output file as this run holds it (SuitePlatform::OpenOutput): the descriptor that
// keeps its lock, measured at the end, and compared with what then has the output's name.
using OutputHandle = SuitePlatform::LockedFile;

// Size in bytes of the file this run wrote, measured through its own descriptor.
std::uint64_t OutputSizeOf(OutputHandle output);

enum class OutputNameCheck { SameFile, NotOpenable, Replaced };

// Opens path again for reading and tells whether it is still the file held by output.
OutputNameCheck CheckOutputName(OutputHandle output, const char* path);

// Alignment of every large buffer: the kernel copies file data into and out of a
// page-aligned buffer several times faster than into one that starts mid-page.
inline constexpr std::size_t PageBytes = 4096;

// Allocates bytes from the heap aligned to PageBytes, or returns nullptr. Zero bytes succeed.
void* AllocatePages(std::size_t bytes);

// Gives back a block from AllocatePages or AllocateBacked; nullptr is ignored.
void ReleasePages(void* block);

// Allocates bytes as AllocatePages does, or returns nullptr when the machine cannot back that
// much (available memory plus free swap, and the address-space limit). Zero bytes succeed.
void* AllocateBacked(std::uint64_t bytes);

// Gives back a block from AllocateBacked; nullptr is ignored.
void ReleaseBacked(void* block);

// Maps bytes of zeroed scratch memory straight from the system, or returns nullptr: a
// short-lived buffer that, given back with ReleaseScratch, leaves nothing behind in the
// heap of whichever thread took it.
void* AllocateScratch(std::size_t bytes);

// Gives back bytes of scratch memory from AllocateScratch; nullptr is ignored.
void ReleaseScratch(void* scratch, std::size_t bytes);

// Hint that the bytes at address are read soon; a no-op where the compiler has no such hint.
inline void PrefetchLine(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// ByteMask16 for targets without SSE2, byte by byte; compiled everywhere so that tests
// check it against the vector form.
inline std::uint32_t PortableByteMask16(const std::uint8_t* bytes, std::uint8_t value) {
  std::uint32_t mask = 0;
  for (unsigned k = 0; k < 16; ++k) mask |= static_cast<std::uint32_t>(bytes[k] == value) << k;
  return mask;
}

// DifferMask16 for targets without SSE2, byte by byte.
inline std::uint32_t PortableDifferMask16(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint32_t mask = 0;
  for (unsigned k = 0; k < 16; ++k) mask |= static_cast<std::uint32_t>(a[k] != b[k]) << k;
  return mask;
}

// Bit k (k < 16) set when bytes[k] == value. Reads exactly 16 bytes, with SSE2 where the
// target has it (every x86-64) and byte by byte elsewhere.
inline std::uint32_t ByteMask16(const std::uint8_t* bytes, std::uint8_t value) {
#if defined(SORTER_HAS_SSE2)
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
#else
  return PortableByteMask16(bytes, value);
#endif
}

// Bit k (k < 16) set when a[k] != b[k]; reads exactly 16 bytes of each, as ByteMask16 does.
inline std::uint32_t DifferMask16(const std::uint8_t* a, const std::uint8_t* b) {
#if defined(SORTER_HAS_SSE2)
  __m128i blockA = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  __m128i blockB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(blockA, blockB))) ^ 0xFFFFu;
#else
  return PortableDifferMask16(a, b);
#endif
}

// The runs file of the merge mode: open for reading and writing, reachable through no name
// once CreateRunsFile has returned, so it vanishes however the process ends.
struct RunsHandle {
  std::intptr_t Handle = -1;
};

// Creates the runs file in directory. POSIX: an unnamed file (O_TMPFILE) where the file
// system allows it, else a fresh unique name created exclusively, never following a link,
// and unlinked at once; Windows: a fresh unique name created with delete-on-close. With
// allowUnnamed false the named way is taken even where the unnamed one would work (tests).
// On failure returns false with the system's reason.
bool CreateRunsFile(const char* directory, bool allowUnnamed, RunsHandle& file, std::string& reason);

// Writes all count bytes at offset; false with the system's reason on any failure or
// short write (disk full, quota, file size limit).
bool WriteRunsAt(RunsHandle file, std::uint64_t offset, const void* buffer, std::size_t count, std::string& reason);

// Reads exactly count bytes at offset; false with the system's reason when it cannot.
bool ReadRunsAt(RunsHandle file, std::uint64_t offset, void* buffer, std::size_t count, std::string& reason);

// Gives the space of bytes at offset back to the file system where it can punch holes;
// the range reads as zeros afterwards. Best effort: nothing happens where it cannot.
void ReleaseRunsSpace(RunsHandle file, std::uint64_t offset, std::uint64_t bytes);

// Closes the runs file, which then no longer exists.
void CloseRunsFile(RunsHandle& file);

// Writes all count bytes to the stream's file at its current position, past the stream's
// own buffer; false with the system's reason on any failure or short write.
bool WriteToStream(std::FILE* stream, const void* buffer, std::size_t count, std::string& reason);

// Gives threads started from now on stacks of bytes (instead of the system's default,
// often 8 MB of address space each).
void LimitThreadStacks(std::size_t bytes);

// Whether the positioned writes of the runs file and of the pending output ask for their
// range first, so that its pages are made before the write takes the file's write lock;
// they do not until this says so. Nothing where writes have no such lock to wait for.
void AskBeforePositionedWrites(bool ask);

// Hint that bytes of the runs file at offset are read soon, so that the system reads them
// ahead; nothing where it cannot.
void AdviseReadSoon(RunsHandle file, std::uint64_t offset, std::uint64_t bytes);

// True when standard output is a terminal (a console), where a progress line can overwrite
// itself; false for a file or a pipe.
bool StandardOutputIsTerminal();

}  // namespace SorterPlatform

// ---- The merge modes' pending output ----------------------------------------------------
// The output while it is written lies in the output's directory under no name that the
// output's readers use, and takes the output's name in one step once it is complete, so that
// a failed or interrupted run leaves the earlier output as it was and never a part of a new
// one.
namespace SorterPlatform {

// The output while it is written. Written at given offsets, from several threads at once
// (different ranges).
struct PendingOutput {
  std::intptr_t Handle = -1;  // descriptor on POSIX, HANDLE on Windows; -1 when none is held
  std::string Directory;      // the directory the file lies in
  std::string Name;           // the file's own name while it has one (see below); else empty
  bool Published = false;     // PublishOutput has put it in place
};

// Creates the pending output in directory, with the permissions that a newly created output
// gets (the umask applies), locked as SuitePlatform::OpenLocked locks the output, so that
// once in place it is refused to another run as in use. POSIX: an unnamed file (O_TMPFILE),
// which vanishes however the process ends; where the file system has no unnamed files, or
// with allowUnnamed false (tests), a fresh unique name created exclusively, never through a
// link, removed by DiscardPendingOutput (a kill leaves it behind). Windows: a fresh unique
// name whose delete disposition is set at once, so that the system removes the file however
// the process ends. False with the system's reason, and nothing left behind, on failure.
bool CreatePendingOutput(const char* directory, PendingOutput& output, std::string& reason, bool allowUnnamed = true);

// Writes all count bytes at offset; false with the system's reason on any failure or short
// write (disk full, quota, file size limit: "File too large").
bool WritePendingAt(const PendingOutput& output, std::uint64_t offset, const void* buffer, std::size_t count,
                    std::string& reason);

// The pending output's size in bytes, measured through its own descriptor.
std::uint64_t PendingSizeOf(const PendingOutput& output);

// Puts the pending output in place under path (on the directory's file system), replacing
// in one step the file of that name if there is one: whoever opens path meets the earlier
// file or the complete new one. Afterwards the file is path's and output still holds it
// open, with its lock. held is the lock the run took on the earlier file of that name
// (SuitePlatform::OpenLocked, no truncation), or a LockedFile with Handle -1 when there was
// none: POSIX keeps it; Windows closes it first, since a rename there cannot replace a file
// that any handle holds open, so it is no longer held whatever the outcome. False with the
// system's reason on any failure, the earlier file left as it was and output still pending
// (POSIX: when the rename itself failed, under a fresh name of its own from then on, as an
// unnamed file once linked cannot lose its last name and be linked again).
bool PublishOutput(PendingOutput& output, SuitePlatform::LockedFile& held, const char* path, std::string& reason);

// Closes the output. Before PublishOutput it is given up: nothing of it is left under any
// name; after, the published file stays under its path.
void DiscardPendingOutput(PendingOutput& output);

// True when path names the file that output holds (after PublishOutput: it is still in place).
bool IsPendingOutput(const PendingOutput& output, const char* path);

}  // namespace SorterPlatform
