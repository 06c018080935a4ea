#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "LineCompare.h"
#include "LineFixture.h"
#include "QuicksortEngine.h"
#include "TestHooks.h"

namespace {

// Bytewise definition: unsigned bytes, a difference decides, equal bytes with an LF in the
// second line mean equal lines.
int ReferenceCompare(const std::string& a, const std::string& b) {
  for (std::size_t i = 0;; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (y == '\n') return 0;
  }
}

struct OrderCase {
  const char* Name;
  std::string First;  // without LF
  std::string Second;
  int Expected;
};

const OrderCase OrderCases[] = {
    {"prefix before longer line", "ab", "abc", -1},
    {"TAB sorts before LF", "ab", "ab\t", 1},
    {"CR LF after bare LF", "ab\r", "ab", 1},
    {"identical lines", "same", "same", 0},
    {"empty lines", "", "", 0},
    {"empty before anything above LF", "", "a", -1},
    {"NUL sorts before LF", "x", std::string("x\0", 2), 1},
    {"bytes above 127 are large", "\x7f", "\x80", -1},
    {"0xFF after ASCII", "\xff", "z", 1},
    {"difference after a word", "0123456789abcdefX", "0123456789abcdefY", -1},
    {"difference at byte 2048", std::string(2048, 'q') + "a", std::string(2048, 'q') + "b", -1},
    {"longest lines equal", std::string(2049, 'z'), std::string(2049, 'z'), 0},
};

TEST(CompareLines, ByteOrderInBothForms) {
  for (const OrderCase& c : OrderCases) {
    LineFixture fixture({c.First, c.Second});
    std::uint64_t a = fixture.Offsets[0], b = fixture.Offsets[1];
    EXPECT_EQ(CompareLines(a, b, fixture.Image.data(), AllInternal), c.Expected) << c.Name << " (memory)";
    EXPECT_EQ(CompareLines(a, b, nullptr, AllExternal), c.Expected) << c.Name << " (file)";
    EXPECT_EQ(CompareLines(b, a, fixture.Image.data(), AllInternal), -c.Expected) << c.Name << " (memory, swapped)";
    EXPECT_EQ(CompareLines(b, a, nullptr, AllExternal), -c.Expected) << c.Name << " (file, swapped)";
    EXPECT_EQ(NumberOfComparisons, 4u) << c.Name << ": every call counts";
  }
}

// The keyed entry of the line at offset, as the image form's sort makes it.
std::uint64_t KeyedEntry(const LineFixture& fixture, std::uint64_t offset, unsigned offsetBits,
                         std::size_t keyStart = 0) {
  std::uint64_t entry = offset;
  AttachLineKeys(&entry, 0, 0, fixture.Image.data(), offsetBits, keyStart);
  return entry;
}

// Offset widths from the least that holds every offset up to 63: keys of 63 bits down to one,
// cut inside a byte as well as at byte edges.
std::vector<unsigned> OffsetWidths(const LineFixture& fixture) {
  unsigned least = KeyedOffsetBits(fixture.Offsets.back());
  std::vector<unsigned> widths;
  for (unsigned bits : {least, 20u, 28u, 29u, 32u, 36u, 40u, 56u, 57u, 62u, 63u})
    if (bits >= least) widths.push_back(bits);
  return widths;
}

struct KeyCase {
  const char* Name;
  std::vector<std::string> Lines;  // lines 0 and 1 are compared; the rest follow them
  int Expected;
};

const KeyCase KeyCases[] = {
    {"equal short lines, different bytes after their LFs", {"ab", "ab", "XYZW"}, 0},
    {"empty lines, different bytes after their LFs", {"", "", "\x01\x02"}, 0},
    {"LF at every key byte against a longer line", {"abcdef", "abcdefg"}, -1},
    {"difference in the last key byte", {"abcdefgA", "abcdefgB"}, -1},
    {"difference just past the key", {"abcdefghA", "abcdefghB"}, -1},
    {"difference in the fifth byte, cut by a narrow key", {"abcd\x7f", "abcd\x80"}, -1},
    {"shorter line before a TAB", {"abc", "abc\t"}, 1},
    {"equal eight bytes, then an end against a NUL", {"abcdefgh", std::string("abcdefgh\0", 9)}, 1},
    {"high bytes in the key", {"\xff\xfe", "\xff\xff"}, -1},
    {"equal nine-byte lines", {"123456789", "123456789"}, 0},
};

TEST(CompareKeyedLines, KeysDecideAsTheBytesDoAndEveryCallCounts) {
  for (const KeyCase& c : KeyCases) {
    LineFixture fixture(c.Lines, true);
    for (unsigned bits : OffsetWidths(fixture)) {
      SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(bits) + " offset bits");
      std::uint64_t a = KeyedEntry(fixture, fixture.Offsets[0], bits);
      std::uint64_t b = KeyedEntry(fixture, fixture.Offsets[1], bits);
      NumberOfComparisons = 0;
      EXPECT_EQ(CompareKeyedLines(a, b, fixture.Image.data(), bits, 0), c.Expected);
      EXPECT_EQ(CompareKeyedLines(b, a, fixture.Image.data(), bits, 0), -c.Expected);
      EXPECT_EQ(CompareKeyedLines(a, a, fixture.Image.data(), bits, 0), 0);
      EXPECT_EQ(NumberOfComparisons, 3u);
    }
  }
}

