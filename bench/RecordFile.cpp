// The record files: reading and accepting the input, writing the sorted result.
#include <cerrno>
#include <cstring>

#include "BenchPlatform.h"
#include "RecordFile.h"

namespace {

// The buffers of the input stream and of the result stream. One run reads one input and
// writes one result file, each through one stream at a time.
alignas(StreamBufferAlignment) char InputStreamBuffer[InputStreamBufferBytes];
alignas(StreamBufferAlignment) char ResultStreamBuffer[ResultStreamBufferBytes];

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

ResultWriting WriteResultFile(const RecordSlot* buffer, std::int32_t count, int& reason) {
  std::FILE* result = nullptr;
  switch (BenchPlatform::OpenResultFile(ResultFileName, result)) {
    case BenchPlatform::ResultOpening::Opened:
      break;
    case BenchPlatform::ResultOpening::InUse:
      return ResultWriting::InUse;
    case BenchPlatform::ResultOpening::NotCreatable:
      return ResultWriting::NotCreatable;
  }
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
