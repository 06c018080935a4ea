// Checking one block of a file: the read of the block with a lead before it and a tail
// after it, the hash and count of every line that starts in the block, and the comparison
// of each such line with the line after it (also when that one starts in the next block).
// A line that runs past the tail is hashed and compared piece by piece from the file.
#define XXH_INLINE_ALL
#include "xxhash.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Checker.h"

namespace {

// What CheckBlock read: Data[0] is the byte at file offset Origin, End is one past the last.
struct ReadWindow {
  const char* Data = nullptr;
  std::uint64_t Origin = 0;
  std::uint64_t End = 0;
};

// The line before the current one, while the lines of a block are walked.
struct PreviousLine {
  const char* Bytes = nullptr;  // nullptr before the block's first line
  std::size_t Length = 0;       // LF included
  std::uint64_t Offset = 0;
  std::uint64_t Index = 0;  // among the block's lines
};

// Reads exactly count bytes at offset; a file that has become shorter than it was when
// opened is a failure too, since its lines are no longer those being tallied.
bool ReadExactly(const CheckedFile& file, std::uint64_t offset, char* buffer, std::size_t count, std::string& reason) {
  std::size_t got = 0;
  if (!CheckerPlatform::ReadAt(file.Handle, offset, buffer, count, got, reason)) return false;
  if (got == count) return true;
  reason = "it became shorter while it was read";
  return false;
}

// Reads the piece of at most StreamBytes at offset, stopping at the size the file had when
// opened; got is 0 at that end.
bool ReadPiece(const CheckedFile& file, std::uint64_t offset, char* buffer, std::size_t& got, std::string& reason) {
  got = offset >= file.Size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(StreamBytes, file.Size - offset));
  return got == 0 || ReadExactly(file, offset, buffer, got, reason);
}

// -1, 0 or 1 for two whole lines, each ending in its one LF, as raw unsigned bytes. An LF
// ends a line and appears nowhere else in it, so bytes up to the shorter length decide.
int CompareWholeLines(const char* a, std::size_t aLength, const char* b, std::size_t bLength) {
  int c = std::memcmp(a, b, std::min(aLength, bLength));
  if (c != 0) return c < 0 ? -1 : 1;
  return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

// Adds the line's XXH3-128 hash to sum.
void HashLine(const char* line, std::size_t length, Fingerprint& sum) {
  XXH128_hash_t hash = XXH3_128bits(line, length);
  AddToFingerprint(sum, hash.low64, hash.high64);
}

// Marks the pair of lines at before and after as the block's first disorder.
void RecordDisorder(BlockOutcome& outcome, std::uint64_t index, std::uint64_t before, std::uint64_t after, int c) {
  outcome.Disordered = true;
  outcome.Equal = c == 0;
  outcome.DisorderIndex = index;
  outcome.BeforeOffset = before;
  outcome.AfterOffset = after;
}

// Compares previous with the line at offset next, in memory when that line ends inside the
// window, else from the file; records a disorder. A next that is no line is not compared.
bool CompareWithNext(const CheckedFile& file, const ScanRules& rules, const ReadWindow& window,
                     const PreviousLine& previous, std::uint64_t next, BlockOutcome& outcome, std::string& reason) {
  if (!rules.CheckOrder || outcome.Disordered || next >= file.Size) return true;
  int c = 0;
  bool isLine = true;
  const char* line = window.Data + (next - window.Origin);
  const void* lf =
      next < window.End && previous.Bytes != nullptr ? std::memchr(line, '\n', window.End - next) : nullptr;
  if (lf != nullptr) {
    c = CompareWholeLines(previous.Bytes, previous.Length, line, static_cast<const char*>(lf) - line + 1);
  } else if (!CompareLinesInFile(file, previous.Offset, next, c, isLine, reason)) {
    return false;
  }
  if (isLine && OutOfOrder(c, rules)) RecordDisorder(outcome, previous.Index, previous.Offset, next, c);
  return true;
}

// Hashes the line at offset start whose first held bytes (no LF among them) are at bytes,
// reading the rest piece by piece up to its LF; length gets its bytes, LF included, or 0
// when the file ends before an LF (no line, nothing added to sum).
bool HashLongLine(const CheckedFile& file, std::uint64_t start, const char* bytes, std::size_t held, Fingerprint& sum,
                  std::uint64_t& length, std::string& reason) {
  XXH3_state_t state;
  XXH3_128bits_reset(&state);
  XXH3_128bits_update(&state, bytes, held);
  std::vector<char> piece(StreamBytes);
  length = 0;
  for (std::uint64_t at = start + held;;) {
    std::size_t got = 0;
    if (!ReadPiece(file, at, piece.data(), got, reason)) return false;
    if (got == 0) return true;
    const void* lf = std::memchr(piece.data(), '\n', got);
    std::size_t take = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - piece.data()) + 1 : got;
    XXH3_128bits_update(&state, piece.data(), take);
    at += take;
    if (lf == nullptr) continue;
    XXH128_hash_t hash = XXH3_128bits_digest(&state);
    AddToFingerprint(sum, hash.low64, hash.high64);
    length = at - start;
    return true;
  }
}