TEST(CompareKeyedLines, DetachingGivesBackTheOffsets) {
  LineFixture fixture({"one", "two", "three", "", "\xff\xff\xff\xff\xff\xff\xff\xff\xff"}, true);
  for (unsigned bits : OffsetWidths(fixture)) {
    std::vector<std::uint64_t> pointers = fixture.Pointers();
    AttachLineKeys(pointers.data(), 1, pointers.size() - 1, fixture.Image.data(), bits, 0);
    EXPECT_NE(pointers, fixture.Pointers()) << bits << " offset bits: the keys are in the entries";
    DetachLineKeys(pointers.data(), 1, pointers.size() - 1, bits);
    EXPECT_EQ(pointers, fixture.Pointers()) << bits << " offset bits";
  }
}

struct PrefixCase {
  const char* Name;
  std::vector<std::string> Lines;
  std::size_t Shared;
};

TEST(KeyImageLines, KeysStartAfterTheBytesEveryLineShares) {
  const std::string path = "/usr/share/doc/a-long-package-name/";  // 35 bytes, past two blocks
  const PrefixCase cases[] = {
      {"first bytes differ", {"abc", "xbc", "abc"}, 0},
      {"one line", {"lonely"}, 6},
      {"identical lines", {"same", "same", "same"}, 4},
      {"a line that is the shared part itself", {"abcdef", "abc", "abcxyz"}, 3},
      {"the shorter line comes first", {"abc", "abcdef"}, 3},
      {"an empty line", {"abc", "", "abc"}, 0},
      {"a long shared path", {path + "x", path + "y", path + "z/w"}, path.size()},
      {"the last line differs early", {path + "x", path + "y", "/usr/share/man"}, 11},
      {"a difference at byte 16", {std::string(16, 'q') + "a", std::string(16, 'q') + "b"}, 16},
  };
  for (const PrefixCase& c : cases) {
    LineFixture fixture(c.Lines, true);
    std::vector<std::uint64_t> pointers = fixture.Pointers();
    ImageLines lines = KeyImageLines(pointers.data(), 1, pointers.size() - 1, fixture.Image.data());
    EXPECT_EQ(lines.KeyStart, c.Shared) << c.Name;
    EXPECT_EQ(lines.OffsetBits, KeyedOffsetBits(fixture.Offsets.back())) << c.Name;
    DetachLineKeys(pointers.data(), 1, pointers.size() - 1, lines.OffsetBits);
    EXPECT_EQ(pointers, fixture.Pointers()) << c.Name;
  }
}

TEST(CompareLines, LineWithItselfIsEqualAndCounted) {
  LineFixture fixture({"abc", "abd"});
  EXPECT_EQ(CompareLines(0, 0, fixture.Image.data(), AllInternal), 0);
  EXPECT_EQ(CompareLines(4, 4, nullptr, AllExternal), 0);
  EXPECT_EQ(NumberOfComparisons, 2u);
}

TEST(CompareLines, WordCompareAgreesWithBytewiseOnRandomLines) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> lines = RandomLines(40, static_cast<unsigned>(round), 40);
    // Long shared prefixes put the decision at every position inside and across words.
    std::string prefix(random() % 30, 'p');
    for (std::string& line : lines) line = prefix + line;
    LineFixture fixture(lines);
    ASSERT_GE(SharedLinePrefix(fixture.Pointers().data(), 1, lines.size(), fixture.Image.data()), prefix.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      for (std::size_t j = 0; j < lines.size(); ++j) {
        int expected = ReferenceCompare(lines[i] + '\n', lines[j] + '\n');
        ASSERT_EQ(CompareLines(fixture.Offsets[i], fixture.Offsets[j], fixture.Image.data(), AllInternal), expected);
        ASSERT_EQ(CompareLines(fixture.Offsets[i], fixture.Offsets[j], nullptr, AllExternal), expected);
        for (unsigned bits : {KeyedOffsetBits(fixture.Offsets.back()), 36u}) {
          ASSERT_EQ(CompareKeyedLines(KeyedEntry(fixture, fixture.Offsets[i], bits, prefix.size()),
                                      KeyedEntry(fixture, fixture.Offsets[j], bits, prefix.size()),
                                      fixture.Image.data(), bits, prefix.size()),
                    expected)
              << bits << " offset bits, keys after the shared " << prefix.size() << " bytes";
        }
      }
    }
  }
}

