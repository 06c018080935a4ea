// Line index: counts the lines, measures the longest, and records where each line starts.
#include <bit>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "Progress.h"
#include "Sorter.h"
#include "Tuning.h"

namespace {

// One block-by-block pass over the first size bytes of the input; visit(block, bytes, start)
// sees each block once, in file order, start being the block's file offset. A read that comes
// up short ends the pass early: nothing past the bytes read is ever looked at.
template <class Visit>
void ScanInput(std::uint64_t size, IoBuffer& ioBuffer, Visit visit) {
  std::uint64_t done = 0;
  while (done < size) {
    std::uint64_t left = size - done;
    std::size_t want = left < IoBuffer::Size ? static_cast<std::size_t>(left) : IoBuffer::Size;
    std::size_t got = ReadInput(done, ioBuffer.Bytes, want);
    if (got == 0) break;
    visit(ioBuffer.Bytes, got, done);
    done += got;
  }
}

// Bit i of the result set when block[i] == LF, for i < 64: four 16-byte tests.
inline std::uint64_t LineFeedMask64(const std::uint8_t* block) {
  std::uint64_t mask = 0;
  for (unsigned part = 0; part < 4; ++part)
    mask |= static_cast<std::uint64_t>(SorterPlatform::ByteMask16(block + 16 * part, '\n')) << (16 * part);
  return mask;
}

// The number of bits set in mask, in a dozen register operations: the library's popcount
// is a call into the runtime on x86-64 processors without the POPCNT instruction.
inline std::uint64_t BitsSet(std::uint64_t mask) {
  mask -= (mask >> 1) & 0x5555555555555555ULL;
  mask = (mask & 0x3333333333333333ULL) + ((mask >> 2) & 0x3333333333333333ULL);
  mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return (mask * 0x0101010101010101ULL) >> 56;
}

// Counting pass: the number of LFs and the most bytes before any of them (clamped to the
// 32-bit range; anything that long is refused anyway). The LFs are found 64 bytes at a time.
void CountLines(std::uint64_t size, IoBuffer& ioBuffer, std::uint64_t& lineCount, std::int32_t& longestLine) {
  std::uint64_t longest = 0;
  std::uint64_t lineStart = 0;  // file offset of the line being scanned
  auto atLf = [&](std::uint64_t lf) {
    if (lf - lineStart > longest) longest = lf - lineStart;
    ++lineCount;
    lineStart = lf + 1;
  };
  ScanInput(size, ioBuffer, [&](const std::uint8_t* block, std::size_t bytes, std::uint64_t start) {
    std::size_t k = 0;
    for (; k + 64 <= bytes; k += 64) {
      std::uint64_t mask = LineFeedMask64(block + k);
      if (mask == 0) continue;
      if (longest >= 63) {
        // A line that ends in this group after another LF of it has fewer than 63 bytes, so
        // only the line that the group's first LF ends can be a new longest one.
        atLf(start + k + static_cast<std::size_t>(std::countr_zero(mask)));
        lineCount += BitsSet(mask) - 1;
        lineStart = start + k + static_cast<std::size_t>(63 - std::countl_zero(mask)) + 1;
        continue;
      }
      for (; mask != 0; mask &= mask - 1) atLf(start + k + static_cast<std::size_t>(std::countr_zero(mask)));
    }
    for (; k < bytes; ++k)
      if (block[k] == '\n') atLf(start + k);
  });
  longestLine = longest > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(longest);
}

// Assigning pass: entry k + 1 gets the offset after the k-th LF, for k < lineCount. A file
// that now holds fewer LFs than were counted leaves the remaining entries at size, the end
// of the file, where every access finds no bytes.
void AssignPointers(std::uint64_t size, IoBuffer& ioBuffer, std::uint64_t lineCount, std::uint64_t* pointers) {
  pointers[1] = 0;
  std::uint64_t k = 1;  // entries 1..k are assigned
  ScanInput(size, ioBuffer, [&](const std::uint8_t* block, std::size_t bytes, std::uint64_t start) {
    if (k >= lineCount) return;
    std::size_t at = 0;
    for (; at + 64 <= bytes; at += 64)
      for (std::uint64_t mask = LineFeedMask64(block + at); mask != 0 && k < lineCount; mask &= mask - 1)
        pointers[++k] = start + at + static_cast<std::uint64_t>(std::countr_zero(mask)) + 1;
    for (; at < bytes && k < lineCount; ++at)
      if (block[at] == '\n') pointers[++k] = start + at + 1;
  });
  while (k < lineCount) pointers[++k] = size;
}

}  // namespace

IoBuffer::IoBuffer() : Bytes(static_cast<std::uint8_t*>(SorterPlatform::AllocatePages(Size))) {
  if (Bytes == nullptr) throw std::bad_alloc();
}

void PrintLinesEncountered(std::uint64_t lineCount) {
  NumberBuffer number;
  std::printf("Lines encountered: %s\n", GroupDigits(lineCount, number));
}

void PrintLongestLine(std::int64_t longestLine) {
  std::printf("Longest line (including CR if present): %d\n",
              static_cast<int>(longestLine > INT32_MAX ? INT32_MAX : longestLine));
}

void PrintLineTooLong() { std::printf("A line longer than %d found, termination.\n", Tuning::MaxLongestLine); }

void PrintNoLineFound() { std::printf("Velmar_Keltrum: Not a single [CR]LF line found!\n\n"); }

void PrintAllocationDenied() { std::printf("Velmar_Keltrum: Needed memory allocation denied!\n\n"); }

int BuildLineIndex(SorterRun& run) {
  IoBuffer ioBuffer;

  std::printf("Counting lines ...\n");
  run.LineCount = 0;
  CountLines(run.InputSize, ioBuffer, run.LineCount, LongestLine);
  if (run.LineCount == 0) {
    PrintNoLineFound();
    return ExitFailure;
  }
  PrintLinesEncountered(run.LineCount);
  PrintLongestLine(LongestLine);
  if (LongestLine > Tuning::MaxLongestLine) {
    PrintLineTooLong();
    return ExitLineTooLong;
  }

  std::uint64_t arrayBytes = (run.LineCount + 1) * 8;
  run.PointersToLines = static_cast<std::uint64_t*>(SorterPlatform::AllocateBacked(arrayBytes));
  if (run.PointersToLines == nullptr) {
    PrintAllocationDenied();
    return ExitFailure;
  }
  std::printf("Allocated memory for pointers-to-lines in MB: %" PRIu64 "\n", arrayBytes / Tuning::Megabyte);
  std::printf("Assigning pointers ...\n");
  AssignPointers(run.InputSize, ioBuffer, run.LineCount, run.PointersToLines);
  return 0;
}
