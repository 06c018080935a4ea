// Dump and verification: writes the sorted lines to Keltrum.txt and checks its size.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Progress.h"
#include "Sorter.h"
#include "Tuning.h"

namespace {

// Appends the line at offset, up to and including its LF, to out (at least LineBufferBytes +
// 15 bytes of room) and returns its length: copied from FileImage where it lies, or read
// from the file into lineBuffer first. A line that has no LF where one is expected (the
// file changed during the run) yields the bytes that are there, without an LF; the size
// check then reports the difference.
std::size_t AppendDumpLine(const SorterRun& run, std::uint64_t offset, std::uint8_t* lineBuffer, std::uint8_t* out) {
  if (run.Mode == AllInternal) {
    std::uint64_t left = offset < run.InputSize ? run.InputSize - offset : 0;
    return CopyPaddedLine(out, run.FileImage + offset,
                          left < Tuning::LineBufferBytes ? static_cast<std::size_t>(left) : Tuning::LineBufferBytes);
  }
  std::size_t length = LineBytesWithin(lineBuffer, ReadLineAt(offset, lineBuffer));
  std::memcpy(out, lineBuffer, length);
  return length;
}

// Writes bytes bytes of block to the output stream, keeping the system's reason of the first
// write that fails: the size check reports the failure, this tells why.
void WriteDumpBlock(SorterRun& run, const std::uint8_t* block, std::size_t bytes) {
  if (std::fwrite(block, 1, bytes, run.OutputFile) != bytes && run.WriteFailure.empty())
    run.WriteFailure = std::strerror(errno);
}

}  // namespace

int DumpAndVerify(SorterRun& run) {
  std::printf("Dumping the sorted data ...\n");
  std::int32_t dumpStart = SuitePlatform::ClockMs();

  IoBuffer ioBuffer;
  std::uint8_t lineBuffer[Tuning::LineBufferBytes];
  std::size_t fill = 0;
  int spinnerCounter = 0;
  const std::uint64_t n = run.LineCount;
  const std::uint64_t period =
      run.Descending ? Tuning::DumpProgressPeriodDescending : Tuning::DumpProgressPeriodAscending;
  for (std::uint64_t k = 1; k <= n; ++k) {
    if (k % period == 1) PrintDumpProgress(spinnerCounter, k, n);
    std::uint64_t offset = run.PointersToLines[run.Descending ? n - k + 1 : k];
    // Lines lie at random places of the image: ask for a later one while this one is copied.
    if (run.Mode == AllInternal && k + Tuning::DumpPrefetchDistance <= n) {
      std::uint64_t ahead = k + Tuning::DumpPrefetchDistance;
      PrefetchLineStart(run.FileImage + run.PointersToLines[run.Descending ? n - ahead + 1 : ahead]);
    }
    // No line is split between two writes: the buffer goes out first when the longest line
    // and a block's overshoot might not fit after what it holds.
    if (fill + Tuning::LineBufferBytes + 15 > IoBuffer::Size) {
      WriteDumpBlock(run, ioBuffer.Bytes, fill);
      fill = 0;
    }
    fill += AppendDumpLine(run, offset, lineBuffer, ioBuffer.Bytes + fill);
  }
  WriteDumpBlock(run, ioBuffer.Bytes, fill);
  PrintDumpClosing(spinnerCounter);
  PrintDumped(n);
  return VerifyOutput(run, "Dump", dumpStart);
}

void PrintWriteFailure(const std::string& reason) {
  std::printf("Velmar_Keltrum: Can't write file '%s': %s.\n", OutputFileName, reason.c_str());
}

void PrintDumped(std::uint64_t lineCount) {
  NumberBuffer number;
  std::printf("Dumped %s lines.\n", GroupDigits(lineCount, number));
}

int CheckVerifiable(const SorterRun& run, std::uint64_t outputSize, std::uint64_t expectedSize) {
  if (outputSize != expectedSize) {
    if (!run.WriteFailure.empty()) PrintWriteFailure(run.WriteFailure);
    std::printf("Failure! Incoming and resultant file's sizes mismatch?!.\n");
    return ExitSizeMismatch;
  }
  // Lines written in place during the run leave the size alone but not the order.
  if (SorterPlatform::StampsDiffer(run.InputStamp, SorterPlatform::StampOf(InputFile))) {
    std::printf("Velmar_Keltrum: Input file %s changed during the run; %s may be out of order.\n", run.InputPath,
                OutputFileName);
    return ExitNotVerified;
  }
  return 0;
}

void PrintOutputReplaced() {
  std::printf("Keltrum: '%s' was replaced during the run; it is not the file this run wrote.\n", OutputFileName);
}

void PrintVerified(const SorterRun& run, const char* timeLabel, std::int32_t phaseStart, bool duplicatesDropped) {
  NumberBuffer number;
  if (duplicatesDropped)
    std::printf("OK! Resultant file's size is the incoming file's less the duplicate lines dropped.\n");
  else
    std::printf("OK! Incoming and resultant file's sizes match.\n");
  std::printf("%s time: %s clocks.\n", timeLabel, GroupDigits(ClockSpan(phaseStart, SuitePlatform::ClockMs()), number));
  std::uint64_t total = ClockSpan(run.RunStartClock, SuitePlatform::ClockMs());
  std::printf("Total time: %s clocks.\n", GroupDigits(total, number));
  std::printf("Performance: %s bytes/clock.\n", GroupDigits(run.InputSize / (total + 2), number));
}

int VerifyOutput(SorterRun& run, const char* timeLabel, std::int32_t phaseStart) {
  // The lock stays with run.Output until the process ends. Closing flushes the stream, whose
  // last write may fail too.
  if (std::fclose(run.OutputFile) != 0 && run.WriteFailure.empty()) run.WriteFailure = std::strerror(errno);
  run.OutputFile = nullptr;

  // What has the name now must be the file this run wrote, and that file is measured.
  switch (SorterPlatform::CheckOutputName(run.Output, OutputFileName)) {
    case SorterPlatform::OutputNameCheck::SameFile:
      break;
    case SorterPlatform::OutputNameCheck::NotOpenable:
      std::printf("Keltrum: Can't open file '%s'.\n", OutputFileName);
      return ExitFailure;
    case SorterPlatform::OutputNameCheck::Replaced:
      PrintOutputReplaced();
      return ExitNotVerified;
  }
  if (int code = CheckVerifiable(run, SorterPlatform::OutputSizeOf(run.Output), run.InputSize)) return code;
  PrintVerified(run, timeLabel, phaseStart);
  return ExitSuccess;
}
