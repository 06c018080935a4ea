// The order of records: the key comparison and the check of a sorted buffer.
#include <bit>
#include <cstdint>
#include <cstring>

#include "RecordOrder.h"

static_assert(std::endian::native == std::endian::little, "the word compare reads bytes in little-endian order");

namespace {

constexpr std::uint64_t Ones = 0x0101010101010101ull;
constexpr std::uint64_t Highs = 0x8080808080808080ull;
constexpr std::uint64_t LineFeeds = 0x0A0A0A0A0A0A0A0Aull;

// The 8 bytes at p as one word whose lowest byte is p[0].
inline std::uint64_t LoadWord(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

}  // namespace

int CompareRecords(const unsigned char* a, const unsigned char* b) {
  std::size_t k = 0;
  // Whole words while at least 8 bytes of the record remain, so no read leaves it.
  for (; k + 8 <= RecordLength; k += 8) {
    std::uint64_t wordA = LoadWord(a + k);
    std::uint64_t wordB = LoadWord(b + k);
    std::uint64_t diff = wordA ^ wordB;
    std::uint64_t notLf = wordB ^ LineFeeds;
    // The lowest flagged byte is exactly b's first LF in the word; higher flags may be false.
    std::uint64_t lf = (notLf - Ones) & ~notLf & Highs;
    if ((diff | lf) == 0) continue;
    unsigned diffAt = diff != 0 ? static_cast<unsigned>(std::countr_zero(diff)) >> 3 : 8;
    unsigned lfAt = lf != 0 ? static_cast<unsigned>(std::countr_zero(lf)) >> 3 : 8;
    // A difference at b's LF itself decides, as it comes before the LF test.
    if (lfAt < diffAt) return 0;
    return a[k + diffAt] < b[k + diffAt] ? -1 : 1;
  }
  // The last bytes one at a time.
  for (; k < RecordLength; ++k) {
    if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    if (b[k] == '\n') return 0;
  }
  return 0;
}

std::int32_t FindUnsortedIndex(const RecordSlot* buffer, std::int32_t count) {
  for (std::int32_t i = 1; i < count; ++i) {
    if (CompareRecords(buffer[i - 1].Record, buffer[i].Record) > 0) return i;
  }
  return 0;
}
