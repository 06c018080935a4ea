// CompareLines, the one comparison of two lines that every access mode makes, and the byte
// comparison of two lines in memory beneath it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "SorterPlatform.h"
#include "Tuning.h"

// Compares the lines at a and b byte by byte as unsigned values, LF included as byte 10:
// -1, 0 or 1. Stops at the first differing byte, at b's first LF, or after LineBufferBytes
// bytes (0 then). Reads whole 16-byte blocks (SSE2 where there is one), so up to 15 bytes
// past the deciding byte must be readable: every buffer handed here carries
// Tuning::WordPadding bytes of slack. A long shared prefix costs one step per 16 bytes.
inline std::int32_t CompareLineBytes(const std::uint8_t* a, const std::uint8_t* b) {
  if (a == b) return 0;
  for (std::size_t k = 0; k < Tuning::LineBufferBytes; k += 16) {
    std::uint32_t diff = SorterPlatform::DifferMask16(a + k, b + k);
    std::uint32_t lf = SorterPlatform::ByteMask16(b + k, '\n');
    if ((diff | lf) == 0) continue;
    // A zero mask counts 32 trailing zeros, past every flagged position of the other.
    unsigned diffAt = static_cast<unsigned>(std::countr_zero(diff));
    unsigned lfAt = static_cast<unsigned>(std::countr_zero(lf));
    if (lfAt < diffAt) return 0;  // equal up to and including b's LF
    if (k + diffAt >= Tuning::LineBufferBytes) return 0;
    return a[k + diffAt] < b[k + diffAt] ? -1 : 1;
  }
  return 0;
}

// Count of every CompareLines call. Each thread counts its own; the sort of one thread is the
// sort that the report describes, and a driver that sorts on several threads adds the
// counts of its workers to it.
extern thread_local constinit std::uint64_t NumberOfComparisons;

// CompareLines of two lines read from the input file (the all-external form), uncounted.
std::int32_t CompareFileLines(std::uint64_t first, std::uint64_t second);

// -1, 0 or 1 as the line at first sorts before, equal to or after the line at second, counted
// in NumberOfComparisons. mode 0 (all-external) reads both lines from the input file; any other
// mode compares them where they lie in base, which carries Tuning::WordPadding bytes of slack.
inline std::int32_t CompareLines(std::uint64_t first, std::uint64_t second, const std::uint8_t* base,
                                 std::int32_t mode) {
  ++NumberOfComparisons;
  if (mode != 0) return CompareLineBytes(base + first, base + second);
  return CompareFileLines(first, second);
}
