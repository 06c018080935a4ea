// CompareLines, the one comparison of two lines that every access mode makes, and the byte
// comparison of two lines in memory beneath it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "Tuning.h"

static_assert(std::endian::native == std::endian::little, "the word compare reads bytes in little-endian order");

// Compares the lines at a and b byte by byte as unsigned values, LF included as byte 10:
// -1, 0 or 1. Stops at the first differing byte, at b's first LF, or after LineBufferBytes
// bytes (0 then). Reads whole 8-byte words, so up to 7 bytes past the deciding byte must be
// readable: every buffer handed here carries Tuning::WordPadding bytes of slack.
inline std::int32_t CompareLineBytes(const std::uint8_t* a, const std::uint8_t* b) {
  constexpr std::uint64_t Ones = 0x0101010101010101ull;
  constexpr std::uint64_t Highs = 0x8080808080808080ull;
  constexpr std::uint64_t LineFeeds = 0x0A0A0A0A0A0A0A0Aull;
  if (a == b) return 0;
  for (std::size_t k = 0; k < Tuning::LineBufferBytes; k += 8) {
    std::uint64_t wordA, wordB;
    std::memcpy(&wordA, a + k, 8);
    std::memcpy(&wordB, b + k, 8);
    std::uint64_t diff = wordA ^ wordB;
    std::uint64_t notLf = wordB ^ LineFeeds;
    // The lowest flagged byte is exactly the first LF of the word; higher flags may be false.
    std::uint64_t lf = (notLf - Ones) & ~notLf & Highs;
    if ((diff | lf) == 0) continue;
    unsigned diffAt = diff != 0 ? static_cast<unsigned>(std::countr_zero(diff)) >> 3 : 8;
    unsigned lfAt = lf != 0 ? static_cast<unsigned>(std::countr_zero(lf)) >> 3 : 8;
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
