// What the end-to-end runs of the built sorter share, natively (tests/sorter,
// tests/reliability) and for the Windows build under wine (tests/windows): inputs and their
// reference order, the masking of the console report, the expected full reports and the
// failure rows with their checks.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace TestSupport {

// The number in a grouped text ("1,234" is 1234), as the report prints its counts.
inline std::uint64_t NumberOf(const std::string& grouped) {
  std::string digits;
  for (char c : grouped)
    if (c != ',') digits += c;
  return std::stoull(digits);
}

// Whether this process may run on at least count processors, and taskset can pin a child.
inline bool CanPin(int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < count) return false;
  return std::system("taskset -c 0 true > /dev/null 2>&1") == 0;
}

// The lines, each ended by an LF.
inline std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The lines of bytes (each with its LF) in byte order, joined; descending when asked.
// Bytes after the last LF are no line. std::string compares bytes as unsigned values.
inline std::string SortedLines(const std::string& bytes, bool descending = false) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, lf; (lf = bytes.find('\n', at)) != std::string::npos; at = lf + 1)
    lines.push_back(bytes.substr(at, lf - at + 1));
  std::sort(lines.begin(), lines.end());
  if (descending) std::reverse(lines.begin(), lines.end());
  std::string joined;
  for (const std::string& line : lines) joined += line;
  return joined;
}

// A way of running the sorter on a file, with the Keltrum.txt it must write.
struct SortWay {
  const char* Mode;
  const char* Direction;
  std::string Expected;
};

// /fast and /slow, each ascending and descending, with the reference order of input.
inline std::vector<SortWay> EveryModeAndDirection(const std::string& input) {
  const std::string ascending = SortedLines(input);
  const std::string descending = SortedLines(input, true);
  return {{"/fast", "/ascend", ascending},
          {"/fast", "/descend", descending},
          {"/slow", "/ascend", ascending},
          {"/slow", "/descend", descending}};
}

// count seeded lines (without their LFs) of up to 39 bytes of alphabet, a third of them
// ending in CR, and about a quarter repeating an earlier line.
inline std::vector<std::string> MixedLines(std::size_t count, unsigned seed, const std::string& alphabet) {
  std::mt19937 random(seed);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && random() % 4 == 0) {
      lines.push_back(lines[random() % lines.size()]);
      continue;
    }
    std::string line(random() % 40, 'a');
    for (char& c : line) c = alphabet[random() % alphabet.size()];
    if (random() % 3 == 0) line += '\r';
    lines.push_back(line);
  }
  return lines;
}

// A seeded mix of lines of about bytes bytes in all, of every kind the sorter must keep in
// order: CR LF and LF endings, equal lines, lines that differ only after their first 8
// bytes, TAB, NUL and bytes above 127, and a few of the longest accepted (2049 bytes).
inline std::vector<std::string> VariedLines(std::size_t bytes, unsigned seed) {
  static const char Alphabet[] = {'a', 'b', 'Z', '\t', '\0', '\x80', '\xfe', ' ', '~', 'q'};
  std::mt19937 random(seed);
  std::vector<std::string> lines;
  std::size_t total = 0;
  while (total < bytes) {
    std::string line;
    unsigned kind = random() % 10;
    if (kind < 2 && !lines.empty()) {
      line = lines[random() % lines.size()];
    } else if (kind < 4) {
      line = "samepre:" + std::to_string(random() % 5000);
    } else if (kind == 4 && random() % 50 == 0) {
      line = std::string(random() % 2 == 0 ? 2049 : 2048, 'L');
    } else {
      line.assign(random() % 60, 'a');
      for (char& c : line) c = Alphabet[random() % sizeof Alphabet];
    }
    if (line.size() < 2049 && random() % 4 == 0) line += '\r';
    total += line.size() + 1;
    lines.push_back(line);
  }
  return lines;
}

