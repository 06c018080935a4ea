// The record comparison and the order check: chosen cases, and the word-at-a-time
// comparison against the plain byte-by-byte definition on random records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RecordGenerator.h"
#include "RecordOrder.h"

namespace {

// A record alone in a heap block of exactly RecordLength bytes, so that the sanitizer build
// catches any read past the record.
using Record = std::unique_ptr<unsigned char[]>;

Record MakeRecord(const std::string& bytes, unsigned char filler = '~') {
  Record record(new unsigned char[RecordLength]);
  std::memset(record.get(), filler, RecordLength);
  std::memcpy(record.get(), bytes.data(), std::min(bytes.size(), RecordLength));
  return record;
}

// The comparison as defined, one byte at a time; only for records that hold an LF.
int BytewiseCompare(const unsigned char* a, const unsigned char* b) {
  for (std::size_t k = 0;; ++k) {
    int d = static_cast<int>(a[k]) - static_cast<int>(b[k]);
    if (d != 0) return d < 0 ? -1 : 1;
    if (b[k] == '\n') return 0;
  }
}

struct CompareCase {
  const char* Name;
  std::string A, B;
  int Expected;
};

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

const CompareCase CompareCases[] = {
    {"Less", "a\n", "b\n", -1},
    {"Greater", "b\n", "a\n", 1},
    {"EqualKeysOtherTails", "key\nfirst", "key\nsecond", 0},
    {"LfBeforeGreaterByte", "ab\n", "ab\x0b\n", -1},  // LF (10) sorts before 11
    {"LfAfterSmallerByte", "ab\n", "ab\t\n", 1},      // TAB (9) sorts before LF
    {"ShortestKeyAfterLowBytes", "\n", "\x01\n", 1},  // LF is 10, not the end of a string
    {"HighBytesAreUnsigned", "\x80\n", "z\n", 1},
    {"HighBytesAmongThemselves", "\xff\n", "\xfe\n", 1},
    {"ZeroByteInKey", std::string("a\0b\n", 4), std::string("a\0c\n", 4), -1},
    {"DifferenceInByte7", Repeat('a', 7) + "b\n", Repeat('a', 7) + "c\n", -1},
    {"DifferenceInByte8", Repeat('a', 8) + "c\n", Repeat('a', 8) + "b\n", 1},
    {"LfInByte8", Repeat('a', 8) + "\n", Repeat('a', 8) + "a\n", -1},
    {"DifferenceInByte127", Repeat('a', 127) + "b\n", Repeat('a', 127) + "a\n", 1},
    {"DifferenceInByte128", Repeat('a', 128) + "a\n", Repeat('a', 128) + "b\n", -1},
    {"EqualWithLfInTheLastByte", Repeat('a', 129) + "\n", Repeat('a', 129) + "\n", 0},
    {"LfAgainstByteInTheLastByte", Repeat('a', 129) + "\n", Repeat('a', 129) + "b", -1},
    {"BytesAfterALateLfIgnored", Repeat('a', 126) + "\nxy", Repeat('a', 126) + "\nzz", 0},
    // Records without an LF are refused by the program; the comparison still stays inside them.
    {"NoLfEqual", Repeat('q', 130), Repeat('q', 130), 0},
    {"NoLfDifferentLastByte", Repeat('q', 129) + "r", Repeat('q', 129) + "s", -1},
};

void PrintTo(const CompareCase& c, std::ostream* out) { *out << c.Name; }

class CompareRecordsCaseTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareRecordsCaseTest, GivesTheExpectedOrderBothWays) {
  const CompareCase& c = GetParam();
  Record a = MakeRecord(c.A), b = MakeRecord(c.B);
  EXPECT_EQ(CompareRecords(a.get(), b.get()), c.Expected);
  EXPECT_EQ(CompareRecords(b.get(), a.get()), -c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareRecordsCaseTest, ::testing::ValuesIn(CompareCases),
                         [](const ::testing::TestParamInfo<CompareCase>& param) { return param.param.Name; });

// Random pairs that share a prefix of random length, each with its first LF anywhere from
// byte 0 to byte 129, over all byte values: the result must be the bytewise one.
TEST(CompareRecords, MatchesTheBytewiseDefinitionOnRandomRecords) {
  RecordGen::Random random(2024);
  // Bytes next to LF's value and at the ends of the range; LF itself comes one time in 64.
  const unsigned char alphabet[] = {0, 1, 9, 11, 'a', 'b', 0x7f, 0x80, 0xfe, 0xff};
  int results[3] = {0, 0, 0};
  for (int pair = 0; pair < 1000000; ++pair) {
    Record a = MakeRecord(""), b = MakeRecord("");
    bool smallAlphabet = pair % 2 == 0;  // few byte values: long common prefixes and ties
    auto randomByte = [&]() -> unsigned char {
      if (!smallAlphabet) return static_cast<unsigned char>(random.Next());
      std::uint32_t pick = random.Below(64);
      return pick == 0 ? '\n' : alphabet[pick % sizeof alphabet];
    };
    for (std::size_t k = 0; k < RecordLength; ++k) a[k] = randomByte();
    a[random.Below(RecordLength)] = '\n';  // at least one LF; random bytes may hold earlier ones
    // b repeats a's first bytes, then goes its own way; an LF of a in there is b's too.
    std::size_t shared = random.Below(RecordLength + 1);
    std::memcpy(b.get(), a.get(), shared);
    for (std::size_t k = shared; k < RecordLength; ++k) b[k] = randomByte();
    if (shared < RecordLength && pair % 3 == 0) b[shared] = '\n';  // b's LF where the records first differ
    if (std::memchr(b.get(), '\n', RecordLength) == nullptr)
      b[shared + random.Below(static_cast<std::uint32_t>(RecordLength - shared))] = '\n';
    int expected = BytewiseCompare(a.get(), b.get());
    ASSERT_EQ(CompareRecords(a.get(), b.get()), expected) << "pair " << pair << ", shared prefix " << shared;
    ++results[expected + 1];
  }
  // Each outcome must have occurred often, or the generator missed a path.
  for (int count : results)
    EXPECT_GT(count, 100000) << "outcomes -1, 0, 1: " << results[0] << ", " << results[1] << ", " << results[2];
}

// Slots with records given by their keys and tails.
std::vector<RecordSlot> SlotsOf(const std::vector<std::string>& records) {
  std::vector<RecordSlot> slots(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::memset(slots[i].Record, '~', RecordLength);
    std::memcpy(slots[i].Record, records[i].data(), records[i].size());
    slots[i].Ordinal = static_cast<std::int32_t>(i);
  }
  return slots;
}

struct OrderCase {
  const char* Name;
  std::vector<std::string> Records;
  std::int32_t Expected;  // first index out of order, 0 when sorted
};

const OrderCase OrderCases[] = {
    {"Empty", {}, 0},
    {"One", {"z\n"}, 0},
    {"Ascending", {"a\n", "ab\n", "b\n", "\x80\n"}, 0},
    {"EqualKeysOtherTails", {"a\nzz", "a\naa", "a\nmm"}, 0},
    {"FirstPairOutOfOrder", {"b\n", "a\n", "c\n"}, 1},
    {"LastPairOutOfOrder", {"a\n", "b\n", "c\n", "b\n"}, 3},
    {"TheFirstOfSeveralBreaks", {"a\n", "c\n", "b\n", "e\n", "d\n"}, 2},
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.Name; }

class OrderCheckTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderCheckTest, FindsTheFirstRecordSmallerThanItsPredecessor) {
  std::vector<RecordSlot> slots = SlotsOf(GetParam().Records);
  EXPECT_EQ(FindUnsortedIndex(slots.data(), static_cast<std::int32_t>(slots.size())), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, OrderCheckTest, ::testing::ValuesIn(OrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& param) { return param.param.Name; });

}  // namespace
