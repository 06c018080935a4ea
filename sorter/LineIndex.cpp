// Line index: counts the lines, measures the longest, and records where each line starts.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Progress.h"
#include "Sorter.h"
#include "Tuning.h"

namespace {

// One block-by-block pass over the first size bytes of the input; visit(block, bytes, start)
// sees each block once, in file order, start being the block's file offset. A read that comes
// up short ends the pass early: nothing past the bytes read is ever looked at.
template <class Visit>
void ScanInput(std::uint64_t size, std::vector<std::uint8_t>& ioBuffer, Visit visit) {
  std::uint64_t done = 0;
  while (done < size) {
    std::uint64_t left = size - done;
    std::size_t want = left < ioBuffer.size() ? static_cast<std::size_t>(left) : ioBuffer.size();
    std::size_t got = SorterPlatform::ReadAt(InputFile, done, ioBuffer.data(), want);
    if (got == 0) break;
    visit(ioBuffer.data(), got, done);
    done += got;
  }
}

// Counting pass: the number of LFs and the most bytes before any of them (clamped to the
// 32-bit range; anything that long is refused anyway).
void CountLines(std::uint64_t size, std::vector<std::uint8_t>& ioBuffer, std::uint64_t& lineCount,
                std::int32_t& longestLine) {
  std::uint64_t longest = 0;
  std::uint64_t current = 0;  // bytes of the line being scanned, seen so far
  ScanInput(size, ioBuffer, [&](const std::uint8_t* block, std::size_t bytes, std::uint64_t) {
    const std::uint8_t* at = block;
    const std::uint8_t* end = block + bytes;
    while (at < end) {
      const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
      if (lf == nullptr) {
        current += static_cast<std::uint64_t>(end - at);
        break;
      }
      const std::uint8_t* lineEnd = static_cast<const std::uint8_t*>(lf);
      current += static_cast<std::uint64_t>(lineEnd - at);
      if (current > longest) longest = current;
      ++lineCount;
      current = 0;
      at = lineEnd + 1;
    }
  });
  longestLine = longest > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(longest);
}

// Assigning pass: entry k + 1 gets the offset after the k-th LF, for k < lineCount. A file
// that now holds fewer LFs than were counted leaves the remaining entries at size, the end
// of the file, where every access finds no bytes.
void AssignPointers(std::uint64_t size, std::vector<std::uint8_t>& ioBuffer, std::uint64_t lineCount,
                    std::uint64_t* pointers) {
  pointers[1] = 0;
  std::uint64_t k = 1;
  ScanInput(size, ioBuffer, [&](const std::uint8_t* block, std::size_t bytes, std::uint64_t start) {
    const std::uint8_t* at = block;
    const std::uint8_t* end = block + bytes;
    while (at < end && k < lineCount) {
      const void* lf = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
      if (lf == nullptr) break;
      const std::uint8_t* lineEnd = static_cast<const std::uint8_t*>(lf);
      pointers[++k] = start + static_cast<std::uint64_t>(lineEnd - block) + 1;
      at = lineEnd + 1;
    }
  });
  while (k < lineCount) pointers[++k] = size;
}

}  // namespace

int BuildLineIndex(SorterRun& run) {
  std::vector<std::uint8_t> ioBuffer(Tuning::IoBlockBytes);
  NumberBuffer number;

  std::printf("Counting lines ...\n");
  run.LineCount = 0;
  CountLines(run.InputSize, ioBuffer, run.LineCount, LongestLine);
  if (run.LineCount == 0) {
    std::printf("Velmar_Keltrum: Not a single [CR]LF line found!\n\n");
    return ExitFailure;
  }
  std::printf("Lines encountered: %s\n", GroupDigits(run.LineCount, number));
  std::printf("Longest line (including CR if present): %d\n", LongestLine);
  if (LongestLine > Tuning::MaxLongestLine) {
    std::printf("A line longer than %d found, termination.\n", Tuning::MaxLongestLine);
    return ExitLineTooLong;
  }

  std::uint64_t arrayBytes = (run.LineCount + 1) * 8;
  run.PointersToLines = static_cast<std::uint64_t*>(SorterPlatform::AllocateBacked(arrayBytes));
  if (run.PointersToLines == nullptr) {
    std::printf("Velmar_Keltrum: Needed memory allocation denied!\n\n");
    return ExitFailure;
  }
  std::printf("Allocated memory for pointers-to-lines in MB: %" PRIu64 "\n", arrayBytes / Tuning::Megabyte);
  std::printf("Assigning pointers ...\n");
  AssignPointers(run.InputSize, ioBuffer, run.LineCount, run.PointersToLines);
  return 0;
}
