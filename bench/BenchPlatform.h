// The benchmark's platform layer: its record file opened without waiting, the per-record
// stream calls, and the new files of the record generator. The clock, the standard streams,
// file identity and the locked result file come from the suite's platform core
// (SuitePlatform.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace BenchPlatform {

enum class InputOpening { Opened, NotOpenable, NotRegular };

// Opens path for binary reading without waiting for a writer, so a FIFO opens at once and is
// refused as NotRegular with every other file that is not a regular one (a pipe, socket or
// device); a directory, a missing file and one without permission are NotOpenable. On
// Opened, stream reads the file and handle is the system's open file under it.
InputOpening OpenRecordFile(const char* path, std::FILE*& stream, std::intptr_t& handle);

// Reads one item of bytes bytes from stream into item with one call of the C library's
// buffered read, without taking the stream's lock where the library has such a call; true
// when the whole item was read. Only this thread may use stream.
bool ReadStreamItem(std::FILE* stream, void* item, std::size_t bytes);

// Writes one item of bytes bytes from item to stream with one call of the C library's
// buffered write, likewise without the stream's lock; true when the whole item was taken.
bool WriteStreamItem(std::FILE* stream, const void* item, std::size_t bytes);

// Creates path as a new file and opens a binary stream that writes it; a name that exists
// already, a link included, is never opened. nullptr on failure, with errno the reason.
std::FILE* CreateNewFile(const char* path);

// From now on an interrupt (Ctrl+C, a termination request or a closed terminal) removes the
// file path before it ends the process as it would have; path must stay valid. Only the
// last path given is removed, none after nullptr.
void RemoveOnInterrupt(const char* path);

}  // namespace BenchPlatform
