// Fuzz target: CompareLines on two arbitrary lines, in the memory form at every alignment,
// in the file form, and keyed as the image form's sort keys them, against a byte-by-byte
// reference; the result must be antisymmetric and every call counted. The lines lie in one
// block of exactly the size the sorter promises (the lines, then Tuning::WordPadding bytes),
// so the word-at-a-time scan may not read a byte past it. The bytes between and after the lines are taken from the
// input too: they must never change a result.
//
// Input: a layout byte (alignments of the two lines: bits 0-2 and 7 the lead, 3-5 the gap,
// 6 filler padding), a filler byte, then the text; the
// first line runs to the first LF of the text, the second to the next one (an LF is added
// where the text ends first), each cut to at most 2049 bytes before its LF.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "QuicksortEngine.h"
#include "SorterInput.h"
#include "Tuning.h"

namespace {

// Unsigned bytes from index 0; a difference decides, equal bytes that are LF mean equal.
int ReferenceCompare(const std::string& a, const std::string& b) {
  for (std::size_t i = 0;; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (y == '\n') return 0;
  }
}

// The next line of text from at, with its LF, at most 2049 bytes before it.
std::string TakeLine(const std::string& text, std::size_t& at) {
  std::size_t lf = text.find('\n', at);
  std::size_t end = lf == std::string::npos ? text.size() : lf;
  std::size_t length = std::min<std::size_t>(end - at, Tuning::MaxLongestLine);
  std::string line = text.substr(at, length) + "\n";
  at = std::min(text.size(), lf == std::string::npos || end - at > length ? at + length : lf + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzSupport::ScratchInput input;
  FuzzSupport::QuietStdout();
  FuzzSupport::ByteReader reader(data, size);
  std::uint8_t layout = reader.Byte();
  char filler = static_cast<char>(reader.Byte());
  std::string text = reader.Rest();
  std::size_t at = 0;
  std::string first = TakeLine(text, at);
  std::string second = TakeLine(text, at);

  // Block: [lead][first][gap][second][padding]; lead and gap set the alignments, the lead
  // at every offset within a 16-byte block.
  std::size_t lead = (layout & 7) + (layout & 128 ? 8 : 0);
  std::size_t gap = (layout >> 3) & 7;
  std::string block = std::string(lead, filler) + first + std::string(gap, filler) + second;
  std::uint64_t a = lead;
  std::uint64_t b = lead + first.size() + gap;
  std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[block.size() + Tuning::WordPadding]);
  std::memcpy(memory.get(), block.data(), block.size());
  // The image and the Cache end in LF padding; (layout & 64) tries filler bytes instead,
  // which a scan must not reach either.
  std::memset(memory.get() + block.size(), layout & 64 ? filler : '\n', Tuning::WordPadding);

  int expected = ReferenceCompare(first, second);
  FUZZ_CHECK(ReferenceCompare(second, first) == -expected);
  LongestLine = static_cast<std::int32_t>(std::max(first.size(), second.size()) - 1);
  NumberOfComparisons = 0;
  FUZZ_CHECK(CompareLines(a, b, memory.get(), AllInternal) == expected);
  FUZZ_CHECK(CompareLines(b, a, memory.get(), InternalExternal) == -expected);
  FUZZ_CHECK(CompareLines(a, a, memory.get(), AllInternal) == 0);
  FUZZ_CHECK(CompareLines(b, b, memory.get(), AllInternal) == 0);

  // The file form reads LongestLine + 1 bytes at each offset, short at the end of the file.
  input.Open(block);
  FUZZ_CHECK(CompareLines(a, b, nullptr, AllExternal) == expected);
  FUZZ_CHECK(CompareLines(b, a, nullptr, AllExternal) == -expected);
  FUZZ_CHECK(CompareLines(b, b, nullptr, AllExternal) == 0);
  FUZZ_CHECK(NumberOfComparisons == 7);

  // The keyed entries of the image form, with the narrowest offsets (the widest keys), a key
  // cut inside its fifth byte, and a key of one bit, keyed from the first byte and after the
  // bytes that the two lines share: the keys must decide as the bytes do.
  std::uint64_t both[2] = {a, b};
  const std::size_t sharedBytes = SharedLinePrefix(both, 0, 1, memory.get());
  FUZZ_CHECK(first.compare(0, sharedBytes, second, 0, sharedBytes) == 0);
  FUZZ_CHECK(first.find('\n') >= sharedBytes && second.find('\n') >= sharedBytes);
  FUZZ_CHECK(sharedBytes == first.size() - 1 || sharedBytes == second.size() - 1 ||
             first[sharedBytes] != second[sharedBytes]);
  for (std::size_t keyStart : {std::size_t{0}, sharedBytes}) {
    for (unsigned bits : {KeyedOffsetBits(b), 29u + (filler & 7), 63u}) {
      if (bits < KeyedOffsetBits(b)) continue;
      std::uint64_t entries[2] = {a, b};
      AttachLineKeys(entries, 0, 1, memory.get(), bits, keyStart);
      NumberOfComparisons = 0;
      FUZZ_CHECK(CompareKeyedLines(entries[0], entries[1], memory.get(), bits, keyStart) == expected);
      FUZZ_CHECK(CompareKeyedLines(entries[1], entries[0], memory.get(), bits, keyStart) == -expected);
      FUZZ_CHECK(NumberOfComparisons == 2);
      DetachLineKeys(entries, 0, 1, bits);
      FUZZ_CHECK(entries[0] == a && entries[1] == b);
    }
  }
  input.Close();
  return 0;
}