// Whether two texts of lines are the same; when not, the message names the first line that
// differs, with both versions, instead of printing two whole files.
inline testing::AssertionResult SameLines(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = 0, line = 1;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
    if (actual[at] == '\n') ++line;
    ++at;
  }
  std::size_t start = actual.rfind('\n', at == 0 ? 0 : at - 1);
  start = start == std::string::npos || at == 0 ? 0 : start + 1;
  auto lineOf = [&](const std::string& text) {
    if (start >= text.size()) return std::string("(end of text)");
    std::string shown = text.substr(start, text.find('\n', start) - start).substr(0, 120);
    return testing::PrintToString(shown);
  };
  return testing::AssertionFailure() << "the texts differ first in line " << line << " (byte " << at << "); sizes "
                                     << actual.size() << " and " << expected.size()
                                     << "\n  actual:   " << lineOf(actual) << "\n  expected: " << lineOf(expected);
}

// The console text (in LF form) with every clock figure (and the throughput, which depends
// on them) replaced by N, and the banner line cut off after checking its fixed parts.
inline std::string MaskedReport(const std::string& console) {
  std::size_t firstEnd = console.find('\n');
  std::string banner = console.substr(0, firstEnd);
  EXPECT_EQ(banner.rfind("Velmar_Keltrum, revision 3fix, written by ", 0), 0u) << banner;
  EXPECT_NE(banner.find(", using "), std::string::npos) << banner;
  EXPECT_TRUE(banner.ends_with("'s Quicksort source.")) << banner;
  std::string rest = firstEnd == std::string::npos ? "" : console.substr(firstEnd + 1);
  return std::regex_replace(rest, std::regex("[0-9][0-9,]* (clocks\\.|bytes/clock\\.)"), "N $1");
}

// The report lines that stay on the console (each ended by an LF, progress lines left out),
// after the banner, with clock figures masked as MaskedReport does.
inline std::string StayingLines(const std::string& console) {
  std::string masked = MaskedReport(console), staying;
  std::size_t at = 0;
  for (std::size_t k = 0; k < masked.size(); ++k) {
    if (masked[k] == '\r') at = k + 1;
    if (masked[k] != '\n') continue;
    staying += masked.substr(at, k + 1 - at);
    at = k + 1;
  }
  return staying;
}

// A whole run on an input already in the order asked for, so that Keltrum.txt must equal it.
struct ReportCase {
  const char* Name;
  std::string Input;
  std::vector<std::string> Args;
  const char* Expected;  // the console after the banner, clocks masked
};