TEST(CompareLines, BlockCompareAgreesWithBytewiseAtEveryPosition) {
  // The compare steps 16 bytes at a time: lengths around the 8, 16 and 32 byte edges and at
  // the longest, a difference (or an end) at every position of them, bytes that sort both
  // ways, both lines at every alignment, and the second line ending at the image's padding
  // (ASan sees any read past it).
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 40; ++length) lengths.push_back(length);
  for (std::size_t length : {47u, 48u, 49u, 63u, 64u, 65u, 2031u, 2032u, 2033u, 2047u, 2048u, 2049u})
    lengths.push_back(length);
  const char differences[][2] = {{'a', 'b'}, {'\x7f', '\x80'}, {'\0', '\xff'}, {'\t', 'q'}, {'\r', 'r'}};
  for (std::size_t length : lengths) {
    std::vector<std::size_t> positions;
    for (std::size_t at = 0; at <= length; ++at)
      if (length <= 64 || at < 40 || at + 40 > length) positions.push_back(at);
    for (std::size_t at : positions) {
      for (const auto& pair : differences) {
        std::string shared(length, 'm');
        for (std::size_t k = 0; k < length; ++k) shared[k] = static_cast<char>('A' + k % 50);
        // at == length: the first line is the shorter one, a prefix of the second.
        std::string first = at < length ? shared.substr(0, at) + pair[0] + shared.substr(at + 1) : shared;
        std::string second = at < length ? shared.substr(0, at) + pair[1] + shared.substr(at + 1) : shared + pair[1];
        if (second.size() > static_cast<std::size_t>(Tuning::MaxLongestLine)) second.pop_back();
        int expected = ReferenceCompare(first + '\n', second + '\n');
        for (std::size_t lead : {0u, 1u, 7u, 15u}) {
          LineFixture fixture({std::string(lead, 'L'), first, second}, true);
          std::uint64_t a = fixture.Offsets[1], b = fixture.Offsets[2];
          const std::uint8_t* image = fixture.Image.data();
          SCOPED_TRACE("length " + std::to_string(length) + ", at " + std::to_string(at) + ", lead " +
                       std::to_string(lead));
          ASSERT_EQ(CompareLines(a, b, image, AllInternal), expected);
          ASSERT_EQ(CompareLines(b, a, image, AllInternal), -expected);
          ASSERT_EQ(CompareLines(b, b, image, AllInternal), 0);
        }
      }
    }
  }
}

TEST(CompareLines, VectorMasksAgreeWithThePortableForm) {
  // Every byte value at every position of a block, against every other value there.
  std::mt19937 random(11);
  std::uint8_t a[16], b[16];
  for (int round = 0; round < 4096; ++round) {
    for (int k = 0; k < 16; ++k) a[k] = static_cast<std::uint8_t>(random());
    for (int k = 0; k < 16; ++k) b[k] = random() % 2 ? a[k] : static_cast<std::uint8_t>(random());
    std::uint8_t value = static_cast<std::uint8_t>(round % 256);
    a[round % 16] = value;
    ASSERT_EQ(SorterPlatform::ByteMask16(a, value), SorterPlatform::PortableByteMask16(a, value));
    ASSERT_EQ(SorterPlatform::DifferMask16(a, b), SorterPlatform::PortableDifferMask16(a, b));
    ASSERT_NE(SorterPlatform::ByteMask16(a, value) & (1u << (round % 16)), 0u);
  }
}

TEST(LineLength, PaddedCopyAgreesWithTheLibraryScan) {
  // Every limit up to three blocks and every LF position in and past it, in a buffer of
  // exactly the limit plus the padding (ASan sees any read past it); the padding holds an LF
  // or not, and must never count either way. The copy holds the line's bytes.
  for (std::size_t bytes = 0; bytes <= 48; ++bytes) {
    for (std::size_t lfAt = 0; lfAt <= bytes + 1; ++lfAt) {
      for (std::uint8_t padding : {std::uint8_t{'\n'}, std::uint8_t{'p'}}) {
        std::vector<std::uint8_t> buffer(bytes + Tuning::WordPadding, padding);
        std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bytes), 'x');
        if (lfAt < buffer.size()) buffer[lfAt] = '\n';
        std::vector<std::uint8_t> out(bytes + 15, 0);
        std::size_t expected = LineBytesWithin(buffer.data(), bytes);
        ASSERT_EQ(CopyPaddedLine(out.data(), buffer.data(), bytes), expected)
            << "limit " << bytes << ", LF at " << lfAt;
        ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(expected), out.begin()))
            << "limit " << bytes << ", LF at " << lfAt;
      }
    }
  }
}

TEST(CompareLines, ShortReadOfAChangedFileStaysInsideTheBuffers) {
  // The index said the longest line has 2049 bytes; the file now ends inside the lines.
  LineFixture fixture({std::string(2049, 'a'), std::string(2049, 'a')});
  TestSupport::WriteFile(fixture.Path(), std::string(3000, 'a'));
  TestHooks::ForgetHeldLines();
  EXPECT_EQ(CompareLines(0, 2050, nullptr, AllExternal), 1) << "the full line sorts after the cut one";
  EXPECT_EQ(CompareLines(4100, 4100 + 2050, nullptr, AllExternal), 0) << "two lines past the end are empty";
}

}  // namespace
