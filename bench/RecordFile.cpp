// The record files: reading and accepting the input, writing the sorted result.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "BenchPlatform.h"
#include "RecordFile.h"

namespace {

// The buffers of the input stream and of the result stream. One run reads one input and
// writes one result file, each through one stream at a time.
alignas(StreamBufferAlignment) char InputStreamBuffer[InputStreamBufferBytes];
alignas(StreamBufferAlignment) char ResultStreamBuffer[ResultStreamBufferBytes];

// A stream that writes the held result file from its start, cut to zero length; nullptr
// when the file cannot be cut or no stream can be had.
std::FILE* CutResultFile(ResultHold& hold) {
  BenchPlatform::RemoveOnInterrupt(nullptr);  // from here on the file holds this run's result
  if (!SuitePlatform::TruncateLocked(hold.File)) return nullptr;
  hold.Cut = true;
  return SuitePlatform::StreamOfLocked(hold.File, "wb");
}

}  // namespace

std::int32_t ReadRecords(std::FILE* input, RecordSlot* buffer, std::int32_t count) {
  std::setvbuf(input, InputStreamBuffer, _IOFBF, sizeof InputStreamBuffer);
  std::int32_t i = 0;
  for (; i < count; ++i) {
    if (!BenchPlatform::ReadStreamItem(input, buffer[i].Record, RecordLength))
      break;  // end of file, a partial record or an error
    buffer[i].Ordinal = i;
  }
  return i;
}

bool AcceptRecords(const char* inputName, const RecordSlot* buffer, std::int32_t found, std::int32_t count) {
  if (found < count) {
    std::printf("Error: file %s is not a record file: it holds %d complete records of %d bytes, %d are needed.\n",
                inputName, found, static_cast<int>(RecordLength), count);
    return false;
  }
  // The comparison stops at a record's first LF; without one it would read past the record.
  for (std::int32_t i = 0; i < count; ++i) {
    if (std::memchr(buffer[i].Record, '\n', RecordLength) == nullptr) {
      std::printf("Error: file %s is not a record file: record %d (counted from 0) has no LF in its %d bytes.\n",
                  inputName, i, static_cast<int>(RecordLength));
      return false;
    }
  }
  return true;
}

void HoldResultFile(ResultHold& hold) {
  hold.Opening = SuitePlatform::OpenLocked(ResultFileName, hold.File);
  // A file this run made for a result it has not written goes again if the run is stopped.
  if (hold.Opening == SuitePlatform::OutputOpening::Opened && hold.File.Created)
    BenchPlatform::RemoveOnInterrupt(ResultFileName);
}

void ReleaseResultFile(ResultHold& hold) {
  if (hold.Opening != SuitePlatform::OutputOpening::Opened) return;
  // Removed while still locked, so that no other run has taken the name in between.
  BenchPlatform::RemoveOnInterrupt(nullptr);
  if (hold.File.Created && !hold.Cut) std::remove(ResultFileName);
  SuitePlatform::CloseLocked(hold.File);
  hold.Opening = SuitePlatform::OutputOpening::NotCreatable;
}

ResultWriting WriteResultFile(ResultHold& hold, const RecordSlot* buffer, std::int32_t count, int& reason) {
  switch (hold.Opening) {
    case SuitePlatform::OutputOpening::Opened:
      break;
    case SuitePlatform::OutputOpening::InUse:
      return ResultWriting::InUse;
    case SuitePlatform::OutputOpening::IsFifo:
    case SuitePlatform::OutputOpening::NotCreatable:
      return ResultWriting::NotCreatable;
  }
  std::FILE* result = CutResultFile(hold);
  if (result == nullptr) return ResultWriting::NotCreatable;
  std::setvbuf(result, ResultStreamBuffer, _IOFBF, sizeof ResultStreamBuffer);
  // A full disk shows in a buffered write or in the final flush of the close: the first
  // failure names the reason, and no later write is tried.
  reason = 0;
  bool whole = true;
  errno = 0;
  for (std::int32_t i = 0; i < count && whole; ++i) {
    if (!BenchPlatform::WriteStreamItem(result, buffer[i].Record, RecordLength)) {
      whole = false;
      reason = errno;
    }
  }
  errno = 0;
  if (std::fclose(result) != 0 && whole) {
    whole = false;
    reason = errno;
  }
  return whole ? ResultWriting::Written : ResultWriting::NotWhole;
}