// Full reports, progress lines included, of a run in memory and of runs from the file.
inline std::vector<ReportCase> FullReportCases() {
  return {
      {"twenty identical lines in memory",
       Lines(std::vector<std::string>(20, "same")),
       {"in.txt", "/fast", "/ascend", "16"},
       "Size of input file: 100\n"
       "Counting lines ...\n"
       "Lines encountered: 20\n"
       "Longest line (including CR if present): 4\n"
       "Allocated memory for pointers-to-lines in MB: 0\n"
       "Assigning pointers ...\n"
       "sizeof(int), sizeof(void*): 4, 8\n"
       "Trying to allocate memory for the file itself in MB: 0 ... OK! Get on with fast internal accesses.\n"
       "Uploading ...\n"
       "Sorting 20 Pointers ...\n"
       "Quicksort (Insertionsort for small blocks) commenced ...\n"
       "| RightEnd: 000,000,000,020; NumberOfSplittings: 0,000,000,000; Done >00% ...\r"
       "/ RightEnd: 000,000,000,020; NumberOfSplittings: 0,000,000,001; Done >00% ...\r"
       "- RightEnd: 000,000,000,010; NumberOfSplittings: 0,000,000,003; Done: 100% ...\n"
       "NumberOfSwappings: 14\n"
       "NumberOfComparisons: 59\n"
       "The time to sort 20 items via Quicksort+Insertionsort was N clocks.\n"
       "Dumping the sorted data ...\n"
       "| Done >05% ...\r/ Done 100% ...\n"
       "Dumped 20 lines.\n"
       "OK! Incoming and resultant file's sizes match.\n"
       "Dump time: N clocks.\n"
       "Total time: N clocks.\n"
       "Performance: N bytes/clock.\n"
       "Done successfully.\n"},
      {"seven descending lines from the file",
       Lines({"16", "15", "14", "13", "12", "11", "10"}),
       {"in.txt", "/slow", "/descend", "abc"},
       "Size of input file: 21\n"
       "Counting lines ...\n"
       "Lines encountered: 7\n"
       "Longest line (including CR if present): 2\n"
       "Allocated memory for pointers-to-lines in MB: 0\n"
       "Assigning pointers ...\n"
       "SLOW! Get on with slow external accesses.\n"
       "Sorting 7 Pointers ...\n"
       "Quicksort (Insertionsort for small blocks) commenced ...\n"
       "| RightEnd: 000,000,000,007; NumberOfSplittings: 0,000,000,000; Done >00% ...\r"
       "/ RightEnd: 000,000,000,007; NumberOfSplittings: 0,000,000,000; Done: 100% ...\n"
       "NumberOfSwappings: 0\n"
       "NumberOfComparisons: 27\n"
       "The time to sort 7 items via Quicksort+Insertionsort was N clocks.\n"
       "Dumping the sorted data ...\n"
       "| Done >14% ...\r/ Done 100% ...\n"
       "Dumped 7 lines.\n"
       "OK! Incoming and resultant file's sizes match.\n"
       "Dump time: N clocks.\n"
       "Total time: N clocks.\n"
       "Performance: N bytes/clock.\n"
       "Done successfully.\n"},
      {"seven descending CR LF lines from the file",
       "16\r\n15\r\n14\r\n13\r\n12\r\n11\r\n10\r\n",
       {"in.txt", "/slow", "/descend", "abc"},
       "Size of input file: 28\n"
       "Counting lines ...\n"
       "Lines encountered: 7\n"
       "Longest line (including CR if present): 3\n"
       "Allocated memory for pointers-to-lines in MB: 0\n"
       "Assigning pointers ...\n"
       "SLOW! Get on with slow external accesses.\n"
       "Sorting 7 Pointers ...\n"
       "Quicksort (Insertionsort for small blocks) commenced ...\n"
       "| RightEnd: 000,000,000,007; NumberOfSplittings: 0,000,000,000; Done >00% ...\r"
       "/ RightEnd: 000,000,000,007; NumberOfSplittings: 0,000,000,000; Done: 100% ...\n"
       "NumberOfSwappings: 0\n"
       "NumberOfComparisons: 27\n"
       "The time to sort 7 items via Quicksort+Insertionsort was N clocks.\n"
       "Dumping the sorted data ...\n"
       "| Done >14% ...\r/ Done 100% ...\n"
       "Dumped 7 lines.\n"
       "OK! Incoming and resultant file's sizes match.\n"
       "Dump time: N clocks.\n"
       "Total time: N clocks.\n"
       "Performance: N bytes/clock.\n"
       "Done successfully.\n"},
  };
}

// A run that fails, with what it must print and leave behind.
struct FailureCase {
  const char* Name;
  const char* Input;    // content of in.txt; nullptr: no such file
  const char* Earlier;  // content of a Keltrum.txt there before the run; nullptr: none
  std::vector<std::string> Args;
  const char* Expected;  // console after the banner, clocks masked; nullptr: the help text
  int ExitCode;
  const char* Output;  // Keltrum.txt afterwards; nullptr: must not exist
};

