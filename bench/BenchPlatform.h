// The benchmark's platform layer: the clock, standard streams, file identity, the locked
// result file and the per-record stream calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace BenchPlatform {

// Milliseconds of elapsed time since the process started, as a signed 32-bit reading.
std::int32_t ClockMs();

// Opens each of standard input, output and error that the program was started without on
// the null device, so that no file opened later takes its place and receives console text.
void OpenClosedStandardStreams();

// True when path names the same file as the open stream (same device and file id, so a
// hard or symbolic link counts); false when path does not exist.
bool IsSameFile(std::FILE* stream, const char* path);

enum class ResultOpening { Opened, NotCreatable, InUse };

// Opens or creates path for writing without truncating it and without waiting for a
// reader; a regular file is then locked for this run (refused as InUse while another holds
// it) and only then truncated. On Opened, stream writes the file and keeps the lock until
// it is closed.
ResultOpening OpenResultFile(const char* path, std::FILE*& stream);

// Reads one item of bytes bytes from stream into item with one call of the C library's
// buffered read, without taking the stream's lock where the library has such a call; true
// when the whole item was read. Only this thread may use stream.
bool ReadStreamItem(std::FILE* stream, void* item, std::size_t bytes);

// Writes one item of bytes bytes from item to stream with one call of the C library's
// buffered write, likewise without the stream's lock; true when the whole item was taken.
bool WriteStreamItem(std::FILE* stream, const void* item, std::size_t bytes);

}  // namespace BenchPlatform
