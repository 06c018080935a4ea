// The platform core that every program of the suite shares: the clock, the standard streams,
// writes that fail instead of ending the process, file identity and the locked output file.
// Each program keeps its own layer beside it for what only that program needs.
#pragma once

#include <cstdint>
#include <cstdio>

namespace SuitePlatform {

// Milliseconds of elapsed time since the process started, as a signed 32-bit reading.
std::int32_t ClockMs();

// The number of processors the process may run on (its affinity mask), at least 1.
unsigned UsableProcessors();

// Opens each of standard input, output and error that the program was started without on
// the null device, so that no file opened later takes its place and receives console text.
void OpenClosedStandardStreams();

// Makes a write that the system refuses fail with an error instead of ending the process: a
// write beyond the file size limit fails with "File too large", a write to a console pipe
// whose reader has gone with "Broken pipe". A program that starts others gives them back the
// handling it was started with.
void ReportFailedWrites();

// True when path names the same file as handle, an open file of the system (a descriptor on
// POSIX, a HANDLE on Windows): same device and file id, so a hard or symbolic link counts;
// false when path does not exist.
bool IsSameFile(std::intptr_t handle, const char* path);

// An output file held for this run: the system's open file that keeps the lock.
struct LockedFile {
  std::intptr_t Handle = -1;  // descriptor on POSIX, HANDLE on Windows; -1 when none is held
  bool Created = false;       // the open that took the lock also created the file
};

enum class OutputOpening { Opened, NotCreatable, IsFifo, InUse };

// Opens or creates path for reading and writing without truncating it and without
// blocking: a FIFO or socket opens at once and is refused as IsFifo. A regular file is then
// locked for this run (refused as InUse while another holds it); a device is shared by every
// run that writes there and is not locked. On Opened, file keeps the lock until CloseLocked
// or the end of the process.
OutputOpening OpenLocked(const char* path, LockedFile& file);

// Cuts the regular file held by file to zero length (a device is left as it is); false when
// the system refuses.
bool TruncateLocked(const LockedFile& file);

// A binary stream of mode ("wb", "wb+") that writes through a duplicate of file's open
// file, so that closing the stream leaves the lock with file; nullptr when none can be had.
std::FILE* StreamOfLocked(const LockedFile& file, const char* mode);

// Closes file, which gives its lock up.
void CloseLocked(LockedFile& file);

// OpenLocked, then TruncateLocked and a "wb+" stream of the file: the whole file is cut only
// once this run holds it. On any failure after the open nothing is held and NotCreatable is
// returned.
OutputOpening OpenOutput(const char* path, LockedFile& file, std::FILE*& stream);

}  // namespace SuitePlatform