// The block's last line at offset at runs past the window: tallies it (or its bytes as
// trailing ones when no LF follows), compares it with the line before and the line after.
bool FinishLongLine(const CheckedFile& file, const ScanRules& rules, const ReadWindow& window,
                    const PreviousLine& previous, std::uint64_t at, BlockOutcome& outcome, std::string& reason) {
  std::uint64_t length = 0;
  const char* held = window.Data + (at - window.Origin);
  if (window.End < file.Size && !HashLongLine(file, at, held, window.End - at, outcome.Sum, length, reason))
    return false;
  if (length == 0) {
    outcome.TrailingBytes = file.Size - at;
    return true;
  }
  ++outcome.Lines;
  outcome.LineBytes += length;
  if (previous.Bytes != nullptr && !CompareWithNext(file, rules, window, previous, at, outcome, reason)) return false;
  PreviousLine self{nullptr, 0, at, outcome.Lines - 1};  // compared from the file alone
  return CompareWithNext(file, rules, window, self, at + length, outcome, reason);
}

// Offset of the first line that starts in the block from blockStart to blockEnd: after the
// first LF from blockStart - 1 on; blockEnd when no line starts there.
std::uint64_t FirstLineStart(const ReadWindow& window, std::uint64_t blockStart, std::uint64_t blockEnd) {
  if (blockStart == 0) return 0;
  const char* from = window.Data + (blockStart - 1 - window.Origin);
  const void* lf = std::memchr(from, '\n', blockEnd - blockStart);
  return lf == nullptr ? blockEnd : blockStart + static_cast<std::uint64_t>(static_cast<const char*>(lf) - from);
}

}  // namespace

bool CheckBlock(const CheckedFile& file, const ScanRules& rules, std::uint64_t block, char* buffer,
                BlockOutcome& outcome, std::string& reason) {
  outcome = BlockOutcome{};
  std::uint64_t blockStart = block * BlockBytes;
  std::uint64_t blockEnd = std::min<std::uint64_t>(file.Size, blockStart + BlockBytes);
  ReadWindow window{buffer, block == 0 ? 0 : blockStart - LeadBytes, std::min(file.Size, blockEnd + TailBytes)};
  if (!ReadExactly(file, window.Origin, buffer, window.End - window.Origin, reason)) return false;
  PreviousLine previous;
  std::uint64_t at = FirstLineStart(window, blockStart, blockEnd);
  // Each pass tallies the line at offset at, which starts in the block; the window holds
  // it up to the tail, so only a line that has no LF there leaves the loop early.
  while (at < blockEnd) {
    const char* line = window.Data + (at - window.Origin);
    const void* lf = std::memchr(line, '\n', window.End - at);
    if (lf == nullptr) return FinishLongLine(file, rules, window, previous, at, outcome, reason);
    std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - line) + 1;
    HashLine(line, length, outcome.Sum);
    if (rules.CheckOrder && previous.Bytes != nullptr && !outcome.Disordered) {
      int c = CompareWholeLines(previous.Bytes, previous.Length, line, length);
      if (OutOfOrder(c, rules)) RecordDisorder(outcome, previous.Index, previous.Offset, at, c);
    }
    previous = PreviousLine{line, length, at, outcome.Lines};
    ++outcome.Lines;
    outcome.LineBytes += length;
    at += length;
  }
  if (previous.Bytes == nullptr) return true;
  return CompareWithNext(file, rules, window, previous, at, outcome, reason);
}

bool CompareLinesInFile(const CheckedFile& file, std::uint64_t first, std::uint64_t second, int& comparison,
                        bool& isLine, std::string& reason) {
  std::vector<char> a(StreamBytes), b(StreamBytes);
  bool decided = false;  // comparison holds the answer; what is left is to find second's LF
  comparison = 0;
  for (;;) {
    std::size_t gotA = 0, gotB = 0;
    if (!decided && !ReadPiece(file, first, a.data(), gotA, reason)) return false;
    if (!ReadPiece(file, second, b.data(), gotB, reason)) return false;
    isLine = gotB != 0;
    if (!isLine) return true;
    std::size_t from = 0;  // where second's LF is looked for in this piece
    if (!decided) {
      std::size_t count = std::min(gotA, gotB), k = 0;
      while (k < count && a[k] == b[k] && a[k] != '\n') ++k;
      if (k < count && a[k] == b[k]) return true;  // both LFs at once: the same line
      if (k == count) {
        if (gotA == 0) {
          reason = "it changed while it was read";
          return false;
        }
        first += count;
        second += count;
        continue;
      }
      comparison = static_cast<unsigned char>(a[k]) < static_cast<unsigned char>(b[k]) ? -1 : 1;
      decided = true;
      from = k;
    }
    if (std::memchr(b.data() + from, '\n', gotB - from) != nullptr) return true;
    second += gotB;
  }
}

bool ShowLineAt(const CheckedFile& file, std::uint64_t offset, ShownLine& shown, std::string& reason) {
  shown = ShownLine{};
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(ShownBytes, file.Size - offset));
  if (!ReadExactly(file, offset, shown.Bytes, want, reason)) return false;
  const void* lf = std::memchr(shown.Bytes, '\n', want);
  shown.Length = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - shown.Bytes) + 1 : want;
  shown.Cut = lf == nullptr;
  return true;
}
