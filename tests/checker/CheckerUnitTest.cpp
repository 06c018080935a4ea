// The checker's pieces that a whole run shows only in part: the digit groups of its counts,
// the fingerprint's carry and wrap, the order rules, and the comparison of lines read piece
// by piece from the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Checker.h"
#include "RunProgram.h"

namespace {

using TestSupport::ScratchDir;
using TestSupport::WriteFile;

TEST(CheckerGroupDigits, CommaEveryThreeDigits) {
  EXPECT_EQ(GroupDigits(0), "0");
  EXPECT_EQ(GroupDigits(999), "999");
  EXPECT_EQ(GroupDigits(1000), "1,000");
  EXPECT_EQ(GroupDigits(1234567), "1,234,567");
  EXPECT_EQ(GroupDigits(UINT64_MAX), "18,446,744,073,709,551,615");
}

TEST(CheckerFingerprint, CarriesIntoTheHighHalfAndWrapsAt128Bits) {
  Fingerprint sum;
  AddToFingerprint(sum, UINT64_MAX, 0);
  AddToFingerprint(sum, 1, 0);
  EXPECT_EQ(sum.Low, 0u);
  EXPECT_EQ(sum.High, 1u);
  AddToFingerprint(sum, 0, UINT64_MAX);  // 2^128: back to zero
  EXPECT_EQ(sum.Low, 0u);
  EXPECT_EQ(sum.High, 0u);
}

TEST(CheckerOrder, RulesForEveryComparison) {
  struct Row {
    ScanRules Rules;
    bool Before, Equal, After;  // out of order when the first line compares -1, 0, 1 to the next
  };
  for (const Row& row : {Row{{true, false, false}, false, false, true}, Row{{true, false, true}, false, true, true},
                         Row{{true, true, false}, true, false, false}, Row{{true, true, true}, true, true, false}}) {
    EXPECT_EQ(OutOfOrder(-1, row.Rules), row.Before);
    EXPECT_EQ(OutOfOrder(0, row.Rules), row.Equal);
    EXPECT_EQ(OutOfOrder(1, row.Rules), row.After);
  }
}

// Lines compared from the file: the answer of a plain byte comparison with the LF, also
// when the lines run over several pieces, and no answer for bytes without an LF.
TEST(CheckerCompareLinesInFile, MatchesTheByteOrderAcrossPieces) {
  const std::string longA = std::string(3 * StreamBytes + 5, 'q');
  struct Row {
    std::string First, Second;  // First ends in its LF; Second may lack one
    bool IsLine;
    int Comparison;
  };
  const Row rows[] = {
      {"ab\n", "ab\n", true, 0},
      {"ab\n", "ab\t\n", true, 1},  // LF (10) after TAB (9)
      {"ab\n", "abc\n", true, -1},
      {"ab\n", "ab\r\n", true, -1},
      {"a\xff\n", "a\x01\n", true, 1},
      {longA + "\n", longA + "\n", true, 0},
      {longA + "b\n", longA + "a\n", true, 1},
      {longA + "\n", longA + "a" + std::string(StreamBytes, 'z') + "\n", true, -1},
      {"ab\n", "ab", false, 0},        // bytes at the end without an LF
      {"b\n", "a" + longA, false, 0},  // decided at once, yet no LF follows
  };
  for (const Row& row : rows) {
    ScratchDir dir;
    WriteFile(dir / "pair.txt", row.First + row.Second);
    CheckedFile file;
    ASSERT_TRUE(OpenCheckedFile((dir / "pair.txt").c_str(), file));
    int comparison = 7;
    bool isLine = false;
    std::string reason;
    ASSERT_TRUE(CompareLinesInFile(file, 0, row.First.size(), comparison, isLine, reason)) << reason;
    EXPECT_EQ(isLine, row.IsLine) << row.First.size() << " and " << row.Second.size() << " bytes";
    if (row.IsLine) {
      EXPECT_EQ(comparison, row.Comparison) << row.First.size() << " and " << row.Second.size();
    }
    CheckerPlatform::CloseFile(file.Handle);
  }
}

}  // namespace
