// Fuzz target: SortPointers over arbitrary line sets in every access mode. Each mode must
// leave a permutation in the reference order (a plain sort of the lines' bytes) with the
// same splittings, swappings, progress count and comparisons; the internal-external mode
// runs with a Cache of a size taken from the input and with one that holds every line.
// Every buffer is allocated to its exact promised size, so a read or write past it shows
// under the address sanitizer. An input may also ask for the file to be cut short after it
// was indexed (as by another process): the file-reading modes must then still permute the
// pointers without leaving their buffers.
//
// Input: a flags byte, a 16-bit Cache size selector, a 16-bit truncation point, a repeat
// count, then the text. The text is cut into lines at each LF; a line that would be longer
// than the sorter accepts is split after 2049 bytes, and bytes after the last LF end a last
// line. The repeat count copies the line set (up to MaxLines lines), so that short inputs
// reach the partition sizes that the Cache loads.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PartitionCache.h"
#include "SorterInput.h"
#include "TestHooks.h"
#include "Tuning.h"

namespace {

// Bound on the lines of one input, to keep each run short.
constexpr std::size_t MaxLines = 1024;

struct Lines {
  std::string Bytes;                   // the file: every line with its LF
  std::vector<std::uint64_t> Offsets;  // start of each line
  std::vector<std::string> Text;       // each line with its LF
  std::int32_t Longest = 0;
};

Lines MakeLines(const std::string& text, unsigned repeat) {
  std::vector<std::string> pieces;
  std::string current;
  for (char c : text) {
    if (c == '\n' || current.size() == static_cast<std::size_t>(Tuning::MaxLongestLine)) {
      pieces.push_back(current);
      current.clear();
      if (c == '\n') continue;
    }
    current += c;
  }
  if (!current.empty() || pieces.empty()) pieces.push_back(current);
  Lines lines;
  for (unsigned r = 0; r < repeat && lines.Offsets.size() < MaxLines; ++r) {
    for (const std::string& piece : pieces) {
      if (lines.Offsets.size() == MaxLines) break;
      lines.Offsets.push_back(lines.Bytes.size());
      lines.Text.push_back(piece + "\n");
      lines.Bytes += piece + "\n";
      lines.Longest = std::max(lines.Longest, static_cast<std::int32_t>(piece.size()));
    }
  }
  return lines;
}

struct Outcome {
  std::vector<std::uint64_t> Pointers;
  SortCounters Counters;
  std::uint64_t Comparisons = 0;
  std::uint64_t Caches = 0;
};

// One sort in mode; cacheBytes sizes the Cache of the internal-external mode.
Outcome Sort(const Lines& lines, AccessMode mode, const std::uint8_t* image, std::uint64_t cacheBytes) {
  Outcome outcome;
  outcome.Pointers.push_back(0);
  outcome.Pointers.insert(outcome.Pointers.end(), lines.Offsets.begin(), lines.Offsets.end());
  PartitionCache cache;
  std::unique_ptr<std::uint8_t[]> block;
  std::unique_ptr<std::uint64_t[]> pointersToCache;
  if (mode == InternalExternal) {
    // As the access mode choice lays it out: the Cache, then LF padding.
    block.reset(new std::uint8_t[cacheBytes + Tuning::WordPadding]);
    std::memset(block.get() + cacheBytes, '\n', Tuning::WordPadding);
    cache.Cache = block.get();
    cache.CacheBytes = cacheBytes;
    cache.CacheCapacity = cacheBytes / (static_cast<std::uint64_t>(LongestLine) + 1);
    pointersToCache.reset(new std::uint64_t[cache.CacheCapacity]);
    cache.PointersToCache = pointersToCache.get();
  }
  TestHooks::ForgetHeldLines();
  NumberOfComparisons = 0;
  SortPointers(outcome.Pointers.data(), lines.Offsets.size(), mode, image, &cache, outcome.Counters);
  outcome.Comparisons = NumberOfComparisons;
  outcome.Caches = cache.NumberOfCaches;
  return outcome;
}

// True when pointers[1..] holds every line offset exactly once.
bool IsPermutation(const Lines& lines, const Outcome& outcome) {
  std::vector<std::uint64_t> sorted(outcome.Pointers.begin() + 1, outcome.Pointers.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted == lines.Offsets;
}

bool SameCounters(const Outcome& a, const Outcome& b) {
  return a.Pointers == b.Pointers && a.Counters.NumberOfSplittings == b.Counters.NumberOfSplittings &&
         a.Counters.NumberOfSwappings == b.Counters.NumberOfSwappings &&
         a.Counters.ProgressCount == b.Counters.ProgressCount && a.Comparisons == b.Comparisons;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzSupport::ScratchInput input;
  FuzzSupport::QuietStdout();
  FuzzSupport::ByteReader reader(data, size);
  std::uint8_t flags = reader.Byte();
  std::uint16_t cacheSelector = reader.Word();
  std::uint16_t cutSelector = reader.Word();
  unsigned repeat = 1 + reader.Byte() % 16;
  Lines lines = MakeLines(reader.Rest(), repeat);
  const std::uint64_t n = lines.Offsets.size();
  const std::uint64_t lineBytes = static_cast<std::uint64_t>(lines.Longest) + 1;

  input.Open(lines.Bytes);
  LongestLine = lines.Longest;
  // FileImage as the upload leaves it: the file, then LF padding.
  std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[lines.Bytes.size() + Tuning::WordPadding]);
  std::memcpy(image.get(), lines.Bytes.data(), lines.Bytes.size());
  std::memset(image.get() + lines.Bytes.size(), '\n', Tuning::WordPadding);

  // A Cache of 0 to n + 2 lines of the longest length, plus a few odd bytes.
  std::uint64_t cacheLines = cacheSelector % (n + 3);
  std::uint64_t cacheBytes = cacheLines * lineBytes + (flags >> 4) % lineBytes;

  if (flags & 1) {
    // The file is cut after indexing; only the modes that read it are affected.
    input.Truncate(cutSelector % (lines.Bytes.size() + 1));
    Outcome file = Sort(lines, AllExternal, nullptr, 0);
    FUZZ_CHECK(IsPermutation(lines, file));
    Outcome cached = Sort(lines, InternalExternal, nullptr, cacheBytes);
    FUZZ_CHECK(IsPermutation(lines, cached));
    input.Close();
    return 0;
  }

  std::vector<std::string> reference = lines.Text;
  std::sort(reference.begin(), reference.end());

  Outcome file = Sort(lines, AllExternal, nullptr, 0);
  FUZZ_CHECK(IsPermutation(lines, file));
  for (std::uint64_t k = 1; k <= n; ++k) {
    const std::string& line = reference[k - 1];
    FUZZ_CHECK(lines.Bytes.compare(file.Pointers[k], line.size(), line) == 0);
  }
  FUZZ_CHECK(file.Caches == 0);

  Outcome memory = Sort(lines, AllInternal, image.get(), 0);
  FUZZ_CHECK(SameCounters(memory, file));
  FUZZ_CHECK(memory.Caches == 0);

  Outcome cached = Sort(lines, InternalExternal, nullptr, cacheBytes);
  FUZZ_CHECK(SameCounters(cached, file));
  std::uint64_t capacity = cacheBytes / lineBytes;
  // A partition is loaded only with at least 129 lines and fewer lines than CacheCapacity.
  if (n < Tuning::CacheMinLoadLines || capacity <= Tuning::CacheMinLoadLines) {
    FUZZ_CHECK(cached.Caches == 0);
  }

  // A Cache with room for every line: the first step loads them all, once.
  Outcome whole = Sort(lines, InternalExternal, nullptr, (n + 1) * lineBytes);
  FUZZ_CHECK(SameCounters(whole, file));
  FUZZ_CHECK(whole.Caches == (n > Tuning::SmallInputLines && n >= Tuning::CacheMinLoadLines ? 1u : 0u));
  input.Close();
  return 0;
}
