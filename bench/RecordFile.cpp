// The record files: reading and accepting the input, writing the sorted result.
#include <cstring>

#include "RecordFile.h"

std::int32_t ReadRecords(std::FILE* input, RecordSlot* buffer, std::int32_t count) {
  std::setvbuf(input, nullptr, _IOFBF, StreamBufferBytes);
  std::int32_t i = 0;
  for (; i < count; ++i) {
    if (std::fread(buffer[i].Record, RecordLength, 1, input) != 1) break;  // end of file, a partial record or an error
    buffer[i].Ordinal = i;
  }
  return i;
}

bool AcceptRecords(const char* inputName, const RecordSlot* buffer, std::int32_t found,
                   std::int32_t count) {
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

bool WriteResultFile(const RecordSlot* buffer, std::int32_t count) {
  std::FILE* result = std::fopen(ResultFileName, "wb");
  if (result == nullptr) return false;
  std::setvbuf(result, nullptr, _IOFBF, StreamBufferBytes);
  // Write and close errors are not examined: the run ends once the file is closed.
  for (std::int32_t i = 0; i < count; ++i) std::fwrite(buffer[i].Record, RecordLength, 1, result);
  std::fclose(result);
  return true;
}