// The failure rows both runners check: a wrong command line, an input that cannot be opened
// or holds no line, and a line too long, each input in LF and in CR LF form.
inline std::vector<FailureCase> FailureCases() {
  static const std::string tooLong = "short\n" + std::string(2049, 'x') + "\r\n";
  static const std::string tooLongCrLf = "short\r\n" + std::string(2049, 'x') + "\r\n";
  return {
      {"no arguments", "a\n", nullptr, {}, nullptr, 1, nullptr},
      {"five arguments", "a\n", nullptr, {"in.txt", "/fast", "/ascend", "1", "extra"}, nullptr, 1, nullptr},
      {"mode in capitals", "a\n", nullptr, {"in.txt", "/FAST", "/ascend", "1"}, "", 1, nullptr},
      {"mode checked before direction", "a\n", nullptr, {"in.txt", "/Slow", "ascend", "1"}, "", 1, nullptr},
      {"direction without slash", "a\n", nullptr, {"in.txt", "/slow", "ascend", "1"}, "", 1, nullptr},
      {"missing file",
       nullptr,
       nullptr,
       {"missing.txt", "/fast", "/ascend", "1"},
       "Velmar_Keltrum: Can't open file missing.txt \n",
       1,
       nullptr},
      {"missing file leaves an earlier output alone (slow)",
       nullptr,
       "an earlier result\n",
       {"missing.txt", "/slow", "/ascend", "1"},
       "Velmar_Keltrum: Can't open file missing.txt \n",
       1,
       "an earlier result\n"},
      {"missing file leaves an earlier output alone (fast)",
       nullptr,
       "an earlier result\n",
       {"missing.txt", "/fast", "/ascend", "1"},
       "Velmar_Keltrum: Can't open file missing.txt \n",
       1,
       "an earlier result\n"},
      {"directory as input",
       nullptr,
       nullptr,
       {".", "/fast", "/ascend", "1"},
       "Velmar_Keltrum: Can't open file . \n",
       1,
       nullptr},
      {"empty file",
       "",
       nullptr,
       {"in.txt", "/fast", "/ascend", "1"},
       "Size of input file: 0\nCounting lines ...\nVelmar_Keltrum: Not a single [CR]LF line found!\n\n",
       1,
       ""},
      {"no LF",
       "abc",
       nullptr,
       {"in.txt", "/slow", "/ascend", "1"},
       "Size of input file: 3\nCounting lines ...\nVelmar_Keltrum: Not a single [CR]LF line found!\n\n",
       1,
       ""},
      {"no LF after a CR",
       "abc\r",
       nullptr,
       {"in.txt", "/slow", "/ascend", "1"},
       "Size of input file: 4\nCounting lines ...\nVelmar_Keltrum: Not a single [CR]LF line found!\n\n",
       1,
       ""},
      {"line too long truncates an earlier output",
       tooLong.c_str(),
       "an earlier result\n",
       {"in.txt", "/fast", "/ascend", "1"},
       "Size of input file: 2,057\nCounting lines ...\nLines encountered: 2\n"
       "Longest line (including CR if present): 2050\nA line longer than 2049 found, termination.\n",
       14,
       ""},
      {"line too long after a CR LF line truncates an earlier output",
       tooLongCrLf.c_str(),
       "an earlier result\n",
       {"in.txt", "/fast", "/ascend", "1"},
       "Size of input file: 2,058\nCounting lines ...\nLines encountered: 2\n"
       "Longest line (including CR if present): 2050\nA line longer than 2049 found, termination.\n",
       14,
       ""},
  };
}

// Writes a failure row's in.txt and earlier Keltrum.txt into dir, where it has them.
inline void PlaceFailureFiles(const FailureCase& c, const std::filesystem::path& dir) {
  if (c.Input != nullptr) WriteFile(dir / "in.txt", c.Input);
  if (c.Earlier != nullptr) WriteFile(dir / "Keltrum.txt", c.Earlier);
}

// Checks a failure row's run in dir: its exit code; its masked console, the help text for a
// wrong command line, else the expected text; and what Keltrum.txt holds afterwards.
inline void ExpectFailureRun(const FailureCase& c, int exitCode, const std::string& masked,
                             const std::filesystem::path& dir) {
  EXPECT_EQ(exitCode, c.ExitCode);
  if (c.Expected == nullptr) {
    const std::string help = "Usage: Velmar_Keltrum wordlistfile {/fast|/slow} {/ascend|/descend} PhysicalBlockInMB\n";
    EXPECT_EQ(masked.rfind(help, 0), 0u);
    EXPECT_EQ(std::count(masked.begin(), masked.end(), '\n'), 24);
    EXPECT_NE(masked.find("\nNoteA: I cannot avoid asking myself: \n"), std::string::npos);
  } else {
    EXPECT_EQ(masked, c.Expected);
  }
  EXPECT_EQ(std::filesystem::exists(dir / "Keltrum.txt"), c.Output != nullptr);
  if (c.Output != nullptr) {
    EXPECT_EQ(ReadFile(dir / "Keltrum.txt"), c.Output);
  }
}

}  // namespace TestSupport
