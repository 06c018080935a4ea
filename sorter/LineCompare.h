// CompareLines, the one comparison of two lines that every access mode makes, and the byte
// comparison of two lines in memory beneath it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "SorterPlatform.h"
#include "Tuning.h"

// How the sort reaches the bytes of a line: read from the file at every comparison, from
// the Cache of partitions, or from the image of the whole file. The value is CompareLines'
// mode: AllExternal selects the file form, any other the memory form.
enum AccessMode : std::int32_t { AllExternal = 0, InternalExternal = 1, AllInternal = 2 };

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
// in NumberOfComparisons. AllExternal reads both lines from the input file; any other mode
// compares them where they lie in base, which carries Tuning::WordPadding bytes of slack.
inline std::int32_t CompareLines(std::uint64_t first, std::uint64_t second, const std::uint8_t* base, AccessMode mode) {
  ++NumberOfComparisons;
  if (mode != AllExternal) return CompareLineBytes(base + first, base + second);
  return CompareFileLines(first, second);
}

// The first eight bytes of the line at line as one big-endian number, every byte after the
// line's first LF taken as 0: two lines whose keys differ compare as their keys do, since
// the first differing byte lies at or before both LFs. Reads 8 bytes (the word padding).
inline std::uint64_t LineKey(const std::uint8_t* line) {
  static_assert(std::endian::native == std::endian::little, "the key is built from a little-endian load");
  std::uint64_t word;
  std::memcpy(&word, line, 8);
  // Flags the LF bytes; the lowest flag is exact (a false one can only follow a true one).
  std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0AULL;
  std::uint64_t lf = (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
  if (lf != 0) {
    unsigned kept = static_cast<unsigned>(std::countr_zero(lf)) / 8 + 1;  // bytes up to the LF
    if (kept < 8) word &= (std::uint64_t{1} << (8 * kept)) - 1;
  }
  std::uint64_t key = 0;
  for (unsigned k = 0; k < 8; ++k) key |= ((word >> (8 * k)) & 0xFF) << (8 * (7 - k));
  return key;
}

// CompareLines of two keyed entries of the image form: each holds its line's offset in its
// low offsetBits bits (1 to 63) and the top bits of the LineKey of its line's bytes from
// keyStart above them. Every line of the image has the same keyStart leading bytes, none
// of them an LF, so the lines compare as their bytes from keyStart do: different keys
// decide at once, without touching the lines; equal ones compare those bytes in base.
inline std::int32_t CompareKeyedLines(std::uint64_t first, std::uint64_t second, const std::uint8_t* base,
                                      unsigned offsetBits, std::size_t keyStart) {
  std::uint64_t firstKey = first >> offsetBits;
  std::uint64_t secondKey = second >> offsetBits;
  if (firstKey != secondKey) {
    ++NumberOfComparisons;
    return firstKey < secondKey ? -1 : 1;
  }
  std::uint64_t offsetMask = (std::uint64_t{1} << offsetBits) - 1;
  return CompareLines((first & offsetMask) + keyStart, (second & offsetMask) + keyStart, base, AllInternal);
}
