// Dump and verification: writes the sorted lines to Keltrum.txt and checks its size.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Progress.h"
#include "Sorter.h"
#include "Tuning.h"

namespace {

// The line at offset, up to and including its LF: in FileImage where it lies, or read from
// the file into lineBuffer. A line that has no LF where one is expected (the file changed
// during the run) yields the bytes that are there, without an LF; the size check then
// reports the difference.
const std::uint8_t* FetchLine(const SorterRun& run, std::uint64_t offset, std::uint8_t* lineBuffer, std::size_t& length) {
  const std::uint8_t* line;
  std::size_t bytes;
  if (run.Mode == AllInternal) {
    std::uint64_t left = offset < run.InputSize ? run.InputSize - offset : 0;
    bytes = left < Tuning::LineBufferBytes ? static_cast<std::size_t>(left) : Tuning::LineBufferBytes;
    line = run.FileImage + offset;
  } else {
    bytes = ReadLineAt(offset, lineBuffer);
    line = lineBuffer;
  }
  const void* lf = std::memchr(line, '\n', bytes);
  length = lf != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - line) + 1 : bytes;
  return line;
}

// Clock span between two readings, as printed.
std::uint64_t Span(std::int32_t from, std::int32_t to) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from));
}

}  // namespace

int DumpAndVerify(SorterRun& run) {
  NumberBuffer number;
  std::printf("Dumping the sorted data ...\n");
  std::int32_t dumpStart = SorterPlatform::ClockMs();

  std::vector<std::uint8_t> ioBuffer(Tuning::IoBlockBytes);
  std::uint8_t lineBuffer[Tuning::LineBufferBytes];
  std::size_t fill = 0;
  int spinnerCounter = 0;
  const std::uint64_t n = run.LineCount;
  const std::uint64_t period = run.Descending ? Tuning::DumpProgressPeriodDescending : Tuning::DumpProgressPeriodAscending;
  for (std::uint64_t k = 1; k <= n; ++k) {
    if (k % period == 1) PrintDumpProgress(spinnerCounter, k, n);
    std::uint64_t offset = run.PointersToLines[run.Descending ? n - k + 1 : k];
    // Lines lie at random places of the image: ask for a later one while this one is copied.
    if (run.Mode == AllInternal && k + Tuning::PrefetchDistance <= n) {
      std::uint64_t ahead = k + Tuning::PrefetchDistance;
      __builtin_prefetch(run.FileImage + run.PointersToLines[run.Descending ? n - ahead + 1 : ahead]);
    }
    std::size_t length;
    const std::uint8_t* line = FetchLine(run, offset, lineBuffer, length);
    // The buffer never fills completely, and no line is split between two writes.
    if (fill + length >= ioBuffer.size()) {
      std::fwrite(ioBuffer.data(), 1, fill, run.OutputFile);
      fill = 0;
    }
    std::memcpy(ioBuffer.data() + fill, line, length);
    fill += length;
  }
  std::fwrite(ioBuffer.data(), 1, fill, run.OutputFile);
  PrintDumpClosing(spinnerCounter);
  std::printf("Dumped %s lines.\n", GroupDigits(n, number));
  std::fclose(run.OutputFile);
  run.OutputFile = nullptr;

  std::FILE* written = std::fopen(OutputFileName, "rb");
  if (written == nullptr) {
    std::printf("Keltrum: Can't open file 'Keltrum.txt'.\n");
    return 1;
  }
  std::uint64_t writtenSize = SorterPlatform::StreamSizeOf(written);
  std::fclose(written);
  if (writtenSize != run.InputSize) {
    std::printf("Failure! Incoming and resultant file's sizes mismatch?!.\n");
    return 13;
  }
  std::printf("OK! Incoming and resultant file's sizes match.\n");
  std::printf("Dump time: %s clocks.\n", GroupDigits(Span(dumpStart, SorterPlatform::ClockMs()), number));
  std::uint64_t total = Span(run.RunStartClock, SorterPlatform::ClockMs());
  std::printf("Total time: %s clocks.\n", GroupDigits(total, number));
  std::printf("Performance: %s bytes/clock.\n", GroupDigits(run.InputSize / (total + 2), number));
  std::free(run.PointersToLines);
  run.PointersToLines = nullptr;
  if (run.Mode == AllInternal) {
    std::free(run.FileImage);
    run.FileImage = nullptr;
  }
  std::printf("Done successfully.\n");
  return 0;
}
